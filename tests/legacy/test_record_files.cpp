// The older recorder's folders and names: day of year and the receiver's
// GPS time, the dated folder tree with the carry-over of a renamed user
// folder, file names in three editions, RINEX files opened with their type
// letter, the file-interval check and the raw DWX header, all against the
// station's segments in the sandbox and folders under its system root.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FileTree.h"
#include "RecordTestSupport.h"
#include "TestSupport.h"
#include "record_files.h"
#include "record_space.h"

namespace {

using record_test::IsDirectory;
using station_test::Entries;
using station_test::PutFile;
using station_test::ReadFileBytes;

// 2024-02-03 14:05:00 GPS time is week 2299, second 569,100; the time read
// from the satellite block runs one second ahead of its figure.
constexpr uint16_t kWeek = 2299;
// The second of week splits as 6 × 86,400 = 518,400 for Saturday, leaving 50,700 seconds, which is
// 14 hours and 5 minutes; most expected names below carry this as day 034 and time 1405.
constexpr uint32_t kAt1405 = 569099000;

// Every test built on this fixture starts at 14:05 with station ABCD, so a test states the clock
// or the id just where it needs another one. User numbers passed to User() and the Record_
// functions count from 1.
class RecordFiles : public record_test::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // code below would go on to use segments that may not be there.
    if (HasFatalFailure()) return;
    SetGpsTime(kWeek, kAt1405);
    ASSERT_EQ(FirmwareSetCorsStationID("ABCD"), 0);
  }
};

// A result of 0 stands for a refused date. The year must be within the range ending at 2050, so
// 2051 and 2100 give 0 although the dates exist. The day is held to 31 but not to the length of
// its month: 2023-02-31 gives 31 + 31 = 62. Month 0 adds no earlier months, so its day comes back
// unchanged. 1900 is no leap year but 2000 is, hence 60 against 61 for the first of March.
TEST(RecordDayOfYear, CountsMonthsWithLeapYearsAndRefusesBadDates) {
  struct Case {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint16_t doy;
  };
  const Case cases[] = {
      {2024, 3, 1, 61},    {2023, 3, 1, 60},   {2000, 3, 1, 61},  {1900, 3, 1, 60},  {2024, 12, 31, 366},
      {2024, 0, 9, 9},     {2023, 2, 31, 62},  {2050, 1, 1, 1},   {2100, 3, 1, 0},   {2051, 1, 1, 0},
      {2023, 13, 1, 0},    {2024, 1, 32, 0},   {0, 1, 1, 0},
  };
  // Month and day are 8-bit values, which a stream would print as characters; int() makes the
  // failure text readable.
  for (const Case& c : cases)
    EXPECT_EQ(GetDayofYear(c.year, c.month, c.day), c.doy) << c.year << "-" << int(c.month) << "-" << int(c.day);
}

// The added second is what makes the week boundary delicate. 604,799,500 ms drops its half second
// and becomes second 604,800, which is still counted in week 2299 and lands on 4 February
// 00:00:00. 604,800,000 ms becomes 604,801, which is past the limit, so the week goes up by one
// and second 1 remains. Both paths must give the same day.
TEST_F(RecordFiles, CurrentTimeRollsTheWeekOnlyPastItsLastSecond) {
  struct Case {
    uint32_t ms;
    int day, hour, minute;
    double second;
  };
  const Case cases[] = {
      {kAt1405, 3, 14, 5, 0.0},
      {604799500, 4, 0, 0, 0.0},  // second 604,800 of the same week
      {604800000, 4, 0, 0, 1.0},  // second 1 of the next week
      {0, 28, 0, 0, 1.0},         // Sunday 2024-01-28
  };
  for (const Case& c : cases) {
    SetGpsTime(kWeek, c.ms);
    CCalendarTime t{};
    // The function hands back the pointer it was given, so callers may use the result directly.
    EXPECT_EQ(GetCurDateTime(&t), &t);
    EXPECT_EQ(t.iYear, 2024) << c.ms;
    // Week 2299 begins on 28 January, the one January day in the table, so the expected month can
    // be told from the day.
    EXPECT_EQ(t.iMonth, c.day == 28 ? 1 : 2) << c.ms;
    EXPECT_EQ(t.iDay, c.day) << c.ms;
    EXPECT_EQ(t.iHour, c.hour) << c.ms;
    EXPECT_EQ(t.iMinute, c.minute) << c.ms;
    EXPECT_NEAR(t.dSecond, c.second, 1e-6) << c.ms;
  }
}

// A user's folder is recognised by its number and dash. When the configured name does not exist
// but a folder with the same prefix does, that folder is renamed, so yesterday's recordings stay
// under the user's current name. The plain file 2-a shares the prefix but is no folder, and
// 3-other belongs to another user; both must stay as they are.
TEST_F(RecordFiles, RenamedUserFolderCarriesTheOldFolderOver) {
  SetFolderName(2, "2-roof");
  User(2).FileType = 2;
  PutFile(At("/mnt/mmc/mmcblk0/2-a"), "a plain file of the same prefix");
  PutFile(At("/mnt/mmc/mmcblk0/2-old/2024033/RINEX3/old.24O"), "yesterday");
  PutFile(At("/mnt/mmc/mmcblk0/3-other/x"), "");

  char out[kRecordPathSize];
  // One call does the renaming, makes the day and type folders and reports the path. Day 034 is 31
  // days of January plus 3, and file type 2 selects RINEX3.
  ASSERT_EQ(Record_GetFolderName(record_.get(), 2, out), 1);
  EXPECT_STREQ(out, "/mnt/mmc/mmcblk0/2-roof/2024034/RINEX3/");
  // The record keeps its own copy of the path and of the bare folder name besides the caller's
  // buffer.
  EXPECT_STREQ(record_->szFolderPath, out);
  EXPECT_STREQ(record_->szFolderName, "2-roof");
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")), (std::vector<std::string>{"2-a", "2-roof", "3-other"}));
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/2-roof/2024033/RINEX3/old.24O")), "yesterday");
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/2-a")), "a plain file of the same prefix");
  struct stat st {};
  ASSERT_EQ(stat(At(out).c_str(), &st), 0);
  // The new type folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // With no folder of the prefix left, a new one is made.
  SetFolderName(4, "4-new");
  // User 4 has no folder yet, so nothing is renamed; 2-roof must survive because its prefix is
  // that of user 2.
  User(4).FileType = 8;
  ASSERT_EQ(Record_GetFolderName(record_.get(), 4, out), 1);
  EXPECT_STREQ(out, "/mnt/mmc/mmcblk0/4-new/2024034/NMEA/");
  EXPECT_TRUE(IsDirectory(At(out)));
  EXPECT_TRUE(IsDirectory(At("/mnt/mmc/mmcblk0/2-roof")));
}

// RecDevice 0 selects the memory card, while 1 and 2 both lead to the USB disk. A type without a
// folder of its own, such as 99, is still a success and ends at the day folder.
TEST_F(RecordFiles, TypeFolderFollowsTheFileTypeOnEitherDevice) {
  // The USB root is made by hand because the function does not create the device root itself; the
  // next test shows the result when it is absent.
  ASSERT_EQ(mkdir(At("/mnt/usb").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("/mnt/usb/sda").c_str(), 0755), 0);
  struct Case {
    int type;
    int device;
    const char* path;
  };
  const Case cases[] = {
      {1, 0, "/mnt/mmc/mmcblk0/1-r/2024034/DWX/"},     {4, 0, "/mnt/mmc/mmcblk0/1-r/2024034/RINEX2/"},
      {2, 1, "/mnt/usb/sda/1-r/2024034/RINEX3/"},      {6, 1, "/mnt/usb/sda/1-r/2024034/RINEX3X/"},
      {7, 0, "/mnt/mmc/mmcblk0/1-r/2024034/RTCM/"},    {8, 2, "/mnt/usb/sda/1-r/2024034/NMEA/"},
      {11, 0, "/mnt/mmc/mmcblk0/1-r/2024034/IonoScin/"}, {99, 0, "/mnt/mmc/mmcblk0/1-r/2024034/"},
  };
  SetFolderName(1, "1-r");
  for (const Case& c : cases) {
    User(1).FileType = static_cast<uint8_t>(c.type);
    User(1).RecDevice = static_cast<uint8_t>(c.device);
    char out[kRecordPathSize];
    EXPECT_EQ(Record_GetFolderName(record_.get(), 1, out), 1) << c.type;
    EXPECT_STREQ(out, c.path) << c.type;
    EXPECT_TRUE(IsDirectory(At(c.path))) << c.type;
  }
}

// A missing device root gives -1 but leaves the root's path in the buffer, unlike a refused folder
// name, which leaves the buffer empty. Callers must therefore go by the return value and not by
// whether the text is empty.
TEST_F(RecordFiles, UnreadableRootLeavesOnlyTheRoot) {
  SetFolderName(1, "1-r");
  User(1).RecDevice = 1;  // no USB disk folder in this root
  char out[kRecordPathSize];
  EXPECT_EQ(Record_GetFolderName(record_.get(), 1, out), -1);
  EXPECT_STREQ(out, "/mnt/usb/sda/");
}

TEST_F(RecordFiles, HostileFolderNamesAreRefusedBeforeAnythingMoves) {
  PutFile(At("/mnt/mmc/mmcblk0/2-old/f"), "kept");
  PutFile(At("/mnt/mmc/outside/f"), "kept");
  // The listing is taken before the first call, so a rename or a new folder caused by any of the
  // names would show up in the comparison after the loop.
  const std::vector<std::string> before = Entries(At("/mnt/mmc/mmcblk0"));
  const char* names[] = {"..", "../outside", "2-a/b", "", ".hidden", "2 roof", "2-roof;rm", "/tmp", "2-r\\x"};
  for (const char* name : names) {
    SetFolderName(2, name);
    // The buffer starts with text so that the empty string expected afterwards proves the function
    // cleared it.
    char out[kRecordPathSize] = "unchanged";
    EXPECT_EQ(Record_GetFolderName(record_.get(), 2, out), -1) << name;
    EXPECT_STREQ(out, "") << name;
  }
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")), before);
  EXPECT_EQ(Entries(At("/mnt/mmc/outside")), std::vector<std::string>{"f"});
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/2-old/f")), "kept");
}

// The base name is station, day of year, hour and minute, then a two-digit year or a type suffix.
// KVRS rounds the time down to the interval: 14:05 becomes 0000 for 24 hours, 1400 for 1 hour, and
// stays 1405 for half an hour. JW uses the long form for the RINEX types and falls back to the
// base form for others. The year is padded with a blank, not a zero, so 2009 ends in ". 9". The X
// in "_MX" is a placeholder that is replaced when the file is opened.
TEST_F(RecordFiles, NamesInTheirThreeEditions) {
  enum Edition { Base, Kvrs, Jw };
  struct Case {
    Edition edition;
    int type;
    float interval;
    const char* station;
    uint16_t week;
    uint32_t ms;
    const char* name;
  };
  const Case cases[] = {
      {Base, 2, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.24"},
      {Base, 4, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.24"},
      {Base, 6, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.24"},
      {Base, 6, 24, "ABCD", 1513, 122399000, "ABCD0051000. 9"},  // 2009-01-05 10:00
      {Base, 1, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.DWX"},
      {Base, 7, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.rtcm"},
      {Base, 8, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.nmea"},
      {Base, 11, 24, "ABCD", kWeek, kAt1405, "ABCD0341405.ino"},
      {Kvrs, 2, 24, "ABCD", kWeek, kAt1405, "ABCD0340000.24"},
      {Kvrs, 2, 24, "ABCD", kWeek, 590399000, "ABCD0340000.24"},  // 19:59:59, same day
      {Kvrs, 2, 24, "ABCDEFGHIJKLMNOP", kWeek, kAt1405, "ABCDEFGHIJKLMNOP0340000.24"},  // an id that fills its field
      {Kvrs, 1, 24, "ABCD", kWeek, kAt1405, "ABCD0340000.DWX"},
      {Kvrs, 2, 1, "ABCD", kWeek, kAt1405, "ABCD0341400.24"},
      {Kvrs, 2, 0.5f, "ABCD", kWeek, kAt1405, "ABCD0341405.24"},
      {Jw, 6, 24, "ABCD", kWeek, kAt1405, "ABCD_R_20240341405_01M_01S_MX.rnx"},
      {Jw, 4, 24, "STAT00CHN", kWeek, kAt1405, "STAT00CHN_R_20240341405_01M_01S_MX.rnx"},
      {Jw, 1, 24, "ABCDEFG", kWeek, kAt1405, "ABCD0341405.DWX"},
      {Jw, 8, 24, "AB", kWeek, kAt1405, "AB0341405.nmea"},
  };
  for (const Case& c : cases) {
    User(3).FileType = static_cast<uint8_t>(c.type);
    User(3).FileRecInterval = c.interval;
    ASSERT_EQ(FirmwareSetCorsStationID(c.station), 0);
    SetGpsTime(c.week, c.ms);
    char out[kRecordNameSize] = {};
    const int rc = c.edition == Base   ? Record_GetFileName(record_.get(), 3, out)
                   : c.edition == Kvrs ? Record_GetFileName_KVRS(record_.get(), 3, out)
                                       : Record_GetFileName_JW(record_.get(), 3, out);
    EXPECT_EQ(rc, 1) << c.name;
    EXPECT_STREQ(out, c.name);
  }
}

// The name builders share one rule: an unknown type or an unusable station id, the empty one
// included, gives -1 and an empty name. Each case has a single fault, so a refusal can be traced
// to either the type or the id.
TEST_F(RecordFiles, NoNameForAnUnknownTypeOrAHostileStationId) {
  struct Case {
    int type;
    const char* station;
  };
  const Case cases[] = {{3, "ABCD"}, {0, "ABCD"}, {2, "../x"}, {1, "AB/CD"}, {2, ""}, {7, "A B"}, {8, ".."}};
  for (const Case& c : cases) {
    User(1).FileType = static_cast<uint8_t>(c.type);
    ASSERT_EQ(FirmwareSetCorsStationID(c.station), 0);
    for (auto build : {Record_GetFileName, Record_GetFileName_KVRS, Record_GetFileName_JW}) {
      char out[kRecordNameSize] = "unchanged";
      EXPECT_EQ(build(record_.get(), 1, out), -1) << c.type << " " << c.station;
      EXPECT_STREQ(out, "") << c.type << " " << c.station;
    }
  }
}

// The two openers treat the caller's path differently. The base one adds the letter to a copy and
// leaves the argument as it was, so the same path serves for each sibling file. The JW one writes
// the letter over the X in the caller's buffer, turning _MX.rnx into _MN.rnx.
TEST_F(RecordFiles, RinexFilesOpenWithTheirTypeLetter) {
  char path[kRecordPathSize] = "/mnt/mmc/mmcblk0/ABCD0341405.24";
  FILE* file = nullptr;
  ASSERT_EQ(Record_OpenRinexFile(&file, path, 'O'), 1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(path, "/mnt/mmc/mmcblk0/ABCD0341405.24");
  std::fputs("first ", file);
  std::fclose(file);
  ASSERT_EQ(Record_OpenRinexFile(&file, path, 'O'), 1);  // appends
  std::fputs("second", file);
  std::fclose(file);
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/ABCD0341405.24O")), "first second");
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")), std::vector<std::string>{"ABCD0341405.24O"});

  char jw[kRecordPathSize] = "/mnt/mmc/mmcblk0/ABCD_R_20240341405_01M_01S_MX.rnx";
  ASSERT_EQ(Record_JW_OpenRinexFile(&file, jw, 'N'), 1);
  std::fclose(file);
  EXPECT_STREQ(jw, "/mnt/mmc/mmcblk0/ABCD_R_20240341405_01M_01S_MN.rnx");
  EXPECT_TRUE(station_test::FileExists(At(jw)));

  char missing[kRecordPathSize] = "/mnt/mmc/mmcblk0/no-such-folder/ABCD0341405.24";
  // A non-null value is planted in the handle so that the null expected after the failure must
  // have been written by the function. The same is done for the path that is too short to hold a
  // type letter.
  file = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(Record_OpenRinexFile(&file, missing, 'O'), -1);
  EXPECT_EQ(file, nullptr);
  EXPECT_STREQ(missing, "/mnt/mmc/mmcblk0/no-such-folder/ABCD0341405.24");
  char tiny[kRecordPathSize] = "abc";
  file = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(Record_JW_OpenRinexFile(&file, tiny, 'O'), -1);
  EXPECT_EQ(file, nullptr);
}

// The check compares calendar fields, not elapsed time. With 24 a change of day is enough, so
// 23:59 to 0:00 is up after one minute. Whole hours compare the hour figures: 10:30 to 12:00 is up
// for 2 hours after 90 minutes. Below 1 the hundredths are minutes, so 0.05 means 5, and a change
// of hour or day also ends the file, as from 10:58 to 11:00. Values out of range and NaN give -1.
TEST_F(RecordFiles, FileIntervalRunsOutByDayHourOrMinute) {
  struct Case {
    float interval;
    int start_day, start_hour, start_minute;
    int day, hour, minute;
    int up;
  };
  const Case cases[] = {
      {24, 3, 0, 0, 3, 23, 59, 0},   {24, 3, 23, 59, 4, 0, 0, 1},
      {2, 3, 10, 0, 3, 11, 59, 0},   {2, 3, 10, 30, 3, 12, 0, 1},   {2, 3, 23, 0, 4, 0, 10, 1},
      {1, 3, 10, 59, 3, 11, 0, 1},   {1, 3, 10, 0, 3, 10, 59, 0},
      {0.05f, 3, 10, 0, 3, 10, 4, 0}, {0.05f, 3, 10, 0, 3, 10, 5, 1}, {0.05f, 3, 10, 58, 3, 11, 0, 1},
      {0.05f, 3, 10, 58, 4, 10, 58, 1},
      {0.29f, 3, 10, 0, 3, 10, 28, 0}, {0.29f, 3, 10, 0, 3, 10, 29, 1},  // 29 minutes, not 28
      {0.30f, 3, 10, 0, 3, 10, 29, 0}, {0.30f, 3, 10, 0, 3, 10, 30, 1},
      {0.01f, 3, 10, 0, 3, 10, 0, 0}, {0.01f, 3, 10, 0, 3, 10, 1, 1},  {0.01f, 3, 10, 5, 3, 11, 5, 1},
      {25, 3, 10, 0, 3, 10, 0, -1},   {NAN, 3, 10, 0, 3, 10, 0, -1},
  };
  for (const Case& c : cases) {
    User(2).FileRecInterval = c.interval;
    // Start has second 0 and now has second 30, yet 10:04:30 is not up for a five-minute file
    // started at 10:00, so seconds do not count.
    const CCalendarTime start{2024, 2, c.start_day, c.start_hour, c.start_minute, 0.0};
    const CCalendarTime now{2024, 2, c.day, c.hour, c.minute, 30.0};
    EXPECT_EQ(Record_FileInterval_Timeup_Check(record_.get(), 2, start, now), c.up)
        << c.interval << " from " << c.start_day << " " << c.start_hour << ":" << c.start_minute << " to " << c.day
        << " " << c.hour << ":" << c.minute;
  }
}

// The user comes from the record, whose index counts from 0, and the start is 14:00 on 3 February.
// At 14:04 a five-minute file goes on; at 14:05 it is up. An interval out of range, here 30, also
// reports 1, although the underlying check answers -1 for such values.
TEST_F(RecordFiles, TimeupCheckComparesTheFileStartWithTheReceiverTime) {
  record_->cUsrIndex = 4;  // user 5
  record_->FileStart = {14, 0, 3, 2, 2024};
  struct Case {
    float interval;
    uint32_t ms;
    int up;
  };
  const Case cases[] = {{0.05f, kAt1405 - 60000, 0}, {0.05f, kAt1405, 1}, {24, kAt1405, 0}, {30, kAt1405, 1}};
  for (const Case& c : cases) {
    User(5).FileRecInterval = c.interval;
    // If this user's 24 were read by mistake, the five-minute case at 14:05 would return 0 and
    // fail.
    User(1).FileRecInterval = 24;  // another user's interval is not read
    SetGpsTime(kWeek, c.ms);
    EXPECT_EQ(Record_TimeupCheck(record_.get()), c.up) << c.interval << " at " << c.ms;
  }
}

// Pads with zero bytes to 32. The text must not be longer than that, since the unsigned
// subtraction would wrap to a huge count.
std::string Field32(const std::string& text) { return text + std::string(32 - text.size(), '\0'); }

// The serial number and the height each take 32 bytes, zero-filled, so the fields after them keep
// their offsets. The text for 1e30 has 31 digits before the point; they and one zero byte fill the
// field, and the fraction and line end are cut off.
TEST_F(RecordFiles, DwxHeaderHasFixedWidthSerialAndHeightFields) {
  struct Case {
    const char* serial;
    float height;
    std::string height_field;
  };
  const Case cases[] = {
      {"SN12345", 1.5f, Field32("1.500000\r\n")},
      {"ABCDEFGHIJKLMN", 0.0f, Field32("0.000000\r\n")},
      // A height whose text overflows keeps to its 32 bytes.
      {"ABCDEFGHIJKLMN", 1e30f, Field32("1000000015047466219876688855040")},
  };
  // The header takes its date from this block and pads month and day with blanks, which gives
  // "2024/ 2/ 3".
  SetZda(2024, 2, 3);
  for (const Case& c : cases) {
    std::memset(shared_config->SerialNum, 0, sizeof shared_config->SerialNum);
    std::memcpy(shared_config->SerialNum, c.serial, std::strlen(c.serial));
    std::memcpy(shared_config->Antenna.RinexName, "ANT1234567", 10);  // full, no terminator
    shared_config->Antenna.High = c.height;
    User(1).FileType = 1;
    const std::string path = At("/mnt/mmc/mmcblk0/header.DWX");
    unlink(path.c_str());
    record_->pRawFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(record_->pRawFile, nullptr);
    EXPECT_EQ(DWXStaticFileMsgHeaderWrite(record_.get(), 1), 0);
    // The writer leaves the file open. Closing it here flushes the header before it is read back,
    // and the handle is then cleared so the record holds no closed file.
    std::fclose(record_->pRawFile);
    record_->pRawFile = nullptr;
    const std::string expected = std::string("COMPASS COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:") +
                                 Field32(c.serial) + "\r\nDate:2024/ 2/ 3\r\nMarkerName:ANT1234567\r\nAntHigh:" +
                                 c.height_field;
    EXPECT_EQ(ReadFileBytes(path), expected) << c.serial;
  }
}

// Both refusals return -1: no open raw file, and a RINEX type even when a file is open. The empty
// file at the end shows that nothing was written before the type was refused.
TEST_F(RecordFiles, DwxHeaderIsOnlyForAnOpenRawFile) {
  EXPECT_EQ(DWXStaticFileMsgHeaderWrite(record_.get(), 1), -1) << "no file";
  const std::string path = At("/mnt/mmc/mmcblk0/x.24O");
  record_->pRawFile = std::fopen(path.c_str(), "wb");
  ASSERT_NE(record_->pRawFile, nullptr);
  for (int type : {2, 4, 6}) {
    User(1).FileType = static_cast<uint8_t>(type);
    EXPECT_EQ(DWXStaticFileMsgHeaderWrite(record_.get(), 1), -1) << type;
  }
  std::fclose(record_->pRawFile);
  record_->pRawFile = nullptr;
  EXPECT_EQ(ReadFileBytes(path), "");
}

}  // namespace
