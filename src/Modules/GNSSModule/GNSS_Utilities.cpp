#include "GNSS_Utilities.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace Vandra_Module {
namespace GNSS_Utilities {

namespace {
constexpr int64_t kSecondsPerWeek = 604800;
constexpr int64_t kGpsEpoch = 315964800;  // 1980-01-06 00:00:00 after 1970-01-01
}  // namespace

Vandra::TimePoint GpsTimeToDateTime(long week, double seconds) {
  // Nothing the board sends comes near this; it keeps the sums below in range.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) seconds = 0;
  const double whole = std::floor(seconds);
  // The fraction is taken to the nearest microsecond: milliseconds of the
  // week divided by 1000 are seldom exact in binary.
  const int64_t fractionUs = static_cast<int64_t>(std::llround((seconds - whole) * 1e6));
  const int64_t us = (static_cast<int64_t>(week) * kSecondsPerWeek + kGpsEpoch + static_cast<int64_t>(whole)) * 1000000 +
                     fractionUs;
  return Vandra::TimePoint(Vandra::TimePoint::SystemMicroseconds(std::chrono::microseconds(us)));
}

int ResolveGpsWeek(int broadcastWeek, int nearWeek) {
  const int week = broadcastWeek & 1023;
  if (nearWeek <= 0) return week + 2048;
  const int eras = static_cast<int>(std::lround((nearWeek - week) / 1024.0));
  return week + 1024 * (eras < 0 ? 0 : eras);
}

int WeekOfReference(int headerWeek, int headerMilliseconds, double reference) {
  const double headerSeconds = headerMilliseconds / 1000.0;
  if (reference - headerSeconds > 302400) return headerWeek - 1;
  if (reference - headerSeconds < -302400) return headerWeek + 1;
  return headerWeek;
}

int FullGpsWeek(int broadcastWeek, int headerWeek, int headerMilliseconds, double toe) {
  const int week = ResolveGpsWeek(broadcastWeek, headerWeek);
  return headerWeek > 0 ? WeekOfReference(week, headerMilliseconds, toe) : week;
}

std::array<double, 3> MarkerBelowAntenna(double x, double y, double z, double height) {
  // No place on the Earth (the origin: no position yet).
  constexpr double kNearestSurface = 6.0e6;
  if (std::hypot(x, y, z) < kNearestSurface) return {x, y, z};
  const double p = std::hypot(x, y);
  // Geodetic latitude by fixed-point iteration (converges to far below a
  // micro-radian in a few steps anywhere near the Earth's surface).
  constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);
  double latitude = std::atan2(z, p * (1 - kE2));
  for (int i = 0; i < 8; ++i) {
    const double s = std::sin(latitude);
    const double n = kA / std::sqrt(1 - kE2 * s * s);
    latitude = std::atan2(z + kE2 * n * s, p);
  }
  const double longitude = std::atan2(y, x);
  const double up[3] = {std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude),
                        std::sin(latitude)};
  return {x - height * up[0], y - height * up[1], z - height * up[2]};
}

namespace PRN {

namespace {
struct Range {
  int first, last, system, offset;
};
// Tested in this order; the first match wins.
constexpr Range kRanges[] = {
    {1, 32, 0, 0}, {38, 64, 1, 37}, {71, 106, 3, 70}, {141, 203, 4, 140}, {131, 140, 5, 130}, {213, 222, 5, 212},
};
const Range* Find(int n) {
  for (const Range& r : kRanges) {
    if (n >= r.first && n <= r.last) return &r;
  }
  return nullptr;
}
}  // namespace

int GetPrnSystem(int number) {
  const Range* r = Find(number);
  return r ? r->system : -1;
}

int GetPrnOffset(int number) {
  const Range* r = Find(number);
  return r ? number - r->offset : number;
}

}  // namespace PRN
}  // namespace GNSS_Utilities
}  // namespace Vandra_Module
