// The ephemeris decoders against RTKLIB's convbin, the reference decoder:
// real GPS and Galileo logs from the captures, and BeiDou D1/D2 words that
// convbin reads from u-blox frames carrying the very words our log holds.
// Every field is compared to the precision RINEX prints (12 digits).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EphemerisConvbin.h"
#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_RAWEPHEM.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The orbit members, which the GPS, Galileo and BeiDou ephemerides name
// alike, in the order of a RINEX 3 record.
template <typename Ephemeris>
void ExpectOrbitAsRinex(const Ephemeris& eph, const std::vector<double>& v) {
  station_test::ExpectOrbitAsRinex({eph.Crs, eph.DeltaN, eph.M0, eph.Cuc, eph.Ecc, eph.Cus, eph.SqrtA, static_cast<double>(eph.Toe),
                                    eph.Cic, eph.Omega0, eph.Cis, eph.I0, eph.Crc, eph.Omega, eph.OmegaDot, eph.IDot},
                                   v);
}

template <typename T>
std::vector<T> DecodedLogs(const std::string& capture, uint16_t id) {
  std::vector<T> out;
  for (const auto& frame : NovatelLogs(capture, id)) out.emplace_back(frame);
  return out;
}

TEST(EphemerisReference, GpsRawEphemerisMatchesConvbinFieldByField) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  TempDir dir;
  const auto records = ReferenceRecords(convbin, "nov", capture, dir, 'G');
  ASSERT_EQ(records.size(), 9u) << "convbin wrote the 9 GPS ephemerides of this capture";
  const auto logs = DecodedLogs<GNSS_RAWEPHEM>(capture, 41);
  ASSERT_EQ(logs.size(), 25u);

  // convbin writes an ephemeris once per issue; every log must equal the
  // record of its satellite and issue, and every record must have its logs.
  std::map<std::pair<int, int>, int> logsPerRecord;
  for (const auto& eph : logs) {
    SCOPED_TRACE("G" + std::to_string(eph.PRN) + " IODE " + std::to_string(eph.IODE));
    EXPECT_TRUE(eph.Decoded);
    EXPECT_FALSE(eph.IsQZSS);
    const RinexNavRecord* match = nullptr;
    for (const auto& r : records) {
      if (r.prn == eph.PRN && static_cast<int>(r.v[3]) == eph.IODE) match = &r;
    }
    ASSERT_NE(match, nullptr);
    ++logsPerRecord[{match->prn, eph.IODE}];
    const auto& v = match->v;
    EXPECT_RINEX(eph.Toc, match->SecondsOfWeek());
    EXPECT_RINEX(eph.Af0, v[0]);
    EXPECT_RINEX(eph.Af1, v[1]);
    EXPECT_RINEX(eph.Af2, v[2]);
    ExpectOrbitAsRinex(eph, v);
    EXPECT_EQ(eph.ToeSeconds, static_cast<int>(v[11]));
    EXPECT_EQ(eph.Week, static_cast<int>(v[21]) % 1024);
    EXPECT_EQ(eph.Health, static_cast<int>(v[24]));
    EXPECT_EQ(eph.Healthy, v[24] == 0);
    EXPECT_RINEX(eph.TGD, v[25]);
    EXPECT_EQ(eph.IODC, static_cast<int>(v[26]));
  }
  EXPECT_EQ(logsPerRecord.size(), records.size());
}

TEST(EphemerisReference, GalileoEphemerisMatchesConvbinFieldByField) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  TempDir dir;
  const auto records = ReferenceRecords(convbin, "nov", capture, dir, 'E');
  const auto logs = DecodedLogs<GNSS_GALRAWEPHEM>(capture, 1122);
  ASSERT_EQ(logs.size(), 2u);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& eph : logs) {
    SCOPED_TRACE("E" + std::to_string(eph.SatId));
    EXPECT_TRUE(eph.Decoded);
    const RinexNavRecord* match = nullptr;
    for (const auto& r : records) {
      if (r.prn == static_cast<int>(eph.SatId)) match = &r;
    }
    ASSERT_NE(match, nullptr);
    const auto& v = match->v;
    // convbin writes the I/NAV clock (data sources 517: I/NAV, E1-E5b).
    ASSERT_EQ(static_cast<int>(v[20]), 517);
    EXPECT_TRUE(eph.INAVReceived);
    EXPECT_RINEX(eph.INAVToc, match->SecondsOfWeek());
    EXPECT_RINEX(eph.INAVAf0, v[0]);
    EXPECT_RINEX(eph.INAVAf1, v[1]);
    EXPECT_RINEX(eph.INAVAf2, v[2]);
    EXPECT_EQ(eph.IODNav, static_cast<uint32_t>(v[3]));
    ExpectOrbitAsRinex(eph, v);
    EXPECT_EQ(v[24], 0.0);
    EXPECT_EQ(eph.E1BHealth | eph.E5bHealth | eph.E1BDVS | eph.E5bDVS, 0);
    EXPECT_RINEX(eph.BGD_E1E5a, v[25]);
    EXPECT_RINEX(eph.BGD_E1E5b, v[26]);
  }
}

// A u-blox RXM-SFRBX frame carrying ten BeiDou words of one satellite.
std::string UbxBeidouWords(int prn, const std::vector<uint32_t>& words) {
  std::string payload;
  payload += static_cast<char>(3);  // gnssId: BeiDou
  payload += static_cast<char>(prn);
  payload += std::string("\0\0", 2);
  payload += static_cast<char>(words.size());
  payload += std::string("\0\x02\0", 3);  // channel, version 2, reserved
  for (uint32_t w : words) PutLE(payload, w, 4);
  std::string body = std::string("\x02\x13", 2);
  PutLE(body, payload.size(), 2);
  body += payload;
  uint8_t a = 0, b = 0;
  for (unsigned char c : body) a = static_cast<uint8_t>(a + c), b = static_cast<uint8_t>(b + a);
  return std::string("\xB5\x62", 2) + body + static_cast<char>(a) + static_cast<char>(b);
}

TEST(EphemerisReference, BeidouD1AndD2WordsDecodeAsConvbinDecodesThem) {
  REQUIRE_CONVBIN(convbin);
  BeidouEphemerisCounts meo = PublishedBeidouC08();
  BeidouEphemerisCounts geo = PublishedBeidouC08();
  geo.prn = 3;
  geo.satH1 = 1;
  const BeidouWords d1 = BeidouD1(meo), d2 = BeidouD2(geo);

  // convbin only writes a GEO ephemeris once it has seen a D1 one.
  std::string ubx;
  for (int s = 0; s < 3; ++s) ubx += UbxBeidouWords(8, d1[s]);
  for (int p = 0; p < 10; ++p) ubx += UbxBeidouWords(3, d2[p]);
  TempDir dir;
  {
    std::ofstream(dir.file("beidou.ubx"), std::ios::binary) << ubx;
  }
  const auto records = ReferenceRecords(convbin, "ubx", dir.file("beidou.ubx"), dir, 'C');
  ASSERT_EQ(records.size(), 2u);

  for (const auto& r : records) {
    SCOPED_TRACE("C" + std::to_string(r.prn));
    const bool isGeo = r.prn == 3;
    const GNSS_BD2RAWEPHEM eph(FramedLog(412, BD2RawEphemBody(isGeo ? 3 : 8, isGeo ? d2 : d1)));
    ASSERT_TRUE(eph.Decoded);
    EXPECT_EQ(eph.PRN, r.prn);
    const auto& v = r.v;
    EXPECT_EQ(eph.Toc, static_cast<int>(r.SecondsOfWeek()));
    EXPECT_RINEX(eph.A0, v[0]);
    EXPECT_RINEX(eph.A1, v[1]);
    EXPECT_RINEX(eph.A2, v[2]);
    ExpectOrbitAsRinex(eph, v);
    EXPECT_EQ(eph.WN, static_cast<int>(v[21]));
    EXPECT_EQ(eph.SatH1, static_cast<int>(v[24]));
    EXPECT_RINEX(eph.TGD1, v[25]);
    EXPECT_RINEX(eph.TGD2, v[26]);
    EXPECT_EQ(eph.HasIonosphere, !isGeo);
  }
}

}  // namespace
