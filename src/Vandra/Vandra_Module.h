#pragma once
// Named modules and the thread primitives the framework relies on.
//
// WithName: the naming base of modules and streams. Module: a long-lived
// component of the station, named by a fixed word of its class and an index
// ("TCPTransmission-3"); the name is its key in the configuration file and
// the tag of its log lines. Modules are process-lifetime singletons built at
// start-up on the main thread.
//
// Module_MutiThreadWork runs each of its work functions forever on a
// detached thread of its own; Module_ThreadWork is the one-function form that
// runs its virtual Work(). Those threads, and those of Thread::Creat, block
// signals first, so that signals reach the process only through the event
// loop's signal descriptor.
//
// Module is a virtual base: the most-derived class names the module, e.g.
//   class Printer : public Module_ThreadWork { Printer() : Module("DEBUG", 0) {} ... };

#include <pthread.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace Vandra {

class WithName {
 public:
  explicit WithName(std::string name_) : name(std::move(name_)) {}
  virtual ~WithName() = default;
  virtual void SetName(std::string name_) { name = std::move(name_); }

  std::string name;
};

class Module : public WithName {
 public:
  // The name alone for index 0, else name "-" index.
  Module(std::string name_, int index) : WithName(index == 0 ? name_ : name_ + "-" + std::to_string(index)) {}
};

class Module_MutiThreadWork : public virtual Module {
 public:
  // The module's name comes from the most-derived class.
  Module_MutiThreadWork() : Module("", 0) {}

  // Starts one detached thread per work function, once; later calls do
  // nothing. Each thread blocks signals, then calls its function forever.
  void StartWork();

  bool started = false;
  std::list<std::function<void()>> works;
};

class Module_ThreadWork : public virtual Module_MutiThreadWork {
 public:
  Module_ThreadWork() : Module("", 0) {
    works.push_back([this] { Work(); });
  }
  // Called over and over on the module's thread once StartWork ran.
  virtual void Work();
};

// Runs a function once on a new detached thread that first blocks signals.
class Thread {
 public:
  static void Creat(std::function<void()> work);
};

// Drives an on/off state towards `target` through Start() and Stop(). The
// owner writes `target` (without the lock) and calls Switch_Detach(); the
// switches of one toggle run one at a time, off the calling thread. Start
// and Stop run on that detached thread.
class Toggle {
 public:
  virtual ~Toggle() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Calls Start or Stop until `current` equals `target`, re-reading the
  // target after each call.
  void Switch();
  // Switch() under the toggle's mutex on a thread of its own.
  void Switch_Detach();

  std::atomic<bool> target{false};
  std::atomic<bool> current{false};
  std::mutex mutex;
};

// Combines flags owned elsewhere, read through their pointers at each Get():
// all of them (true when there are none) or any of them (false when none).
// No lock: the flags belong to the loop thread.
class EnableControl {
 public:
  explicit EnableControl(bool all_) : all(all_) {}
  void AddControler(bool* flag) { flags.push_back(flag); }
  bool Get() const;

  bool all;
  std::list<bool*> flags;
};

// Wakes one waiting thread. No predicate and no time-out: a signal() while
// nobody waits is lost, and wait() may return spuriously, so callers re-check
// their own state after wait(). The condition runs on the monotonic clock.
// It is never destroyed explicitly: a worker may still wait on it while the
// process exits, and destroying a condition with a waiter blocks the exit.
class ConditionSignal {
 public:
  ConditionSignal();
  ConditionSignal(const ConditionSignal&) = delete;
  ConditionSignal& operator=(const ConditionSignal&) = delete;

  void signal();
  void wait();

  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

namespace AsyncStream {
namespace Signal {
// In the calling thread, blocks every signal except SIGINT, SIGKILL,
// SIGTERM and SIGCONT.
void Block();
// In the calling thread, unblocks every signal (children do this first).
void Unblock();
}  // namespace Signal
}  // namespace AsyncStream

}  // namespace Vandra
