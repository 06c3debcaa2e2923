// The caster attacked as an outside host would: a crowd of half-open
// requests from one address that must not keep new clients out, a crowd of
// readers with the credential that never read, a flood of source-table
// requests that must not cost the log what it held before, request texts
// that try to forge log lines, and header lines that carry another
// request's method words. The peers are loopback sockets from several
// 127.x source addresses.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CasterStart.h"
#include "FrozenLogBudgets.h"
#include "LogCapture.h"
#include "LogFolder.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "NtripCaster.h"
#include "StrangerCrowd.h"
#include "StrangerFlood.h"
#include "TempConfigFile.h"
#include "Vandra_Utilities_Calc.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

class CasterHostilePeers : public ClientLoopTest {
 protected:
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    caster.Enable = false;
    caster.Change();
  }

  // The first line of the caster's answer to `request` from `source`
  // (with its line end); the connection stays open.
  std::string Answer(const std::string& source, const std::string& request, int rcvbuf = 0) {
    const int fd = StrangerCrowd::ConnectFrom(source, caster.Port, rcvbuf);
    if (fd < 0) return "";
    fds.push_back(fd);
    WriteSome(fd, request);
    std::string got;
    bool closed = false;
    RunLoopUntil([&] {
      got += ReadAll(fd, &closed);
      return got.find('\n') != std::string::npos || closed;
    }, 10);
    return got.substr(0, got.find('\n') + 1);
  }

  // A client of `mount` from `source`: true when the caster lets it in.
  bool ClientGetsIn(const std::string& source, const std::string& mount) {
    return Answer(source, "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n") == "ICY 200 OK\r\n";
  }

  // The caster's connections from `address` (or of its /24 `group`) in `role`.
  int Held(const std::string& where, int role) {
    int n = 0;
    for (const auto* c : caster.sock.connections)
      n += c->connected && (c->peer_address == where || c->peer_group == where) &&
           static_cast<const NtripCaster::NtripCasterConnectionSock*>(c)->role == role;
    return n;
  }

  // A source of `mount` from loopback, online before its clients come; its
  // socket is the last of `fds`.
  void Source(const std::string& mount, const std::string& pass = "") {
    const int fd = ConnectLoopback(caster.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    WriteSome(fd, "SOURCE " + pass + " /" + mount + "\r\nSource-Agent: NTRIP test\r\n\r\n");
    ASSERT_TRUE(RunLoopUntil([&] { return caster.sock.sourceTable.Contains(MountPointInfo(mount)); }, 10));
  }

  TempConfigFile config;
  NtripCaster caster;
  std::vector<int> fds;
};

}  // namespace

// 1,250 connections from one address that never finish their request,
// renewed as the caster lets them go: clients from elsewhere get in at
// once (one address holds a share of the places), and so do clients from
// the crowd's own address (a half-open request gives way to a newcomer).
TEST_F(CasterHostilePeers, HalfOpenRequestsFromOneAddressDoNotKeepNewClientsOut) {
  if (!DescriptorsFor(8192)) GTEST_SKIP() << "fewer than 8192 descriptors allowed";
  ASSERT_TRUE(StartCaster(caster, "", ""));
  Source("RTCM3");
  const std::string half = "GET /RTCM3 HTTP/1.1\r\nUser-Agent: NTRIP half\r\n";
  StrangerCrowd crowd({caster.Port, {"127.0.0.3"}, 500, half, 1250, 0, 0});
  ASSERT_TRUE(RunLoopUntil([&] { return crowd.Opened() >= 1250; }, 120)) << crowd.Opened();

  int elsewhere = 0;
  for (int i = 0; i < 20; ++i) elsewhere += ClientGetsIn("127.0.1." + std::to_string(2 + i), "RTCM3");
  int sameAddress = 0;
  for (int i = 0; i < 5; ++i) sameAddress += ClientGetsIn("127.0.0.3", "RTCM3");
  int held = 0;
  for (const auto* c : caster.sock.connections) held += c->connected && c->peer_address == "127.0.0.3";
  std::printf("[figures] beside %zu half-open requests from one address: %d of 20 clients from elsewhere and %d of 5 "
              "from that address got in; the address holds %d places\n",
              crowd.Opened(), elsewhere, sameAddress, held);
  EXPECT_EQ(elsewhere, 20);
  EXPECT_EQ(sameAddress, 5);
  EXPECT_LE(held, caster.client_address_max);
}

// 1,200 NTRIP 2.0 readers with the mount point's credential, 300 from each
// of four addresses in two networks, that never read: they hold no more
// than their addresses' and networks' shares, and a reader from elsewhere
// is served at once.
TEST_F(CasterHostilePeers, ReadersThatNeverReadFromAFewAddressesLeaveRoomForOthers) {
  if (!DescriptorsFor(8192)) GTEST_SKIP() << "fewer than 8192 descriptors allowed";
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  Source("RTCM3", "pw");
  const std::string request = "GET /RTCM3 HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP idle\r\n" +
                              std::string("Authorization: Basic ") +
                              Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n\r\n";
  const std::vector<std::string> addresses = {"127.0.10.2", "127.0.10.3", "127.0.11.2", "127.0.11.3"};
  StrangerCrowd crowd({caster.Port, addresses, 0, request, 1200, 1200, 0});
  ASSERT_TRUE(RunLoopUntil([&] { return crowd.Done(); }, 120)) << crowd.Opened();
  // Every request of the crowd that got in has been read.
  ASSERT_TRUE(RunLoopUntil([&] { return Held("127.0.10.0/24", 0) + Held("127.0.11.0/24", 0) == 0; }, 30));

  const std::string served = Answer("127.0.12.2", request);
  int held = 0;
  for (const std::string& address : addresses) {
    EXPECT_LE(Held(address, 2), caster.client_address_max) << address;
    held += Held(address, 2);
  }
  std::printf("[figures] 1,200 readers that never read from 4 addresses in 2 networks hold %d of %d places; a "
              "reader from a third network got \"%s\"\n",
              held, caster.clients_max, served.substr(0, served.size() - 2).c_str());
  EXPECT_LE(Held("127.0.10.0/24", 2), caster.client_group_max);
  EXPECT_LE(Held("127.0.11.0/24", 2), caster.client_group_max);
  EXPECT_LT(held, caster.clients_max - 1);
  EXPECT_EQ(served, "HTTP/1.1 200 OK\r\n");
}

// A client that sends without end (its words are not needed) is read at
// its pace: while the pace's clock stands, the caster takes no more than a
// burst and the rest waits in TCP; the client is still served its stream.
TEST_F(CasterHostilePeers, AClientThatSendsWithoutEndIsReadAtItsPace) {
  const double now = 1000;
  caster.pace_clock = [&] { return now; };
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  Source("RTCM3", "pw");
  const int source = fds.back();
  const std::string basic = "Authorization: Basic " + Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n";
  ASSERT_EQ(Answer("127.0.40.2", "GET /RTCM3 HTTP/1.0\r\n" + basic + "\r\n"), "ICY 200 OK\r\n");
  const int client = fds.back();
  int server_side = -1;
  for (const auto* c : caster.sock.connections)
    if (c->connected && c->peer_address == "127.0.40.2") server_side = c->fd;
  ASSERT_GT(server_side, 0);

  const std::string words(64 * 1024, 'g');
  unsigned long long written = 0;
  const auto taken = [&] {
    int unread = 0, unsent = 0;
    ioctl(server_side, FIONREAD, &unread);
    ioctl(client, SIOCOUTQ, &unsent);
    return written - static_cast<unsigned long long>(unread) - static_cast<unsigned long long>(unsent);
  };
  ASSERT_TRUE(RunLoopUntil([&] {
    for (ssize_t n; (n = ::send(client, words.data(), words.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
      written += static_cast<unsigned long long>(n);
    return written > 4u * 1024 * 1024;
  }, 20));
  RunLoopUntil([] { return false; }, 0.5);
  std::printf("[figures] a client that floods wrote %llu bytes; the caster took %llu of them\n", written, taken());
  EXPECT_LE(taken(), caster.client_read_burst);

  WriteSome(source, "the stream");
  std::string got;
  EXPECT_TRUE(RunLoopUntil([&] {
    got += ReadAll(client);
    return got.size() >= 10;
  }, 10));
  EXPECT_EQ(got, "the stream");
}

// Thousands of source-table requests: the log keeps a bounded number of
// their lines and counts the rest, and the previous hour's file (in a log
// folder whose byte limit such a flood would pass) stays.
TEST_F(CasterHostilePeers, AFloodOfSourceTableRequestsCostsTheLogAFewLinesAndACount) {
  LogFolder folder(300000);
  ASSERT_TRUE(StartCaster(caster, "station", "station"));
  const std::string request = "GET / HTTP/1.0\r\nUser-Agent: NTRIP flood\r\n\r\n";
  FloodOfStrangers(folder, caster.Port, request).ExpectTheLogKept("source-table requests", folder);
}

// What a peer sends reaches the log with its control bytes escaped: a
// request that carries a line break and a forged log line, or terminal
// escapes in its user agent, stays one line of the log.
TEST_F(CasterHostilePeers, RequestTextsAreLoggedWithTheirControlBytesEscaped) {
  ASSERT_TRUE(StartCaster(caster, "station", "station"));
  LogCapture log;
  const int fd = ConnectLoopback(caster.Port);
  fds.push_back(fd);
  WriteSome(fd, "GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP \x1b[2J\r\n15-09:00:00.000 [GNSS] forged\r\n\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("HandleNtripClientLogin"); }, 10));
  for (const LogCapture::Line& line : log.Lines()) {
    const std::string body = line.file.substr(0, line.file.size() - 1);
    EXPECT_EQ(body.find_first_of(std::string("\r\n\x1b", 3)), std::string::npos) << body;
  }
  EXPECT_TRUE(log.Contains("User-Agent: NTRIP \\x1b[2J\\x0d\\x0a15-09:00:00.000 [GNSS] forged\\x0d\\x0a"));
}

// What a request is comes from its request line: header lines that hold a
// method word ("SOURCE " in a user agent, "GET / " or "POST /" in a header
// value, even a whole "SOURCE" line with the right password among the
// headers) change nothing. Each peer comes from an address of its own.
TEST_F(CasterHostilePeers, MethodWordsInHeaderLinesDoNotDecideWhatARequestIs) {
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  Source("MP", "pw");
  const std::string basic = "Authorization: Basic " + Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n";
  const std::string v2 = "Ntrip-Version: Ntrip/2.0\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string answer;  // the start of what the peer must get
    int role;
  } cases[] = {
      {"client, SOURCE in its user agent", "GET /MP HTTP/1.0\r\nUser-Agent: NTRIP OPEN SOURCE client\r\n" + basic + "\r\n",
       "ICY 200 OK\r\n", 2},
      {"client, GET / in a header", "GET /MP HTTP/1.1\r\n" + v2 + "X-Note: GET / HTTP/1.0\r\n" + basic + "\r\n",
       "HTTP/1.1 200 OK\r\n", 2},
      {"client, POST / in a header", "GET /MP HTTP/1.1\r\n" + v2 + "Referer: POST /MP\r\n" + basic + "\r\n",
       "HTTP/1.1 200 OK\r\n", 2},
      {"client, a SOURCE line among its headers", "GET /MP HTTP/1.0\r\n" + basic + "SOURCE pw /HIJACK\r\n\r\n",
       "ICY 200 OK\r\n", 2},
      {"source table, POST / in a header", "GET / HTTP/1.0\r\nUser-Agent: POST /MP\r\n\r\n", "SOURCETABLE 200 OK\r\n",
       3},
      {"NTRIP 1.0 source, GET / in its agent", "SOURCE pw /V1\r\nSource-Agent: NTRIP GET / \r\n\r\n",
       "HTTP/1.1 200 OK\r\n", 1},
      {"NTRIP 2.0 source, SOURCE in its agent",
       "POST /V2 HTTP/1.1\r\n" + v2 + "User-Agent: NTRIP OPEN SOURCE server\r\n" + basic + "\r\n",
       "HTTP/1.1 200 OK\r\n", 1},
  };
  int peer = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string address = "127.0.2." + std::to_string(peer++);
    const int fd = StrangerCrowd::ConnectFrom(address, caster.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    WriteSome(fd, c.request);
    std::string got;
    bool closed = false;
    RunLoopUntil([&] {
      got += ReadAll(fd, &closed);
      return got.size() >= c.answer.size() || closed;
    }, 10);
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer);
    int role = -1;
    for (const auto* conn : caster.sock.connections)
      if (conn->peer_address == address) role = static_cast<const NtripCaster::NtripCasterConnectionSock*>(conn)->role;
    if (c.role != 3) EXPECT_EQ(role, c.role);
  }
  // The hijacking line published nothing; the sources' mount points are up.
  EXPECT_FALSE(caster.sock.sourceTable.Contains(MountPointInfo("HIJACK")));
  EXPECT_TRUE(caster.sock.sourceTable.Contains(MountPointInfo("V1")));
  EXPECT_TRUE(caster.sock.sourceTable.Contains(MountPointInfo("V2")));
}

// Strangers who used up their share of the log don't hide the caster's
// refusals: clients with a wrong credential, a source with a wrong password
// and a request that never comes are logged from a budget of their own.
TEST_F(CasterHostilePeers, RefusalsReachTheLogAfterAFloodOfStrangers) {
  LogFolder folder(100000000);
  Vandra::Logger* logger = Vandra::Vandra_Logger::getInstance();
  // One minute of the budgets, however long the test takes.
  const FrozenLogBudgets frozen({&logger->strangers, &logger->refusals}, Vandra::AsyncStream::TCPServer::Now());

  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  // The clients' mount point is online: they are asked for the credential.
  Source("MP", "pw");
  {
    // From sixteen addresses: each spends its own budget first, and
    // together they spend the strangers' one.
    std::vector<std::string> sources;
    for (int host = 2; host < 18; ++host)
      sources.push_back("127.0." + std::to_string(6 + host % 2) + "." + std::to_string(host));
    StrangerCrowd crowd({caster.Port, sources, 0, "GET / HTTP/1.0\r\n\r\n", 16, 300, 0});
    ASSERT_TRUE(RunLoopUntil([&] { return crowd.Done(); }, 120));
  }
  // The strangers' share of this minute is gone.
  ASSERT_GE(folder.Count("lines of peers that have not authenticated not logged: "), 1);
  const std::string wrong = "Authorization: Basic " + Vandra::Utilities_Calc::Base64_Encode("station:no") + "\r\n";
  const std::string knocks[] = {"GET /MP HTTP/1.0\r\n" + wrong + "\r\n", "GET /MP HTTP/1.0\r\n" + wrong + "\r\n",
                                "SOURCE no /MP\r\nSource-Agent: NTRIP x\r\n\r\n"};
  int peer = 2;
  for (const std::string& knock : knocks) {
    const int fd = StrangerCrowd::ConnectFrom("127.0.8." + std::to_string(peer++), caster.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    WriteSome(fd, knock);
    bool closed = false;
    EXPECT_TRUE(RunLoopUntil([&] {
      ReadAll(fd, &closed);
      return closed;
    }, 10));
  }
  const int refused = folder.Count("Ntrip Client 接入，密码错误") + folder.Count("Ntrip Server V1.0 接入，密码错误");
  std::printf("[figures] after 300 source-table requests, %d of 3 refusals in the log files\n", refused);
  EXPECT_EQ(refused, 3);
}
