#pragma once
// GPS time in calendar form for the older recorder and RINEX writer and for
// the station control process: `HMS_WEEK` turns a GPS week and seconds of
// week into year, month, day, hour, minute and seconds, without leap
// seconds (GPS time, not UTC). `HMS_TIME` and `HMS_operator` split seconds
// into a time of day. Plain functions without state, safe on any thread;
// the caller owns the result record.
//
// The calendar rule holds for 1901 to 2099 (every fourth year a leap year).

struct CCalendarTime {
  int iYear;       // four digits
  int iMonth;      // 1-12
  int iDay;        // 1-31
  int iHour;       // 0-23
  int iMinute;     // 0-59
  double dSecond;  // seconds within the minute with fraction, never negative
};

// Fills all six fields of `out`. A time within a few milliseconds of a whole
// minute or hour is taken as that boundary only when it lies at or past it:
// an instant just before it keeps its minute (23:59:59.999 stays on its day).
void HMS_WEEK(int week, CCalendarTime* out, double secondsOfWeek);

// Date 1988-01-06 and the time of day of `seconds` (taken modulo one day).
void HMS_TIME(CCalendarTime* out, double seconds);
// The same time of day, the date untouched and the seconds not made
// positive.
void HMS_operator(CCalendarTime* out, double seconds);
