// GPS/QZSS raw ephemeris log: subframes built from broadcast counts and
// decoded back; satellite numbers, signs, the URA table and the failures
// that must leave the ephemeris marked undecoded.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EphemerisFrames.h"
#include "GNSS_RAWEPHEM.h"
#include "Vandra_Logger.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The constructor itself decodes the body, so callers can read the members at once. Pass id 1331
// for QZSS; the default 41 is the GPS log.
GNSS_RAWEPHEM Decode(const GpsEphemerisCounts& c, uint16_t id = 41) {
  return GNSS_RAWEPHEM(FramedLog(id, RawEphemBody(c)));
}

// Full double precision matters: the rounded 3.1415926535898 of the GPS interface specification is
// about 15 units in the last place away, and EXPECT_DOUBLE_EQ allows 4.
const double kPi = 3.141592653589793;

TEST(RawEphem, EverySignedFieldKeepsItsSignAndScale) {
  // The most negative count of every signed field, and unsigned fields with
  // their top bit set, so that a wrong width or a missed word shows.
  GpsEphemerisCounts c;
  c.prn = 17;
  // IODC has ten bits, and its low eight, 0xA5, match both IODE values below, so the three
  // subframes belong to one issue.
  c.week = 1023, c.ura = 3, c.iodc = 0x3A5, c.tgd = -128, c.toc = 0xFFFF;
  c.af2 = -128, c.af1 = -32768, c.af0 = -(1 << 21);
  c.iode2 = 0xA5, c.crs = -32768, c.deltaN = -32768, c.m0 = INT32_MIN, c.cuc = -32768;
  // Setting the top and bottom bits of sqrtA exposes a loss at either end of a value that is split
  // across two words.
  c.e = 0xFFFFFFFFLL, c.cus = -32768, c.sqrtA = 0x80000001LL, c.toe = 0xFFFF;
  c.cic = -32768, c.omega0 = INT32_MIN, c.cis = -32768, c.i0 = INT32_MIN, c.crc = -32768;
  c.omega = INT32_MIN, c.omegaDot = -(1 << 23), c.iode3 = 0xA5, c.idot = -(1 << 13);
  const GNSS_RAWEPHEM e = Decode(c);
  ASSERT_TRUE(e.Decoded);
  EXPECT_EQ(e.PRN, 17);
  // The week is expected as the ten-bit broadcast count, not extended to a full GPS week.
  EXPECT_EQ(e.Week, 1023);
  EXPECT_EQ(e.URA, 6);
  EXPECT_EQ(e.IODC, 0x3A5);
  EXPECT_EQ(e.IODE, 0xA5);
  // 65535 counts of 16 s make 1048560 s, more than the 604800 s of a week. The value must come out
  // as scaled, neither wrapped nor refused.
  EXPECT_EQ(e.ToeSeconds, 0xFFFF * 16);
  // Angles are broadcast in semicircles and expected in radians: M0 is -2^31 counts times 2^-31,
  // or -1 semicircle, hence -pi. The factor 3.571577341960839e-13 is pi times 2^-43, for the
  // angular rates.
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"TGD", e.TGD, -128 * std::ldexp(1, -31)},
      {"Toc", e.Toc, 0xFFFF * 16.0},
      {"Af2", e.Af2, -128 * std::ldexp(1, -55)},
      {"Af1", e.Af1, -32768 * std::ldexp(1, -43)},
      {"Af0", e.Af0, -std::ldexp(1, -10)},
      {"Crs", e.Crs, -32768 / 32.0},
      {"DeltaN", e.DeltaN, -32768 * 3.571577341960839e-13},
      {"M0", e.M0, -kPi},
      {"Cuc", e.Cuc, -32768 * std::ldexp(1, -29)},
      {"Ecc", e.Ecc, 4294967295.0 * std::ldexp(1, -33)},
      {"Cus", e.Cus, -32768 * std::ldexp(1, -29)},
      {"SqrtA", e.SqrtA, 2147483649.0 * std::ldexp(1, -19)},
      {"Toe", e.Toe, 0xFFFF * 16.0},
      {"Cic", e.Cic, -32768 * std::ldexp(1, -29)},
      {"Omega0", e.Omega0, -kPi},
      {"Cis", e.Cis, -32768 * std::ldexp(1, -29)},
      {"I0", e.I0, -kPi},
      {"Crc", e.Crc, -32768 / 32.0},
      {"Omega", e.Omega, -kPi},
      {"OmegaDot", e.OmegaDot, -(1 << 23) * 3.571577341960839e-13},
      {"IDot", e.IDot, -(1 << 13) * 3.571577341960839e-13},
  };
  for (const auto& f : fields) EXPECT_DOUBLE_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(e.FitInterval, 0.0);
}

TEST(RawEphem, UraHealthAndIssueOfData) {
  struct Case {
    int ura, health, iode2, iode3;
    uint16_t wantUra;
    bool wantHealthy;
  };
  // The URA indices cover both ends of the table, 0 and 15. Three of the four cases give subframes
  // 2 and 3 different issue numbers, which must not stop the fields from being filled.
  const Case cases[] = {
      {0, 0, 10, 11, 2, true},  {15, 0, 10, 11, 9000, true}, {9, 1, 11, 11, 150, false},
      {4, 0x3F, 0, 255, 8, false},
  };
  for (const auto& k : cases) {
    GpsEphemerisCounts c;
    c.ura = k.ura, c.health = k.health, c.iode2 = k.iode2, c.iode3 = k.iode3;
    const GNSS_RAWEPHEM e = Decode(c);
    EXPECT_EQ(e.URA, k.wantUra) << "URA index " << k.ura;
    EXPECT_EQ(e.Health, k.health);
    // Only health 0 counts as healthy: a single set bit is enough to clear the flag, while Health
    // keeps the raw six-bit value.
    EXPECT_EQ(e.Healthy, k.wantHealthy) << "health " << k.health;
    EXPECT_EQ(e.IODE, k.iode3) << "the issue of subframe 3 wins";
  }
}

TEST(RawEphem, SatelliteNumbers) {
  struct Case {
    uint32_t prn;
    int result;
    bool qzss;
  };
  // The numbers probe the edges of the accepted ranges: 1 to 32 for GPS, and QZSS from 131 and up
  // to 202. Neighbours such as 33, 130 and 203 give -301.
  const Case cases[] = {
      {1, 1, false},    {32, 1, false},   {131, 1, true},  {140, 1, true},  {193, 1, true},
      {195, 1, true},   {202, 1, true},   {0, -301, false}, {33, -301, false}, {100, -301, false},
      {130, -301, false}, {203, -301, false}, {0xFFFFFFFF, -301, false},
  };
  // sqrtA and week are set to nonzero values so that a member filled in before the satellite check
  // would show in the rejected cases.
  GpsEphemerisCounts c;
  c.sqrtA = 5153 << 19;
  c.week = 538;
  for (const auto& k : cases) {
    c.prn = k.prn;
    GNSS_RAWEPHEM e(FramedLog(k.qzss ? 1331 : 41, RawEphemBody(c)));
    // The constructor has already decoded once, so this also requires that a second decode gives
    // the same verdict.
    EXPECT_EQ(e.decode(), k.result) << k.prn;
    EXPECT_EQ(e.Decoded, k.result == 1) << k.prn;
    EXPECT_EQ(e.IsQZSS, k.qzss) << k.prn;
    // The number is kept even when it is rejected; 0xFFFFFFFF reads back as -1.
    EXPECT_EQ(e.PRN, static_cast<int32_t>(k.prn)) << k.prn;
    // A rejected satellite keeps every decoded member at 0.
    EXPECT_EQ(e.SqrtA, k.result == 1 ? 5153.0 : 0.0) << k.prn;
    EXPECT_EQ(e.Week, k.result == 1 ? 538 : 0) << k.prn;
  }
}

TEST(RawEphem, QzssEphemerisIsLoggedAsRoutine) {
  std::vector<std::pair<int, std::string>> lines;
  Vandra::Logger::SetTestSink([&lines](int level, const std::string& console, const std::string&) {
    lines.emplace_back(level, console);
  });
  GpsEphemerisCounts c;
  c.prn = 195;
  const GNSS_RAWEPHEM qzss = Decode(c, 1331);
  c.prn = 5;
  const GNSS_RAWEPHEM gps = Decode(c);
  // The sink holds a reference to the local lines, so it is removed before the first assertion
  // that could leave the test early.
  Vandra::Logger::SetTestSink(nullptr);
  EXPECT_TRUE(qzss.IsQZSS && qzss.Decoded);
  EXPECT_FALSE(gps.IsQZSS);
  // One line for two decodes shows that the GPS ephemeris logs nothing, and it guards the indexing
  // below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 200);
  EXPECT_NE(lines[0].second.find("Get qzss RAWEPHEM!"), std::string::npos) << lines[0].second;
}

TEST(RawEphem, ABodyTooShortForTheSubframesIsAFailure) {
  GpsEphemerisCounts c;
  c.prn = 7;
  c.sqrtA = 5153 << 19;
  const std::string body = RawEphemBody(c);
  ASSERT_EQ(body.size(), 102u);
  // The full body is 12 bytes of satellite number and reference time plus three subframes of 30
  // bytes. The cuts leave it one byte short, with one subframe, with the number alone, with half
  // the number, and empty.
  for (size_t cut : {size_t{101}, size_t{42}, size_t{4}, size_t{2}, size_t{0}}) {
    GNSS_RAWEPHEM e(FramedLog(41, body.substr(0, cut)));
    EXPECT_FALSE(e.Decoded) << cut;
    EXPECT_EQ(e.decode(), -301) << cut;
    EXPECT_EQ(e.SqrtA, 0.0) << cut;
  }
  // Bytes after the three subframes do not matter.
  EXPECT_TRUE(GNSS_RAWEPHEM(FramedLog(41, body + "xyz")).Decoded);
}

}  // namespace
