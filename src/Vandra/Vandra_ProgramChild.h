#pragma once
// One long-running outside program (a connection manager, an access-point
// daemon, a dial-up daemon) that a module starts and stops from its worker
// threads, and that the station itself reaps.
//
// Contract:
// - Start runs the program directly (no shell) in a process group of its
//   own (StartSession: in a session of its own, which is also its group); a
//   watcher thread waits for it, so an ended program never lingers as a
//   zombie and Running() tells whether it still runs.
// - Stop sends SIGTERM to the whole group, then SIGKILL after `grace`
//   seconds, and returns once the program has been reaped. A group is only
//   ever signalled while its leader is not yet reaped, so a reused process
//   id is never hit.
// - Every operation takes the object's lock: any thread. The object must
//   outlive the program (modules are process-lifetime singletons; tests
//   stop it before destroying it, and the destructor stops it too).

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vandra {

class ProgramChild {
 public:
  ProgramChild();
  ~ProgramChild();
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;

  // Starts arguments[0] (found on PATH unless it holds a '/') with the
  // arguments as they are. False (errno set) when it could not be started or
  // one started earlier still runs.
  bool Start(const std::vector<std::string>& arguments);
  // The step at which a start failed: creating the child, giving it its own
  // session, or replacing it by the program (None: a program started
  // earlier still runs, errno EBUSY).
  enum class StartStep { None, Fork, Session, Exec };
  // As Start, with the program leading a session of its own (no controlling
  // terminal). False with errno set and `failed` naming the step when it
  // could not be started; a child that got as far as its session ends with
  // status 1 and is reaped before this returns.
  bool StartSession(const std::vector<std::string>& arguments, StartStep& failed);
  // True while the program started last has not ended.
  bool Running();
  // Ends the program (see above); nothing when none runs.
  void Stop(double grace = 5.0);
  // The process id while it runs, else -1.
  pid_t Pid();

 private:
  struct State;
  std::shared_ptr<State> state_;
  // Watches a started program (state_->lock held).
  void Watch(pid_t pid);
};

}  // namespace Vandra
