// The caster attacked as an outside host would: a crowd of half-open
// requests from one address that must not keep new clients out, a flood of
// source-table requests that must not cost the log what it held before,
// and request texts that try to forge log lines. The peers are loopback
// sockets from several 127.x source addresses.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CasterStart.h"
#include "LogCapture.h"
#include "LogFolder.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "NtripCaster.h"
#include "StrangerCrowd.h"
#include "StrangerFlood.h"
#include "TempConfigFile.h"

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

  // A client of `mount` from `source`: true when the caster lets it in.
  bool ClientGetsIn(const std::string& source, const std::string& mount) {
    const int fd = StrangerCrowd::ConnectFrom(source, caster.Port);
    if (fd < 0) return false;
    fds.push_back(fd);
    WriteSome(fd, "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
    std::string got;
    bool closed = false;
    RunLoopUntil([&] {
      got += ReadAll(fd, &closed);
      return got.size() >= 12 || closed;
    }, 10);
    return got.rfind("ICY 200 OK\r\n", 0) == 0;
  }

  TempConfigFile config;
  NtripCaster caster;
  std::vector<int> fds;
};

// Room for a crowd of connections and the caster's own descriptors.
bool DescriptorsFor(rlim_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= wanted) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) return false;
  lim.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace

// 1,250 connections from one address that never finish their request,
// renewed as the caster lets them go: clients from elsewhere get in at
// once (one address holds a share of the places), and so do clients from
// the crowd's own address (a half-open request gives way to a newcomer).
TEST_F(CasterHostilePeers, HalfOpenRequestsFromOneAddressDoNotKeepNewClientsOut) {
  if (!DescriptorsFor(8192)) GTEST_SKIP() << "fewer than 8192 descriptors allowed";
  ASSERT_TRUE(StartCaster(caster, "", ""));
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
