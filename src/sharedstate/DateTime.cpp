/*
 * Keeps a date and time in six plain integers and fills them from the clock, a ZDA record, a text
 * or log file names. The setters funnel into SetDate and SetTime, which store what they are given
 * without a range check. The combined system and ZDA setters load UTC first and call add8hour
 * last, because its carry may change day, month and year. AdvanceDay does that carry and relies on
 * maxdayofmonth, so it needs a valid date to start from.
 */
#include "DateTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dir_text.h"

namespace {

// Decimal value of text[pos, pos + len), read as atoi would read it; 0 when
// the text is shorter.
int Digits(const std::string& text, std::size_t pos, std::size_t len) {
  // substr throws when pos lies beyond the end, so short texts leave here.
  if (pos >= text.size()) return 0;
  return std::atoi(text.substr(pos, len).c_str());
}

std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm;
}

// A ZDA time of day as a whole number of seconds-with-digits (hhmmss); a
// value that is no time of day counts as 0.
long long ZdaClock(float utc) {
  const double t = utc;
  // Converting NaN, infinity or an out-of-range value to an integer is undefined, hence the test
  // before the cast.
  if (!std::isfinite(t) || t < 0 || t >= 1e7) return 0;
  return static_cast<long long>(t);
}

}  // namespace

DateTime::DateTime() : year(0), month(0), day(0), hour(0), minute(0), second(0) {}

void DateTime::SetDate(int y, int m, int d) {
  year = y;
  month = m;
  day = d;
}

void DateTime::SetTime(int h, int min, int s) {
  hour = h;
  minute = min;
  second = s;
}

std::string DateTime::GetDate() const {
  char text[48];
  std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
  return text;
}

std::string DateTime::GetTime() const {
  char text[48];
  std::snprintf(text, sizeof text, "%d:%d:%d", hour, minute, second);
  return text;
}

std::string DateTime::GetDateTime() const {
  char text[96];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

void DateTime::SetDateFromSys() {
  const std::tm tm = UtcNow();
  SetDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void DateTime::SetTimeFromSys() {
  const std::tm tm = UtcNow();
  SetTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void DateTime::SetDateTimeFromSys() {
  SetTimeFromSys();
  SetDateFromSys();
  add8hour();
}

void DateTime::SetDateFromZda(tga_Zda_Info zda) { SetDate(zda.Year, zda.Month, zda.Day); }

void DateTime::SetTimeFromZda(tga_Zda_Info zda) {
  const long long t = ZdaClock(zda.Utc);
  // 123519.5 gives t = 123519, then 12, 35 and 19; the fraction is dropped.
  SetTime(static_cast<int>(t / 10000), static_cast<int>(t / 100 % 100), static_cast<int>(t % 100));
}

void DateTime::SetDateTimeFromZda(tga_Zda_Info zda) {
  SetDateFromZda(zda);
  SetTimeFromZda(zda);
  add8hour();
}

void DateTime::SetDateFromFile(const std::string& directory) {
  std::vector<std::string> names;
  traverse_dir(directory, names);
  std::string best = "00000000_ABC.log";
  // Below any dated name, so the first candidate wins even with value 0; equal dates keep the
  // earlier listed name.
  long best_value = -1;
  for (const std::string& name : names) {
    if (name.size() <= 8) break;
    const long value = std::strtol(name.substr(0, 8).c_str(), nullptr, 10);
    if (value > best_value) {
      best_value = value;
      best = name;
    }
  }
  SetDate(Digits(best, 0, 4), Digits(best, 4, 2), Digits(best, 6, 2));
}

void DateTime::SetDateTimeFromFile(const std::string& directory) {
  // A year of 2018 or later is kept and the folder is not listed.
  if (year <= 2017) SetDateFromFile(directory);
  SetTimeFromSys();
}

void DateTime::SetDataFromString(const std::string& text) {
  // Offsets 5 and 8 step over the separators, so month and day need two digits each.
  SetDate(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
}

void DateTime::AdvanceDay() {
  ++day;
  const int length = maxdayofmonth(year, month);
  if (day > length) {
    day -= length;
    ++month;
  }
  if (month > 12) {
    month -= 12;
    ++year;
  }
}

// Not idempotent: each call shifts again. 2021-12-31 20:00 becomes hour 28, then 4, and the day
// carry ends at 2022-1-1.
void DateTime::add8hour() {
  hour += 8;
  if (hour > 23) {
    hour -= 24;
    AdvanceDay();
  }
}

void DateTime::add1day() { AdvanceDay(); }

int DateTime::maxdayofmonth(int y, int m) {
  switch (m) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return rn(y) ? 29 : 28;
    default: return -1;
  }
}

bool DateTime::rn(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

bool DateTime::equal(const DateTime& other) const {
  return year == other.year && month == other.month && day == other.day && hour == other.hour &&
         minute == other.minute && second == other.second;
}

int DateTime::GetDayOfYear() const {
  int days = day;
  // 2021-3-7 gives 7 + 31 + 28 = 66; the bound of 12 keeps the -1 of an invalid month out of the
  // sum.
  for (int m = 1; m < month && m <= 12; ++m) days += maxdayofmonth(year, m);
  return days;
}

int DateTime::GetSecondOfDay() const { return hour * 3600 + minute * 60 + second; }
