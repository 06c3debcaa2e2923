// The older look-up list and the connects that resolve names, with a hosts
// file and nsswitch.conf of the test's own mounted in the sandbox's mount
// namespace (no resolver of the machine is asked).

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "NetPeer.h"
#include "OwnHosts.h"
#include "TestSupport.h"
#include "Vandra_Utilities_Network.h"
#include "socket_utils.h"

using station_test::TestListener;

namespace {

class LegacyLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(station_test::MountOwnHosts(dir, "127.0.0.1 localhost\n127.0.0.7 legacy-peer\n"));
    if (IsSkipped()) return;
    // The list's look-ups announce their end with SIGRTMIN, which the
    // station reads through its signal descriptor; here it stays pending.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  station_test::TempDir dir{"legacy-lookup-test"};
};

// Polls until the list's look-up of `name` has ended (at most 10 s).
bool LookupEnded(const char* name) {
  namespace list = Vandra::Utilities_Network_Staitc_Variable;
  for (int i = 0; i < 1000; ++i) {
    for (int k = 0; k < list::nreqs; ++k) {
      if (std::string(list::reqs[k]->ar_name) == name && gai_error(list::reqs[k]) != EAI_INPROGRESS) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST_F(LegacyLookup, NameFoundByALaterNonblockingConnect) {
  TestListener listener("127.0.0.7");
  ASSERT_TRUE(listener.ok());
  testing::internal::CaptureStdout();
  int fd = 1234;
  int s = Network_Connect_NonblockHost(&fd, "legacy-peer", listener.port());
  // The first call only starts the look-up (unless the hosts file answered
  // already); it never leaves a socket behind -1.
  EXPECT_EQ(fd, s);
  if (s < 0) {
    ASSERT_TRUE(LookupEnded("legacy-peer"));
    s = Network_Connect_NonblockHost(&fd, "legacy-peer", listener.port());
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_GE(s, 0) << printed;
  EXPECT_EQ(fd, s);
  EXPECT_NE(printed.find("ret == new"), std::string::npos) << printed;
  pollfd p{listener.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  const int peer = accept(listener.fd(), nullptr, nullptr);
  EXPECT_GE(peer, 0);
  ::close(peer);
  Network_Disconnect(&fd);
}

TEST_F(LegacyLookup, WaitListAndCancelReportEachRequest) {
  testing::internal::CaptureStdout();
  GetHost_requests("legacy-peer");
  GetHost_requests("no-such-peer.invalid");
  GetHost_wait(0);
  GetHost_wait(1);
  GetHost_list();
  GetHost_cancel(1);
  GetHost_wait(2);
  const std::string printed = testing::internal::GetCapturedStdout();
  for (const char* line : {"ret == new\r\ncall getaddrinfo_a legacy-peer\r\n", "[00] legacy-peer: Finished\n",
                           "[01] no-such-peer.invalid: Name or service not known\n", "[00] legacy-peer: 127.0.0.7\r\n",
                           "[01] no-such-peer.invalid: Name or service not knownGetHost ERROR!2 ret:-2\r\n",
                           "Bad request number: 2\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << " in:\n" << printed;
  }
  // Cancelling a look-up that has ended: the system library answers "done",
  // or "not canceled" while its worker still holds the finished request.
  EXPECT_TRUE(printed.find("[1] no-such-peer.invalid: All requests done\n") != std::string::npos ||
              printed.find("[1] no-such-peer.invalid: Request not canceled\n") != std::string::npos)
      << printed;
  // The finished look-up is found, and a failed one is started again.
  EXPECT_NE(GetHost_find("legacy-peer"), nullptr);
  testing::internal::CaptureStdout();
  GetHost_requests("no-such-peer.invalid");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ret == error"), std::string::npos);
}

TEST_F(LegacyLookup, BlockingConnectsResolveNames) {
  TestListener listener("127.0.0.7");
  ASSERT_TRUE(listener.ok());
  int fd = -1;
  const int s = Network_Connect(&fd, "legacy-peer", listener.port());
  ASSERT_GE(s, 0);
  Network_Disconnect(&fd);
  int udp = -1;
  ASSERT_GE(Network_Connect_UDP(&udp, "legacy-peer", listener.port()), 0);
  Network_Disconnect(&udp);
  testing::internal::CaptureStdout();
  fd = 1234;
  EXPECT_EQ(Network_Connect(&fd, "no-such-peer.invalid", listener.port()), -1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(Network_Connect_Nonblock(&fd, "no-such-peer.invalid", listener.port()), -1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Host not found --> Name or service not known\nHost not found --> Name or service not known\n");
}
