#include "rinex_gpstime.h"

#include <cmath>

namespace {

// Truncation toward zero that stays defined for any double: NaN gives 0,
// values beyond the bounds give the bound.
long long TruncClamp(double x, long long bound) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(bound)) return bound;
  if (x <= -static_cast<double>(bound)) return -bound;
  return static_cast<long long>(x);
}

// Days before each month; entry 12 is the length of the year.
const int kCumCommon[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int kCumLeap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

constexpr long long kMjdBound = 1000000000;  // keeps the year within an int
constexpr long long kSecondsBound = 4000000000000000000LL;

}  // namespace

void HMS_WEEK(int week, CCalendarTime* out, double secondsOfWeek) {
  const long long mjd = TruncClamp(static_cast<double>(week) * 7 + secondsOfWeek / 86400 + 44244, kMjdBound);
  const double f = std::isfinite(secondsOfWeek) ? std::fmod(secondsOfWeek, 86400) / 86400 : 0;

  const long long d = mjd - 15385;  // days since 1901-01-01
  const long long n = d / 1461;
  const long long r = d - 1461 * n;
  const long long y = r / 365 - r / 1460;
  out->iYear = static_cast<int>(1901 + 4 * n + y);
  const long long doy = r - 365 * y + 1;

  // The 1e-6 absorbs rounding of f, so that a whole hour or minute is not
  // shown as the one before it with 59.99999... seconds.
  int hour = static_cast<int>(TruncClamp(f * 24 + 1e-6, 24));
  int minute = static_cast<int>(TruncClamp(f * 1440 - hour * 60.0 + 1e-6, 1440));
  double second = f * 86400 - hour * 3600.0 - minute * 60.0;
  if (f >= 0 && second < -1e-7) {
    // The same 1e-6 pushed an instant up to 3.6 ms before an hour (60 us
    // before a minute) past it, which gave hour 24 on the old day or a time
    // shown ahead of itself: give the minute back.
    if (--minute < 0) {
      minute = 59;
      --hour;
    }
    second += 60;
  }
  out->iHour = hour;
  out->iMinute = minute;
  out->dSecond = std::fabs(second);

  const int* cum = (out->iYear % 4 == 0) ? kCumLeap : kCumCommon;
  long long m = TruncClamp(static_cast<double>(doy) * 0.032, 11);
  if (m < 0) m = 0;  // days before 1901, outside the rule: keep the table in reach
  const long long k = doy > cum[m + 1] ? 1 : 0;
  out->iMonth = static_cast<int>(m + k + 1);
  out->iDay = static_cast<int>(doy - cum[m + k]);
}

namespace {

void TimeOfDay(CCalendarTime* out, double seconds, bool positive) {
  const long long whole = TruncClamp(seconds, kSecondsBound);
  const long long s = whole % 86400;
  out->iHour = static_cast<int>(s / 3600);
  out->iMinute = static_cast<int>((s % 3600) / 60);
  const double rest = seconds - static_cast<double>(whole / 86400) * 86400.0 - out->iHour * 3600.0 - out->iMinute * 60.0;
  out->dSecond = positive ? std::fabs(rest) : rest;
}

}  // namespace

void HMS_TIME(CCalendarTime* out, double seconds) {
  out->iYear = 1988;
  out->iMonth = 1;
  out->iDay = 6;
  TimeOfDay(out, seconds, true);
}

void HMS_operator(CCalendarTime* out, double seconds) { TimeOfDay(out, seconds, false); }
