// Signals read on the loop from the signal descriptor and published; the
// publisher itself. Signals are sent to this test process.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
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
