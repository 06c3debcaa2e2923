// The receive path without a link: bytes go straight into Decode_Optimized
// (every data framer allowed) and the test subscribes to what comes out.
// The latest-message store is not subscribed here, so no ZDA can reach the
// system clock; its own tests run in the sandbox.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_Utilities.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"
#include "TempConfigFile.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

class ReceivePath : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) {
      published.push_back({m->messageType.toString(), std::type_index(typeid(*m)), m->raw});
    });
  }

  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
  }

  std::vector<std::string> Raws() const {
    std::vector<std::string> out;
    for (const auto& p : published) out.push_back(p.raw);
    return out;
  }

  struct Published {
    std::string type;
    std::type_index cls;
    std::string raw;
  };

  TempConfigFile config;
  GNSS_Module module;
  std::vector<Published> published;
};

}  // namespace

TEST_F(ReceivePath, EachFrameIsPublishedAsTheMostSpecificClassTheStationHas) {
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  GalileoRecord gal;
  gal.satId = 11;
  struct Case {
    std::string frame;
    std::string type;
    std::type_index cls;
  };
  const std::vector<Case> cases = {
      {NMEASentence("GNGGA,123456.50,3030.0000,N,11415.0000,E,1,12,0.8,45.123,M,-20.5,M,,0042"), "GPGGA",
       typeid(GNSS_GPGGAMessage)},
      {NMEASentence("GPZDA,081530.00,13,12,2026,00,00"), "GPZDA", typeid(GNSS_GPZDAMessage)},
      {NMEASentence("GLGSV,1,1,01,65,40,120,45"), "GPGSV", typeid(GNSS_GPGSVMessage)},
      {NMEASentence("GNGSA,A,3,01,02,03,,,,,,,,,,1.5,0.8,1.2"), "GPGSA", typeid(GNSS_GPGSAMessage)},
      {NMEASentence("GPRMC,123456.50,A,3030.0,N,11415.0,E,0.0,0.0,131226,,,A"), "GPRMC", typeid(GNSS_GPRMCMessage)},
      {NMEASentence("GPVTG,0.0,T,,M,0.0,N,0.0,K,A"), "GPVTG", typeid(GNSS_NMEAMessage)},
      {NMEASentence("RPIACC,1,2,3"), "RPIACC", typeid(GNSS_NMEAMessage)},
      {NovatelFrame(47, 2438, 1000, Zeros(88)), "PSRPOS.B", typeid(GNSS_PSRPOSB)},
      {NovatelFrame(174, 2438, 1000, Zeros(56)), "PSRDOP.B", typeid(GNSS_PSRDOPB)},
      {NovatelFrame(241, 2438, 1000, BestXyzBody(1, 2, 3)), "BESTXYZ.B", typeid(GNSS_BESTXYZB)},
      {NovatelFrame(140, 2438, 1000, RangeCmpBody({{0, 0, 5}})), "RANGECMP.B", typeid(GNSS_RANGECMPB)},
      {NovatelFrame(41, 2438, 1000, RawEphemBody(GpsCounts(5))), "RAWEPHEM.B", typeid(GNSS_RAWEPHEM)},
      {NovatelFrame(1331, 2438, 1000, RawEphemBody(GpsCounts(195))), "QZSSRAWEPHEM.B", typeid(GNSS_RAWEPHEM)},
      {NovatelFrame(792, 2438, 1000, GloRawEphemBody(12, -1, 2438, 36918000, GlonassStrings(r12.counts))),
       "GLORAWEPHEM.B", typeid(GNSS_GLORAWEPHEM)},
      {NovatelFrame(1122, 2438, 1000, GalEphemerisBody(gal)), "GALEPHEMERIS.B", typeid(GNSS_GALRAWEPHEM)},
      {NovatelFrame(412, 2438, 1000, BD2RawEphemBody(8, BeidouD1(PublishedBeidouC08()))), "BD2RAWEPHEM.B",
       typeid(GNSS_BD2RAWEPHEM)},
      {NovatelFrame(1501, 2438, 1000, Zeros(8)), "IONOSCIN.B", typeid(GNSS_IONOSCIN)},
      {NovatelFrame(1502, 2438, 1000, Zeros(8)), "TECINFO.B", typeid(GNSS_IONOSCIN1502)},
      {NovatelFrame(1503, 2438, 1000, Zeros(8)), "DCBINFO.B", typeid(GNSS_IONOSCIN1503)},
      {NovatelFrame(1273, 2438, 1000, Zeros(8)), "RANGECMP2.B", typeid(GNSS_NovatelMessage)},
      {NovatelFrame(42, 2438, 1000, Zeros(72)), "BESTPOS.B", typeid(GNSS_NovatelMessage)},
      {RTCM3Frame(RTCM3Payload(1074, 40)), "RTCM1074.B", typeid(GNSS_RTCM1074Message)},
      {RTCM3Frame(RTCM3Payload(1084, 40)), "RTCM1084.B", typeid(GNSS_RTCM1084Message)},
      {RTCM3Frame(RTCM3Payload(1124, 40)), "RTCM1124.B", typeid(GNSS_RTCM1124Message)},
      {RtcmEphemerisFrame(1019, 7), "RTCM1019.B", typeid(GNSS_RTCM1019Message)},
      {RtcmEphemerisFrame(1020, 3), "RTCM1020.B", typeid(GNSS_RTCM1020Message)},
      {RtcmEphemerisFrame(1046, 12), "RTCM1046.B", typeid(GNSS_RTCM1046Message)},
      {RTCM3Frame(RTCM3Payload(1005, 19)), "RTCM1005.B", typeid(GNSS_RTCM1005Message)},
      {RTCM3Frame(RTCM3Payload(1230, 8)), "RTCM1230.B", typeid(GNSS_RTCM1230Message)},
      {RTCM3Frame(RTCM3Payload(4078, 10)), "RTCM4078.B", typeid(GNSS_RTCM4078Message)},
      {RTCM3Frame(RTCM3Payload(999, 30)), "RTCM999.B", typeid(GNSS_RTCM999Message)},
      {RTCM3Frame(RTCM3Payload(1077, 40)), "RTCM1077.B", typeid(GNSS_RTCM3Message)},
      {CMRFrame(0x93, "cmr data"), "CMRREF.B", typeid(GNSS_CMRMessage)},
  };
  for (const Case& c : cases) {
    published.clear();
    Feed(c.frame);
    ASSERT_EQ(published.size(), 1u) << c.type;
    EXPECT_EQ(published[0].type, c.type);
    EXPECT_TRUE(published[0].cls == c.cls) << c.type << " published as " << published[0].cls.name();
    EXPECT_EQ(published[0].raw, c.frame) << c.type;
  }
  // Replies drive the link and are not published.
  published.clear();
  Feed("OK!\r\nCommand accepted!\r\n<VERSION\r\n<  \"A\" \"B\" \"WQPH90817263\" \"3.2.13.2020-05-06\"\r\nOK!");
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(module.VersionLabel, "Q081:3.2.13.2020");
}

TEST_F(ReceivePath, AFrameWhoseBodyDoesNotDecodeIsNeitherPublishedNorKept) {
  module.MessagePublisher.Subscribe([this](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  std::string shortGlonass = GloRawEphemBody(12, -1, 2438, 36918000, GlonassStrings(PublishedGlonassR12().counts), 5);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"GGA with 4 fields", NMEASentence("GPGGA,123456.50,3030.0000,N")},
      {"ZDA with empty fields", NMEASentence("GPZDA,,,,,00,00")},
      {"ZDA with 5 fields", NMEASentence("GPZDA,081530.00,13,12,2026")},
      {"PSRDOP short", NovatelFrame(174, 2438, 1000, Zeros(12))},
      {"BESTXYZ short", NovatelFrame(241, 2438, 1000, Zeros(20))},
      {"RANGECMP announcing 3 records, holding 1", NovatelFrame(140, 2438, 1000, RangeCmpBody({{0, 0, 5}}, 3))},
      {"RAWEPHEM cut short", NovatelFrame(41, 2438, 1000, RawEphemBody(GpsCounts(5)).substr(0, 50))},
      {"GLORAWEPHEM with the wrong record count", NovatelFrame(792, 2438, 1000, shortGlonass)},
      {"GALEPHEMERIS short", NovatelFrame(1122, 2438, 1000, Zeros(100))},
      {"BD2RAWEPHEM short", NovatelFrame(412, 2438, 1000, Zeros(40))},
      {"RTCM 1019 without its satellite", RTCM3Frame(RTCM3Payload(1019, 2))},
      {"RTCM 1074 without its epoch", RTCM3Frame(RTCM3Payload(1074, 5))},
  };
  LogCapture log;
  for (const auto& b : bad) {
    Feed(b.second);
    EXPECT_TRUE(published.empty()) << b.first;
    published.clear();
  }
  EXPECT_EQ(module.GGA.raw, "");
  EXPECT_EQ(module.ZDA.raw, "");
  EXPECT_EQ(module.PSRDOP.raw, "");
  EXPECT_EQ(module.BESTXYZ.X, 0);
  EXPECT_EQ(module.RANGECMP.raw, "");
  EXPECT_TRUE(module.RAWEPHEM_Map.empty());
  EXPECT_TRUE(module.GLORAWEPHEM_Map.empty());
  EXPECT_TRUE(module.GALRAWEPHEM_Map.empty());
  EXPECT_TRUE(module.BD2RAWEPHEM_Map.empty());
  EXPECT_TRUE(module.RTCM1019_Map.empty());
  EXPECT_TRUE(log.Contains("[Decode] RANGECMP.B: 60-byte frame not decoded, dropped"));
  // Each dropped frame was still a verified frame of the board.
  EXPECT_EQ(module.LastBinaryTime, GNSS_Utilities::GpsTimeToDateTime(2438, 1));

  // A good ephemeris is not replaced by a bad one of the same satellite.
  Feed(NovatelFrame(41, 2438, 1000, RawEphemBody(GpsCounts(5))));
  Feed(NovatelFrame(41, 2438, 2000, RawEphemBody(GpsCounts(5)).substr(0, 100)));
  ASSERT_EQ(module.RAWEPHEM_Map.count(5), 1u);
  EXPECT_EQ(module.RAWEPHEM_Map.at(5).milliseconds, 1000);
}

TEST_F(ReceivePath, EphemeridesAreStampedWithTheirReferenceTime) {
  LogCapture log;
  std::map<std::string, Vandra::TimePoint> epochs;
  module.MessagePublisher.Subscribe([&epochs](GNSS_Message* m) {
    if (auto* e = dynamic_cast<GNSS_Ephemeris_Message*>(m)) epochs[m->messageType.toString()] = e->Epoch;
  });
  auto text = [&epochs](const char* type) { return epochs[type].Format_UTC("yyyy-MM-dd HH:mm:ss"); };

  // Toe 39600 s of the broadcast week (modulo 1024) nearest the header's:
  // 11:00 GPS on Sunday 2026-09-27, or in 2009 for a log of that era, or
  // in the next week for a log sent late on the Saturday before.
  struct Gps {
    uint16_t headerWeek;
    int32_t headerMs;
    const char* epoch;
  };
  for (const Gps& g : {Gps{2438, 1000, "2026-09-27 11:00:00"}, Gps{2437, 604000000, "2026-09-27 11:00:00"},
                       Gps{1414, 1000, "2007-02-11 11:00:00"}}) {
    GpsEphemerisCounts c = GpsCounts(5);
    c.week = g.headerWeek % 1024;
    Feed(NovatelFrame(41, g.headerWeek, g.headerMs, RawEphemBody(c)));
    EXPECT_EQ(text("RAWEPHEM.B"), g.epoch) << g.headerWeek;
  }
  // R12: its reference time moved onto t_b, 10:15 UTC.
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  Feed(NovatelFrame(792, 2438, 1000, GloRawEphemBody(12, -1, 2438, 36918000, GlonassStrings(r12.counts))));
  EXPECT_EQ(text("GLORAWEPHEM.B"), "2026-09-27 10:15:00");
  // C08: BeiDou week 1082 and toc 36000 s, dated by its clock reference.
  Feed(NovatelFrame(412, 2438, 1000, BD2RawEphemBody(8, BeidouD1(PublishedBeidouC08()))));
  EXPECT_EQ(text("BD2RAWEPHEM.B"), "2026-09-27 10:00:00");
  EXPECT_TRUE(log.Contains("BD2RAWEPHEM ID:8 t:2026-09-27 10:00:00"));

  // Galileo: toe 3600 s in the week nearest the header's time.
  GalileoRecord gal;
  gal.satId = 11;
  struct Case {
    uint32_t toe;
    int32_t headerMs;
    const char* epoch;
  };
  for (const Case& c : {Case{3600, 100, "2026-09-27 01:00:00"}, Case{3600, 200000000, "2026-09-27 01:00:00"},
                        Case{3600, 604000000, "2026-10-04 01:00:00"}, Case{597600, 1000, "2026-09-26 22:00:00"}}) {
    gal.toe = c.toe;
    Feed(NovatelFrame(1122, 2438, c.headerMs, GalEphemerisBody(gal)));
    EXPECT_EQ(text("GALEPHEMERIS.B"), c.epoch) << c.headerMs;
  }
  EXPECT_TRUE(log.Contains("GALRAWEPHEM ID:11 t:2026-09-26 22:00:00"));
}

TEST_F(ReceivePath, TimeMarksAndTheLatestRangeLog) {
  // Any binary log moves the binary mark, floored to its second, typed or not.
  Feed(NovatelFrame(1273, 2438, 123456789, Zeros(8)));
  EXPECT_EQ(module.LastBinaryTime, GNSS_Utilities::GpsTimeToDateTime(2438, 123456));
  Feed(NovatelFrame(140, 2438, 200000500, RangeCmpBody({{0, 0, 5}, {0, 0, 8}})));
  EXPECT_EQ(module.LastBinaryTime, GNSS_Utilities::GpsTimeToDateTime(2438, 200000));
  EXPECT_EQ(module.RANGECMP.Satellites.size(), 2u);
  EXPECT_EQ(module.RANGECMP.time, GNSS_Utilities::GpsTimeToDateTime(2438, 200000.5));

  // A ZDA moves the NMEA mark; a GGA, which carries no date, does not.
  Feed(NMEASentence("GPZDA,081530.75,13,12,2026,00,00"));
  EXPECT_EQ(module.LastNMEATime, Vandra::TimePoint::FromUTC(2026, 12, 13, 8, 15, 30, 0));
  Feed(NMEASentence("GPGGA,091530.00,3030.0000,N,11415.0000,E,1,12,0.8,45.123,M,-20.5,M,,0042"));
  EXPECT_EQ(module.LastNMEATime, Vandra::TimePoint::FromUTC(2026, 12, 13, 8, 15, 30, 0));
}

TEST_F(ReceivePath, TheEnableFlagsChooseTheDataFramers) {
  const std::string gga = NMEASentence("GPGGA,123456.50,3030.0000,N,11415.0000,E,1,12,0.8,45.1,M,-20.5,M,,0042");
  const std::string log = NovatelFrame(1273, 2438, 1000, Zeros(8));
  const std::string rtcm = RTCM3Frame(RTCM3Payload(1077, 40));
  const std::string cmr = CMRFrame(0x94, "cmr+");
  module.RTCM3_Enable = false;
  Feed(gga + rtcm + log + cmr);
  EXPECT_EQ(Raws(), (std::vector<std::string>{gga, log, cmr}));
  published.clear();
  module.RTCM3_Enable = true;
  module.NMEA_Enable = false;
  module.CMR_Enable = false;
  Feed(gga + rtcm + log + cmr);
  EXPECT_EQ(Raws(), (std::vector<std::string>{rtcm, log}));
}

// A frame cut short must cost only itself: the bytes it held are offered to
// every framer again, so the good frames it swallowed are still found.
TEST_F(ReceivePath, ACutFrameCostsOnlyItself) {
  const std::string gga = NMEASentence("GPGGA,123456.50,3030.0000,N,11415.0000,E,1,12,0.8,45.1,M,-20.5,M,,0042");
  const std::string log = NovatelFrame(1273, 2438, 1000, std::string(300, '\x11'));
  const std::string rtcm = RTCM3Frame(RTCM3Payload(1077, 120));
  const std::string cmr = CMRFrame(0x94, "cmr+");
  // An RTCM 3 head announcing 1000 bytes, a binary-log header announcing
  // 2000: each would hold every frame after it until its check fails.
  const std::string longRtcmHead("\xD3\x03\xE8", 3);
  const std::string longLogHead = NovatelFrame(1273, 2438, 1000, std::string(2000, '\0')).substr(0, 28);
  struct Case {
    const char* what;
    std::string cut;  // what comes before the good frames
  };
  const std::vector<Case> cases = {
      {"binary log cut by a reset", log.substr(0, 150)},
      {"sentence cut by a reset", gga.substr(0, 30)},
      {"RTCM 3 frame cut by a reset", rtcm.substr(0, 60)},
      {"RTCM 3 head in noise", "noise" + longRtcmHead},
      {"binary-log header in noise", longLogHead},
      {"sentence start in noise", "$GP"},
      {"CMR head in noise", std::string("\x02\x00\x93\x7F", 4)},
      {"reply start in noise", "Err"},
  };
  const std::string good = log + gga + rtcm + cmr + gga + log;
  for (const Case& c : cases) {
    // Enough good frames after the cut to cover the longest announced length.
    std::string stream = c.cut;
    std::vector<std::string> want;
    while (stream.size() < c.cut.size() + 2100) {
      stream += good;
      want.insert(want.end(), {log, gga, rtcm, cmr, gga, log});
    }
    published.clear();
    Feed(stream);
    EXPECT_EQ(Raws(), want) << c.what;
  }
}

// MSM kinds other than MSM4 keep the generic class but carry the epoch of
// their header to the millisecond, as MSM4 does, so that a consumer's
// filter can thin them; a frame too short for its epoch stays unstamped.
TEST_F(ReceivePath, EveryMsmKindCarriesItsEpoch) {
  std::vector<Vandra::TimePoint> times;
  module.MessagePublisher.Subscribe([&times](GNSS_Message* m) { times.push_back(m->time); });
  struct Case {
    int number;
    uint32_t field;
    size_t size;
    int64_t ms;  // 0: not stamped
  };
  const Case cases[] = {
      {1077, 345601999, 40, 345601999},  // GPS: time of week
      {1075, 2100, 40, 2100},
      {1087, 1000, 40, 19000},  // GLONASS: time of day, plus 18 s
      {1086, 86399900, 40, 86417900},
      {1127, 0, 40, 14000},  // BeiDou: plus 14 s
      {1125, 300, 40, 14300},
      {1097, 7000, 40, 7000},
      {1117, 604799999, 40, 604799999},  // QZSS
      {1071, 3000, 40, 3000},
      {1077, 5000, 4, 0},   // cut before its epoch
      {1078, 5000, 40, 0},  // not an MSM kind
  };
  for (const Case& c : cases) {
    times.clear();
    Feed(MsmFrame(c.number, c.field, c.size));
    ASSERT_EQ(times.size(), 1u) << c.number;
    EXPECT_EQ(times[0].Timestamp_MS(), c.ms) << c.number;
    EXPECT_EQ(times[0] - Vandra::TimePoint(), c.ms / 1000.0) << c.number;
  }
}
