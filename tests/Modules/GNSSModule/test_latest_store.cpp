// The latest-message store and the clock rule. Runs in the sandbox: a ZDA
// far from the system clock sets it through "date -s", which there is a
// stand-in that only records its arguments in <root>/var/calls.log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"
#include "SandboxStandIn.h"
#include "TempConfigFile.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// A ZDA sentence of the UTC second `t`.
std::string Zda(const Vandra::TimePoint& t) {
  const Vandra::UTC u = t.ToUTC(0);
  char body[64];
  std::snprintf(body, sizeof body, "GPZDA,%02d%02d%02d.00,%02d,%02d,%04d,00,00", static_cast<int>(u.hour),
                static_cast<int>(u.minute), static_cast<int>(u.second), static_cast<int>(u.day),
                static_cast<int>(u.month), static_cast<int>(u.year));
  return NMEASentence(body);
}

class LatestStore : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    // As Init subscribes it: first of all.
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  }

  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
  }

  TempConfigFile config;
  GNSS_Module module;
};

}  // namespace

TEST_F(LatestStore, KeepsTheLatestOfEachKind) {
  EXPECT_EQ(module.BESTXYZ.X, 0);
  EXPECT_EQ(module.BESTXYZ.Y, 0);
  EXPECT_EQ(module.BESTXYZ.Z, 0);

  LogCapture log;
  const std::string gga = NMEASentence("GNGGA,123456.50,3030.0000,N,11415.0000,E,4,12,0.8,45.1,M,-20.5,M,1.0,0042");
  Feed(NMEASentence("GPGGA,123455.50,3030.0000,N,11415.0000,E,1,12,0.8,45.1,M,-20.5,M,,") + gga);
  EXPECT_EQ(module.GGA.raw, gga);  // any talker, the latest
  EXPECT_EQ(module.GGA.messageType.toString(), "GPGGA");
  EXPECT_EQ(module.GGA.Quality, 4);

  const std::string zda = Zda(Vandra::TimePoint::Now());
  Feed(zda);
  EXPECT_EQ(module.ZDA.raw, zda);

  Feed(NovatelFrame(925, 2438, 1000, M925Body(1, 1, 0, {{7, 16, 45}})));
  EXPECT_EQ(module.M925.Satellites.size(), 1u);
  EXPECT_TRUE(log.Contains("SatNum:1"));
  Feed(NovatelFrame(241, 2438, 1000, BestXyzBody(-2267749.0, 5009154.0, 3221290.5)));
  Feed(NovatelFrame(241, 2438, 2000, BestXyzBody(-2267750.25, 5009155.5, 3221291.75)));
  EXPECT_EQ(module.BESTXYZ.X, -2267750.25);
  EXPECT_EQ(module.BESTXYZ.Z, 3221291.75);
  EXPECT_TRUE(log.Contains("bestxyz -2267750.250000 5009155.500000 3221291.750000"));
  std::string psrdop;
  for (float f : {1.9f, 1.5f, 0.8f, 1.2f, 1.1f}) {
    char b[4];
    std::memcpy(b, &f, 4);
    psrdop.append(b, 4);
  }
  Feed(NovatelFrame(174, 2438, 1000, psrdop + Zeros(36)));
  EXPECT_EQ(module.PSRDOP.PDOP, 1.5f);
  Feed(NovatelFrame(47, 2438, 3000, Zeros(88)));
  EXPECT_EQ(module.PSRPOS.milliseconds, 3000);

  // One entry per satellite, the later log replacing the earlier; QZSS
  // shares the GPS map under its own number.
  Feed(NovatelFrame(41, 2438, 1000, RawEphemBody(GpsCounts(5))));
  Feed(NovatelFrame(41, 2438, 7000, RawEphemBody(GpsCounts(5))));
  Feed(NovatelFrame(41, 2438, 1000, RawEphemBody(GpsCounts(9))));
  Feed(NovatelFrame(1331, 2438, 1000, RawEphemBody(GpsCounts(195))));
  ASSERT_EQ(module.RAWEPHEM_Map.size(), 3u);
  EXPECT_EQ(module.RAWEPHEM_Map.at(5).milliseconds, 7000);
  EXPECT_EQ(module.RAWEPHEM_Map.at(195).messageType.toString(), "QZSSRAWEPHEM.B");
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  Feed(NovatelFrame(792, 2438, 1000, GloRawEphemBody(12, -1, 2438, 36918000, GlonassStrings(r12.counts))));
  EXPECT_EQ(module.GLORAWEPHEM_Map.count(12), 1u);
  GalileoRecord gal;
  gal.satId = 11;
  Feed(NovatelFrame(1122, 2438, 1000, GalEphemerisBody(gal)));
  EXPECT_EQ(module.GALRAWEPHEM_Map.count(11), 1u);
  Feed(NovatelFrame(412, 2438, 1000, BD2RawEphemBody(8, BeidouD1(PublishedBeidouC08()))));
  EXPECT_EQ(module.BD2RAWEPHEM_Map.count(8), 1u);
  EXPECT_FALSE(module.BD2RAWEPHEM_Map.at(8).Epoch == Vandra::TimePoint());  // stamped before it was kept

  Feed(RtcmEphemerisFrame(1019, 7) + RtcmEphemerisFrame(1019, 7) + RtcmEphemerisFrame(1019, 30) + RtcmEphemerisFrame(1020, 3) +
       RtcmEphemerisFrame(1042, 44) + RtcmEphemerisFrame(1044, 2, 4) + RtcmEphemerisFrame(1045, 11) + RtcmEphemerisFrame(1046, 12));
  EXPECT_EQ(module.RTCM1019_Map.size(), 2u);
  EXPECT_EQ(module.RTCM1020_Map.count(3), 1u);
  EXPECT_EQ(module.RTCM1042_Map.count(44), 1u);
  EXPECT_EQ(module.RTCM1044_Map.count(2), 1u);
  EXPECT_EQ(module.RTCM1045_Map.count(11), 1u);
  EXPECT_EQ(module.RTCM1046_Map.count(12), 1u);
  EXPECT_TRUE(log.Contains("rtcm1019s 30"));
  EXPECT_TRUE(log.Contains("rtcm1044s 2"));

  // TIME and BESTPOS logs pass through untouched by the store.
  Feed(NovatelFrame(101, 2438, 1000, Zeros(44)) + NovatelFrame(42, 2438, 1000, Zeros(72)));
  EXPECT_EQ(module.TIME.raw, "");
  EXPECT_EQ(module.BESTPOS.raw, "");
}

TEST(ClockRule, MoreThanTenSecondsFromAPlausibleBoardTime) {
  const Vandra::TimePoint now = Vandra::TimePoint::FromUTC(2026, 12, 14, 12, 0, 0, 0);
  struct Case {
    Vandra::TimePoint board;
    bool set;
  };
  const std::vector<Case> cases = {
      {now, false},
      {now + 9.999, false},
      {now + 10.0, false},
      {now + 10.5, true},
      {now + -10.0, false},
      {now + -10.5, true},
      {now + 3600.0, true},
      {Vandra::TimePoint::FromUTC(2024, 1, 1, 0, 0, 0, 0), true},
      // Long past: a board without time, or one whose week rolled over.
      {Vandra::TimePoint::FromUTC(2023, 12, 31, 23, 59, 59, 0), false},
      {Vandra::TimePoint::FromUTC(2007, 4, 22, 12, 0, 0, 0), false},
      {Vandra::TimePoint::FromUTC(1980, 1, 6, 0, 0, 0, 0), false},
      {Vandra::TimePoint(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GNSS_Module::ClockNeedsSetting(c.board, now), c.set) << c.board.Format_UTC("yyyy-MM-dd HH:mm:ss.SSS");
}

TEST_F(LatestStore, TheSystemClockFollowsTheBoard) {
  const std::string root = SandboxRootWithStandIn("date");
  if (root.empty()) GTEST_SKIP() << "runs only in tests/sandbox/run-in-sandbox, where date is a stand-in";
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string calls = root + "/var/calls.log";
  struct Case {
    const char* what;
    double offset;         // board minus system, for a ZDA made at feeding time
    const char* sentence;  // a fixed sentence instead, or nullptr
    bool sets;
  };
  const std::vector<Case> cases = {
      {"3 s ahead", 3.0, nullptr, false},
      {"3 s behind", -3.0, nullptr, false},
      {"20 s ahead", 20.0, nullptr, true},
      {"20 s behind", -20.0, nullptr, true},
      {"an hour ahead", 3600.0, nullptr, true},
      {"without time", 0, "GPZDA,,,,,00,00", false},
      {"without its date", 0, "GPZDA,120000.00,,,,00,00", false},
      {"short", 0, "GPZDA,120000.00,13,12", false},
      {"of 2019, a capture's", 0, "GNZDA,003956.00,12,04,2019,00,00", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const std::string before = ReadFileBytes(calls);
    // Taken per case: the stand-in's runs before it must not count as drift.
    const Vandra::TimePoint board =
        Vandra::TimePoint(static_cast<long long>(Vandra::TimePoint::Now().Timestamp())) + c.offset;
    Feed(c.sentence ? NMEASentence(c.sentence) : Zda(board));
    const std::string added = ReadFileBytes(calls).substr(before.size());
    EXPECT_EQ(added, c.sets ? "date -s '" + board.Format_UTC("yyyy-MM-dd HH:mm:ss") + "'\n" : "") << c.what;
    bool logged = false;
    for (const std::string& line : log.Bodies()) {
      const size_t at = line.find("dt1 - dt2 = ");
      if (at == std::string::npos) continue;
      logged = true;
      const double dt = std::atof(line.c_str() + at + 12);
      EXPECT_NEAR(dt, c.offset, 1.5) << c.what;
    }
    EXPECT_EQ(logged, c.sets) << c.what;
  }
}

// A clock that does not follow (here the stand-in leaves it as it is) is
// set once for one board offset, not at every ZDA: a new offset, or the
// clock agreeing with the board in between, sets it again.
TEST_F(LatestStore, AClockThatDoesNotFollowIsNotSetAgainEverySecond) {
  const std::string root = SandboxRootWithStandIn("date");
  if (root.empty()) GTEST_SKIP() << "runs only in tests/sandbox/run-in-sandbox, where date is a stand-in";
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string calls = root + "/var/calls.log";
  struct Step {
    const char* what;
    double offset;  // board minus system
    bool sets;
  };
  const std::vector<Step> steps = {
      {"an hour ahead", 3600.0, true},   {"the next second", 3600.0, false}, {"a second later", 3601.0, false},
      {"two hours ahead", 7200.0, true}, {"again", 7200.0, false},           {"in step", 0.0, false},
      {"an hour ahead once more", 3600.0, true},
  };
  LogCapture log;
  for (const Step& step : steps) {
    const std::string before = ReadFileBytes(calls);
    const Vandra::TimePoint board =
        Vandra::TimePoint(static_cast<long long>(Vandra::TimePoint::Now().Timestamp())) + step.offset;
    Feed(Zda(board));
    const std::string added = ReadFileBytes(calls).substr(before.size());
    EXPECT_EQ(added, step.sets ? "date -s '" + board.Format_UTC("yyyy-MM-dd HH:mm:ss") + "'\n" : "") << step.what;
  }
  int warnings = 0;
  for (const std::string& line : log.Bodies())
    warnings += line.find("the system clock did not follow the board's time") != std::string::npos;
  EXPECT_EQ(warnings, 2) << "once per offset the clock did not follow";
}
