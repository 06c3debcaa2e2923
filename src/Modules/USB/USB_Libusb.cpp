// The real libusb-1.0 behind the device's seam.

#include <atomic>

#include "USB.h"

namespace Vandra_Module {
namespace USB {

namespace {

// Passes each call on to libusb. Only Init, CountDevices and Open use the context held here; the
// other calls work through the handle, which already belongs to that context.
class LibusbBackend final : public Backend {
 public:
  int Init() override {
    // A repeated call keeps the context already made, because handles opened on it stay tied to
    // it.
    if (context.load() != nullptr) return 0;
    libusb_context* made = nullptr;
    const int result = libusb_init(&made);
    if (result < 0) return result;
    // Stored only after libusb_init succeeded. After a failure the pointer stays null, and
    // CountDevices and Open refuse it themselves, since libusb would take a null context to mean
    // its default one.
    context.store(made);
    return 0;
  }

  int CountDevices() override {
    libusb_context* ctx = context.load();
    if (ctx == nullptr) return LIBUSB_ERROR_OTHER;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) return static_cast<int>(count);
    // The 1 also drops the reference the list holds on each device; only the count leaves this
    // method, so no device has to stay referenced.
    libusb_free_device_list(list, 1);
    return static_cast<int>(count);
  }

  libusb_device_handle* Open(uint16_t vendor, uint16_t product) override {
    libusb_context* ctx = context.load();
    if (ctx == nullptr) return nullptr;  // Init failed or never ran
    return libusb_open_device_with_vid_pid(ctx, vendor, product);
  }

  void Close(libusb_device_handle* handle) override { libusb_close(handle); }

  int KernelDriverActive(libusb_device_handle* handle, int interface_number) override {
    return libusb_kernel_driver_active(handle, interface_number);
  }

  int DetachKernelDriver(libusb_device_handle* handle, int interface_number) override {
    return libusb_detach_kernel_driver(handle, interface_number);
  }

  int ClaimInterface(libusb_device_handle* handle, int interface_number) override {
    return libusb_claim_interface(handle, interface_number);
  }

  int ReleaseInterface(libusb_device_handle* handle, int interface_number) override {
    return libusb_release_interface(handle, interface_number);
  }

  int BulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                   int* transferred, unsigned int timeout_ms) override {
    return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout_ms);
  }

  std::string ErrorName(int code) override { return libusb_error_name(code); }

 private:
  // The process-wide context: made once, never torn down.
  std::atomic<libusb_context*> context{nullptr};
};

}  // namespace

Backend& Libusb() {
  // Allocated once on first use and not deleted, so no static destructor can take the backend away
  // from a receive thread during process exit.
  static LibusbBackend* const backend = new LibusbBackend();
  return *backend;
}

}  // namespace USB
}  // namespace Vandra_Module
