#include "Stop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "DataRecord.h"
#include "Housekeeping.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "T820Pro_HTTPServer.h"
#include "TCPTransmission.h"
#include "VandraBridge_FileFlush.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Logger.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STATION_STOP_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(STATION_STOP_LEAK_CHECK)
#define STATION_STOP_LEAK_CHECK 1
#endif
#ifdef STATION_STOP_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace Startup {

namespace {

using Clock = std::chrono::steady_clock;

// Kept for the process (never destroyed: the stop may run at its very end).
StopTargets& Installed() {
  static auto* const targets = new StopTargets();
  return *targets;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal";
  }
}

// A stream closed only when it is open: closing a closed one logs that it
// had no socket.
void CloseIfOpen(Vandra::AsyncStream::IO& stream) {
  if (stream.isOpened()) stream.close();
}

// The pushes of the files just closed get `seconds` to finish; a push still
// running is cut off with the process.
void WaitForPushes(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Vandra_Module::DataRecord::PushesRunning() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int left = Vandra_Module::DataRecord::PushesRunning();
  if (left > 0) VLOG_WARNING("Stop: %d FTP push(es) of recorded files cut off", left);
}

[[noreturn]] void StopAndEnd(int signal) {
  Stop_Station(Installed(), signal);
  End_Station(0);
}

}  // namespace

void Block_StopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Install_Stop(const StopTargets& targets) {
  Installed() = targets;
  Vandra::AsyncStream::Signal::publisher().Subscribe([](signalfd_siginfo info) {
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGTERM || signal == SIGINT) StopAndEnd(signal);
  });
}

void Wait_Or_Stop(double seconds) {
  const sigset_t set = StopSignals();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    const int signal = sigtimedwait(&set, nullptr, &timeout);
    if (signal == SIGTERM || signal == SIGINT) StopAndEnd(signal);
    if (signal < 0 && errno == EAGAIN) return;
  }
}

void Stop_Station(const StopTargets& targets, int signal, double pushWait) {
  VLOG_WARNING("Stop!!! %s", SignalName(signal));
  std::printf("Stop!!! %s\r\n", SignalName(signal));
  std::fflush(stdout);

  // As at a file boundary: the files are written out, closed and pushed.
  for (Vandra_Module::T820Pro_DataRecord* record : targets.records) {
    if (record == nullptr) continue;
    record->rinexrecorder.FileClose();
    record->recorder.FileClose();
    record->PushHeldFiles();
  }

  for (Vandra_Module::NtripServer* upload : targets.uploads)
    if (upload != nullptr) CloseIfOpen(upload->client);
  if (targets.ntripClient != nullptr) CloseIfOpen(targets.ntripClient->client);
  for (Vandra_Module::TCPTransmission* channel : targets.channels) {
    if (channel == nullptr) continue;
    CloseIfOpen(channel->tcpClient);
    CloseIfOpen(channel->tcpServer);
    CloseIfOpen(channel->udpClient);
    CloseIfOpen(channel->udpServer);
  }
  if (targets.caster != nullptr) CloseIfOpen(targets.caster->sock);
  if (targets.platform != nullptr) {
    CloseIfOpen(targets.platform->UploadTimer);
    CloseIfOpen(targets.platform->MqttClient);
  }
  if (targets.rest != nullptr) {
    CloseIfOpen(targets.rest->server);
    // Nothing may land in the package folder after the end: the start
    // removes what is there, and a package is never taken up again.
    targets.rest->StopUnpacking();
  }

  WaitForPushes(pushWait);
  if (targets.heartbeat != nullptr) {
    targets.heartbeat->old_log_sys.file.BufferFlush();
    targets.heartbeat->old_log_usr.file.BufferFlush();
  }
  // Last: every line above is in the log file.
  VandraBridge_FlushFiles();
}

void End_Station(int status) {
  Vandra::Vandra_Logger::getInstance()->printer.Drain(1.0);
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef STATION_STOP_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  _exit(status);
}

}  // namespace Startup
