// A data channel in client mode toward a host name, with a resolver that
// never answers: the sandbox's mount namespace gets a resolv.conf, hosts
// file and nsswitch.conf of this test's own, and the nameserver they name
// (127.0.0.1:53 in the sandbox's network namespace) is a socket that reads
// nothing. Meanwhile the board (the simulator on a pty) keeps streaming
// through another channel to a reader of the test's: the loop must keep
// serving while the name does not resolve, and a name that does resolve
// (from the hosts file) gets the channel its peer. The machine's resolver
// is never asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LoopbackTools.h"
#include "ModuleOutputTest.h"
#include "RawChannel.h"
#include "ResolverFiles.h"
#include "StallMeter.h"
#include "TCPTransmission.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"

using namespace Vandra_Module;
using namespace station_test;
using Channel = TCPTransmission;

namespace {

class SlowNames : public ModuleOutputTest<Channel> {
 protected:
  void SetUp() override {
    if (getenv("STATION_IN_SANDBOX") == nullptr) GTEST_SKIP() << "runs only in the sandbox (tests/sandbox/run-in-sandbox)";
    ModuleOutputTest::SetUp();
    // One query, waited for as long as any test here runs.
    ASSERT_TRUE(MountResolverFiles(dir, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n",
                                   "127.0.0.1 localhost\n127.0.0.1 station-peer\n127.0.0.1 later-peer\n"));
    // The nameserver that takes every query and answers none.
    silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    fds.push_back(silent);
    sockaddr_storage at{};
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), MakeAddress("127.0.0.1", 53, at)), 0);
    Vandra::AsyncStream::Signal::Init();
  }

  // The board streaming through a raw TCP server channel to a reader of
  // the test's: the reader's socket, once the board answers.
  int StreamingBoard(BoardSimulator& board) {
    module.Init_Uart(board.port(), 2, 921600);
    Channel& out = RawChannel(Make(5), Channel::TCP_Server);
    const int reader = ConnectLoopback(out.Port);
    fds.push_back(reader);
    RunLoopUntil([&] { return module.GNSS_Init_Done && !out.tcpServer.connections.empty(); }, 60);
    return reader;
  }

  TempDir dir{"station-slow-names"};
  int silent = -1;
};

}  // namespace

TEST_F(SlowNames, AClientChannelTowardANameThatDoesNotResolveNeverHoldsTheLoop) {
  BoardSimulator board({"--period-scale", "0.1"});
  ASSERT_TRUE(board.ok()) << board.error();
  StallMeter meter;
  const int reader = StreamingBoard(board);
  ASSERT_TRUE(module.GNSS_Init_Done);
  std::size_t boardBytes = 0;
  module.RawPublisher.Subscribe([&](const std::string& chunk) { boardBytes += chunk.size(); });

  const Channel::ConnectionType types[] = {Channel::UDP_Client, Channel::TCP_Client};
  int index = 1;
  for (Channel::ConnectionType type : types) {
    SCOPED_TRACE(type == Channel::UDP_Client ? "UDP client" : "TCP client");
    Channel& c = Make(index++);
    meter.Restart();
    const auto start = std::chrono::steady_clock::now();
    RawChannel(c, type, "nowhere-" + std::to_string(index) + ".test", 50000 + index);
    const double change = SecondsSince(start);

    // The loop goes on: the board's bytes are read and reach the reader.
    const std::size_t readBefore = boardBytes;
    std::size_t readerGot = 0;
    ReadAll(reader);
    const auto watch = std::chrono::steady_clock::now();
    RunLoopUntil([&] {
      readerGot += ReadAll(reader).size();
      return SecondsSince(watch) >= 3;
    }, 60);
    const double stall = meter.Longest();
    std::printf("[ figures  ] %s toward a name that does not resolve: Change took %.3f s, longest loop stall %.3f s\n",
                type == Channel::UDP_Client ? "UDP client" : "TCP client", change, stall);
    EXPECT_LT(change, 0.5);
    EXPECT_LT(stall, 1.0);
    EXPECT_GT(boardBytes, readBefore) << "the board's output was not read";
    EXPECT_GT(readerGot, 0u) << "another channel's output stopped";
    EXPECT_FALSE(c.isOpened());
  }
}

TEST_F(SlowNames, AUDPClientChannelSendsToItsNameOnceItResolvesAndFollowsANewPeerMeanwhile) {
  int port = 0;
  const int peer = UdpSocket(port);
  fds.push_back(peer);
  // In the hosts file: it resolves, off the loop all the same.
  Channel& c = RawChannel(Make(1), Channel::UDP_Client, "station-peer", port);
  ASSERT_TRUE(RunLoopUntil([&] { return c.udpClient.connected; }, 10));
  module.RawPublisher.Publish(std::string("first"));
  ASSERT_TRUE(RunLoopUntil([&] { return RecvDatagrams(peer) == "first"; }, 10));

  // Pointed at a name that hangs, then at once at an address: the channel
  // sends to the address, and the hanging name never takes it back.
  c.Host = "hangs.test";
  c.Change();
  EXPECT_FALSE(c.udpClient.connected);
  int other = 0;
  const int next = UdpSocket(other);
  fds.push_back(next);
  c.Host = "127.0.0.1";
  c.Port = other;
  c.Change();
  ASSERT_TRUE(c.udpClient.connected);
  module.RawPublisher.Publish(std::string("second"));
  ASSERT_TRUE(RunLoopUntil([&] { return RecvDatagrams(next) == "second"; }, 10));

  // Disabled while its name resolves, it stays closed when the name comes.
  c.Enable = false;
  c.Change();
  c.Host = "later-peer";
  c.Port = port;
  c.Enable = true;
  c.Change();
  c.Enable = false;
  c.Change();
  const auto since = std::chrono::steady_clock::now();
  RunLoopUntil([&] { return SecondsSince(since) > 0.5; }, 5);
  EXPECT_FALSE(c.udpClient.connected);
  EXPECT_FALSE(c.udpClient.isOpened());
}
