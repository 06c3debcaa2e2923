// V1 and V2 timers on real timer descriptors: one-shot, periodic,
// re-arming rules, wall-clock alignment and the clock each one runs on.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Vandra_AsyncStream_Timer.h"

using Vandra::AsyncStream::IO;
using V2Timer = Vandra::V2::AsyncStream::Timer;
using V1Timer = Vandra::V1::AsyncStream::Timer;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 5.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// Seconds left until the descriptor's next expiry, and its period.
std::pair<double, double> Armed(int fd) {
  itimerspec now{};
  EXPECT_EQ(timerfd_gettime(fd, &now), 0);
  auto s = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; };
  return {s(now.it_value), s(now.it_interval)};
}

// The clock a timer descriptor was made on, as the kernel reports it.
int ClockOf(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key)
    if (key == "clockid:") {
      int id = -1;
      info >> id;
      return id;
    }
  return -1;
}

timespec WallNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

TEST(TimerV2, ZeroIntervalExpiresOnceAtOnceWhateverTheFlags) {
  const bool flags[][3] = {{false, false, false}, {true, false, true}, {false, false, true}, {true, true, true}};
  for (const auto& f : flags) {
    SCOPED_TRACE(std::to_string(f[0]) + std::to_string(f[1]) + std::to_string(f[2]));
    V2Timer timer;
    int expiries = 0;
    bool open_inside = true;
    timer.ExpireEvent_Callback = [&](int) {
      ++expiries;
      open_inside = timer.isOpened();
    };
    timer.Set(0, f[0], f[1], f[2]);
    EXPECT_FALSE(timer.aligned);
    EXPECT_TRUE(timer.immediate);
    EXPECT_FALSE(timer.repeat);
    timer.open();
    ASSERT_TRUE(RunUntil([&] { return expiries > 0; }));
    EXPECT_EQ(expiries, 1);
    EXPECT_FALSE(open_inside);
    // Closed before its callback: out of the table, so nothing more comes.
    EXPECT_FALSE(timer.registered);
    EXPECT_EQ(IO::Get_Golbal_Epoll()->io_map[timer.fd], nullptr);
  }
}

TEST(TimerV2, AOneShotMayOpenItselfAgainInItsCallback) {
  V2Timer timer;
  int expiries = 0;
  timer.ExpireEvent_Callback = [&](int) {
    if (++expiries < 3) timer.open();
  };
  timer.Set(0.01, false, false, false);
  timer.open();
  ASSERT_TRUE(RunUntil([&] { return expiries == 3; }));
  EXPECT_FALSE(timer.isOpened());
}

TEST(TimerV2, APeriodicTimerReportsEveryExpiryAndStopsWhenClosed) {
  V2Timer timer;
  int expiries = 0;
  timer.ExpireEvent_Callback = [&](int count) { expiries += count; };
  timer.Set(0.02, false, true, true);
  timer.open();
  ASSERT_TRUE(RunUntil([&] { return expiries >= 3; }));
  EXPECT_TRUE(timer.isOpened());
  timer.close();
  EXPECT_FALSE(timer.registered);
  EXPECT_EQ(Armed(timer.fd).first, 0.0);  // disarmed, descriptor kept
  const int fd = timer.fd;
  timer.open();
  EXPECT_EQ(timer.fd, fd);
}

TEST(TimerV2, SetReArmsOnlyWhenSomethingChanged) {
  V2Timer timer;
  timer.Set(50, false, false, true);
  timer.open();
  const double first = Armed(timer.fd).first;
  ASSERT_GT(first, 49.0);

  timer.Set(50, false, false, true);  // the same four values
  EXPECT_LT(Armed(timer.fd).first, first);

  timer.Set(60, false, false, true);  // a new interval re-arms from now
  EXPECT_GT(Armed(timer.fd).first, 59.0);
  EXPECT_DOUBLE_EQ(Armed(timer.fd).second, 60.0);

  timer.Set(60, false, false, false);  // a changed flag too: now no period
  EXPECT_DOUBLE_EQ(Armed(timer.fd).second, 0.0);

  timer.close();
  timer.Set(70, false, false, true);  // a closed timer stays closed
  EXPECT_FALSE(timer.isOpened());
  EXPECT_FALSE(timer.registered);
  EXPECT_EQ(Armed(timer.fd).first, 0.0);
}

// Reset, and open on an open timer (what a module's Change does with its
// tick), start the period anew; the second open registers nothing and logs
// nothing.
TEST(TimerV2, ResetAndOpenAgainStartThePeriodAnew) {
  V2Timer timer;
  timer.Set(30, false, false, true);
  timer.open();
  IO::Get_Golbal_Epoll()->RunFor(0.05);
  double waited = Armed(timer.fd).first;
  timer.Reset();
  EXPECT_GT(Armed(timer.fd).first, waited);

  station_test::LogCapture log;
  IO::Get_Golbal_Epoll()->RunFor(0.05);
  waited = Armed(timer.fd).first;
  timer.open();
  EXPECT_GT(Armed(timer.fd).first, waited);
  EXPECT_TRUE(timer.registered);
  EXPECT_EQ(IO::Get_Golbal_Epoll()->io_map[timer.fd], &timer);
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().file;
}

TEST(TimerV2, AlignedFirstExpiryIsTheNextMultipleStrictlyAfterNow) {
  struct Case {
    int64_t now, period, expected;
  };
  const int64_t hour_10_59_59 = 1700000000 - 1700000000 % 3600 + 3599;
  const Case cases[] = {
      {hour_10_59_59, 3600, hour_10_59_59 + 1},          // one second before the hour: at the hour
      {hour_10_59_59 + 1, 3600, hour_10_59_59 + 3601},   // exactly on the hour: the next one
      {1700000000, 60, 1700000040},                      // next full minute
      {1700000001, 2, 1700000002},
      {1700000000, 1, 1700000001},
      {1700000000, 0, 1700000001},                       // below one second counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(V2Timer::NextAligned(c.now, c.period), c.expected) << c.now << "/" << c.period;
}

TEST(TimerV2, AnHourlyAlignedTimerIsArmedForTheNextFullUtcHour) {
  V2Timer timer;
  timer.Set(3600, true, true, true);  // immediate has no effect when aligned
  timer.open();
  const auto armed = Armed(timer.fd);
  const timespec now = WallNow();
  const double due = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 + armed.first;
  const double next_hour = static_cast<double>(V2Timer::NextAligned(now.tv_sec, 3600));
  EXPECT_NEAR(due, next_hour, 0.5);
  EXPECT_DOUBLE_EQ(armed.second, 3600.0);
}

TEST(TimerV2, AlignedTimersExpireOnWholeMultiplesOfTheWallClock) {
  for (int period : {1, 2}) {
    SCOPED_TRACE(period);
    V2Timer timer;
    std::vector<timespec> expiries;
    timer.ExpireEvent_Callback = [&](int) { expiries.push_back(WallNow()); };
    timer.Set(period, true, false, true);
    timer.open();
    ASSERT_TRUE(RunUntil([&] { return expiries.size() == 2; }, 3.0 * period + 2));
    for (const auto& at : expiries) {
      EXPECT_EQ(at.tv_sec % period, 0) << at.tv_sec;
      EXPECT_LT(at.tv_nsec, 500000000) << "fired late in the second";
    }
    EXPECT_EQ(expiries[1].tv_sec - expiries[0].tv_sec, period);
  }
}

TEST(TimerV2, AlignedTimersRunOnTheWallClockAndOthersOnTheBootClock) {
  V2Timer timer;
  timer.Set(40, false, false, true);
  timer.open();
  EXPECT_EQ(ClockOf(timer.fd), CLOCK_BOOTTIME);

  // Switched to aligned, it follows the wall clock and really expires.
  int expiries = 0;
  timer.ExpireEvent_Callback = [&](int) { ++expiries; };
  timer.Set(1, true, false, false);
  EXPECT_EQ(ClockOf(timer.fd), CLOCK_REALTIME);
  ASSERT_TRUE(RunUntil([&] { return expiries == 1; }, 3.0));
  EXPECT_FALSE(timer.isOpened());  // aligned but not repeating: once

  timer.Set(40, false, false, true);
  timer.open();
  EXPECT_EQ(ClockOf(timer.fd), CLOCK_BOOTTIME);
}

TEST(TimerV1, IdleUntilOpenedThenPeriodicAndDisarmedButRegisteredWhenClosed) {
  int fd = -1;
  {
    V1Timer timer(0, "Idle");
    EXPECT_EQ(timer.fd, -1);
    EXPECT_EQ(timer.name, "Idle");
    timer.Set(0.02);  // closed: only stored
    EXPECT_EQ(timer.fd, -1);
    EXPECT_FALSE(timer.isOpened());

    int expiries = 0;
    timer.ExpireEvent_Callback = [&](int count) { expiries += count; };
    timer.open();
    EXPECT_EQ(ClockOf(timer.fd), CLOCK_BOOTTIME);
    ASSERT_TRUE(RunUntil([&] { return expiries >= 3; }));
    EXPECT_DOUBLE_EQ(Armed(timer.fd).second, 0.02);

    timer.close();
    EXPECT_FALSE(timer.isOpened());
    EXPECT_TRUE(timer.registered);
    EXPECT_EQ(Armed(timer.fd).first, 0.0);

    timer.open();
    timer.Set(0);  // a period of 0 disarms an open timer
    EXPECT_EQ(Armed(timer.fd).first, 0.0);
    fd = timer.fd;
  }
  EXPECT_EQ(IO::Get_Golbal_Epoll()->io_map[fd], nullptr);  // destruction deregisters
}

TEST(TimerV1, BuiltWithAPeriodItRunsFromConstruction) {
  V1Timer timer(0.02, "Running");
  EXPECT_TRUE(timer.isOpened());
  EXPECT_TRUE(timer.registered);
  int expiries = 0;
  timer.ExpireEvent_Callback = [&](int) { ++expiries; };
  EXPECT_TRUE(RunUntil([&] { return expiries >= 2; }));
}

// A timer that another handler of the same pass closes after the loop saw
// it expire stays closed: the expiry it no longer holds is no reason to arm
// it again (a TCP client's send watchdog, closed as its connection ended,
// went on ticking through the outage).
TEST(TimerV1, ClosedInThePassThatSawItExpireItStaysClosed) {
  V1Timer first(0, "First");
  V1Timer second(0, "Second");
  first.Set(0.01);
  second.Set(0.03);
  int secondExpiries = 0;
  first.ExpireEvent_Callback = [&](int) {
    first.close();
    second.close();
  };
  second.ExpireEvent_Callback = [&](int) { ++secondExpiries; };
  first.open();
  second.open();
  // Both expired, the first one first: one pass of the loop sees both.
  pollfd ready{second.fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  IO::Get_Golbal_Epoll()->RunOnce(0);
  EXPECT_FALSE(second.isOpened());
  EXPECT_EQ(secondExpiries, 0);
  EXPECT_EQ(Armed(second.fd).first, 0.0) << "armed again after its close";
}
