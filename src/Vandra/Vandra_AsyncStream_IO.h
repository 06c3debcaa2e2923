#pragma once
// The stream base and the reactor: the one epoll loop on which every stream,
// timer, signal and module of the station runs.
//
// Contract:
// - There is one reactor per process (IO::Get_Golbal_Epoll), built on first
//   use and never torn down. It belongs to the thread that runs it: the main
//   thread through Vandra::Work, or a test through RunUntil. Register,
//   Deregister, every handler and every stream operation run on that thread
//   and take no lock.
// - Other threads never touch streams or the table. They hand work to the
//   loop with Vandra::V2::AsyncStream::Event::Creat (Vandra_AsyncStream_Timer.h),
//   which is safe from any thread, also before the loop runs. The loop's
//   thread is the one that runs it or, before it first runs, the first one
//   that registers a stream. A stream that another thread registers (a
//   worker opening a timer, the logger started on a worker) is handed to
//   the loop the same way, in every build: the loop enters it in the table
//   on its next pass, and a stream closed or destroyed before then is
//   forgotten. After that the stream is the loop's. Test builds
//   (STATION_LOOP_CHECKS) end the process when another thread deregisters,
//   publishes or works a server, and other builds log it.
// - A stream that stops reading with bytes left (a per-event limit, so that
//   one busy peer cannot hold the loop) asks with Again() to be called on
//   the next pass: edge-triggered descriptors are not reported again.
// - A stream owns its descriptor; whoever owns the stream closes it (which
//   deregisters it) before destroying it.

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Vandra_Module.h"

namespace Vandra {

class LogBudget;

namespace AsyncStream {

class Epoll;

// Base of every pollable stream. Derived streams override the event
// handlers they need; the defaults only log the event's name at level 300
// under the stream's name. The destructor neither closes nor deregisters.
class IO : public WithName {
 public:
  explicit IO(std::string name = "");
  ~IO();

  int fd = -1;
  int read_size;  // the most bytes one read() of a stream takes (64 KiB)
  Epoll* epoll;
  uint32_t events = 0x8000201d;  // EPOLLIN|OUT|ERR|HUP|RDHUP, edge-triggered
  bool registered = false;

  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool isOpened();
  virtual std::string read() = 0;
  virtual int write(std::string data) = 0;
  virtual void EPOLLIN_Event();
  virtual void EPOLLOUT_Event();
  virtual void EPOLLHUP_Event();
  virtual void EPOLLERR_Event();

  void Register();
  void Deregister();
  void reopen();
  bool isClosed();
  // EPOLLIN_Event once more on the next pass of the loop (see Epoll::Again).
  void Again();
  // Called once at the end of a pass that asked for it (Epoll::AtPassEnd).
  virtual void PassEnd_Event();
  // For the logger (PeerLines): the flag saying whether the outside peer
  // behind this stream has authenticated; null for the station's own
  // streams. The loop's handlers of the stream log under it.
  virtual const bool* PeerAuthorised() const { return nullptr; }
  // The budget of the lines of the peer's address (PeerRecords), or null.
  virtual LogBudget* PeerBudget() const { return nullptr; }

  bool pass_end_pending = false;  // asked for this pass's end

  static Epoll* Get_Golbal_Epoll();
};

// Event masks used by the stream classes.
constexpr uint32_t EVENTS_STREAM = 0x8000201d;    // the default above
constexpr uint32_t EVENTS_LISTENING = 0x2019;     // IN|ERR|HUP|RDHUP, level-triggered
constexpr uint32_t EVENTS_NEVER_REGISTERED = 0;   // file streams and recorders

// The reactor: module "Epoll". Work() runs the loop for ever on the calling
// thread; RunUntil runs it for a bounded time (tests and tools).
//
// Dispatch: for each ready descriptor, in the order the kernel returns them,
// EPOLLERR_Event, EPOLLIN_Event, EPOLLOUT_Event, EPOLLHUP_Event, each only
// if the event has that bit and the table still holds a stream for the
// descriptor (a handler that closes its stream stops the rest). Each handler
// call is guarded: an exception is logged and the other events of the pass
// are still delivered; its lines are logged as its stream's peer's
// (PeerLines). A descriptor registered during a pass gets none of
// that pass's events (they belonged to the descriptor's previous owner).
class Epoll : public Module_ThreadWork {
 public:
  Epoll();

  int epoll_fd;
  std::map<int, IO*> io_map;  // descriptor -> stream; null once deregistered

  void Work() override;
  // On the loop's thread at once; from another thread handed to the loop
  // (see the header's contract).
  void Register(IO* io);
  void Deregister(IO* io);
  // A stream being destroyed: a registration handed to the loop and not yet
  // taken is dropped. Any thread.
  void ForgetHanded(IO* io);
  // Calls io->EPOLLIN_Event() on the next pass, after that pass's kernel
  // events, without waiting for the kernel (that pass does not sleep).
  // Asked twice before it, it is called once; a stream that deregisters is
  // forgotten.
  void Again(IO* io);
  // Calls io->PassEnd_Event() once at the end of the pass running now,
  // after every event and Again call of it; asked twice, called once. A
  // stream destroyed or deregistered before then is forgotten.
  void AtPassEnd(IO* io);
  void ForgetPassEnd(IO* io);
  // True while a pass delivers its events (AtPassEnd has a pass to end).
  bool Dispatching() const { return dispatching; }
  // True while the pass that runs now came after a second and a half or
  // more in which the loop did not run (the process was held, or the host
  // gave it no time: its pulses went unread, or its wait, which a pulse
  // ends within half a second, lasted that long), or has itself run that
  // long: the bytes its streams read now waited, a backlog.
  bool Stalled() const;

  // Bounded run: runs the loop on the calling thread until done() returns
  // true or `seconds` have passed on the monotonic clock, whichever comes
  // first, and returns done()'s last answer. done() is checked before the
  // first wait and after every pass, so a condition that already holds
  // returns at once without dispatching anything.
  bool RunUntil(const std::function<bool()>& done, double seconds);
  // Runs the loop for `seconds` (monotonic clock) and returns.
  void RunFor(double seconds);
  // One pass: waits at most timeout_ms for events and dispatches them.
  // Returns the number of ready descriptors, 0 on time-out, -1 on failure.
  int RunOnce(int timeout_ms);

  // The door into the loop for other threads: queues fn and wakes the loop,
  // which runs it on its next pass. Event::Creat is built on it; other code
  // uses Event::Creat.
  void Post(std::function<void()> fn);
  // True on the thread that last ran the loop (Work or a bounded run), or,
  // before the loop first ran, the thread that registered the first stream.
  bool InLoopThread() const;
  // What the loop's own operations do first: claims the loop for the calling
  // thread when none has, else checks that it is the loop's thread. Off it,
  // test builds print what was called and abort; other builds log an error.
  void CheckLoopThread(const char* what);

 private:
  // Claims the loop for the calling thread when none has; true on the
  // loop's thread.
  bool OnLoopThread();
  // Enters a stream in the table and the kernel's set (loop thread).
  void Enlist(IO* io);
  // Removes a handed registration not yet taken; false when there is none.
  bool TakeHanded(IO* io);
  void Dispatch(const epoll_event& ev);
  void RunPosted();
  IO* Lookup(int fd);

  int wake_fd = -1;
  int pulse_fd = -1;  // a timer that wakes the loop twice a second
  bool stalled = false;
  std::chrono::steady_clock::time_point pass_started{};
  std::mutex post_mutex;
  std::vector<std::function<void()>> posted;
  std::vector<IO*> handed;              // registrations from other threads, under post_mutex
  std::atomic<int> handed_count{0};     // its size, read without the lock
  std::atomic<std::thread::id> loop_thread{};
  bool dispatching = false;
  std::vector<int> registered_this_pass;
  std::vector<IO*> again;                      // streams called on the next pass
  std::vector<IO*>* again_running = nullptr;   // the batch of the pass running now
  std::vector<IO*> pass_end;                   // streams called at this pass's end
};

// The loop-thread check of operations that belong to the loop (Publish,
// server and socket operations); compiled in test builds only.
inline void AssertLoopThread(const char* what) {
#ifdef STATION_LOOP_CHECKS
  IO::Get_Golbal_Epoll()->CheckLoopThread(what);
#else
  (void)what;
#endif
}

// The process-wide reactor's bounded run (see Epoll::RunUntil).
bool RunUntil(const std::function<bool()>& done, double seconds);

}  // namespace AsyncStream
}  // namespace Vandra
