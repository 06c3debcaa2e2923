/*
 * Runs a function in a forked child process and reports its end through callbacks in the parent.
 * Fork registers the child by process id and may arm a timer that kills it; SIGCHLD then leads to
 * Process_Exit_Handle, which reaps ended children and calls their exit or error callback. Init has
 * to subscribe to the signal for this to happen by itself. Children made by Creat free themselves
 * after their callback.
 */
#include "Vandra_ChildProcess.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Module.h"

namespace Vandra {

namespace {

// Frees a self-owned child when its callback ends, also when it throws.
struct FreeChildOnExit {
  ChildProcess* child;
  ~FreeChildOnExit() { delete child; }
};

std::function<void()> ThenFree(ChildProcess* child, std::function<void()> callback) {
  return [child, callback] {
    // Declared before the call, so the child is deleted only after the callback has finished or
    // thrown.
    FreeChildOnExit free_child{child};
    if (callback) {
      std::function<void()> call = callback;
      call();
    }
  };
}

}  // namespace

void ChildProcess::Init() {
  static AsyncStream::Signalfd* const sigfd = new AsyncStream::Signalfd();
  (void)sigfd;
  AsyncStream::Signal::publisher().Subscribe([](signalfd_siginfo info) {
    if (info.ssi_signo == SIGCHLD) Process_Exit_Handle();
  });
}

std::map<int, ChildProcess*>& ChildProcess::ChildProcess_List() {
  static auto* const children = new std::map<int, ChildProcess*>();
  return *children;
}

int ChildProcess::Process_Exit_Handle() {
  auto& children = ChildProcess_List();
  // Callbacks may start new children; work on the ids registered now.
  std::vector<int> ids;
  ids.reserve(children.size());
  for (const auto& entry : children) ids.push_back(entry.first);

  int reaped = 0;
  // One SIGCHLD can stand for several ended children, so each registered id is checked. Waiting by
  // id leaves children started elsewhere alone.
  for (int id : ids) {
    int status = 0;
    pid_t result = waitpid(id, &status, WNOHANG);
    if (result == 0 || (result < 0 && errno != ECHILD)) continue;
    auto it = children.find(id);
    if (it == children.end()) continue;
    ChildProcess* child = it->second;
    // Removed before the callback runs, since that may delete the child; from then on the child
    // must not be touched.
    children.erase(it);
    child->timer.close();  // a reaped child's id may come back for another process
    ++reaped;
    if (result < 0) {
      // Somebody else waited for it: its fate is unknown.
      perror("waitpid");
      // Called through a copy, because the callback may delete the object that holds the original.
      auto callback = child->error_callback;
      callback();
    } else if (WIFEXITED(status)) {
      // Any exit status comes here, so work that throws ends with status 1 and still runs
      // exit_callback.
      printf("Child process %d exited, status=%d\n", id, WEXITSTATUS(status));
      auto callback = child->exit_callback;
      callback();
    } else if (WIFSIGNALED(status)) {
      printf("Child process %d killed by signal %d\n", id, WTERMSIG(status));
      auto callback = child->error_callback;
      callback();
    } else if (WIFSTOPPED(status)) {
      printf("Child process %d stopped by signal %d\n", id, WSTOPSIG(status));
      auto callback = child->error_callback;
      callback();
    }
  }
  return reaped;
}

void ChildProcess::Fork() {
  fflush(stdout);  // the child must not print the parent's pending output again
  pid = fork();
  if (pid < 0) {
    perror("ChildProcess failed");
    return;
  }
  if (pid == 0) {
    printf("This is the child process. PID: %d, Parent PID: %d\n", getpid(), getppid());
    fflush(stdout);
    // Makes the child leader of a process group whose id is its pid, which is what the timeout's
    // kill(-pid) relies on to reach its descendants in that group too.
    setsid();
    AsyncStream::Signal::Unblock();
    // The child must never return into the parent's code (its event loop).
    try {
      work_function();
    } catch (...) {
      _exit(1);
    }
    // _exit does not flush stdio, so the work function has to flush its own output.
    _exit(0);
  }
  printf("This is the parent process. PID: %d, Child PID: %d\n", getpid(), pid);
  ChildProcess_List()[pid] = this;
  if (timeout > 0) {
    // This only kills; the callback and the clean-up follow when the child is reaped.
    timer.ExpireEvent_Callback = [this](int) {
      if (kill(-pid, SIGKILL) != 0) puts("kill error\r");
    };
    timer.Set(timeout, false, false, false);
    timer.open();
  }
}

ChildProcess* ChildProcess::Creat(std::function<void()> work, std::function<void()> exitCallback, double timeout,
                                  std::function<void()> errorCallback) {
  auto* child = new ChildProcess();
  child->work_function = std::move(work);
  child->exit_callback = ThenFree(child, std::move(exitCallback));
  child->timeout = timeout;
  child->error_callback = ThenFree(child, std::move(errorCallback));
  // Last of the set-up, because the child runs work_function inside this call.
  child->Fork();
  // A failed fork is never registered, so no callback would free the object. Deleting it directly
  // here would hand the caller a dangling pointer.
  if (child->pid < 0) V2::AsyncStream::Event::Creat([child] { delete child; });
  return child;
}

}  // namespace Vandra
