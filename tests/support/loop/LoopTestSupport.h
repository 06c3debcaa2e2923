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

#include <gtest/gtest.h>

#include <chrono>

#include "NetPeer.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Signal.h"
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

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace station_test
