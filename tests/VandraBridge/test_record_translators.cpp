// The recording channel translators against configuration and monitor
// records of the test's own (the station side's accessors take no lock, so
// records in this process stand in for the segments): the block applied to
// a real channel, the channel written back into the block, and round trips
// of the two.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "FilterClock.h"
#include "FilterRows.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "ReceiverFrames.h"
#include "LogCapture.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_DataRecord.h"
#include "sharememory.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

using T = GNSS_Message_Type;

// Compared with Sorted() lists below, so expected rows can be written in whatever order reads
// best.
std::vector<std::string> Rows(const GNSSMessage_Filter& filter) { return FilterRows(filter, false); }
// The description without the spaces its minified form keeps.
std::string Describe(const GNSSMessage_Filter& filter) {
  // Spaces inside quoted text would go too; the keys compared here have none. An empty description
  // comes out as "null".
  std::string text = filter.Describe.dumpMinify();
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}
// Takes its list by value, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
// The row text has to match FilterRows to the character: Nov(140, "RANGECMP", "1") gives "2 140
// RANGECMP 3 1".
std::string Nov(int id, const char* name, const char* interval) {
  return "2 " + std::to_string(id) + " " + name + " 3 " + interval;
}
std::string R3(int id, const char* interval) {
  return "4 " + std::to_string(id) + " RTCM" + std::to_string(id) + " 3 " + interval;
}
// These rows have no number for an id: the quoted sentence name stands in its place, as in 1
// "GPGGA" GPGGA 1 1.
std::string Nmea(const char* s, const char* interval) {
  return std::string("1 \"") + s + "\" " + s + " 1 " + interval;
}
// Only RANGECMP follows the range interval. The five ephemeris logs share the epoch interval, and
// RTCM 999 stays at 1 whatever the two arguments are.
std::vector<std::string> Raw(const char* range, const char* epoch) {
  return {Nov(140, "RANGECMP", range),       Nov(412, "BD2RAWEPHEM", epoch), Nov(41, "RAWEPHEM", epoch),
          Nov(1122, "GALEPHEMERIS", epoch),  Nov(792, "GLORAWEPHEM", epoch), Nov(1331, "QZSSRAWEPHEM", epoch),
          R3(999, "1")};
}
// The intervals are those Typical() puts into rtcm: 1 for the MSM messages, 10 for the station
// messages, 30 for the ephemerides. Other intervals in the block need another expected list.
std::vector<std::string> RTCM(int level) {
  std::vector<std::string> out = {R3(1019, "30"), R3(1020, "30"), R3(1042, "30"), R3(1045, "30"), R3(1046, "30"),
                                  R3(1044, "30"), R3(1005, "10"), R3(1007, "10"), R3(1033, "10"), R3(1230, "10")};
  // Level 4 adds 1074, 1084, 1094, 1124 and 1114. A level outside 4 to 7 adds no MSM row, and the
  // ten fixed rows remain.
  if (level >= 4 && level <= 7)
    for (int base : {1070, 1080, 1090, 1120, 1110}) out.push_back(R3(base + level, "1"));
  return out;
}

// Drives the translators in both directions over five real channels. The test owns the
// configuration and monitor records and points shared_config and shared_monitor at them; a test
// fills a block, calls Apply() and looks at the channel, or sets up the channel, calls Publish()
// and looks at the block.
class RecordTranslator : public testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    config_.reset(new CorsConfigPara());
    monitor_.reset(new CorsMonitorPara());
    shared_config = config_.get();
    shared_monitor = monitor_.get();
    // Card capacities in MB, internal and external. The sizes used below depend on them: 30000 MB
    // must fit the internal card and 40000 MB must not.
    monitor_->IntAllSpace = 32000;
    monitor_->ExtAllSpace = 64000;
    for (int i = 0; i < 5; ++i) {
      channels.emplace_back(new T820Pro_DataRecord(i + 1, &gnss));
      ASSERT_EQ(channels.back()->Init(root.path(), 0, 0, 0), 0);
    }
  }
  void TearDown() override {
    // The station id test puts raw pointers to this fixture's channels into the global list, and
    // both shared pointers aim at records the fixture owns. They are dropped here, before the
    // members are destroyed, so that the next test finds nothing dangling.
    glo_dataRecords.clear();
    shared_config = nullptr;
    shared_monitor = nullptr;
  }

  // Channels count from 1 and the blocks in the record from 0, so channel 3 has RecUsr[2].
  RecUsrConfig& Block(int n) { return config_->RecUsr[n - 1]; }
  // A block of channel n whose intervals are all distinct.
  RecUsrConfig& Typical(int n, uint8_t fileType, uint8_t childType = 0) {
    // Sets only the fields named here and does not clear the block first. What a test wrote
    // earlier into another field, such as the push settings, is still there after a second call.
    RecUsrConfig& b = Block(n);
    b.index = static_cast<uint8_t>(n);
    b.Available = 1;
    b.FileType = fileType;
    b.childType = childType;
    ShmSetText(b.RecName, (std::to_string(n) + "-Base").c_str());
    b.FileRecInterval = 1.0f;
    b.RecMaxSpace = 1000;
    // MSM, station and ephemeris intervals in that order. The 99 belongs to no expected row, so a
    // translator reading the wrong element would show up.
    const float rtcm[4] = {1, 10, 30, 99};
    std::memcpy(b.sampleIntl.rtcm, rtcm, sizeof rtcm);
    b.sampleIntl.rawData[0] = 1;
    b.sampleIntl.rawData[1] = 300;
    // Element i holds i + 1. Elements 0 to 5 feed the six sentences from GPGGA to GPZDA.
    for (int i = 0; i < 8; ++i) b.sampleIntl.nmea[i] = static_cast<float>(i + 1);
    b.sampleIntl.PWV = 15;
    b.sampleIntl.Iono150[0] = 60;
    b.sampleIntl.Iono150[1] = 120;
    b.sampleIntl.Iono150[2] = 240;
    return b;
  }
  T820Pro_DataRecord& Ch(int n) { return *channels[n - 1]; }
  // Block to channel.
  void Apply(int n) { VandraBridge_ShareMemoryChange_DataRecord_ConfigChange(&Ch(n)); }
  // Channel to block.
  void Publish(int n) { VandraBridge_SetShareMemory_DataRecord_ConfigChange(&Ch(n)); }

  // Members are destroyed in reverse order, so gnss has to stay declared before the channels,
  // which were built with its address, and root before whatever uses the folder.
  TempDir root{"record-root"};
  TempConfigFile config;
  GNSS_Module gnss;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  std::unique_ptr<CorsConfigPara> config_;
  std::unique_ptr<CorsMonitorPara> monitor_;
};

// ---------------------------------------------------------------------------
// Block to channel
// ---------------------------------------------------------------------------

TEST_F(RecordTranslator, EveryFileTypeCodeGivesItsTypeVersionRowsAndDescription) {
  struct Case {
    int code, child;
    int fileType, rinexVersion;  // -1: the channel's old value stays
    std::vector<std::string> rows;
    std::string describe;
  };
  // Codes 1, 2, 4 and 6 differ in file type and version but take the same rows and description
  // from rawData.
  const char* kRawDescribe = R"({"RangecmpInterval":1,"RawEpochInterval":300})";
  const std::vector<Case> cases = {
      {1, 0, 1, -1, Raw("1", "300"), kRawDescribe},
      {2, 0, 6, 1, Raw("1", "300"), kRawDescribe},
      {4, 0, 6, 0, Raw("1", "300"), kRawDescribe},
      {6, 0, 6, 2, Raw("1", "300"), kRawDescribe},
      {3, 0, 3, -1, {}, "null"},
      {7, 4, 7, -1, RTCM(4), R"({"Msm":4,"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {7, 5, 7, -1, RTCM(5), R"({"Msm":5,"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {7, 6, 7, -1, RTCM(6), R"({"Msm":6,"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {7, 7, 7, -1, RTCM(7), R"({"Msm":7,"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {7, 3, 7, -1, RTCM(3), R"({"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {7, 8, 7, -1, RTCM(8), R"({"MsmInterval":1,"EpochInterval":30,"BaseInterval":10})"},
      {8, 0, 8, -1,
       {Nmea("GPGGA", "1"), Nmea("GPGSA", "2"), Nmea("GPGSV", "3"), Nmea("GPRMC", "4"), Nmea("GPVTG", "5"),
        Nmea("GPZDA", "6")},
       "null"},
      {11, 0, 11, -1, {Nov(1501, "IONOSCIN", "60")}, "null"},
      {12, 0, 12, -1, {Nmea("GPPWV", "15")}, "null"},
      {13, 0, 13, -1, {Nov(1501, "IONOSCIN", "60"), Nov(1502, "TECINFO", "120"), Nov(1503, "DCBINFO", "240")}, "null"},
      {14, 0, -1, -1, {}, "null"},
      {0, 0, -1, -1, {}, "null"},
      {5, 0, -1, -1, {}, "null"},
      {9, 0, -1, -1, {}, "null"},
      {10, 0, -1, -1, {}, "null"},
      {200, 0, -1, -1, {}, "null"},
  };
  T820Pro_DataRecord& ch = Ch(2);
  for (const Case& c : cases) {
    SCOPED_TRACE("FileType " + std::to_string(c.code) + " childType " + std::to_string(c.child));
    // Start from a type and version no code gives, with a stale row.
    ch.fileType = DataRecord::DWZ;
    ch.rinexVersion = static_cast<RinexConvert::Version>(7);
    // The stale row and the stale description key must be gone after Apply(), even for a code that
    // is not known: the filter is emptied although type and version stay.
    ch.filter.want(T(T::RTCM3, 9999, "stale", T::ABBinary), 1.0);
    ch.filter.Describe["stale"] = 1;
    Typical(2, static_cast<uint8_t>(c.code), static_cast<uint8_t>(c.child));
    Apply(2);
    // 14 is the number of DWZ and 7 the version set above, the values that must survive a code
    // giving neither.
    EXPECT_EQ(static_cast<int>(ch.fileType), c.fileType < 0 ? 14 : c.fileType);
    EXPECT_EQ(static_cast<int>(ch.rinexVersion), c.rinexVersion < 0 ? 7 : c.rinexVersion);
    EXPECT_EQ(Rows(ch.filter), Sorted(c.rows));
    EXPECT_EQ(Describe(ch.filter), c.describe);
    // The filter is left enabled even when it holds no rows.
    EXPECT_TRUE(ch.filter.enable);
  }
}

TEST_F(RecordTranslator, RawIntervalsFallBackAndRound) {
  struct Case {
    float range, epoch;
    // The entered texts are the intervals in the filter's rows, while describe keeps the
    // configured ones. An epoch interval of 30 is entered as 60 but described as 30, and 0 is
    // entered as 60 but described as 0. The range interval has a floor of 0.1 and is rounded to
    // thousandths in both places: 1.0004 gives 1 and 1.0006 gives 1.001.
    const char *rangeEntered, *epochEntered, *describe;
  };
  const std::vector<Case> cases = {
      {0.0f, 120, "0.1", "120", R"({"RangecmpInterval":0.1,"RawEpochInterval":120})"},
      {0.05f, 120, "0.1", "120", R"({"RangecmpInterval":0.1,"RawEpochInterval":120})"},
      {0.1f, 120, "0.1", "120", R"({"RangecmpInterval":0.1,"RawEpochInterval":120})"},
      {0.2f, 60, "0.2", "60", R"({"RangecmpInterval":0.2,"RawEpochInterval":60})"},
      {1.0004f, 30, "1", "60", R"({"RangecmpInterval":1,"RawEpochInterval":30})"},
      {1.0006f, 0, "1.001", "60", R"({"RangecmpInterval":1.001,"RawEpochInterval":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.describe);
    RecUsrConfig& b = Typical(1, 4);
    b.sampleIntl.rawData[0] = c.range;
    b.sampleIntl.rawData[1] = c.epoch;
    Apply(1);
    EXPECT_EQ(Rows(Ch(1).filter), Sorted(Raw(c.rangeEntered, c.epochEntered)));
    EXPECT_EQ(Describe(Ch(1).filter), c.describe);
  }
}

TEST_F(RecordTranslator, FileLengthIsTheNearestSecondAndTheSizeWholeBytes) {
  // Below 1 the interval counts hundredths as minutes, from 1 up it counts hours. So 0.3 is 30
  // minutes or 1800 s (0.3 * 6000), 0.99 is 99 minutes or 5940 s, and 1.5 is 5400 s (1.5 * 3600).
  // The scale therefore drops at 1.0, which is 3600 s.
  struct Case {
    float interval;
    int seconds;
  };
  // 0 is refused by the channel, which keeps its last length.
  const std::vector<Case> cases = {{0.05f, 300},  {0.3f, 1800}, {0.6f, 3600},   {0.99f, 5940},
                                   {1.0f, 3600},  {1.5f, 5400}, {24.0f, 86400}, {59.0f / 6000.0f, 59},
                                   {1 / 6000.0f, 1}, {3599.0f / 6000.0f, 3599}, {0.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    RecUsrConfig& b = Typical(1, 1);
    // Change() makes 1 s the length last accepted, which is what the refused 0 at the end of the
    // table falls back to.
    Ch(1).schedule.File_Interval = 1;
    Ch(1).Change();
    b.FileRecInterval = c.interval;
    Apply(1);
    EXPECT_EQ(Ch(1).schedule.File_Interval, c.seconds);
  }
  RecUsrConfig& b = Typical(1, 1);
  // Megabytes here are decimal: 1000 MB is 1000000000 bytes, not 1000 * 1024 * 1024.
  b.RecMaxSpace = 1000;
  Apply(1);
  EXPECT_EQ(Ch(1).MaxSize, 1000000000);

  // Values no channel can take leave the last good ones, with an error.
  const int interval = Ch(1).schedule.File_Interval;
  LogCapture log;
  // Converting NaN or infinity to an integer is undefined in C++, so both must be turned away
  // before the conversion and not by a check of its result.
  b.FileRecInterval = std::numeric_limits<float>::quiet_NaN();
  b.RecMaxSpace = std::numeric_limits<float>::infinity();
  Apply(1);
  EXPECT_EQ(Ch(1).schedule.File_Interval, interval);
  EXPECT_EQ(Ch(1).MaxSize, 1000000000);
  EXPECT_TRUE(log.Contains("file length nan refused"));
  EXPECT_TRUE(log.Contains("size limit inf MB refused"));
}

TEST_F(RecordTranslator, NamesPrefixPushRinexAndSchedule) {
  RecUsrConfig& b = Typical(3, 1);
  ShmSetText(b.RecName, "3-Base");
  b.RecPushConfig.Enable = 1;
  ShmSetText(b.RecPushConfig.FtpServerAddr, "127.0.0.1");
  b.RecPushConfig.FtpServerPort = 2121;
  ShmSetText(b.RecPushConfig.UsrName, "user");
  ShmSetText(b.RecPushConfig.PassWord, "pass");
  ShmSetText(b.RecPushConfig.RemotePath, "/up");
  ShmSetText(b.rinexInfo.ObserverName, "Obs");
  ShmSetText(b.rinexInfo.AgencyName, "Agency");
  // Schedule code 2 is the daily one; 600 is the duration and 3600 the start within the day, both
  // in seconds.
  b.schedule = {2, 77, 0, 600, 3600};
  std::memcpy(config_->StationID, "ABCDEFGHIJKLMNOP", 16);  // the whole field, no terminator
  Apply(3);
  T820Pro_DataRecord& ch = Ch(3);
  EXPECT_TRUE(ch.Enable);
  // The name loses the "3-" of its channel, and the folder carries it again.
  EXPECT_EQ(ch.RecordName, "Base");
  EXPECT_EQ(ch.Path, root.path() + "/mnt/mmc/mmcblk0/3-Base");
  EXPECT_TRUE(ch.FTPPut.Enable);
  EXPECT_EQ(ch.FTPPut.Host, "127.0.0.1");
  EXPECT_EQ(ch.FTPPut.Port, 2121);
  EXPECT_EQ(ch.FTPPut.Username, "user");
  EXPECT_EQ(ch.FTPPut.Password, "pass");
  EXPECT_EQ(ch.FTPPut.RemotePath, "/up");
  EXPECT_EQ(ch.Observer_Name, "Obs");
  EXPECT_EQ(ch.Agency_Name, "Agency");
  EXPECT_EQ(ch.schedule.scheduleType, DataRecord_Schedule::Daily);
  EXPECT_EQ(ch.schedule.duration_s, 600);
  EXPECT_EQ(ch.schedule.startTime_in_day_s, 3600);
  // The whole field filled is a 16-character id.
  EXPECT_EQ(ch.FilePrefixName, "ABCDEFGHIJKLMNOP");

  // The start time is eight hours on, whatever the local zone.
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    SCOPED_TRACE(zone);
    // The C library may keep the old zone until tzset() is called, so both calls are needed for
    // the zone to count.
    setenv("TZ", zone, 1);
    tzset();
    // Eight hours are 28800 s, so 0 becomes 28800 and 1700000000 becomes 1700028800. The same
    // result in three zones shows that no local time conversion takes part.
    b.schedule.startTime = 0;
    Apply(3);
    EXPECT_EQ(ch.schedule.startTime.Timestamp(), 28800);
    b.schedule.startTime = 1700000000;
    Apply(3);
    EXPECT_EQ(ch.schedule.startTime.Timestamp(), 1700028800);
  }
  // Without this, later tests in the process would run in New York time.
  unsetenv("TZ");
  tzset();

  // Names: the prefix is dropped only when it is there; names that are no
  // single plain folder name keep the last good one.
  struct Case {
    const char *recName, *name;
  };
  // The order matters: the refused names expect Base1 because the second case left it there. Only
  // the channel's own number counts as a prefix, so on channel 3 "2-Other" is kept whole and its
  // folder becomes 3-2-Other.
  const std::vector<Case> cases = {
      {"3-Rover_2", "Rover_2"}, {"Base1", "Base1"}, {"3-", "Base1"}, {"", "Base1"},
      {"3-../etc", "Base1"},    {"3-a/b", "Base1"}, {"3-a b", "Base1"}, {"2-Other", "2-Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recName);
    ShmSetText(b.RecName, c.recName);
    Apply(3);
    EXPECT_EQ(ch.RecordName, c.name);
    EXPECT_EQ(ch.Path, root.path() + "/mnt/mmc/mmcblk0/3-" + c.name);
    // Both calls hang on the if through the comma. They put Base1 back after the one case that
    // changes the last good name again.
    if (c.name == std::string("2-Other")) ShmSetText(b.RecName, "3-Base1"), Apply(3);
  }
  // The station id becomes part of file names, so one that would lead out of the folder is refused
  // and the previous prefix stays.
  ShmSetText(config_->StationID, "../x");
  Apply(3);
  EXPECT_EQ(ch.FilePrefixName, "ABCDEFGHIJKLMNOP");

  b.RecDevice = 1;
  b.Available = 0;
  Apply(3);
  EXPECT_EQ(ch.recordDevice, T820Pro_DataRecord::USBDisk);
  EXPECT_FALSE(ch.Enable);
}

// ---------------------------------------------------------------------------
// Channel to block
// ---------------------------------------------------------------------------

TEST_F(RecordTranslator, FileTypeAndIntervalsWrittenBack) {
  // The reverse of the table from block to channel. The version matters only for type 6, where 0,
  // 1 and 2 give codes 4, 2 and 6. The block is preset to 99, so a 99 expected here means that the
  // type or version has no code and the field must be left alone.
  struct Case {
    int fileType, rinexVersion, code;
  };
  const std::vector<Case> cases = {{1, 2, 1},  {6, 0, 4},  {6, 1, 2},   {6, 2, 6},   {6, 9, 99}, {3, 0, 3},
                                   {7, 0, 7},  {8, 0, 8},  {11, 0, 11}, {12, 0, 12}, {13, 0, 13}, {14, 0, 99},
                                   {2, 0, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileType) + "/" + std::to_string(c.rinexVersion));
    Block(2).FileType = 99;
    Ch(2).fileType = static_cast<DataRecord::FileType>(c.fileType);
    Ch(2).rinexVersion = static_cast<RinexConvert::Version>(c.rinexVersion);
    Publish(2);
    EXPECT_EQ(Block(2).FileType, c.code);
  }

  // RTCM: the first GPS MSM level found, 1005 and 1019 alone.
  T820Pro_DataRecord& ch = Ch(2);
  ch.fileType = DataRecord::RTCM3;
  ch.filter.Clean();
  // Level 7 is entered before level 5, yet 5 and its interval 2 are expected below, so the order
  // of entry does not decide which level is written.
  ch.filter.want(T(T::RTCM3, 1077, "rtcm1077", T::ABBinary), 5);
  ch.filter.want(T(T::RTCM3, 1075, "rtcm1075", T::ABBinary), 2);
  ch.filter.want(T(T::RTCM3, 1005, "rtcm1005", T::ABBinary), 10);
  ch.filter.want(T(T::RTCM3, 1019, "rtcm1019", T::ABBinary), 30);
  Block(2).childType = 0;
  Publish(2);
  EXPECT_EQ(Block(2).childType, 5);
  EXPECT_EQ(Block(2).sampleIntl.rtcm[0], 2.0f);
  EXPECT_EQ(Block(2).sampleIntl.rtcm[1], 10.0f);
  EXPECT_EQ(Block(2).sampleIntl.rtcm[2], 30.0f);
  // With no rows to read from, the child type and the intervals in the block are left as they are
  // and not zeroed.
  ch.filter.Clean();
  Block(2).sampleIntl.rtcm[0] = 7;
  Publish(2);
  EXPECT_EQ(Block(2).childType, 5);
  EXPECT_EQ(Block(2).sampleIntl.rtcm[0], 7.0f);

  // NMEA without PWV leaves element 6.
  ch.fileType = DataRecord::NMEA;
  Typical(2, 8);
  Block(2).sampleIntl.nmea[6] = 42;
  Apply(2);
  // A copy, because the loop enters rows into the same filter and must not walk a container it is
  // changing.
  const auto rows = ch.filter.wanted();
  for (const auto& e : rows) ch.filter.want(e.first, e.second * 10);
  Publish(2);
  // The tenfold intervals can only have come from the filter. Element 6 keeps the 42 put there
  // before, and element 7 the 8 from Typical().
  const float nmea[8] = {10, 20, 30, 40, 50, 60, 42, 8};
  EXPECT_EQ(std::memcmp(Block(2).sampleIntl.nmea, nmea, sizeof nmea), 0);

  // Raw: the described values, not the effective ones.
  Typical(2, 2).sampleIntl.rawData[1] = 30;
  Apply(2);
  // The epoch interval of 30 was entered into the filter as 60. Clearing the block first shows
  // that the 30 read below was written back from the description and is not a leftover.
  Block(2).sampleIntl.rawData[1] = 0;
  Publish(2);
  EXPECT_EQ(Block(2).sampleIntl.rawData[0], 1.0f);
  EXPECT_EQ(Block(2).sampleIntl.rawData[1], 30.0f);

  ch.fileType = static_cast<DataRecord::FileType>(11);
  Publish(2);
  EXPECT_EQ(Block(2).sampleIntl.rawData[0], 60.0f);
}

TEST_F(RecordTranslator, FieldsWrittenBackWithTheirTerminatorAndSaveFlag) {
  T820Pro_DataRecord& ch = Ch(3);
  RecUsrConfig& b = Block(3);
  // Fields the translator skips keep 0x7f, and a text written without its terminator would run on
  // into stale bytes.
  std::memset(&b, 0x7f, sizeof b);  // a block full of stale bytes
  // Bytes of 0x7f read as a float are about 3.4e38, so the size and the interval start from plain
  // values.
  b.RecDevice = 0;
  b.RecMaxSpace = 0;
  b.FileRecInterval = 1;
  ch.RecordName = "Base";
  ch.Enable = true;
  ch.recordDevice = T820Pro_DataRecord::Internal;
  ch.MaxSize = 1500000000;
  ch.schedule.File_Interval = 5400;
  // The eight hours added on the way in are taken off again: 28800 is stored as 0.
  ch.schedule.startTime = Vandra::TimePoint(28800);
  ch.schedule.scheduleType = DataRecord_Schedule::Once;
  ch.schedule.duration_s = 900;
  ch.schedule.startTime_in_day_s = 10;
  // The host field has 64 bytes, so 70 characters are cut to 63 and a terminator. The observer's
  // 30 characters are likewise cut to 19.
  ch.FTPPut = {true, std::string(70, 'h'), 2121, "user", "pw", "/in"};
  ch.Observer_Name = std::string(30, 'o');
  ch.Agency_Name = "Agency";
  // Cleared first, so the 1 checked below must have been set by this Publish().
  monitor_->ConfigIsSave = 0;
  Publish(3);
  EXPECT_EQ(monitor_->ConfigIsSave, 1);
  EXPECT_EQ(b.Available, 1);
  EXPECT_EQ(b.RecDevice, 0);
  EXPECT_EQ(std::string(b.RecName), "3-Base");
  EXPECT_FLOAT_EQ(b.FileRecInterval, 1.5f);
  EXPECT_EQ(b.RecMaxSpace, 1500.0f);
  EXPECT_EQ(b.schedule.startTime, 0);
  EXPECT_EQ(b.schedule.scheduleType, 1);
  EXPECT_EQ(b.schedule.duration_s, 900);
  EXPECT_EQ(b.schedule.startTime_in_day_s, 10);
  EXPECT_EQ(b.schedule.File_Interval, 0x7f7f7f7f);  // never written
  EXPECT_EQ(b.RecCircular, 0x7f);
  EXPECT_EQ(b.RecPushConfig.Enable, 1);
  EXPECT_EQ(b.RecPushConfig.FtpServerPort, 2121);
  EXPECT_EQ(std::string(b.RecPushConfig.FtpServerAddr), std::string(63, 'h'));
  EXPECT_EQ(b.RecPushConfig.FtpServerAddr[63], 0);
  EXPECT_EQ(std::string(b.RecPushConfig.PassWord), "pw");
  // The text ends long before this byte, so the rest of the field must be cleared as well and no
  // stale bytes stay behind a short password.
  EXPECT_EQ(b.RecPushConfig.PassWord[15], 0);
  EXPECT_EQ(std::string(b.rinexInfo.ObserverName), std::string(19, 'o'));
  EXPECT_EQ(std::string(b.rinexInfo.AgencyName), "Agency");
  EXPECT_EQ(b.rinexInfo.AgencyName[39], 0);

  // A size beyond the card: refused, logged, no save flag, block unchanged.
  monitor_->ConfigIsSave = 0;
  const RecUsrConfig before = b;
  // 40000 MB against the 32000 MB of the internal card. The agency name changes too, so a
  // translator that stored some fields before refusing the size would fail the comparison of the
  // whole block.
  ch.MaxSize = 40000000000LL;
  ch.Agency_Name = "Other";
  LogCapture log;
  Publish(3);
  EXPECT_EQ(monitor_->ConfigIsSave, 0);
  EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
  EXPECT_TRUE(log.Contains("dataRecord(3): settings not stored"));
}

TEST_F(RecordTranslator, StationIdFromTheFirstChannel) {
  VandraBridge_SetShareMemory_StationID();  // nothing published: nothing happens
  for (auto& c : channels) glo_dataRecords.push_back(c.get());
  // Stale text that a short id must replace to the end of the field: five characters are followed
  // by eleven zero bytes.
  std::memset(config_->StationID, 'x', 16);
  Ch(1).FilePrefixName = "Pemu1";
  VandraBridge_SetShareMemory_StationID();
  // Read with an explicit length, since an id of 16 characters leaves no room for a terminator.
  EXPECT_EQ(std::string(config_->StationID, 16), std::string("Pemu1") + std::string(11, '\0'));
  Ch(1).FilePrefixName = "ABCDEFGHIJKLMNOP";
  VandraBridge_SetShareMemory_StationID();
  EXPECT_EQ(std::string(config_->StationID, 16), "ABCDEFGHIJKLMNOP") << "16 characters fill the field";
  Ch(1).FilePrefixName = std::string(20, 'P');
  VandraBridge_SetShareMemory_StationID();
  EXPECT_EQ(std::string(config_->StationID, 16), std::string(16, 'P'));
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST_F(RecordTranslator, RoundTripsKeepLengthsSizesAndIntervals) {
  // Every length through both conversions; then the usual ones through the
  // channel and its block.
  std::vector<int> lengths;
  // Up to two hours in steps of one second, across the change from minutes to hours, where
  // rounding in the float could lose a second.
  for (int s = 1; s <= 7200; ++s) lengths.push_back(s);
  for (int s : {7500, 10800, 21600, 43200, 86400, 172800, 604800}) lengths.push_back(s);
  for (int s : lengths) {
    int back = 0;
    // A refused length ends the test, while a wrong one is only recorded, so that a single run
    // lists the lengths that do not survive.
    ASSERT_TRUE(VandraBridge_Record::FileSeconds(VandraBridge_Record::FileRecInterval(s), back)) << s;
    if (back != s) ADD_FAILURE() << s << " s came back as " << back;
  }
  T820Pro_DataRecord& ch = Ch(1);
  ch.fileType = DataRecord::RTCM3;
  for (int s : {1, 59, 60, 300, 3599, 3600, 7199, 7500, 86400}) {
    ch.schedule.File_Interval = s;
    Publish(1);
    Apply(1);
    EXPECT_EQ(ch.schedule.File_Interval, s);
  }
  for (long long mb : {1LL, 999LL, 1000LL, 16000LL, 30000LL}) {
    // 1999999 bytes are stored as 1 MB and come back as 1000000, so the fraction is cut off and
    // not rounded up.
    ch.MaxSize = mb * 1000000 + 999999;  // the size comes back in whole MB
    Publish(1);
    Apply(1);
    EXPECT_EQ(ch.MaxSize, mb * 1000000);
  }

  Typical(1, 7, 6);
  Apply(1);
  const std::vector<std::string> rows = Rows(ch.filter);
  // With the block emptied, the rows can only return if Publish() stored the MSM level and the
  // three intervals they are built from.
  Block(1) = RecUsrConfig{};
  Publish(1);
  Apply(1);
  EXPECT_EQ(Rows(ch.filter), rows);
  EXPECT_EQ(Block(1).childType, 6);
}

}  // namespace

// ---------------------------------------------------------------------------
// A channel applied from shared memory records
// ---------------------------------------------------------------------------

TEST_F(RecordTranslator, AppliedChannelRecordsUnderItsFolderAndPrefixAndHandsClosedFilesToThePush) {
  // Passes decoded messages back into the module's own callback, as the frames here are fed
  // straight to the decoder.
  gnss.MessagePublisher.Subscribe([this](GNSS_Message* m) { gnss.GNSS_Message_Callback(m); });
  ArriveOnTheirOwnTime(gnss);  // a minute of the board's in a blink
  RecUsrConfig& b = Typical(3, 7, 0);  // RTCM, no MSM level: station messages every 10 s
  ShmSetText(b.RecName, "3-Base");
  // 0.01 * 6000 is 60 s.
  b.FileRecInterval = 0.01f;  // one minute
  ShmSetText(config_->StationID, "Stat01");
  b.RecPushConfig.Enable = 1;
  ShmSetText(b.RecPushConfig.FtpServerAddr, "127.0.0.1");
  std::vector<std::string> pushed;
  // Stands in for the push: it collects the paths of closed files, and nothing is sent to the
  // server address above.
  Ch(3).FilesClosed_Callback = [&](const std::vector<std::string>& paths, Vandra::TimePoint) {
    pushed.insert(pushed.end(), paths.begin(), paths.end());
  };
  Apply(3);

  // GPS week 2438 starts on 2026-09-27 (day 270); the position log keeps
  // the channel clock.
  const std::string base = RTCM3Frame(RTCM3Payload(1005, 19));
  std::string first;
  // Runs from 08:00:00 to 08:01:05 of the board's time. Second 60 begins the next file, which is
  // what closes the first.
  for (int s = 0; s <= 65; ++s) {
    const std::string xyz = NovatelFrame(241, 2438, (8 * 3600 + s) * 1000, BestXyzBody(-2267749.0, 5009154.0, 3221290.5));
    // The position log goes first, so the clock has moved on before the station message of the
    // same second arrives.
    for (const std::string& frame : {xyz, base})
      for (char c : frame) gnss.Decode_Optimized(static_cast<unsigned char>(c));
    // The station message arrives once a second but is recorded every 10 s, so the first file
    // holds six copies, from seconds 0, 10, 20, 30, 40 and 50. The one at 60 belongs to the second
    // file.
    if (s < 60 && s % 10 == 0) first += base;
  }
  const std::string folder = root.path() + "/mnt/mmc/mmcblk0/3-Base/2026270/RTCM/";
  // The name is the prefix Stat01, day 270 and the time 0800. Equal bytes also show that the
  // position logs were not recorded.
  EXPECT_EQ(ReadFileBytes(folder + "Stat012700800.rtcm"), first);
  // Only the closed file is handed on; the second is still being written.
  EXPECT_EQ(pushed, std::vector<std::string>{folder + "Stat012700800.rtcm"});
}
