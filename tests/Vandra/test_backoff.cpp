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

TEST(Backoff, WaitsDoubleFromTheFirstToTheLongestWithinTheJitter) {
  struct Case {
    double u;  // the dice: 0 the shortest wait, 1 the longest
    std::vector<double> waits;
  };
  const std::vector<Case> cases = {
      {0.5, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
      {0.0, {0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 48, 48, 48}},
      {1.0, {1.2, 2.4, 4.8, 9.6, 19.2, 38.4, 60, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    Vandra::Backoff backoff;
    backoff.random = [&] { return c.u; };
    for (std::size_t i = 0; i < c.waits.size(); ++i) EXPECT_NEAR(backoff.Failed(), c.waits[i], 1e-9) << i;
    EXPECT_EQ(backoff.failures(), static_cast<int>(c.waits.size()));
  }
}

TEST(Backoff, ItsOwnDiceStaysWithinTheJitter) {
  Vandra::Backoff backoff;
  for (int i = 1; i <= 200; ++i) {
    const double base = backoff.Base(i);
    const double wait = backoff.Failed();
    EXPECT_GE(wait, 0.8 * base);
    EXPECT_LE(wait, std::min(1.2 * base, 60.0));
  }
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
  for (int i = 0; i < 56; ++i) {
    now += 5;
    run.Failed("login refused: \"401\"", 60);
  }
  EXPECT_EQ(log.Lines().size(), 1u) << "counted, not logged";
  now = 600;
  run.Failed("login refused: \"401\"", 60);
  run.Failed("closed by the peer", 60);
  run.Failed("closed by the peer", 60);
  run.Recovered();
  run.Recovered();
  const std::vector<std::string> expected = {
      "[Peer] login refused: \"401\"; next attempt in 1.0 s\n",
      "[Peer] failed 58 times since 22:13:20 UTC (login refused: \"401\"); next attempt in 60 s\n",
      "[Peer] failed 59 times since 22:13:20 UTC; now closed by the peer; next attempt in 60 s\n",
      "[Peer] connected again after 60 failures since 22:13:20 UTC\n",
  };
  EXPECT_EQ(log.Bodies(), expected);
  EXPECT_FALSE(run.running());
  EXPECT_EQ(CountLines(log, "[Peer]"), 4);
}

TEST(FailureRun, AnAnswerIsEscapedAndCut) {
  EXPECT_EQ(Vandra::FailureRun::Answer("HTTP/1.1 401\r\n"), "HTTP/1.1 401\\x0d\\x0a");
  EXPECT_EQ(Vandra::FailureRun::Answer(std::string(200, 'a'), 10), "aaaaaaaaaa...");
  // An answer with binary bytes keeps the log plain ASCII.
  EXPECT_EQ(Vandra::FailureRun::Answer("OK\xd3\x00"), "OK\\xd3");
}

}  // namespace
