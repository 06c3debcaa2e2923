#pragma once
// The station's housekeeping, armed once by the start-up wiring after every
// module is built and published, and never stopped: the thread that starts
// the older code base, the raw-byte subscription that feeds the OEM
// firmware upload's replies, the storage cleaner, the daily heartbeat files,
// the web-application watchdog, the RS485 test line, the idle timer and the
// RTCM forwarding to the monitoring platform.
//
// Threads: the older code base and the storage cleaner run on detached
// threads of their own; everything else (timers, subscriptions, recorders,
// the serial line) belongs to the event-loop thread, is built there before
// the loop runs and does its first work in the loop's first passes. The
// watchdog runs its process-list command synchronously on the loop, once a
// second.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_AsyncStream_Uart.h"
#include "Vandra_FileRecorder.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {
class GNSS_Module;
class GNSS_Message;
}  // namespace Vandra_Module

namespace Startup {

// Prints "run mainc" and runs main_c(argc, argv) on a detached thread that
// blocks the loop's signals first. Returns at once.
void Start_OldCodeBase(int argc, char** argv);

// Every raw chunk from the board goes to the OEM upload's reply path, which
// takes it only while an upload holds the board port.
void Subscribe_Upgrade_Replies(Vandra_Module::GNSS_Module& gnss);

// Every decoded RTCM 3 frame is handed to `forward` (by default the
// monitoring platform's sender); other protocol kinds never are.
void Subscribe_RTCM_To_Platform(Vandra_Module::GNSS_Module& gnss,
                                std::function<void(const std::string&)> forward = nullptr);

// The storage cleaner's check of one mount point (a board path): logs the
// figures; above 95 % used, deletes the oldest files below it until they
// hold at most 90 % of the capacity and number at most 9999. True when it
// deleted. A file system that cannot be measured is left alone.
bool StorageCleaner_Pass(const std::string& mountPoint = "/mnt/mmc/mmcblk0/");
// The cleaner's detached thread: a check at once, then one every 300 s.
void Start_StorageCleaner();

// The two daily heartbeat files in the card's log folder: once a minute the
// user file gets the local time and the board's latest GGA sentence as it
// came, the system file the local time and the seconds since boot. Files
// are named by the local date they were opened on and appended to, so a
// restart the same day goes on in the day's files; a new pair begins at
// midnight UTC, and with the first line of every new local day, so that
// each line is in the file of its own date. Loop thread.
class Heartbeat {
 public:
  explicit Heartbeat(const Vandra_Module::GNSS_Module& gnss, std::string folder = "/mnt/mmc/mmcblk0/log");
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  // Sets and opens both recorders, then the 60 s timer (first lines at once).
  void Open();
  // One pair of lines, as the timer writes it.
  void Beat();

  // "yyyyMMdd" of the local date at `now`, then the suffix.
  static std::string FileName(std::time_t now, const char* suffix);
  // "yyyy-MM-dd HH:mm:ss" of the local time at `now`.
  static std::string LocalTime(std::time_t now);

  // The wall clock that names the files and stamps the lines: to the
  // microsecond, never behind the split timer that fires at midnight (the
  // seconds-only clock may still show the day before then). Tests set one.
  std::function<Vandra::TimePoint()> Clock = [] { return Vandra::TimePoint::Now(); };

  Vandra::V3::FileRecorder old_log_sys;
  Vandra::V3::FileRecorder old_log_usr;
  Vandra::V2::AsyncStream::Timer old_log_timer;

 private:
  // `line` into the file of the beat's local date: a line of a new date
  // ends the file of the date before.
  void Write(Vandra::V3::FileRecorder& recorder, const char* suffix, const std::string& line);
  // The moment files are named by: the beat's own while it writes.
  std::time_t NameTime() const;

  const Vandra_Module::GNSS_Module& gnss_;
  std::string folder_;
  std::time_t beat_ = 0;  // the beat being written; 0 between beats
};

// Reboots the station when the web application has been missing from the
// process list for more than 60 checks in a row. A check that finds it, and
// the reboot request itself, start the count anew; a list that cannot be
// read counts as a miss. Loop thread.
class JavaWebWatchdog {
 public:
  // Runs a command and puts at most 4095 bytes of its output into a
  // 4096-byte buffer: the bytes read, or -1 when it could not be started.
  using Runner = std::function<int(const char* command, char* buffer)>;
  using Rebooter = std::function<void(const char* reason)>;

  // Null runner: the shell (SystemCallResult); null rebooter:
  // Vandra_Bridge_Reboot.
  explicit JavaWebWatchdog(Runner run = nullptr, Rebooter reboot = nullptr);

  // Arms the 1 s timer `t2` (first check at once).
  void Open();
  // One check of "ps -ef | grep java" for "/bin/java".
  void Check();

  int JavaWebDeadCount = 0;  // misses in a row
  Vandra::V2::AsyncStream::Timer t2;

 private:
  Runner run_;
  Rebooter reboot_;
};

// "RS485 ok!" on "/dev/ttyS1" once a second (first at once); what comes in
// is dropped. Loop thread.
class Rs485Line {
 public:
  void Open();

  Vandra::AsyncStream::Uart rs485;
  Vandra::V2::AsyncStream::Timer rs485_sendTimer;
};

}  // namespace Startup
