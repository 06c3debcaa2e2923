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
// - BackAfterAnOutage: a peer that goes away for a while and comes back,
//   and how long its client takes to reach it again.
// - TenthOfTheWaits: a client's backoff a tenth of the station's, so that
//   kBackoffWindow seconds of a test stand for 30 s of a station (the loop's
//   timers run on the kernel's clock, which a test can't set); within it a
//   peer away at every attempt sees at most kBackoffAttempts of them (at 0,
//   0.1, 0.3, 0.7, then every 0.5 s, the jitter shortening each wait by up
//   to a fifth: ten at most), a peer that says no far fewer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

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
constexpr int kBackoffAttempts = 10;

inline void TenthOfTheWaits(Vandra::Backoff& backoff) {
  backoff.rule.first = 0.1;
  backoff.rule.longest = 0.5;
  backoff.rule.refused_longest = 6;
  backoff.rule.healthy = 3;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer on `port` (its listener in `peer`, its accepted connection in
// `accepted`) goes away: both are closed, so that the client's attempts are
// refused, for `away` seconds of the loop; then it listens again on the
// same port. Returns the seconds from its return to the moment
// `connected()` holds (the connection it accepted then in `accepted`), or
// -1 when that takes longer than `within`.
inline double BackAfterAnOutage(std::unique_ptr<TestListener>& peer, int& accepted, double away,
                                const std::function<bool()>& connected, double within = 10) {
  const int port = peer->port();
  if (accepted >= 0) ::close(accepted);
  accepted = -1;
  peer.reset();
  RunLoopUntil([] { return false; }, away);
  peer.reset(new TestListener("127.0.0.1", port));
  if (!peer->ok()) return -1;
  const auto back = std::chrono::steady_clock::now();
  if (!RunLoopUntil([&] {
        if (accepted < 0) accepted = peer->TryAccept();
        return accepted >= 0 && connected();
      }, within))
    return -1;
  return SecondsSince(back);
}

}  // namespace station_test
