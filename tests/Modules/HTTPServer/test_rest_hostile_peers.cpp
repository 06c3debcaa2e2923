// The station attacked as an outside host would: a peer of a raw data
// channel flooding the board with command lines while the operator asks
// over REST, a crowd of strangers holding the API's connections, or
// renewing them as fast as they can from the operator's own address and
// network, while the operator's key still gets in, and a flood of keyless
// requests that must not cost the log what it held before.
// The board is the simulator on a pty; the peers are loopback sockets from
// many source addresses (the sandbox's own loopback).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STATION_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STATION_TEST_ASAN 1
#endif
#ifdef STATION_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include "BoardSimulator.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LogFolder.h"
#include "RestClient.h"
#include "StrangerCrowd.h"
#include "StrangerFlood.h"
#include "T820Pro_HTTPServer.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;

namespace {

// Bytes the process holds in its heap now (freed memory that the sanitizer
// still keeps aside not counted).
std::size_t HeapBytes() {
#ifdef STATION_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A connection to the API from a source address of the test's choice,
// under way (non-blocking).
int ConnectFrom(const std::string& local, int port) {
  sockaddr_storage from{};
  const socklen_t fromLength = MakeAddress(local, 0, from);
  sockaddr_storage to{};
  const socklen_t toLength = MakeAddress("127.0.0.1", port, to);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), fromLength) != 0) {
    ::close(fd);
    return -1;
  }
  connect(fd, reinterpret_cast<sockaddr*>(&to), toLength);
  return fd;
}

void Pass() { Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(0); }

class HostilePeers : public ::testing::Test {
 protected:
  HostilePeers() { std::ofstream(config.path()) << "{\"HTTPServer\" : {\"AccessKey\" : \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
  }
  void TearDown() override {
    api.server.close();
    for (int fd : fds) ::close(fd);
  }

  void StartApi(std::vector<TCPTransmission*>* tcps = nullptr) {
    api.bridge.MaskAngle = [] {};
    api.Init(&gnss, nullptr, tcps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
  }

  TempConfigFile config;
  GNSS_Module gnss;
  T820Pro_HTTPServerModule api;
  std::vector<int> fds;
};

// The peer's lines that reached the board: those of the flood.
std::size_t PeerLines(const std::vector<std::string>& commands, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < end && i < commands.size(); ++i) n += commands[i].rfind("peer line ", 0) == 0;
  return n;
}

}  // namespace

// A peer of a raw channel sends lines as fast as loopback takes them: the
// station keeps only a bounded number waiting, logs a few and counts the
// rest, and a setting asked over REST meanwhile reaches the board next,
// not behind the flood.
TEST_F(HostilePeers, ALineFloodOnARawChannelHoldsNoMemoryAndTheOperatorsCommandGoesFirst) {
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  double frozen = 100;
  gnss.peerLog.clock = [&] { return frozen; };
  gnss.LinkTickSeconds = 0.05;
  gnss.Init_Uart(board.port(), 2, 921600);
  TCPTransmission channel(1, &gnss);
  channel.Init();
  channel.Enable = true;
  channel.connectionType = TCPTransmission::TCP_Server;
  channel.dataType = TCPTransmission::Raw_Stream;
  channel.Port = FreePort();
  channel.Change();
  std::vector<TCPTransmission*> tcps = {&channel};
  StartApi(&tcps);
  LoopTicker ticker;
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        return gnss.GNSS_Init_Done && gnss.gnssIO->GetRecvPortStat() == GNSS_Module::GNSSIO::PortCommand &&
               gnss.gnssIO->commandQueue.empty();
      },
      30));

  LogCapture log;
  const int peer = ConnectLoopback(channel.Port);
  ASSERT_GE(peer, 0);
  fds.push_back(peer);
  fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) & ~O_NONBLOCK);
  ASSERT_TRUE(RunLoopUntil([&] { return !channel.tcpServer.connections.empty(); }, 10));

  // The flood, from a thread of its own: the loop here takes it.
  constexpr int kLines = 300000;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> done{false};
  const std::size_t heapBefore = HeapBytes();
  std::thread flood([&] {
    std::string batch;
    for (int n = 0; n < kLines; ++n) {
      batch += "peer line " + std::to_string(n) + " padded to look like a real board command\r\n";
      if (batch.size() > 60000 || n + 1 == kLines) {
        if (::send(peer, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) break;
        sent += batch.size();
        batch.clear();
      }
    }
    done = true;
  });
  // Ends the flood however the test ends.
  struct Join {
    std::thread& thread;
    int fd;
    ~Join() {
      ::shutdown(fd, SHUT_RDWR);
      thread.join();
    }
  } join{flood, peer};
  const int accepted = channel.tcpServer.connections.front()->fd;
  auto taken = [&] {
    int unread = 0;
    int unsent = 0;
    ioctl(accepted, FIONREAD, &unread);
    ioctl(peer, SIOCOUTQ, &unsent);
    return done && unread == 0 && unsent == 0;
  };

  // Halfway through, with lines waiting, the operator asks for a mask angle.
  ASSERT_TRUE(RunLoopUntil(
      [&] { return sent > kLines * 30u && gnss.gnssIO->PeerLinesWaiting() >= gnss.gnssIO->peerLines.addressMax; }, 60));
  Client operatorClient;
  const Answer answer = operatorClient.Ask(Request("POST", "/T820ProAPI/GNSSModule/SetMaskAngle", kKey, R"({"MaskAngle": 7})"));
  EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.head;
  const std::size_t before = PeerLines(board.Commands(), SIZE_MAX);
  ASSERT_TRUE(RunLoopUntil([&] { return board.Count("ECUTOFF 7") == 1; }, 30)) << "the command never reached the board";
  const std::vector<std::string> commands = board.Commands();
  const std::size_t at = std::find(commands.begin(), commands.end(), "ECUTOFF 7") - commands.begin();
  // A peer line or two may have been on their way to the board, and one
  // written in the pass that took the request; the 64 waiting came after.
  EXPECT_LE(PeerLines(commands, at), before + 3);

  ASSERT_TRUE(RunLoopUntil(taken, 120));
  const std::size_t heapAfter = HeapBytes();
  // Had every line been kept, the heap would hold above 20 MB more.
  EXPECT_LT(heapAfter, heapBefore + 8 * 1024 * 1024) << heapBefore << " -> " << heapAfter;
  EXPECT_LE(gnss.gnssIO->PeerLinesWaiting(), gnss.gnssIO->peerLines.totalMax);

  // A few lines logged one by one, the rest counted; the board keeps
  // taking the lines that were let through.
  EXPECT_LE(CountLines(log, "Command from peer to the board: "), 10);
  EXPECT_LE(CountLines(log, "Send to GNSSModlue: peer line"), 10);
  EXPECT_TRUE(log.Contains("lines of data-channel peers not logged one by one"));
  EXPECT_GT(PeerLines(board.Commands(), SIZE_MAX), 0u);
}

// Two thousand connections from sixty addresses in fifteen networks, some
// with a wrong key, some with half a request: the operator's key still gets
// in, and keeps its place while the crowd goes on.
TEST_F(HostilePeers, ACrowdOfStrangersCannotKeepTheOperatorOut) {
  StartApi();
  std::vector<std::string> addresses;
  for (int network = 1; network <= 15; ++network)
    for (int host = 2; host <= 5; ++host)
      addresses.push_back("127.0." + std::to_string(network) + "." + std::to_string(host));
  auto crowd = [&](int connections) {
    for (int n = 0; n < connections; ++n) {
      const int fd = ConnectFrom(addresses[static_cast<std::size_t>(n) % addresses.size()], kPort);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
      Pass();
      WriteSome(fd, n % 2 == 0 ? std::string("GET /T820ProAPI/Test HTTP/1.1\r\nHost: station\r\n")
                               : Request("GET", "/T820ProAPI/Test", "wrong-key"));
      Pass();
    }
  };
  crowd(2000);
  std::map<std::string, int> places;
  for (const auto* c : api.server.connections)
    if (c->connected) ++places[Vandra::AsyncStream::TCPServer::AddressGroup(c->peer_address)];
  int held = 0;
  for (const auto& group : places) {
    held += group.second;
    EXPECT_LE(group.second, api.server.group_connections_max) << group.first;
  }
  EXPECT_EQ(held, api.server.connections_max);  // the strangers hold every place

  // The operator's key gets in from a fresh address.
  Client operatorClient;
  EXPECT_EQ(operatorClient.Ask(Request("GET", "/T820ProAPI/Test")).head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  crowd(500);
  EXPECT_EQ(operatorClient.Ask(Request("GET", "/T820ProAPI/Test")).head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// One network may not hold every place, however many addresses it has.
TEST_F(HostilePeers, OneNetworkHoldsAtMostItsShare) {
  StartApi();
  for (int n = 0; n < 200; ++n) {
    const int fd = ConnectFrom("127.0.7." + std::to_string(2 + n % 50), kPort);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    Pass();
  }
  // Every connection but those holding a place is closed by the server.
  auto refused = [&] {
    int n = 0;
    char byte;
    for (int fd : fds) n += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    return n;
  };
  ASSERT_TRUE(RunLoopUntil([&] { return refused() == 200 - api.server.group_connections_max; }, 30)) << refused();
  int held = 0;
  for (const auto* c : api.server.connections) held += c->connected;
  EXPECT_EQ(held, api.server.group_connections_max);
  EXPECT_LT(api.server.group_connections_max, api.server.connections_max);
}

// Strangers who renew their connections faster than any grace period, from
// the operator's own address (a NAT, a forwarder) or from its network: each
// newcomer takes the place of the oldest connection that has not proved
// itself, so each of the operator's keyed requests still gets in and is
// answered within 2 s.
TEST_F(HostilePeers, StrangersRenewingTheirConnectionsCannotKeepTheOperatorOut) {
  StartApi();
  std::vector<std::string> network;
  for (int host = 2; host <= 61; ++host) network.push_back("127.0.0." + std::to_string(host));
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    double rate;
  };
  const Case cases[] = {
      {"200 a second from the operator's address", {"127.0.0.1"}, 200},
      {"200 a second from the operator's network", network, 200},
      {"50 a second from the operator's address", {"127.0.0.1"}, 50},
      {"50 a second from the operator's network", network, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrangerCrowd crowd({kPort, c.sources, c.rate, "", 300, 0, 0});
    // The strangers hold every place they may before the operator comes.
    ASSERT_TRUE(RunLoopUntil([&] { return crowd.Opened() >= 64; }, 30));
    constexpr int kAsks = 10;
    int answered = 0;
    double worst = 0;
    for (int i = 0; i < kAsks; ++i) {
      // Spread over a few seconds: the crowd renews its places meanwhile.
      RunLoopUntil([] { return false; }, 0.3);
      const auto start = std::chrono::steady_clock::now();
      Client operatorClient;
      const Answer answer = operatorClient.Ask(Request("GET", "/T820ProAPI/Test"));
      const double wait = SecondsSince(start);
      if (answer.head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) {
        ++answered;
        worst = std::max(worst, wait);
      }
    }
    std::printf("[figures] %s: the operator's requests answered %d of %d, worst wait %.2f s (%zu strangers)\n",
                c.name, answered, kAsks, worst, crowd.Opened());
    EXPECT_EQ(answered, kAsks);
    EXPECT_LE(worst, 2.0);
  }
}

// Thousands of connections without a key, each asking once: the log keeps
// a bounded number of their lines and counts the rest, and the previous
// hour's file (in a log folder whose byte limit such a flood would pass)
// is still there afterwards.
TEST_F(HostilePeers, AFloodOfKeylessRequestsCostsTheLogAFewLinesAndACount) {
  LogFolder folder(300000);
  StartApi();
  const std::string keyless = Request("GET", "/T820ProAPI/Test", "");
  FloodOfStrangers(folder, kPort, keyless).ExpectTheLogKept("keyless requests", folder);
}

// A request target with control bytes (a terminal escape, a bell) is
// refused as malformed, and none of them reaches a log line raw.
TEST_F(HostilePeers, ARequestTargetWithControlBytesIsRefusedAndNeverLoggedRaw) {
  StartApi();
  LogCapture log;
  const Answer answer = AskOnce("GET /T820ProAPI/Test\x1b[2J\x07 HTTP/1.1\r\nHost: station\r\n\r\n");
  EXPECT_EQ(answer.head.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer.head;
  EXPECT_FALSE(log.Lines().empty());
  for (const LogCapture::Line& line : log.Lines())
    EXPECT_EQ(line.file.find_first_of("\x1b\x07"), std::string::npos) << line.file;
}
