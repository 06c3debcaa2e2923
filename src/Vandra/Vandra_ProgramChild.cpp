#include "Vandra_ProgramChild.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Vandra_Utilities.h"

namespace Vandra {

struct ProgramChild::State {
  std::mutex lock;
  std::condition_variable ended;
  pid_t pid = -1;  // not yet reaped while above 0
};

ProgramChild::ProgramChild() : state_(std::make_shared<State>()) {}

ProgramChild::~ProgramChild() { Stop(1.0); }

bool ProgramChild::Start(const std::vector<std::string>& arguments) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->pid > 0) {
    errno = EBUSY;
    return false;
  }
  const pid_t pid = SystemCommand::Start(arguments, nullptr, true);
  if (pid < 0) return false;
  state_->pid = pid;
  // The watcher waits without reaping, then reaps under the lock: while
  // the lock is held and pid is set, the process id still belongs to it.
  std::thread([state = state_, pid] {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(state->lock);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (state->pid == pid) state->pid = -1;
    state->ended.notify_all();
  }).detach();
  return true;
}

bool ProgramChild::Running() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->pid > 0;
}

pid_t ProgramChild::Pid() {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->pid;
}

void ProgramChild::Stop(double grace) {
  std::unique_lock<std::mutex> guard(state_->lock);
  const pid_t pid = state_->pid;
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
  if (!state_->ended.wait_until(guard, until, [&] { return state_->pid != pid; })) {
    kill(-pid, SIGKILL);
    state_->ended.wait(guard, [&] { return state_->pid != pid; });
  }
}

}  // namespace Vandra
