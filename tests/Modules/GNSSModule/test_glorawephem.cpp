// GLONASS raw ephemeris log: strings 1-4 built from a published ephemeris
// and from edge values, the reference time moved onto t_b, and the logs
// that must leave the ephemeris marked undecoded.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EphemerisFrames.h"
#include "GNSS_GLORAWEPHEM.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

GNSS_GLORAWEPHEM Decode(const GlonassEphemerisCounts& c, uint32_t week, uint32_t ms, int slot = 12,
                        int channel = -1) {
  return GNSS_GLORAWEPHEM(FramedLog(792, GloRawEphemBody(slot, channel, week, ms, GlonassStrings(c))));
}

TEST(GloRawEphem, PublishedEphemerisDecodes) {
  const PublishedGlonassEphemeris p = PublishedGlonassR12();
  const double x = p.x, vx = p.vx, ax = p.ax, y = p.y, vy = p.vy, ay = p.ay, z = p.z, vz = p.vz, az = p.az;
  const double tau = p.tau, gamma = p.gamma;
  const GNSS_GLORAWEPHEM e = Decode(p.counts, p.week, p.milliseconds, p.slot, p.channel);
  ASSERT_TRUE(e.Decoded);
  EXPECT_EQ(e.MessageId, 792);
  EXPECT_EQ(e.Slot, 12);
  EXPECT_EQ(e.FrequencyChannel, -1);
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"PositionX", e.PositionX, x},     {"PositionY", e.PositionY, y},   {"PositionZ", e.PositionZ, z},
      {"VelocityX", e.VelocityX, vx},    {"VelocityY", e.VelocityY, vy},  {"VelocityZ", e.VelocityZ, vz},
      {"AccelerationX", e.AccelerationX, ax}, {"AccelerationY", e.AccelerationY, ay},
      {"AccelerationZ", e.AccelerationZ, az}, {"TauN", e.TauN, tau},      {"GammaN", e.GammaN, gamma},
  };
  for (const auto& f : fields) EXPECT_NEAR(f.got, f.want, 1e-11 * std::fabs(f.want)) << f.name;
  EXPECT_EQ(e.Tb, 47700);
  EXPECT_EQ(e.Tk, 36900);  // 10:15:00 UTC
  EXPECT_EQ(e.Age, 3);
  EXPECT_EQ(e.Health, 0);
  EXPECT_EQ(e.TimeCorrection, 18);  // the leap seconds between GPS and UTC
  EXPECT_EQ(e.Week, 2438);
  EXPECT_EQ(e.Time, 36900.0);
}

TEST(GloRawEphem, UnsignedAndSignMagnitudeFields) {
  GlonassEphemerisCounts c;
  c.en = 20;             // would read -4 if taken as signed
  c.tau = -((1 << 21) - 1);  // all tau bits set, right before delta tau
  c.deltaTau = 3;
  c.bn = 4;              // malfunction bit
  c.x = -1, c.vy = -((1 << 23) - 1), c.az = -15, c.gamma = -1023;
  const GNSS_GLORAWEPHEM e = Decode(c, 2000, 0);
  EXPECT_EQ(e.Age, 20);
  EXPECT_EQ(e.DeltaTauN, 3 * std::ldexp(1, -30));
  EXPECT_EQ(e.TauN, -((1 << 21) - 1) * std::ldexp(1, -30));
  EXPECT_EQ(e.Health, 1);
  EXPECT_EQ(e.PositionX, -std::ldexp(1, -11));
  EXPECT_EQ(e.VelocityY, -((1 << 23) - 1) * std::ldexp(1, -20));
  EXPECT_EQ(e.AccelerationZ, -15 * std::ldexp(1, -30));
  EXPECT_EQ(e.GammaN, -1023 * std::ldexp(1, -40));
}

TEST(GloRawEphem, FrameTimeIsSecondsOfTheUtcDay) {
  struct Case {
    int h, m, half, want;
  };
  const Case cases[] = {{1, 0, 0, 79200}, {4, 0, 1, 3630}, {3, 0, 0, 0}, {2, 59, 1, 86370}, {23, 59, 1, 75570}};
  for (const auto& k : cases) {
    GlonassEphemerisCounts c;
    c.tkHours = k.h, c.tkMinutes = k.m, c.tkHalfMinute = k.half;
    EXPECT_EQ(Decode(c, 2000, 0).Tk, k.want) << k.h << ":" << k.m << " half " << k.half;
  }
}

TEST(GloRawEphem, ReferenceTimeMovesOntoTb) {
  struct Case {
    uint32_t ms;
    int tbMinutes;  // Moscow minutes of the day
    int wantCorrection;
    uint16_t wantWeek;
    double wantTime;
  };
  const Case cases[] = {
      {100000, 180, 100, 2000, 0},             // 03:00 Moscow = 00:00 UTC
      {50000, 195, -850, 2000, 900},           // 03:15
      {10000, 165, 910, 1999, 604800 - 900},   // 02:45: t_b of the week before
      {604790000, 180, -10, 2000, 604800},     // Saturday 23:59:50, t_b at the next midnight UTC
  };
  for (const auto& k : cases) {
    GlonassEphemerisCounts c;
    c.tb = k.tbMinutes / 15;
    const GNSS_GLORAWEPHEM e = Decode(c, 2000, k.ms);
    EXPECT_EQ(e.Tb, k.tbMinutes * 60);
    EXPECT_EQ(e.TimeCorrection, k.wantCorrection) << k.ms;
    EXPECT_EQ(e.Week, k.wantWeek) << k.ms;
    EXPECT_EQ(e.Time, k.wantTime) << k.ms;
  }
}

TEST(GloRawEphem, LogsThatCannotBeDecodedAreMarkedSo) {
  GlonassEphemerisCounts c;
  c.x = 12345;
  const auto strings = GlonassStrings(c);
  auto withFive = strings;
  withFive.push_back(strings[0]);

  // Five records: nothing of the strings is taken, the header fields are.
  GNSS_GLORAWEPHEM five(FramedLog(792, GloRawEphemBody(12, 3, 2000, 5000, withFive)));
  EXPECT_FALSE(five.Decoded);
  EXPECT_EQ(five.decode(), -301);
  EXPECT_EQ(five.Slot, 12);
  EXPECT_EQ(five.FrequencyChannel, 3);
  EXPECT_EQ(five.Week, 2000);
  EXPECT_EQ(five.Time, 5.0);
  EXPECT_EQ(five.PositionX, 0.0);

  // A count of 4 with only three records in the body.
  std::vector<std::string> three(strings.begin(), strings.begin() + 3);
  GNSS_GLORAWEPHEM shortBody(FramedLog(792, GloRawEphemBody(12, 3, 2000, 5000, three, 4)));
  EXPECT_FALSE(shortBody.Decoded);
  EXPECT_EQ(shortBody.decode(), -301);

  // A slot field below 38.
  GNSS_GLORAWEPHEM noSlot(FramedLog(792, GloRawEphemBody(0, 0, 2000, 5000, strings)));
  EXPECT_FALSE(noSlot.Decoded);
  EXPECT_EQ(noSlot.decode(), -301);
  EXPECT_EQ(noSlot.Slot, 0);

  // Any other log number is left alone.
  GNSS_GLORAWEPHEM other(FramedLog(723, GloRawEphemBody(12, 3, 2000, 5000, strings)));
  EXPECT_FALSE(other.Decoded);
  EXPECT_EQ(other.decode(), 1);
  EXPECT_EQ(other.MessageId, 723);
  EXPECT_EQ(other.Slot, 0);
  EXPECT_EQ(other.PositionX, 0.0);

  // The same strings in a good log decode.
  EXPECT_EQ(GNSS_GLORAWEPHEM(FramedLog(792, GloRawEphemBody(12, 3, 2000, 5000, strings))).PositionX,
            12345 * std::ldexp(1, -11));
}

}  // namespace
