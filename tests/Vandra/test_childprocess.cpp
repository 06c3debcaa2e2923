// Child processes reaped on the loop: real forked children, SIGCHLD through
// the signal descriptor, the kill time-out and the callbacks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopTestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_ChildProcess.h"
#include "Vandra_Module.h"

using Vandra::ChildProcess;
using station_test::StartChildReaper;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

struct Outcome {
  int exits = 0;
  int errors = 0;
};

ChildProcess* Start(Outcome& outcome, std::function<void()> work, double timeout = 0) {
  return ChildProcess::Creat(
      std::move(work), [&outcome] { ++outcome.exits; }, timeout, [&outcome] { ++outcome.errors; });
}

// Blocks until the child has ended, without reaping it.
void AwaitEnd(int pid) {
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

}  // namespace

TEST(ChildProcess, AChildThatReturnsRunsTheExitCallbackOnceAndIsFreed) {
  StartChildReaper();
  for (double timeout : {0.0, 30.0}) {
    SCOPED_TRACE(timeout);
    Outcome outcome;
    testing::internal::CaptureStdout();
    ChildProcess* child = Start(outcome, [] {}, timeout);
    const int pid = child->pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ChildProcess::ChildProcess_List().count(pid), 1u);
    EXPECT_EQ(child->timer.isOpened(), timeout > 0);  // no kill timer without a time-out
    ASSERT_TRUE(RunUntil([&] { return outcome.exits + outcome.errors > 0; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.exits, 1);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_EQ(ChildProcess::ChildProcess_List().count(pid), 0u);
    EXPECT_NE(out.find("Child process " + std::to_string(pid) + " exited, status=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("This is the parent process. PID: " + std::to_string(getpid()) + ", Child PID: " +
                       std::to_string(pid) + "\n"),
              std::string::npos);
    // The freed object's kill timer must never fire (the sanitizer would see it).
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(50);
  }
}

TEST(ChildProcess, ATimeOutKillsTheChildsWholeProcessGroup) {
  StartChildReaper();
  int alive[2];
  ASSERT_EQ(pipe(alive), 0);
  Outcome outcome;
  testing::internal::CaptureStdout();
  ChildProcess* child = Start(
      outcome,
      [&] {
        // The child and a grandchild of its own hold the pipe open and wait.
        ::close(alive[0]);
        if (fork() == 0) {
          for (;;) pause();
        }
        for (;;) pause();
      },
      0.5);
  const int pid = child->pid;
  ::close(alive[1]);
  ASSERT_TRUE(RunUntil([&] { return outcome.exits + outcome.errors > 0; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.errors, 1);
  EXPECT_EQ(outcome.exits, 0);
  EXPECT_NE(out.find("Child process " + std::to_string(pid) + " killed by signal 9\n"), std::string::npos) << out;
  // Both holders of the pipe are gone: the grandchild was killed with the group.
  char byte;
  EXPECT_EQ(::read(alive[0], &byte, 1), 0);
  ::close(alive[0]);
}

TEST(ChildProcess, ChildrenEndingTogetherAreReapedInOnePass) {
  StartChildReaper();
  Outcome outcome;
  const int a = Start(outcome, [] {})->pid;
  const int b = Start(outcome, [] { _exit(3); })->pid;
  AwaitEnd(a);
  AwaitEnd(b);
  EXPECT_EQ(ChildProcess::Process_Exit_Handle(), 2);
  EXPECT_EQ(outcome.exits, 2);
  EXPECT_TRUE(ChildProcess::ChildProcess_List().empty());
}

TEST(ChildProcess, AChildThatThrowsEndsWithoutRunningTheParentsCode) {
  StartChildReaper();
  Outcome outcome;
  testing::internal::CaptureStdout();
  const int pid = Start(outcome, [] { throw std::runtime_error("work failed"); })->pid;
  ASSERT_TRUE(RunUntil([&] { return outcome.exits + outcome.errors > 0; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.exits, 1);
  EXPECT_NE(out.find("Child process " + std::to_string(pid) + " exited, status=1\n"), std::string::npos) << out;
}

TEST(ChildProcess, OnlyItsOwnChildrenAreReaped) {
  StartChildReaper();
  // A child that other code started and waits for itself.
  const pid_t foreign = fork();
  ASSERT_GE(foreign, 0);
  if (foreign == 0) _exit(7);

  // system() on another thread while the loop reaps its own children.
  std::atomic<bool> stop{false};
  std::vector<int> statuses;
  std::thread shell([&] {
    Vandra::AsyncStream::Signal::Block();
    while (!stop) statuses.push_back(system("exit 3"));
  });

  Outcome outcome;
  for (int i = 0; i < 20; ++i) {
    Start(outcome, [] {});
    ASSERT_TRUE(RunUntil([&] { return outcome.exits == i + 1; }));
  }
  stop = true;
  shell.join();

  int status = 0;
  ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  ASSERT_FALSE(statuses.empty());
  for (int s : statuses) ASSERT_EQ(s, 3 << 8);
}
