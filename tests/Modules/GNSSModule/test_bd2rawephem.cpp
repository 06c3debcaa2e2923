// BeiDou raw ephemeris log: a published ephemeris in the D1 and D2 layouts,
// the choice of layout by PRN, edge values of single fields and a short
// body marked undecoded.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EphemerisFrames.h"
#include "GNSS_BD2RAWEPHEM.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Pi cut to 13 decimals, as the BeiDou interface document gives it. It differs from M_PI by about
// 7e-15, more than the 4 ULP that EXPECT_DOUBLE_EQ allows, so the decoder has to use these same
// digits.
const double kPi = 3.1415926535898;

// Lays the words out behind the PRN field, frames them as log 412 and lets the constructor decode,
// so the result is ready to inspect.
GNSS_BD2RAWEPHEM Decode(uint32_t prnField, const BeidouWords& rows) {
  return GNSS_BD2RAWEPHEM(FramedLog(412, BD2RawEphemBody(prnField, rows)));
}

// Every decoded value equals its broadcast count times the scale.
void ExpectEphemeris(const GNSS_BD2RAWEPHEM& e, const BeidouEphemerisCounts& c) {
  // Angles are broadcast in semicircles, so their scale carries pi: an m0 count of 2^30 is half a
  // semicircle, pi/2 rad.
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"A0", e.A0, c.a0 * std::ldexp(1, -33)},
      {"A1", e.A1, c.a1 * std::ldexp(1, -50)},
      {"A2", e.A2, c.a2 * std::ldexp(1, -66)},
      {"TGD1", e.TGD1, c.tgd1 * 0.1e-9},
      {"TGD2", e.TGD2, c.tgd2 * 0.1e-9},
      {"Toe", e.Toe, c.toe * 8.0},
      {"SqrtA", e.SqrtA, c.sqrtA * std::ldexp(1, -19)},
      {"Ecc", e.Ecc, c.e * std::ldexp(1, -33)},
      {"Omega", e.Omega, c.omega * std::ldexp(kPi, -31)},
      {"DeltaN", e.DeltaN, c.deltaN * std::ldexp(kPi, -43)},
      {"M0", e.M0, c.m0 * std::ldexp(kPi, -31)},
      {"Omega0", e.Omega0, c.omega0 * std::ldexp(kPi, -31)},
      {"OmegaDot", e.OmegaDot, c.omegaDot * std::ldexp(kPi, -43)},
      {"I0", e.I0, c.i0 * std::ldexp(kPi, -31)},
      {"IDot", e.IDot, c.idot * std::ldexp(kPi, -43)},
      {"Cuc", e.Cuc, c.cuc * std::ldexp(1, -31)},
      {"Cus", e.Cus, c.cus * std::ldexp(1, -31)},
      {"Cic", e.Cic, c.cic * std::ldexp(1, -31)},
      {"Cis", e.Cis, c.cis * std::ldexp(1, -31)},
      {"Crc", e.Crc, c.crc * std::ldexp(1, -6)},
      {"Crs", e.Crs, c.crs * std::ldexp(1, -6)},
  };
  for (const auto& f : fields) EXPECT_DOUBLE_EQ(f.got, f.want) << f.name;
  EXPECT_EQ(e.WN, c.wn);
  EXPECT_EQ(e.Toc, c.toc * 8);
  EXPECT_EQ(e.SatH1, c.satH1);
  EXPECT_EQ(e.MessageId, 412);
  // These three are fixed numbers, not taken from c, so the helper fits only frames whose accuracy
  // and age fields decode to 2, 0 and 0.
  EXPECT_EQ(e.Accuracy, 2);
  EXPECT_EQ(e.AODE, 0);
  EXPECT_EQ(e.AODC, 0);
}

TEST(BD2RawEphem, PublishedEphemerisInBothLayouts) {
  const BeidouEphemerisCounts c = PublishedBeidouC08();
  const GNSS_BD2RAWEPHEM meo = Decode(8, BeidouD1(c));
  ASSERT_TRUE(meo.Decoded);
  EXPECT_EQ(meo.PRN, 8);
  ExpectEphemeris(meo, c);
  EXPECT_TRUE(meo.HasIonosphere);
  // The ionosphere counts are signed 8-bit values; -128 and 127 are both ends of that range.
  EXPECT_DOUBLE_EQ(meo.Alpha0, 0x12 * std::ldexp(1, -30));
  EXPECT_DOUBLE_EQ(meo.Alpha1, -2 * std::ldexp(1, -27));
  EXPECT_DOUBLE_EQ(meo.Alpha2, 3 * std::ldexp(1, -24));
  EXPECT_DOUBLE_EQ(meo.Alpha3, -127 * std::ldexp(1, -24));
  EXPECT_DOUBLE_EQ(meo.Beta0, 127 * std::ldexp(1, 11));
  EXPECT_DOUBLE_EQ(meo.Beta1, -128 * std::ldexp(1, 14));
  EXPECT_DOUBLE_EQ(meo.Beta2, 17 * std::ldexp(1, 16));
  EXPECT_DOUBLE_EQ(meo.Beta3, 34 * std::ldexp(1, 16));

  // The D2 pass works on a copy with the health flag set, so c still describes the D1 frame.
  BeidouEphemerisCounts g = c;
  g.satH1 = 1;
  const GNSS_BD2RAWEPHEM geo = Decode(3, BeidouD2(g));
  ASSERT_TRUE(geo.Decoded);
  EXPECT_EQ(geo.PRN, 3);
  ExpectEphemeris(geo, g);
  // Page 2 carries ionosphere values; a GEO ephemeris keeps none.
  EXPECT_FALSE(geo.HasIonosphere);
  for (double v : {geo.Alpha0, geo.Alpha1, geo.Alpha2, geo.Alpha3, geo.Beta0, geo.Beta1, geo.Beta2, geo.Beta3}) {
    EXPECT_EQ(v, 0.0);
  }
}

TEST(BD2RawEphem, ThePrnChoosesTheLayout) {
  // The same D1 words under each PRN: only the D1 decoder finds the
  // ionosphere in them.
  const BeidouWords d1 = BeidouD1(PublishedBeidouC08());
  // The GEO ranges are 1 to 5 and 59 to 61, plus 17 alone, probed at their edges and neighbours.
  // Only the low 8 bits count: 256 + 3 is PRN 3, and 256 + 8 is PRN 8.
  const struct {
    uint32_t prnField;
    bool geo;
  } cases[] = {{1, true}, {3, true}, {5, true}, {17, true}, {59, true}, {60, true}, {61, true}, {256 + 3, true},
               {6, false}, {16, false}, {18, false}, {58, false}, {62, false}, {256 + 8, false}};
  for (const auto& k : cases) {
    const GNSS_BD2RAWEPHEM e = Decode(k.prnField, d1);
    EXPECT_EQ(e.PRN, k.prnField & 0xFF);
    EXPECT_EQ(GNSS_BD2RAWEPHEM::IsGeo(k.prnField), k.geo) << k.prnField;
    EXPECT_EQ(e.HasIonosphere, !k.geo) << k.prnField;
    // Decoding succeeds under the wrong layout too, so Decoded says nothing about which layout was
    // chosen; HasIonosphere does.
    EXPECT_TRUE(e.Decoded);
  }
}

TEST(BD2RawEphem, FieldEdgeValues) {
  BeidouEphemerisCounts c;
  c.alpha[0] = 0xFF;
  // The largest 17-bit count, 131071, times 8 s gives the 1048568 expected below.
  c.toc = (1 << 17) - 1;
  c.toe = (1 << 17) - 1;
  // 10-bit two's complement: 0x3FF is -1, so -0.1 ns, and 0x200 is -512, so -51.2 ns.
  c.tgd1 = 0x3FF;
  c.tgd2 = 0x200;
  // Only the sign bit is set in fields of 24, 22 and 11 bits. For a0 that is -2^23 * 2^-33 =
  // -2^-10.
  c.a0 = 1 << 23, c.a1 = 1 << 21, c.a2 = 1 << 10;  // most negative
  // All 32 bits set must stay 4294967295; read as signed, they would turn into -1.
  c.e = 0xFFFFFFFFLL, c.sqrtA = 0xFFFFFFFFLL;        // unsigned
  for (bool geo : {false, true}) {
    SCOPED_TRACE(geo ? "D2" : "D1");
    // PRN 60 selects the D2 decoder and 16 the D1 decoder, matching the layout each frame is built
    // in.
    const GNSS_BD2RAWEPHEM e = geo ? Decode(60, BeidouD2(c)) : Decode(16, BeidouD1(c));
    EXPECT_EQ(e.Toc, 1048568);
    EXPECT_EQ(e.Toe, 1048568.0);
    EXPECT_DOUBLE_EQ(e.TGD1, -0.1e-9);
    EXPECT_DOUBLE_EQ(e.TGD2, -51.2e-9);
    EXPECT_EQ(e.A0, -std::ldexp(1, -10));
    EXPECT_EQ(e.A1, -std::ldexp(1, -29));
    EXPECT_EQ(e.A2, -std::ldexp(1, -56));
    EXPECT_EQ(e.Ecc, 4294967295.0 * std::ldexp(1, -33));
    EXPECT_EQ(e.SqrtA, 4294967295.0 * std::ldexp(1, -19));
    EXPECT_EQ(e.Alpha0, geo ? 0.0 : -std::ldexp(1, -30));
    EXPECT_EQ(e.HasIonosphere, !geo);
  }
}

TEST(BD2RawEphem, ABodyShorterThanTheWordsIsAFailure) {
  const std::string body = BD2RawEphemBody(8, BeidouD1(PublishedBeidouC08()));
  ASSERT_EQ(body.size(), 412u);
  // One byte short of the full body, well inside the words, exactly the PRN field, and less than
  // the PRN field.
  for (size_t cut : {size_t{411}, size_t{12}, size_t{4}, size_t{1}}) {
    GNSS_BD2RAWEPHEM e(FramedLog(412, body.substr(0, cut)));
    EXPECT_FALSE(e.Decoded) << cut;
    // Calling decode() again on the same short body reports the failure as -301.
    EXPECT_EQ(e.decode(), -301) << cut;
    EXPECT_EQ(e.SqrtA, 0.0) << cut;
    EXPECT_EQ(e.MessageId, 0) << cut;
    // The PRN survives a failed decode when its four bytes are there, while MessageId and the
    // orbit values stay zero.
    EXPECT_EQ(e.PRN, cut >= 4 ? 8 : 0) << cut;
  }
}

}  // namespace
