#pragma once
// Set-up shared by tests that run the event loop on their own thread (link
// `vandra`).
//
// - StartChildReaper: what start-up does for children (signals routed to
//   the loop, the reaper on SIGCHLD), before a test starts any.
// - ClientLoopTest: fixture for the event-loop clients against a
//   TestListener: signals blocked, the loop waking every 10 ms.
// - OpenToward: points a client at the listener on loopback and opens it.
// - SecondsSince: time passed on the monotonic clock.
// - TenthOfTheWaits: a client's backoff a tenth of the station's, so that
//   kBackoffWindow seconds of a test stand for 30 s of a station (the loop's
//   timers run on the kernel's clock, which a test can't set); within it a
//   peer that fails every attempt sees at most kBackoffAttempts of them
//   (at 0, 0.1, 0.3, 0.7, 1.5 and 3.1 s, the jitter only shortening them).

#include <gtest/gtest.h>

#include <chrono>

#include "NetPeer.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Backoff.h"
#include "Vandra_ChildProcess.h"

namespace station_test {

inline void StartChildReaper() {
  Vandra::AsyncStream::Signal::Block();
  Vandra::AsyncStream::Signal::Init();
  Vandra::ChildProcess::Init();
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(0);
}

class ClientLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { Vandra::AsyncStream::Signal::Block(); }

  LoopTicker ticker;
};

template <typename Client>
void OpenToward(Client& client, const TestListener& listener) {
  client.Set("127.0.0.1", listener.port());
  client.open();
}

constexpr double kBackoffWindow = 3.0;
constexpr int kBackoffAttempts = 7;

inline void TenthOfTheWaits(Vandra::Backoff& backoff) {
  backoff.rule.first = 0.1;
  backoff.rule.longest = 6;
  backoff.rule.healthy = 3;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace station_test
