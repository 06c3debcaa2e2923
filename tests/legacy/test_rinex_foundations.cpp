// The older RINEX writer's foundations: the text buffer's append bounds, GPS
// week and seconds to calendar time (checked against the receiver module's
// own GPS-time conversion over 1980-2099), the time-of-day splitters and
// the week bookkeeping.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "GNSS_Utilities.h"
#include "rinex_gpstime.h"
#include "rinex_orbit.h"
#include "rinex_textbuf.h"

namespace {

std::string Text(const RinexTextBuf& b, uint32_t from, uint32_t n) { return std::string(b.szText + from, n); }

}  // namespace

TEST(RinexTextBuf, AppendsUpToTheReservedLastByte) {
  auto buf = std::make_unique<RinexTextBuf>();
  ClearRinexTextBuf(buf.get());
  buf->szText[kRinexTextBufMax] = '#';  // the reserved byte must never be written

  StorageEphemeris2FileBuffer(buf.get(), "G05 2024\n", 9);
  EXPECT_EQ(buf->dwLength, 9u);
  EXPECT_EQ(buf->bWritePending, 1);
  EXPECT_EQ(Text(*buf, 0, 9), "G05 2024\n");
  buf->bWritePending = 0;  // as the flush leaves it
  StorageObsEpoch2FileBuffer(buf.get(), "abc", 3);
  StorageMeteoData2FileBuffer(buf.get(), "", 0);
  EXPECT_EQ(Text(*buf, 0, 12), "G05 2024\nabc");
  EXPECT_EQ(buf->bWritePending, 1);

  // 204,795 held: of 10 bytes only 4 fit.
  buf->dwLength = 204795;
  buf->bWritePending = 0;
  StorageEphemeris2FileBuffer(buf.get(), "0123456789", 10);
  EXPECT_EQ(buf->dwLength, 204799u);
  EXPECT_EQ(Text(*buf, 204795, 4), "0123");
  EXPECT_EQ(buf->szText[kRinexTextBufMax], '#');
  // A full buffer takes nothing more and still asks to be written.
  buf->bWritePending = 0;
  StorageObsEpoch2FileBuffer(buf.get(), "xyz", 3);
  EXPECT_EQ(buf->dwLength, 204799u);
  EXPECT_EQ(buf->bWritePending, 1);
  EXPECT_EQ(Text(*buf, 204795, 4), "0123");

  // A length past the end (a record that was never cleared) writes nothing
  // beyond the text.
  buf->dwLength = 0xFFFFFFF0u;
  StorageEphemeris2FileBuffer(buf.get(), "xyz", 3);
  EXPECT_EQ(buf->dwLength, 204799u);
  EXPECT_EQ(buf->szText[kRinexTextBufMax], '#');

  ClearRinexTextBuf(buf.get());
  EXPECT_EQ(buf->dwLength, 0u);
  EXPECT_EQ(buf->bWritePending, 0);
}

TEST(HmsWeek, KnownDatesAndTimes) {
  struct Case {
    int week;
    double seconds;
    int y, mo, d, h, mi;
    double s;
  };
  const Case cases[] = {
      {0, 0, 1980, 1, 6, 0, 0, 0.0},
      {2000, 0, 2018, 5, 6, 0, 0, 0.0},
      {2000, 86399.5, 2018, 5, 6, 23, 59, 59.5},
      {2000, 604800, 2018, 5, 13, 0, 0, 0.0},         // the first day of the next week
      {2094, 561600, 2020, 2, 29, 12, 0, 0.0},        // leap day
      {2138, 431999.999, 2020, 12, 31, 23, 59, 59.999},  // day 366, its last millisecond
      {1051, 172800, 2000, 2, 29, 0, 0, 0.0},
      {2048, 0, 2019, 4, 7, 0, 0, 0.0},               // the second 10-bit week rollover
      {6260, 428400, 2099, 12, 31, 23, 0, 0.0},
      {2000, 3599.9995, 2018, 5, 6, 0, 59, 59.9995},  // within 3.6 ms of a whole hour
      {2000, 59.99997, 2018, 5, 6, 0, 0, 59.99997},   // within 60 us of a whole minute
      {2000, 7200.0000000001, 2018, 5, 6, 2, 0, 0.0},
  };
  for (const Case& c : cases) {
    CCalendarTime t{};
    HMS_WEEK(c.week, &t, c.seconds);
    const std::string what = std::to_string(c.week) + "/" + std::to_string(c.seconds);
    EXPECT_EQ(t.iYear, c.y) << what;
    EXPECT_EQ(t.iMonth, c.mo) << what;
    EXPECT_EQ(t.iDay, c.d) << what;
    EXPECT_EQ(t.iHour, c.h) << what;
    EXPECT_EQ(t.iMinute, c.mi) << what;
    EXPECT_NEAR(t.dSecond, c.s, 1e-6) << what;
  }
}

TEST(HmsWeek, AgreesWithTheReceiverModuleFrom1980To2099) {
  // Every day from 1980-01-06 to 2099-12-31 at a time of day that walks
  // through the day, plus the last millisecond before midnight.
  const double lastDay = 6260 * 7 + 3;  // 2099-12-31 is day 3 of week 6260
  size_t checked = 0;
  for (int day = 0; day <= lastDay; ++day) {
    const int week = day / 7;
    const double ofDay[] = {std::fmod(day * 7919.123, 86400.0), 86399.999};
    for (double s : ofDay) {
      const double sow = (day % 7) * 86400.0 + std::round(s * 1000) / 1000;
      CCalendarTime t{};
      HMS_WEEK(week, &t, sow);
      const Vandra::UTC ref = Vandra_Module::GNSS_Utilities::GpsTimeToDateTime(week, sow).ToUTC(0);
      const bool same = t.iYear == ref.year && t.iMonth == ref.month && t.iDay == ref.day && t.iHour == ref.hour &&
                        t.iMinute == ref.minute && std::fabs(t.dSecond - ref.Second_Double()) < 1e-6;
      ASSERT_TRUE(same) << "week " << week << " sow " << sow << ": " << t.iYear << "-" << t.iMonth << "-" << t.iDay
                        << " " << t.iHour << ":" << t.iMinute << ":" << t.dSecond << " against "
                        << ref.Format("yyyy-MM-dd HH:mm:ss.fff");
      ++checked;
    }
  }
  EXPECT_GT(checked, 87000u);
}

TEST(HmsWeek, InputsOutsideTheRuleStayDefined) {
  // Outside 1901-2099 the dates mean nothing, but the month table must stay
  // in reach and no conversion may overflow (the sanitizers watch).
  const double seconds[] = {-1e9, -86400 * 400.0, -0.5, std::nan(""), 1e300, -1e300, INFINITY};
  for (int week : {-2147483647 - 1, -30000, 0, 2147483647})
    for (double s : seconds) {
      CCalendarTime t{};
      HMS_WEEK(week, &t, s);
      EXPECT_GE(t.iMonth, 1);
      EXPECT_LE(t.iMonth, 13);
    }
}

TEST(HmsTime, SplitsSecondsIntoATimeOfDay) {
  struct Case {
    double seconds;
    int h, mi;
    double s, op;  // dSecond of HMS_TIME and of HMS_operator
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {45296.25, 12, 34, 56.25, 56.25},
      {86400 * 3 + 3661.5, 1, 1, 1.5, 1.5},  // whole days fall away
      {-0.5, 0, 0, 0.5, -0.5},               // only HMS_TIME makes it positive
  };
  for (const Case& c : cases) {
    CCalendarTime t{};
    t.iYear = 2024;
    HMS_operator(&t, c.seconds);
    EXPECT_EQ(t.iYear, 2024) << "HMS_operator leaves the date";
    EXPECT_EQ(t.iHour, c.h);
    EXPECT_EQ(t.iMinute, c.mi);
    EXPECT_DOUBLE_EQ(t.dSecond, c.op) << c.seconds;
    HMS_TIME(&t, c.seconds);
    EXPECT_EQ(t.iYear * 10000 + t.iMonth * 100 + t.iDay, 19880106);
    EXPECT_EQ(t.iHour, c.h);
    EXPECT_EQ(t.iMinute, c.mi);
    EXPECT_DOUBLE_EQ(t.dSecond, c.s) << c.seconds;
  }
  CCalendarTime t{};
  HMS_TIME(&t, std::nan(""));
  HMS_TIME(&t, 1e300);
}

TEST(COrbit, SetWeekAndAdjustWeek) {
  // Each step: a SetWeek (week >= 0) or an AdjustWeek (year, week < 0)
  // on the record as the previous steps left it, then both weeks.
  struct Step {
    int week;
    int year;
    int first, last;
  };
  struct Case {
    const char* what;
    int startFirst, startWeek;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"10-bit week 0", 0, 0, {{0, 0, 1024, 1024}}},
      {"1023 then 1024", 0, 0, {{1023, 0, 2047, 2047}, {1024, 0, 1024, 1024}}},
      {"smallest kept", 0, 0, {{2100, 0, 2100, 2100}, {2099, 0, 2099, 2099}, {2101, 0, 2099, 2101}}},
      {"before 2000 nothing", 5, 7, {{-1, 1999, 5, 7}}},
      {"899 lifted", 2000, 899, {{-1, 2000, 2000, 1923}}},
      {"900 kept", 899, 900, {{-1, 2000, 1923, 900}}},
      {"fresh record in 2024", 0, 0, {{-1, 2024, 1024, 1024}, {2300, 0, 1024, 2300}}},
      {"negative first week replaced", -3, 0, {{1500, 0, 1500, 1500}}},
  };
  for (const Case& c : cases) {
    COrbit r{};
    r.dSeconds = 12.5;
    COrbit_Init(&r);
    r.iFirstWeek = c.startFirst;
    r.iWeek = c.startWeek;
    for (const Step& s : c.steps) {
      if (s.week >= 0)
        SetWeek(s.week, &r);
      else
        AdjustWeek(s.year, &r);
      EXPECT_EQ(iGetFirstWeek(&r), s.first) << c.what;
      EXPECT_EQ(iGetWeek(&r), s.last) << c.what;
    }
    EXPECT_EQ(IsOK(&r), 0);
    EXPECT_EQ(r.dSeconds, 12.5) << "COrbit_Init keeps the seconds";
  }
}

TEST(COrbit, InitAndClearKeepWhatTheyShould) {
  COrbit r{};
  COrbit_Init(&r);
  EXPECT_EQ(r.iLeapSeconds, 18);
  SetWeek(2300, &r);
  SetSeconds(&r, 345600.5);
  r.iLeapSeconds = 19;  // stored by the GLONASS path
  COrbit_ClearAll(&r);
  EXPECT_EQ(iGetWeek(&r), 0);
  EXPECT_EQ(iGetFirstWeek(&r), 0);
  EXPECT_EQ(r.iLeapSeconds, 19);
  EXPECT_EQ(r.dSeconds, 345600.5);
  COrbit_Init(&r);
  EXPECT_EQ(r.iLeapSeconds, 18);
  EXPECT_EQ(r.dSeconds, 345600.5);
}
