// The older RINEX writer's meteorological files: the calendar conversion of
// GPS time, the values and dates each log's data line carries for RINEX
// 2.10, 3.02 and 3.04 users, the header written once, and the frames that
// are refused. Frames go in as heap copies of exactly their bytes, so the
// sanitizers see any read beyond a log.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MeteoFrames.h"
#include "RecordTestSupport.h"
#include "rinex_meteo.h"

namespace {

using legacy_test::Met106;
using legacy_test::Met106Frame;
using legacy_test::Met108;
using legacy_test::Met108Frame;

std::vector<uint8_t> Bytes(const std::string& frame) { return std::vector<uint8_t>(frame.begin(), frame.end()); }

// Takes dwLength bytes instead of reading up to a terminator, so a comparison covers exactly what
// the writers have counted as stored.
std::string MetText(const RecordConfigPara& rec) { return std::string(rec.MetBuf.szText, rec.MetBuf.dwLength); }

class MeteoTest : public record_test::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function; without this check the
    // lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    InitRinexStorageBuf(record_.get());
    shared_nmea->Zda.Year = 2024;
    shared_nmea->Zda.Month = 3;
    shared_nmea->Zda.Day = 1;
    // Packed as hhmmss. A float holds whole numbers below 2^24 exactly, so 130507 reaches the
    // header's PGM line unrounded.
    shared_nmea->Zda.Utc = 130507.0f;
    // The header's height depends on the writer: the 106 log prints this altitude as 55.2500, the
    // 108 log prints the antenna's High as 1.5000. The two values differ so that a mix-up shows.
    shared_nmea->Gga.Altitude = 55.25;
    AntennaConfig antenna;
    std::memset(&antenna, 0, sizeof antenna);
    antenna.High = 1.5f;
    ASSERT_EQ(FirmwareSetCorsAntennaConfig(&antenna), 0);
    record_->dApproxPos[0] = -2148744.1234;
    record_->dApproxPos[1] = 4426641.5;
    record_->dApproxPos[2] = 4044655.75;
  }

  // A user of RINEX version `version` whose file already has its header.
  void User(int version) {
    // Selector 0 stands for RINEX 2.10, 1 for 3.02 and 2 for 3.04; it also decides whether the
    // year has two or four digits.
    record_->iRinexVersion = version;
    record_->bMetHeadPending = 1;
    // One default 108 log makes the writer put out the header. A failing ASSERT leaves only this
    // helper, so the calling test would still go on.
    ASSERT_EQ(bProcessCMeteodataextb(Bytes(Met108Frame({})).data(), record_.get()), 0);
    // Drops the header and the default data line. The header flag lives in the record, not in the
    // buffer, so the next log adds its data line alone.
    ClearRinexTextBuf(&record_->MetBuf);
  }
};

// The result is GPS time with no leap seconds taken off. Week 2303 begins on 2024-02-25; 479107 s
// are 5 days and 47107 s, which gives 2024-03-01 13:05:07.
TEST(MeteoCalendar, GpsTimeToDate) {
  struct Case {
    uint16_t week;
    int seconds;
    uint16_t y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {1043, 0, 2000, 1, 2, 0, 0, 0},        {2086, 345600, 2020, 1, 2, 0, 0, 0},
      {2303, 345600, 2024, 2, 29, 0, 0, 0},  {2303, 479107, 2024, 3, 1, 13, 5, 7},
      {2303, 345599, 2024, 2, 28, 23, 59, 59},
      // Before 2000 the century stays right.
      {0, 0, 1980, 1, 6, 0, 0, 0},           {1042, 518399, 1999, 12, 31, 23, 59, 59},
      {2347, 172800, 2024, 12, 31, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MeteoCalendar t{};
    get_utc_time(c.week, c.seconds, &t);
    EXPECT_EQ((std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
              (std::vector<int>{c.y, c.mo, c.d, c.h, c.mi, c.s}))
        << "week " << c.week << " + " << c.seconds << " s";
  }
}

// Pressure, temperature and humidity are hundredths, the temperature in kelvin: 101325 prints as
// 1013.25, 25315 as 253.15 - 273.15 = -20.00. The first count is printed last and unscaled; 65000
// is still printed, 65001 becomes 0.00. For 2005, version 0 prints the year as 5, the others as
// 2005.
TEST_F(MeteoTest, SensorLogValuesAndYears) {
  struct Case {
    int version;
    Met106 m;
    uint16_t week;
    uint32_t ms;
    const char* line;
  };
  const Case cases[] = {
      {1, {65001, 27315, 4500, 101325}, 2303, 479107000, " 2024 03 01 13 05 07 1013.25   0.00  45.00   0.00\r\n"},
      {1, {65000, 25315, 0, 0}, 2303, 479107000, " 2024 03 01 13 05 07   0.00 -20.00   0.00 65000.00\r\n"},
      {0, {12, 29815, 9999, 99000}, 1304, 0, " 5 01 02 00 00 00 990.00  25.00  99.99  12.00\r\n"},
      {1, {12, 29815, 9999, 99000}, 1304, 0, " 2005 01 02 00 00 00 990.00  25.00  99.99  12.00\r\n"},
      {2, {12, 29815, 9999, 99000}, 1304, 0, " 2005 01 02 00 00 00 990.00  25.00  99.99  12.00\r\n"},
  };
  for (const Case& c : cases) {
    User(c.version);
    std::string frame = Met106Frame(c.m, c.week, c.ms);
    // Sequence, idle time and time status sit just before the week: they
    // are no part of the log's time.
    frame[11] = '\x07';
    frame[12] = '\x5A';
    frame[13] = '\xB4';
    EXPECT_EQ(bProcessCMeteoData(Bytes(frame).data(), record_.get()), 0);
    EXPECT_EQ(MetText(*record_), c.line) << "version " << c.version;
  }
}

// Date and time are packed numbers in the log's body: 20240131 splits into 2024, 1, 31 and 93005
// into 9, 30, 5. Unlike the 106 line, this one pads with blanks instead of zeros.
TEST_F(MeteoTest, ExternalLogDatesPerVersion) {
  const Met108 m{20240131, 93005, -3.5f, 45, 1013.2f};
  const struct {
    int version;
    const char* line;
  } cases[] = {
      {0, " 24  1 31  9 30  5 1013.2   -3.5   45\r\n"},
      {1, " 2024  1 31  9 30  5 1013.2   -3.5   45\r\n"},
      {2, " 2024  1 31  9 30  5 1013.2   -3.5   45\r\n"},
  };
  for (const auto& c : cases) {
    User(c.version);
    EXPECT_EQ(bProcessCMeteodataextb(Bytes(Met108Frame(m)).data(), record_.get()), 0);
    EXPECT_EQ(MetText(*record_), c.line) << "version " << c.version;
  }
}

TEST_F(MeteoTest, HeaderOnceWithTheUsersVersion) {
  const std::string tail =
      "                                                            END OF HEADER      \r\n";
  const std::string common =
      "PQM                 Tesrik Technology   20240301 130507 UTC PGM / RUN BY / DATE \r\n"
      "Tesrik                                                      MARKER NAME         \r\n";
  {
    record_->iRinexVersion = 0;
    record_->bMetHeadPending = 1;
    // The arguments in print order: 100000 gives 1000.00, 29315 gives 20.00, 5000 gives 50.00 and
    // the leading 1 gives 1.00.
    ASSERT_EQ(bProcessCMeteoData(Bytes(Met106Frame({1, 29315, 5000, 100000}, 2303, 479107000)).data(), record_.get()),
              0);
    EXPECT_EQ(MetText(*record_),
              "     2.10           METEOROLOGICAL DATA                     RINEX VERSION / TYPE\r\n" + common +
                  "     4    PR    TD    HR    RF                              # / TYPES OF OBSERV\r\n"
                  " -2148744.1234  4426641.5000  4044655.7500       55.2500 PR SENSOR POS XYZ/H\r\n" +
                  tail + " 24 03 01 13 05 07 1000.00  20.00  50.00   1.00\r\n");
    // The writer lowers the flag itself once the header is in the buffer; that is what keeps the
    // header from being repeated.
    EXPECT_EQ(record_->bMetHeadPending, 0);
  }
  {
    // A 3.04 file says so, even when no other writer of the user set the
    // version text first.
    InitRinexStorageBuf(record_.get());
    std::memset(record_->szVersion, 0, sizeof record_->szVersion);
    record_->iRinexVersion = 2;
    record_->bMetHeadPending = 1;
    const Met108 m{20240131, 93005, -3.5f, 45, 1013.2f};
    ASSERT_EQ(bProcessCMeteodataextb(Bytes(Met108Frame(m)).data(), record_.get()), 0);
    const std::string first =
        "     3.04           METEOROLOGICAL DATA                     RINEX VERSION / TYPE\r\n" + common +
        "     3    PR    TD    HR                                    # / TYPES OF OBSERV\r\n"
        " -2148744.1234  4426641.5000  4044655.7500        1.5000 PR SENSOR POS XYZ/H\r\n" +
        tail + " 2024  1 31  9 30  5 1013.2   -3.5   45\r\n";
    EXPECT_EQ(MetText(*record_), first);
    // The same frame again must add one more data line and no second header; equal logs are not
    // merged.
    ASSERT_EQ(bProcessCMeteodataextb(Bytes(Met108Frame(m)).data(), record_.get()), 0);
    EXPECT_EQ(MetText(*record_), first + " 2024  1 31  9 30  5 1013.2   -3.5   45\r\n");
  }
}

// An answer of 0 does not mean that a line was written: refused frames get it as well as accepted
// ones. A log that belongs to the other writer comes back as its message number. The header must
// stay due, so that the first good log still brings it.
TEST_F(MeteoTest, RefusedFramesWriteNothing) {
  record_->bMetHeadPending = 1;
  std::string badSync = Met106Frame({}, 2303, 0);
  badSync[2] = '\x13';
  std::string short106 = station_test::NovatelFrame(106, 2303, 0, std::string(23, '\0'));
  std::string short108 = station_test::NovatelFrame(108, 2303, 0, std::string(77, '\0'));
  // Although this is a 106 log, the 108 writer answers 0 here and not 106, so the length limit
  // takes effect before the message number is handed back.
  std::string tooLong106 = station_test::NovatelFrame(106, 2303, 0, std::string(8093, '\0'));
  const struct {
    const char* what;
    std::string frame;
    int meteo;  // what each writer answers
    int extb;
  } cases[] = {
      {"bad sync", badSync, 0, 0},
      {"106 one byte short", short106, 0, 106},
      {"108 one byte short", short108, 108, 0},
      {"body of 8093", tooLong106, 0, 0},
      {"another log", station_test::NovatelFrame(41, 2303, 0, std::string(100, '\0')), 41, 41},
  };
  // The record is not reset between cases, so a frame that left something behind would also fail
  // the cases after it.
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Bytes(c.frame);
    EXPECT_EQ(bProcessCMeteoData(bytes.data(), record_.get()), c.meteo) << c.what;
    EXPECT_EQ(bProcessCMeteodataextb(bytes.data(), record_.get()), c.extb) << c.what;
    EXPECT_EQ(record_->MetBuf.dwLength, 0u) << c.what;
    EXPECT_EQ(record_->MetBuf.bWritePending, 0) << c.what;
    EXPECT_EQ(record_->bMetHeadPending, 1) << c.what;
  }
}

}  // namespace
