// The station's caster against plain loopback sockets playing sources,
// clients and source-table readers: who may log in, how requests are read
// whatever their packets, and that every client gets its mount point's
// stream byte for byte, however slow another client is.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CasterFixture.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "NtripCaster.h"
#include "TempConfigFile.h"
#include "Vandra_Utilities_Calc.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The line of a mount point whose source has sent nothing yet, on a caster
// that asks no credential and knows no position.
std::string EmptyStreamLine(const std::string& mount) {
  return "STR;" + mount + ";" + mount + ";UNKNOWN;;0;GNSS;CORS;;0.00;0.00;0;0;Tesrik T820Pro;none;N;N;0;\r\n";
}

class Caster : public CasterFixture {};

// The first local IPv4 address other than loopback ("" when none).
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

TEST_F(Caster, TheSourceTableListsTheMountPointsOnlineInLoginOrder) {
  Start();
  // NTRIP 1.0 readers get the SOURCETABLE answer, NTRIP 2.0 readers an
  // HTTP/1.1 one; the body is the same.
  const std::string v1 = "SOURCETABLE 200 OK\r\nServer: Quillomerack/NtripServer\r\nContent-Type: text/plain\r\n"
                         "Content-Length: ";
  const std::string v2 = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
                         "Content-Type: gnss/sourcetable\r\nContent-Length: ";
  const std::string version2 = "Ntrip-Version: Ntrip/2.0\r\n";
  EXPECT_EQ(Table(), v1 + "18\r\n\r\n\r\nENDSOURCETABLE\r\n");
  EXPECT_EQ(Table(version2), v2 + "18\r\nConnection: close\r\n\r\n\r\nENDSOURCETABLE\r\n");

  const int base = Source("BASE");
  Source("ROVER");
  const std::string lines = EmptyStreamLine("BASE") + EmptyStreamLine("ROVER");
  const std::string length = std::to_string(lines.size() + 18);
  EXPECT_EQ(Table(), v1 + length + "\r\n\r\n" + lines + "\r\nENDSOURCETABLE\r\n");
  EXPECT_EQ(Table("ntrip-version:  Ntrip/2.0\r\n"),
            v2 + length + "\r\nConnection: close\r\n\r\n" + lines + "\r\nENDSOURCETABLE\r\n");
  EXPECT_EQ(Table("Ntrip-Version: Ntrip/1.0\r\n").rfind("SOURCETABLE 200 OK\r\n", 0), 0u);

  // A source that leaves takes its line with it; its clients stay.
  const int client = Client("BASE");
  ::close(base);
  fds.erase(std::find(fds.begin(), fds.end(), base));
  ASSERT_TRUE(RunLoopUntil([&] { return caster.sock.sourceTable.list.size() == 1; }, 5));
  EXPECT_EQ(Table().find("STR;BASE"), std::string::npos);
  bool closed = false;
  Read(client, 1, 0.2, &closed);
  EXPECT_FALSE(closed);
  // ... and get the next source of that name.
  const int again = Source("BASE");
  SendAll(again, "after");
  EXPECT_EQ(Read(client, 5), "after");
}

// A refused login is told so, in the form its peer reads, and then the
// connection ends: 401 with the mount point as the realm for clients and
// NTRIP 2.0 sources, "ERROR - Bad Password" for NTRIP 1.0 sources.
TEST_F(Caster, OnlyTheConfiguredCredentialLogsInAndARefusalIsAnsweredThenClosed) {
  Start("station", "pw");
  LogCapture log;
  const std::string v2 = "Ntrip-Version: Ntrip/2.0\r\n";
  const std::string unauthorized1 =
      "HTTP/1.0 401 Unauthorized\r\nServer: Quillomerack/NtripServer\r\nWWW-Authenticate: Basic realm=\"S1\"\r\n"
      "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
  const auto unauthorized2 = [](const std::string& realm) {
    return "HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
           "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  const std::string badPassword = "ERROR - Bad Password\r\n";
  struct Case {
    std::string request;
    std::string answer;
    bool ends;  // the connection ends behind the answer
  };
  const std::vector<Case> cases = {
      {"SOURCE pw /S1\r\n\r\n", "HTTP/1.1 200 OK\r\n", false},
      {"SOURCE px /S2\r\n\r\n", badPassword, true},
      {"SOURCE  /S3\r\n\r\n", badPassword, true},
      {"POST /S4 HTTP/1.1\r\n" + v2 + Basic("station", "pw") + "\r\n", "HTTP/1.1 200 OK\r\n", false},
      {"POST /S5 HTTP/1.1\r\n" + v2 + Basic("station", "px") + "\r\n", unauthorized2("S5"), true},
      {"POST /S6 HTTP/1.1\r\n\r\n", unauthorized2("S6"), true},
      {"GET /S1 HTTP/1.0\r\n" + Basic("station", "pw") + "\r\n", "ICY 200 OK\r\n", false},
      {"GET /S1 HTTP/1.0\r\n" + Basic("station", "") + "\r\n", unauthorized1, true},
      {"GET /S1 HTTP/1.0\r\n\r\n", unauthorized1, true},
      {"GET /S1 HTTP/1.1\r\n" + v2 + Basic("rover", "pw") + "\r\n", unauthorized2("S1"), true},
      // A realm carries only a mount point name that may stand in it.
      {"GET /A\"B HTTP/1.1\r\n" + v2 + "\r\n", unauthorized2(""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = Connect();
    SendAll(fd, c.request);
    bool ended = false;
    if (c.ends) {
      EXPECT_EQ(ReadToEnd(fd, ended), c.answer);
      EXPECT_TRUE(ended);
    } else {
      EXPECT_EQ(Read(fd, c.answer.size() + 1, 0.3, &ended), c.answer);
      EXPECT_FALSE(ended);
    }
  }
  // Neither the password nor the credential reaches the log.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.file.find(" pw "), std::string::npos) << line.file;
    EXPECT_EQ(line.file.find(Vandra::Utilities_Calc::Base64_Encode("station:pw")), std::string::npos) << line.file;
  }
}

// A client of a mount point no source serves (or not yet) reads the table
// of those that are (NTRIP 1.0) or 404 (NTRIP 2.0), and the end; asked
// again once the source is there, it gets the stream.
TEST_F(Caster, AMountPointNoSourceServesGetsTheTableOrNotFoundAndTheEnd) {
  Start();
  Source("BASE");
  const std::string table = "SOURCETABLE 200 OK\r\nServer: Quillomerack/NtripServer\r\nContent-Type: text/plain\r\n"
                            "Content-Length: " + std::to_string(EmptyStreamLine("BASE").size() + 18) + "\r\n\r\n" +
                            EmptyStreamLine("BASE") + "\r\nENDSOURCETABLE\r\n";
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string request, answer;
  };
  const std::vector<Case> cases = {
      {"GET /ROVER HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n", table},
      {"GET /ROVER HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", notFound},
      {"GET /..%2f HTTP/1.0\r\n\r\n", table},
      {"GET /base HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = Connect();
    SendAll(fd, c.request + "trailing bytes the caster never reads");
    bool ended = false;
    EXPECT_EQ(ReadToEnd(fd, ended), c.answer);
    EXPECT_TRUE(ended);
  }
  const int source = Source("ROVER");
  const int client = Client("ROVER");
  SendAll(source, "now");
  EXPECT_EQ(Read(client, 3), "now");
}

// With a credential set, an NTRIP 1.0 client of a mount point no source
// serves reads the table whatever it presents (none, a wrong one, the
// right one): the table is public, and a 401 would name a realm that is
// not there. A mount point online still asks for the credential, and an
// NTRIP 2.0 client is asked for it first (401), as an HTTP server asks.
TEST_F(Caster, AnNtrip1ClientOfAMissingMountPointReadsTheTableWhateverItPresents) {
  Start("station", "pw");
  Source("BASE", "pw");
  const std::string v2 = "Ntrip-Version: Ntrip/2.0\r\n";
  struct Case {
    std::string request, status;
  };
  const std::vector<Case> cases = {
      {"GET /NOPE HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n", "SOURCETABLE 200 OK"},
      {"GET /NOPE HTTP/1.0\r\n" + Basic("station", "no") + "\r\n", "SOURCETABLE 200 OK"},
      {"GET /NOPE HTTP/1.0\r\n" + Basic("station", "pw") + "\r\n", "SOURCETABLE 200 OK"},
      {"GET /BASE HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n", "HTTP/1.0 401 Unauthorized"},
      {"GET /NOPE HTTP/1.1\r\n" + v2 + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {"GET /NOPE HTTP/1.1\r\n" + v2 + Basic("station", "pw") + "\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = Connect();
    SendAll(fd, c.request);
    bool ended = false;
    const std::string answer = ReadToEnd(fd, ended);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status);
    EXPECT_TRUE(ended);
    if (c.status.rfind("SOURCETABLE", 0) == 0) {
      EXPECT_NE(answer.find("\r\n\r\nSTR;BASE;"), std::string::npos) << answer;
      EXPECT_EQ(answer.substr(answer.size() - 18), "\r\nENDSOURCETABLE\r\n");
    }
  }
}

// An NTRIP 2.0 client reads an HTTP/1.1 head and the stream in chunks, one
// per relayed receive, beside an NTRIP 1.0 client that reads it byte for
// byte.
TEST_F(Caster, AnNtrip2ClientGetsTheStreamInHttpChunks) {
  Start();
  const int source = Source("BASE");
  const int v1 = Client("BASE");
  const int v2 = Connect();
  SendAll(v2, "GET /BASE HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  const std::string head =
      "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: Quillomerack/NtripServer\r\n"
      "Cache-Control: no-store, no-cache, max-age=0\r\nPragma: no-cache\r\nConnection: close\r\n"
      "Content-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(Read(v2, head.size()), head);
  const std::string pieces[] = {RandomBytes(1, 1), RandomBytes(4000, 2), RandomBytes(26, 3)};
  std::string chunks;
  for (const std::string& p : pieces) {
    SendAll(source, p);
    // Each receive of the source is relayed before the next is sent.
    EXPECT_TRUE(Read(v1, p.size()) == p);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    chunks += size + p + "\r\n";
  }
  EXPECT_TRUE(Read(v2, chunks.size()) == chunks);
}

TEST_F(Caster, WithoutACredentialOnlyTheStationItselfMayPublish) {
  Start();
  // Loopback, IPv4 and IPv4-mapped: the station's own uploads.
  for (const std::string address : {"127.0.0.1", "::ffff:127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    const int fd = Connect(address);
    SendAll(fd, "SOURCE x /L" + std::to_string(fds.size()) + "\r\n\r\n");
    EXPECT_EQ(Read(fd, 17), "HTTP/1.1 200 OK\r\n");
  }
  // Clients need no credential then.
  Client("L1");
  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no local address other than loopback";
  for (const std::string& request :
       {std::string("SOURCE  /OUT\r\n\r\n"), "POST /OUT HTTP/1.1\r\n" + Basic("", "") + "\r\n"}) {
    const int fd = Connect(outside);
    SendAll(fd, request);
    bool ended = false;
    const std::string answer = ReadToEnd(fd, ended);
    EXPECT_TRUE(answer == "ERROR - Bad Password\r\n" || answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0) == 0) << answer;
    EXPECT_TRUE(ended);
  }
  EXPECT_EQ(Table().find("OUT"), std::string::npos);
}

TEST_F(Caster, ARequestIsReadWhateverItsPacketsAndTheBytesBehindItAreTheStream) {
  Start("station", "pw");
  // Clients of mount points whose sources went away wait for the next.
  int client = -1;
  int other = -1;
  for (const std::string mount : {"SPLIT", "TOGETHER"}) {
    const int gone = Source(mount, "pw");
    (mount == "SPLIT" ? client : other) = Client(mount, Basic("station", "pw"));
    ::close(gone);
    fds.erase(std::find(fds.begin(), fds.end(), gone));
    ASSERT_TRUE(RunLoopUntil([&] { return !caster.sock.sourceTable.Contains(MountPointInfo(mount)); }, 5));
  }

  // A login in three packets, the last with the stream's first bytes.
  const int split = Connect();
  SendAll(split, "SOURCE p");
  RunLoopUntil([] { return false; }, 0.05);
  SendAll(split, "w SPLIT\r\nSource-Agent: str2str-like\r");
  RunLoopUntil([] { return false; }, 0.05);
  SendAll(split, "\n\r\nfirst");
  EXPECT_EQ(Read(split, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(Read(client, 5), "first");

  // A login and data in one packet; "SOURCE " inside a POST is a POST.
  const int together = Connect();
  SendAll(together, "POST /TOGETHER HTTP/1.1\r\nUser-Agent: SOURCE x\r\n" + Basic("station", "pw") + "\r\nhead");
  EXPECT_EQ(Read(together, 17), "HTTP/1.1 200 OK\r\n");
  SendAll(together, "tail");
  EXPECT_EQ(Read(other, 8), "headtail");
  EXPECT_EQ(Read(client, 1, 0.1), "");
}

TEST_F(Caster, ATakenOrUnspeakableMountPointIsRefused) {
  Start();
  const int first = Source("BASE");
  const int client = Client("BASE");
  const int second = Connect();
  SendAll(second, "SOURCE  BASE\r\n\r\nintruder");
  EXPECT_EQ(Read(second, 100, 5), "ERROR - Mount Point Taken or Invalid\r\n");
  SendAll(first, "genuine");
  EXPECT_EQ(Read(client, 7), "genuine");
  EXPECT_EQ(Table().find("STR;BASE"), Table().rfind("STR;BASE"));

  // Names that would bend the table or the log, or make its lines long.
  const std::string names[] = {"A;B", "A\x1b[31m", "..%2f", "A B", "", std::string(MountPointInfo::kNameMax + 1, 'A')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const int fd = Connect();
    SendAll(fd, "SOURCE  /" + name + "\r\n\r\n");
    EXPECT_EQ(Read(fd, 100, 5), "ERROR - Mount Point Taken or Invalid\r\n");
  }
  EXPECT_EQ(caster.sock.sourceTable.list.size(), 1u);
}

TEST_F(Caster, EveryClientGetsItsStreamWholeAndASlowOneIsLetGoWithoutAGap) {
  Start();
  caster.client_queue_max = 32 * 1024;
  const int source = Source("BASE");
  Source("ROVER");
  std::vector<int> fast;
  for (int i = 0; i < 40; ++i) fast.push_back(Client("BASE"));
  const int rover = Client("ROVER");
  // Never reads, and its kernel buffers are small.
  const int slow = Client("BASE", "", 4096);

  const std::string stream = RandomBytes(600 * 1024, 7);
  std::vector<std::string> got(fast.size());
  std::mt19937 gen(3);
  size_t at = 0;
  while (at < stream.size()) {
    const size_t n = std::min<size_t>(stream.size() - at, 1 + gen() % 9000);
    SendAll(source, stream.substr(at, n));
    at += n;
    // The fast clients read as the stream goes.
    RunLoopUntil([] { return false; }, 0.001);
    for (size_t i = 0; i < fast.size(); ++i) got[i] += ReadAll(fast[i]);
  }
  ASSERT_TRUE(RunLoopUntil([&] {
    bool all = true;
    for (size_t i = 0; i < fast.size(); ++i) {
      got[i] += ReadAll(fast[i]);
      all = all && got[i].size() >= stream.size();
    }
    return all;
  }, 20));
  for (size_t i = 0; i < fast.size(); ++i) EXPECT_TRUE(got[i] == stream) << "client " << i;
  EXPECT_EQ(Read(rover, 1, 0.1), "");

  // The slow one was let go; what it got is the stream's beginning.
  bool closed = false;
  std::string slowGot;
  RunLoopUntil([&] {
    slowGot += ReadAll(slow, &closed);
    return closed;
  }, 5);
  EXPECT_TRUE(closed);
  EXPECT_LT(slowGot.size(), stream.size());
  EXPECT_TRUE(stream.compare(0, slowGot.size(), slowGot) == 0);
}

// A request beyond the places is answered 503 and closed; a connection
// that asks for nothing is closed once its time for a request is up.
TEST_F(Caster, RequestsBeyondTheLimitAreRefusedAndSilentOnesTimeOut) {
  caster.clients_max = 4;
  caster.head_timeout = 0.2;
  Start();
  Source("A");
  Client("A");
  Client("A");
  Client("A");
  const int fifth = Connect();
  SendAll(fifth, "GET /A HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(Read(fifth, 100, 5, &closed).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  EXPECT_TRUE(closed);

  caster.clients_max = 10;
  caster.Change();
  const int silent = Connect();
  bool ended = false;
  EXPECT_EQ(ReadToEnd(silent, ended), "");
  EXPECT_TRUE(ended);
}
