#pragma once
// Forked children reaped on the event loop.
//
// ChildProcess forks, runs work_function in the child (a new session with
// every signal unblocked) and, on the loop thread, calls exit_callback when
// the child exited or error_callback when a signal killed it. A time-out
// above 0 kills the child's whole process group with SIGKILL. The reaper
// waits only for the children registered here, by process id, so the exit
// status of children that other code starts (system(), popen()) stays theirs.
//
// Fork and Creat run on the loop thread or before the loop starts; the
// registry has no lock. An object made by Creat owns itself and is freed
// right after its callback. Diagnostics are plain lines on standard output.

#include <functional>
#include <map>

#include "Vandra_AsyncStream_Timer.h"

namespace Vandra {

class ChildProcess {
 public:
  int pid = -1;  // as fork returned it in the parent; negative after a failed fork
  std::function<void()> work_function = [] {};
  std::function<void()> exit_callback = [] {};
  double timeout = 0;  // seconds; 0 or less: no limit
  std::function<void()> error_callback = [] {};
  V2::AsyncStream::Timer timer;  // kill timer, armed only with a time-out

  // Subscribes the reaper to SIGCHLD on the signal publisher, and makes a
  // signal descriptor of its own. Start-up runs it once.
  static void Init();
  // Process id -> object of the children that are running; not owning.
  static std::map<int, ChildProcess*>& ChildProcess_List();
  // Reaps every registered child that has ended, running its callback.
  // Returns the number reaped.
  static int Process_Exit_Handle();

  void Fork();
  // A self-owned child: forked at once, freed after its exit or error
  // callback. If the fork fails no callback comes; the object is then freed
  // on the loop's next pass, and its pid is negative until then.
  static ChildProcess* Creat(std::function<void()> work, std::function<void()> exitCallback = nullptr,
                             double timeout = 0, std::function<void()> errorCallback = nullptr);
};

}  // namespace Vandra
