#pragma once
// Timers of the event loop, and deferred events.
//
// - V1::AsyncStream::Timer: periodic only, on the boot-time clock (it does
//   not jump with the wall clock). The TCP client's time-outs and the NTRIP
//   client use it.
// - V2::AsyncStream::Timer: periodic or one-shot, at once or after its
//   interval, or aligned to multiples of its interval on the wall clock
//   (UTC seconds since the epoch). Unaligned timers run on the boot-time
//   clock; aligned ones on the real-time clock and re-align when it is set.
// - V2::AsyncStream::Event: a one-shot deferred call on the loop thread;
//   the one way other threads hand work to the loop.
//
// Timers are streams of the loop: they are built, set, opened, closed and
// destroyed on the loop thread, and their callbacks run there. Their owner
// owns them. A one-shot V2 timer is already closed when its callback runs,
// so the callback may open it again or destroy its owner.

#include <cstdint>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_IO.h"

namespace Vandra {
namespace V1 {
namespace AsyncStream {

// Descriptor part of the V1 timer: owns a timerfd on `clock`. Once made, the
// descriptor stays registered until destruction; close() only disarms it.
class Timerfd : public virtual Vandra::AsyncStream::IO {
 public:
  Timerfd(double interval, int clock);
  ~Timerfd();

  int clock;
  bool opened = false;
  double interval;
  std::function<void(int)> ExpireEvent_Callback;

  void open() override;
  void close() override;
  bool isOpened() override;
  std::string read() override;
  int write(std::string data) override;
  void EPOLLIN_Event() override;
  virtual void SetTimer() = 0;
  virtual void ExpireEvent(int count);

  void create();
  // Stores the period; an open timer is re-armed one new period from now
  // (a period of 0 disarms it).
  void Set(double seconds);
};

// Periodic timer on CLOCK_BOOTTIME, first expiry one period after arming.
// Built with a period other than 0 it runs from construction; built with 0
// it stays idle (no descriptor) until Set and open.
class Timer : public Timerfd {
 public:
  Timer(double interval, std::string name);
  void SetTimer() override;
};

}  // namespace AsyncStream
}  // namespace V1

namespace V2 {
namespace AsyncStream {

class Timer : public Vandra::AsyncStream::IO {
 public:
  Timer();
  ~Timer();

  double interval = 0.0;
  bool aligned = false;
  bool immediate = false;
  bool repeat = false;
  bool opened = false;
  std::function<void(int)> ExpireEvent_Callback;

  void open() override;
  void close() override;
  bool isOpened() override;
  std::string read() override;
  int write(std::string data) override;
  void EPOLLIN_Event() override;
  virtual void ExpireEvent(int count);

  // Interval in seconds, then aligned, immediate, repeat. An interval of 0
  // is a one-shot that expires at once, whatever the flags. The same four
  // values as before change nothing; other values re-arm an open timer from
  // now, and a closed timer stays closed.
  void Set(double seconds, bool aligned, bool immediate, bool repeat);
  void SetTimer();
  // Starts the current period anew from now.
  void Reset();

  // First expiry of an aligned timer: the next multiple of `period` seconds
  // since the epoch strictly after `now` (a period below 1 s counts as 1 s).
  static int64_t NextAligned(int64_t now, int64_t period);

 private:
  int fd_clock = -1;  // the clock the descriptor was made on
};

// One-shot deferred call: runs a function once on the loop thread, at once
// (on a later pass) or after a delay, then frees itself. Creat may be called
// from any thread, also before the loop runs; from another thread the delay
// counts from the call. The returned pointer is valid only until the
// function has run; callers ignore it.
class Event {
 public:
  double delay = 0.0;
  std::function<void()> task;
  Timer timer;

  static Event* Creat(double seconds, std::function<void()> fn);
  static Event* Creat(std::function<void()> fn);
  void Exec();
};

}  // namespace AsyncStream
}  // namespace V2
}  // namespace Vandra
