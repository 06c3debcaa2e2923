#pragma once
// DateTime: a calendar date and time of day in six whole fields (year,
// month, day, hour, minute, second) for the older RINEX writer, set from the
// system clock, a ZDA record, a "YYYY-MM-DD" text or the dated names of a
// log folder, with the China-time shift (add8hour) and day arithmetic.
// A plain value; no field is checked or normalised beyond the carries below.

#include <string>

#include "shm.h"

class DateTime {
 public:
  DateTime();

  int GetYear() const { return year; }
  int GetMonth() const { return month; }
  int GetDay() const { return day; }
  int GetHour() const { return hour; }
  int GetMinute() const { return minute; }
  int GetSecond() const { return second; }
  void SetDate(int y, int m, int d);
  void SetTime(int h, int min, int s);

  std::string GetDate() const;      // year, 2-digit month, 2-digit day: "20210307"
  std::string GetTime() const;      // "9:5:7", no padding
  std::string GetDateTime() const;  // "2021-3-7 9:05:07", minute and second padded

  void SetDateFromSys();  // UTC
  void SetTimeFromSys();  // UTC
  void SetDateTimeFromSys();
  void SetDateFromZda(tga_Zda_Info zda);
  void SetTimeFromZda(tga_Zda_Info zda);  // from hhmmss.ss
  void SetDateTimeFromZda(tga_Zda_Info zda);
  // The date of the largest "yyyyMMdd..." name among the names listed before
  // the first one of 8 characters or fewer; 0-0-0 without one.
  void SetDateFromFile(const std::string& directory);
  void SetDateTimeFromFile(const std::string& directory);
  void SetDataFromString(const std::string& text);  // "YYYY-MM-DD"

  void add8hour();
  void add1day();
  static int maxdayofmonth(int y, int m);  // -1 for a month outside 1..12
  static bool rn(int y);                   // leap year

  bool equal(const DateTime& other) const;
  int GetDayOfYear() const;
  int GetSecondOfDay() const;

 private:
  void AdvanceDay();

  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};
