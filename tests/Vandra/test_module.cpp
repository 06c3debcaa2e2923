/*
 * Checks how modules get their names, run their work on threads of their own, switch on and off,
 * and block signals on those threads. Module threads here never end, so the objects they use are
 * static and not freed. Latch carries results from a thread to the test: the thread writes its
 * data first and calls Set() after that, and the test reads once Wait() has returned. Starts are
 * proved by the kernel's thread count, taken before and after.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Vandra_Module.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

// Threads of this process, as the kernel lists them.
int TaskCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

sigset_t CurrentMask() {
  sigset_t mask;
  sigemptyset(&mask);
  // With no new mask given, the first argument is ignored and the call only reads the current
  // mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// True when every signal but SIGINT, SIGKILL, SIGTERM and SIGCONT is blocked.
bool BlockedAsWorker(const sigset_t& mask) {
  // Seven signals stand for all the blocked ones. SIGKILL is in neither list, as the kernel never
  // lets it be blocked.
  for (int s : {SIGUSR1, SIGUSR2, SIGCHLD, SIGPIPE, SIGHUP, SIGALRM, SIGRTMIN})
    if (!sigismember(&mask, s)) return false;
  for (int s : {SIGINT, SIGTERM, SIGCONT})
    if (sigismember(&mask, s)) return false;
  return true;
}

// A flag that other threads set and the test waits for, with a deadline.
class Latch {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
    // Notified under the lock, so a waiter can't return and destroy a Latch on its stack while
    // this call still uses cv_.
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // The flag is tested before sleeping, so a Set() that came first is not missed; false means
    // the deadline passed.
    return cv_.wait_for(guard, kDeadline, [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Stands in for a configurable module: a second path to the same virtual base.
class ConfigLike : public virtual Vandra::Module {
 public:
  // These arguments count only when ConfigLike itself is the complete object. In Worker the
  // virtual base is built by Worker's own initializer, so the empty name is not used.
  ConfigLike() : Module("", 0) {}
};

class Worker : public Vandra::Module_ThreadWork, public ConfigLike {
 public:
  Worker() : Module("TCPTransmission", 3) {}
  void Work() override {
    // Only the first call writes mask; ran.Set() comes later on the same thread, so the test can
    // read it after ran.Wait() without a race.
    if (calls.fetch_add(1) == 0) mask = CurrentMask();
    if (calls >= 3) {
      ran.Set();
      stop.wait();  // stays here; spurious wake-ups just come back
    }
  }
  std::atomic<int> calls{0};
  sigset_t mask{};
  Latch ran;
  Vandra::ConditionSignal stop;
};

}  // namespace

TEST(Module, NamesFromWordAndIndex) {
  EXPECT_EQ(Vandra::Module("TCPTransmission", 3).name, "TCPTransmission-3");
  EXPECT_EQ(Vandra::Module("Logger", 0).name, "Logger");
  EXPECT_EQ(Vandra::Module("DataRecord", 12).name, "DataRecord-12");
  Vandra::Module m("NtripServer", 1);
  Vandra::WithName& base = m;
  base.SetName("NtripServer-9");
  EXPECT_EQ(m.name, "NtripServer-9");
}

TEST(Module, ThreadWorkRunsWorkForeverOnceStarted) {
  static Worker* worker = new Worker();  // lives as long as its thread, like every module
  Vandra::Module& as_module = *worker;
  ConfigLike& as_config = *worker;
  EXPECT_EQ(as_module.name, "TCPTransmission-3");  // one name through both bases
  EXPECT_EQ(as_config.name, "TCPTransmission-3");
  EXPECT_FALSE(worker->started);
  ASSERT_EQ(worker->works.size(), 1u);

  const int before = TaskCount();
  worker->StartWork();
  worker->StartWork();  // started already: no second thread
  EXPECT_EQ(TaskCount(), before + 1);
  EXPECT_TRUE(worker->started);
  ASSERT_TRUE(worker->ran.Wait()) << "Work() was not called over and over";
  EXPECT_TRUE(BlockedAsWorker(worker->mask));
}

TEST(Module, MultiThreadWorkStartsOneThreadPerFunction) {
  struct Multi : Vandra::Module_MutiThreadWork {
    Multi() : Module("Multi", 0) {}
  };
  static Multi* multi = new Multi();
  static std::atomic<int> first{0}, second{0};
  static Latch both;
  static Vandra::ConditionSignal never;
  // Whichever function reaches its second call last sees the other's count at 2 or more and sets
  // the latch; from the third call on each one parks in never.
  multi->works.push_back([] {
    if (++first == 2 && second >= 2) both.Set();
    if (first > 2) never.wait();
  });
  multi->works.push_back([] {
    if (++second == 2 && first >= 2) both.Set();
    if (second > 2) never.wait();
  });
  const int before = TaskCount();
  multi->StartWork();
  EXPECT_EQ(TaskCount(), before + 2);
  ASSERT_TRUE(both.Wait());
}

TEST(Thread, CreatRunsOnceOnABlockedDetachedThread) {
  Latch done;
  std::thread::id id;
  sigset_t mask;
  Vandra::Thread::Creat([&] {
    id = std::this_thread::get_id();
    mask = CurrentMask();
    done.Set();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(BlockedAsWorker(mask));
}

namespace {
class RecordingToggle : public Vandra::Toggle {
 public:
  void Start() override {
    calls.push_back("Start");
    if (flip_in_start) target = false;  // the owner changes its mind meanwhile
  }
  void Stop() override {
    calls.push_back("Stop");
    // Cleared first, so the flip happens once; with both flags set, Start() and Stop() would
    // otherwise keep undoing each other and Switch() would not end.
    if (flip_in_stop) {
      flip_in_stop = false;
      target = true;
    }
    stopped.Set();
  }
  std::vector<std::string> calls;
  bool flip_in_start = false;
  bool flip_in_stop = false;
  Latch stopped;
};
}  // namespace

TEST(Toggle, FollowsTargetChangedDuringSwitch) {
  RecordingToggle t;
  t.Switch();
  EXPECT_TRUE(t.calls.empty());  // already there

  // Start() puts target back to false, so the same Switch() goes on to Stop() and ends with
  // current false.
  t.target = true;
  t.flip_in_start = true;
  t.Switch();
  EXPECT_EQ(t.calls, (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_FALSE(t.current);

  RecordingToggle u;
  u.target = true;
  u.Switch();
  u.target = false;
  u.flip_in_stop = true;
  u.Switch();
  EXPECT_EQ(u.calls, (std::vector<std::string>{"Start", "Stop", "Start"}));
  EXPECT_TRUE(u.current);
}

TEST(Toggle, SwitchDetachRunsUnderTheLockOffThisThread) {
  static RecordingToggle* t = new RecordingToggle();  // outlives the detached switch
  t->target = true;
  // Makes the switch go on to Stop(), the only place that sets stopped; with target left true the
  // wait below would time out.
  t->flip_in_start = true;
  t->Switch_Detach();
  ASSERT_TRUE(t->stopped.Wait());
  std::lock_guard<std::mutex> guard(t->mutex);  // free again once the switch is over
  EXPECT_EQ(t->calls, (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_FALSE(t->current);
}

TEST(EnableControl, AllOrAnyReadAtEachCall) {
  Vandra::EnableControl all(true), any(false);
  EXPECT_TRUE(all.Get());  // no flags
  EXPECT_FALSE(any.Get());
  bool a = true, b = false;
  for (Vandra::EnableControl* c : {&all, &any}) {
    c->AddControler(&a);
    c->AddControler(&b);
  }
  EXPECT_FALSE(all.Get());
  EXPECT_TRUE(any.Get());
  b = true;  // read through the pointer, now
  EXPECT_TRUE(all.Get());
  a = b = false;
  EXPECT_FALSE(any.Get());
}

TEST(ConditionSignal, SignalWakesAWaiter) {
  Vandra::ConditionSignal cs;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    cs.wait();
    woke = true;
  });
  // A signal before the waiter waits is lost, so keep signalling until it wakes.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!woke && std::chrono::steady_clock::now() < deadline) {
    cs.signal();
    std::this_thread::yield();
  }
  EXPECT_TRUE(woke);
  if (!woke) cs.signal();
  waiter.join();
}

TEST(Signal, BlockedSignalStaysPendingUntilRead) {
  Vandra::AsyncStream::Signal::Block();
  EXPECT_TRUE(BlockedAsWorker(CurrentMask()));
  // SIGUSR1 would end the process if it were delivered.
  ASSERT_EQ(raise(SIGUSR1), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGUSR1));
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // The zero timeout makes the read a poll that takes the pending signal away; left pending,
  // SIGUSR1 would be delivered by Unblock() and end the process.
  const timespec now{0, 0};
  EXPECT_EQ(sigtimedwait(&usr1, nullptr, &now), SIGUSR1);

  Vandra::AsyncStream::Signal::Unblock();
  const sigset_t mask = CurrentMask();
  for (int s : {SIGUSR1, SIGCHLD, SIGPIPE, SIGRTMIN}) EXPECT_FALSE(sigismember(&mask, s)) << s;
}

// GoogleTest runs suites named *DeathTest before the others, so the child is made before the tests
// above start worker threads. The signal is raised in that child only; were SIGTERM blocked, the
// statement would run to its end and the check would fail.
TEST(SignalDeathTest, TerminateStillEndsABlockedProcess) {
  EXPECT_EXIT(
      {
        Vandra::AsyncStream::Signal::Block();
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
}
