#pragma once
// GPS-week bookkeeping of one recording user of the older RINEX writer: the
// full GPS week of the ephemerides seen last and the smallest seen since the
// record was cleared, so that the navigation and observation writers can
// tell to which full week a 10-bit week or an epoch belongs when the week
// changes while a file is written. A plain record inside the user's record;
// only the thread that processes that user's logs touches it.

#include <cstdint>

struct COrbit {
  int32_t iStatus;       // 0 after initialisation and clearing; nothing sets another value
  int32_t iFirstWeek;    // smallest full week set since the last clearing; 0: none yet
  int32_t iWeek;         // full week set last
  double dSeconds;       // seconds of week set last (Galileo ephemerides)
  int32_t iLeapSeconds;  // GPS minus UTC, 18 until the GLONASS path stores the station's value
};

void COrbit_Init(COrbit* orbit);      // weeks and status 0, leap seconds 18, seconds kept
void COrbit_ClearAll(COrbit* orbit);  // weeks and status 0, seconds and leap seconds kept

// Stores a week, lifting a 10-bit week (at most 1023) by 1024, and keeps the
// smallest week seen in iFirstWeek.
void SetWeek(int week, COrbit* orbit);
// For an ephemeris of calendar year 2000 or later, lifts iWeek and
// iFirstWeek, each when at most 899, by 1024.
void AdjustWeek(int year, COrbit* orbit);
void SetSeconds(COrbit* orbit, double seconds);

int iGetWeek(const COrbit* orbit);
int iGetFirstWeek(const COrbit* orbit);
int IsOK(const COrbit* orbit);
