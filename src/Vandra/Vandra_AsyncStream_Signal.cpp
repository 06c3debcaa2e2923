#include "Vandra_AsyncStream_Signal.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "Vandra_Logger.h"
#include "Vandra_Utilities_DNS.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// A child that ended by itself is routine: the station runs a shell command
// every second (the web application's watchdog) and more at each setting it
// applies, so at the normal level these lines would be half the log. A child
// killed or stopped by a signal, and every other signal, stays there.
bool Routine(const signalfd_siginfo& info) { return info.ssi_signo == SIGCHLD && info.ssi_code == CLD_EXITED; }

}  // namespace

Signalfd::Signalfd() : IO("Signalfd") {
  sigset_t all;
  sigfillset(&all);
  fd = signalfd(-1, &all, SFD_NONBLOCK | SFD_CLOEXEC);
  Register();
}

void Signalfd::open() {}

void Signalfd::close() {
  if (fd > 0) {
    Deregister();
    ::close(fd);
    fd = -1;
  }
}

std::string Signalfd::read() { return ""; }

int Signalfd::write(std::string) { return 0; }

void Signalfd::EPOLLIN_Event() {
  // Edge-triggered: read every queued record now, or the ones behind the
  // first would wait for the next signal to arrive.
  for (;;) {
    signalfd_siginfo info;
    ssize_t n = ::read(fd, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) return;
    const int number = static_cast<int>(info.ssi_signo);
    if (Routine(info))
      VLOG_200(name, "Received Signal: %s(%d)", strsignal(number), number);
    else
      VLOG_300(name, "Received Signal: %s(%d)", strsignal(number), number);
    Signal::publisher().Publish(info);
  }
}

namespace Signal {

void Init() {
  static Signalfd* const sigfd = [] {
    auto* made = new Signalfd();
    // Completions of asynchronous host-name lookups (SIGRTMIN, SI_ASYNCNL).
    publisher().Subscribe(&DNS::SignalEvent);
    return made;
  }();
  (void)sigfd;
}

Publisher<signalfd_siginfo>& publisher() {
  static auto* const signals = new Publisher<signalfd_siginfo>();
  return *signals;
}

}  // namespace Signal
}  // namespace AsyncStream
}  // namespace Vandra
