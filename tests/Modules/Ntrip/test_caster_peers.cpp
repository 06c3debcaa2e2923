// The caster with real peers: RTKLIB's str2str as an NTRIP 1.0 source, as
// clients and as a source-table reader, curl as an NTRIP 2.0 source sending
// HTTP chunks and as a source-table reader of both versions, and the
// station's own NTRIP 2.0 upload. Clients must receive the bare stream byte
// for byte; table readers must see the connection end behind the table.
// Skipped when a peer is missing.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CasterStart.h"
#include "FileTestSupport.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "ReceiverFrames.h"
#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "NtripCaster.h"
#include "NtripServer.h"
#include "PeerProgram.h"
#include "TempConfigFile.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

class CasterPeers : public ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    caster.Enable = false;
    caster.Change();
  }

  int Client(const std::string& mount) {
    sockaddr_storage addr{};
    const socklen_t len = MakeAddress("127.0.0.1", caster.Port, addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    fds.push_back(fd);
    const std::string request = "GET /" + mount + " HTTP/1.0\r\nAuthorization: Basic " +
                                Vandra::Utilities_Calc::Base64_Encode("station:pw") + "\r\n\r\n";
    EXPECT_EQ(WriteSome(fd, request), request.size());
    std::string got;
    RunLoopUntil([&] {
      got += ReadAll(fd);
      return got.size() >= 12;
    }, 5);
    EXPECT_EQ(got, "ICY 200 OK\r\n");
    return fd;
  }

  // A source of our own (NTRIP 1.0), online when this returns.
  int Source(const std::string& mount) {
    sockaddr_storage addr{};
    const socklen_t len = MakeAddress("127.0.0.1", caster.Port, addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    fds.push_back(fd);
    WriteSome(fd, "SOURCE pw /" + mount + "\r\n\r\n");
    EXPECT_TRUE(RunLoopUntil([&] { return Online(mount); }, 5));
    return fd;
  }

  // A client that waits for the next source of `mount`: it came while a
  // source served the mount point, and stays after that source went.
  int WaitingClient(const std::string& mount) {
    const int gone = Source(mount);
    const int fd = Client(mount);
    ::close(gone);
    fds.erase(std::find(fds.begin(), fds.end(), gone));
    EXPECT_TRUE(RunLoopUntil([&] { return !Online(mount); }, 5));
    return fd;
  }

  // Reads fd until it gave `want` bytes.
  std::string Collect(int fd, size_t want, double seconds = 20) {
    std::string got;
    RunLoopUntil([&] {
      got += ReadAll(fd);
      return got.size() >= want;
    }, seconds);
    return got;
  }

  bool Online(const std::string& mount) {
    return caster.sock.sourceTable.Contains(MountPointInfo(mount));
  }

  std::string Url(const std::string& mount) {
    return "ntrip://station:pw@127.0.0.1:" + std::to_string(caster.Port) + "/" + mount;
  }

  TempDir dir{"caster-peers"};
  TempConfigFile config;
  NtripCaster caster;
  std::vector<int> fds;
};

bool Have(const char* program) { return access(program, X_OK) == 0; }

std::string Frames(int count, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out;
  const int types[] = {1074, 1084, 1094, 1124, 1005, 1230};
  for (int i = 0; i < count; ++i) {
    std::string payload = RTCM3Payload(types[i % 6], 40 + static_cast<int>(gen() % 400));
    out += RTCM3Frame(payload);
  }
  return out;
}

}  // namespace

TEST_F(CasterPeers, Str2strPublishesUnderNtrip1AndServesItsOwnClients) {
  if (!Have("/usr/bin/str2str")) GTEST_SKIP() << "str2str (rtklib) not installed";
  const std::string stream = Frames(300, 1);

  // str2str's SOURCE line carries the mount point without its '/'. It
  // drops what it reads before its login is through: the test feeds its
  // input once the mount point is online and its clients are in.
  const int input = FreePort();
  PeerProgram source({"/usr/bin/str2str", "-in", "tcpsvr://:" + std::to_string(input), "-out",
                      "ntrips://:pw@127.0.0.1:" + std::to_string(caster.Port) + "/STR"});
  ASSERT_TRUE(RunLoopUntil([&] { return Online("STR"); }, 20));

  // Three str2str clients, and one of our own.
  std::vector<std::unique_ptr<PeerProgram>> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back(new PeerProgram({"/usr/bin/str2str", "-in", Url("STR"), "-out",
                                          "file://" + dir.file("out" + std::to_string(i) + ".rtcm3")}));
  ASSERT_TRUE(RunLoopUntil([&] {
    int clients = 0;
    for (auto* c : caster.sock.connections)
      clients += static_cast<NtripCaster::NtripCasterConnectionSock*>(c)->role == 2 ? 1 : 0;
    return clients == 3;
  }, 20));
  const int ours = Client("STR");

  sockaddr_storage addr{};
  const socklen_t len = MakeAddress("127.0.0.1", input, addr);
  int feed = -1;
  ASSERT_TRUE(RunLoopUntil([&] {
    feed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(feed, reinterpret_cast<sockaddr*>(&addr), len) == 0) return true;
    ::close(feed);
    return false;
  }, 10));
  fds.push_back(feed);
  // str2str takes its input client a moment after the connect.
  RunLoopUntil([] { return false; }, 0.3);
  // At a receiver's pace: str2str's relay buffer is small, and a burst
  // beyond it is lost before it reaches the caster.
  for (size_t fed = 0; fed < stream.size();) {
    fed += WriteSome(feed, stream.substr(fed, 2048));
    RunLoopUntil([] { return false; }, 0.02);
  }
  const std::string oursGot = Collect(ours, stream.size());
  EXPECT_TRUE(oursGot == stream) << oursGot.size() << " of " << stream.size() << " first diff " << std::mismatch(oursGot.begin(), oursGot.end(), stream.begin()).first - oursGot.begin();
  ASSERT_TRUE(RunLoopUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (ReadFileBytes(dir.file("out" + std::to_string(i) + ".rtcm3")).size() < stream.size()) return false;
    return true;
  }, 20));
  EXPECT_TRUE(Online("STR"));
  for (auto& r : readers) r->Stop();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFileBytes(dir.file("out" + std::to_string(i) + ".rtcm3")) == stream) << i;
}

// What str2str, as an NTRIP 1.0 client, makes of the caster's refusals: a
// mount point no source serves is "no mountp." (it read the source table),
// with or without a credential, a wrong password for one online the
// caster's "HTTP/1.0 401 Unauthorized"; each asks again later. (Closed
// without a word, it could only say "recv error".)
TEST_F(CasterPeers, Str2strReadsTheTableForAMissingMountPointAndTheRefusalOfAWrongPassword) {
  if (!Have("/usr/bin/str2str")) GTEST_SKIP() << "str2str (rtklib) not installed";
  Source("HERE");
  const std::string caster_at = "127.0.0.1:" + std::to_string(caster.Port);
  struct Case {
    std::string url, status;
  } cases[] = {{"ntrip://station:pw@" + caster_at + "/NOPE", "no mountp."},
               {"ntrip://" + caster_at + "/NOPE", "no mountp."},
               {"ntrip://station:no@" + caster_at + "/HERE", "HTTP/1.0 401 Unauthorized"}};
  std::vector<std::unique_ptr<PeerProgram>> clients;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    clients.emplace_back(new PeerProgram({"/bin/sh", "-c",
                                          "exec /usr/bin/str2str -in '" + cases[i].url +
                                              "' -out file:///dev/null -r 1000 2>'" + dir.file("status" + std::to_string(i)) +
                                              "'"}));
  // str2str prints its stream's state every 5 s.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_TRUE(RunLoopUntil([&] {
      return ReadFileBytes(dir.file("status" + std::to_string(i))).find(cases[i].status) != std::string::npos;
    }, 30)) << ReadFileBytes(dir.file("status" + std::to_string(i)));
  }
}

TEST_F(CasterPeers, ChunkedNtrip2SourcesReachClientsAsTheBareStream) {
  // curl: an outside NTRIP 2.0 source with its own chunk sizes.
  if (Have("/usr/bin/curl")) {
    const std::string stream = Frames(200, 2);
    WriteFileBytes(dir.file("curl.rtcm3"), stream);
    const int client = WaitingClient("CURL");
    PeerProgram curl({"/usr/bin/curl", "-sS", "-u", "station:pw", "-H", "Ntrip-Version: Ntrip/2.0", "-H",
                      "Transfer-Encoding: chunked", "-H", "Expect:", "--data-binary", "@" + dir.file("curl.rtcm3"),
                      "http://127.0.0.1:" + std::to_string(caster.Port) + "/CURL"});
    EXPECT_TRUE(Collect(client, stream.size()) == stream);
    EXPECT_EQ(Collect(client, 1, 0.3), "");
  }

  // The station's own upload, one chunk per frame.
  GNSS_Message_Type::Init();
  GNSS_Module module;
  NtripServer upload(1, &module);
  upload.Init();
  const int client = WaitingClient("OWN");
  upload.Enable = true;
  upload.Port = caster.Port;
  upload.ntripVersion = NtripVersion_2;
  upload.MountPoint = "OWN";
  upload.Username = "station";
  upload.Password = "pw";
  upload.Change();
  upload.filter.clock = EveryUntimedMessagePasses();  // the station message whenever it comes
  ArriveOnTheirOwnTime(module);
  ASSERT_TRUE(RunLoopUntil([&] { return upload.client.logined; }, 10));
  // One epoch of four systems and the station message, then the next.
  std::string wanted;
  uint32_t epoch = 200000000;
  for (int n : {1074, 1084, 1094, 1124, 1005, 1074}) {
    if (n == 1005) epoch += 1000;
    const uint32_t field = n == 1084 ? epoch % 86400000 : epoch;  // GLONASS: the time of day
    wanted += n == 1005 ? RTCM3Frame(RTCM3Payload(n, 80)) : MsmFrame(n, field, 80);
  }
  for (char c : wanted) module.Decode_Optimized(static_cast<unsigned char>(c));
  EXPECT_TRUE(Collect(client, wanted.size()) == wanted);
  upload.Enable = false;
  upload.Change();
}

// curl as an NTRIP 2.0 client: it takes the stream through its own chunked
// decoding, byte for byte, and reads 404 for a mount point no source serves
// and 401 with the mount point's realm for a wrong password.
TEST_F(CasterPeers, CurlReadsTheStreamAsAnNtrip2ClientAndSeesNotFoundAndUnauthorized) {
  if (!Have("/usr/bin/curl")) GTEST_SKIP() << "curl not installed";
  const std::string url = "http://127.0.0.1:" + std::to_string(caster.Port) + "/";
  const int source = Source("CURL");

  PeerProgram reader({"/usr/bin/curl", "-sS", "-N", "-u", "station:pw", "-H", "Ntrip-Version: Ntrip/2.0", "-D",
                      dir.file("stream.head"), "-o", dir.file("stream.rtcm3"), url + "CURL"});
  ASSERT_TRUE(RunLoopUntil([&] {
    for (auto* c : caster.sock.connections)
      if (static_cast<NtripCaster::NtripCasterConnectionSock*>(c)->role == 2) return true;
    return false;
  }, 20));
  const std::string stream = Frames(200, 3);
  for (size_t fed = 0; fed < stream.size();) {
    fed += WriteSome(source, stream.substr(fed, 1500));
    RunLoopUntil([] { return false; }, 0.005);
  }
  EXPECT_TRUE(RunLoopUntil([&] { return ReadFileBytes(dir.file("stream.rtcm3")).size() >= stream.size(); }, 20));
  reader.Stop();
  EXPECT_TRUE(ReadFileBytes(dir.file("stream.rtcm3")) == stream);
  const std::string head = ReadFileBytes(dir.file("stream.head"));
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: gnss/data\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;

  struct Case {
    std::string credential, mount, status, header;
  } cases[] = {{"station:pw", "NOPE", "HTTP/1.1 404 Not Found\r\n", ""},
               {"station:no", "CURL", "HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic realm=\"CURL\"\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    PeerProgram curl({"/usr/bin/curl", "-sS", "-u", c.credential, "-H", "Ntrip-Version: Ntrip/2.0", "-D",
                      dir.file("refused.head"), "-o", dir.file("refused.body"), url + c.mount});
    ASSERT_TRUE(RunLoopUntil([&] { return curl.Exited(); }, 20)) << "curl still waits";
    EXPECT_EQ(curl.ExitCode(), 0);
    const std::string answer = ReadFileBytes(dir.file("refused.head"));
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.header), std::string::npos) << answer;
  }
}

TEST_F(CasterPeers, CurlAndStr2strReadTheSourceTableToItsEnd) {
  // A source of our own, so that the table has a line.
  Source("TABLE");
  const std::string url = "http://127.0.0.1:" + std::to_string(caster.Port) + "/";
  const std::string body = "STR;TABLE;TABLE;";

  // Readers that read to the end of the connection end by themselves.
  if (Have("/usr/bin/curl")) {
    // NTRIP 2.0: an HTTP answer; curl checks Content-Length against what came.
    PeerProgram v2({"/usr/bin/curl", "-sS", "-H", "Ntrip-Version: Ntrip/2.0", "-D", dir.file("v2.head"), url},
                   dir.file("v2.table"));
    ASSERT_TRUE(RunLoopUntil([&] { return v2.Exited(); }, 10)) << "curl still waits";
    EXPECT_EQ(v2.ExitCode(), 0);
    const std::string head = ReadFileBytes(dir.file("v2.head"));
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: gnss/sourcetable\r\n"), std::string::npos) << head;
    const std::string table = ReadFileBytes(dir.file("v2.table"));
    EXPECT_EQ(table.rfind(body, 0), 0u) << table;
    EXPECT_EQ(table.substr(table.size() - 18), "\r\nENDSOURCETABLE\r\n") << table;

    // NTRIP 1.0: not HTTP, so curl takes it only as HTTP/0.9, to the close.
    PeerProgram v1({"/usr/bin/curl", "-sS", "--http0.9", url}, dir.file("v1.table"));
    ASSERT_TRUE(RunLoopUntil([&] { return v1.Exited(); }, 10)) << "curl still waits";
    EXPECT_EQ(v1.ExitCode(), 0);
    const std::string old = ReadFileBytes(dir.file("v1.table"));
    EXPECT_EQ(old.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << old;
    EXPECT_NE(old.find("\r\n\r\n" + body), std::string::npos) << old;
    EXPECT_EQ(old.substr(old.size() - 18), "\r\nENDSOURCETABLE\r\n") << old;
  }

  // str2str asks for the table with an empty mount point and passes what
  // it gets to its output; the caster ends each of its connections.
  if (Have("/usr/bin/str2str")) {
    PeerProgram reader({"/usr/bin/str2str", "-in", "ntrip://station:pw@127.0.0.1:" + std::to_string(caster.Port) + "/",
                        "-out", "file://" + dir.file("str2str.table")});
    ASSERT_TRUE(RunLoopUntil([&] {
      return ReadFileBytes(dir.file("str2str.table")).find("ENDSOURCETABLE\r\n") != std::string::npos;
    }, 20));
    const std::string table = ReadFileBytes(dir.file("str2str.table"));
    EXPECT_NE(table.find(body), std::string::npos) << table;
    EXPECT_TRUE(RunLoopUntil([&] {
      for (auto* c : caster.sock.connections) {
        auto* conn = static_cast<NtripCaster::NtripCasterConnectionSock*>(c);
        if (conn->role == 3 && conn->connected) return false;
      }
      return true;
    }, 5)) << "a table reader's connection stays open";
    reader.Stop();
  }
}
