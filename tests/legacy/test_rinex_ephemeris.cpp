// The older RINEX writer's GPS/QZSS, GLONASS and Galileo ephemeris decoders:
// real captures against RTKLIB's convbin field by field, published
// ephemerides built with the frame builders, the edge values of the
// records, the frames that must be refused (short bodies among them), and
// the writers' small helpers (SISA, duplicate check, exponent letters).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EphemerisConvbin.h"
#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "LegacyEphemerisTest.h"
#include "TestSupport.h"
#include "record_store.h"
#include "rinex_ephemeris.h"

using namespace station_test;
using namespace legacy_test;

namespace {

const double kPi = 3.141592653589793;

// The URA table of the older writer, and the nominal accuracies convbin
// prints for the same index.
const uint16_t kOurUra[16] = {2, 3, 4, 6, 8, 12, 20, 36, 72, 150, 300, 600, 1200, 2200, 4500, 9000};
const double kConvbinUra[15] = {2, 2.8, 4, 5.7, 8, 11.3, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

std::string Raw(const Vandra_Module::GNSS_NovatelMessage& m) { return m.raw; }

// The GLONASS decoder writes the process-wide leap seconds: each test that
// decodes log 792 puts the start value back.
class LeapSecondsGuard {
 public:
  // No case here expects the decoder to compute -99, so finding it later shows that nothing was
  // written. The destructor also runs when an ASSERT leaves a test early, so 18 is back for the
  // tests that follow.
  LeapSecondsGuard() { m_gps_leap_seconds = -99; }
  ~LeapSecondsGuard() { m_gps_leap_seconds = 18; }
};

// The week and milliseconds go into the log's body, while the frame header stays at week 2438.
// Cases with week 2000 therefore also show that the record takes its week from the body.
std::string GloFrame(const GlonassEphemerisCounts& c, uint32_t week, uint32_t ms, int slot = 12, int channel = -1,
                     uint16_t id = 792) {
  return NovatelFrame(id, 2438, 0, GloRawEphemBody(slot, channel, week, ms, GlonassStrings(c)));
}

// ------------------------------------------------------------ against convbin

TEST(LegacyEphemerisReference, GpsLogsMatchConvbinFieldByField) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  TempDir dir;
  const auto records = ReferenceRecords(convbin, "nov", capture, dir, 'G');
  // The capture repeats itself: 25 logs describe 9 ephemerides. logsPerRecord counts the logs per
  // satellite and issue, and its size at the end proves that each reference record was met by at
  // least one log.
  ASSERT_EQ(records.size(), 9u);
  const auto logs = NovatelLogs(capture, 41);
  ASSERT_EQ(logs.size(), 25u);

  std::map<std::pair<int, int>, int> logsPerRecord;
  for (const auto& log : logs) {
    const auto d = DecodeGps(Raw(log));
    SCOPED_TRACE("G" + std::to_string(d.rec.bPrn) + " IODE " + std::to_string(d.rec.iIode));
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.status, 1);
    const CEphemeris& e = d.rec;
    const RinexNavRecord* match = nullptr;
    // The satellite alone would not be enough, because it can appear with several issues; v[3] is
    // the IODE in the RINEX record.
    for (const auto& r : records) {
      if (r.prn == e.bPrn && static_cast<int>(r.v[3]) == e.iIode) match = &r;
    }
    ASSERT_NE(match, nullptr);
    ++logsPerRecord[{match->prn, e.iIode}];
    const auto& v = match->v;
    EXPECT_EQ(e.wMsgId, 41);
    EXPECT_RINEX(e.dToc, match->SecondsOfWeek());
    EXPECT_RINEX(e.dAf0, v[0]);
    EXPECT_RINEX(e.dAf1, v[1]);
    EXPECT_RINEX(e.dAf2, v[2]);
    // The sixteen values follow the order of the RINEX orbit lines, from Crs to Idot; a field
    // moved here would be compared with the wrong column.
    ExpectOrbitAsRinex({e.dCrs, e.dDeltaN, e.dM0, e.dCuc, e.dEcc, e.dCus, e.dSqrtA, e.dToe, e.dCic, e.dOmega0, e.dCis,
                        e.dI0, e.dCrc, e.dOmega, e.dOmegaDot, e.dIdot},
                       v);
    EXPECT_EQ(e.iToe, static_cast<int>(v[11]));
    EXPECT_EQ(e.bHealth, static_cast<int>(v[24]));
    EXPECT_EQ(e.bHealthy, v[24] == 0 ? 1 : 0);
    EXPECT_RINEX(e.dTgd, v[25]);
    EXPECT_EQ(e.wIodc, static_cast<int>(v[26]));

    // Where the older writer's record departs from convbin's:
    // the week stays the broadcast 10-bit week,
    EXPECT_EQ(e.wWeek, static_cast<int>(v[21]) % 1024);
    // the accuracy comes from its own table of the same URA index,
    int index = -1;
    // Turns convbin's metres back into the broadcast index: 2.8 gives 1, for which kOurUra holds
    // 3. Exact comparison works because the printed text and the literal parse to the same double.
    // An accuracy that is not listed leaves -1 and stops the test.
    for (int i = 0; i < 15; ++i) {
      if (kConvbinUra[i] == v[23]) index = i;
    }
    ASSERT_GE(index, 0) << "accuracy " << v[23];
    EXPECT_EQ(e.wUra, kOurUra[index]);
    // and it has no second group delay, no ionosphere and no BDS size.
    EXPECT_EQ(e.dTgd2, 0.0);
    EXPECT_EQ(e.bIonoValid, 0);
    EXPECT_EQ(e.wSize, 0);
  }
  EXPECT_EQ(logsPerRecord.size(), records.size());
}

TEST(LegacyEphemerisReference, GalileoLogsMatchConvbinFieldByField) {
  REQUIRE_CONVBIN(convbin);
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  TempDir dir;
  const auto records = ReferenceRecords(convbin, "nov", capture, dir, 'E');
  const auto logs = NovatelLogs(capture, 1122);
  ASSERT_EQ(logs.size(), 2u);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& log : logs) {
    const auto d = DecodeGal(Raw(log));
    // Packed: its members are read by value (the + below), never bound.
    const CGalEphemeris& e = d.rec;
    SCOPED_TRACE("E" + std::to_string(e.dwSatId));
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.status, 1);
    // The record is the log's body as it came.
    EXPECT_EQ(std::memcmp(&e, log.raw.data() + 28, sizeof e), 0);
    // With two logs and two records the satellite number is enough to pair them; the issue is
    // checked further down instead.
    const RinexNavRecord* match = nullptr;
    for (const auto& r : records) {
      if (r.prn == static_cast<int>(e.dwSatId)) match = &r;
    }
    ASSERT_NE(match, nullptr);
    const auto& v = match->v;
    // The clock comparisons that follow use the INav fields, so they mean something only if
    // convbin took its clock from the same message. An ASSERT stops the test otherwise.
    ASSERT_EQ(static_cast<int>(v[20]), 517) << "convbin writes the I/NAV clock";
    EXPECT_EQ(+e.dwINavReceived, 1u);
    EXPECT_RINEX(e.dwINavToc, match->SecondsOfWeek());
    EXPECT_RINEX(e.dINavAf0, v[0]);
    EXPECT_RINEX(e.dINavAf1, v[1]);
    EXPECT_RINEX(e.dINavAf2, v[2]);
    EXPECT_EQ(+e.dwIodNav, static_cast<uint32_t>(v[3]));
    ExpectOrbitAsRinex({e.dCrs, e.dDeltaN, e.dM0, e.dCuc, e.dEcc, e.dCus, e.dSqrtA, static_cast<double>(e.dwToe),
                        e.dCic, e.dOmega0, e.dCis, e.dI0, e.dCrc, e.dOmega, e.dOmegaDot, e.dIdot},
                       v);
    EXPECT_RINEX(GetSisaMeter(e.bSisa), v[23]);
    EXPECT_EQ(v[24], 0.0);
    EXPECT_EQ(e.bE1BHealth | e.bE5bHealth | e.bE1BDvs | e.bE5bDvs, 0);
    EXPECT_RINEX(e.dBgdE1E5a, v[25]);
    EXPECT_RINEX(e.dBgdE1E5b, v[26]);
  }
}

// ------------------------------------------------------- published ephemerides

TEST(LegacyGpsEphemeris, PublishedQzssEphemerisOfLog1331) {
  const PublishedGpsEphemeris p = PublishedQzssJ03();
  const auto d = DecodeGps(NovatelFrame(1331, 2438, 37295000, RawEphemBody(p.counts)));
  ASSERT_EQ(d.result, 1);
  ASSERT_EQ(d.status, 1);
  const CEphemeris& e = d.rec;
  EXPECT_EQ(e.wMsgId, 1331);
  EXPECT_EQ(e.bPrn, 195);
  // Ten broadcast bits hold the week modulo 1024: 2438 - 2 * 1024 = 390.
  EXPECT_EQ(e.wWeek, 2438 % 1024);
  EXPECT_EQ(e.wUra, 8);
  EXPECT_EQ(e.bHealth, 0);
  EXPECT_EQ(e.bHealthy, 1);
  EXPECT_EQ(e.wIodc, 809);
  EXPECT_EQ(e.iIode, 41);
  EXPECT_EQ(e.iToe, 39600);
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"Af0", e.dAf0, p.af0},       {"Af1", e.dAf1, p.af1},       {"Af2", e.dAf2, p.af2},
      {"Tgd", e.dTgd, p.tgd},       {"Toc", e.dToc, p.toc},       {"Toe", e.dToe, p.toe},
      {"Crs", e.dCrs, p.crs},       {"DeltaN", e.dDeltaN, p.deltaN}, {"M0", e.dM0, p.m0},
      {"Cuc", e.dCuc, p.cuc},       {"Ecc", e.dEcc, p.e},         {"Cus", e.dCus, p.cus},
      {"SqrtA", e.dSqrtA, p.sqrtA}, {"Cic", e.dCic, p.cic},       {"Omega0", e.dOmega0, p.omega0},
      {"Cis", e.dCis, p.cis},       {"I0", e.dI0, p.i0},          {"Crc", e.dCrc, p.crc},
      {"Omega", e.dOmega, p.omega}, {"OmegaDot", e.dOmegaDot, p.omegaDot}, {"Idot", e.dIdot, p.idot},
  };
  for (const auto& f : fields) EXPECT_RINEX(f.got, f.want) << f.name;
}

TEST(LegacyGloEphemeris, PublishedEphemerisOfLog792) {
  LeapSecondsGuard leap;
  const PublishedGlonassEphemeris p = PublishedGlonassR12();
  const auto d = DecodeGlo(GloFrame(p.counts, p.week, p.milliseconds, p.slot, p.channel));
  ASSERT_EQ(d.result, 1);
  ASSERT_EQ(d.status, 1);
  const CGloEphemeris& e = d.rec;
  EXPECT_EQ(e.wMsgId, 792);
  EXPECT_EQ(e.wSlot, 12);
  EXPECT_EQ(e.sFreq, -1);
  const struct {
    const char* name;
    double got, want;
  } fields[] = {
      {"x", e.dPos[0], p.x},   {"y", e.dPos[1], p.y},   {"z", e.dPos[2], p.z},         {"vx", e.dVel[0], p.vx},
      {"vy", e.dVel[1], p.vy}, {"vz", e.dVel[2], p.vz}, {"ax", e.dAcc[0], p.ax},       {"ay", e.dAcc[1], p.ay},
      {"az", e.dAcc[2], p.az}, {"tau", e.dTauN, p.tau}, {"gamma", e.dGammaN, p.gamma}, {"delta tau", e.dDeltaTauN, 0},
  };
  for (const auto& f : fields) EXPECT_RINEX(f.got, f.want) << f.name;
  // Seconds of the Moscow day: 13 * 3600 + 15 * 60 = 47,700. Taking off three hours gives 36,900
  // in UTC, which is also what dSeconds reaches once 18 leap seconds are removed from 36,918.
  EXPECT_EQ(e.iTb, 47700);  // 13:15 Moscow
  EXPECT_EQ(e.iTk, 36900);  // 10:15 UTC
  EXPECT_EQ(e.iEn, 3);
  EXPECT_EQ(e.iHealth, 0);
  // The reference time, 10:15:18 GPS, moved to 10:15 UTC: 18 leap seconds.
  EXPECT_EQ(e.wWeek, 2438);
  EXPECT_EQ(e.dSeconds, 36900.0);
  EXPECT_EQ(m_gps_leap_seconds.load(), 18);
}

// --------------------------------------------------------------- edge values

TEST(LegacyGpsEphemeris, UraHealthAndUnsignedOrbitFields) {
  struct Case {
    int ura, health;
    uint16_t wantUra;
    uint8_t wantHealthy;
  };
  const Case cases[] = {{0, 0, 2, 1}, {9, 0, 150, 1}, {15, 0, 9000, 1}, {15, 1, 9000, 0}, {4, 0x3F, 8, 0}};
  for (const auto& k : cases) {
    GpsEphemerisCounts c;
    c.prn = 5;
    c.ura = k.ura, c.health = k.health;
    // 2^31 * 2^-19 gives 4096 for sqrt(A), and the eccentricity comes out just below 0.5; a signed
    // 32-bit read would give -4096 instead.
    c.e = 0xFFFFFFFFLL, c.sqrtA = 0x80000000LL;  // top bits set: still positive
    // Because the two issues differ, iIode shows which one was kept. The record is stored in spite
    // of the mismatch.
    c.iode2 = 7, c.iode3 = 9;
    const auto d = DecodeGps(NovatelFrame(41, 1562, 0, RawEphemBody(c)));
    SCOPED_TRACE("URA index " + std::to_string(k.ura) + ", health " + std::to_string(k.health));
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.rec.wUra, k.wantUra);
    EXPECT_EQ(d.rec.bHealth, k.health);
    EXPECT_EQ(d.rec.bHealthy, k.wantHealthy);
    EXPECT_EQ(d.rec.dEcc, 4294967295.0 * std::ldexp(1, -33));
    EXPECT_EQ(d.rec.dSqrtA, 4096.0);
    EXPECT_EQ(d.rec.iIode, 9) << "the issue of subframe 3";
  }
}

TEST(LegacyGpsEphemeris, SatelliteNumbersAndLogIds) {
  struct Case {
    uint16_t id;
    uint32_t prn;
    int result, status;
  };
  // The rows sit on the borders of the accepted numbers, 1 to 32 and 131 to 202. 0x100 + 5 would
  // pass as satellite 5 if the field were cut to one byte before the check. Log 7 separates the
  // two answers: result 1 with status 0 means that the frame was accepted but gave no record.
  const Case cases[] = {
      {41, 1, 1, 1},    {41, 32, 1, 1},   {1331, 131, 1, 1}, {1331, 202, 1, 1}, {41, 0, 0, 0},
      {41, 33, 0, 0},   {41, 130, 0, 0},  {1331, 203, 0, 0}, {41, 0x100 + 5, 0, 0},
      {7, 5, 1, 0},     // another log: accepted, no record
  };
  for (const auto& k : cases) {
    GpsEphemerisCounts c;
    c.prn = k.prn;
    c.sqrtA = int64_t{5153} << 19;
    const auto d = DecodeGps(NovatelFrame(k.id, 1562, 0, RawEphemBody(c)));
    SCOPED_TRACE("log " + std::to_string(k.id) + " satellite " + std::to_string(k.prn));
    EXPECT_EQ(d.result, k.result);
    EXPECT_EQ(d.status, k.status);
    // The log number is filled in even when the satellite is refused, so it is no sign of a stored
    // record; only the status is.
    EXPECT_EQ(d.rec.wMsgId, k.id);
    EXPECT_EQ(d.rec.bPrn, k.status ? k.prn : 0u);
    EXPECT_EQ(d.rec.dSqrtA, k.status ? 5153.0 : 0.0);
  }
}

TEST(LegacyGpsEphemeris, SubframeWordsWithoutTelemetryAndHandover) {
  // vConvertFromHex on its own: the eight data words of each subframe.
  GpsEphemerisCounts c;
  // 1023 needs all ten week bits, toe 9450 counts steps of 16 s and gives 151,200 s, and omegaDot
  // -1 tests the sign extension. The low byte of 0x2C3 is 195 while iode3 is 200: the function
  // converts both without requiring them to agree.
  c.week = 1023, c.iodc = 0x2C3, c.toe = 9450, c.iode3 = 200, c.omegaDot = -1;
  const std::string body = RawEphemBody(c);
  uint8_t words[72];
  // The body has 12 bytes in front of the subframes, which are 30 bytes long. The first 6 bytes of
  // a subframe are the telemetry and handover words; the other 24 are eight words of 3 bytes, so
  // three subframes fill the 72-byte buffer.
  for (int s = 0; s < 3; ++s) std::memcpy(words + 24 * s, body.data() + 12 + 30 * s + 6, 24);
  CEphemeris e;
  std::memset(&e, 0, sizeof e);
  vConvertFromHex(&e, words);
  EXPECT_EQ(e.wWeek, 1023);
  EXPECT_EQ(e.wIodc, 0x2C3);
  EXPECT_EQ(e.iToe, 151200);
  EXPECT_EQ(e.iIode, 200);
  EXPECT_EQ(e.dOmegaDot, -std::ldexp(kPi, -43));
  EXPECT_EQ(e.bHealthy, 1);
}

TEST(LegacyGloEphemeris, SignedAndUnsignedStringFields) {
  LeapSecondsGuard leap;
  struct Case {
    int64_t tau, deltaTau, en;
    double wantDeltaTau;
  };
  // GLONASS strings carry a sign bit and a magnitude rather than two's complement, so the ends of
  // the ranges are symmetric: 2^21 - 1 for tau and 15 for delta tau. en has no sign and reaches
  // 31.
  const Case cases[] = {
      {-((1 << 21) - 1), 15, 20, 15 * std::ldexp(1, -30)},  // sign clear: positive whatever tau
      {(1 << 21) - 1, 0, 31, 0},
      {0, -15, 0, -15 * std::ldexp(1, -30)},
  };
  for (const auto& k : cases) {
    GlonassEphemerisCounts c;
    // bn 4 has only its top bit set, and it arrives as iHealth 1, not 4.
    c.tau = k.tau, c.deltaTau = k.deltaTau, c.en = k.en, c.bn = 4;
    const auto d = DecodeGlo(GloFrame(c, 2000, 0));
    SCOPED_TRACE("delta tau " + std::to_string(k.deltaTau));
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.rec.dDeltaTauN, k.wantDeltaTau);
    EXPECT_EQ(d.rec.dTauN, k.tau * std::ldexp(1, -30));
    EXPECT_EQ(d.rec.iEn, k.en);
    EXPECT_EQ(d.rec.iHealth, 1);
  }
}

TEST(LegacyGloEphemeris, LeapSecondsAndTheWeekStepBack) {
  struct Case {
    int slot;
    uint32_t ms;
    int tbMinutes;  // Moscow minutes of the day
    int wantLeap;   // what m_gps_leap_seconds holds after
    uint16_t wantWeek;
    double wantSeconds;
  };
  // The leap seconds are the log's time minus tb in UTC, which is Moscow time less three hours. In
  // the third row tb is 02:45 in Moscow, 900 s before the week began, so 17 + 900 = 917; the
  // corrected time is -900, hence 604,800 is added and the week drops to 1999. In the fourth,
  // 604,790 - 604,800 = -10, and dSeconds becomes 604,800 with the week unchanged: there is no
  // step forward.
  const Case cases[] = {
      {12, 36918000, 13 * 60 + 15, 18, 2000, 36900},  // 18 s after tb: 18 leap seconds
      {12, 18000, 180, 18, 2000, 0},                  // tb at the start of the week
      {12, 17000, 165, 917, 1999, 604800 - 900},      // tb of the week before
      {1, 604790000, 180, -10, 2000, 604800},         // tb at the next midnight
      {212, 36918000, 13 * 60 + 15, 18, 2000, 36900},  // last slot moved to UTC
      {213, 36918000, 13 * 60 + 15, -99, 2000, 36918},  // beyond: left as sent
  };
  for (const auto& k : cases) {
    // A guard per row puts -99 back before each decode; the row for slot 213 relies on it.
    LeapSecondsGuard leap;
    GlonassEphemerisCounts c;
    // tb counts quarters of an hour: 795 minutes gives 53, and iTb returns as 53 * 900 = 47,700 s.
    c.tb = k.tbMinutes / 15;
    const auto d = DecodeGlo(GloFrame(c, 2000, k.ms, k.slot));
    SCOPED_TRACE("slot " + std::to_string(k.slot) + " at " + std::to_string(k.ms) + " ms");
    ASSERT_EQ(d.status, 1);
    EXPECT_EQ(d.rec.wSlot, k.slot);
    EXPECT_EQ(d.rec.iTb, k.tbMinutes * 60);
    EXPECT_EQ(m_gps_leap_seconds.load(), k.wantLeap);
    EXPECT_EQ(d.rec.wWeek, k.wantWeek);
    EXPECT_EQ(d.rec.dSeconds, k.wantSeconds);
  }
}

TEST(LegacyGloEphemeris, LogsWithoutARecord) {
  LeapSecondsGuard leap;
  GlonassEphemerisCounts c;
  // Non-zero, so that a position decoded from a refused frame would show in dPos[0].
  c.x = 12345;
  const auto strings = GlonassStrings(c);
  auto five = strings;
  five.push_back(strings[0]);
  struct Case {
    const char* what;
    std::string frame;
    int result;
    uint16_t wantId;
  };
  // Log 723 is passed over with result 1, while a log 792 that cannot be used returns 0. In all
  // four rows the process-wide leap seconds stay at -99: a frame without a record must not move
  // them.
  const Case cases[] = {
      {"log 723", GloFrame(c, 2000, 5000, 12, 3, 723), 1, 723},
      {"slot field 37", NovatelFrame(792, 0, 0, GloRawEphemBody(0, 3, 2000, 5000, strings)), 0, 792},
      {"five strings", NovatelFrame(792, 0, 0, GloRawEphemBody(12, 3, 2000, 5000, five)), 0, 792},
      {"three strings", NovatelFrame(792, 0, 0, GloRawEphemBody(12, 3, 2000, 5000, {strings[0], strings[1], strings[2]}, 3)),
       0, 792},
  };
  for (const auto& k : cases) {
    const auto d = DecodeGlo(k.frame);
    SCOPED_TRACE(k.what);
    EXPECT_EQ(d.result, k.result);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.rec.wMsgId, k.wantId);
    EXPECT_EQ(d.rec.wSlot, 0);
    EXPECT_EQ(d.rec.dPos[0], 0.0);
    EXPECT_EQ(m_gps_leap_seconds.load(), -99);
  }
}

TEST(LegacyGalEphemeris, LongerBodiesAreCutAndOtherLogsLeftAlone) {
  GalileoRecord r;
  r.satId = 11, r.sisa = 107, r.toe = 32400, r.orbit[0] = 5440.6;
  r.bgdE1E5b = -1.5e-9;
  const std::string body = GalEphemerisBody(r);
  // The memcmp below reads 220 bytes of this string, so its size is settled with an ASSERT first.
  ASSERT_EQ(body.size(), 220u);
  const auto longer = DecodeGal(NovatelFrame(1122, 2438, 0, body + std::string(8, '\xFF')));
  ASSERT_EQ(longer.status, 1);
  EXPECT_EQ(std::memcmp(&longer.rec, body.data(), 220), 0);
  EXPECT_EQ(+longer.rec.dwSatId, 11u);
  EXPECT_EQ(+longer.rec.dSqrtA, 5440.6);
  EXPECT_EQ(+longer.rec.dBgdE1E5b, -1.5e-9);

  const auto other = DecodeGal(NovatelFrame(1696, 2438, 0, body));
  EXPECT_EQ(other.result, 1);
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(+other.rec.dwSatId, 0u);
}

// ------------------------------------------------- frames that must be refused

// One decoder run on a frame, reduced to what every decoder reports.
struct Outcome {
  // The decoders return different record types but share these two answers: result says whether
  // the frame was accepted, status whether a record was stored.
  int result;
  uint16_t status;
};
using Runner = std::function<Outcome(const std::string&, int)>;
template <typename F>
Runner Reduce(F decode) {
  // The decoder is captured by value, so the Runner stays usable after Reduce has returned.
  return [decode](const std::string& frame, int length) {
    const auto d = decode(frame, length);
    return Outcome{d.result, d.status};
  };
}

TEST(LegacyEphemerisFrames, ShortBodiesAndBadFramesAreRefused) {
  LeapSecondsGuard leap;
  GpsEphemerisCounts gps;
  gps.prn = 7;
  BeidouEphemerisCounts bds = PublishedBeidouC08();
  struct Log {
    const char* name;
    uint16_t id;
    std::string body;
    Runner run;
  };
  const Log logs[] = {
      {"GPS", 41, RawEphemBody(gps), Reduce(DecodeGps)},
      {"GLONASS", 792, GloRawEphemBody(3, 0, 2000, 0, GlonassStrings({})), Reduce(DecodeGlo)},
      {"Galileo", 1122, GalEphemerisBody({}), Reduce(DecodeGal)},
      {"BDS", 412, BD2RawEphemBody(8, BeidouD1(bds)), Reduce(DecodeBds)},
  };
  for (const auto& log : logs) {
    SCOPED_TRACE(log.name);
    // The intact frame is decoded first. Only when it gives a record can the refusals below be put
    // down to the damage.
    const std::string good = NovatelFrame(log.id, 2000, 0, log.body);
    const Outcome ok = log.run(good, -1);
    ASSERT_EQ(ok.result, 1);
    ASSERT_EQ(ok.status, 1);

    // Bodies shorter than their fields: three subframes, four strings, the
    // 220-byte record, 100 words.
    for (size_t cut : {log.body.size() - 1, size_t{20}, size_t{4}, size_t{0}}) {
      const Outcome o = log.run(NovatelFrame(log.id, 2000, 0, log.body.substr(0, cut)), -1);
      EXPECT_EQ(o.result, 0) << "body of " << cut;
      EXPECT_EQ(o.status, 0) << "body of " << cut;
    }
    // The header's length says less than the frame holds: the body ends there.
    std::string shortHeader = good;
    // Bytes 8 and 9 hold the message length, low byte first; for the 220-byte Galileo body the new
    // length 219 is written as 0xDB, 0x00.
    shortHeader[8] = static_cast<char>((log.body.size() - 1) & 0xFF);
    shortHeader[9] = static_cast<char>((log.body.size() - 1) >> 8);
    EXPECT_EQ(log.run(shortHeader, -1).status, 0) << "message length cut by one";
    // The caller holds less than the header says.
    const int held = static_cast<int>(28 + log.body.size() - 1);
    EXPECT_EQ(log.run(good.substr(0, static_cast<size_t>(held)), held).status, 0) << "frame cut by one";
    // Nine bytes end in the middle of the two-byte length field, and two bytes end before the
    // third sync byte.
    EXPECT_EQ(log.run(good, 9).result, 0) << "no message length";
    EXPECT_EQ(log.run(good, 2).result, 0) << "no sync";
    std::string noSync = good;
    noSync[2] = 0x13;
    const Outcome o = log.run(noSync, -1);
    EXPECT_EQ(o.result, 0) << "wrong sync";
    EXPECT_EQ(o.status, 0) << "wrong sync";
  }
}

// ------------------------------------------------------------ writer helpers

TEST(LegacyEphemerisHelpers, SisaInMetres) {
  // The steps grow with the index: 0.01 m up to 49, 0.02 m from 50, 0.04 m from 75 and 0.16 m from
  // 100 to 125. So 107 is 2 + 7 * 0.16 = 3.12, while 126 and the larger indices tried here give
  // -1.
  const struct {
    int index;
    double metres;
  } cases[] = {{0, 0},     {40, 0.40}, {49, 0.49}, {50, 0.50}, {74, 0.98},  {75, 1.0},  {99, 1.96},
               {100, 2.0}, {107, 3.12}, {125, 6.0}, {126, -1}, {200, -1}, {255, -1}};
  for (const auto& k : cases) EXPECT_NEAR(GetSisaMeter(static_cast<uint8_t>(k.index)), k.metres, 1e-12) << k.index;
}

TEST(LegacyEphemerisHelpers, DuplicateCheckAgainstTheTableSlot) {
  char full[kEphTextSize];
  std::memset(full, 'G', sizeof full);  // a slot filled to its end, no terminator
  // The line is longer than the slot, so the comparison has to stop at kEphTextSize; reading on
  // would leave the unterminated array.
  const std::string longLine(200, 'G');
  // 0 means there is nothing new to store, 1 that the line differs from the slot. The comparison
  // covers the length of the line, which is why a slot that goes on after the same start still
  // counts as a duplicate, while an empty slot does not.
  const struct {
    const char* what;
    const char* line;
    const char* slot;
    int want;
  } cases[] = {
      {"no line", nullptr, "G01 2020", 0},
      {"same line", "G01 2020 01 01", "G01 2020 01 01", 0},
      {"slot longer, same start", "G01 2020", "G01 2020 01 01", 0},
      {"another record", "G01 2020 01 02", "G01 2020 01 01", 1},
      {"empty slot", "G01 2020", "", 1},
      {"line longer than a full slot", longLine.c_str(), full, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(UpdatEphembStaticTable(k.line, k.slot), k.want) << k.what;
}

TEST(LegacyEphemerisHelpers, ExponentLetters) {
  // The two conversions differ. stre2d needs a digit before the letter and a sign after it, so 5e5
  // stays; strd2e also accepts a digit after it, so 1.5D03 becomes 1.5E03.
  const struct {
    const char* in;
    const char* e2d;
    const char* d2e;
  } cases[] = {
      {"1.5e-03", "1.5D-03", "1.5e-03"},
      {" 1.234567890123e+05-9.5E-01", " 1.234567890123D+05-9.5D-01", " 1.234567890123e+05-9.5E-01"},
      {"1.5D-03", "1.5D-03", "1.5E-03"},
      {"1.5D03 2D+1", "1.5D03 2D+1", "1.5E03 2E+1"},
      {"D-03 xD+1 2D", "D-03 xD+1 2D", "D-03 xD+1 2D"},  // no digit before, or nothing after
      {"e1 E 5e5 TIME", "e1 E 5e5 TIME", "e1 E 5e5 TIME"},
      {"1D+1\r\n2D+1", "1D+1\r\n2D+1", "1E+1\r\n2D+1"},  // stops at the line end
      {"", "", ""},
  };
  for (const auto& k : cases) {
    std::string a = k.in, b = k.in;
    // One letter replaces one letter, so the text is changed in place and keeps its length.
    stre2d(&a[0]);
    strd2e(&b[0]);
    EXPECT_EQ(a, k.e2d) << k.in;
    EXPECT_EQ(b, k.d2e) << k.in;
  }
  // A line far longer than 1024 characters is converted to its end.
  std::string longLine = std::string(3000, ' ') + "1.5e-03";
  stre2d(&longLine[0]);
  EXPECT_EQ(longLine.substr(3000), "1.5D-03");
}

}  // namespace
