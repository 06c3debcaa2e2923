// The calendar date-time of the older RINEX writer: carries of add8hour and
// add1day, the text forms, the ZDA and text setters, and the date taken from
// the dated names of a log folder.

#include "DateTime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "dir_text.h"

namespace {

// Sets the date first and then the time, so a case can leave out the time and start at midnight.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTime t;
  t.SetDate(y, mo, d);
  t.SetTime(h, mi, s);
  return t;
}

// The three forms pad differently. GetDate fills month and day to two digits, GetTime pads
// nothing, and GetDateTime pads only minutes and seconds, so 9:05:07 there is 9:5:7 from GetTime.
TEST(DateTime, StartsAtZeroAndWritesItsThreeTextForms) {
  EXPECT_EQ(DateTime().GetDateTime(), "0-0-0 0:00:00");
  const DateTime t = At(2021, 3, 7, 9, 5, 7);
  EXPECT_EQ(t.GetDate(), "20210307");
  EXPECT_EQ(t.GetTime(), "9:5:7");
  EXPECT_EQ(t.GetDateTime(), "2021-3-7 9:05:07");
  EXPECT_EQ(t.GetYear(), 2021);
  EXPECT_EQ(t.GetDay(), 7);
}

// Each start is in 24-hour time, and the hour sum decides whether the day moves. 18:30 plus 8
// gives 26:30, which becomes 2:30 on the next day and here also turns month and year. The two
// April rows sit on either side of the limit: 15:59:59 ends at 23:59:59 of the same day, 16:00:01
// passes midnight.
TEST(DateTime, AddingEightHoursCarriesIntoDayMonthAndYear) {
  struct {
    DateTime start;
    const char* after;
  } const cases[] = {
      {At(2021, 12, 31, 18, 30), "2022-1-1 2:30:00"},
      {At(2024, 2, 28, 20, 0), "2024-2-29 4:00:00"},  // leap year
      {At(2023, 2, 28, 20, 0), "2023-3-1 4:00:00"},
      {At(2100, 2, 28, 16, 0), "2100-3-1 0:00:00"},  // divisible by 100, not by 400
      {At(2000, 2, 28, 16, 0), "2000-2-29 0:00:00"},  // divisible by 400
      {At(2021, 4, 30, 15, 59, 59), "2021-4-30 23:59:59"},
      {At(2021, 4, 30, 16, 0, 1), "2021-5-1 0:00:01"},
  };
  for (const auto& c : cases) {
    // add8hour changes the object in place, so it works on a copy and the start is still there for
    // the failure message.
    DateTime t = c.start;
    t.add8hour();
    EXPECT_EQ(t.GetDateTime(), c.after) << c.start.GetDateTime();
  }
  DateTime t = At(2024, 12, 31, 5);
  t.add1day();
  EXPECT_EQ(t.GetDateTime(), "2025-1-1 5:00:00");
  t = At(2024, 2, 28);
  t.add1day();
  EXPECT_EQ(t.GetDate(), "20240229");
}

TEST(DateTime, MonthLengthsLeapYearsDayOfYearAndSecondOfDay) {
  const int lengths2023[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(DateTime::maxdayofmonth(2023, m), lengths2023[m - 1]) << m;
  EXPECT_EQ(DateTime::maxdayofmonth(2024, 2), 29);
  EXPECT_EQ(DateTime::maxdayofmonth(2024, 0), -1);
  EXPECT_EQ(DateTime::maxdayofmonth(2024, 13), -1);
  EXPECT_TRUE(DateTime::rn(2000));
  EXPECT_TRUE(DateTime::rn(2024));
  EXPECT_FALSE(DateTime::rn(1900));
  EXPECT_FALSE(DateTime::rn(2023));

  // Day of year counts from 1: 31 days of January plus 28 of February plus 1 gives 60, and the
  // leap day makes it 61.
  EXPECT_EQ(At(2023, 3, 1).GetDayOfYear(), 60);
  EXPECT_EQ(At(2024, 3, 1).GetDayOfYear(), 61);
  EXPECT_EQ(At(2021, 12, 31).GetDayOfYear(), 365);
  // 23 * 3600 + 59 * 60 + 59 = 86399, the last second of a day counted from 0.
  EXPECT_EQ(At(2021, 1, 1, 23, 59, 59).GetSecondOfDay(), 86399);

  EXPECT_TRUE(At(2021, 3, 7, 9, 5, 7).equal(At(2021, 3, 7, 9, 5, 7)));
  EXPECT_FALSE(At(2021, 3, 7, 9, 5, 7).equal(At(2021, 3, 7, 9, 5, 8)));
}

// Utc packs the time as hhmmss with a fraction, so 180507.5 reads as 18:05:07 and the half second
// is dropped. The separate date and time setters keep that time as it is. The combined setter also
// adds eight hours: 26:05:07 becomes 2:05:07 on the first day of the next year.
TEST(DateTime, ZdaRecordAndDateTextSetTheFields) {
  tga_Zda_Info zda{};
  zda.Year = 2021;
  zda.Month = 12;
  zda.Day = 31;
  zda.Utc = 180507.5f;
  DateTime t;
  t.SetDateFromZda(zda);
  t.SetTimeFromZda(zda);
  EXPECT_EQ(t.GetDateTime(), "2021-12-31 18:05:07");
  t.SetDateTimeFromZda(zda);
  EXPECT_EQ(t.GetDateTime(), "2022-1-1 2:05:07");

  // A time of day that is no number leaves 0:00:00 rather than an undefined
  // conversion.
  zda.Utc = std::nanf("");
  t.SetTimeFromZda(zda);
  EXPECT_EQ(t.GetTime(), "0:0:0");

  t.SetDataFromString("2019-07-04");
  EXPECT_EQ(t.GetDate(), "20190704");
  // Text that ends after the year sets month and day to 0 instead of keeping the 7 and 4 from the
  // call before.
  t.SetDataFromString("2019");
  EXPECT_EQ(t.GetDate(), "20190000");
}

TEST(DateTime, SystemClockGivesTheUtcDateAndTime) {
  // The clock may tick between the two readings: accept either side.
  const std::time_t before = std::time(nullptr);
  DateTime t;
  t.SetDateFromSys();
  t.SetTimeFromSys();
  const std::time_t after = std::time(nullptr);
  std::vector<std::string> allowed;
  for (std::time_t s = before; s <= after; ++s) {
    std::tm tm{};
    gmtime_r(&s, &tm);
    // gmtime_r counts years from 1900 and months from 0, while DateTime takes the calendar
    // numbers.
    allowed.push_back(At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec).GetDateTime());
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), t.GetDateTime()), allowed.end()) << t.GetDateTime();
}

// The temporary stream closes at the end of the statement, so the file exists before the next step
// lists the folder.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(DateTime, DateFromTheLargestDatedNameBeforeTheFirstShortName) {
  station_test::TempDir root;
  Vandra::Sysroot() = root.path();
  ASSERT_EQ(mkdir(root.file("log").c_str(), 0755), 0);
  Touch(root.file("log/20210305_a.log"));
  Touch(root.file("log/20190101_b.log"));
  Touch(root.file("log/.20991231_hidden.log"));
  ASSERT_EQ(mkdir(root.file("log/20981231_folder").c_str(), 0755), 0);

  DateTime t;
  t.SetDateFromFile("/log");
  EXPECT_EQ(t.GetDate(), "20210305") << "hidden names and folders do not count";

  // A short name ends the walk: the outcome depends on where the listing
  // puts it, so the expectation follows the listing itself.
  Touch(root.file("log/a.log"));
  std::vector<std::string> names;
  ASSERT_TRUE(traverse_dir("/log", names));
  std::string expected = "000";
  // Starts below every dated value, so a best that is still -1 after the loop means that no dated
  // name came before the first short one.
  int best = -1;
  for (const std::string& name : names) {
    if (name.size() <= 8) break;
    const int value = std::stoi(name.substr(0, 8));
    if (value > best) {
      best = value;
      expected = name.substr(0, 4) + name.substr(4, 2) + name.substr(6, 2);
    }
  }
  t.SetDateFromFile("/log");
  if (best < 0) {
    EXPECT_EQ(t.GetDateTime().substr(0, 5), "0-0-0") << "a short name listed first ends the walk";
  } else {
    EXPECT_EQ(t.GetDate(), expected);
  }

  // Only a year of 2017 or earlier is replaced from the folder.
  DateTime late = At(2018, 6, 1);
  // The folder holds 20210305 at this point, so an unchanged date shows that the year check came
  // first.
  late.SetDateTimeFromFile("/log");
  EXPECT_EQ(late.GetDate(), "20180601");
}

TEST(DateTime, MissingFolderGivesTheZeroDate) {
  station_test::TempDir root;
  Vandra::Sysroot() = root.path();
  DateTime t = At(2016, 1, 2);
  t.SetDateTimeFromFile("/no/such/folder");
  // The trailing blank pins the day to exactly 0. The 2016 date was early enough to be replaced,
  // and without a listing it becomes zero instead of staying.
  EXPECT_EQ(t.GetDateTime().substr(0, 6), "0-0-0 ");
}

}  // namespace
