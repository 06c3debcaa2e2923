// The older socket functions against real loopback peers: whole-buffer
// reads and writes, the connects and their failures, the listener, UDP,
// non-blocking send and receive, and no descriptor left behind by a
// failure.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackTools.h"
#include "NetPeer.h"
#include "socket_utils.h"

using station_test::TestListener;

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// The next connection on a listener, waiting up to 2 s; -1 when none came.
int AcceptWithin(int listenFd) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A connected pair over loopback TCP: `ours` from Network_Connect, `theirs`
// accepted by the test's listener.
struct Connection {
  TestListener listener;
  int ours = -1;
  int theirs = -1;
  Connection() {
    Network_Connect(&ours, "127.0.0.1", listener.port());
    theirs = AcceptWithin(listener.fd());
  }
  ~Connection() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Everything `fd` delivers until the peer closes (blocking).
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

TEST(LegacySockets, LinuxReadFillsWaitsAndSeesTheClose) {
  {
    Connection c;
    ASSERT_GE(c.theirs, 0);
    char buf[64];
    EXPECT_EQ(Linux_read(c.ours, buf, 10, 0), -1);  // nothing waiting, no wait
    EXPECT_EQ(Linux_read(c.ours, buf, 10, 50), -1);  // nothing within the time-out
    ASSERT_EQ(send(c.theirs, "0123456789abc", 13, 0), 13);
    EXPECT_EQ(Linux_read(c.ours, buf, 10, 1000), 10);  // just the length asked for
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(Linux_read(c.ours, buf, 10, 50), 3);  // part, then the time-out
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Pieces that arrive while the read waits are gathered.
    std::thread writer([&c] {
      for (const char* piece : {"AB", "CD", "EF"}) {
        send(c.theirs, piece, 2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    EXPECT_EQ(Linux_read(c.ours, buf, 6, 2000), 6);
    writer.join();
    EXPECT_EQ(std::string(buf, 6), "ABCDEF");
    // The peer closes after part of the buffer was filled: 0.
    send(c.theirs, "xyz", 3, 0);
    ::close(c.theirs);
    c.theirs = -1;
    EXPECT_EQ(Linux_read(c.ours, buf, 10, 1000), 0);
  }
  EXPECT_EQ(Linux_read(-1, nullptr, 1, 10), -1);
}

TEST(LegacySockets, LinuxWriteSendsThePartsThatFit) {
  Connection c;
  ASSERT_GE(c.theirs, 0);
  const std::string data = Pattern(16 << 20);
  // The peer does not read: ten attempts take what fits and give up.
  const int sent = Linux_write(c.ours, data.data(), static_cast<int>(data.size()), 10);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, static_cast<int>(data.size()));
  // Now the peer reads: the next part goes whole, after what went before.
  std::string received;
  std::thread reader([&] { received = ReadToEnd(c.theirs); });
  const int more = 1 << 20;
  const int next = Linux_write(c.ours, data.data() + sent, more, 10);
  ::shutdown(c.ours, SHUT_WR);
  reader.join();
  EXPECT_EQ(next, more);
  EXPECT_TRUE(received == data.substr(0, static_cast<size_t>(sent) + static_cast<size_t>(next)))
      << received.size() << " bytes arrived, " << sent << " + " << next << " sent";
}

TEST(LegacySockets, LinuxWriteToAClosedPeerFails) {
  Connection c;
  ASSERT_GE(c.theirs, 0);
  ::close(c.theirs);
  c.theirs = -1;
  const std::string data = Pattern(1 << 16);
  // The first write may still be taken; then the reset makes it fail, and
  // the process is not killed by SIGPIPE on the way.
  int result = 0;
  for (int i = 0; i < 20 && result >= 0; ++i) {
    result = Linux_write(c.ours, data.data(), static_cast<int>(data.size()), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(result, -1);
}

TEST(LegacySockets, BlockingConnect) {
  TestListener v4;
  TestListener v6("::1");
  for (const auto& target : {std::make_pair(std::string("127.0.0.1"), v4.port()), std::make_pair(std::string("::1"), v6.port())}) {
    int fd = -1;
    const int s = Network_Connect(&fd, target.first.c_str(), target.second);
    ASSERT_GE(s, 0) << target.first;
    EXPECT_EQ(fd, s);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    EXPECT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    Network_Disconnect(&fd);
    EXPECT_EQ(fd, -1);
  }
}

TEST(LegacySockets, FailedConnectsLeaveNoDescriptor) {
  int closedPort = 0;
  {
    TestListener gone;
    closedPort = gone.port();
  }
  // A listener whose one-place queue is taken: further connections are
  // never answered.
  TestListener full("127.0.0.1", 0, 0);
  int filler = -1;
  ASSERT_GE(Network_Connect_Nonblock(&filler, "127.0.0.1", full.port()), 0);
  pollfd p{filler, POLLOUT, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);

  const int before = OpenDescriptors();
  testing::internal::CaptureStdout();
  int fd = 1234;
  EXPECT_EQ(Network_Connect(&fd, "127.0.0.1", closedPort), -1);
  EXPECT_EQ(fd, -1);
  fd = 1234;
  Network_ConnectLimitMs = 300;
  EXPECT_EQ(Network_Connect(&fd, "127.0.0.1", full.port()), -1);  // after the limit
  EXPECT_EQ(fd, -1);
  fd = 1234;
  EXPECT_EQ(Network_Connect(&fd, "127.0.0.1", 0), -1);
  EXPECT_EQ(fd, -1);
  // A non-blocking connect to a closed port fails now or later; either way
  // the variable and the descriptors agree.
  fd = 1234;
  const int s = Network_Connect_Nonblock(&fd, "127.0.0.1", closedPort);
  EXPECT_EQ(fd, s);
  if (s >= 0) Network_Disconnect(&fd);
  int listenFd = -1;
  ASSERT_EQ(Network_Listen(&listenFd, 0), 1);
  int port = station_test::BoundPort(listenFd);
  int second = 1234;
  EXPECT_EQ(Network_Listen(&second, port), -1);  // address in use
  EXPECT_EQ(second, -1);
  Network_Disconnect(&listenFd);
  EXPECT_EQ(Network_Accept(-1), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(filler);
}

TEST(LegacySockets, NonblockingConnectCompletesLater) {
  TestListener listener;
  int fd = -1;
  const int s = Network_Connect_Nonblock(&fd, "127.0.0.1", listener.port());
  ASSERT_GE(s, 0);
  EXPECT_EQ(fd, s);
  EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  pollfd p{s, POLLOUT, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  int error = -1;
  socklen_t size = sizeof error;
  getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
  EXPECT_EQ(error, 0);
  const int peer = AcceptWithin(listener.fd());
  EXPECT_GE(peer, 0);
  ::close(peer);
  Network_Disconnect(&fd);
  // Numeric addresses go the same way through the look-up list's variant.
  const int h = Network_Connect_NonblockHost(&fd, "127.0.0.1", listener.port());
  ASSERT_GE(h, 0);
  EXPECT_EQ(fd, h);
  const int peer2 = AcceptWithin(listener.fd());
  EXPECT_GE(peer2, 0);
  ::close(peer2);
  Network_Disconnect(&fd);
}

TEST(LegacySockets, ListenerHandsOverTheLastReplyWhole) {
  int listenFd = -1;
  ASSERT_EQ(Network_Listen(&listenFd, 0), 1);
  EXPECT_NE(fcntl(listenFd, F_GETFL) & O_NONBLOCK, 0);
  linger l{1, 1};
  socklen_t size = sizeof l;
  getsockopt(listenFd, SOL_SOCKET, SO_LINGER, &l, &size);
  EXPECT_EQ(l.l_onoff, 0) << "a close must not reset the connection";
  const int port = station_test::BoundPort(listenFd);
  for (const char* address : {"127.0.0.1", "::1"}) {
    const int client = station_test::ConnectLoopback(port, address);
    ASSERT_GE(client, 0) << address;
    fcntl(client, F_SETFL, 0);
    pollfd p{listenFd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    int served = Network_Accept(listenFd);
    ASSERT_GE(served, 0);
    // A reply much larger than the socket buffers, then close at once.
    const std::string reply = Pattern(2 << 20);
    std::string received;
    std::thread reader([&] { received = ReadToEnd(client); });
    ASSERT_EQ(Linux_write(served, reply.data(), static_cast<int>(reply.size()), 10), static_cast<int>(reply.size()));
    Network_Disconnect(&served);
    reader.join();
    EXPECT_TRUE(received == reply) << address << ": " << received.size() << " of " << reply.size() << " bytes";
    ::close(client);
  }
  Network_Disconnect(&listenFd);
}

TEST(LegacySockets, NonblockingSendAndReceive) {
  Connection c;
  ASSERT_GE(c.theirs, 0);
  char buf[256];
  EXPECT_EQ(Network_Recv_Nonblock(c.ours, buf, sizeof buf), -1);  // nothing waiting
  EXPECT_EQ(Network_Recv_Nonblock(c.ours, buf, 0), -1);
  EXPECT_EQ(Network_Send_Nonblock(c.ours, "hello", 5), 5);
  ASSERT_EQ(Linux_read(c.theirs, buf, 5, 1000), 5);
  ASSERT_EQ(send(c.theirs, "world", 5, 0), 5);
  pollfd p{c.ours, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(Network_Recv_Nonblock(c.ours, buf, sizeof buf), 5);
  // A full socket buffer: -1.
  int small = 4096;
  setsockopt(c.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string chunk = Pattern(65536);
  int result = 0;
  for (int i = 0; i < 10000 && result != -1; ++i) result = Network_Send_Nonblock(c.ours, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(result, -1);
  // The peer closes before anything is read: 0; another failure of a send: 0.
  ::close(c.theirs);
  c.theirs = -1;
  p = {c.ours, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(Network_Recv_Nonblock(c.ours, buf, sizeof buf), 0);
  int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(Network_Send_Nonblock(unconnected, "x", 1), 0);
  ::close(unconnected);
}

TEST(LegacySockets, UdpBindAndConnect) {
  int server = -1;
  ASSERT_EQ(Network_Listen_UDP(&server, 0), 1);
  ASSERT_GE(server, 0);
  const int port = station_test::BoundPort(server);
  int client = -1;
  const int s = Network_Connect_UDP(&client, "127.0.0.1", port);
  ASSERT_GE(s, 0);
  EXPECT_EQ(client, s);
  EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Network_Send_Nonblock(client, "datagram", 8), 8);
  char buf[64];
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(recv(server, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
  // A port taken by the first socket can't be bound again.
  int second = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Network_Listen_UDP(&second, port), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not bind"), std::string::npos);
  EXPECT_EQ(second, -1);
  Network_Disconnect(&client);
  Network_Disconnect(&server);
}

TEST(LegacySockets, LookupNumbersOutsideTheList) {
  testing::internal::CaptureStdout();
  GetHost_wait(0);  // the list is empty: 0 is nreqs
  GetHost_cancel(0);
  GetHost_wait(-1);
  GetHost_list();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Bad request number: 0\nBad request number: 0\nBad request number: -1\n");
}
