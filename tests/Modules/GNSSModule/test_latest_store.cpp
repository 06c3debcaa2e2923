// The latest-message store and the clock rule. Runs in the sandbox: a ZDA
// far from the system clock sets it through "date -s", which there is a
// stand-in that only records its arguments in <root>/var/calls.log. Only a
// ZDA that came in its time sets it: one read from the port's queue after
// a pause does not.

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
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "PtyPair.h"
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

  // Every ZDA fed comes when its own time says: the offset from the system
  // clock alone decides, whatever the tests' ZDAs skip back and forth.
  void ZdasComeInTheirTime() {
    auto& subscribers = module.MessagePublisher.subscribers;
    subscribers.insert(subscribers.begin(), [](GNSS_Message* m) {
      if (dynamic_cast<GNSS_GPZDAMessage*>(m) != nullptr) m->arrival = static_cast<double>(m->time.Timestamp());
    });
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
  ZdasComeInTheirTime();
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
  ZdasComeInTheirTime();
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

// Whether a ZDA came in its time, from the board time it carries and when
// it came (monotonic seconds), step by step from a board's first ZDA.
TEST(ZdaTiming, OnlyZdasThatCameInTheirTimeAreTaken) {
  struct Step {
    double board;    // seconds of the board's time
    double arrival;  // monotonic seconds
    bool taken;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Case> cases = {
      {"a board at its pace, the frames' delays varying",
       {{1000, 50.1, true}, {1001, 51.1, true}, {1002, 52.9, true}, {1003, 53.05, true}, {1004, 54.2, true}}},
      {"its time put forward", {{1000, 50, true}, {1030, 51, true}, {1031, 52, true}}},
      {"held 16 s: the queue read at once, then the board's present",
       {{1000, 50, true},  {1001, 51, true},  {1002, 67, false}, {1003, 67, false}, {1004, 67, false},
        {1010, 67, false}, {1014, 67, false}, {1016, 67.1, true}, {1017, 68, true}}},
      {"2.1 s late: queued", {{1000, 50, true}, {1001, 53.1, false}}},
      {"1.9 s late: in its time", {{1000, 50, true}, {1001, 52.9, true}}},
      {"a refused one leaves the last in time as the reference",
       {{1000, 50, true}, {1001, 70, false}, {1020, 70.5, true}}},
      {"its time gone 60 s back: believed once it kept its pace 10 s",
       {{1000, 50, true}, {941, 51, false}, {942, 52, false}, {946, 56, false}, {950, 60.9, false},
        {951, 61, true}, {952, 62, true}}},
      {"gone back and not keeping its pace: each jump starts the count again",
       {{1000, 50, true}, {941, 51, false}, {900, 56, false}, {905, 61, false}, {911, 66, true}}},
  };
  // A board sending ZDA ten times a second: each carries its whole second.
  Case tenth{"ten a second, in whole seconds", {}};
  for (int i = 0; i < 40; ++i) tenth.steps.push_back({1000.0 + i / 10, 50.03 + i * 0.1, true});
  cases.push_back(tenth);
  // Held 70 s: a queue of a minute's ZDAs, read within a moment, never
  // passes for the board's time gone back.
  Case held{"held 70 s, a minute's ZDAs in the queue", {{1000, 50, true}}};
  for (int i = 0; i < 60; ++i) held.steps.push_back({1001.0 + i, 120 + i * 0.01, false});
  cases.push_back(held);
  for (const Case& c : cases) {
    GNSS_Module::ZdaTiming timing;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(timing.CameInItsTime(s.board, s.arrival), s.taken) << c.what << ", step " << i;
    }
  }
}

namespace {

// The board on a pty, played by the test; the module as the station starts
// it, its link taking the board for answering.
class ZdaFromTheBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    ASSERT_TRUE(pty.ok());
    module.LinkTickSeconds = 1000;  // no probing: the board counts as answering
    module.Init_Uart(pty.port, 2, 921600);
    ASSERT_NE(module.gnssIO, nullptr);
    module.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
  }

  // Writes `bytes` as the board, all at once, and runs the loop until the
  // store holds the ZDA `last`, the last in them.
  bool Board(const std::string& bytes, const std::string& last) {
    if (!pty.Send(bytes)) return false;
    return Vandra::AsyncStream::RunUntil([&] { return module.ZDA.raw == last; }, 30);
  }

  PtyPair pty;
  TempConfigFile config;
  GNSS_Module module;
};

}  // namespace

// The board goes on sending while the station does not read (held, its
// loop blocked); what it sent at the pause's start is then read at once
// with what followed. Its time is as old as the pause: it never sets the
// clock, while a ZDA that comes in its time still does.
TEST_F(ZdaFromTheBoard, AQueuedZdaNeverSetsTheClock) {
  const std::string root = SandboxRootWithStandIn("date");
  if (root.empty()) GTEST_SKIP() << "runs only in tests/sandbox/run-in-sandbox, where date is a stand-in";
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string calls = root + "/var/calls.log";
  const std::string before = ReadFileBytes(calls);
  LogCapture log;

  // The board's time 7 s behind the host's: near enough that the host's
  // clock is left alone, also when a busy machine reads the ZDA 2 s late.
  const double sent = Vandra::SteadySeconds();
  const Vandra::TimePoint first(static_cast<long long>(Vandra::TimePoint::Now().Timestamp()) - 7);
  const std::string gga = NMEASentence("GPGGA,120000.00,3030.0000,N,11415.0000,E,1,12,0.8,45.1,M,-20.5,M,,");
  ASSERT_TRUE(Board(gga + Zda(first), Zda(first)));
  ASSERT_EQ(ReadFileBytes(calls), before);

  // 6 s without a byte, then the ZDAs of the pause's first two seconds
  // (at least 5 and 4 s old: more than 10 s behind the host's clock) with
  // the other frames the board sent then.
  Vandra::AsyncStream::RunUntil([] { return false; }, 6);
  const std::string queued = gga + Zda(first + 1.0) + NovatelFrame(47, 2438, 1000, Zeros(88)) + gga +
                             Zda(first + 2.0) + NovatelFrame(47, 2438, 2000, Zeros(88));
  ASSERT_TRUE(Board(queued, Zda(first + 2.0)));
  EXPECT_EQ(ReadFileBytes(calls), before) << "set from a queued ZDA";
  EXPECT_FALSE(log.Contains("did not follow"));

  // The board's time put right, 30 s on: it came in its time and sets the
  // clock.
  const Vandra::TimePoint now = first + std::floor(Vandra::SteadySeconds() - sent) + 30.0;
  ASSERT_TRUE(Board(Zda(now), Zda(now)));
  EXPECT_EQ(ReadFileBytes(calls).substr(before.size()), "date -s '" + now.Format_UTC("yyyy-MM-dd HH:mm:ss") + "'\n");
}
