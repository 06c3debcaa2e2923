// The reactor: registration rules, dispatch order, guarded handlers and the
// bounded run, on real pipes and socketpairs.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProbeStream.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"

using Vandra::AsyncStream::IO;
using station_test::LogCapture;
using Probe = station_test::ProbeStream;

namespace {

// A stream that keeps the base class's default handlers.
class Plain : public IO {
 public:
  explicit Plain(int descriptor) : IO("PlainStream") { fd = descriptor; }
  ~Plain() {
    Deregister();
    ::close(fd);
  }
  void open() override { Register(); }
  void close() override {}
  std::string read() override { return ""; }
  int write(std::string) override { return 0; }
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    r = p[0];
    w = p[1];
  }
};

struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int s[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    a = s[0];
    b = s[1];
  }
};

Vandra::AsyncStream::Epoll& Loop() { return *IO::Get_Golbal_Epoll(); }

// Runs passes until `probe` has seen `n` calls (or 2 s pass).
bool RunUntilCalls(const Probe& probe, size_t n) {
  return Vandra::AsyncStream::RunUntil([&] { return probe.calls.size() >= n; }, 2.0);
}

}  // namespace

TEST(Epoll, RefusedRegistrationsChangeNothingAndSayWhy) {
  struct Case {
    const char* what;
    int fd;
    uint32_t events;
    const char* message;
  };
  const Case cases[] = {
      {"no events", 7, 0, "Epoll::Register() ERROR (events->events == 0)"},
      {"descriptor 0", 0, Vandra::AsyncStream::EVENTS_STREAM, "Epoll::Register() ERROR(fd <= 0)"},
      {"negative descriptor", -1, Vandra::AsyncStream::EVENTS_STREAM, "Epoll::Register() ERROR(fd <= 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Probe probe(c.fd);
    probe.events = c.events;
    probe.Register();
    EXPECT_FALSE(probe.registered);
    EXPECT_TRUE(log.Contains("[Probe] " + std::string(c.message)));
    EXPECT_EQ(Loop().io_map.count(c.fd), 0u);
    probe.fd = -1;  // not ours to close
  }

  // Deregistering a stream with no events, or one never registered, is silent.
  Pipe p;
  LogCapture log;
  Probe quiet(p.r);
  quiet.events = 0;
  quiet.Deregister();
  quiet.events = Vandra::AsyncStream::EVENTS_STREAM;
  quiet.Deregister();
  EXPECT_TRUE(log.Lines().empty());
  ::close(p.w);
}

TEST(Epoll, RegisterMakesTheDescriptorNonBlockingAndRefusesASecondTime) {
  Pipe p;
  ASSERT_EQ(fcntl(p.r, F_GETFL) & O_NONBLOCK, 0);
  LogCapture log;
  Probe probe(p.r);
  probe.Register();
  EXPECT_TRUE(probe.registered);
  EXPECT_NE(fcntl(p.r, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(log.Contains("[Probe] Register fd:" + std::to_string(p.r) + " Return 0"));
  EXPECT_EQ(Loop().io_map[p.r], &probe);

  probe.Register();
  EXPECT_TRUE(log.Contains("[Probe] Epoll::Register() ERROR(Registered)"));

  // The first registration still works, once.
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  EXPECT_TRUE(RunUntilCalls(probe, 1));
  EXPECT_EQ(probe.calls, std::vector<std::string>{"IN"});

  probe.Deregister();
  EXPECT_FALSE(probe.registered);
  EXPECT_EQ(Loop().io_map.count(p.r), 1u);
  EXPECT_EQ(Loop().io_map[p.r], nullptr);
  EXPECT_TRUE(log.Contains("[Probe] Deregister fd:" + std::to_string(p.r) + " Return 0"));
  ::close(p.w);
}

TEST(Epoll, HandlersOfOneEventRunErrInOutHup) {
  {
    // A pipe whose reader is gone: the writer reports an error and stays writable.
    Pipe p;
    ::close(p.r);
    Probe writer(p.w);
    writer.open();
    ASSERT_TRUE(RunUntilCalls(writer, 2));
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"ERR", "OUT"}));
  }
  {
    // A socket whose peer wrote and left: readable, writable, hung up.
    SocketPair s;
    ASSERT_EQ(::write(s.b, "bye", 3), 3);
    ::close(s.b);
    Probe reader(s.a);
    reader.open();
    ASSERT_TRUE(RunUntilCalls(reader, 3));
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"IN", "OUT", "HUP"}));
  }
}

TEST(Epoll, AStreamClosedByItsErrorHandlerHearsNoMoreOfThatEvent) {
  Pipe p;
  ::close(p.r);
  Probe writer(p.w);
  writer.on_event = [&](const std::string& e) {
    if (e == "ERR") writer.close();
  };
  writer.open();
  ASSERT_EQ(Loop().RunOnce(1000), 1);
  EXPECT_EQ(writer.calls, std::vector<std::string>{"ERR"});
}

TEST(Epoll, AnEventForAStreamDeregisteredEarlierInThePassIsSkipped) {
  Pipe p1, p2;
  Probe first(p1.r, "First"), second(p2.r, "Second");
  // Whichever runs first takes the other out of the table.
  first.on_event = [&](const std::string&) { second.Deregister(); };
  second.on_event = [&](const std::string&) { first.Deregister(); };
  first.open();
  second.open();
  ASSERT_EQ(::write(p1.w, "x", 1), 1);
  ASSERT_EQ(::write(p2.w, "x", 1), 1);
  ASSERT_EQ(Loop().RunOnce(1000), 2);
  EXPECT_EQ(first.calls.size() + second.calls.size(), 1u);
  ::close(p1.w);
  ::close(p2.w);
}

TEST(Epoll, ADescriptorReusedWithinAPassGetsNoneOfItsPredecessorsEvents) {
  // A handler closes another stream and a new stream gets the same
  // descriptor number in the same pass; the stale readiness must not reach it.
  Pipe p1, p2, fresh;
  Probe first(p1.r, "First"), second(p2.r, "Second");
  Probe* newcomer = nullptr;
  auto replace = [&](Probe& victim) {
    const int number = victim.fd;
    victim.close();
    ASSERT_EQ(dup2(fresh.r, number), number);  // never readable: nothing writes to it
    newcomer = new Probe(number, "Newcomer");
    newcomer->open();
  };
  first.on_event = [&](const std::string&) {
    if (!newcomer) replace(second);
  };
  second.on_event = [&](const std::string&) {
    if (!newcomer) replace(first);
  };
  first.open();
  second.open();
  ASSERT_EQ(::write(p1.w, "x", 1), 1);
  ASSERT_EQ(::write(p2.w, "x", 1), 1);
  ASSERT_EQ(Loop().RunOnce(1000), 2);
  ASSERT_NE(newcomer, nullptr);
  EXPECT_TRUE(newcomer->calls.empty());
  delete newcomer;
  for (int fd : {p1.w, p2.w, fresh.r, fresh.w}) ::close(fd);
}

TEST(Epoll, AThrowingHandlerIsLoggedAndTheOtherEventsOfThePassStillArrive) {
  Pipe p1, p2;
  Probe thrower(p1.r, "Thrower"), other(p2.r, "Other");
  bool threw = false;
  thrower.on_event = [&](const std::string&) {
    if (!threw) {
      threw = true;
      throw std::runtime_error("handler failed");
    }
  };
  thrower.open();
  other.open();
  LogCapture log;
  ASSERT_EQ(::write(p1.w, "x", 1), 1);
  ASSERT_EQ(::write(p2.w, "x", 1), 1);
  ASSERT_EQ(Loop().RunOnce(1000), 2);
  EXPECT_TRUE(threw);
  EXPECT_EQ(other.calls, std::vector<std::string>{"IN"});
  EXPECT_TRUE(log.Contains("[ERROR!!] Exception: Epoll::workLoop!"));

  // The loop goes on serving the stream whose handler threw.
  ASSERT_EQ(::write(p1.w, "y", 1), 1);
  EXPECT_TRUE(RunUntilCalls(thrower, 2));
  ::close(p1.w);
  ::close(p2.w);
}

TEST(Epoll, DefaultHandlersLogTheEventUnderTheStreamsName) {
  Pipe p;
  ::close(p.r);
  LogCapture log;
  {
    Plain plain(p.w);
    plain.open();
    EXPECT_TRUE(Vandra::AsyncStream::RunUntil([&] { return log.Contains("[PlainStream] EPOLLOUT"); }, 2.0));
    EXPECT_TRUE(log.Contains("[PlainStream] EPOLLERR"));
    EXPECT_FALSE(plain.isOpened());
    EXPECT_TRUE(plain.isClosed());
  }
}

TEST(Epoll, BoundedRunStopsAtItsConditionOrItsDeadline) {
  int checks = 0;
  EXPECT_TRUE(Vandra::AsyncStream::RunUntil([&] { return ++checks > 0; }, 10.0));
  EXPECT_EQ(checks, 1);  // a condition that already holds returns at once

  EXPECT_FALSE(Vandra::AsyncStream::RunUntil([] { return false; }, 0.05));

  Pipe p;
  Probe probe(p.r);
  probe.open();
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  EXPECT_TRUE(Vandra::AsyncStream::RunUntil([&] { return !probe.calls.empty(); }, 5.0));
  ::close(p.w);
}

namespace {
void Interrupted(int) {}
}  // namespace

TEST(Epoll, AnInterruptedWaitIsSilentAndAFailedOneIsLogged) {
  LogCapture log;
  // A reactor of its own, with nothing registered: only a signal ends its wait.
  Vandra::AsyncStream::Epoll quiet;
  struct sigaction action {};
  action.sa_handler = Interrupted;
  ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
  const pthread_t loop = pthread_self();
  std::atomic<bool> returned{false};
  // Signals the loop thread until the wait has been interrupted; a signal that
  // lands before the wait starts only runs the handler.
  std::thread interrupter([&] {
    while (!returned) {
      pthread_kill(loop, SIGUSR2);
      std::this_thread::yield();
    }
  });
  const int result = quiet.RunOnce(30000);
  returned = true;
  interrupter.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.Lines().empty());

  // A wait that fails for another reason: both lines, nothing dispatched.
  Vandra::AsyncStream::Epoll broken;
  ::close(broken.epoll_fd);
  broken.epoll_fd = -1;
  EXPECT_EQ(broken.RunOnce(0), -1);
  ASSERT_EQ(log.Bodies().size(), 2u);
  EXPECT_EQ(log.Lines()[0].level, 500);
  EXPECT_EQ(log.Bodies()[0], "[ERROR!!] ERROR: epoll_wait timeout!!!\n");
  EXPECT_EQ(log.Bodies()[1], "[ERROR!!] errno:" + std::string(strerror(EBADF)) + " " + std::to_string(EBADF) + "\n");
}

// A stream that stops reading with bytes left asks to come back: it is
// called on the next pass without any new readiness, once however often it
// asked, and not at all once it has deregistered.
TEST(Epoll, AStreamThatAsksAgainIsCalledOnTheNextPassUntilItLeaves) {
  Pipe p;
  Probe probe(p.r);
  probe.open();
  int asks = 3;
  probe.on_event = [&](const std::string&) {
    if (asks-- > 0) {
      probe.Again();
      probe.Again();
    }
  };
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 4));
  Loop().RunOnce(0);
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"IN", "IN", "IN", "IN"}));

  asks = 1;
  probe.on_event = [&](const std::string&) {
    if (asks-- > 0) probe.Again();
  };
  ASSERT_EQ(::write(p.w, "y", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 5));
  probe.close();  // it asked again, then left
  Loop().RunOnce(0);
  EXPECT_EQ(probe.calls.size(), 5u);
  ::close(p.w);
}

// Streams belong to the loop's thread: one that another thread registers
// (a worker opening a timer, the logger started on a worker) is handed to
// the loop, in every build, and gets its events there; one closed or
// destroyed before the loop took it is forgotten, never touched.
TEST(Epoll, AStreamRegisteredOnAnotherThreadIsTakenByTheLoop) {
  Loop().RunOnce(0);
  Pipe p;
  std::unique_ptr<Probe> probe;
  std::thread([&] {
    probe = std::make_unique<Probe>(p.r);
    probe->open();
  }).join();
  EXPECT_TRUE(probe->registered);
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  ASSERT_TRUE(RunUntilCalls(*probe, 1));
  EXPECT_EQ(probe->calls, std::vector<std::string>{"IN"});
  probe.reset();
  ::close(p.w);

  // Closed before the loop took it: no event ever reaches it.
  Pipe q;
  std::unique_ptr<Probe> closed;
  std::thread([&] {
    closed = std::make_unique<Probe>(q.r);
    closed->open();
  }).join();
  ASSERT_EQ(::write(q.w, "y", 1), 1);
  closed->close();
  EXPECT_FALSE(closed->registered);
  Loop().RunFor(0.05);
  EXPECT_TRUE(closed->calls.empty());
  ::close(q.w);

  // Destroyed (without a deregistration of its own) before the loop took
  // it: the address sanitizer sees the loop never touch it.
  struct Bare : IO {
    explicit Bare(int descriptor) { fd = descriptor; }
    ~Bare() { ::close(fd); }
    void open() override { Register(); }
    void close() override {}
    std::string read() override { return ""; }
    int write(std::string) override { return 0; }
  };
  Pipe b;
  std::thread([&] { Bare(b.r).open(); }).join();
  Loop().RunFor(0.05);
  ::close(b.w);
}

// The loop's table is the loop's alone: another thread that deregisters
// is stopped in a test build.
TEST(EpollDeathTest, DeregisteringFromAnotherThreadEndsATestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Loop().RunOnce(0);
        Pipe p;
        Plain stray(p.r);
        stray.open();
        std::thread([&] { stray.Deregister(); }).join();
      },
      "Deregister called off the event-loop thread");
}

// A pass after a second and a half in which the loop did not run (the
// process held, the host busy), or one that ran that long itself, tells
// its streams that what they read now waited: a backlog. Passes in their
// time do not, nor does a call from outside a pass.
TEST(Epoll, APassAfterTheLoopCouldNotRunReadsABacklog) {
  Pipe p;
  Probe probe(p.r);
  std::vector<bool> stalled;
  probe.on_event = [&](const std::string&) {
    char byte;
    while (::read(p.r, &byte, 1) == 1) {
    }
    stalled.push_back(Loop().Stalled());
  };
  probe.open();
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 1));
  // The loop held: nothing runs it while the byte waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  ASSERT_EQ(::write(p.w, "y", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 2));
  ASSERT_EQ(::write(p.w, "z", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 3));
  EXPECT_EQ(stalled, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(Loop().Stalled());

  // A pass held while it ran: what it reads after the hold waited too.
  probe.on_event = [&](const std::string&) {
    char byte;
    while (::read(p.r, &byte, 1) == 1) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    stalled.push_back(Loop().Stalled());
  };
  ASSERT_EQ(::write(p.w, "p", 1), 1);
  ASSERT_TRUE(RunUntilCalls(probe, 4));
  EXPECT_EQ(stalled.back(), true);
  ::close(p.w);
}
