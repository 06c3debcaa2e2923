/*
 * Dates a decoded ephemeris, with one overload per record type: each picks a full GPS week and a
 * second of that week, then has GpsTimeToDateTime join them.
 */
#include "GNSS_EphemerisEpoch.h"

#include "GNSS_Utilities.h"

namespace Vandra_Module {

Vandra::TimePoint EphemerisEpoch(const GNSS_RAWEPHEM& e) {
  return GNSS_Utilities::GpsTimeToDateTime(GNSS_Utilities::FullGpsWeek(e.Week, e.week, e.milliseconds, e.Toe), e.Toe);
}

Vandra::TimePoint EphemerisEpoch(const GNSS_GLORAWEPHEM& e) {
  return GNSS_Utilities::GpsTimeToDateTime(e.Week, e.Time);
}

Vandra::TimePoint EphemerisEpoch(const GNSS_GALRAWEPHEM& e) {
  return GNSS_Utilities::GpsTimeToDateTime(GNSS_Utilities::WeekOfReference(e.week, e.milliseconds, e.Toe), e.Toe);
}

// WN 900 with Toc 7200 becomes second 7200 of GPS week 2256.
Vandra::TimePoint EphemerisEpoch(const GNSS_BD2RAWEPHEM& e) {
  // BeiDou week 0 began with GPS week 1356.
  return GNSS_Utilities::GpsTimeToDateTime(static_cast<long>(e.WN) + 1356, e.Toc);
}

}  // namespace Vandra_Module
