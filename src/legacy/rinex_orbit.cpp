/*
 * Holds week state that later calls read back: clearing resets the minimum week, so the next
 * SetWeek starts a new one, while seconds and leap seconds survive.
 */
#include "rinex_orbit.h"

void COrbit_Init(COrbit* orbit) {
  COrbit_ClearAll(orbit);
  orbit->iLeapSeconds = 18;
}

void COrbit_ClearAll(COrbit* orbit) {
  orbit->iStatus = 0;
  orbit->iFirstWeek = 0;
  orbit->iWeek = 0;
}

void SetWeek(int week, COrbit* orbit) {
  if (week <= 1023) week += 1024;
  // Zero or less means no minimum yet, so the first week after a clearing is taken.
  if (orbit->iFirstWeek <= 0 || orbit->iFirstWeek > week) orbit->iFirstWeek = week;
  orbit->iWeek = week;
}

void AdjustWeek(int year, COrbit* orbit) {
  if (year < 2000) return;
  // The threshold is 900, not 1024: a week of 900 or more is taken as full.
  if (orbit->iWeek <= 899) orbit->iWeek += 1024;
  if (orbit->iFirstWeek <= 899) orbit->iFirstWeek += 1024;
}

void SetSeconds(COrbit* orbit, double seconds) { orbit->dSeconds = seconds; }

int iGetWeek(const COrbit* orbit) { return orbit->iWeek; }
int iGetFirstWeek(const COrbit* orbit) { return orbit->iFirstWeek; }
int IsOK(const COrbit* orbit) { return orbit->iStatus; }
