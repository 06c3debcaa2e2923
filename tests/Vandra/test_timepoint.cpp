/*
 * Checks TimePoint and UTC against fixed instants, so expected texts and numbers can be written
 * out by hand. Most tests start from the one moment given by Sample(), convert it to text,
 * calendar fields or seconds and compare. Tests of local time first change the zone of the whole
 * process through SetZone, and that zone stays set afterwards, so a test that depends on local
 * time has to set its own. Tests that expect log output hold a LogCapture while the code under
 * test runs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Vandra_TimePoint.h"

using Vandra::TimePoint;
using Vandra::UTC;

namespace {

// 2024-05-17 12:34:56.789 UTC, exact to the microsecond.
TimePoint Sample() { return TimePoint(timespec{1715949296, 789000000}); }

// Sets the process's zone as a board with that zone would have it.
void SetZone(const char* tz) {
  // The final 1 overwrites a TZ already in the environment; with 0 a second call would leave the
  // earlier zone in place.
  setenv("TZ", tz, 1);
  // Makes the C library take up the changed variable, since not every time function rereads TZ by
  // itself.
  tzset();
}

}  // namespace

TEST(TimePoint, EpochByDefault) {
  const TimePoint t;
  EXPECT_EQ(t.Format_UTC("yyyy-MM-dd HH:mm:ss.SSS"), "1970-01-01 00:00:00.000");
  EXPECT_EQ(t.Timestamp(), 0);
  EXPECT_EQ(t.Timestamp_MS(), 0);
  EXPECT_EQ(t.Timestamp_Double(), 0.0);
}

TEST(TimePoint, ConstructorsCutTowardZero) {
  // The seventh decimal is below a microsecond and is dropped; rounding would have given 2.0.
  EXPECT_DOUBLE_EQ(TimePoint(1.9999999) - TimePoint(), 1.999999);
  EXPECT_EQ(TimePoint(1.9999999).Timestamp_MS(), 1999);
  // 999 nanoseconds are less than one microsecond, so nothing of them remains.
  EXPECT_TRUE(TimePoint(timespec{5, 999}) == TimePoint(5));
  EXPECT_DOUBLE_EQ(TimePoint(-1.5) - TimePoint(), -1.5);
  EXPECT_EQ(TimePoint(-1.5).Timestamp(), -1);  // cut toward zero, not floor
  const long seconds = 1715949296;
  // align(1) drops the 789 ms of the sample, which leaves exactly the whole second.
  EXPECT_TRUE(TimePoint(seconds) == Sample().align(1));
  const TimePoint::SystemMicroseconds chrono_tp{std::chrono::microseconds(1715949296789000LL)};
  EXPECT_TRUE(TimePoint(chrono_tp) == Sample());
  EXPECT_DOUBLE_EQ(Sample().Timestamp_Double(), 1715949296.789);
}

TEST(TimePoint, SecondsPast2038StayWide) {
  // Larger than 2147483647, the highest signed 32-bit value, so a narrowing anywhere on the way
  // would show.
  const TimePoint t(4102444800LL);  // 2100-01-01
  EXPECT_EQ(t.Timestamp(), 4102444800LL);
  EXPECT_EQ(t.Timestamp_MS(), 4102444800000LL);
  EXPECT_EQ(t.Format_UTC("yyyy-MM-dd HH:mm:ss"), "2100-01-01 00:00:00");
  EXPECT_TRUE(TimePoint::FromUTC(2100, 1, 1, 0, 0, 0, 0) == t);
}

TEST(TimePoint, AlignAndFormatAtOffsets) {
  const TimePoint t = Sample();
  EXPECT_EQ(t.align(1).Format_UTC("HH:mm:ss.SSS"), "12:34:56.000");
  EXPECT_EQ(t.align(60).Format_UTC("HH:mm:ss.SSS"), "12:34:00.000");
  EXPECT_EQ(t.align(3600).Format_UTC("HH:mm:ss.SSS"), "12:00:00.000");  // whole UTC hours
  EXPECT_EQ(t.Format_UTC("HH:mm:ss.SSS"), "12:34:56.789");
  EXPECT_EQ(t.Format("HH", 8.0), "20");
  // Offsets here are hours with a fraction: 5.75 is 5:45, and 12:34 plus 5:45 gives 18:19.
  EXPECT_EQ(t.Format("HH:mm", 5.75), "18:19");
  EXPECT_EQ(t.Format("dd-HH:mm", -3.5), "17-09:04");
  const TimePoint late(timespec{1715976000, 0});  // 2024-05-17 20:00:00 UTC
  EXPECT_EQ(late.Format("dd-HH", 8.0), "18-04");  // next day at UTC+8
  EXPECT_EQ(late.Format("dd-HH", 0), "17-20");
}

TEST(TimePoint, PatternLanguage) {
  const TimePoint t = Sample();
  struct Case {
    const char* pattern;
    const char* want;
  };
  const Case cases[] = {
      {"yyyyMMdd", "20240517"},
      {"yy/MM", "24/05"},
      {"yyyy-yyyy", "2024-24yy"},  // first occurrence only; "yy" takes the next run
      {"ss.SSS", "56.789"},
      {"hh", "hh"},  // not a token
      {"HH:mm HH", "12:34 HH"},
      {"SSSS", "789S"},
      {"yyyy_MM_dd_HH", "2024_05_17_12"},  // log file names
      {"yyyyMMdd/", "20240517/"},
      {"dd-HH:mm:ss.SSS", "17-12:34:56.789"},
      {"no tokens", "no tokens"},
      {"", ""},
  };
  // The pattern is added to the failure message because all cases share this line.
  for (const Case& c : cases) EXPECT_EQ(t.Format_UTC(c.pattern), c.want) << c.pattern;

  // Milliseconds are the first three of six decimals, cut, not rounded again;
  // a year below 1000 is zero-padded so the later slices stay in place.
  EXPECT_EQ(UTC(2024, 1, 2, 3, 4, 5.0015, 0).Format("ss.SSS"), "05.001");
  // The year is padded to 0033, and "yy" takes its last two digits.
  EXPECT_EQ(UTC(33, 1, 2, 3, 4, 5, 0).Format("yyyy yy"), "0033 33");
}

TEST(TimePoint, FromCalendarFields) {
  const TimePoint want(timespec{1704067230, 250000000});  // 2024-01-01 00:00:30.250 UTC
  // The last argument is the offset in hours: 08:00:30.25 at UTC+8 is 00:00:30.25 UTC.
  EXPECT_TRUE(TimePoint::FromUTC(2024, 1, 1, 8, 0, 30.25, 8.0) == want);
  // Fields past their range carry over: second 60 becomes the next minute, and below, month 13
  // becomes January of the next year.
  EXPECT_TRUE(TimePoint::FromUTC(2024, 1, 1, 0, 0, 60.0, 0) == TimePoint::FromUTC(2024, 1, 1, 0, 1, 0, 0));
  EXPECT_TRUE(TimePoint::FromUTC(2023, 13, 1, 0, 0, 0, 0) == TimePoint::FromUTC(2024, 1, 1, 0, 0, 0, 0));
  // A negative offset is added back: 18:30 plus 5:30 is midnight, which also turns the year.
  EXPECT_TRUE(TimePoint::FromUTC(2023, 12, 31, 18, 30, 0, -5.5) == TimePoint::FromUTC(2024, 1, 1, 0, 0, 0, 0));

  // Unlike FromUTC, this constructor takes the offset in seconds, so 3600 is one hour and 23:59
  // becomes 22:59 UTC.
  const UTC u(2024, 2, 29, 23, 59, 7.5, 3600);
  EXPECT_EQ(u.second, 7);
  EXPECT_DOUBLE_EQ(u.fraction, 0.5);
  EXPECT_DOUBLE_EQ(u.Second_Double(), 7.5);
  EXPECT_EQ(u.ToTimePoint().Format_UTC("yyyy-MM-dd HH:mm:ss.SSS"), "2024-02-29 22:59:07.500");
}

TEST(TimePoint, ToUTCFields) {
  const UTC u = Sample().ToUTC(28800);
  EXPECT_EQ(u.year, 2024);
  EXPECT_EQ(u.month, 5);
  EXPECT_EQ(u.day, 17);
  EXPECT_EQ(u.hour, 20);
  EXPECT_EQ(u.minute, 34);
  EXPECT_EQ(u.second, 56);
  EXPECT_NEAR(u.fraction, 0.789, 1e-6);
  EXPECT_EQ(u.timezone_second, 28800);
  // Checked in both directions, because the fraction is a double and the way back may miss by less
  // than a microsecond on either side.
  EXPECT_TRUE(u.ToTimePoint() - Sample() < 1e-6 && Sample() - u.ToTimePoint() < 1e-6);
}

TEST(TimePoint, FailedCalendarConversionIsLoggedAndUsed) {
  station_test::LogCapture log;
  // timegm answers -1 for the last second of 1969, which cannot be told from
  // a failure: it is logged and the value is still used.
  const TimePoint t = UTC(1969, 12, 31, 23, 59, 59, 0).ToTimePoint();
  EXPECT_EQ(t.Timestamp(), -1);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, 500);
  EXPECT_EQ(log.Bodies()[0], "[ERROR!!] 时间错误！\n");
}

TEST(TimePoint, LocalTimeInSeveralZones) {
  struct Case {
    const char* tz;
    int offset;
    const char* local;  // Sample() as local "dd HH:mm"
  };
  // POSIX zone strings count hours west of Greenwich, so their sign is the reverse of the offset:
  // "CST-8" is 28800 seconds east.
  const Case cases[] = {
      {"UTC0", 0, "17 12:34"},
      {"CST-8", 28800, "17 20:34"},
      {"NPT-5:45", 20700, "17 18:19"},
      {"<-0330>3:30", -12600, "17 09:04"},
      {"LINT-14", 50400, "18 02:34"},
      {"<-12>12", -43200, "17 00:34"},
  };
  for (const Case& c : cases) {
    SetZone(c.tz);
    EXPECT_EQ(UTC::Get_System_TimeZone_Second(), c.offset) << c.tz;
    EXPECT_DOUBLE_EQ(UTC::Get_System_TimeZone_Hour(), c.offset / 3600.0) << c.tz;
    EXPECT_EQ(Sample().ToLocal().timezone_second, c.offset) << c.tz;
    EXPECT_EQ(Sample().Format_Local("dd HH:mm"), c.local) << c.tz;
  }
}

TEST(TimePoint, ZoneDatabaseNames) {
  SetZone("Asia/Shanghai");
  // An unknown zone name falls back to UTC, so an offset of 0 means the zone database is missing.
  if (UTC::Get_System_TimeZone_Second() == 0) GTEST_SKIP() << "tzdata is not installed";
  EXPECT_EQ(UTC::Get_System_TimeZone_Second(), 28800);
  EXPECT_EQ(Sample().Format_Local("yyyy-MM-dd HH:mm:ss.SSS"), "2024-05-17 20:34:56.789");
  SetZone("Asia/Kathmandu");
  EXPECT_EQ(Sample().Format_Local("HH:mm"), "18:19");
}

TEST(TimePoint, LocalUsesTodaysOffsetForEveryDate) {
  // With daylight saving, January and July still show with today's offset.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  // Depends on the day the test runs: -18000 in standard time, -14400 in daylight time.
  const int now = UTC::Get_System_TimeZone_Second();
  EXPECT_TRUE(now == -18000 || now == -14400) << now;
  const TimePoint winter = TimePoint::FromUTC(2024, 1, 15, 12, 0, 0, 0);
  const TimePoint summer = TimePoint::FromUTC(2024, 7, 15, 12, 0, 0, 0);
  EXPECT_EQ(winter.ToLocal().timezone_second, now);
  EXPECT_EQ(summer.ToLocal().timezone_second, now);
  // Noon UTC is 07 at five hours behind and 08 at four, for both dates alike.
  EXPECT_EQ(winter.Format_Local("HH"), now == -18000 ? "07" : "08");
  EXPECT_EQ(summer.Format_Local("HH"), now == -18000 ? "07" : "08");
}

TEST(TimePoint, ArithmeticAndOrder) {
  const TimePoint a = Sample();
  const TimePoint b = a + 1.5;
  EXPECT_DOUBLE_EQ(b - a, 1.5);
  EXPECT_DOUBLE_EQ(a - b, -1.5);
  EXPECT_DOUBLE_EQ(a - (a + -0.5), 0.5);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(b >= a);
  EXPECT_TRUE(a >= a);
  EXPECT_FALSE(a >= b);
  // 1.9 microseconds are added, but only one whole microsecond counts.
  EXPECT_DOUBLE_EQ((a + 0.0000019) - a, 0.000001);  // microseconds cut toward zero
  const TimePoint before = TimePoint::Now();
  const TimePoint after = TimePoint::Now();
  // Equality is allowed, as both calls can fall within the same microsecond.
  EXPECT_TRUE(after >= before);
  EXPECT_GT(before.Timestamp(), 1700000000);
}

TEST(TimePoint, PrintWritesFiveLines) {
  SetZone("CST-8");
  station_test::LogCapture log;
  // A quarter second is exact in binary, so the nine decimals of the double can be compared as
  // text.
  TimePoint(timespec{4102444800LL, 250000000}).Print();
  const std::vector<std::string> lines = log.Bodies();
  // Must stop the test here, since the code below indexes five lines.
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& l : log.Lines()) EXPECT_EQ(l.level, 200);
  // Without a ']' the position wraps to 0, the tag is empty and the next check fails.
  const std::string tag = lines[0].substr(0, lines[0].find(']') + 1);
  EXPECT_TRUE(tag.rfind("[Vandra_TimePoint.cpp:", 0) == 0) << tag;
  const std::vector<std::string> messages = {
      " UTC: 2100-01-01 00:00:00.250\n",
      " Local: 2100-01-01 08:00:00.250\n",
      "   Timestamp:        4102444800\n",
      "   Timestamp_MS:     4102444800250\n",
      "   TimeStamp_Double: 4102444800.250000000\n",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& line = lines[i];
    // Compares only what follows the tag, so the text after the file name in it may vary.
    EXPECT_EQ(line.substr(line.find(']') + 1), messages[i]);
  }
}
