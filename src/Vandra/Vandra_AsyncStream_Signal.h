#pragma once
// Signal routing: every thread blocks almost every signal (Signal::Block in
// Vandra_Module.h), and the loop thread reads them from a signal descriptor,
// logs each one (a child that exited by itself at the routine level 200,
// every other signal at 300) and publishes its record to
// Signal::publisher(). The child reaper (Vandra_ChildProcess.h) subscribes
// to SIGCHLD there, and Init subscribes the completion of host-name lookups
// (Vandra_Utilities_DNS.h).
//
// The descriptor and the publisher are process-wide, built on first use and
// never torn down. Subscribers run on the loop thread.

#include <sys/signalfd.h>

#include <string>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Publisher.h"

namespace Vandra {
namespace AsyncStream {

// A signal descriptor over the full signal set, registered with the reactor
// from construction. Only signals blocked in every thread reach it. On each
// readiness report it reads every queued record, logging and publishing each.
class Signalfd : public IO {
 public:
  Signalfd();

  void open() override;
  void close() override;
  std::string read() override;
  int write(std::string data) override;
  void EPOLLIN_Event() override;
};

namespace Signal {

// Creates the process-wide signal descriptor on the first call. Start-up
// calls it once, before blocking signals in the main thread.
void Init();
// The process-wide publisher of the records that the signal descriptors read.
Publisher<signalfd_siginfo>& publisher();

}  // namespace Signal
}  // namespace AsyncStream
}  // namespace Vandra
