#include "Vandra_AsyncStream_Timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"

namespace Vandra {

namespace {

// Whole seconds and nanoseconds of a period in seconds, both truncated.
timespec SplitSeconds(double seconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1000000000.0);
  return ts;
}

void Disarm(int fd) {
  itimerspec none{};
  timerfd_settime(fd, 0, &none, nullptr);
}

// Reads the expiration count; false on a failed or short read, whose
// result lands in `result`.
bool ReadExpirations(int fd, uint64_t& count, ssize_t& result) {
  result = ::read(fd, &count, sizeof count);
  return result == static_cast<ssize_t>(sizeof count);
}

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

namespace V1 {
namespace AsyncStream {

Timerfd::Timerfd(double interval_seconds, int clock_id) : clock(clock_id), interval(interval_seconds) {
  ExpireEvent_Callback = [](int) { VLOG_200("", "ExpireEvent\r\n"); };
  if (interval > 0) create();
}

Timerfd::~Timerfd() {
  if (fd > 0) {
    Deregister();
    ::close(fd);
    fd = -1;
  }
}

void Timerfd::create() {
  fd = timerfd_create(clock, TFD_CLOEXEC);
  Register();
}

void Timerfd::Set(double seconds) {
  interval = seconds;
  if (opened) SetTimer();
}

void Timerfd::open() {
  if (fd <= 0) create();
  SetTimer();
  opened = true;
}

void Timerfd::close() {
  if (fd >= 0) Disarm(fd);
  opened = false;
}

bool Timerfd::isOpened() { return opened; }
std::string Timerfd::read() { return ""; }
int Timerfd::write(std::string) { return 0; }

void Timerfd::EPOLLIN_Event() {
  uint64_t count = 0;
  ssize_t result = 0;
  if (ReadExpirations(fd, count, result)) {
    ExpireEvent(static_cast<int>(count & 0xffffffffu));
    return;
  }
  // Nothing to read: a handler earlier in this pass closed the timer or set
  // it anew after the loop saw it expire, and that stands. Arming it here
  // woke a closed timer for good: a client's attempt timer or send watchdog
  // went on ticking through the connection or the outage it was closed for.
  if (result < 0 && errno == EAGAIN) return;
  printf("timerfd read error! read return %d ", static_cast<int>(result));
  if (opened) SetTimer();
}

void Timerfd::ExpireEvent(int count) {
  auto callback = ExpireEvent_Callback;  // the callback may destroy this timer
  if (callback) callback(count);
}

Timer::Timer(double interval_seconds, std::string stream_name)
    : IO(stream_name), Timerfd(interval_seconds, CLOCK_BOOTTIME) {
  // A class deriving from this one builds the virtual base itself.
  if (name != stream_name) SetName(stream_name);
  if (interval != 0) open();
}

void Timer::SetTimer() {
  itimerspec spec{};
  spec.it_value = SplitSeconds(interval);
  spec.it_interval = spec.it_value;
  timerfd_settime(fd, 0, &spec, nullptr);
}

}  // namespace AsyncStream
}  // namespace V1

namespace V2 {
namespace AsyncStream {

Timer::Timer() : IO("Timer_??") {
  ExpireEvent_Callback = [](int) { VLOG_200("", "ExpireEvent\r\n"); };
}

Timer::~Timer() {
  close();
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void Timer::Set(double seconds, bool is_aligned, bool is_immediate, bool is_repeat) {
  if (seconds == 0) {
    is_aligned = false;
    is_immediate = true;
    is_repeat = false;
  }
  if (seconds == interval && is_aligned == aligned && is_immediate == immediate && is_repeat == repeat) return;
  interval = seconds;
  aligned = is_aligned;
  immediate = is_immediate;
  repeat = is_repeat;
  reopen();
}

void Timer::open() {
  // Aligned timers follow the wall clock; all others must not jump with it.
  // A timer set from one kind to the other gets a descriptor on the new
  // clock: an absolute wall-clock time on the boot clock would never come.
  const int wanted = aligned ? CLOCK_REALTIME : CLOCK_BOOTTIME;
  if (fd >= 0 && fd_clock != wanted && !registered) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    fd = timerfd_create(wanted, TFD_CLOEXEC);
    fd_clock = wanted;
  }
  SetTimer();
  opened = true;
  // Opened again while open, it only starts its period anew: its
  // descriptor is in the loop's table already.
  if (!registered) Register();
}

void Timer::close() {
  if (!opened) return;
  Deregister();
  if (fd >= 0) Disarm(fd);
  opened = false;
}

int64_t Timer::NextAligned(int64_t now, int64_t period) {
  if (period < 1) period = 1;
  return now - now % period + period;
}

void Timer::SetTimer() {
  itimerspec spec{};
  if (aligned) {
    const int64_t period = interval < 1 ? 1 : static_cast<int64_t>(interval);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    spec.it_value.tv_sec = static_cast<time_t>(NextAligned(now.tv_sec, period));
    spec.it_interval.tv_sec = static_cast<time_t>(period);
    // A set clock cancels the wait (ECANCELED on read) so that the timer
    // re-aligns instead of waiting out a jump backwards.
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
    return;
  }
  if (immediate) {
    spec.it_value.tv_nsec = 1;
  } else {
    spec.it_value = SplitSeconds(interval);
  }
  if (repeat) spec.it_interval = SplitSeconds(interval);
  timerfd_settime(fd, 0, &spec, nullptr);
}

void Timer::Reset() { SetTimer(); }

bool Timer::isOpened() { return opened; }
std::string Timer::read() { return ""; }
int Timer::write(std::string) { return 0; }

void Timer::EPOLLIN_Event() {
  uint64_t count = 0;
  ssize_t result = 0;
  if (ReadExpirations(fd, count, result)) {
    if (!repeat) close();
    ExpireEvent(static_cast<int>(count & 0xffffffffu));
    return;
  }
  if (!(result < 0 && errno == ECANCELED)) printf("timerfd read error! read return %d ", static_cast<int>(result));
  SetTimer();
}

void Timer::ExpireEvent(int count) {
  auto callback = ExpireEvent_Callback;  // the callback may destroy this timer
  if (callback) callback(count);
}

// ---- Event ----

namespace {

// Frees the event when the task ends, also when the user's function throws
// (the exception then goes on to the loop's guard).
struct FreeOnExit {
  Event* event;
  ~FreeOnExit() { delete event; }
};

}  // namespace

Event* Event::Creat(double seconds, std::function<void()> fn) {
  Event* event = new Event();
  // A negative or NaN delay means "as soon as possible": as a timer setting
  // it would disarm the timer and the event would never run nor be freed.
  if (!(seconds > 0)) seconds = 0.0;
  event->delay = seconds;
  event->task = [event, fn] {
    FreeOnExit free_event{event};
    std::function<void()> call = fn;
    call();
  };
  auto* reactor = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
  if (reactor->InLoopThread()) {
    event->Exec();
  } else {
    // The table belongs to the loop thread: arm the timer there, keeping
    // the delay counted from now.
    const int64_t due = MonotonicNanos() + static_cast<int64_t>(seconds * 1e9);
    reactor->Post([event, due] {
      const int64_t left = due - MonotonicNanos();
      event->delay = left > 0 ? static_cast<double>(left) / 1e9 : 0.0;
      event->Exec();
    });
  }
  return event;
}

Event* Event::Creat(std::function<void()> fn) { return Creat(0.0, std::move(fn)); }

void Event::Exec() {
  timer.SetName("Event_" + std::to_string(Vandra::Random::Get(1000, 9999, 1)));
  timer.ExpireEvent_Callback = [this](int) {
    auto run = task;  // the task frees this event, its own storage included
    run();
  };
  timer.Set(delay, false, false, false);
  timer.open();
}

}  // namespace AsyncStream
}  // namespace V2
}  // namespace Vandra
