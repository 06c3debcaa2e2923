/*
 * Runs the station's background chores on two detached threads and on event-loop timers and
 * subscriptions. The older code base and the storage cleaner have the threads; the heartbeat,
 * watchdog and RS485 line each set a callback and then open their timer. Those timer callbacks
 * capture `this`, so the objects must stay in place for as long as their timers run.
 */
#include "Housekeeping.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_Dir.h"
#include "mainc.h"
#include "system.h"

using Vandra_Module::GNSS_Message;
using Vandra_Module::GNSS_Message_Type;
using Vandra_Module::GNSS_Module;

namespace Startup {

namespace {

// Uses localtime_r, which fills the caller's own struct, because localtime shares one static
// result between threads.
std::tm LocalTm(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void Start_OldCodeBase(int argc, char** argv) {
  // Only the argv pointer is copied, so the array must stay valid for as long as main_c uses it.
  Vandra::Thread::Creat([argc, argv] {
    std::printf("run mainc\r\n");
    std::fflush(stdout);
    main_c(argc, argv);
  });
}

void Subscribe_Upgrade_Replies(GNSS_Module& gnss) {
  gnss.RawPublisher.Subscribe([](const std::string& chunk) {
    // Pointer and length are passed together, so zero bytes inside a binary chunk do not cut it
    // short.
    Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(chunk.data(), static_cast<int>(chunk.size()));
  });
}

void Subscribe_RTCM_To_Platform(GNSS_Module& gnss, std::function<void(const std::string&)> forward) {
  // The default is filled in before the capture, so the subscriber can call `forward` without
  // testing it.
  if (!forward) forward = Vandra_Bridge_MQTT_Send_RTCM;
  gnss.MessagePublisher.Subscribe([forward](GNSS_Message* message) {
    if (message == nullptr || message->messageType.type != GNSS_Message_Type::RTCM3) return;
    forward(message->raw);
  });
}

// ---------------------------------------------------------------------------
// Storage cleaner
// ---------------------------------------------------------------------------

bool StorageCleaner_Pass(const std::string& mountPoint) {
  VLOG_200("", "开始检查空间占用");
  const std::string path = Vandra::SysPath(mountPoint);
  Vandra::FileSystem fs(path);
  const std::uint64_t capacity = fs.Capacity();
  // A capacity of 0 counts as unmeasurable: free space is not asked for, `used` becomes 0 and the
  // test below stops before dividing by zero.
  const std::uint64_t available = capacity == 0 ? 0 : fs.Available();
  // These are unsigned, so a free figure above the capacity would wrap to a huge value without
  // this comparison.
  const std::uint64_t used = capacity > available ? capacity - available : 0;
  VLOG_200("", "Path: %s Capacity: %llu Available: %llu Used: %llu", path.c_str(),
           static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(available),
           static_cast<unsigned long long>(used));
  bool deleted = false;
  // With capacity 1000 and 40 available, used is 960, the ratio 0.96 passes and the limit becomes
  // 900. At exactly 950 used nothing is deleted. The gap between the two thresholds keeps a nearly
  // full card from triggering a deletion on each pass.
  if (capacity > 0 && static_cast<double>(used) / static_cast<double>(capacity) > 0.95) {
    VLOG_200("", "占用空间过多，循环删除文件");
    const auto limit = static_cast<std::int64_t>(static_cast<double>(capacity) * 0.9);
    Vandra::Utilities_Dir::DeleteOldFile(path, limit, 9999);
    deleted = true;
  } else {
    VLOG_200("", "占用未满，不执行删除");
  }
  VLOG_200("", "空间占用检查结束");
  return deleted;
}

void Start_StorageCleaner() {
  Vandra::Thread::Creat([] {
    for (;;) {
      StorageCleaner_Pass();
      // The pause starts after the pass has ended, so a long deletion delays the next check and
      // passes never overlap.
      std::this_thread::sleep_for(std::chrono::seconds(300));
    }
  });
}

// ---------------------------------------------------------------------------
// Heartbeat files
// ---------------------------------------------------------------------------

Heartbeat::Heartbeat(const GNSS_Module& gnss, std::string folder) : gnss_(gnss), folder_(std::move(folder)) {}

// For 5 March 2024 in local time and "_sys.log" the result is "20240305_sys.log". Write compares
// this name with the open file's, so both must come from this function.
std::string Heartbeat::FileName(std::time_t now, const char* suffix) {
  const std::tm local = LocalTm(now);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text + std::string(suffix);
}

std::string Heartbeat::LocalTime(std::time_t now) {
  const std::tm local = LocalTm(now);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// While Beat is writing, beat_ is set and a file opened then gets the date of the line going into
// it. Between beats the clock is read afresh, for example when Open opens the recorders.
std::time_t Heartbeat::NameTime() const {
  return beat_ != 0 ? beat_ : static_cast<std::time_t>(Clock().Timestamp());
}

void Heartbeat::Open() {
  struct Setup {
    Vandra::V3::FileRecorder* recorder;
    const char* suffix;
  };
  for (const Setup& s : {Setup{&old_log_sys, "_sys.log"}, Setup{&old_log_usr, "_usr.log"}}) {
    s.recorder->Set(Vandra::SysPath(folder_), 86400, 150000000, 14, true,
                    Vandra::AsyncStream::File::Write_Buffered_Flush, 60);
    // The callback outlives the loop and its temporary list, so it captures this copy of the
    // pointer; a captured `s` would dangle. The string literal behind it lasts for the whole
    // process.
    const char* suffix = s.suffix;
    s.recorder->GetFileName_Callback = [this, suffix] { return FileName(NameTime(), suffix); };
    s.recorder->open();
  }
  // The timer comes last because its callback writes to both recorders, which are open by now.
  old_log_timer.ExpireEvent_Callback = [this](int) { Beat(); };
  old_log_timer.Set(60.0, false, true, true);
  old_log_timer.open();
}

// Must run while beat_ is set, as Beat ensures: the name compared here and the one the recorder's
// callback gives are then built from the same moment. A file that is not open skips the
// comparison, and the line goes straight to the recorder.
void Heartbeat::Write(Vandra::V3::FileRecorder& recorder, const char* suffix, const std::string& line) {
  // The split at midnight UTC is the new date's only in UTC itself; and a
  // split named by a clock that still showed the day before leaves the
  // new day's lines in that day's file.
  if (recorder.file.isOpened() && recorder.file.path != recorder.Folder + "/" + FileName(beat_, suffix))
    recorder.SplitFile();
  recorder.write(line);
}

void Heartbeat::Beat() {
  // The clock is read once per beat, so both lines carry the same stamp and both files the same
  // date, even if midnight passes between the two writes.
  beat_ = static_cast<std::time_t>(Clock().Timestamp());
  const std::string now = LocalTime(beat_);
  // No line end is added to the sentence, whereas the system line below brings its own.
  Write(old_log_usr, "_usr.log", now + " " + gnss_.GGA.raw);
  Write(old_log_sys, "_sys.log", now + " Running " + std::to_string(Vandra::Utilities::GetSystemUptime()) + "s \r\n");
  // Back to 0, or files opened between beats would be named by this old moment.
  beat_ = 0;
}

// ---------------------------------------------------------------------------
// Web-application watchdog
// ---------------------------------------------------------------------------

JavaWebWatchdog::JavaWebWatchdog(Runner run, Rebooter reboot) : run_(std::move(run)), reboot_(std::move(reboot)) {
  // Empty functions are replaced here, so Check can call both members without testing them.
  if (!run_) run_ = SystemCallResult;
  if (!reboot_) reboot_ = Vandra_Bridge_Reboot;
}

void JavaWebWatchdog::Open() {
  t2.ExpireEvent_Callback = [this](int) { Check(); };
  t2.Set(1.0, false, true, true);
  t2.open();
}

void JavaWebWatchdog::Check() {
  char buffer[4096] = {};
  const int count = run_("ps -ef | grep java", buffer);
  // The grep process may list itself as "grep java", which contains "java" but not this longer
  // text, so it cannot pass for the web application.
  static const char needle[] = "/bin/java";
  // Only the bytes read are searched: the rest of the buffer is not output.
  const bool found = count > 0 && memmem(buffer, static_cast<std::size_t>(count) < sizeof buffer
                                                     ? static_cast<std::size_t>(count)
                                                     : sizeof buffer,
                                         needle, sizeof needle - 1) != nullptr;
  if (found) {
    JavaWebDeadCount = 0;
    return;
  }
  ++JavaWebDeadCount;
  if (count < 0) VLOG_WARNING("The process list could not be read: counted as a miss");
  VLOG_200("", "Check_JavaWeb_Dead %d", JavaWebDeadCount);
  // The 61st miss in a row triggers the request; 60 do not. At one check a second that is about a
  // minute.
  if (JavaWebDeadCount > 60) {
    // A fresh count after the request: a reboot that does not come is asked
    // again only after another full minute of misses.
    JavaWebDeadCount = 0;
    reboot_("java dead");
  }
}

// ---------------------------------------------------------------------------
// RS485 test line
// ---------------------------------------------------------------------------

void Rs485Line::Open() {
  rs485.device = Vandra::SysPath("/dev/ttyS1");
  // Clearing the string consumes the input, so received bytes do not pile up.
  rs485.RecvEvent_Callback = [](std::string& received) { received.clear(); };
  rs485.open();
  rs485_sendTimer.ExpireEvent_Callback = [this](int) {
    rs485.write("RS485 ok!");
  };
  rs485_sendTimer.Set(1.0, false, true, true);
  rs485_sendTimer.open();
}

}  // namespace Startup
