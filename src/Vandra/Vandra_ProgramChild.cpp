#include "Vandra_ProgramChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

namespace {

// Forks a child that leads a new session and runs the program; -1 with
// errno and `failed` set when it could not be started.
pid_t ForkInSession(const std::vector<std::string>& arguments, ProgramChild::StartStep& failed) {
  using Step = ProgramChild::StartStep;
  if (arguments.empty()) {
    failed = Step::Exec;
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child tells through this pipe which step failed; a started program
  // closes it unwritten (close-on-exec).
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    failed = Step::Fork;
    return -1;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    failed = Step::Fork;
    errno = error;
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: other threads of the
    // parent may have held locks at the fork.
    int step[2] = {static_cast<int>(Step::Session), 0};
    if (setsid() >= 0) {
      struct sigaction dflt {};
      dflt.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &dflt, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execvp(argv[0], argv.data());
      step[0] = static_cast<int>(Step::Exec);
    }
    step[1] = errno;
    const ssize_t told = ::write(report[1], step, sizeof step);
    (void)told;
    _exit(1);
  }
  ::close(report[1]);
  int step[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report[0], step, sizeof step);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof step)) return pid;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  failed = static_cast<Step>(step[0]);
  errno = step[1];
  return -1;
}

}  // namespace

bool ProgramChild::Start(const std::vector<std::string>& arguments) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->pid > 0) {
    errno = EBUSY;
    return false;
  }
  const pid_t pid = SystemCommand::Start(arguments, nullptr, true);
  if (pid < 0) return false;
  Watch(pid);
  return true;
}

bool ProgramChild::StartSession(const std::vector<std::string>& arguments, StartStep& failed) {
  failed = StartStep::None;
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->pid > 0) {
    errno = EBUSY;
    return false;
  }
  const pid_t pid = ForkInSession(arguments, failed);
  if (pid < 0) return false;
  Watch(pid);
  return true;
}

void ProgramChild::Watch(pid_t pid) {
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
