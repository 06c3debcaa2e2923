// Signals read on the loop from the signal descriptor and published; the
// publisher itself. Signals are sent to this test process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_ChildProcess.h"
#include "Vandra_Module.h"

namespace Signal = Vandra::AsyncStream::Signal;
using Vandra::Publisher;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 5.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// Records every published signal number.
std::vector<int>& Published() {
  static std::vector<int> numbers;
  return numbers;
}

void StartRouting() {
  Signal::Block();
  Signal::Init();
  Signal::publisher().Subscribe([](signalfd_siginfo info) { Published().push_back(static_cast<int>(info.ssi_signo)); });
}

}  // namespace

TEST(Signal, SIGUSR1IsLoggedAndPublishedAndTheProcessLivesOn) {
  StartRouting();
  station_test::LogCapture log;
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(RunUntil([] { return !Published().empty(); }));
  EXPECT_EQ(Published(), std::vector<int>{SIGUSR1});
  EXPECT_TRUE(log.Contains("[Signalfd] Received Signal: " + std::string(strsignal(SIGUSR1)) + "(10)"));
}

// The station runs a shell command every second: a child that exits by
// itself is routine (level 200, below the log files); one killed by a
// signal, and any other signal, is logged at the normal level 300.
TEST(Signal, AChildThatExitsIsRoutineAKilledOneIsNot) {
  StartRouting();
  const std::string line = "[Signalfd] Received Signal: " + std::string(strsignal(SIGCHLD)) + "(17)";
  struct Case {
    const char* what;
    void (*child)();
    int inLogFiles;  // lines of level 300 and above
  };
  const Case cases[] = {
      {"exits 0", [] { _exit(0); }, 0},
      {"exits 3", [] { _exit(3); }, 0},
      {"killed", [] { raise(SIGKILL); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    station_test::LogCapture log;
    Published().clear();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) c.child();
    ASSERT_TRUE(RunUntil([] { return !Published().empty(); }));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(station_test::CountLines(log, line), 1);
    EXPECT_EQ(station_test::FileLines(log, line), c.inLogFiles);
  }
  station_test::LogCapture log;
  Published().clear();
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(RunUntil([] { return !Published().empty(); }));
  EXPECT_EQ(station_test::FileLines(log, "[Signalfd] Received Signal: " + std::string(strsignal(SIGUSR1))), 1);
}

TEST(Signal, EveryQueuedRecordIsReadOnOneReport) {
  StartRouting();
  const int rt = SIGRTMIN + 1;
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_EQ(sigqueue(getpid(), rt, sigval{1}), 0);  // real-time signals queue
  ASSERT_EQ(sigqueue(getpid(), rt, sigval{2}), 0);
  // One pass: the descriptor reports once (edge-triggered), and all four
  // records must come out of it, not one per later signal.
  ASSERT_EQ(Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(2000), 1);
  std::vector<int> got = Published();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2, rt, rt}));
}

TEST(Signal, WithTheReapersDescriptorTooEachSignalIsPublishedOnce) {
  StartRouting();
  Vandra::ChildProcess::Init();
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_TRUE(RunUntil([] { return !Published().empty(); }));
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(100);
  EXPECT_EQ(Published(), std::vector<int>{SIGUSR2});
}

TEST(SignalDeathTest, SIGTERMEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        StartRouting();
        raise(SIGTERM);
        RunUntil([] { return false; }, 5.0);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

TEST(Publisher, SubscribersRunInOrderEachWithTheValue) {
  Publisher<std::string> publisher;
  publisher.Publish("nobody listens");  // no subscribers: nothing happens
  std::vector<std::string> seen;
  for (int i = 1; i <= 3; ++i)
    publisher.Subscribe([&seen, i](std::string value) { seen.push_back(std::to_string(i) + ":" + value); });
  publisher.Publish("frame");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:frame", "2:frame", "3:frame"}));
}

TEST(Publisher, ASubscriberAddedDuringAPublishJoinsFromTheNextOne) {
  Publisher<int> publisher;
  std::vector<int> late;
  // Many subscriptions from inside the call force the list to grow under it.
  publisher.Subscribe([&](int) {
    for (int i = 0; i < 64; ++i) publisher.Subscribe([&late](int v) { late.push_back(v); });
  });
  publisher.Publish(1);
  EXPECT_TRUE(late.empty());
  publisher.Publish(2);
  EXPECT_EQ(late.size(), 64u);
}

TEST(Publisher, AThrowingSubscriberEndsThePublishAndReachesTheCaller) {
  Publisher<int> publisher;
  int after = 0;
  publisher.Subscribe([](int) { throw std::runtime_error("subscriber failed"); });
  publisher.Subscribe([&](int) { ++after; });
  EXPECT_THROW(publisher.Publish(7), std::runtime_error);
  EXPECT_EQ(after, 0);
}
