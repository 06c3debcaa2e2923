// Socket helpers against loopback peers of the test's own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "NetPeer.h"
#include "Vandra_Module.h"
#include "Vandra_Utilities_Network.h"

using Vandra::Utilities_Network;
using station_test::SecondsSince;
using station_test::TestListener;

namespace {

// SetUp runs ahead of each test body, so Signal::Block() has been called before the test opens a
// socket.
class UtilitiesNetwork : public ::testing::Test {
 protected:
  void SetUp() override { Vandra::AsyncStream::Signal::Block(); }
};

// A connected pair over loopback: client (blocking) and accepted (non-blocking).
struct Pair {
  // The blocking connect finishes before anyone accepts, because the kernel completes the
  // handshake from the listener's backlog. The poll then gives the connection up to five seconds
  // to show before TryAccept takes it. Checks here are EXPECT, as the ASSERT macros can't be used
  // in a constructor.
  explicit Pair(int rcvbuf = 0) : listener("127.0.0.1", 0, 16, rcvbuf) {
    EXPECT_EQ(Utilities_Network::Connect(&client, "127.0.0.1", listener.port()), 1);
    pollfd p{listener.fd(), POLLIN, 0};
    poll(&p, 1, 5000);
    accepted = listener.TryAccept();
  }
  // A test that closes one end itself must set that member to -1, or the number would be closed a
  // second time here, by then perhaps belonging to another descriptor.
  ~Pair() {
    if (client >= 0) close(client);
    if (accepted >= 0) close(accepted);
  }
  // Declared first so that it is listening before the constructor body connects to it.
  TestListener listener;
  int client = -1;
  int accepted = -1;
};

// Fills a socket's send path until it takes no more.
void Fill(int fd) {
  const std::string chunk(65536, 'x');
  // MSG_DONTWAIT makes even a blocking socket return -1 once its buffer is full, which ends the
  // loop.
  while (send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
}

// The port of a listener made by Listen (an IPv6 dual-stack socket).
int ListenerPort(int fd) {
  // Tests listen on port 0 and let the system choose, so the real number has to be read back from
  // the socket. It is stored in network byte order.
  sockaddr_in6 bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return ntohs(bound.sin6_port);
}

}  // namespace

TEST_F(UtilitiesNetwork, RecvNonblockReportsNothingDataAndClose) {
  Pair p;
  char buf[8];
  EXPECT_EQ(Utilities_Network::Recv_Nonblock(p.accepted, buf, 8), -1) << "nothing waiting";
  // A plain recv of zero bytes returns 0, which here would read as a close by the peer; -1 keeps
  // the two apart.
  EXPECT_EQ(Utilities_Network::Recv_Nonblock(p.accepted, buf, 0), -1) << "zero-sized buffer";

  // Ten bytes against a buffer of eight: the reads give 8, then the remaining 2, and only then the
  // 0 for the close.
  ASSERT_EQ(send(p.client, "0123456789", 10, 0), 10);
  pollfd w{p.accepted, POLLIN, 0};
  poll(&w, 1, 5000);
  EXPECT_EQ(Utilities_Network::Recv_Nonblock(p.accepted, buf, 8), 8) << "the full size when more waits";
  EXPECT_EQ(std::string(buf, 8), "01234567");

  close(p.client);
  p.client = -1;
  poll(&w, 1, 5000);
  EXPECT_EQ(Utilities_Network::Recv_Nonblock(p.accepted, buf, 8), 2) << "the rest before the close";
  EXPECT_EQ(Utilities_Network::Recv_Nonblock(p.accepted, buf, 8), 0) << "then the close";
}

TEST_F(UtilitiesNetwork, SendNonblockOnAFullSocketLogsAndReturnsZero) {
  // A local stream pair: unlike loopback TCP, no queued bytes move to the
  // peer behind the test's back, so a full socket stays full.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Fill(sv[0]);
  station_test::LogCapture log;
  // sv[0] is a blocking socket, so the call itself must avoid waiting. The 0 means nothing was
  // sent, and errno 11 in the log is EAGAIN on Linux.
  EXPECT_EQ(Utilities_Network::Send_Nonblock(sv[0], "abc", 3), 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, 200);
  EXPECT_TRUE(log.Contains("Send_Nonblock fd:" + std::to_string(sv[0]) + " rc:-1 errno:11"));
  close(sv[0]);
  close(sv[1]);
}

TEST_F(UtilitiesNetwork, ListenOnATakenPortFailsAndLeavesTheSocketToTheCaller) {
  int first = -1;
  ASSERT_EQ(Utilities_Network::Listen(&first, 0), 1);
  const int port = ListenerPort(first);

  // Listen stores the descriptor even when bind fails, so the caller owns it on both outcomes and
  // must close it. Disconnect does that and sets the variable back to -1.
  int second = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Utilities_Network::Listen(&second, port), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bind failed"), std::string::npos);
  ASSERT_GT(second, 0);
  EXPECT_NE(fcntl(second, F_GETFD), -1) << "still open for the caller";
  EXPECT_EQ(Utilities_Network::Disconnect(&second), 0);
  EXPECT_EQ(second, -1);
  Utilities_Network::Disconnect(&first);
}

// A reply written just before close must arrive whole: a listener with
// linger 0 would cut it with a reset.
TEST_F(UtilitiesNetwork, AReplyWrittenJustBeforeCloseArrivesWhole) {
  int listener = -1;
  ASSERT_EQ(Utilities_Network::Listen(&listener, 0), 1);
  const int port = ListenerPort(listener);

  int client = -1;
  ASSERT_EQ(Utilities_Network::Connect(&client, "127.0.0.1", port), 1);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  int conn = Utilities_Network::Accept(listener);
  ASSERT_GT(conn, 0);
  // Filled with ones beforehand, so a zero in l_onoff can only have come from getsockopt.
  linger l{1, 1};
  socklen_t llen = sizeof l;
  ASSERT_EQ(getsockopt(conn, SOL_SOCKET, SO_LINGER, &l, &llen), 0);
  EXPECT_EQ(l.l_onoff, 0) << "accepted sockets keep the default linger";

  // The reply is sent and the socket closed while the client has read
  // nothing yet, so part of it is still queued at the close.
  size_t written = 0;
  const std::string chunk(65536, 'r');
  // Sends until the socket takes no more and counts what was accepted, since that is the amount
  // the client has to receive.
  for (ssize_t n; (n = send(conn, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) written += static_cast<size_t>(n);
  ASSERT_GT(written, 0u);
  Utilities_Network::Disconnect(&conn);

  size_t got = 0;
  char buf[65536];
  // Reads until 0 for an orderly close or -1 for an error. A reset would end the loop early and
  // leave got below written.
  for (ssize_t n; (n = recv(client, buf, sizeof buf, 0)) > 0;) got += static_cast<size_t>(n);
  EXPECT_EQ(got, written);
  close(client);
  Utilities_Network::Disconnect(&listener);
}

TEST_F(UtilitiesNetwork, SendTimeoutEdgesAndAPeerThatNeverReads) {
  // The small receive buffer and an accepted end that is never read make the sending side fill up
  // soon.
  Pair p(4096);
  testing::internal::CaptureStderr();
  // A length of zero succeeds at once, while a time of zero fails even though the socket could
  // take the byte.
  EXPECT_EQ(Utilities_Network::Send_Timeout(&p.client, "x", 0, 5), 0) << "nothing to send";
  EXPECT_EQ(Utilities_Network::Send_Timeout(&p.client, "x", 1, 0), -1) << "no time to send in";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Network_Send_Timeout: 发送超时"), std::string::npos);

  // A blocking socket and more than the peer will ever take: the call must
  // still give up at its time-out.
  const std::string big(8 * 1024 * 1024, 'b');
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  // Part of the 8 MiB does go into the socket buffers, yet the result is -1 and not the number of
  // bytes sent. The bound of 3 seconds below leaves room for a slow machine above the time-out of
  // 1.
  EXPECT_EQ(Utilities_Network::Send_Timeout(&p.client, big.data(), static_cast<int>(big.size()), 1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_LT(SecondsSince(start), 3.0);
}

TEST_F(UtilitiesNetwork, RecvTimeoutDataCloseAndTimeOut) {
  Pair p;
  char buf[16];
  ASSERT_EQ(send(p.accepted, "hello", 5, 0), 5);
  // Returns with the 5 bytes that are there and does not wait to fill all 16. Below, -1 stands for
  // a time-out and 0 for a close, so callers can tell a silent peer from one that has gone.
  EXPECT_EQ(Utilities_Network::Recv_Timeout(&p.client, buf, sizeof buf, 5), 5);

  testing::internal::CaptureStderr();
  EXPECT_EQ(Utilities_Network::Recv_Timeout(&p.client, buf, sizeof buf, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Network_Recv_Timeout: select超时"), std::string::npos);

  close(p.accepted);
  p.accepted = -1;
  EXPECT_EQ(Utilities_Network::Recv_Timeout(&p.client, buf, sizeof buf, 5), 0) << "the peer closed";
}

// A busy station has descriptors above 1023, which select cannot wait on.
TEST_F(UtilitiesNetwork, TimedCallsWorkOnDescriptorsAbove1023) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < 2048) GTEST_SKIP() << "descriptor limit too low to test";
  // Descriptor 1500 needs a soft limit above it. Only the soft value is changed, which needs no
  // privilege as long as the hard limit is at least 2048.
  lim.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  Pair p;
  // A second descriptor for the same connection: closing it at the end leaves p.client open for
  // Pair to close.
  int high = dup2(p.client, 1500);
  ASSERT_EQ(high, 1500);
  EXPECT_EQ(Utilities_Network::Send_Timeout(&high, "ping", 4, 5), 4);
  pollfd w{p.accepted, POLLIN, 0};
  poll(&w, 1, 5000);
  char buf[8];
  EXPECT_EQ(recv(p.accepted, buf, sizeof buf, 0), 4);
  ASSERT_EQ(send(p.accepted, "pong", 4, 0), 4);
  EXPECT_EQ(Utilities_Network::Recv_Timeout(&high, buf, sizeof buf, 5), 4);
  close(high);
}

TEST_F(UtilitiesNetwork, ConnectNonblockHostToNumericAddresses) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    TestListener listener(address);
    if (!listener.ok()) {
      ASSERT_EQ(address, "::1") << "loopback listener failed";
      continue;  // no IPv6 loopback here
    }
    int fd = -1;
    // On success the result is the descriptor itself, unlike Connect, which returns 1.
    int r = Utilities_Network::Connect_NonblockHost(&fd, address.c_str(), listener.port());
    ASSERT_GT(r, 0);
    EXPECT_EQ(r, fd);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(local.ss_family, address == "::1" ? AF_INET6 : AF_INET);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    // The connect may still be under way when the call returns. The socket turns writable when it
    // ends, well or badly, and SO_ERROR then tells which; err starts at -1 so that the 0 must have
    // been written.
    pollfd p{fd, POLLOUT, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int err = -1;
    socklen_t elen = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    EXPECT_EQ(err, 0);
    close(fd);
  }
}

TEST_F(UtilitiesNetwork, BlockingConnectSucceedsOrLeavesTheDescriptorAlone) {
  TestListener listener;
  // -7 is a value the function has no reason to store, so finding it again proves that a failed
  // connect did not touch the variable, not even to set it to -1.
  int fd = -7;
  EXPECT_EQ(Utilities_Network::Connect(&fd, "127.0.0.1", station_test::FreePort()), 0);
  EXPECT_EQ(fd, -7);
  EXPECT_EQ(Utilities_Network::Connect(&fd, "127.0.0.1", listener.port()), 1);
  EXPECT_GT(fd, 0);
  close(fd);
}

TEST_F(UtilitiesNetwork, UdpListenerAndConnectedClientExchangeDatagrams) {
  // A free UDP port: bind, read it back, release.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // Port 0 asks the system for a free one, and getsockname writes it back into the same structure.
  // The probe must be closed before Listen_UDP can bind that port.
  bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
  socklen_t len = sizeof any;
  getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len);
  const int port = ntohs(any.sin_port);
  close(probe);

  int server = -1;
  ASSERT_EQ(Utilities_Network::Listen_UDP(&server, port), 1);
  int client = -1;
  int r = Utilities_Network::Connect_UDP(&client, "127.0.0.1", port);
  ASSERT_GT(r, 0);
  EXPECT_EQ(r, client);
  EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
  // No address is given: the socket is already connected to the server's port.
  ASSERT_EQ(send(client, "dgram", 5, 0), 5);
  char buf[16];
  sockaddr_storage from{};
  socklen_t flen = sizeof from;
  EXPECT_EQ(recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 5);
  EXPECT_EQ(std::string(buf, 5), "dgram");
  close(client);
  close(server);
}
