// The recording clock's schedules, the phase correction of the clock and
// the day of year in file names: pure rules, no files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataRecord.h"
#include "DataRecord_Schedule.h"

using namespace Vandra_Module;
using Vandra::TimePoint;

namespace {

TimePoint At(int year, int month, int day, int hour, int minute, double second) {
  return TimePoint::FromUTC(year, month, day, hour, minute, second, 0);
}

// Feeds clock values as SetTime does (stop, then start, then remember) and
// gives, per value, 'c' close, 'o' open, 'x' close and open, '.' nothing.
std::string Drive(DataRecord_Schedule& s, const std::vector<TimePoint>& clock) {
  // Drive never sets fileOpen itself. An 'x' can only come out if Check_Stop clears the flag and
  // Check_Start sets it again within the same pass, so the stop has to be asked first.
  std::string out;
  for (const TimePoint& t : clock) {
    const bool closed = s.fileOpen && s.Check_Stop(t);
    const bool opened = !s.fileOpen && s.Check_Start(t);
    out += closed && opened ? 'x' : closed ? 'c' : opened ? 'o' : '.';
    // Remembered only after both checks, since they compare t with the message before it. Set any
    // earlier, a boundary between the two would go unseen.
    s.lastMessageTime = t;
  }
  return out;
}

}  // namespace

TEST(RecordSchedule, PeriodsOfEachKind) {
  struct Case {
    const char* what;
    DataRecord_Schedule schedule;
    std::vector<TimePoint> clock;
    std::string expected;
  };
  DataRecord_Schedule continuous;
  // Periods end on whole minutes, not 60 s after opening: a file opened at 12:00:58 is still open
  // at 12:00:59 and is swapped at 12:01:00.
  continuous.File_Interval = 60;
  DataRecord_Schedule once;
  once.scheduleType = DataRecord_Schedule::Once;
  once.startTime = At(2026, 12, 13, 12, 0, 0);
  // The end itself is outside the window: 12:00:59.999 still records, 12:01:00 closes, and
  // 12:01:01 must not open it again.
  once.duration_s = 60;
  DataRecord_Schedule overnight;
  overnight.scheduleType = DataRecord_Schedule::Daily;
  // 82800 s is 23:00, and 7200 s more runs to 01:00 the next day. Unlike the single window above,
  // the end still belongs to it: 01:00:00 records, 01:00:01 closes.
  overnight.startTime_in_day_s = 82800;
  overnight.duration_s = 7200;
  DataRecord_Schedule wholeDay = overnight;
  wholeDay.startTime_in_day_s = 0;
  wholeDay.duration_s = 86400;
  DataRecord_Schedule unknown;
  unknown.scheduleType = static_cast<DataRecord_Schedule::Type>(7);

  const std::vector<Case> cases = {
      {"continuous: minute boundary", continuous,
       {At(2026, 12, 13, 12, 0, 58), At(2026, 12, 13, 12, 0, 59), At(2026, 12, 13, 12, 1, 0)}, "o.x"},
      {"continuous: a gap ends the period at the first message after it", continuous,
       {At(2026, 12, 13, 12, 0, 30), At(2026, 12, 13, 12, 5, 10), At(2026, 12, 13, 12, 5, 11)}, "ox."},
      {"continuous: a step backwards across a boundary", continuous,
       {At(2026, 12, 13, 12, 1, 1), At(2026, 12, 13, 12, 0, 59)}, "ox"},
      {"once: before, at the start, just before and at the end", once,
       {At(2026, 12, 13, 11, 59, 59), At(2026, 12, 13, 12, 0, 0), At(2026, 12, 13, 12, 0, 59.999),
        At(2026, 12, 13, 12, 1, 0), At(2026, 12, 13, 12, 1, 1)},
       ".o.c."},
      {"daily: a window across midnight, both ends inside", overnight,
       {At(2026, 12, 13, 22, 59, 59), At(2026, 12, 13, 23, 0, 0), At(2026, 12, 14, 0, 30, 0),
        At(2026, 12, 14, 1, 0, 0), At(2026, 12, 14, 1, 0, 1), At(2026, 12, 14, 12, 0, 0)},
       ".o..c."},
      {"daily: a whole day never ends", wholeDay,
       {At(2026, 12, 13, 0, 0, 0), At(2026, 12, 13, 23, 59, 59), At(2026, 12, 14, 0, 0, 0), At(2026, 12, 14, 13, 0, 0)},
       "o..."},
      {"unknown kind never opens", unknown, {At(2026, 12, 13, 12, 0, 0), At(2026, 12, 13, 12, 0, 1)}, ".."},
  };
  // Taken by value because Drive changes the schedule it is given and the table is const.
  for (Case c : cases) {
    EXPECT_EQ(Drive(c.schedule, c.clock), c.expected) << c.what;
  }
}

TEST(RecordSchedule, AnIntervalBelowOneNeverDividesByZero) {
  DataRecord_Schedule s;
  s.File_Interval = 0;
  // Check_Stop is called without Drive here, so the open file and the last message are set by
  // hand.
  s.fileOpen = true;
  s.lastMessageTime = At(2026, 12, 13, 12, 0, 0);
  EXPECT_TRUE(s.Check_Stop(At(2026, 12, 13, 12, 0, 1)));
  EXPECT_FALSE(DataRecord::ValidInterval(0));
  EXPECT_FALSE(DataRecord::ValidInterval(-60));
  // The low 32 bits of this value are all zero, so cut to 32 bits it would become an interval of
  // 0.
  EXPECT_FALSE(DataRecord::ValidInterval(1LL << 32));
  EXPECT_TRUE(DataRecord::ValidInterval(1));
}

TEST(RecordClock, CalibrationTakesTheNearestTimeOfTheSamePhase) {
  struct Case {
    // Milliseconds: a is the clock, b gives the phase within the period. With a at 400 past a
    // period's start and phase 9900, the candidates lie 500 before and 9500 after, so the earlier
    // one wins.
    long long a, b, expected;
  };
  const Case cases[] = {
      {1700000009000, 3600000, 1700000010000},  // 12:00:09 and a phase-0 stamp
      {1700000005000, 0, 1700000000000},        // a tie goes to the earlier
      {1700000001500, 2000, 1700000002000},     // half a second ahead
      {1700000009999, 9000, 1700000009000},     // same period
      {1700000000400, 9900, 1699999999900},     // previous period
  };
  for (const Case& c : cases) EXPECT_EQ(DataRecord::calibrateTime(c.a, c.b, 10000), c.expected) << c.a << " " << c.b;
}

TEST(RecordNames, DayOfYear) {
  struct Case {
    unsigned short year;
    unsigned char month, day;
    // 0 stands for a refused date.
    unsigned short expected;
  };
  // 1 March is 31 + 29 + 1 = 61 in 2000 but 60 in 1900, which is no leap year. Days are not held
  // against the month's length: 31 February counts as 31 + 31 = 62.
  const Case cases[] = {
      {2024, 2, 29, 60}, {2024, 12, 31, 366}, {2023, 12, 31, 365}, {2026, 12, 13, 347}, {2026, 1, 5, 5},
      {2000, 3, 1, 61},  {1900, 3, 1, 60},    {2051, 1, 1, 0},     {0, 1, 1, 0},        {2026, 13, 1, 0},
      {2026, 1, 32, 0},  {2026, 2, 31, 62},   {2026, 0, 9, 9},
  };
  // The int() casts below print month and day as numbers; an unsigned char would be streamed as a
  // character.
  for (const Case& c : cases)
    EXPECT_EQ(T820Pro_DataRecord::GetDayofYear(c.year, c.month, c.day), c.expected)
        << c.year << "-" << int(c.month) << "-" << int(c.day);
}
