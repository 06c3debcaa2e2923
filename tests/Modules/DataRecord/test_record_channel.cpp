// A recording channel on a receiver module fed frame by frame (no board
// link): its settings section, folders and names, the clock sources per
// file type, the write gate and the routing into raw and RINEX files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturePositions.h"
#include "DataRecord.h"
#include "EphemerisFrames.h"
#include "FileTree.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_NovatelMessage.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"
#include "ReferenceDecoders.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;
using Vandra::TimePoint;

namespace {

// GPS week 2438 starts on 2026-09-27 (day 270), 00:00:00 GPS time.
constexpr uint16_t kWeek = 2438;
int32_t Ms(int hour, int minute, int second) { return ((hour * 60 + minute) * 60 + second) * 1000; }

std::string BestXyz(int32_t ms, double x = -2267749.0) {
  return NovatelFrame(241, kWeek, ms, BestXyzBody(x, 5009154.0, 3221290.5));
}

Vandra::JSON FilterOf(const std::vector<std::pair<const char*, double>>& wanted) {
  std::string text = "{\"list\":[";
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (i) text += ",";
    text += "{\"ID\":\"" + std::string(wanted[i].first) + "\",\"interval\":" + std::to_string(wanted[i].second) + "}";
  }
  return Vandra::JSON::Parse(text + "]}");
}

class RecordChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root.path();
    GNSS_Message_Type::Init();
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
    ArriveOnTheirOwnTime(module);  // the test feeds the board's hours in a blink
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
  }
  // Enables the channel with a file type and a filter.
  void Start(DataRecord::FileType type, const Vandra::JSON& wanted, int interval = 60) {
    ch.fileType = type;
    ch.filter = GNSSMessage_Filter::Prase(wanted);
    ch.schedule.File_Interval = interval;
    ch.Enable = true;
    ASSERT_EQ(ch.Change(), 0);
  }
  // Bytes of all files below the record folder.
  std::int64_t Bytes() const {
    std::int64_t n = 0;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(ch.Path)) n += FileSize(p);
    return n;
  }
  // Every file below the record folder, relative to it, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(ch.Path)) out.push_back(p.substr(ch.Path.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& relative) const { return ReadFileBytes(ch.Path + "/" + relative); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempConfigFile config;
  TempDir root{"record-channel"};
  GNSS_Module module;
  T820Pro_DataRecord ch{1, &module};
};

}  // namespace

TEST_F(RecordChannel, AFreshSectionGivesTheDefaultsAndIsWrittenBackInOrder) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  EXPECT_FALSE(ch.Enable);
  EXPECT_EQ(ch.fileType, DataRecord::RTCM3);
  EXPECT_EQ(ch.schedule.scheduleType, DataRecord_Schedule::Continuous);
  EXPECT_EQ(ch.schedule.File_Interval, 60);
  EXPECT_EQ(ch.MaxSize, 1073741824);
  EXPECT_EQ(ch.rinexVersion, RinexConvert::RINEX_3_04);
  EXPECT_EQ(ch.FTPPut.Host, "127.0.0.1");
  EXPECT_EQ(ch.FTPPut.Port, 21);
  EXPECT_EQ(ch.RecordName, "Rec");
  EXPECT_EQ(ch.FilePrefixName, "PemuGnss");
  EXPECT_EQ(ch.recordDevice, T820Pro_DataRecord::Internal);
  EXPECT_FALSE(ch.filter.wanted().empty());  // the RTCM 3 preset
  EXPECT_EQ(ch.Path, Vandra::SysPath("/mnt/mmc/mmcblk0/1-Rec"));
  EXPECT_EQ(ch.name, "DataRecord-1");

  const std::string text = ReadFileBytes(config.path());
  const char* keys[] = {"\"Enable\"",        "\"fileType\"",      "\"schedule\"",      "\"scheduleType\"",
                        "\"File_Interval\"", "\"startTime\"",     "\"duration_s\"",    "\"startTime_in_day_s\"",
                        "\"MaxSize\"",       "\"filter\"",        "\"rinexVersion\"",  "\"Observer_Name\"",
                        "\"Agency_Name\"",   "\"FTPPut\"",        "\"RecordName\"",    "\"FilePrefixName\"",
                        "\"recordDevice\""};
  size_t at = text.find("\"DataRecord-1\"");
  ASSERT_NE(at, std::string::npos);
  for (const char* key : keys) {
    const size_t next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
}

// A start with a recording on (raw recorder: RTCM 3, or RINEX) opens the
// channel's own folder only: the base's first folder ("/Rec-1" under the
// station's empty root) was opened and pruned before it, and that short
// path's refusal was a warning at every start that no one could act on.
TEST_F(RecordChannel, AStartWithARecordingOnPrunesOnlyItsOwnFolderAndWarnsOfNothing) {
  std::filesystem::create_directories(Vandra::SysPath("/mnt/mmc/mmcblk0"));  // the card
  for (DataRecord::FileType type : {DataRecord::RTCM3, DataRecord::RINEX}) {
    SCOPED_TRACE(static_cast<int>(type));
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.fileType = type;
    ch.Enable = true;
    ASSERT_EQ(ch.Change(), 0);  // saved: what the next start finds

    LogCapture log;
    T820Pro_DataRecord started{1, &module};
    ASSERT_EQ(started.Init("", 0, 0, 0), 0);
    EXPECT_TRUE(started.enableControl.Get());
    int pruned = 0;
    for (const auto& line : log.Lines()) {
      EXPECT_LT(line.level, 400) << line.file;
      if (line.file.find("DeleteOldFile(Path=") == std::string::npos) continue;
      ++pruned;
      EXPECT_NE(line.file.find("DeleteOldFile(Path=\"" + started.Path + "\""), std::string::npos) << line.file;
    }
    EXPECT_EQ(pruned > 0, type == DataRecord::RTCM3);  // the raw recorder prunes as it opens
    // Both off again: the module keeps no filter of a channel that goes.
    started.Enable = false;
    ASSERT_EQ(started.Change(), 0);
    ch.Enable = false;
    ASSERT_EQ(ch.Change(), 0);
  }
}

TEST_F(RecordChannel, SettingsThatWouldBreakPathsOrTheScheduleAreRefused) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  ch.RecordName = "Base";
  ch.recordDevice = T820Pro_DataRecord::USBDisk;
  ch.Change();
  EXPECT_EQ(ch.Path, Vandra::SysPath("/mnt/usb/sda/1-Base"));

  for (const char* bad : {"", "..", "../../etc", "a/b", "x y", "nl\n", ".hidden"}) {
    ch.RecordName = bad;
    ch.FilePrefixName = bad;
    ch.Change();
    EXPECT_EQ(ch.RecordName, "Base") << bad;
    EXPECT_EQ(ch.FilePrefixName, "PemuGnss") << bad;
    EXPECT_EQ(ch.Path, Vandra::SysPath("/mnt/usb/sda/1-Base")) << bad;
  }
  for (int bad : {0, -60}) {
    ch.schedule.File_Interval = bad;
    ch.Change();
    EXPECT_EQ(ch.schedule.File_Interval, 60) << bad;
  }

  // A refused name is logged as one line, its control bytes escaped.
  {
    LogCapture log;
    ch.RecordName = "x\r\n01-00:00:00.000 [X] forged";
    ch.FilePrefixName = "p\x1b[2J";
    ch.Change();
    EXPECT_TRUE(log.ContainsOneLine("RecordName \"x\\x0d\\x0a01-00:00:00.000 [X] forged\" refused\n"));
    EXPECT_TRUE(log.ContainsOneLine("FilePrefixName \"p\\x1b[2J\" refused\n"));
  }

  // The same values read from the file fall back to the defaults.
  Vandra::JSON section = Vandra::JSON::Parse(
      "{\"RecordName\":\"../x\",\"FilePrefixName\":\"a/b\",\"schedule\":{\"File_Interval\":0}}");
  T820Pro_DataRecord other(2, &module);
  other.LoadJson(section);
  EXPECT_EQ(other.RecordName, "Rec");
  EXPECT_EQ(other.FilePrefixName, "PemuGnss");
  EXPECT_EQ(other.schedule.File_Interval, 60);
}

TEST_F(RecordChannel, ARenamedChannelKeepsItsFolder) {
  T820Pro_DataRecord two(2, &module);
  ASSERT_EQ(two.Init("", 0, 0, 0), 0);
  const std::string storage = Vandra::SysPath("/mnt/mmc/mmcblk0");
  PutFile(storage + "/2-Rec/2026347/RTCM/old.rtcm", "kept");
  PutFile(storage + "/12-Rec/other.rtcm", "channel 12 is not channel 2");
  two.Enable = true;
  two.RecordName = "Base";
  two.Change();
  EXPECT_EQ(ReadFileBytes(storage + "/2-Base/2026347/RTCM/old.rtcm"), "kept");
  EXPECT_FALSE(FileExists(storage + "/2-Rec"));
  EXPECT_TRUE(FileExists(storage + "/12-Rec/other.rtcm"));

  // The target exists: nothing is renamed.
  mkdir((storage + "/2-Spare").c_str(), 0700);
  ASSERT_EQ(mkdir((storage + "/2-Next").c_str(), 0700), 0);
  two.RecordName = "Next";
  two.Change();
  EXPECT_TRUE(FileExists(storage + "/2-Base/2026347/RTCM/old.rtcm"));

  // No folder of the channel (a link is not one): the new one is made, 0700.
  T820Pro_DataRecord three(3, &module);
  ASSERT_EQ(three.Init("", 0, 0, 0), 0);
  TempDir elsewhere{"elsewhere"};
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (storage + "/3-Link").c_str()), 0);
  three.RecordName = "Fresh";
  three.CorrectFoldName();  // as an enabled channel's Change does
  struct stat st {};
  ASSERT_EQ(lstat((storage + "/3-Fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(FileExists(storage + "/3-Link"));
}

TEST_F(RecordChannel, FileNamesFollowTheClock) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  struct Case {
    int fileType;
    int rinexVersion;
    const char* prefix;
    TimePoint clock;
    char letter;  // 0: raw rule
    const char* expected;
  };
  const Case cases[] = {
      {6, 2, "PemuGnss", TimePoint::FromUTC(2026, 12, 13, 8, 5, 30, 0), 'O', "2026347/RINEX3X/PemuGnss3470805.26O"},
      {6, 1, "PemuGnss", TimePoint::FromUTC(2026, 12, 13, 8, 5, 30, 0), 'N', "2026347/RINEX3/PemuGnss3470805.26N"},
      {6, 0, "PemuGnss", TimePoint::FromUTC(2005, 1, 5, 0, 7, 0, 0), 'G', "2005005/RINEX2/PemuGnss0050007.5G"},
      {7, 2, "PemuGnss", TimePoint::FromUTC(2026, 12, 13, 8, 5, 30, 0), 0, "2026347/RTCM/PemuGnss3470805.rtcm"},
      {1, 2, "ABCD", TimePoint::FromUTC(2026, 1, 5, 0, 7, 0, 0), 0, "2026005/DWX/ABCD0050007.DWX"},
      {3, 2, "ABCD", TimePoint::FromUTC(2026, 1, 5, 0, 7, 0, 0), 0, "2026005/BINCX/ABCD0050007.binex"},
      {8, 2, "ABCD", TimePoint::FromUTC(2024, 12, 31, 23, 59, 59, 0), 0, "2024366/NMEA/ABCD3662359.nmea"},
      {12, 2, "ABCD", TimePoint::FromUTC(2024, 2, 29, 23, 59, 59, 0), 0, "2024060/PWV/ABCD0602359.pwv"},
      {13, 2, "ABCD", TimePoint::FromUTC(2023, 12, 31, 1, 2, 0, 0), 0, "2023365/Ionosphere/ABCD3650102.bin"},
      {14, 2, "ABCD", TimePoint::FromUTC(2051, 3, 1, 1, 2, 0, 0), 0, "2051000/DWZ/ABCD0000102.dwz"},
      {99, 2, "ABCD", TimePoint::FromUTC(2026, 3, 1, 1, 2, 0, 0), 0, "2026060/.dat/ABCD0600102.dat"},
  };
  for (const Case& c : cases) {
    ch.fileType = static_cast<DataRecord::FileType>(c.fileType);
    ch.rinexVersion = static_cast<RinexConvert::Version>(c.rinexVersion);
    ch.FilePrefixName = c.prefix;
    ch.recordTime = c.clock;
    EXPECT_EQ(c.letter ? ch.rinexrecorder.GetRinexFileName_Callback(c.letter) : ch.recorder.GetFileName_Callback(),
              c.expected);
  }
  // The base rules, before the product's replace them.
  DataRecord base(4, nullptr);
  base.recordTime = TimePoint::FromUTC(2026, 12, 13, 8, 5, 30, 0);
  EXPECT_EQ(base.RinexFileName('O'), "20261213/PemuGNSS_080530.26O");
  EXPECT_EQ(base.RawFileName(), "20261213/PemuGNSS_080530.rtcm");
}

TEST_F(RecordChannel, ClockSourcesByFileType) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  using T = GNSS_Message_Type;
  struct Case {
    const char* what;
    int fileType;
    T type;
    TimePoint stamp;
    TimePoint expected;  // the clock after it, starting from 12:00:09
  };
  const TimePoint start = TimePoint::FromUTC(2026, 12, 13, 12, 0, 9, 0);
  const TimePoint log = TimePoint::FromUTC(2026, 12, 13, 12, 0, 11, 0);
  const TimePoint phase0 = TimePoint(3600LL);  // a time of day on 1970-01-01, phase 0
  const Case cases[] = {
      {"binary log sets a DWX clock", 1, T(T::Novatel, 140), log, log},
      {"binary log sets an RTCM clock", 7, T(T::Novatel, 241), log, log},
      {"MSM4 corrects the phase", 7, T(T::RTCM3, 1074), phase0, TimePoint::FromUTC(2026, 12, 13, 12, 0, 10, 0)},
      {"MSM7 corrects the phase", 14, T(T::RTCM3, 1127), phase0, TimePoint::FromUTC(2026, 12, 13, 12, 0, 10, 0)},
      {"an MSM without time does nothing", 7, T(T::RTCM3, 1077), TimePoint(), start},
      {"MSM3 is no clock source", 7, T(T::RTCM3, 1005), phase0, start},
      {"GPZDA sets an NMEA clock", 8, T(T::NMEA, std::string("GPZDA")), log, log},
      {"GPGGA corrects it", 12, T(T::NMEA, std::string("GPGGA")), phase0, TimePoint::FromUTC(2026, 12, 13, 12, 0, 10, 0)},
      {"another talker does not", 8, T(T::NMEA, std::string("GNZDA")), log, start},
      {"an NMEA clock ignores binary logs", 8, T(T::Novatel, 140), log, start},
      {"BINEX has no clock source", 3, T(T::Novatel, 140), log, start},
  };
  for (const Case& c : cases) {
    ch.fileType = static_cast<DataRecord::FileType>(c.fileType);
    ch.Enable = true;
    ch.Change();
    ch.SetTime(start);
    GNSS_RTCM3Message m;
    m.messageType = c.type;
    m.time = c.stamp;
    ch.MessageHandler(&m);
    EXPECT_EQ(ch.recordTime, c.expected) << c.what;
  }

  // Without a clock, calibration does nothing: a GPGGA before any GPZDA.
  ch.fileType = DataRecord::NMEA;
  ch.Change();
  GNSS_RTCM3Message gga;
  gga.messageType = T(T::NMEA, std::string("GPGGA"));
  gga.time = phase0;
  ch.MessageHandler(&gga);
  EXPECT_EQ(ch.recordTime, TimePoint());
}

// RTCM 3 channel fed for half a minute of message time: the file holds
// exactly the frames that passed the gates, split at the minute, and a
// message without time passes once per interval of the channel clock.
TEST_F(RecordChannel, RawRecordingIsByteEqualToThePassingFrames) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  Start(DataRecord::RTCM3, FilterOf({{"RTCM1005.B", 10.0}, {"BESTXYZ.B", 5.0}}));
  std::string first, second;
  const std::string base = RTCM3Frame(RTCM3Payload(1005, 19));
  for (int s = -5; s <= 25; ++s) {
    const int32_t ms = Ms(8, 0, 0) + s * 1000;
    const std::string xyz = BestXyz(ms);
    Feed(xyz);
    Feed(base);
    std::string& file = s < 0 ? first : second;
    if (s % 5 == 0) file += xyz;
    if (s == -5 || s == 0 || s == 10 || s == 20) file += base;
  }
  ch.Enable = false;
  ch.Change();
  EXPECT_EQ(Files(), (std::vector<std::string>{"2026270/RTCM/PemuGnss2700759.rtcm", "2026270/RTCM/PemuGnss2700800.rtcm"}));
  EXPECT_EQ(Read("2026270/RTCM/PemuGnss2700759.rtcm"), first);
  EXPECT_EQ(Read("2026270/RTCM/PemuGnss2700800.rtcm"), second);
}

// Bursts of three frames of a clock a day ahead, among a board's epochs
// every 12 s, half a second after one: none is recorded, and none moves
// the channel's clock: the files are the minutes of the board's own.
TEST_F(RecordChannel, ABurstOfAnotherClockNeitherPassesNorMovesTheFiles) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  double now = 0;
  auto& subscribers = module.MessagePublisher.subscribers;
  subscribers.insert(subscribers.begin() + 1, [&now](GNSS_Message* m) {
    if (m != nullptr) m->arrival = now;
  });
  Start(DataRecord::RTCM3, FilterOf({{"RTCM1074.B", 1.0}, {"BESTXYZ.B", 1.0}}));
  std::map<std::string, std::string> minutes;  // what each minute's file holds
  constexpr int32_t kDay = 86400 * 1000;
  for (int s = 0; s < 150; ++s) {
    const int32_t ms = Ms(8, 0, s);
    now = s;
    const std::string epoch = BestXyz(ms) + MsmFrame(1074, static_cast<uint32_t>(ms));
    Feed(epoch);
    char name[64];
    std::snprintf(name, sizeof name, "2026270/RTCM/PemuGnss27008%02d.rtcm", s / 60);
    minutes[name] += epoch;
    if (s % 12 != 11) continue;
    now = s + 0.5;
    Feed(BestXyz(ms + kDay) + MsmFrame(1074, static_cast<uint32_t>(ms + kDay + 1000)) +
         MsmFrame(1074, static_cast<uint32_t>(ms + kDay + 2000)));
  }
  ch.Enable = false;
  ch.Change();
  std::vector<std::string> names;
  for (const auto& m : minutes) names.push_back(m.first);
  ASSERT_EQ(Files(), names);
  for (const auto& m : minutes) EXPECT_EQ(Read(m.first), m.second) << m.first;
}

// Epochs the board skipped are logged as lost by the channel that wanted
// them, how many and which, in GPS time.
TEST_F(RecordChannel, LostEpochsAreLoggedWithTheChannelsName) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  Start(DataRecord::RTCM3, FilterOf({{"BESTXYZ.B", 1.0}}));
  LogCapture log;
  for (int s : {0, 1, 2, 7}) Feed(BestXyz(Ms(8, 0, s)));
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{"[Warning] recording channel 1: BESTXYZ.B Message lost: 4 epochs of 1 s, "
                                               "2026-09-27 08:00:03 GPS to 2026-09-27 08:00:06 GPS\n"});
}

TEST_F(RecordChannel, NothingIsWrittenWithoutClockPositionOrPeriod) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  // DWX: no position yet (X is 0).
  Start(DataRecord::DWX, FilterOf({{"BESTXYZ.B", 1.0}}));
  Feed(BestXyz(Ms(8, 0, 0), 0.0));
  Feed(BestXyz(Ms(8, 0, 1), 0.0));
  EXPECT_NE(ch.recordTime, TimePoint());
  EXPECT_EQ(Bytes(), 0);
  // A schedule window not reached yet.
  ch.schedule.scheduleType = DataRecord_Schedule::Once;
  ch.schedule.startTime = TimePoint(static_cast<long long>(1790467200 + 9 * 3600));
  ch.Change();
  Feed(BestXyz(Ms(8, 0, 2)));
  EXPECT_EQ(Bytes(), 0);
  // Disabled: the handler does nothing, the clock keeps its value.
  ch.Enable = false;
  ch.Change();
  Feed(BestXyz(Ms(9, 0, 2)));
  EXPECT_EQ(ch.recordTime, TimePoint(static_cast<long long>(1790467200 + 8 * 3600 + 2)));
  EXPECT_EQ(Bytes(), 0);
}

// RINEX: each passing ephemeris writes its own satellite's record once,
// and every file has one header; the systems without an ephemeris get no
// file at all.
TEST_F(RecordChannel, RinexNavigationOneRecordPerEphemerisAndOneHeader) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  Start(DataRecord::RINEX, FilterOf({{"RAWEPHEM.B", 1.0}}));
  for (int s = 0; s < 3; ++s) {
    const int32_t ms = Ms(11, 0, s);
    Feed(BestXyz(ms));
    for (uint32_t prn : {3u, 5u, 7u}) Feed(NovatelFrame(41, kWeek, ms, RawEphemBody(GpsCounts(prn))));
  }
  ch.Enable = false;
  ch.Change();
  const std::string nav = Read("2026270/RINEX3X/PemuGnss2701100.26N");
  EXPECT_EQ(Count(nav, "RINEX VERSION / TYPE"), 1);
  EXPECT_EQ(Count(nav, "\nG03 "), 3);
  EXPECT_EQ(Count(nav, "\nG05 "), 3);
  EXPECT_EQ(Count(nav, "\nG07 "), 3);
  EXPECT_EQ(Entries(ch.Path + "/2026270/RINEX3X"), std::vector<std::string>{"PemuGnss2701100.26N"});
}

TEST_F(RecordChannel, ClosedFilesAreHandedToThePushWithTheirDataTime) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  std::vector<std::vector<std::string>> pushed;
  std::vector<TimePoint> times;
  ch.FilesClosed_Callback = [&](const std::vector<std::string>& paths, TimePoint t) {
    pushed.push_back(paths);
    times.push_back(t);
  };
  Start(DataRecord::RTCM3, FilterOf({{"BESTXYZ.B", 1.0}}));
  Feed(BestXyz(Ms(8, 0, 59)));
  Feed(BestXyz(Ms(8, 1, 0)));  // closes the 08:00 file: push is off
  EXPECT_TRUE(pushed.empty());
  ch.FTPPut.Enable = true;
  Feed(BestXyz(Ms(8, 2, 0)));
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0], std::vector<std::string>{ch.Path + "/2026270/RTCM/PemuGnss2700801.rtcm"});
  EXPECT_EQ(times[0], TimePoint(static_cast<long long>(1790467200 + 8 * 3600 + 60)));

  ch.fileType = DataRecord::RINEX;
  ch.filter = GNSSMessage_Filter::Prase(FilterOf({{"RANGECMP.B", 1.0}}));
  ch.Change();
  ch.rinexrecorder.FileOpen();
  ch.rinexrecorder.write_Observation("epoch\n");
  ch.rinexrecorder.write_BDS("record\n");
  ch.Enable = false;
  ch.Change();
  ASSERT_EQ(pushed.size(), 3u);  // the raw file at the change of type, then the RINEX set
  EXPECT_EQ(pushed[1], std::vector<std::string>{ch.Path + "/2026270/RTCM/PemuGnss2700802.rtcm"});
  // The files the set wrote, and no name of a file that was never made.
  ASSERT_EQ(pushed[2].size(), 2u);
  EXPECT_EQ(pushed[2][0].back(), 'O');
  EXPECT_EQ(pushed[2][1].back(), 'C');
}

// Names have minute resolution: periods shorter than a minute, and the
// period a Change cuts short, go on in the same file. Each file reaches the
// push once, when nothing more can be added to it, holding what it holds
// at the end: a raw file with 20 s periods and a Change mid-minute, a
// RINEX set with 20 s periods, and the last file when the channel is
// switched off.
TEST_F(RecordChannel, EachFileIsHandedToThePushOnceAndWhole) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  ch.FTPPut.Enable = true;
  struct Handed {
    std::string path;
    std::string bytes;  // the file as it stood when handed on
    TimePoint clock;    // the channel's clock then
  };
  std::vector<Handed> handed;
  ch.FilesClosed_Callback = [&](const std::vector<std::string>& paths, TimePoint) {
    for (const std::string& p : paths) handed.push_back({p, ReadFileBytes(p), ch.recordTime});
  };
  auto minute = [](int m) { return "2026270/RTCM/PemuGnss27008" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ".rtcm"; };

  Start(DataRecord::RTCM3, FilterOf({{"BESTXYZ.B", 1.0}}), 20);
  for (int s = 0; s < 60; s += 5) Feed(BestXyz(Ms(8, 0, s)));  // three periods of 08:00
  for (int s = 0; s < 30; s += 5) Feed(BestXyz(Ms(8, 1, s)));
  ch.schedule.File_Interval = 30;
  ch.Change();  // a new file length closes the 08:01 file mid-period
  for (int s = 30; s < 60; s += 5) Feed(BestXyz(Ms(8, 1, s)));
  Feed(BestXyz(Ms(8, 2, 0)));
  ch.Enable = false;
  ch.Change();
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[0].path, ch.Path + "/" + minute(0));
  EXPECT_EQ(handed[0].clock, TimePoint(static_cast<long long>(1790467200 + 8 * 3600 + 60)));
  EXPECT_EQ(handed[1].path, ch.Path + "/" + minute(1));
  EXPECT_EQ(handed[2].path, ch.Path + "/" + minute(2));
  for (const Handed& h : handed) {
    EXPECT_EQ(h.bytes, ReadFileBytes(h.path)) << h.path;
    EXPECT_FALSE(h.bytes.empty()) << h.path;
  }
  EXPECT_EQ(ReadFileBytes(ch.Path + "/" + minute(1)).size(), 12 * BestXyz(0).size());

  // A RINEX set written in three periods of one minute.
  handed.clear();
  Start(DataRecord::RINEX, FilterOf({{"RANGECMP.B", 1.0}}), 20);
  for (int s = 0; s <= 60; s += 10) {
    Feed(BestXyz(Ms(9, 0, s)));
    ch.rinexrecorder.write_Observation("epoch " + std::to_string(s) + "\n");
  }
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].path, ch.Path + "/2026270/RINEX3X/PemuGnss2700900.26O");
  EXPECT_EQ(handed[0].bytes, "epoch 0\nepoch 10\nepoch 20\nepoch 30\nepoch 40\nepoch 50\n");
  ch.Enable = false;
  ch.Change();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].bytes, "epoch 60\n");
}

// A Change sets a running recording up anew (its file opened again, its
// clock cleared) only when a setting that decides what is recorded, or
// where, changed. The push settings or the size limit alone, a filter made
// anew that passes the same, or nothing leave the open file being written
// with the clock running, and a station message that passed in this minute
// does not pass again.
TEST_F(RecordChannel, OnlyASettingOfTheRecordingSetsItUpAnew) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  ch.FilesClosed_Callback = [](const std::vector<std::string>&, TimePoint) {};  // no server here
  const Vandra::JSON wanted = FilterOf({{"BESTXYZ.B", 1.0}, {"RTCM1005.B", 60.0}});
  const std::string station = RTCM3Frame(RTCM3Payload(1005, 19));
  struct Case {
    const char* what;
    std::function<void()> change;
    bool anew;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, false},
      {"push on", [&] { ch.FTPPut = {true, "127.0.0.1", 2121, "station", "secret", "data"}; }, false},
      {"push target", [&] {
         ch.FTPPut.RemotePath = "elsewhere";
         ch.FTPPut.Port = 2122;
       }, false},
      {"push off", [&] { ch.FTPPut.Enable = false; }, false},
      {"the same filter made anew, described", [&] {
         GNSSMessage_Filter same = GNSSMessage_Filter::Prase(wanted);
         same.Describe["BaseInterval"] = 60;
         ch.SetFilter(std::move(same));
       }, false},
      {"size limit", [&] { ch.MaxSize = 2000000; }, false},
      {"file length", [&] { ch.schedule.File_Interval = 120; }, true},
      {"an interval of the filter",
       [&] { ch.SetFilter(GNSSMessage_Filter::Prase(FilterOf({{"BESTXYZ.B", 1.0}, {"RTCM1005.B", 30.0}}))); }, true},
      {"file prefix", [&] { ch.FilePrefixName = "Other"; }, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const int minute = static_cast<int>(i);
    Start(DataRecord::RTCM3, wanted);
    ch.FilePrefixName = "PemuGnss";
    ch.MaxSize = 1073741824;
    ASSERT_EQ(ch.Change(), 0);
    Feed(BestXyz(Ms(8, minute, 10)));
    Feed(station);
    ASSERT_NE(ch.recordTime, TimePoint());
    const std::string path = ch.recorder.file.path;

    LogCapture log;
    c.change();
    ASSERT_EQ(ch.Change(), 0);
    EXPECT_EQ(log.Contains("FileRecorder Open"), c.anew);
    EXPECT_NE(ch.recordTime, TimePoint()) << "the clock runs on";
    EXPECT_EQ(ch.recorder.MaxSize, ch.MaxSize);
    if (c.anew) continue;
    EXPECT_FALSE(log.Contains("FileRecorder FileClose"));
    Feed(station);
    Feed(BestXyz(Ms(8, minute, 11)));
    ASSERT_EQ(ch.recorder.file.path, path);
    ch.recorder.FileClose();  // writes the buffer out
    EXPECT_EQ(ReadFileBytes(path), BestXyz(Ms(8, minute, 10)) + station + BestXyz(Ms(8, minute, 11)));
  }
}

// A Change that sets the recording up anew (the station messages every
// 30 s instead of 60) reopens the file; wherever it lands in an epoch's
// frames (before the binary log that sets the clock, between it and the
// MSM, after both), every epoch's MSM and station message is in a file,
// once. A channel switched off and on, or moved to another clock, starts
// from a clock the next message sets.
TEST_F(RecordChannel, AReopenLosesNoEpochThatArrivesWithIt) {
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  const std::string station = RTCM3Frame(RTCM3Payload(1005, 19));
  auto filter = [](double base) { return FilterOf({{"RTCM1074.B", 1.0}, {"RTCM1005.B", base}}); };
  enum Where { BeforeTheLog, BetweenLogAndMsm, AfterTheMsm };
  for (Where where : {BeforeTheLog, BetweenLogAndMsm, AfterTheMsm}) {
    SCOPED_TRACE(where);
    std::filesystem::remove_all(ch.Path);  // the case before's files
    Start(DataRecord::RTCM3, filter(60));
    std::vector<std::string> msms;
    for (int s = 0; s < 10; ++s) {
      const int32_t ms = Ms(23, 43 + where, 20 + s);
      msms.push_back(MsmFrame(1074, static_cast<uint32_t>(ms)));
      auto reopen = [&](Where at) {
        if (s != 5 || at != where) return;
        ch.SetFilter(GNSSMessage_Filter::Prase(filter(30)));
        ASSERT_EQ(ch.Change(), 0);
      };
      reopen(BeforeTheLog);
      Feed(BestXyz(ms));
      reopen(BetweenLogAndMsm);
      Feed(msms.back());
      Feed(station);
      reopen(AfterTheMsm);
    }
    ch.Enable = false;
    ch.Change();
    std::string recorded;
    for (const std::string& f : Files()) recorded += Read(f);
    for (std::size_t s = 0; s < msms.size(); ++s) EXPECT_EQ(Count(recorded, msms[s]), 1) << "epoch " << s;
    // The station message at the first epoch and again after the change.
    EXPECT_EQ(Count(recorded, station), 2);
  }

  // Off and on again: the clock of before is stale.
  Start(DataRecord::RTCM3, filter(60));
  Feed(BestXyz(Ms(8, 0, 0)));
  ch.Enable = false;
  ch.Change();
  ch.Enable = true;
  ch.Change();
  EXPECT_EQ(ch.recordTime, TimePoint());
  // RTCM to NMEA: the clock of the binary logs is no ZDA clock.
  Feed(BestXyz(Ms(8, 0, 1)));
  ASSERT_NE(ch.recordTime, TimePoint());
  ch.fileType = DataRecord::NMEA;
  ch.Change();
  EXPECT_EQ(ch.recordTime, TimePoint());
}

// A real receiver's nine minutes: one channel records everything, another
// BESTXYZ every 10 s; the files, read in name order, hold exactly the frames
// that passed, split at every minute of the receiver's clock. The capture's
// ephemeris logs are left out: they carry their own, older times, which
// move the clock back and open files of those minutes.
TEST_F(RecordChannel, ARealCaptureIsRecordedFrameForFrame) {
  STATION_REQUIRE_TESTDATA(capture, "gavlab-novatel/test1_rcvr1.dat");
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  T820Pro_DataRecord every(2, &module);
  ASSERT_EQ(every.Init("", 0, 0, 0), 0);
  every.fileType = DataRecord::BIN;
  every.filter.enable = false;
  every.Enable = true;
  every.Change();
  Start(DataRecord::RTCM3, FilterOf({{"BESTXYZ.B", 10.0}}));

  std::string all, sampled;
  bool clock = false;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    clock = clock || m->messageType.type == GNSS_Message_Type::Novatel;
    if (!clock) return;
    all += m->raw;
    if (m->messageType.name == "BESTXYZ" && m->time.Timestamp_MS() % 10000 == 0) sampled += m->raw;
  });
  for (const GNSS_NovatelMessage& frame : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(capture))) {
    const int id = static_cast<unsigned char>(frame.raw[4]) | static_cast<unsigned char>(frame.raw[5]) << 8;
    if (id != 7) Feed(frame.raw);
  }
  every.Enable = false;
  every.Change();
  ch.Enable = false;
  ch.Change();

  auto joined = [](const DataRecord& channel, size_t& files) {
    std::vector<std::string> paths = Vandra::Utilities_Dir::ListDirFile(channel.Path);
    std::sort(paths.begin(), paths.end());
    files = paths.size();
    std::string bytes;
    for (const std::string& p : paths) bytes += ReadFileBytes(p);
    return bytes;
  };
  size_t files = 0;
  ASSERT_GT(all.size(), 900000u);
  EXPECT_TRUE(joined(every, files) == all);
  EXPECT_EQ(files, 10u);  // 16:14 to 16:23
  EXPECT_EQ(Files().front(), "2013282/RTCM/PemuGnss2821614.rtcm");
  EXPECT_TRUE(joined(ch, files) == sampled);
  EXPECT_EQ(files, 10u);
}

// REST.md's examples: a base whose marker is at 10 m (SetStation) under an
// antenna 1.6 m high (SetAntennaConfig); the board, fixed at the marker
// plus that height, reports its antenna at 11.6 m. Every RINEX version
// gives the marker as APPROX POSITION XYZ and the antenna's height as
// DELTA H, so that a reader that adds the two (rnx2rtkp taking its base
// from the header) puts the antenna where it is, not 1.6 m above it.
TEST_F(RecordChannel, RinexHeadersGiveTheMarkerAndTheAntennaHeightApart) {
  const char* top = std::getenv("STATION_SOURCE_DIR");
  const std::string capture = std::string(top ? top : ".") + "/tools/board_simulator/data/oemv_200911218.gps";
  const std::vector<GNSS_NovatelMessage> frames = FrameAll<GNSS_NovatelMessage>(ReadFileBytes(capture));
  ASSERT_FALSE(frames.empty()) << capture;
  const double latitude = 31.5, longitude = 121.25, marker = 10.0, antenna = 1.6;
  const std::vector<double> board = Ecef(latitude, longitude, marker + antenna);
  const std::vector<double> expected = Ecef(latitude, longitude, marker);

  module.antenna.Real_Height = antenna;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  for (RinexConvert::Version v : {RinexConvert::RINEX_2_10, RinexConvert::RINEX_3_02, RinexConvert::RINEX_3_04}) {
    channels.push_back(std::make_unique<T820Pro_DataRecord>(static_cast<int>(v) + 1, &module));
    T820Pro_DataRecord& c = *channels.back();
    ASSERT_EQ(c.Init("", 0, 0, 0), 0);
    c.fileType = DataRecord::RINEX;
    c.rinexVersion = v;
    c.filter = GNSSMessage_Filter::Prase(FilterOf({{"RANGECMP.B", 1.0}, {"RAWEPHEM.B", 1.0}}));
    c.Enable = true;
    ASSERT_EQ(c.Change(), 0);
  }
  constexpr uint16_t kCaptureWeek = 1562;  // its logs start at 23:06:45 GPS time on a Friday
  Feed(NovatelFrame(241, kCaptureWeek, (5 * 86400 + 23 * 3600 + 6 * 60 + 40) * 1000,
                    BestXyzBody(board[0], board[1], board[2])));
  for (const GNSS_NovatelMessage& f : frames)
    if (f.messageType.name != "BESTXYZ") Feed(f.raw);
  for (auto& c : channels) {
    c->Enable = false;
    ASSERT_EQ(c->Change(), 0);
  }

  const std::string rnx2rtkp = FindProgram("rnx2rtkp");
  for (auto& c : channels) {
    SCOPED_TRACE("rinexVersion " + std::to_string(static_cast<int>(c->rinexVersion)));
    std::string obs, nav;
    for (const std::string& path : Vandra::Utilities_Dir::ListDirFile(c->Path)) {
      if (path.back() == 'O') obs = path;
      if (path.back() == 'N') nav = path;
    }
    ASSERT_FALSE(obs.empty());
    const std::vector<double> approx = ApproxPosition(obs);
    ASSERT_EQ(approx.size(), 3u);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(approx[axis], expected[axis], 0.0001) << axis;
    const std::string text = ReadFileBytes(obs);
    EXPECT_EQ(Count(text, "        1.6000        0.0000        0.0000                  ANTENNA: DELTA H/E/N\r\n"), 1);

    if (rnx2rtkp.empty() || nav.empty()) continue;  // the reader below needs both
    // A zero baseline (the file as rover and as base): rnx2rtkp's base, and
    // so its solution, is the header's marker plus its DELTA H.
    const std::string config = obs + ".conf", out = obs + ".pos";
    ASSERT_TRUE(WriteFileBytes(config, "pos1-posmode=kinematic\npos1-navsys=1\nant2-postype=rinexhead\n"
                                       "out-solformat=llh\n"));
    ASSERT_EQ(RunProgram({rnx2rtkp, "-k", config, "-o", out, obs, obs, nav}), 0);
    double read[3] = {0, 0, 0};
    for (const std::string& line : SplitLines(ReadFileBytes(out), "\n"))
      if (line.rfind("% ref pos", 0) == 0)
        std::sscanf(line.c_str() + line.find(':') + 1, "%lf %lf %lf", &read[0], &read[1], &read[2]);
    EXPECT_NEAR(read[0], latitude, 1e-7);
    EXPECT_NEAR(read[1], longitude, 1e-7);
    EXPECT_NEAR(read[2], marker + antenna, 0.001) << "where a reader puts the antenna";
  }
}

// A real capture recorded in RINEX 3.04 and 2.10 while the channel's clock
// steps back over a file boundary and forth again, again and again: each
// step reopens the files of the period it lands in, and every file still
// carries one header, at its start. RTKLIB reads each file back: convbin
// finds every epoch once, and rnx2rtkp computes positions near the
// capture's own (its receiver's first BESTPOS).
TEST_F(RecordChannel, AClockSteppingBackAndForthOverAFileBoundaryLeavesOneHeaderPerFile) {
  const std::string convbin = FindProgram("convbin"), rnx2rtkp = FindProgram("rnx2rtkp");
  if (convbin.empty() || rnx2rtkp.empty()) GTEST_SKIP() << "convbin and rnx2rtkp (Debian package rtklib) not installed";
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  const std::vector<GNSS_NovatelMessage> frames = FrameAll<GNSS_NovatelMessage>(ReadFileBytes(capture));
  const std::vector<double> known = FirstBestposEcef(ReadFileBytes(capture));
  ASSERT_EQ(known.size(), 3u);

  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  T820Pro_DataRecord v2(2, &module);
  ASSERT_EQ(v2.Init("", 0, 0, 0), 0);
  for (T820Pro_DataRecord* c : {&ch, &v2}) {
    c->fileType = DataRecord::RINEX;
    c->rinexVersion = c == &v2 ? RinexConvert::RINEX_2_10 : RinexConvert::RINEX_3_04;
    c->filter = GNSSMessage_Filter::Prase(FilterOf({{"RANGECMP.B", 1.0}, {"RAWEPHEM.B", 1.0}}));
    c->Enable = true;
    ASSERT_EQ(c->Change(), 0);
  }
  // The capture's GPS week; its logs start at 23:06:45 GPS time on a Friday.
  constexpr uint16_t kCaptureWeek = 1562;
  const int32_t lastSecondBefore = (5 * 86400 + 23 * 3600 + 6 * 60 + 59) * 1000;  // 23:06:59
  auto stepBack = [&] { Feed(NovatelFrame(241, kCaptureWeek, lastSecondBefore, BestXyzBody(known[0], known[1], known[2]))); };
  stepBack();  // the position the RINEX channels wait for
  int steps = 0;
  for (const GNSS_NovatelMessage& f : frames) {
    Feed(f.raw);
    // Back into 23:06 after each of the first epochs of 23:07; the next
    // log brings the clock forward into 23:07 again.
    if (f.messageType.name == "RANGECMP" && f.time.Timestamp_MS() % 60000 < 10000) {
      stepBack();
      ++steps;
    }
  }
  ch.Enable = v2.Enable = false;
  ch.Change();
  v2.Change();
  ASSERT_GE(steps, 5);

  for (T820Pro_DataRecord* c : {&ch, &v2}) {
    SCOPED_TRACE(c == &v2 ? "RINEX 2.10" : "RINEX 3.04");
    std::vector<std::string> observations, navigation;
    for (const std::string& path : Vandra::Utilities_Dir::ListDirFile(c->Path)) {
      const std::string text = ReadFileBytes(path);
      if (text.empty()) continue;
      EXPECT_EQ(text.find("RINEX VERSION / TYPE"), 60u) << path;
      EXPECT_EQ(Count(text, "RINEX VERSION / TYPE"), 1) << path;
      EXPECT_EQ(Count(text, "END OF HEADER"), 1) << path;
      (path.back() == 'O' ? observations : navigation).push_back(path);
    }
    ASSERT_EQ(observations.size(), 1u);  // 23:06 holds no epoch of the capture
    ASSERT_FALSE(navigation.empty());

    // convbin reads the observation file back whole: every epoch once.
    const std::string again = observations[0] + ".convbin";
    ASSERT_EQ(RunProgram({convbin, "-r", "rinex", "-v", "3.04", "-o", again, observations[0]}), 0);
    EXPECT_EQ(RinexObs::Read(again).epochs.size(), 46u);
    for (const std::string& nav : navigation) {
      const std::string navAgain = nav + ".convbin";
      EXPECT_EQ(RunProgram({convbin, "-r", "rinex", "-v", "3.04", "-n", navAgain, nav}), 0) << nav;
    }

    // rnx2rtkp: GPS single-point positions from the files, near the known one.
    const std::string out = c->Path + "/spp.pos";
    std::vector<std::string> argv = {rnx2rtkp, "-p", "0", "-sys", "G", "-e", "-t", "-o", out, observations[0]};
    argv.insert(argv.end(), navigation.begin(), navigation.end());
    ASSERT_EQ(RunProgram(argv), 0);
    const auto positions = ReadRnx2rtkpPositions(out);
    EXPECT_GE(positions.size(), 40u);
    for (const auto& p : positions)
      EXPECT_LT(std::hypot(p.second[0] - known[0], p.second[1] - known[1], p.second[2] - known[2]), 15.0) << p.first;
  }
}
