/*
 * Opens one USB device by vendor and product id, writes to it with blocking bulk transfers and
 * reads it on a thread of its own. Every USB call goes through a Backend, by default the one
 * Libusb() gives. open() claims the interface and starts the receive thread, which hands each
 * chunk to an event that appends it to recv_buffer and runs RecvEvent_Callback. close() stops and
 * joins that thread before it gives the handle back, and the destructor calls it too.
 */
#include "USB.h"

#include <cstdio>
#include <vector>

#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"

namespace Vandra_Module {
namespace USB {

namespace {
constexpr int kInterface = 0;
}  // namespace

bool Init() { return Init(Libusb()); }

// A count of 0 devices still succeeds; only a negative result from either call fails.
bool Init(Backend& backend) {
  if (backend.Init() < 0) return false;
  return backend.CountDevices() >= 0;
}

Device::Device(uint16_t vendor, uint16_t product) : Device(vendor, product, Libusb()) {}

// The default callback empties the buffer. A replacement has to remove what it has used, since
// recv_buffer otherwise keeps growing from event to event.
Device::Device(uint16_t vendor, uint16_t product, Backend& backend_)
    : vid(vendor), pid(product), backend(&backend_), self(std::make_shared<Device*>(this)) {
  RecvEvent_Callback = [](std::string& buffer) {
    VLOG(200, "", "\33[92m", "RecvEvent\r\n");
    buffer.clear();
  };
}

// Clearing the shared pointer makes receive events that run later drop their data.
Device::~Device() {
  *self = nullptr;
  close();
}

void Device::open() {
  VLOG_200(name, "open usb %d", opened ? 1 : 0);
  if (opened) return;
  VLOG_200(name, "VID:%04x, PID:%04x\r\n", vid, pid);
  handle = backend->Open(vid, pid);
  if (handle == nullptr) {
    VLOG_200(name, "Open %04x:%04x Fail", vid, pid);
    return;
  }
  VLOG_200(name, "Open %04x:%04x OK", vid, pid);
  // From here a failure gives the handle back, so that open() can be tried
  // again without leaking it.
  auto give_up = [this] {
    backend->Close(handle);
    handle = nullptr;
  };
  // 1 means a kernel driver holds the interface, which must be detached before the claim can
  // succeed; a negative value is an error.
  const int active = backend->KernelDriverActive(handle, kInterface);
  if (active < 0) {
    printf("libusb_kernel_driver_active, err:%s\n", backend->ErrorName(active).c_str());
    give_up();
    return;
  }
  if (active == 1) {
    printf("Kernel driver is active, now try detached\n");
    const int detached = backend->DetachKernelDriver(handle, kInterface);
    if (detached < 0) {
      printf("libusb_detach_kernel_driver, err:%s\n", backend->ErrorName(detached).c_str());
      give_up();
      return;
    }
    printf("Kernel driver is detached!\n");
  }
  if (backend->ClaimInterface(handle, kInterface) < 0) {
    VLOG_200(name, "Claim %04x:%04x Fail", vid, pid);
    give_up();
    return;
  }
  VLOG_200(name, "Claim %04x:%04x OK", vid, pid);
  opened = true;
  Create_Recv_Thread();
}

void Device::close() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(pause_mutex);
    stopping = true;
  }
  pause_wake.notify_all();
  // The thread uses the handle, so it must end first; this can wait out a transfer of up to
  // recv_timeout_ms.
  if (recv_thread.joinable()) recv_thread.join();
  if (handle != nullptr) {
    if (opened) backend->ReleaseInterface(handle, kInterface);
    backend->Close(handle);
    handle = nullptr;
  }
  opened = false;
}

int Device::write(std::string data) { return Bulk_Sync_Send(data); }

std::string Device::read() { return ""; }

bool Device::isOpened() { return opened; }

int Device::Bulk_Sync_Send(const std::string& data) {
  if (handle == nullptr) {
    VLOG_200(name, "Bulk_Sync_Send Faild, Err: %s\n", backend->ErrorName(LIBUSB_ERROR_NO_DEVICE).c_str());
    return 0;
  }
  const auto now = std::chrono::steady_clock::now();
  // Data offered during the pause is not sent or kept; the caller gets 0.
  if (now < writes_paused_until) return 0;  // the last one failed: no second wait so soon
  int sent = 0;
  // An OUT transfer only reads the buffer.
  auto* bytes = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data.data()));
  const int result = backend->BulkTransfer(handle, static_cast<unsigned char>(ep_out), bytes,
                                           static_cast<int>(data.size()), &sent, write_timeout_ms);
  if (result == 0) {
    VLOG_200(name, "Bulk_Sync_Send %d Bytes Success %d Bytes", static_cast<int>(data.size()), sent);
    return sent;
  }
  VLOG_200(name, "Bulk_Sync_Send Faild, Err: %s\n", backend->ErrorName(result).c_str());
  // The clock is read again because the failed transfer may itself have blocked for
  // write_timeout_ms, which would eat into the pause.
  writes_paused_until = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(retry_pause));
  return sent;
}

void Device::Create_Recv_Thread() {
  if (recv_thread.joinable()) recv_thread.join();  // one that ended on an unplug
  // close() leaves this set, and a new loop would end at once.
  stopping = false;
  receiving = true;
  recv_thread = std::thread([this] { RecvLoop(); });
}

void Device::RecvLoop() {
  Vandra::AsyncStream::Signal::Block();
  const std::shared_ptr<Device*> alive = self;
  std::vector<unsigned char> buffer(static_cast<size_t>(read_size));
  while (!stopping) {
    int got = 0;
    const int result = backend->BulkTransfer(handle, static_cast<unsigned char>(ep_in), buffer.data(),
                                             static_cast<int>(buffer.size()), &got, recv_timeout_ms);
    if (result == 0 || (result == LIBUSB_ERROR_TIMEOUT && got > 0))
      VLOG_200(name, "Bulk_Recv %d Bytes Success", got);
    // A transfer that timed out may still have delivered bytes, so they are passed on before the
    // result is judged.
    if (got > 0) {
      std::string data(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
      Vandra::V2::AsyncStream::Event::Creat([alive, data] {
        if (Device* device = *alive) {
          device->recv_buffer += data;
          device->RecvEvent_Callback(device->recv_buffer);
        }
      });
    }
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT) continue;
    VLOG_200(name, "bulk ep rev faild, err: %s\n", backend->ErrorName(result).c_str());
    // An unplugged device ends the loop; other errors are retried after a pause that close() can
    // cut short.
    if (result == LIBUSB_ERROR_NO_DEVICE) break;
    PauseBeforeRetry();
  }
  receiving = false;
}

void Device::PauseBeforeRetry() {
  std::unique_lock<std::mutex> lock(pause_mutex);
  pause_wake.wait_for(lock, std::chrono::duration<double>(retry_pause), [this] { return stopping.load(); });
}

}  // namespace USB
}  // namespace Vandra_Module
