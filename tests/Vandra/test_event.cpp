// Deferred events: run once on the loop thread, later than the call, after
// their delay, from any thread (also before the loop runs), and then free
// themselves. The many-threads case also runs under ThreadSanitizer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "ProbeStream.h"
#include "Vandra_AsyncStream_Timer.h"

using Vandra::AsyncStream::IO;
using Vandra::V2::AsyncStream::Event;
using station_test::SecondsSince;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

}  // namespace

TEST(Event, CreatedBeforeTheLoopRunsItRunsOnceTheLoopStarts) {
  std::thread::id ran_on;
  int runs = 0;
  Event::Creat([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(RunUntil([&] { return runs > 0; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  IO::Get_Golbal_Epoll()->RunOnce(50);
  EXPECT_EQ(runs, 1);
}

TEST(Event, CreatedInAHandlerItRunsOnALaterPassAndLeavesNoTraceAfterwards) {
  IO::Get_Golbal_Epoll()->RunOnce(0);  // this thread now runs the loop
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  station_test::ProbeStream stream(p[0]);
  bool ran = false;
  Event* event = nullptr;
  stream.on_event = [&](const std::string&) {
    event = Event::Creat([&] { ran = true; });
    EXPECT_FALSE(ran);
  };
  stream.open();
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  ASSERT_EQ(IO::Get_Golbal_Epoll()->RunOnce(1000), 1);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(ran);  // not inside the handler's pass

  const int fd = event->timer.fd;
  EXPECT_TRUE(std::regex_match(event->timer.name, std::regex("Event_[1-9][0-9]{3}"))) << event->timer.name;
  ASSERT_TRUE(RunUntil([&] { return ran; }));
  EXPECT_EQ(IO::Get_Golbal_Epoll()->io_map[fd], nullptr);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // descriptor closed with the event
  ::close(p[1]);
}

TEST(Event, TwoEventsNeverShareADescriptor) {
  IO::Get_Golbal_Epoll()->RunOnce(0);
  int runs = 0;
  Event* a = Event::Creat([&] { ++runs; });
  Event* b = Event::Creat([&] { ++runs; });
  EXPECT_NE(a->timer.fd, b->timer.fd);
  EXPECT_TRUE(RunUntil([&] { return runs == 2; }));
}

// A delay below zero (or NaN, a computed "time left" gone wrong) runs the
// event at once rather than leaving its timer disarmed and the event unfreed.
TEST(Event, ANegativeOrNaNDelayRunsAtOnce) {
  IO::Get_Golbal_Epoll()->RunOnce(0);  // created on the loop thread
  int runs = 0;
  Event::Creat(-3.0, [&] { ++runs; });
  Event::Creat(std::nan(""), [&] { ++runs; });
  EXPECT_TRUE(RunUntil([&] { return runs == 2; }, 5.0));
}

TEST(Event, ADelayedEventWaitsItsDelayCountedFromTheCall) {
  struct Case {
    const char* from;
    bool other_thread;
  };
  for (const Case c : {Case{"loop thread", false}, Case{"other thread", true}}) {
    SCOPED_TRACE(c.from);
    IO::Get_Golbal_Epoll()->RunOnce(0);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<double> ran_after{-1};
    auto create = [&] { Event::Creat(0.3, [&] { ran_after = SecondsSince(start); }); };
    if (c.other_thread) {
      std::thread(create).join();
    } else {
      create();
    }
    ASSERT_TRUE(RunUntil([&] { return ran_after >= 0; }));
    EXPECT_GE(ran_after, 0.3);
  }
}

TEST(Event, ManyThreadsPostingAtOnceEachEventRunsOnceOnTheLoopThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  IO::Get_Golbal_Epoll()->RunOnce(0);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> runs(kThreads * kPerThread, 0);  // touched on the loop thread only
  int total = 0;
  bool all_on_loop = true;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        const int id = t * kPerThread + i;
        auto count = [&, id] {
          ++runs[id];
          ++total;
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        };
        if (i % 10 == 0) {
          Event::Creat(0.001 * (i % 7), count);
        } else {
          Event::Creat(count);
        }
      }
    });
  }
  go = true;
  const bool done = RunUntil([&] { return total == kThreads * kPerThread; }, 60.0);
  for (auto& p : posters) p.join();
  ASSERT_TRUE(done || RunUntil([&] { return total == kThreads * kPerThread; }, 30.0)) << total;
  EXPECT_TRUE(all_on_loop);
  for (int id = 0; id < kThreads * kPerThread; ++id) ASSERT_EQ(runs[id], 1) << id;
}

TEST(Event, AThrowingFunctionIsLoggedFreedAndTheLoopGoesOn) {
  station_test::LogCapture log;
  IO::Get_Golbal_Epoll()->RunOnce(0);
  bool after = false;
  Event::Creat([] { throw std::runtime_error("deferred work failed"); });
  Event::Creat(0.01, [&] { after = true; });
  ASSERT_TRUE(RunUntil([&] { return after; }));
  EXPECT_TRUE(log.Contains("[ERROR!!] Exception: Epoll::workLoop!"));
  // A leak of the throwing event would fail this test under the sanitizer.
}

// Streams opened on workers while the loop runs (a timer of a module
// started on a worker, the logger's own timers): the loop takes each
// registration through its one door, so the table is only ever touched on
// its thread (ThreadSanitizer runs this too) and every timer fires there.
TEST(Event, TimersOpenedOnWorkersWhileTheLoopRunsFireOnTheLoop) {
  constexpr int kWorkers = 4;
  IO::Get_Golbal_Epoll()->RunOnce(0);
  const auto loop_thread = std::this_thread::get_id();
  int fired = 0;  // loop thread only
  bool all_on_loop = true;
  std::vector<std::unique_ptr<Vandra::V2::AsyncStream::Timer>> timers(kWorkers);
  std::atomic<int> opened{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      auto timer = std::make_unique<Vandra::V2::AsyncStream::Timer>();
      timer->ExpireEvent_Callback = [&](int) {
        ++fired;
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
      };
      timer->Set(0.001, false, false, false);
      timer->open();
      timers[static_cast<std::size_t>(i)] = std::move(timer);
      ++opened;
    });
  }
  EXPECT_TRUE(RunUntil([&] { return opened == kWorkers && fired == kWorkers; }, 30.0)) << fired;
  for (auto& w : workers) w.join();
  EXPECT_TRUE(all_on_loop);
  for (auto& timer : timers) timer->close();
}
