#pragma once
// Satellite numbering, GNSS time and the marker under the antenna, shared
// by the decoders, the receive path and the RINEX writers. Stateless; safe
// on any thread.
//
// The unified satellite number names satellites of every system with one
// integer: GPS 1-32, GLONASS 38-64 (slot + 37), Galileo 71-106 (+ 70),
// QZSS 131-140 (+ 130, the raw ephemerides) and 213-222 (+ 212, the range
// logs), BeiDou 141-203 (+ 140). System codes: 0 GPS, 1 GLONASS, 3 Galileo,
// 4 BeiDou, 5 QZSS, -1 none.

#include <array>

#include "Vandra_TimePoint.h"

namespace Vandra_Module {
namespace GNSS_Utilities {

// GPS week and seconds of the week as a time point counted from 1970-01-01
// without leap seconds (GPS time on a Unix-like count).
Vandra::TimePoint GpsTimeToDateTime(long week, double seconds);

// The full GPS week of a week number broadcast modulo 1024: the one nearest
// to `nearWeek` (a full week known to be close, such as a log header's).
// Without such a week (`nearWeek` 0 or less) it is taken in the era that
// began in April 2019 (the broadcast number plus 2048).
int ResolveGpsWeek(int broadcastWeek, int nearWeek);

// The week of a reference time given in seconds of the week, seen from a
// log header's week and milliseconds: a time more than half a week after
// the header's belongs to the week before, one more than half a week
// before it to the week after.
int WeekOfReference(int headerWeek, int headerMilliseconds, double reference);

// The full GPS week to go with `toe`: the broadcast week (modulo 1024)
// taken nearest to the week of the log's header, moved to the week of
// `toe` when the reference time lies in the neighbouring week. Without a
// header week (0 or less), the broadcast week of the era from April 2019.
int FullGpsWeek(int broadcastWeek, int headerWeek, int headerMilliseconds, double toe);

// The marker under an antenna: the ECEF point (metres) `height` metres
// below (x, y, z) along the WGS 84 ellipsoid's normal there. The board
// reports where its antenna is (a base is fixed at the marker plus the
// antenna's height); a RINEX header gives the marker and the antenna's
// height apart, and a reader adds them. A point that is no place on the
// Earth (within 6,000 km of its centre: the origin when there is no
// position yet) comes back as it is.
std::array<double, 3> MarkerBelowAntenna(double x, double y, double z, double height);

namespace PRN {
// The system code of a unified satellite number.
int GetPrnSystem(int number);
// The number within its system (the number itself when it has none).
int GetPrnOffset(int number);
}  // namespace PRN

}  // namespace GNSS_Utilities
}  // namespace Vandra_Module
