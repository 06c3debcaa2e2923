// The backoff of outgoing connections and the log of their failures, on a
// clock and a dice of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "Vandra_Backoff.h"

using station_test::CountLines;
using station_test::LogCapture;

namespace {

// A peer away (refused connection, no answer) is asked again at least
// every 5 s; one that said no (a refused login) waits up to a minute.
TEST(Backoff, WaitsDoubleUpToFiveSecondsForAPeerAwayAndAMinuteForOneThatSaidNo) {
  struct Case {
    double u;  // the dice: 0 the shortest wait, 1 the longest
    bool refused;
    std::vector<double> waits;
  };
  const std::vector<Case> cases = {
      {0.5, false, {1, 2, 4, 5, 5, 5, 5}},
      {0.0, false, {0.8, 1.6, 3.2, 4, 4, 4}},
      {1.0, false, {1.2, 2.4, 4.8, 5, 5, 5}},
      {0.5, true, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
      {0.0, true, {0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 48, 48, 48}},
      {1.0, true, {1.2, 2.4, 4.8, 9.6, 19.2, 38.4, 60, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + (c.refused ? " refused" : " away"));
    Vandra::Backoff backoff;
    backoff.random = [&] { return c.u; };
    for (std::size_t i = 0; i < c.waits.size(); ++i)
      EXPECT_NEAR(c.refused ? backoff.Refused() : backoff.Failed(), c.waits[i], 1e-9) << i;
    EXPECT_EQ(backoff.failures(), static_cast<int>(c.waits.size()));
  }
  // One count for both: a peer that was away and then says no goes on
  // from where the run stands.
  Vandra::Backoff mixed;
  mixed.random = [] { return 0.5; };
  for (int i = 0; i < 5; ++i) mixed.Failed();
  EXPECT_DOUBLE_EQ(mixed.Refused(), 32);
  EXPECT_DOUBLE_EQ(mixed.Failed(), 5);
}

TEST(Backoff, ItsOwnDiceStaysWithinTheJitter) {
  for (bool refused : {false, true}) {
    Vandra::Backoff backoff;
    const double longest = refused ? 60 : 5;
    for (int i = 1; i <= 200; ++i) {
      const double base = backoff.Base(i, refused);
      const double wait = refused ? backoff.Refused() : backoff.Failed();
      EXPECT_GE(wait, 0.8 * base);
      EXPECT_LE(wait, std::min(1.2 * base, longest));
    }
  }
}

// The wait runs from the start of the attempt that failed: a peer that
// refuses at once waits it all, one that let the attempt run into its
// time-out is asked again that much sooner, or at once.
TEST(Backoff, TheWaitCountsFromTheStartOfTheAttempt) {
  double now = 100;
  Vandra::Backoff backoff;
  backoff.clock = [&] { return now; };
  backoff.random = [] { return 0.5; };
  for (int i = 0; i < 3; ++i) backoff.Failed();  // the next wait is 5 s
  backoff.Attempt();
  now += 2;  // refused 2 s into the attempt
  EXPECT_DOUBLE_EQ(backoff.Failed(), 3);
  backoff.Attempt();
  now += 5;  // an attempt that ran into its 5 s time-out
  EXPECT_DOUBLE_EQ(backoff.Failed(), 0);
  backoff.Attempt();
  now += 10;  // a login not answered within 10 s: asked again at once
  EXPECT_DOUBLE_EQ(backoff.Failed(), 0);
  backoff.Attempt();
  now += 1;  // a refused login
  EXPECT_DOUBLE_EQ(backoff.Refused(), 60 - 1);
  EXPECT_DOUBLE_EQ(backoff.Failed(), 5) << "the mark is for one attempt";
}

// Only a connection that held starts the count over; one that ends sooner
// is a failure however it ended.
TEST(Backoff, AConnectionThatHeldStartsOverAndAShortOneCounts) {
  double now = 1000;
  Vandra::Backoff backoff;
  backoff.clock = [&] { return now; };
  backoff.random = [] { return 0.5; };
  backoff.Failed();
  backoff.Failed();

  backoff.Up();
  now += 2;  // accepted and closed two seconds later
  EXPECT_DOUBLE_EQ(backoff.Down(), 4);

  backoff.Up();
  now += 29.9;
  EXPECT_FALSE(backoff.Held());
  now += 0.1;
  EXPECT_TRUE(backoff.Held());
  EXPECT_FALSE(backoff.Held()) << "told once";
  EXPECT_EQ(backoff.failures(), 0);
  now += 3600;
  EXPECT_DOUBLE_EQ(backoff.Down(), 0) << "a connection that worked is tried again at once";
  EXPECT_DOUBLE_EQ(backoff.Down(), 1) << "a drop with nothing up is a failure";

  backoff.Failed();
  backoff.Reset();
  EXPECT_DOUBLE_EQ(backoff.Failed(), 1);
}

TEST(FailureRun, ARunLogsItsStartItsChangesASummaryAndItsEnd) {
  LogCapture log;
  double now = 0;
  Vandra::FailureRun run("Peer");
  run.clock = [&] { return now; };
  run.wall = [] { return static_cast<std::time_t>(1700000000); };  // 22:13:20 UTC
  run.Failed("login refused: \"401\"", 1);
  for (int i = 0; i < 23; ++i) {
    now += 5;
    run.Failed("login refused: \"401\"", 60);
  }
  EXPECT_EQ(log.Lines().size(), 1u) << "counted, not logged";
  now = 120;
  run.Failed("login refused: \"401\"", 60);
  run.Failed("closed by the peer", 5);
  run.Failed("closed by the peer", 5);
  run.Recovered();
  run.Recovered();
  const std::vector<std::string> expected = {
      "[Peer] login refused: \"401\"; next attempt in 1.0 s\n",
      "[Peer] failed 25 times since 22:13:20 UTC (login refused: \"401\"); next attempt in 60 s\n",
      "[Peer] failed 26 times since 22:13:20 UTC; now closed by the peer; next attempt in 5.0 s\n",
      "[Peer] connected again after 27 failures since 22:13:20 UTC\n",
  };
  EXPECT_EQ(log.Bodies(), expected);
  EXPECT_FALSE(run.running());
  EXPECT_EQ(CountLines(log, "[Peer]"), 4);
}

// However long a peer stays away, the log says at least every two minutes
// that it still fails and when the next attempt is; and no more often,
// however often it is tried.
TEST(FailureRun, ALongOutageIsToldEveryTwoMinutesWithTheNextAttempt) {
  LogCapture log;
  double now = 0;
  Vandra::FailureRun run("Peer");
  run.clock = [&] { return now; };
  for (; now <= 3600; now += 5) run.Failed("connection failed: Connection refused", 5);
  const std::vector<std::string> bodies = log.Bodies();
  EXPECT_EQ(bodies.size(), 31u);  // the first, then one at every 120 s
  for (const std::string& body : bodies) EXPECT_NE(body.find("; next attempt in 5.0 s"), std::string::npos) << body;
  EXPECT_EQ(station_test::FileLines(log, "[Peer]"), 31);
}

TEST(FailureRun, AnAnswerIsEscapedAndCut) {
  EXPECT_EQ(Vandra::FailureRun::Answer("HTTP/1.1 401\r\n"), "HTTP/1.1 401\\x0d\\x0a");
  EXPECT_EQ(Vandra::FailureRun::Answer(std::string(200, 'a'), 10), "aaaaaaaaaa...");
  // An answer with binary bytes keeps the log plain ASCII.
  EXPECT_EQ(Vandra::FailureRun::Answer("OK\xd3\x00"), "OK\\xd3");
}

}  // namespace
