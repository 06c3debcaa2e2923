#pragma once
// Time through the whole station program.
//
// TimePoint: an instant on the system (wall) clock as a signed 64-bit count
// of microseconds since 1970-01-01 00:00:00 UTC. A plain value: copied freely,
// nothing owned, usable on any thread. Whole seconds stay 64-bit wide on the
// 32-bit board too, so nothing here wraps in 2038.
//
// UTC: calendar fields read at a zone offset (seconds east of UTC), so it
// carries local times as well. UTC::Format is the system's one date-pattern
// language: the tokens "yyyy", "yy", "MM", "dd", "HH", "mm", "ss" and "SSS",
// case-sensitive, the first occurrence of each replaced, no escape.
//
// SteadySeconds: the monotonic clock in seconds, for waits, paces and
// budgets that a change of the wall clock must not move.

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "Vandra_Utilities_String.h"

namespace Vandra {

class TimePoint;

class UTC {
 public:
  UTC() = default;
  // `second` may carry a fraction: its floor goes to `second`, the rest to
  // `fraction`.
  UTC(int year_, int month_, int day_, int hour_, int minute_, double second_, int timezone_second_)
      : year(year_),
        month(month_),
        day(day_),
        hour(hour_),
        minute(minute_),
        second(static_cast<std::int32_t>(std::floor(second_))),
        fraction(second_ - std::floor(second_)),
        timezone_second(timezone_second_) {}
  UTC(const tm& fields, double fraction_, int timezone_second_)
      : year(fields.tm_year + 1900),
        month(fields.tm_mon + 1),
        day(fields.tm_mday),
        hour(fields.tm_hour),
        minute(fields.tm_min),
        second(fields.tm_sec),
        fraction(fraction_),
        timezone_second(timezone_second_) {}

  double Second_Double() const { return second + fraction; }

  // Offset of the local zone east of UTC in effect now (re-entrant; safe on
  // every logging thread).
  static std::int32_t Get_System_TimeZone_Second() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int32_t>(local.tm_gmtoff);
  }
  static double Get_System_TimeZone_Hour() { return Get_System_TimeZone_Second() / 3600.0; }

  std::string Format(std::string pattern) const {
    // One digit text YYYYMMDDhhmmss.ffffff, then slices of it per token.
    const std::string digits = Utilities_String::format("%04d%02d%02d%02d%02d%09.6f", year, month, day, hour, minute,
                                                        Second_Double());
    struct Token {
      const char* text;
      std::size_t pos;
      std::size_t len;
    };
    static const Token tokens[] = {{"yyyy", 0, 4}, {"yy", 2, 2},  {"MM", 4, 2},  {"dd", 6, 2},
                                   {"HH", 8, 2},   {"mm", 10, 2}, {"ss", 12, 2}, {"SSS", 15, 3}};
    for (const Token& t : tokens) {
      const std::size_t p = pattern.find(t.text);
      if (p == std::string::npos) continue;
      const std::string slice = t.pos < digits.size() ? digits.substr(t.pos, t.len) : std::string();
      pattern.replace(p, std::char_traits<char>::length(t.text), slice);
    }
    return pattern;
  }

  // The instant these fields name; out-of-range fields are normalised as
  // timegm does. A failed conversion is logged and the value used anyway.
  TimePoint ToTimePoint() const;

  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  double fraction = 0;
  std::int32_t timezone_second = 0;
};

class TimePoint {
 public:
  using SystemMicroseconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  TimePoint() = default;
  explicit TimePoint(const SystemMicroseconds& tp) : us(tp.time_since_epoch().count()) {}
  explicit TimePoint(const timespec& ts)
      : us(static_cast<std::int64_t>(ts.tv_sec) * 1000000 + static_cast<std::int64_t>(ts.tv_nsec) / 1000) {}
  // Whole seconds since the epoch. `long` is a 32-bit time_t on the board;
  // `long long` carries seconds past 2038 there.
  explicit TimePoint(const long& seconds) : us(static_cast<std::int64_t>(seconds) * 1000000) {}
  explicit TimePoint(const long long& seconds) : us(static_cast<std::int64_t>(seconds) * 1000000) {}
  explicit TimePoint(int seconds) : us(static_cast<std::int64_t>(seconds) * 1000000) {}
  // Seconds with a fraction; microseconds cut toward zero.
  explicit TimePoint(double seconds) : us(static_cast<std::int64_t>(seconds * 1000000.0)) {}

  static TimePoint Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return TimePoint(ts);
  }

  // Calendar fields read at a zone offset given in hours.
  static TimePoint FromUTC(int year, int month, int day, int hour, int minute, double second, double zone_hours) {
    return UTC(year, month, day, hour, minute, second, static_cast<int>(zone_hours * 3600)).ToTimePoint();
  }

  std::int64_t Timestamp() const { return us / 1000000; }
  std::int64_t Timestamp_MS() const { return us / 1000; }
  double Timestamp_Double() const { return static_cast<double>(us * 1000) / 1e9; }

  TimePoint operator+(double seconds) const {
    TimePoint t;
    t.us = us + static_cast<std::int64_t>(seconds * 1000000.0);
    return t;
  }
  // Difference in seconds.
  double operator-(const TimePoint& other) const { return static_cast<double>(us - other.us) / 1000000.0; }
  bool operator<(const TimePoint& other) const { return us < other.us; }
  bool operator>=(const TimePoint& other) const { return us >= other.us; }
  bool operator==(const TimePoint& other) const { return us == other.us; }
  bool operator!=(const TimePoint& other) const { return us != other.us; }

  // Cut to a whole multiple of n seconds counted from the epoch (align(1):
  // whole second; align(3600): whole UTC hour). n below 1 counts as 1.
  TimePoint align(int n) const {
    if (n < 1) n = 1;
    const std::int64_t s = Timestamp() / n * n;
    TimePoint t;
    t.us = s * 1000000;
    return t;
  }

  UTC ToUTC(int timezone_second) const {
    // The fraction from the whole microseconds: through a double of the
    // nanoseconds since 1970, a quarter second came out as .2499998.
    std::int64_t rest = us % 1000000;
    if (rest < 0) rest += 1000000;
    const time_t shifted = static_cast<time_t>(Timestamp() + timezone_second);
    tm fields{};
    gmtime_r(&shifted, &fields);
    return UTC(fields, static_cast<double>(rest) / 1e6, timezone_second);
  }
  // Today's offset is applied whatever the date of this time point.
  UTC ToLocal() const { return ToUTC(UTC::Get_System_TimeZone_Second()); }

  std::string Format(std::string pattern, double zone_hours) const {
    return ToUTC(static_cast<int>(zone_hours * 3600)).Format(pattern);
  }
  std::string Format_Local(std::string pattern) const { return ToLocal().Format(pattern); }
  std::string Format_UTC(std::string pattern) const { return ToUTC(0).Format(pattern); }

  // Sets the system clock to this time (local time through "date -s");
  // defined with the shell-command runner.
  void SetToSystem();

  // Five level-200 log lines: UTC, local time and the three time stamps.
  void Print();

 private:
  std::int64_t us = 0;
};


// Seconds on the monotonic clock (its origin is arbitrary).
inline double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace Vandra
