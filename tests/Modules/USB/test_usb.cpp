// The USB bulk device against a stand-in for libusb (this machine has no USB
// devices): taking the device over, data in, unplug, stall, bounded writes,
// and the real libusb on a device that is not there.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "USB.h"
#include "Vandra_AsyncStream_Timer.h"

using Vandra_Module::USB::Device;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the loop until done() holds. Some conditions change on the receive
// thread without waking the loop, so the loop is woken often to look.
bool RunUntil(const std::function<bool()>& done, double seconds = 20.0) {
  auto* loop = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
  // The duration_cast is needed because a count of seconds held as a double does not convert by
  // itself to the clock's own tick type.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // done() is asked before the clock, so a condition that already holds returns true without a
  // turn of the loop. False means that the time ran out with the condition still unmet.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    loop->RunOnce(10);
  }
  return true;
}

// A device on the other side of the seam. The IN endpoint answers from a
// queue; with nothing queued a transfer waits for its time-out.
class FakeUsb final : public Vandra_Module::USB::Backend {
 public:
  struct Answer {
    // The code and the bytes are independent: an answer may carry an error code and still deliver
    // data, as a transfer that times out halfway does.
    int code;
    std::string data;
  };

  // Set up before open().
  bool present = true;
  // Returned as it is by KernelDriverActive: 0 for no driver, 1 for a bound one, or a negative
  // libusb error code when the query itself is to fail.
  int driver_active = 0;
  int detach_result = 0;
  int claim_result = 0;
  int out_result = 0;
  int out_transferred = -1;  // -1: everything

  // Answers are handed out in the order of the calls. It may be called before open() or while the
  // receive thread waits in BulkTransfer, which the notification wakes at once instead of at its
  // time-out.
  void Push(int code, const std::string& data = "") {
    std::lock_guard<std::mutex> lock(mutex);
    in_queue.push_back({code, data});
    wake.notify_all();
  }
  // Hands out a copy made under the lock, so the caller can go through it while the receive thread
  // goes on using the fake.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Works on the copy from Calls() and so must not take the lock itself. Only whole names match:
  // "open" does not count "close" or "opened".
  size_t Count(const std::string& call) {
    size_t n = 0;
    for (const std::string& c : Calls()) n += c == call;
    return n;
  }
  // Holds one time for each queued answer that was taken. Transfers that ran into their time-out
  // with an empty queue leave no entry, so the size tells how many pushed answers the device has
  // seen.
  std::vector<Clock::time_point> AnsweredAt() {
    std::lock_guard<std::mutex> lock(mutex);
    return answered_at;
  }

  int Init() override { return 0; }
  int CountDevices() override { return present ? 1 : 0; }
  libusb_device_handle* Open(uint16_t, uint16_t) override {
    Note("open");
    // The handle is only an address to recognise, never a real libusb object. The attempt is noted
    // above whether or not it succeeds, which lets a test see a failed open too.
    return present ? reinterpret_cast<libusb_device_handle*>(&token) : nullptr;
  }
  void Close(libusb_device_handle* handle) override {
    EXPECT_EQ(handle, reinterpret_cast<libusb_device_handle*>(&token));
    Note("close");
  }
  int KernelDriverActive(libusb_device_handle*, int interface_number) override {
    EXPECT_EQ(interface_number, 0);
    return driver_active;
  }
  int DetachKernelDriver(libusb_device_handle*, int) override {
    Note("detach");
    return detach_result;
  }
  int ClaimInterface(libusb_device_handle*, int interface_number) override {
    EXPECT_EQ(interface_number, 0);
    Note("claim");
    return claim_result;
  }
  int ReleaseInterface(libusb_device_handle*, int) override {
    Note("release");
    return 0;
  }
  // Serves both directions under one lock. The top bit of a USB endpoint address marks the
  // direction, so 0x03 goes out to the device and 0x81 comes in from it.
  int BulkTransfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length, int* transferred,
                   unsigned int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex);
    if (endpoint == 0x03) {
      calls.push_back("out");
      // Keeps everything the caller offered, even where out_transferred reports that fewer bytes
      // went through.
      written.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      out_timeouts.push_back(timeout_ms);
      *transferred = out_transferred < 0 ? length : out_transferred;
      return out_result;
    }
    EXPECT_EQ(endpoint, 0x81);
    EXPECT_EQ(length, 65536);
    *transferred = 0;
    // wait_for gives the mutex up while it waits, so Push and the reading methods are not held off
    // by an idle transfer. The predicate covers answers queued before the wait began and wake-ups
    // without cause.
    if (!wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !in_queue.empty(); }))
      return LIBUSB_ERROR_TIMEOUT;
    Answer answer = in_queue.front();
    in_queue.pop_front();
    answered_at.push_back(Clock::now());
    // The bytes are copied whatever the code is, and nothing limits them to the length, so an
    // answer must fit the 65536 bytes asked for.
    answer.data.copy(reinterpret_cast<char*>(data), answer.data.size());
    *transferred = static_cast<int>(answer.data.size());
    return answer.code;
  }
  std::string ErrorName(int code) override { return libusb_error_name(code); }

  std::vector<std::string> written;
  std::vector<unsigned int> out_timeouts;

 private:
  // Takes the lock itself and therefore must not be called with it held, as std::mutex cannot be
  // locked twice by one thread. This is why BulkTransfer adds to calls directly.
  void Note(const char* call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }

  // Only its address matters: it is the handle that Open gives out and Close expects back.
  char token = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Answer> in_queue;
  std::vector<std::string> calls;
  std::vector<Clock::time_point> answered_at;
};

// A device on the fake whose receive thread notices a close quickly.
struct Rig {
  // Must stand before the device. Members are destroyed in reverse order, so the device and its
  // receive thread are gone before the fake they use.
  FakeUsb usb;
  Device device{0x1234, 0x5678, usb};
  // The receive thread can look for a close only between transfers, so a 20 ms time-out keeps each
  // close() in these tests short.
  Rig() { device.recv_timeout_ms = 20; }
};

// Counts log lines, not occurrences: a line that holds the text twice counts once. A shorter text
// also counts every line that continues it differently.
size_t CountLines(station_test::LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const std::string& body : log.Bodies()) n += body.find(text) != std::string::npos;
  return n;
}

}  // namespace

TEST(USBDevice, OpenTakesTheDeviceOverOrStaysClosedWithTheReason) {
  struct Case {
    const char* what;
    bool present;
    int driver_active, detach_result, claim_result;
    bool opens;
    std::vector<std::string> calls;
    std::string printed;  // standard output
    std::string logged;   // the last log line's text
  };
  const Case cases[] = {
      {"absent", false, 0, 0, 0, false, {"open"}, "", "Open 1234:5678 Fail"},
      {"no kernel driver", true, 0, 0, 0, true, {"open", "claim"}, "", "Claim 1234:5678 OK"},
      {"kernel driver bound", true, 1, 0, 0, true, {"open", "detach", "claim"},
       "Kernel driver is active, now try detached\nKernel driver is detached!\n", "Claim 1234:5678 OK"},
      {"driver query fails", true, LIBUSB_ERROR_NOT_SUPPORTED, 0, 0, false, {"open", "close"},
       "libusb_kernel_driver_active, err:LIBUSB_ERROR_NOT_SUPPORTED\n", "Open 1234:5678 OK"},
      {"detach fails", true, 1, LIBUSB_ERROR_ACCESS, 0, false, {"open", "detach", "close"},
       "Kernel driver is active, now try detached\nlibusb_detach_kernel_driver, err:LIBUSB_ERROR_ACCESS\n",
       "Open 1234:5678 OK"},
      {"claim fails", true, 0, 0, LIBUSB_ERROR_BUSY, false, {"open", "claim", "close"}, "", "Claim 1234:5678 Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture and a fresh rig for each case, so front() and back() below belong to this
    // open() alone.
    station_test::LogCapture log;
    Rig rig;
    rig.usb.present = c.present;
    rig.usb.driver_active = c.driver_active;
    rig.usb.detach_result = c.detach_result;
    rig.usb.claim_result = c.claim_result;
    testing::internal::CaptureStdout();
    rig.device.open();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(rig.device.isOpened(), c.opens);
    EXPECT_EQ(rig.device.Receiving(), c.opens);
    // Compared before close() adds its own calls. IN transfers are not noted in the list, so the
    // running receive thread cannot disturb the comparison.
    EXPECT_EQ(rig.usb.Calls(), c.calls);
    const auto bodies = log.Bodies();
    // Stops the test here, because front() and back() of an empty vector are undefined.
    ASSERT_FALSE(bodies.empty());
    // The digit is the open flag as open() found it: 0 here, and 1 when the device is already
    // open.
    EXPECT_NE(bodies.front().find("open usb 0"), std::string::npos);
    EXPECT_NE(bodies.back().find(c.logged), std::string::npos) << bodies.back();
    EXPECT_TRUE(log.Contains("VID:1234, PID:5678\r\n"));
    if (c.opens) {
      rig.device.close();
      EXPECT_FALSE(rig.device.Receiving());
      EXPECT_FALSE(rig.device.isOpened());
      // Each must happen exactly once, as a second release or close would use a handle that is
      // already given back.
      EXPECT_EQ(rig.usb.Count("release"), 1u);
      EXPECT_EQ(rig.usb.Count("close"), 1u);
    } else {
      EXPECT_EQ(rig.device.handle, nullptr);
    }
  }
}

TEST(USBDevice, OpenOnAnOpenDeviceOnlyLogsItsFirstLine) {
  Rig rig;
  rig.device.open();
  ASSERT_TRUE(rig.device.isOpened());
  // Starts after the first open(), so that only the lines of the second one are counted.
  station_test::LogCapture log;
  rig.device.open();
  ASSERT_EQ(log.Bodies().size(), 1u);
  EXPECT_NE(log.Bodies()[0].find("open usb 1"), std::string::npos);
  EXPECT_EQ(rig.usb.Count("open"), 1u);
}

TEST(USBDevice, ReceivedBytesReachTheHandlerOnTheLoopThread) {
  station_test::LogCapture log;
  Rig rig;
  std::string seen;
  bool on_loop_thread = true;
  // RunUntil turns the loop on the test's own thread, so this is the thread the handler has to run
  // on.
  const auto loop_thread = std::this_thread::get_id();
  rig.device.RecvEvent_Callback = [&](std::string& buffer) {
    on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
    seen += buffer;
    // The handler takes the bytes by emptying the buffer. What it left there would come again with
    // the next data and be added to seen twice.
    buffer.clear();
  };
  rig.device.open();
  ASSERT_TRUE(rig.device.isOpened());
  rig.usb.Push(0, "#BESTPOSA");
  // The length is given because the data ends in a zero byte, at which a plain literal would be
  // cut to three bytes.
  rig.usb.Push(0, std::string("\xAA\x44\x12\x00", 4));
  rig.usb.Push(LIBUSB_ERROR_TIMEOUT, "tail");  // a time-out that moved bytes
  // 9 bytes of text, 4 binary bytes and the 4 of "tail" make 17.
  EXPECT_TRUE(RunUntil([&] { return seen.size() == 17; }));
  EXPECT_EQ(seen, std::string("#BESTPOSA\xAA\x44\x12\x00tail", 17));
  EXPECT_TRUE(on_loop_thread);
  EXPECT_EQ(rig.device.read(), "");
  EXPECT_TRUE(log.Contains("Bulk_Recv 9 Bytes Success"));
  EXPECT_TRUE(log.Contains("Bulk_Recv 4 Bytes Success"));
  // Neither the time-out that moved bytes nor the empty ones that follow while the device idles
  // may be logged as failures.
  EXPECT_EQ(CountLines(log, "bulk ep rev faild"), 0u);
}

TEST(USBDevice, UnplugEndsTheReceiveThreadAfterOneLine) {
  station_test::LogCapture log;
  Rig rig;
  rig.device.open();
  ASSERT_TRUE(rig.device.Receiving());
  rig.usb.Push(LIBUSB_ERROR_NO_DEVICE);
  EXPECT_TRUE(RunUntil([&] { return !rig.device.Receiving(); }));
  EXPECT_EQ(CountLines(log, "bulk ep rev faild, err: LIBUSB_ERROR_NO_DEVICE\n"), 1u);
  // The shorter text matches a failure line with any error, so a count of 1 shows that no other
  // failure was logged beside the one above.
  EXPECT_EQ(CountLines(log, "bulk ep rev faild"), 1u);
  EXPECT_TRUE(rig.device.isOpened());  // nothing brings the flag back
  station_test::LogCapture again;
  rig.device.open();
  // The flag still says open, so this open() stops after its first line and starts no new receive
  // thread.
  EXPECT_EQ(again.Bodies().size(), 1u);
}

TEST(USBDevice, StalledEndpointIsRetriedAfterAPause) {
  station_test::LogCapture log;
  Rig rig;
  // In seconds, matching the 200 ms checked at the end.
  rig.device.retry_pause = 0.2;
  std::string seen;
  rig.device.RecvEvent_Callback = [&](std::string& buffer) {
    seen += buffer;
    buffer.clear();
  };
  // Queued before open(), so the receive thread meets two failures in a row and then the data,
  // with no time-out between them.
  rig.usb.Push(LIBUSB_ERROR_PIPE);
  rig.usb.Push(LIBUSB_ERROR_IO);
  rig.usb.Push(0, "$GPRMC");
  rig.device.open();
  EXPECT_TRUE(RunUntil([&] { return seen == "$GPRMC"; }));
  EXPECT_EQ(CountLines(log, "bulk ep rev faild, err: LIBUSB_ERROR_PIPE\n"), 1u);
  EXPECT_EQ(CountLines(log, "bulk ep rev faild, err: LIBUSB_ERROR_IO\n"), 1u);
  EXPECT_TRUE(rig.device.Receiving());
  // Each retry came no sooner than the pause after the failure before it.
  const auto at = rig.usb.AnsweredAt();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(200));
  EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(200));
}

TEST(USBDevice, ClosingDuringAPauseDoesNotWaitItOut) {
  Rig rig;
  rig.device.retry_pause = 3600;
  rig.usb.Push(LIBUSB_ERROR_PIPE);
  rig.device.open();
  // Waits until the failure has been handed over, after which the receive thread goes into its
  // hour-long pause.
  EXPECT_TRUE(RunUntil([&] { return rig.usb.AnsweredAt().size() == 1; }));
  rig.device.close();  // would hang for an hour if the pause ignored it
  EXPECT_FALSE(rig.device.Receiving());
}

TEST(USBDevice, WritesAreBoundedAndPauseAfterAFailure) {
  station_test::LogCapture log;
  Rig rig;
  EXPECT_EQ(rig.device.write("unlogall\r\n"), 0) << "not open";
  EXPECT_EQ(rig.usb.Count("out"), 0u);
  rig.device.open();
  ASSERT_TRUE(rig.device.isOpened());

  EXPECT_EQ(rig.device.write("log versiona\r\n"), 14);
  EXPECT_TRUE(log.Contains("Bulk_Sync_Send 14 Bytes Success 14 Bytes"));
  // Guards the index into out_timeouts below, and shows that one write made one transfer.
  ASSERT_EQ(rig.usb.out_timeouts.size(), 1u);
  EXPECT_GT(rig.usb.out_timeouts[0], 0u) << "a write must never wait without limit";
  EXPECT_EQ(rig.usb.out_timeouts[0], rig.device.write_timeout_ms);
  EXPECT_EQ(rig.usb.written[0], "log versiona\r\n");

  // Without a pause the next write goes to the device at once.
  rig.device.retry_pause = 0;
  // The transfer times out after 3 of the 6 bytes. write() still reports those 3, so the caller
  // knows how much went out.
  rig.usb.out_result = LIBUSB_ERROR_TIMEOUT;
  rig.usb.out_transferred = 3;
  EXPECT_EQ(rig.device.write("abcdef"), 3);
  EXPECT_TRUE(log.Contains("Bulk_Sync_Send Faild, Err: LIBUSB_ERROR_TIMEOUT\n"));
  rig.usb.out_result = 0;
  rig.usb.out_transferred = -1;
  EXPECT_EQ(rig.device.write("gh"), 2);
  // The three are "log versiona", "abcdef" and "gh". The write before open() never came this far.
  EXPECT_EQ(rig.usb.Count("out"), 3u);

  // With a pause, a failed write keeps the next ones off the device.
  rig.device.retry_pause = 3600;
  rig.usb.out_result = LIBUSB_ERROR_TIMEOUT;
  rig.usb.out_transferred = 0;
  EXPECT_EQ(rig.device.write("first"), 0);
  rig.usb.out_result = 0;
  rig.usb.out_transferred = -1;
  EXPECT_EQ(rig.device.write("second"), 0);
  // Only "first" was added. The fake would have taken "second" in full, so its result of 0 comes
  // from the pause and not from the device.
  EXPECT_EQ(rig.usb.Count("out"), 4u);
}

TEST(USBDevice, DataQueuedForADestroyedDeviceIsDropped) {
  // Declared outside the block so that it outlives the device, and its record can still be used
  // while the device is being destroyed.
  FakeUsb usb;
  {
    Device device(0x1234, 0x5678, usb);
    device.recv_timeout_ms = 20;
    device.RecvEvent_Callback = [](std::string&) { ADD_FAILURE() << "handler of a destroyed device"; };
    device.open();
    usb.Push(0, "late");
    // This wait must not turn the loop: that would deliver the data while the device is still
    // alive, and the test would show nothing.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (usb.AnsweredAt().empty() && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(usb.AnsweredAt().empty());
    // Destroying the device joins its receive thread: the data is posted by
    // then, and the loop has not run yet.
  }
  // Posted after the device's event, and due later: when it runs, the
  // device's event has had its turn.
  bool after = false;
  Vandra::V2::AsyncStream::Event::Creat(0.05, [&] { after = true; });
  EXPECT_TRUE(RunUntil([&] { return after; }));
}

TEST(USBDevice, RealLibusbFindsNoSuchDevice) {
  station_test::LogCapture log;
  const bool initialised = Vandra_Module::USB::Init();
  Device device(0xFFFF, 0xFFFE);
  device.open();
  EXPECT_FALSE(device.isOpened());
  // The ids are logged as lower-case hex digits.
  EXPECT_TRUE(log.Contains("Open ffff:fffe Fail")) << "libusb initialised: " << initialised;
}
