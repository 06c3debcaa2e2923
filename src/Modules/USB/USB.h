#pragma once
// The OEM board's alternative link: a USB device exchanging data on one bulk
// OUT and one bulk IN endpoint, through libusb-1.0.
//
// Contract:
// - USB::Init() starts libusb once for the process, before any device opens.
// - The owner (the GNSS module's USB board link) owns the Device; open(),
//   write(), close() and the receive handler run on the event loop thread.
// - After a successful open() a receive thread of the device's own blocks on
//   the IN endpoint and posts each transfer's bytes to the loop with a
//   deferred event; there they are appended to recv_buffer and
//   RecvEvent_Callback runs. A failed transfer is retried after retry_pause
//   seconds; an unplugged device ends the thread.
// - write() is a synchronous bulk transfer bounded by write_timeout_ms. A
//   write that failed makes the writes of the next retry_pause seconds fail
//   at once instead of blocking the loop again.
// - The libusb calls go through USB::Backend, so that the device runs
//   against a stand-in where no USB hardware is.

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Vandra_AsyncStream_IO.h"

namespace Vandra_Module {
namespace USB {

// The libusb-1.0 calls of the device, one to one; results are libusb's
// (0 or a LIBUSB_ERROR_* code unless said otherwise). Implementations are
// called from the loop thread and from receive threads at once.
class Backend {
 public:
  virtual ~Backend() = default;
  // libusb_init on the process-wide context.
  virtual int Init() = 0;
  // libusb_get_device_list then libusb_free_device_list: the number of
  // devices or an error.
  virtual int CountDevices() = 0;
  // libusb_open_device_with_vid_pid; null when none is found.
  virtual libusb_device_handle* Open(uint16_t vendor, uint16_t product) = 0;
  virtual void Close(libusb_device_handle* handle) = 0;
  // 1 when a kernel driver is bound, 0 when not, else an error.
  virtual int KernelDriverActive(libusb_device_handle* handle, int interface_number) = 0;
  virtual int DetachKernelDriver(libusb_device_handle* handle, int interface_number) = 0;
  virtual int ClaimInterface(libusb_device_handle* handle, int interface_number) = 0;
  virtual int ReleaseInterface(libusb_device_handle* handle, int interface_number) = 0;
  // libusb_bulk_transfer: `transferred` is set also when the call fails
  // (a time-out may have moved part of the data). timeout_ms 0: no limit.
  virtual int BulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                           int* transferred, unsigned int timeout_ms) = 0;
  virtual std::string ErrorName(int code) = 0;
};

// The real libusb-1.0, on the one process-wide context.
Backend& Libusb();

// Initialises libusb and checks that devices can be listed. False when
// either fails. Called once before any device is opened.
bool Init();
bool Init(Backend& backend);

class Device : public virtual Vandra::AsyncStream::IO {
 public:
  Device(uint16_t vendor, uint16_t product);
  Device(uint16_t vendor, uint16_t product, Backend& backend);
  // Stops the receive thread and releases the device.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  libusb_device_handle* handle = nullptr;
  int32_t ep_out = 0x03;
  int32_t ep_in = 0x81;
  // Default: logs "RecvEvent\r\n" at level 200 and empties the buffer.
  std::function<void(std::string&)> RecvEvent_Callback;
  uint16_t vid;
  uint16_t pid;
  std::string recv_buffer;
  bool opened = false;
  // Every IN transfer asks for read_size bytes (64 KiB, from the base).

  // Bound of one write, and the pause after a failed transfer.
  unsigned int write_timeout_ms = 1000;
  double retry_pause = 1.0;
  // How long one IN transfer waits before the receive thread looks whether
  // it should stop; bytes a timed-out transfer moved are delivered.
  unsigned int recv_timeout_ms = 1000;

  // Finds, takes over (kernel driver detached) and claims the device, then
  // starts the receive thread. Success shows in isOpened().
  void open() override;
  // Stops the receive thread, releases interface 0 and closes the handle.
  void close() override;
  int write(std::string data) override;
  // Always "": data arrives through RecvEvent_Callback.
  std::string read() override;
  bool isOpened() override;

  // Bytes the device took (0 when the transfer failed outright).
  int Bulk_Sync_Send(const std::string& data);
  void Create_Recv_Thread();

  // True while the receive thread runs (it ends on unplug or close).
  bool Receiving() const { return receiving.load(); }

 private:
  void RecvLoop();
  // Waits retry_pause seconds, or less when the device is being closed.
  void PauseBeforeRetry();

  Backend* backend;
  std::thread recv_thread;
  std::atomic<bool> receiving{false};
  std::atomic<bool> stopping{false};
  std::mutex pause_mutex;
  std::condition_variable pause_wake;
  std::chrono::steady_clock::time_point writes_paused_until{};
  // Read by the deferred events on the loop thread; cleared when the device
  // goes, so that data still queued for it is dropped.
  std::shared_ptr<Device*> self;
};

}  // namespace USB
}  // namespace Vandra_Module
