/*
 * Runs work on detached threads that block signals first, and provides an on/off switch, a flag
 * combiner and a wake-up between threads. Nothing here joins a thread, so whatever a work function
 * or a toggle's thread refers to must outlive it. Module threads call their function again as soon
 * as it returns, so the function has to do its own waiting, as the default Work() does by
 * sleeping.
 */
#include "Vandra_Module.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace Vandra {

void Module_MutiThreadWork::StartWork() {
  if (started) return;
  started = true;
  for (const std::function<void()>& work : works) {
    // The thread holds its own copy of the function, so later changes to the list don't reach it.
    std::thread([work] {
      AsyncStream::Signal::Block();
      for (;;) work();
    }).detach();
  }
}

void Module_ThreadWork::Work() { sleep(1); }

void Thread::Creat(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    AsyncStream::Signal::Block();
    work();
  }).detach();
}

void Toggle::Switch() {
  // A loop in place of the recursion: the same sequence of calls, without
  // growing the stack when the target keeps flipping.
  for (;;) {
    // With target true and current false, Start() runs and current becomes true; the next pass
    // returns here, unless target was flipped meanwhile, in which case Stop() follows.
    if (target == current) return;
    if (target && !current) {
      Start();
      current = true;
      continue;
    }
    if (!target && current) {
      Stop();
      current = false;
    }
  }
}

void Toggle::Switch_Detach() {
  Thread::Creat([this] {
    std::lock_guard<std::mutex> lock(mutex);
    Switch();
  });
}

bool EnableControl::Get() const {
  if (all) {
    for (bool* flag : flags)
      if (!*flag) return false;
    return true;
  }
  for (bool* flag : flags)
    if (*flag) return true;
  return false;
}

ConditionSignal::ConditionSignal() {
  std::memset(&mutex, 0, sizeof mutex);
  std::memset(&cond, 0, sizeof cond);
  pthread_mutex_init(&mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
}

void ConditionSignal::signal() {
  // Holding the mutex keeps the signal from falling between wait()'s lock and its sleep, where it
  // would be lost.
  pthread_mutex_lock(&mutex);
  pthread_cond_signal(&cond);
  pthread_mutex_unlock(&mutex);
}

void ConditionSignal::wait() {
  pthread_mutex_lock(&mutex);
  pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
}

namespace AsyncStream {
namespace Signal {

void Block() {
  sigset_t set;
  sigfillset(&set);
  sigdelset(&set, SIGINT);
  sigdelset(&set, SIGKILL);
  sigdelset(&set, SIGTERM);
  sigdelset(&set, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Unblock() {
  sigset_t set;
  sigfillset(&set);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace Signal
}  // namespace AsyncStream

}  // namespace Vandra
