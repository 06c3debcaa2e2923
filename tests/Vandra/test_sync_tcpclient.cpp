// The blocking TCP client of worker threads against loopback listeners of
// the test's own: connect, reconnect on a new address, bounded reads and
// whole writes, peers that close, stay silent or hang up mid-stream.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "NetPeer.h"
#include "Vandra_SyncStream_Network.h"

using station_test::LogCapture;
using station_test::TestListener;
using Vandra::SyncStream::TCPClient;

namespace {

// Accepts one connection, waiting for it (blocking client: the connect has
// already completed through the backlog).
int AcceptOne(TestListener& l) {
  pollfd p{l.fd(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return -1;
  return l.TryAccept();
}

// What the peer sends until it closes or `limit` bytes came (20 s at most).
std::string Receive(int fd, size_t limit = SIZE_MAX) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return out;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - out.size()), 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Names the client, connects it to the listener and accepts: the peer's
// descriptor, or -1.
int ConnectTo(TCPClient& client, TestListener& l, const std::string& name = "") {
  client.SetName(name);
  client.Set("127.0.0.1", l.port());
  client.open();
  return client.isOpened() ? AcceptOne(l) : -1;
}

int Count(LogCapture& log, const std::string& text) {
  int n = 0;
  for (const std::string& body : log.Bodies())
    if (body.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace

TEST(SyncTCPClient, OpenCloseAndCallsOnAClosedClientAreLoggedUnderItsName) {
  TestListener listener;
  ASSERT_TRUE(listener.ok());
  LogCapture log;
  TCPClient client;
  client.SetName("T1");

  EXPECT_EQ(client.read(), "");
  EXPECT_EQ(client.write("x"), -1);
  client.close();

  client.Set("127.0.0.1", listener.port());  // closed: only stored
  EXPECT_FALSE(client.isOpened());
  client.open();
  ASSERT_TRUE(client.isOpened());
  const int fd = client.fd;
  client.open();  // refused; the connection stays as it is
  EXPECT_TRUE(client.isOpened());
  EXPECT_EQ(client.fd, fd);
  const int peer = AcceptOne(listener);
  ASSERT_GE(peer, 0);

  client.close();
  client.close();
  EXPECT_EQ(client.fd, -1);
  ::close(peer);

  const std::string url = "tcp://127.0.0.1:" + std::to_string(listener.port());
  const std::vector<std::string> expected = {"[T1] 未连接！\n",
                                             "[T1] 未连接！\n",
                                             "[T1] 尚未建立连接！\n",
                                             "[T1] 连接成功 " + url + "\n",
                                             "[T1] 已经连接，无法重复打开！\n",
                                             "[T1] 已关闭连接。\n",
                                             "[T1] 尚未建立连接！\n"};
  EXPECT_EQ(log.Bodies(), expected);
  // Connecting and closing are routine (once per attempt): below the log
  // folder's level; misuse is not.
  for (const auto& line : log.Lines()) {
    const bool routine = line.file.find("连接成功") != std::string::npos || line.file.find("已关闭连接") != std::string::npos;
    EXPECT_EQ(line.level, routine ? 200 : 300) << line.file;
  }
}

TEST(SyncTCPClient, AFailedConnectLeavesTheClientClosed) {
  const int port = station_test::FreePort();
  LogCapture log;
  TCPClient client;
  client.SetName("T2");
  client.Set("127.0.0.1", port);
  client.open();
  EXPECT_FALSE(client.isOpened());
  EXPECT_EQ(client.fd, -1);
  EXPECT_EQ(Count(log, "连接失败 tcp://127.0.0.1:" + std::to_string(port) + " \n"), 1);
}

TEST(SyncTCPClient, SetReconnectsOnlyWhenTheAddressChanges) {
  TestListener first;
  TestListener second;
  ASSERT_TRUE(first.ok() && second.ok());
  TCPClient client;
  const int a = ConnectTo(client, first);
  ASSERT_GE(a, 0);

  client.Set("127.0.0.1", first.port());  // the same address: nothing at all
  EXPECT_LT(first.TryAccept(), 0);
  ASSERT_EQ(client.write("same"), 4);

  client.Set("127.0.0.1", second.port());
  ASSERT_TRUE(client.isOpened());
  const int b = AcceptOne(second);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Receive(a), "same") << "the old connection ends after its data";
  ASSERT_EQ(client.write("moved"), 5);
  EXPECT_EQ(Receive(b, 5), "moved");

  client.close();
  ::close(a);
  ::close(b);
}

TEST(SyncTCPClient, ReadTakesAtMost4095BytesOfOneReceiveAndEmptyWhenThePeerClosed) {
  TestListener listener;
  TCPClient client;
  const int peer = ConnectTo(client, listener);
  ASSERT_GE(peer, 0);

  const std::string sent(10000, 'r');
  ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  std::string got;
  std::string piece = client.read();
  EXPECT_LE(piece.size(), 4095u);
  EXPECT_FALSE(piece.empty());
  while (!piece.empty()) {
    EXPECT_LE(piece.size(), 4095u);
    got += piece;
    if (got.size() == sent.size()) break;
    piece = client.read();
  }
  EXPECT_EQ(got, sent);

  // Binary bytes, NUL included, come back unchanged.
  const std::string binary("\0\r\n\xff\x01", 5);
  ASSERT_EQ(::send(peer, binary.data(), binary.size(), 0), 5);
  EXPECT_EQ(client.read(), binary);

  ::close(peer);
  LogCapture log;
  EXPECT_EQ(client.read(), "");
  EXPECT_TRUE(log.Bodies().empty()) << "a closed peer is not an error line";
  EXPECT_TRUE(client.isOpened()) << "nothing closes the connection by itself";
  client.close();
}

TEST(SyncTCPClient, ReadFromASilentPeerGivesUpAfterTenSeconds) {
  EXPECT_EQ(TCPClient().callTimeout, std::chrono::seconds(10));
  TestListener listener;
  TCPClient client;
  // The same give-up as after the station's 10 s, sooner.
  client.callTimeout = std::chrono::milliseconds(300);
  const int peer = ConnectTo(client, listener, "T3");
  ASSERT_GE(peer, 0);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, client.callTimeout) << "it waited for the peer";
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"[T3] 接收数据失败或超时！\n"});
  EXPECT_TRUE(client.isOpened());
  client.close();
  ::close(peer);
}

TEST(SyncTCPClient, WriteSendsEveryByteOrFailsWithoutKillingTheProcess) {
  TestListener listener;
  TCPClient client;
  const int peer = ConnectTo(client, listener, "T4");
  ASSERT_GE(peer, 0);

  EXPECT_EQ(client.write(""), 0);
  // More than the socket buffers hold: write waits until the reader took it.
  std::string big(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
  std::string received;
  std::thread reader([&] { received = Receive(peer); });
  EXPECT_EQ(client.write(big), static_cast<int>(big.size()));
  client.close();
  reader.join();
  EXPECT_EQ(received, big);
  ::close(peer);

  // A peer that hung up: the write fails (no SIGPIPE), the client stays open.
  client.open();
  ASSERT_TRUE(client.isOpened());
  const int gone = AcceptOne(listener);
  ASSERT_GE(gone, 0);
  linger hard{1, 0};
  setsockopt(gone, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(gone);  // reset
  LogCapture log;
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = client.write(std::string(1000, 'w'));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Count(log, "[T4] 发送数据失败或超时！"), 1);
  EXPECT_TRUE(client.isOpened());
  client.close();
}
