/*
 * Checks how a satellite number splits into a system code and an offset within that system, and
 * how a GPS week and its seconds become a Unix time.
 */
#include <gtest/gtest.h>

#include "GNSS_Utilities.h"

using namespace Vandra_Module::GNSS_Utilities;

TEST(SatelliteNumbering, RangesAndTheirEdges) {
  struct Case { int number, system, offset; };
  // Ranges are entered at both ends: 38 gives offset 1 and 64 gives 27. A number outside them gets
  // system -1 and comes back unchanged as its offset, negative ones included.
  const Case cases[] = {
      {1, 0, 1},     {32, 0, 32},   {38, 1, 1},    {64, 1, 27},  {71, 3, 1},    {106, 3, 36},
      {131, 5, 1},   {140, 5, 10},  {141, 4, 1},   {203, 4, 63}, {213, 5, 1},   {222, 5, 10},
      {0, -1, 0},    {33, -1, 33},  {37, -1, 37},  {65, -1, 65}, {70, -1, 70},  {107, -1, 107},
      {130, -1, 130}, {204, -1, 204}, {212, -1, 212}, {223, -1, 223}, {-5, -1, -5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PRN::GetPrnSystem(c.number), c.system) << c.number;
    EXPECT_EQ(PRN::GetPrnOffset(c.number), c.offset) << c.number;
  }
}

TEST(GpsTime, WeekAndSecondsOnTheUnixCount) {
  EXPECT_EQ(GpsTimeToDateTime(0, 0).Timestamp_MS(), 315964800000LL);
  // 2000 * 604800 + 315964800 + 345600.25 = 1525910400.25 s; no leap seconds are taken off.
  EXPECT_EQ(GpsTimeToDateTime(2000, 345600.25).Timestamp_MS(), 1525910400250LL);
  // Milliseconds of the week survive the division by 1000 exactly.
  for (int ms : {1, 7, 123, 999, 604799999}) {
    EXPECT_EQ(GpsTimeToDateTime(1761, ms / 1000.0).Timestamp_MS(), (1761LL * 604800 + 315964800) * 1000 + ms) << ms;
  }
  // Past 2038 on every build.
  EXPECT_EQ(GpsTimeToDateTime(3500, 0).Timestamp(), 3500LL * 604800 + 315964800);
}
