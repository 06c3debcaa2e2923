#include "Vandra_AsyncStream_IO.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Vandra_Logger.h"
#include "Vandra_Units.h"

namespace Vandra {
namespace AsyncStream {

using namespace Vandra::Units_of_Information_Literals;

namespace {

constexpr int kMaxEvents = 256;
constexpr int kIdleWaitMs = 60000;
// The loop's own pulse wakes it this often; a pass that finds this many
// pulses missed comes after a time the loop did not run.
constexpr long kPulseNs = 500000000;
constexpr uint64_t kStallPulses = 3;
constexpr long kStallMs = 1500;

// Runs one handler; whatever it throws is logged and stays here, so that
// the other events of the pass are still delivered.
template <typename F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    VLOG_ERROR("Exception: Epoll::workLoop!");
    fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    VLOG_ERROR("Exception: Epoll::workLoop!");
  }
}

// The same for a handler of a stream: what it logs is caused by the
// stream's peer, if it has one.
template <typename F>
void Guarded(const IO* io, F&& handler) {
  PeerLines peer(io->PeerAuthorised(), io->PeerBudget());
  Guarded(handler);
}

}  // namespace

// ---- IO ----

IO::IO(std::string name)
    : WithName(std::move(name)), read_size(static_cast<int>(64_KB)), epoll(Get_Golbal_Epoll()) {}

IO::~IO() {
  if (epoll == nullptr) return;
  if (pass_end_pending) epoll->ForgetPassEnd(this);
  epoll->ForgetHanded(this);
}

void IO::PassEnd_Event() {}

bool IO::isOpened() { return false; }

void IO::EPOLLIN_Event() { VLOG_300(name, "EPOLLIN"); }
void IO::EPOLLOUT_Event() { VLOG_300(name, "EPOLLOUT"); }
void IO::EPOLLHUP_Event() { VLOG_300(name, "EPOLLHUP"); }
void IO::EPOLLERR_Event() { VLOG_300(name, "EPOLLERR"); }

void IO::Register() { epoll->Register(this); }
void IO::Deregister() { epoll->Deregister(this); }
void IO::Again() { epoll->Again(this); }

void IO::reopen() {
  if (isOpened()) {
    close();
    open();
  }
}

bool IO::isClosed() { return !isOpened(); }

Epoll* IO::Get_Golbal_Epoll() {
  // Never torn down: threads that post events may outlive static destruction.
  static Epoll* const reactor = new Epoll();
  return reactor;
}

// ---- Epoll ----

// Every descriptor of the loop is close-on-exec: a shell command or a daemon
// it starts must not inherit them.
Epoll::Epoll() : Module("Epoll", 0), epoll_fd(epoll_create1(EPOLL_CLOEXEC)) {
  wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd >= 0 && wake_fd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
  }
  pulse_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epoll_fd >= 0 && pulse_fd >= 0) {
    const itimerspec every{{0, kPulseNs}, {0, kPulseNs}};
    timerfd_settime(pulse_fd, 0, &every, nullptr);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pulse_fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pulse_fd, &ev);
  }
}

void Epoll::Register(IO* io) {
  const bool here = OnLoopThread();
  if (io->events == 0) {
    VLOG_300(io->name, "Epoll::Register() ERROR (events->events == 0)");
    return;
  }
  if (io->fd <= 0) {
    VLOG_300(io->name, "Epoll::Register() ERROR(fd <= 0)");
    return;
  }
  if (io->registered) {
    VLOG_300(io->name, "Epoll::Register() ERROR(Registered)");
    return;
  }
  io->registered = true;
  int flags = fcntl(io->fd, F_GETFL);
  fcntl(io->fd, F_SETFL, flags | O_NONBLOCK);
  if (!here) {
    // Another thread's stream (a worker that opens a timer, the logger
    // started on a worker): the table is the loop's alone, so the loop
    // takes the registration on its next pass, through the one door.
    {
      std::lock_guard<std::mutex> lock(post_mutex);
      handed.push_back(io);
      handed_count.fetch_add(1);
    }
    Post([this, io] {
      if (TakeHanded(io)) Enlist(io);
    });
    return;
  }
  Enlist(io);
}

void Epoll::Enlist(IO* io) {
  io_map[io->fd] = io;
  if (dispatching) registered_this_pass.push_back(io->fd);

  epoll_event ev{};
  ev.events = io->events;
  ev.data.fd = io->fd;
  int result = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, io->fd, &ev);
  int err = errno;
  // Routine once per connection; only a failure reaches the log folder.
  if (result == 0) {
    VLOG_200(io->name, "Register fd:%d Return %d", io->fd, result);
  } else {
    VLOG_300(io->name, "Register fd:%d Return %d", io->fd, result);
    VLOG_200("", "errno:%d %s", err, strerror(err));
  }
}

void Epoll::Deregister(IO* io) {
  if (io->events == 0) return;
  CheckLoopThread("Deregister");
  if (io->fd <= 0) {
    VLOG_300(io->name, "Epoll::Deregister() ERROR(fd <= 0)");
    return;
  }
  if (!io->registered) return;
  if (TakeHanded(io)) {
    // Closed before the loop took it: it never was in the table.
    io->registered = false;
    return;
  }
  int result = epoll_ctl(epoll_fd, EPOLL_CTL_DEL, io->fd, nullptr);
  int err = errno;
  // Routine once per connection; only a failure reaches the log folder.
  if (result == 0) {
    VLOG_200(io->name, "Deregister fd:%d Return %d", io->fd, result);
  } else {
    VLOG_300(io->name, "Deregister fd:%d Return %d", io->fd, result);
    VLOG_200("", "errno:%d %s", err, strerror(err));
  }
  io_map[io->fd] = nullptr;
  io->registered = false;
  again.erase(std::remove(again.begin(), again.end(), io), again.end());
  ForgetPassEnd(io);
  if (again_running != nullptr) std::replace(again_running->begin(), again_running->end(), io, static_cast<IO*>(nullptr));
}

void Epoll::AtPassEnd(IO* io) {
  if (!dispatching || io->pass_end_pending) return;
  io->pass_end_pending = true;
  pass_end.push_back(io);
}

void Epoll::ForgetPassEnd(IO* io) {
  if (!io->pass_end_pending) return;
  io->pass_end_pending = false;
  std::replace(pass_end.begin(), pass_end.end(), io, static_cast<IO*>(nullptr));
}

void Epoll::Again(IO* io) {
  if (!io->registered) return;
  if (std::find(again.begin(), again.end(), io) == again.end()) again.push_back(io);
}


IO* Epoll::Lookup(int fd) {
  auto it = io_map.find(fd);
  return it == io_map.end() ? nullptr : it->second;
}

void Epoll::Dispatch(const epoll_event& ev) {
  const int fd = ev.data.fd;
  if (fd == wake_fd) {
    RunPosted();
    return;
  }
  if (fd == pulse_fd) return;
  if (std::find(registered_this_pass.begin(), registered_this_pass.end(), fd) !=
      registered_this_pass.end())
    return;
  // The table is read anew before each handler: one that closes its stream
  // stops the handlers after it.
  if (ev.events & EPOLLERR)
    if (IO* io = Lookup(fd)) Guarded(io, [io] { io->EPOLLERR_Event(); });
  if (ev.events & EPOLLIN)
    if (IO* io = Lookup(fd)) Guarded(io, [io] { io->EPOLLIN_Event(); });
  if (ev.events & EPOLLOUT)
    if (IO* io = Lookup(fd)) Guarded(io, [io] { io->EPOLLOUT_Event(); });
  if (ev.events & EPOLLHUP)
    if (IO* io = Lookup(fd)) Guarded(io, [io] { io->EPOLLHUP_Event(); });
}

int Epoll::RunOnce(int timeout_ms) {
  loop_thread.store(std::this_thread::get_id());
  // The streams that asked before this pass are called after its kernel
  // events; those that ask during it wait for the next one.
  std::vector<IO*> batch;
  batch.swap(again);
  epoll_event events[kMaxEvents];
  const auto waited_from = std::chrono::steady_clock::now();
  int n = epoll_wait(epoll_fd, events, kMaxEvents, batch.empty() ? timeout_ms : 0);
  if (n < 0) {
    int err = errno;
    again.insert(again.begin(), batch.begin(), batch.end());
    if (err == EINTR) return 0;
    usleep(50 * 1000);
    VLOG_ERROR("ERROR: epoll_wait timeout!!!");
    VLOG_ERROR("errno:%s %d", strerror(err), err);
    return -1;
  }
  // Pulses missed: the process was held (a signal, a debugger) or the host
  // gave the loop no time, and what waits in its streams is a backlog.
  // The pulse ends every wait within half a second: a longer one was not
  // a wait (the stop came with an event already returned).
  pass_started = std::chrono::steady_clock::now();
  stalled = pulse_fd >= 0 && pass_started - waited_from > std::chrono::milliseconds(kStallMs);
  for (int i = 0; i < n; ++i) {
    uint64_t pulses = 0;
    if (events[i].data.fd == pulse_fd && ::read(pulse_fd, &pulses, sizeof pulses) == sizeof pulses)
      stalled = stalled || pulses >= kStallPulses;
  }
  dispatching = true;
  registered_this_pass.clear();
  again_running = &batch;
  for (int i = 0; i < n; ++i) Dispatch(events[i]);
  registered_this_pass.clear();
  for (IO* io : batch) {
    // A stream that deregistered meanwhile is null here.
    if (io != nullptr) Guarded(io, [io] { io->EPOLLIN_Event(); });
  }
  again_running = nullptr;
  // Streams asking during this loop are still called in it: a pass-end
  // handler may hand data on to another stream.
  for (std::size_t i = 0; i < pass_end.size(); ++i) {
    IO* io = pass_end[i];
    if (io == nullptr) continue;
    io->pass_end_pending = false;
    Guarded(io, [io] { io->PassEnd_Event(); });
  }
  pass_end.clear();
  dispatching = false;
  return n;
}

bool Epoll::Stalled() const {
  // A pass held itself (the process stopped while it ran) reads a backlog
  // too, before the next pass counts the pulses missed.
  return stalled ||
         (dispatching && std::chrono::steady_clock::now() - pass_started > std::chrono::milliseconds(kStallMs));
}

void Epoll::Work() {
  for (;;) RunOnce(kIdleWaitMs);
}

bool Epoll::RunUntil(const std::function<bool()>& done, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    RunOnce(static_cast<int>(std::min<long long>(left, kIdleWaitMs)));
  }
}

void Epoll::RunFor(double seconds) {
  RunUntil([] { return false; }, seconds);
}

void Epoll::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(post_mutex);
    posted.push_back(std::move(fn));
  }
  const uint64_t one = 1;
  ssize_t r = ::write(wake_fd, &one, sizeof one);
  (void)r;  // a full counter still wakes the loop
}

void Epoll::RunPosted() {
  uint64_t count = 0;
  ssize_t r = ::read(wake_fd, &count, sizeof count);
  (void)r;
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(post_mutex);
    batch.swap(posted);
  }
  // What is posted while this batch runs wakes the loop for a later pass.
  for (auto& fn : batch) Guarded(fn);
}

bool Epoll::TakeHanded(IO* io) {
  if (handed_count.load() == 0) return false;
  std::lock_guard<std::mutex> lock(post_mutex);
  const auto it = std::find(handed.begin(), handed.end(), io);
  if (it == handed.end()) return false;
  handed.erase(it);
  handed_count.fetch_sub(1);
  return true;
}

void Epoll::ForgetHanded(IO* io) { TakeHanded(io); }

bool Epoll::InLoopThread() const { return loop_thread.load() == std::this_thread::get_id(); }

bool Epoll::OnLoopThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id owner = loop_thread.load();
  if (owner == self) return true;
  return owner == std::thread::id() && loop_thread.compare_exchange_strong(owner, self);
}

void Epoll::CheckLoopThread(const char* what) {
  if (OnLoopThread()) return;
#ifdef STATION_LOOP_CHECKS
  fprintf(stderr, "%s called off the event-loop thread: hand the work over with Event::Creat\n", what);
  abort();
#else
  VLOG_ERROR("%s called off the event-loop thread", what);
#endif
}

bool RunUntil(const std::function<bool()>& done, double seconds) {
  return IO::Get_Golbal_Epoll()->RunUntil(done, seconds);
}

}  // namespace AsyncStream
}  // namespace Vandra
