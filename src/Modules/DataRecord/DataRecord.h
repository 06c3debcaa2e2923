#pragma once
// A recording channel: writes what the GNSS module publishes into files of
// its own record folder on the SD card or a USB disk, either the frame bytes
// of the messages its filter passes, exactly as the board sent them, or
// RINEX text converted from the board's binary logs. The station has five,
// T820Pro_DataRecord 1 to 5, each with its settings section "DataRecord-N".
//
// The channel keeps a clock of its own, moved only by the time stamps of
// the messages it receives, and opens and closes files by that clock under
// its schedule; files are named by station identifier, day of year and the
// time they were opened.
//
// Ownership and threads: built once by the start-up wiring (Init right
// after), never destroyed while the process runs. Init, Change, the message
// handler and the recorders' events all run on the event-loop thread; no
// locks. The configuration bridge and the REST API write the settings
// members and then call Change. The FTP push of closed files runs on one
// thread per server that has files waiting; it sees the channel's push
// settings only through ApplyPushSettings (under its own lock).
//
// Names that become paths (RecordName, FilePrefixName) come from web
// settings: only a single name of letters, digits, '_' and '-' is taken;
// anything else is refused and the last good value stays.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataRecord_Schedule.h"
#include "GNSSMessage_Filter.h"
#include "GNSS_Module.h"
#include "RinexConvert.h"
#include "RinexFileRecorder.h"
#include "Vandra_Backoff.h"
#include "Vandra_FileRecorder.h"
#include "Vandra_Module.h"
#include "Vandra_Module_Config.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class DataRecord : public Vandra::Module_Config {
 public:
  enum FileType : int32_t {
    DWX = 1,
    BINEX = 3,
    RINEX = 6,
    RTCM3 = 7,
    NMEA = 8,
    PWV = 12,
    BIN = 13,
    DWZ = 14,
  };

  struct FTPPutConfig {
    bool Enable = false;
    std::string Host = "127.0.0.1";
    int Port = 21;
    std::string Username;
    std::string Password;
    std::string RemotePath;
  };

  DataRecord(int index, GNSS_Module* gnss);
  // Files of the channel still waiting for their push leave the queues.
  ~DataRecord() override;
  DataRecord(const DataRecord&) = delete;
  DataRecord& operator=(const DataRecord&) = delete;

  GNSS_Module* gnss;
  int index;
  Vandra::V3::FileRecorder recorder;
  Vandra::TimePoint recordTime;  // the channel clock; 0: not set
  RinexFileRecorder rinexrecorder;
  RinexConvert rinexConvert;
  Vandra::EnableControl enableControl{true};
  DataRecord_Schedule schedule;
  std::string RootPath;
  int Product_Branch = 0;
  int Product = 0;
  bool Enable = false;
  std::string Path;
  std::int64_t MaxSize = 1073741824;
  GNSSMessage_Filter filter;
  std::function<void()> FTP_Put_Error_Callback = [] {};
  FTPPutConfig FTPPut;
  FileType fileType = RTCM3;
  RinexConvert::Version rinexVersion = RinexConvert::RINEX_3_04;
  std::string Observer_Name;
  std::string Agency_Name;

  // Called with the files of a close once they are final (push enabled):
  // their full paths and the data time (the clock's last update before
  // their last close). A closed file is held while the channel may still
  // add to it: a later period of the same minute, or the period a Change
  // cut short, opens it again under the same name. It is final once the
  // channel's clock names another file, or the channel is switched off or
  // stops (PushHeldFiles). Queues the files (StartPush) unless replaced.
  std::function<void(const std::vector<std::string>& paths, Vandra::TimePoint dataTime)> FilesClosed_Callback;

  // Queues the files for the FTP server of the channel's push settings.
  // Each server has one queue, worked by one thread of its own while it
  // holds files: a file is tried, with the settings as they stand at that
  // attempt, until the server confirmed all of it; a failed one goes to the
  // back of the queue (a file the server refuses holds no other up), and
  // the queue waits as its backoff says before the next attempt (the wait
  // the log names). Once the server works again, or new settings are
  // tried, the files go in the order they were queued. A file deleted from
  // local storage meanwhile (the folder's size limit) leaves the queue,
  // logged; so do the oldest files beyond PushQueueLimit.
  // FTP_Put_Error_Callback is called on the queue's thread once per file,
  // at its first failure.
  void StartPush(const std::vector<std::string>& paths, Vandra::TimePoint dataTime);
  // Hands the push the channel's FTPPut and FTP_Put_Error_Callback as they
  // stand (Change and StartPush do). Files waiting follow the settings to
  // their server's queue, which tries them at once; with the push off they
  // leave the queues, logged.
  void ApplyPushSettings();
  // Pushes every closed file still held: nothing will be added to them (the
  // station stops).
  void PushHeldFiles();
  // RemotePath "/" yyyy_MM_dd (UTC of the data time) "/" base name.
  static std::string RemoteFileName(const std::string& remotePath, Vandra::TimePoint dataTime,
                                    const std::string& localPath);
  // Files waiting for their push or being pushed, all servers.
  static int PushesRunning();
  // One server's queue as it stands.
  struct PushServer {
    std::string host;
    int port = 0;
    std::string user;
    std::size_t waiting = 0;   // files in the queue, the one being pushed included
    int failures = 0;          // failed attempts in a row
    double nextAttempt = 0;    // push clock seconds; no attempt before then
    std::uint64_t attempts = 0;
    std::uint64_t wakes = 0;   // times its thread woke to look at the clock
    bool thread = false;       // a thread works the queue
  };
  static std::vector<PushServer> PushServers();
  // The waits after failed pushes to one server (tests shorten them).
  static Vandra::Backoff::Rule PushBackoffRule;
  // Files one server's queue holds at most (10,000).
  static std::atomic<std::size_t> PushQueueLimit;
  // How often a queue that waits looks for files deleted meanwhile (10 s).
  static std::atomic<double> PushSweepSeconds;
  // The clock of the queues' waits, in monotonic seconds; empty: the steady
  // clock. A test that moves its own clock calls WakePushes after.
  static void SetPushClock(std::function<double()> clock);
  static void WakePushes();
  // A channel's push settings as the queues see them (under their lock).
  struct PushTarget;

  // One recorded file as the REST API's file browser shows it.
  struct RecordFileInfo {
    std::string Name;  // relative to Path, begins with "/"
    std::string Extension;
    Vandra::TimePoint ModifiedTime;
    std::string Date_Display;
    std::uint32_t Size = 0;  // low 32 bits
    std::string Size_Display;
  };
  // Every file below the record folder, oldest modification first.
  std::vector<RecordFileInfo> GetFileInfoList();
  // "2024年01月31日" from the date folder that opens a listed name: either
  // year and day of year ("/2024031/...") or year, month and day
  // ("/20240131/..."); "" for any other name.
  static std::string DateDisplay(const std::string& name);

  // Prepare, then Change with the folder RootPath + "/Rec" (+ "-index").
  int Init(std::string rootPath, int productBranch, int product, int beidouOnly);
  // Init without its Change: settings loaded, handlers subscribed and
  // installed, nothing opened; for a channel that applies its own folder.
  void Prepare(std::string rootPath, int productBranch, int product, int beidouOnly);
  // Applies the settings members and saves the section. The push settings
  // go to the push and the size limit to the recorders at once; the
  // recording is set up anew (filter registered, recorders reopened) only
  // when a setting that decides what is recorded, or where, changed since
  // the last Change: a change of the push or the size limit alone, or of
  // nothing, leaves the open file as it is. The clock is cleared only when
  // the channel was off or now runs by another clock (ZDA against binary
  // logs): what arrives with a reopen is written.
  virtual int Change();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // Takes `wanted` as the channel's filter unless it passes what the
  // current one does: then the current one stays with its pass times (a
  // message that passed a moment ago does not pass again at once) and
  // takes only the new description.
  void SetFilter(GNSSMessage_Filter wanted);

  // The clock and the schedule.
  void SetTime(Vandra::TimePoint t);
  void SetTimeCalibrate(Vandra::TimePoint t);
  static long long calibrateTime(long long a, long long b, long long p);

  // The message handler subscribed to the GNSS module's publisher.
  void MessageHandler(GNSS_Message* message);

  // The base naming rules (replaced by the product's in T820Pro_DataRecord).
  virtual std::string RinexFileName(char letter);
  virtual std::string RawFileName();

  // Refuses values that would break the channel: an interval below 1 s.
  // Logs and returns false; the caller keeps the last good value.
  static bool ValidInterval(long long seconds);
  // A single path component of letters, digits, '_' and '-', 1 to 64 long.
  static bool ValidName(const std::string& name);

 protected:
  // What the settings held when last applied, for refused changes.
  int appliedInterval_ = 60;

 private:
  bool ClockSource(const GNSS_Message& message, bool& calibrate) const;
  // Whether a clock message's time is the board's: the next epoch of its
  // type's line or one that passed, never a frame of another clock that
  // the filter refuses (it would close the files and open others on its
  // day). `clockTimes_` follows every clock type's line, logging nothing.
  bool BoardsTime(const GNSS_Message& message);
  GNSSMessage_Filter clockTimes_;
  void Route(GNSS_Message& message);
  void RouteRinexObservation(GNSS_Message& message);
  bool Fresh(const Vandra::TimePoint& epoch) const;
  void RawClosed();
  void RinexClosed();

  // Closed files the channel may still add to (FilesClosed_Callback).
  struct HeldFile {
    std::string path;
    bool rinex = false;  // of rinexrecorder, else of recorder
    Vandra::TimePoint dataTime;
    std::uint64_t close = 0;  // its last close (a RINEX set shares one)
  };
  std::vector<HeldFile> held_;
  std::uint64_t closes_ = 0;
  void Hold(const std::vector<std::string>& paths, bool rinex);
  // Hands on the held files that are final (all: every one).
  void ReleaseHeld(bool all);
  bool MayReopen(const HeldFile& file);

  // The recording settings as the last Change applied them: the section
  // without its push block and size limit and with what the filter passes
  // in place of the filter, with what else decides the files (on or off,
  // the folder, the systems of a RINEX file). Null before the first.
  Vandra::JSON appliedRecording_;
  Vandra::JSON RecordingSettings();

  // This channel's push settings as the queues see them.
  std::shared_ptr<PushTarget> push_;
  static std::shared_ptr<PushTarget> NewPushTarget();
};

class T820Pro_DataRecord : public DataRecord {
 public:
  enum RecordDevice : int32_t { Internal = 0, USBDisk = 1 };

  T820Pro_DataRecord(int index, GNSS_Module* gnss);

  std::string RecordName = "Rec";
  std::string FilePrefixName = "PemuGnss";
  RecordDevice recordDevice = Internal;
  std::string storageRoot;

  int Init(std::string rootPath, int productBranch, int product, int beidouOnly);
  int Change() override;
  void CorrectFoldName();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  static unsigned short GetDayofYear(unsigned short year, unsigned char month, unsigned char day);

  // The largest "MaxSize_MB" this channel can be given on its storage, in
  // its unit (MB of 1,000,000 bytes): `writable` bytes the station's writer
  // may still use there, plus what this channel's folder holds (its own
  // files count against its limit), less what each other channel of `all`
  // on the same storage may still add (its limit above what its folder
  // holds). Negative when even what the channel holds does not fit.
  std::int64_t RoomMB(const std::vector<T820Pro_DataRecord*>& all, std::uint64_t writable) const;
  // The same with the storage's space for ordinary users measured now.
  std::int64_t RoomMB(const std::vector<T820Pro_DataRecord*>& all) const;

  std::string RinexFileName(char letter) override;
  std::string RawFileName() override;

 private:
  std::string appliedRecordName_ = "Rec";
  std::string appliedPrefix_ = "PemuGnss";
  // Year and day-of-year folder and the name stem of the clock.
  std::string DayFolder() const;
  std::string Stem() const;
};

// The folder word and extension of a raw file type under the product rules.
struct RecordTypeNames {
  const char* folder;
  const char* extension;
};
RecordTypeNames RawTypeNames(int fileType);

}  // namespace Vandra_Module
