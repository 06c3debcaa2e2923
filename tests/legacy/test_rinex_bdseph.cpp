// The older RINEX writer's BDS decoder (log 412): a published ephemeris in
// the D1 layout (an MEO satellite) and the D2 layout (a GEO satellite)
// decoded into the record, the satellites that take each layout, edge
// values of single fields, and the plausibility check of save_eph.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_BD2RAWEPHEM.h"
#include "LegacyEphemerisTest.h"
#include "rinex_bdseph.h"

using namespace station_test;
using namespace legacy_test;

namespace {

// The digits matter: this constant is about 15 units in the last place above the double nearest to
// pi, and EXPECT_DOUBLE_EQ allows 4. With the longer value the angle fields would fail.
const double kPi = 3.1415926535898;  // the value the BDS decoders scale with

Decoded<CEphemeris> Decode(uint32_t prnField, const BeidouWords& rows) {
  return DecodeBds(NovatelFrame(412, 2438, 0, BD2RawEphemBody(prnField, rows)));
}

// Every value of the record equals its broadcast count times its scale.
void ExpectRecord(const CEphemeris& e, const BeidouEphemerisCounts& c) {
  // Each row gives the name printed on failure, the decoded value, and count times scale. The toe
  // count 4500 of the published set, for example, becomes 4500 * 8 = 36,000 s. The expected values
  // come from the same counts the frame was built from, so one list serves both layouts.
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"Af0", e.dAf0, c.a0 * std::ldexp(1, -33)},
      {"Af1", e.dAf1, c.a1 * std::ldexp(1, -50)},
      {"Af2", e.dAf2, c.a2 * std::ldexp(1, -66)},
      {"Tgd", e.dTgd, c.tgd1 * 1e-10},
      {"Tgd2", e.dTgd2, c.tgd2 * 1e-10},
      {"Toc", e.dToc, c.toc * 8.0},
      {"Toe", e.dToe, c.toe * 8.0},
      {"SqrtA", e.dSqrtA, c.sqrtA * std::ldexp(1, -19)},
      {"Ecc", e.dEcc, c.e * std::ldexp(1, -33)},
      {"Omega", e.dOmega, c.omega * std::ldexp(kPi, -31)},
      {"DeltaN", e.dDeltaN, c.deltaN * std::ldexp(kPi, -43)},
      {"M0", e.dM0, c.m0 * std::ldexp(kPi, -31)},
      {"Omega0", e.dOmega0, c.omega0 * std::ldexp(kPi, -31)},
      {"OmegaDot", e.dOmegaDot, c.omegaDot * std::ldexp(kPi, -43)},
      {"I0", e.dI0, c.i0 * std::ldexp(kPi, -31)},
      {"Idot", e.dIdot, c.idot * std::ldexp(kPi, -43)},
      {"Cuc", e.dCuc, c.cuc * std::ldexp(1, -31)},
      {"Cus", e.dCus, c.cus * std::ldexp(1, -31)},
      {"Cic", e.dCic, c.cic * std::ldexp(1, -31)},
      {"Cis", e.dCis, c.cis * std::ldexp(1, -31)},
      {"Crc", e.dCrc, c.crc * std::ldexp(1, -6)},
      {"Crs", e.dCrs, c.crs * std::ldexp(1, -6)},
  };
  for (const auto& f : fields) EXPECT_DOUBLE_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(e.wSize, 264);
  EXPECT_EQ(e.wMsgId, 412);
  EXPECT_EQ(e.bPrn, c.prn);
  // Fixed at 1, while bHealth follows the counts: the helper suits healthy satellites only.
  EXPECT_EQ(e.bHealthy, 1);
  EXPECT_EQ(e.bHealth, c.satH1);
  EXPECT_EQ(e.wWeek, c.wn);
  // Not part of a BDS record.
  EXPECT_EQ(e.iToe, 0);
  EXPECT_EQ(e.wIodc, 0);
  EXPECT_EQ(e.iIode, 0);
  EXPECT_EQ(e.wUra, 0);
}

TEST(LegacyBdsEphemeris, PublishedEphemerisOfAnMeoSatellite) {
  const BeidouEphemerisCounts c = PublishedBeidouC08();
  const auto d = Decode(8, BeidouD1(c));
  ASSERT_EQ(d.result, 1);
  ASSERT_EQ(d.status, 1);
  ExpectRecord(d.rec, c);
  // Written as literals, these two do not depend on the arithmetic in ExpectRecord.
  EXPECT_EQ(d.rec.wWeek, 1082);
  EXPECT_EQ(d.rec.dToe, 36000.0);
  // D1 carries the ionosphere.
  EXPECT_EQ(d.rec.bIonoValid, 1);
  // Small counts times powers of two are exact in a double, so the comparison below can be
  // EXPECT_EQ; beta 0, for example, is 127 * 2048 = 260,096.
  const double alpha[4] = {0x12 * std::ldexp(1, -30), -2 * std::ldexp(1, -27), 3 * std::ldexp(1, -24),
                           -127 * std::ldexp(1, -24)};
  const double beta[4] = {127 * std::ldexp(1, 11), -128 * std::ldexp(1, 14), 17 * std::ldexp(1, 16),
                          34 * std::ldexp(1, 16)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.rec.dAlpha[i], alpha[i]) << "alpha " << i;
    EXPECT_EQ(d.rec.dBeta[i], beta[i]) << "beta " << i;
  }
}

TEST(LegacyBdsEphemeris, PublishedEphemerisOfAGeoSatellite) {
  BeidouEphemerisCounts c = PublishedBeidouC08();
  c.prn = 3;
  const auto d = Decode(3, BeidouD2(c));
  ASSERT_EQ(d.result, 1);
  ASSERT_EQ(d.status, 1);
  ExpectRecord(d.rec, c);
  // D2 page 2 is not read: no ionosphere in a GEO record.
  EXPECT_EQ(d.rec.bIonoValid, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.rec.dAlpha[i], 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.rec.dBeta[i], 0.0);
}

TEST(LegacyBdsEphemeris, TheSatelliteNumberChoosesTheLayout) {
  const BeidouEphemerisCounts c = PublishedBeidouC08();
  const BeidouWords d1 = BeidouD1(c), d2 = BeidouD2(c);
  const double sqrtA = c.sqrtA * std::ldexp(1, -19);
  struct Case {
    uint32_t prn;
    bool geo;
  };
  // Both sides of each border are listed: the D2 numbers are 1 to 5, 17 and 59 to 61, while their
  // neighbours 6, 16, 18, 58 and 62 take D1.
  const Case cases[] = {{1, true},   {5, true},   {6, false},  {16, false}, {17, true},  {18, false},
                        {58, false}, {59, true},  {60, true},  {61, true},  {62, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE("C" + std::to_string(k.prn));
    // Both word sets carry the same counts, so one sqrt(A) is expected throughout and only the
    // choice of layout can spoil it.
    const auto right = Decode(k.prn, k.geo ? d2 : d1);
    ASSERT_EQ(right.status, 1);
    EXPECT_EQ(right.rec.bPrn, k.prn);
    EXPECT_EQ(right.rec.dSqrtA, sqrtA);
    EXPECT_EQ(right.rec.bIonoValid, k.geo ? 0 : 1);
    // The other layout's words make no sense read this way (stored or not).
    EXPECT_NE(Decode(k.prn, k.geo ? d1 : d2).rec.dSqrtA, sqrtA);
  }
}

TEST(LegacyBdsEphemeris, SatelliteNumbersOutsideTheSystemAreRefused) {
  const BeidouEphemerisCounts c = PublishedBeidouC08();
  const BeidouWords d1 = BeidouD1(c), d2 = BeidouD2(c);
  // 0x100 + 8 has the low byte of C08, and 0xFFFFFFFF is -1 when read as signed. Both must be
  // refused, so the range check has to see the full 32-bit field before it is narrowed.
  const struct {
    uint32_t prn;
    int result, status;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {62, 1, 1}, {63, 0, 0}, {0x100 + 8, 0, 0}, {0xFFFFFFFF, 0, 0}};
  for (const auto& k : cases) {
    const auto d = Decode(k.prn, k.prn == 1 ? d2 : d1);
    EXPECT_EQ(d.result, k.result) << k.prn;
    EXPECT_EQ(d.status, k.status) << k.prn;
    EXPECT_EQ(d.rec.wSize, k.status ? 264 : 0) << k.prn;
  }
  // Same body and satellite, another log number: the call succeeds without storing a record, yet
  // wMsgId is filled in.
  const auto other = DecodeBds(NovatelFrame(1696, 2438, 0, BD2RawEphemBody(8, d1)));
  EXPECT_EQ(other.result, 1);
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.rec.wMsgId, 1696);
}

TEST(LegacyBdsEphemeris, FieldEdgeValues) {
  struct Case {
    const char* what;
    uint32_t prn;
    int64_t a2, toe, toc, tgd1, tgd2;
    double wantAf2;
  };
  // These are the extremes of two's complement fields: a2 runs from -1024 to 1023 and each group
  // delay from -512 to 511. A time count of 0x1FFFF gives 131,071 * 8 = 1,048,568 s, longer than a
  // week, and is stored without a limit. tgd1 and tgd2 differ in every row, so exchanging them is
  // noticed.
  const Case cases[] = {
      {"D1 a2 all ones", 8, -1, 9450, 9450, -512, 511, -std::ldexp(1, -66)},
      {"D2 a2 top bit", 3, -1024, 9450, 9450, 511, -512, -1024 * std::ldexp(1, -66)},
      {"D1 largest times", 8, 1023, 0x1FFFF, 0x1FFFF, 0, -1, 1023 * std::ldexp(1, -66)},
      {"D2 largest times", 3, 1023, 0x1FFFF, 0x1FFFF, -1, 0, 1023 * std::ldexp(1, -66)},
  };
  for (const auto& k : cases) {
    BeidouEphemerisCounts c = PublishedBeidouC08();
    c.prn = k.prn;
    c.a2 = k.a2, c.toe = k.toe, c.toc = k.toc, c.tgd1 = k.tgd1, c.tgd2 = k.tgd2;
    const bool geo = Vandra_Module::GNSS_BD2RAWEPHEM::IsGeo(k.prn);
    const auto d = Decode(k.prn, geo ? BeidouD2(c) : BeidouD1(c));
    SCOPED_TRACE(k.what);
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.rec.dAf2, k.wantAf2);
    EXPECT_EQ(d.rec.dToe, k.toe * 8.0);  // 9450 -> 75,600 s
    EXPECT_EQ(d.rec.dToc, k.toc * 8.0);
    EXPECT_EQ(d.rec.dTgd, k.tgd1 * 1e-10);
    EXPECT_EQ(d.rec.dTgd2, k.tgd2 * 1e-10);
  }
}

TEST(LegacyBdsEphemeris, SaveRefusesAHealthyEphemerisWithoutAnOrbit) {
  struct Case {
    int satH1;
    double sqrtA;
    bool stored;
  };
  // With SatH1 0 a plausible orbit is required: 2588 passes and 2587.5 does not. With SatH1 1 both
  // 0 and 6493.7 are stored.
  const Case cases[] = {{0, 5282.6, true}, {0, 0, false},   {1, 0, true},
                        {0, 2588, true},   {0, 2587.5, false}, {1, 6493.7, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE("SatH1 " + std::to_string(k.satH1) + ", sqrt(A) " + std::to_string(k.sqrtA));
    BeidouEphemerisCounts c = PublishedBeidouC08();
    c.satH1 = k.satH1;
    // 524288 is 2^19, the inverse of the field's scale; 2587.5 becomes the count 1,356,595,200 and
    // would scale back exactly.
    c.sqrtA = std::llround(k.sqrtA * 524288);
    const auto d = Decode(8, BeidouD1(c));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.status, k.stored ? 1 : 0);
    EXPECT_EQ(d.rec.dSqrtA, k.stored ? c.sqrtA * std::ldexp(1, -19) : 0.0);
    EXPECT_EQ(d.rec.bIonoValid, k.stored ? 1 : 0);

    // save_eph alone leaves a refused record as it was.
    Vandra_Module::GNSS_BD2RAWEPHEM eph;
    eph.PRN = 8;
    eph.SatH1 = static_cast<uint8_t>(k.satH1);
    eph.SqrtA = k.sqrtA;
    CEphemeris rec;
    // A pattern rather than zeros, so that a refused save which merely cleared a field would be
    // seen.
    std::memset(&rec, 0x5A, sizeof rec);
    CEphemeris before = rec;
    EXPECT_EQ(save_eph(&rec, eph), k.stored ? 1 : 0);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec) == 0, !k.stored);
  }
}

TEST(LegacyBdsEphemeris, WordsUnpackedMostSignificantByteFirst) {
  // bDecodeCompassMsg412 on its own, with the two bits above each 30-bit
  // word set: they belong to no field.
  BeidouEphemerisCounts c = PublishedBeidouC08();
  const std::string body = BD2RawEphemBody(8, BeidouD1(c));
  // The 12 bytes in front of the words are skipped; the function gets the satellite number as an
  // argument instead.
  std::string words = body.substr(12);
  // With the most significant byte first, the two spare bits sit in the first byte of each group
  // of four.
  for (size_t w = 0; w < words.size(); w += 4) words[w] = static_cast<char>(words[w] | 0xC0);
  CEphemeris rec;
  // ExpectRecord looks for zeros in the fields a BDS record does not use, so the record must start
  // out cleared.
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(bDecodeCompassMsg412(&rec, 8, reinterpret_cast<const uint8_t*>(words.data())), 1);
  ExpectRecord(rec, c);
}

}  // namespace
