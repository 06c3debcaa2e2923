// Galileo ephemeris log: every field read from its own offset, the
// satellite number kept as sent, and a short body marked undecoded.

#include <gtest/gtest.h>

#include <string>

#include "EphemerisFrames.h"
#include "GNSS_GALRAWEPHEM.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// A record whose every field has a value of its own.
GalileoRecord Distinct() {
  GalileoRecord r;
  // The two received fields differ in truth value: 5 must read as true and 0 as false, so swapping
  // them fails both checks.
  r.satId = 11, r.fnavReceived = 5, r.inavReceived = 0;
  r.e1bHealth = 1, r.e5aHealth = 2, r.e5bHealth = 3, r.e1bDvs = 4, r.e5aDvs = 5, r.e5bDvs = 6, r.sisa = 107;
  r.iodNav = 77, r.toe = 32400;
  // Steps of one from 1.5 to 15.5, all exact in binary, so the test can compare with equality and
  // a shift by one field shows.
  for (int i = 0; i < 15; ++i) r.orbit[i] = 1.5 + i;
  r.fnavToc = 32410;
  r.fnavAf[0] = -1e-4, r.fnavAf[1] = -2e-12, r.fnavAf[2] = 3e-18;
  r.inavToc = 32420;
  r.inavAf[0] = -4e-4, r.inavAf[1] = -5e-12, r.inavAf[2] = 6e-18;
  r.bgdE1E5a = -7e-9, r.bgdE1E5b = 8e-9;
  return r;
}

TEST(GalRawEphem, EveryFieldComesFromItsOffset) {
  const std::string body = GalEphemerisBody(Distinct());
  // Fixes the full length that the short-body test cuts from; a builder of another size stops the
  // test here, before any field is compared.
  ASSERT_EQ(body.size(), 220u);
  const GNSS_GALRAWEPHEM e(FramedLog(1122, body));
  ASSERT_TRUE(e.Decoded);
  EXPECT_EQ(e.SatId, 11u);  // no offset added
  EXPECT_TRUE(e.FNAVReceived);
  EXPECT_FALSE(e.INAVReceived);
  EXPECT_EQ(e.E1BHealth, 1);
  EXPECT_EQ(e.E5aHealth, 2);
  EXPECT_EQ(e.E5bHealth, 3);
  EXPECT_EQ(e.E1BDVS, 4);
  EXPECT_EQ(e.E5aDVS, 5);
  EXPECT_EQ(e.E5bDVS, 6);
  EXPECT_EQ(e.SISA, 107);
  EXPECT_EQ(e.IODNav, 77u);
  EXPECT_EQ(e.Toe, 32400u);
  // The order must match the record's orbit array, since the index alone gives the expected value:
  // I0, at index 11, must read 12.5.
  const double orbit[15] = {e.SqrtA, e.DeltaN, e.M0, e.Ecc, e.Omega, e.Cuc, e.Cus, e.Crc,
                            e.Crs, e.Cic, e.Cis, e.I0, e.IDot, e.Omega0, e.OmegaDot};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(orbit[i], 1.5 + i) << "orbit field " << i;
  EXPECT_EQ(e.FNAVToc, 32410u);
  EXPECT_EQ(e.FNAVAf0, -1e-4);
  EXPECT_EQ(e.FNAVAf1, -2e-12);
  EXPECT_EQ(e.FNAVAf2, 3e-18);
  EXPECT_EQ(e.INAVToc, 32420u);
  EXPECT_EQ(e.INAVAf0, -4e-4);
  EXPECT_EQ(e.INAVAf1, -5e-12);
  EXPECT_EQ(e.INAVAf2, 6e-18);
  EXPECT_EQ(e.BGD_E1E5a, -7e-9);
  EXPECT_EQ(e.BGD_E1E5b, 8e-9);
}

TEST(GalRawEphem, ABodyShorterThanTheRecordIsAFailure) {
  const std::string body = GalEphemerisBody(Distinct());
  // From one byte missing, through the last four missing, down to an empty body.
  for (size_t cut : {size_t{219}, size_t{216}, size_t{3}, size_t{0}}) {
    GNSS_GALRAWEPHEM e(FramedLog(1122, body.substr(0, cut)));
    EXPECT_FALSE(e.Decoded) << cut;
    // Construction has already tried to decode; calling it again must still report the failure.
    EXPECT_EQ(e.decode(), -301) << cut;
    // The full record carries -7e-9 here, so zero shows that the field was not filled from a cut
    // body.
    EXPECT_EQ(e.BGD_E1E5a, 0.0) << cut;
  }
}

}  // namespace
