#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "ProbeStream.h"
#include "Vandra_AsyncStream_Network.h"

using Vandra::AsyncStream::UDPClient;
using Vandra::AsyncStream::UDPServer;
using station_test::RunLoopUntil;

namespace {

// A datagram socket of the test's own on 127.0.0.1.
struct Peer {
  Peer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = station_test::MakeAddress("127.0.0.1", 0, addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    port = station_test::BoundPort(fd);
  }
  ~Peer() { ::close(fd); }
  void SendTo(int to_port, const std::string& data) {
    sockaddr_storage addr{};
    socklen_t len = station_test::MakeAddress("127.0.0.1", to_port, addr);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), len);
  }
  // The datagrams waiting now, without running the loop.
  std::vector<std::string> Waiting() {
    std::vector<std::string> out;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }
  // The next datagram, waiting while the loop runs; "" after the deadline.
  std::string Receive() {
    station_test::LoopTicker ticker;
    std::string got;
    RunLoopUntil([&] {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.assign(buf, static_cast<size_t>(n));
      return n > 0;
    });
    return got;
  }
  int fd;
  int port;
};

}  // namespace

// The peer is whoever sent last: writes follow the sender, and there is
// nobody to write to before the first datagram.
TEST(UDPServer, AnswersTheLastSender) {
  UDPServer server;
  std::string received;
  server.RecvEvent_Callback = [&](std::string& buffer) {
    received += buffer + "|";
    buffer.clear();
  };
  server.open();
  ASSERT_TRUE(server.isOpened());
  const int port = station_test::BoundPort(server.fd);
  EXPECT_EQ(server.write("nobody"), -1);
  EXPECT_EQ(server.Send("nobody"), -1);
  EXPECT_TRUE(server.send_buffer.empty());

  Peer a, b;
  a.SendTo(port, "from a");
  ASSERT_TRUE(RunLoopUntil([&] { return received == "from a|"; }));
  EXPECT_EQ(server.Send("to a"), 4);
  EXPECT_EQ(a.Receive(), "to a");

  b.SendTo(port, "b1");
  b.SendTo(port, "b2");
  ASSERT_TRUE(RunLoopUntil([&] { return received == "from a|b1|b2|"; }));  // one datagram per event
  server.Send("to b");
  EXPECT_EQ(b.Receive(), "to b");
  char buf[16];
  EXPECT_LT(recv(a.fd, buf, sizeof buf, MSG_DONTWAIT), 0);
  server.close();
  EXPECT_FALSE(server.isOpened());
}

TEST(UDPClient, ReceivesJoinedDatagramsAndSendsOneDatagramPerMessage) {
  Peer peer;
  UDPClient client;
  std::string received;
  client.RecvEvent_Callback = [&](std::string& buffer) {
    received += buffer;
    buffer.clear();
  };
  client.Set("127.0.0.1", peer.port);
  client.open();
  ASSERT_TRUE(client.isOpened());
  EXPECT_TRUE(client.connected);

  client.Send("one");
  client.Send("two");
  EXPECT_EQ(peer.Receive(), "one");
  EXPECT_EQ(peer.Receive(), "two");

  const int client_port = station_test::BoundPort(client.fd);
  peer.SendTo(client_port, "ab");
  peer.SendTo(client_port, "cd");
  ASSERT_TRUE(RunLoopUntil([&] { return received == "abcd"; }));
  client.close();
  EXPECT_FALSE(client.isOpened());
}

// Toward a port where nobody listens, the refusal comes back (on the next
// send or read) and drops the socket; the client stays open and tries
// again after a wait that grows with each refusal, logging the run once.
TEST(UDPClient, ARefusedPeerIsTriedAgainLessAndLessOften) {
  station_test::LogCapture log;
  UDPClient client;
  client.SetName("Refused");
  station_test::TenthOfTheWaits(client.backoff);
  client.Set("127.0.0.1", station_test::FreePort());
  client.open();
  ASSERT_TRUE(client.isOpened());
  station_test::LoopTicker ticker;
  RunLoopUntil([&] {
    client.Send("anyone?");
    return false;
  }, station_test::kBackoffWindow);
  EXPECT_TRUE(client.isOpened()) << "waiting to try again is still open";
  const int attempts = station_test::CountLines(log, "[Refused] Network_Connect_UDP()=");
  EXPECT_GE(attempts, 3);
  EXPECT_LE(attempts, station_test::kBackoffAttempts);
  EXPECT_EQ(station_test::FileLines(log), 1) << "the run's first line only";
  EXPECT_EQ(station_test::CountLines(log, " failed: Connection refused; next attempt in"), 1);
  client.close();
  EXPECT_FALSE(client.isOpened());
  EXPECT_FALSE(client.retry_timer.isOpened()) << "a closed client tries nothing";
}

TEST(UDPSockets, ClosingWithoutASocketSaysSo) {
  station_test::LogCapture log;
  UDPClient client;
  client.SetName("NoSocket");
  client.close();
  EXPECT_FALSE(client.isOpened());
  EXPECT_TRUE(log.Contains("[NoSocket] disconnect(): (fd < 0)"));
  UDPServer server;
  server.close();
  EXPECT_TRUE(log.Contains("disconnect() -1"));
}

// Sends made while the loop handles one event (a read of the board) wait
// for the end of that pass and then go out together, each still a datagram
// of its own and in order; a stream destroyed before the pass ends is
// forgotten, and outside a pass a send goes at once.
TEST(UDPSockets, SendsOfOnePassLeaveAtItsEndOneDatagramEach) {
  Peer peer;
  UDPClient client;
  client.send_at_pass_end = true;
  client.Set("127.0.0.1", peer.port);
  client.open();
  UDPServer server;
  server.send_at_pass_end = true;
  bool heard = false;
  server.RecvEvent_Callback = [&](std::string& buffer) {
    heard = true;
    buffer.clear();
  };
  server.open();
  peer.SendTo(station_test::BoundPort(server.fd), "hello");
  ASSERT_TRUE(RunLoopUntil([&] { return heard; }));
  auto doomed = std::make_unique<UDPClient>();
  doomed->send_at_pass_end = true;
  doomed->Set("127.0.0.1", peer.port);
  doomed->open();

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  station_test::ProbeStream board(p[0]);
  board.open();
  std::vector<std::string> duringThePass;
  board.on_event = [&](const std::string&) {
    board.read();
    for (const char* frame : {"frame-1", "frame-2", "frame-3"}) client.Send(frame);
    server.Send("to-the-sender");
    doomed->Send("never");
    doomed.reset();
    duringThePass = peer.Waiting();
  };
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  ASSERT_TRUE(RunLoopUntil([&] { return board.calls.size() == 1; }));
  EXPECT_TRUE(duringThePass.empty());
  std::vector<std::string> got;
  ASSERT_TRUE(RunLoopUntil([&] {
    for (std::string& d : peer.Waiting()) got.push_back(d);
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"frame-1", "frame-2", "frame-3", "to-the-sender"}));
  EXPECT_TRUE(client.send_buffer.empty());

  client.Send("at-once");
  EXPECT_EQ(peer.Waiting(), std::vector<std::string>{"at-once"});
  ::close(p[1]);
}
