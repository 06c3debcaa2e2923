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
#include "Vandra_PeerKeys.h"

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
  // What the station wrote, not what the board has read yet: a board busy
  // elsewhere lags by the lines a tick writes meanwhile.
  const std::size_t before = gnss.gnssIO->peerLinesWritten;
  ASSERT_TRUE(RunLoopUntil([&] { return board.Count("ECUTOFF 7") == 1; }, 30)) << "the command never reached the board";
  const std::vector<std::string> commands = board.Commands();
  const std::size_t at = std::find(commands.begin(), commands.end(), "ECUTOFF 7") - commands.begin();
  // One peer line may have been written in the pass that took the
  // request; the 64 waiting came after.
  EXPECT_LE(PeerLines(commands, at), before + 1);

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
    if (c->connected) ++places[Vandra::PeerNetworkKey(c->peer_address)];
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
  // Every connection but those holding a place is told the server is busy
  // and closed.
  std::vector<std::string> got(fds.size());
  std::vector<bool> closed(fds.size(), false);
  auto refused = [&] {
    int n = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i]) {
        bool c = false;
        got[i] += ReadAll(fds[i], &c);
        closed[i] = c;
      }
      n += closed[i] && got[i].rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0;
    }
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
// a bounded number of their lines (a refusal line an address a minute;
// their connections are routine) and counts any rest, and the previous
// hour's file (in a log folder whose byte limit such a flood would pass)
// is still there afterwards.
TEST_F(HostilePeers, AFloodOfKeylessRequestsCostsTheLogAFewLines) {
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

namespace {

// A keyed request, with extra header lines and a version.
std::string KeyedRequest(const std::string& version, const std::string& lines,
                         const std::string& path = "/T820ProAPI/Test") {
  return "GET " + path + " " + version + "\r\nHost: station\r\nAuthorization: Bearer " + kKey + "\r\n" + lines +
         "\r\n";
}

// How many answers (status lines) a client read.
int Answers(const std::string& got) {
  int n = 0;
  for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

}  // namespace

// A script that waits for the server's close after each answer, as a
// client may that asked for it or speaks HTTP/1.0 without keep-alive: each
// answer says "Connection: close" and the close follows, so from one
// address a script's requests beyond the address's 8 places are answered
// too, not reset.
TEST_F(HostilePeers, AClientThatWaitsForTheCloseGetsItAfterEachAnswer) {
  StartApi();
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"HTTP/1.1 with Connection: close", KeyedRequest("HTTP/1.1", "Connection: close\r\n")},
      {"a token list in other cases", KeyedRequest("HTTP/1.1", "Connection: Keep-Alive, CLOSE\r\n")},
      {"the close on a second header line", KeyedRequest("HTTP/1.1", "Connection: keep-alive\r\nconnection: close\r\n")},
      {"HTTP/1.0 without keep-alive", KeyedRequest("HTTP/1.0", "")},
      {"HTTP/1.0 with keep-alive and close", KeyedRequest("HTTP/1.0", "Connection: keep-alive, close\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
      const int fd = StrangerCrowd::ConnectFrom("127.0.9.2", kPort);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(WriteSome(fd, c.request), c.request.size());
      bool closed = false;
      const std::string got = ReadToEnd(fd, closed, 10);
      ::close(fd);
      EXPECT_TRUE(closed) << "request " << i + 1 << " not closed after its answer";
      EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "request " << i + 1 << ": " << got.substr(0, 200);
      EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got.substr(0, 300);
      answered += closed && got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    }
    std::printf("[figures] %s: a script waiting for the close got %d of 12 requests answered and closed\n", c.name,
                answered);
  }
}

// Requests that keep the connection keep it (an HTTP/1.0 client is told
// so); pipelined requests before the one that asks for the close are all
// answered first, the close comes after that last answer is written, and
// a request sent behind it is not read.
TEST_F(HostilePeers, TheCloseComesAfterTheAnswersOfTheRequestsBeforeIt) {
  StartApi();
  {
    SCOPED_TRACE("kept");
    struct Case {
      const char* name;
      std::string request;
      const char* connection;  // the header line the answer must hold, or ""
    };
    const Case cases[] = {
        {"HTTP/1.1", KeyedRequest("HTTP/1.1", ""), ""},
        {"HTTP/1.1 keep-alive", KeyedRequest("HTTP/1.1", "Connection: keep-alive\r\n"), ""},
        {"HTTP/1.0 keep-alive", KeyedRequest("HTTP/1.0", "Connection: Keep-Alive\r\n"), "\r\nConnection: keep-alive\r\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Client client;
      for (int i = 0; i < 2; ++i) {
        const Answer a = client.Ask(c.request);
        EXPECT_EQ(a.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.head;
        EXPECT_EQ(a.head.find("Connection: close"), std::string::npos) << a.head;
        if (*c.connection != '\0') EXPECT_NE(a.head.find(c.connection), std::string::npos) << a.head;
      }
      bool closed = false;
      RunLoopUntil([] { return false; }, 0.2);
      ReadAll(client.fd, &closed);
      EXPECT_FALSE(closed);
    }
  }
  {
    SCOPED_TRACE("pipelined");
    // A large answer first (5 MB): the close waits until it is all written.
    const std::string pipeline = KeyedRequest("HTTP/1.1", "", "/T820ProAPI/app/v1/test/test1") +
                                 KeyedRequest("HTTP/1.1", "") +
                                 KeyedRequest("HTTP/1.1", "Connection: close\r\n") + KeyedRequest("HTTP/1.1", "");
    const int fd = StrangerCrowd::ConnectFrom("127.0.9.3", kPort);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_EQ(WriteSome(fd, pipeline), pipeline.size());
    bool closed = false;
    const std::string got = ReadToEnd(fd, closed, 20);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Answers(got), 3) << got.substr(0, 400);
    EXPECT_GT(got.size(), 5000000u);
    // Only the last answer says the close, and it arrived whole.
    const std::size_t last = got.rfind("HTTP/1.1 200 OK\r\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(got.find("Connection: close"), got.find("\r\nConnection: close\r\n", last) + 2);
    const std::size_t end = got.find("\r\n\r\n", last);
    const std::size_t length = got.find("\r\nContent-Length: ", last);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LT(length, end);
    EXPECT_EQ(got.size(), end + 4 + std::stoul(got.substr(length + 18, 12)));
  }
}

// Fifty keyed requests at once from one address, more than its 8 places:
// each client reads an answer, the request's own or "503 Service
// Unavailable" with when to try again, none a bare reset; and the
// refusals are logged.
TEST_F(HostilePeers, FiftyParallelRequestsFromOneAddressAllReadAnAnswer) {
  StartApi();
  LogCapture log;
  constexpr int kClients = 50;
  const std::string request = KeyedRequest("HTTP/1.1", "");
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = StrangerCrowd::ConnectFrom("127.0.9.4", kPort);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    clients.push_back(fd);
    ASSERT_EQ(WriteSome(fd, request), request.size());
  }
  std::vector<std::string> got(kClients);
  std::vector<bool> closed(kClients, false);
  auto whole = [&](int i) {
    const std::size_t end = got[i].find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::size_t at = got[i].find("\r\nContent-Length: ");
    return at != std::string::npos && at < end && got[i].size() >= end + 4 + std::stoul(got[i].substr(at + 18, 12));
  };
  RunLoopUntil([&] {
    bool all = true;
    for (int i = 0; i < kClients; ++i) {
      bool c = false;
      got[i] += ReadAll(clients[i], &c);
      closed[i] = closed[i] || c;
      all = all && (whole(i) || closed[i]);
    }
    return all;
  }, 30);
  int ok = 0, busy = 0, bare = 0;
  for (int i = 0; i < kClients; ++i) {
    if (got[i].rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && whole(i)) {
      ++ok;
    } else if (got[i].rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 && whole(i)) {
      ++busy;
      EXPECT_NE(got[i].find("\r\nRetry-After: 1\r\n"), std::string::npos) << got[i];
      EXPECT_NE(got[i].find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got[i];
      EXPECT_NE(got[i].find("\r\nConnection: close\r\n"), std::string::npos) << got[i];
      EXPECT_NE(got[i].find("{\"Result\": false"), std::string::npos) << got[i];
      EXPECT_TRUE(closed[i] || RunLoopUntil([&] {
        bool c = false;
        ReadAll(clients[i], &c);
        return c;
      }, 10));
    } else {
      ++bare;
      ADD_FAILURE() << "client " << i << " read: " << got[i].substr(0, 200);
    }
  }
  std::printf("[figures] %d parallel keyed requests from one address: %d answered 200, %d answered 503, %d without "
              "an answer\n",
              kClients, ok, busy, bare);
  EXPECT_EQ(ok + busy, kClients);
  EXPECT_GE(ok, 1);
  EXPECT_LE(api.server.ConnectionsFrom("127.0.9.4"), api.server.peer_connections_max);
  EXPECT_GE(CountLines(log, "TCPServer refuse") + CountLines(log, "gives way to"), 1);
}
