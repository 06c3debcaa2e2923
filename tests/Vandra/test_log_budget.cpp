// The log budget on a clock of the test's own: a flood of events costs the
// budget's lines an interval and one count, however fast it comes.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "Vandra_LogBudget.h"

namespace {

TEST(LogBudget, LinesAnIntervalThenOneCountAnInterval) {
  double now = 500;
  Vandra::LogBudget budget(3, 60);
  budget.clock = [&] { return now; };

  EXPECT_EQ(budget.Held(), 0u);  // nothing held, nothing to say
  std::vector<bool> taken;
  for (int n = 0; n < 1000; ++n) taken.push_back(budget.Take());
  EXPECT_EQ(std::vector<bool>(taken.begin(), taken.begin() + 4), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(budget.Held(), 997u);  // the first count is due at once
  budget.Hold(5);
  EXPECT_FALSE(budget.Take());
  now += 59;
  EXPECT_EQ(budget.Held(), 0u);  // then one count an interval
  now += 1;
  EXPECT_EQ(budget.Held(), 6u);
  EXPECT_EQ(budget.Held(), 0u);

  // A new interval brings new lines.
  EXPECT_TRUE(budget.Take());
  EXPECT_TRUE(budget.Take());
  EXPECT_TRUE(budget.Take());
  EXPECT_FALSE(budget.Take());
}

// An owner that has just said why it starts counting (a board gone away)
// owes its first count an interval later, not at the next event.
TEST(LogBudget, ARestartedStretchCountsItsFirstIntervalWhole) {
  double now = 500;
  Vandra::LogBudget budget(0, 60);
  budget.clock = [&] { return now; };
  budget.Hold(7);  // left from an earlier stretch
  budget.Restart();
  for (int tick = 1; tick < 60; ++tick) {
    now += 1;
    budget.Hold();
    EXPECT_EQ(budget.Held(), 0u) << tick;
  }
  now += 1;
  budget.Hold();
  EXPECT_EQ(budget.Held(), 60u);
  now += 30;
  budget.Hold();
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_EQ(budget.Pending(), 1u);
  EXPECT_EQ(budget.Now(), 590);
}

}  // namespace
