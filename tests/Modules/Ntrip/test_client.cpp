// The NTRIP client: its request, its login, the corrections it hands to the
// board (the link's queue, read from a pty-backed module in command mode)
// and the GGA sentence it reports each second while logged in; and the
// station's whole road: its upload through its own caster back into its
// client.

#include <sys/ioctl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CasterStart.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopbackTools.h"
#include "LoopTestSupport.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "PtyPair.h"
#include "ScriptedCaster.h"
#include "TempConfigFile.h"
#include "Vandra_Utilities_Calc.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

class Client : public ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    GNSS_Message_Type::Init();
    ASSERT_TRUE(pty.ok());
    module.LinkTickSeconds = 1000;  // the link stays in command mode: corrections wait in its queue
    module.Init_Uart(pty.port, 2, 921600);
    ASSERT_NE(module.gnssIO, nullptr);
    // As after the board's first answer: frames are decoded, corrections queue.
    module.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
    client.Init();
    client.timer.Set(0.05);  // the report period, shortened for the test
  }
  void TearDown() override {
    client.Enable = false;
    client.Change();
    if (peer >= 0) ::close(peer);
  }
  std::string ToBoard() { return module.gnssIO->pendingData; }

  void Point(int port, const std::string& mount, const std::string& user = "", const std::string& pass = "") {
    client.Enable = true;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.MountPoint = mount;
    client.Username = user;
    client.Password = pass;
    client.Change();
  }
  // The test's caster: accepts the client and reads its request.
  std::string AcceptRequest(TestListener& listener) {
    std::string got;
    peer = -1;
    ReadUntilEndsWith(listener, peer, got, "\r\n\r\n", 10);
    return got;
  }

  PtyPair pty;
  TempConfigFile config;
  GNSS_Module module;
  NtripClient client{&module};
  int peer = -1;
};

}  // namespace

TEST_F(Client, TheRequestNamesTheMountPointAndCarriesACredentialOnlyWhenOneIsSet) {
  struct Case {
    std::string user, pass, authorization;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"", "pw", "\r\nAuthorization: Basic " + Vandra::Utilities_Calc::Base64_Encode(":pw")},
      {"u", "pw", "\r\nAuthorization: Basic " + Vandra::Utilities_Calc::Base64_Encode("u:pw")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + ":" + c.pass);
    client.Host = "caster.example";
    client.MountPoint = "BASE";
    client.Username = c.user;
    client.Password = c.pass;
    EXPECT_EQ(client.LoginRequest(false),
              "GET /BASE HTTP/1.1\r\nHost: caster.example\r\nUser-Agent: NTRIP NtripClientPOSIX/1.50\r\n"
              "Connection: close" + c.authorization + "\r\n\r\n");
    if (!c.authorization.empty())
      EXPECT_EQ(client.LoginRequest(true).find(Vandra::Utilities_Calc::Base64_Encode(c.user + ":" + c.pass)),
                std::string::npos);
  }
  // A setting with a line break never reaches a request.
  client.MountPoint = "BASE\r\nX-Injected: 1";
  EXPECT_NE(client.RequestFault(), "");
}

TEST_F(Client, CorrectionsReachTheBoardAndTheGgaGoesBackEverySecondWhileLoggedIn) {
  TestListener listener;
  LogCapture log;
  Point(listener.port(), "BASE", "u", "pw");
  EXPECT_EQ(AcceptRequest(listener).rfind("GET /BASE HTTP/1.1\r\n", 0), 0u);

  // The stream begins right behind the status line, in the answer's own
  // read as in later ones.
  const std::string first = RTCM3Frame(RTCM3Payload(1004, 40));
  const std::string rtcm = first + RTCM3Frame(RTCM3Payload(1005, 19));
  WriteSome(peer, "ICY 200 OK\r\n" + first);
  ASSERT_TRUE(RunLoopUntil([&] { return client.client.logined; }, 5));
  EXPECT_TRUE(log.Contains("Login Recv ICY 200 OK\\x0d\\x0a")) << "the caster's line breaks escaped";
  WriteSome(peer, rtcm.substr(first.size()));
  ASSERT_TRUE(RunLoopUntil([&] { return ToBoard().size() >= rtcm.size(); }, 5));
  EXPECT_TRUE(ToBoard() == rtcm);

  // The latest GGA goes to the caster once a period.
  const std::string gga = NMEASentence("GPGGA,123456.00,3030.0,N,11415.0,E,1,10,0.8,20.0,M,-10.0,M,,");
  for (char c : gga) module.Decode_Optimized(static_cast<unsigned char>(c));
  std::string sent;
  ASSERT_TRUE(RunLoopUntil([&] {
    sent += ReadAll(peer);
    return sent.size() >= 2 * gga.size();
  }, 5));
  EXPECT_EQ(sent, gga + gga);
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.file.find(Vandra::Utilities_Calc::Base64_Encode("u:pw")), std::string::npos) << line.file;

  // After the connection is lost: nothing until the next login, and a
  // status line that only holds "ICY 200 OK" is no login.
  ::close(peer);
  peer = -1;
  client.client.reconnect_interval = 1;
  AcceptRequest(listener);
  WriteSome(peer, "HTTP/1.1 401 Unauthorized ICY 200 OK\r\n\r\nnot corrections");
  bool closed = false;
  std::string after;
  RunLoopUntil([&] {
    after += ReadAll(peer, &closed);
    return closed;
  }, 5);
  EXPECT_TRUE(closed);
  EXPECT_EQ(after, "");
  EXPECT_FALSE(client.client.logined);
  EXPECT_TRUE(ToBoard() == rtcm);
}

TEST_F(Client, TheStationsUploadReachesItsOwnBoardThroughItsOwnCaster) {
  NtripCaster caster;
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  NtripServer upload(1, &module);
  upload.Init();
  upload.Enable = true;
  upload.Port = caster.Port;
  upload.ntripVersion = NtripVersion_1;
  upload.MountPoint = "LOOP";
  upload.Password = "pw";
  upload.Change();
  Point(caster.Port, "LOOP", "station", "pw");
  ASSERT_TRUE(RunLoopUntil([&] { return upload.client.logined && client.client.logined; }, 10));

  std::string frames;
  for (int n : {1074, 1084, 1094, 1005}) frames += RTCM3Frame(RTCM3Payload(n, 60));
  for (char c : frames) module.Decode_Optimized(static_cast<unsigned char>(c));
  ASSERT_TRUE(RunLoopUntil([&] { return ToBoard().size() >= frames.size(); }, 10));
  EXPECT_TRUE(ToBoard() == frames);
  upload.Enable = false;
  upload.Change();
  caster.Enable = false;
  caster.Change();
}

// The station's own caster refusing the station's own clients (REST.md's
// first example with a user it does not know for a mount point online, or
// a mount point no source serves, an upload with a wrong password in
// either version): each client is told why, shows no login, asks a few
// times in what stands for 30 s of a station, and logs the run once with
// the caster's answer.
TEST_F(Client, TheStationsCasterRefusingIsAskedAFewTimesAndLoggedOnceWithItsAnswer) {
  NtripCaster caster;
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  // LOOP is online: its clients are asked for the credential.
  const int source = ConnectLoopback(caster.Port);
  ASSERT_GE(source, 0);
  WriteSome(source, "SOURCE pw /LOOP\r\nSource-Agent: NTRIP test\r\n\r\n");
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return caster.sock.sourceTable.Contains(MountPointInfo("LOOP")); },
                                            10));
  struct Case {
    const char* what;
    int upload_version;  // 0 for the client
    std::string user, mount;
    std::string line;  // the run's one line
  };
  const std::vector<Case> cases = {
      {"client, unknown user", 0, "rover", "LOOP", "login refused: \"HTTP/1.0 401 Unauthorized\"; next attempt in "},
      {"client, mount point no source serves", 0, "station", "NOPE",
       "login refused: mount point not on the caster: \"SOURCETABLE 200 OK\"; next attempt in "},
      {"upload 1.0, wrong password", 1, "station", "LOOP", "login refused: \"ERROR - Bad Password\"; next attempt in "},
      {"upload 2.0, wrong password", 2, "station", "LOOP",
       "login refused: \"HTTP/1.1 401 Unauthorized\"; next attempt in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    NtripServer upload(1, &module);
    upload.Init();
    Vandra::AsyncStream::TCPClient_Login& tcp =
        c.upload_version == 0 ? static_cast<Vandra::AsyncStream::TCPClient_Login&>(client.client) : upload.client;
    TenthOfTheWaits(tcp.backoff);
    if (c.upload_version == 0) {
      Point(caster.Port, c.mount, c.user, "pw");
    } else {
      upload.Enable = true;
      upload.Port = caster.Port;
      upload.ntripVersion = c.upload_version == 1 ? NtripVersion_1 : NtripVersion_2;
      upload.MountPoint = c.mount;
      upload.Username = c.user;
      upload.Password = "wrong";
      upload.Change();
    }
    bool everIn = false;
    Vandra::AsyncStream::RunUntil([&] {
      everIn = everIn || (tcp.logined && tcp.isConnected());
      return false;
    }, kBackoffWindow);
    EXPECT_FALSE(everIn) << "shown connected";
    EXPECT_GE(tcp.backoff.failures(), 3) << "it keeps asking";
    EXPECT_LE(tcp.backoff.failures(), kBackoffAttempts);
    // Beside the settings saved: the run's first line, no line an attempt.
    EXPECT_EQ(FileLines(log, "[" + tcp.name + "]") - FileLines(log, "[" + tcp.name + "] SaveConfig") -
                  FileLines(log, "[" + tcp.name + "] LoadConfig"),
              1);
    EXPECT_EQ(CountLines(log, c.line), 1);
    upload.Enable = false;
    upload.Change();
    client.Enable = false;
    client.Change();
    tcp.backoff = Vandra::Backoff();
  }
  ::close(source);
  caster.Enable = false;
  caster.Change();
}

// The caster's status line alone decides: answers that refuse (or only hold
// "ICY 200 OK" somewhere) bring nothing to the board and one line with the
// caster's words, escaped; an HTTP answer logs in and its chunked body is
// taken apart however its packets cut it, from its first byte on.
TEST_F(Client, TheStatusLineAloneDecidesAndAChunkedStreamReachesTheBoardBare) {
  TestListener listener;
  TenthOfTheWaits(client.client.backoff);
  const std::string frames[] = {RTCM3Frame(RTCM3Payload(1005, 19)), RTCM3Frame(RTCM3Payload(1074, 60)),
                                RTCM3Frame(RTCM3Payload(1084, 44))};
  struct Refusal {
    std::string answer;
    std::string line;
  };
  const std::vector<Refusal> refusals = {
      {"HTTP/1.1 401 Unauthorized ICY 200 OK\r\n\r\n" + frames[0], "\"HTTP/1.1 401 Unauthorized ICY 200 OK\""},
      {"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;X;\r\nENDSOURCETABLE\r\n",
       "mount point not on the caster: \"SOURCETABLE 200 OK\""},
      {"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;X;\r\n",
       "mount point not on the caster: \"HTTP/1.1 200 OK\" with its source table"},
      {"HTTP/1.1 404 Not Found\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", "\"HTTP/1.1 404 Not Found\""},
      {std::string("\xd3\x00\x13 binary\x1b[2J\r\n", 16), "\"\\xd3\\x00\\x13 binary\\x1b[2J\""},
      // An empty status line says nothing: the line shows what came.
      {"\r\n\r\nICY 200 OK\r\n", "\"\\x0d\\x0a\\x0d\\x0aICY 200 OK\\x0d\\x0a\""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    LogCapture log;
    Point(listener.port(), "BASE");
    AcceptRequest(listener);
    WriteSome(peer, r.answer);
    ASSERT_TRUE(RunLoopUntil([&] { return client.client.backoff.failures() > 0; }, 5));
    EXPECT_FALSE(client.client.logined);
    EXPECT_TRUE(ToBoard().empty());
    EXPECT_EQ(CountLines(log, "login refused: " + r.line + "; next attempt in "), 1);
    // The caster's bytes are escaped, 0x80 and above too.
    for (const LogCapture::Line& line : log.Lines())
      if (line.file.find("Login Recv") != std::string::npos || line.file.find("refused") != std::string::npos)
        for (unsigned char ch : line.file) EXPECT_LT(ch, 0x80) << line.file;
    client.Enable = false;
    client.Change();
    ::close(peer);
    peer = -1;
  }

  // NTRIP 2.0: the head, then chunks, cut inside a size line, inside the
  // data and between CR and LF, the first piece in the answer's own read;
  // the board gets the whole stream bare.
  LogCapture log;
  Point(listener.port(), "BASE");
  AcceptRequest(listener);
  std::string body;
  for (const std::string& f : frames) {
    char size[16];
    std::snprintf(size, sizeof size, "%zX;ext=1\r\n", f.size());
    body += size + f + "\r\n";
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\nTransfer-Encoding: Chunked\r\n\r\n";
  const std::size_t first = body.find(frames[0]) + 10;  // inside the first frame
  WriteSome(peer, head + body.substr(0, first));
  ASSERT_TRUE(RunLoopUntil([&] { return client.client.logined; }, 5));
  EXPECT_TRUE(log.Contains("[Ntripclient] Login Recv HTTP/1.1 200 OK\\x0d\\x0a"));
  const std::size_t cuts[] = {first, first + 20, body.find(frames[1]) - 3, body.find(frames[1]) + 7,
                              body.find(frames[2]) - 1, body.size() - 1, body.size()};
  for (std::size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
    WriteSome(peer, body.substr(cuts[i], cuts[i + 1] - cuts[i]));
    // Each piece is one read of the client's before the next is written.
    ASSERT_TRUE(RunLoopUntil([&] {
      int unread = 0;
      return ioctl(client.client.fd, FIONREAD, &unread) == 0 && unread == 0;
    }, 5));
  }
  const std::string stream = frames[0] + frames[1] + frames[2];
  ASSERT_TRUE(RunLoopUntil([&] { return ToBoard().size() >= stream.size(); }, 5));
  RunLoopUntil([] { return false; }, 0.05);
  EXPECT_TRUE(ToBoard() == stream) << ToBoard().size();
}

// A caster that sends without end: the client reads no faster than its
// pace (a few reads a second, no spinning on the few bytes each pass would
// earn), and the flood costs the log file a line or two.
TEST_F(Client, ACasterSendingWithoutEndIsReadAtThePaceAndCostsTheLogAFewLines) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  TempDir dir("ntrip-flood");
  ScriptedCaster caster(dir, {{{"send", "ICY 200 OK\r\n"}, {"flood", "60"}}});
  ASSERT_NE(caster.port(), 0) << ReadFileBytes(dir.file("caster.err"));
  client.pace.rate = 40000;
  client.pace.burst = 16 * 1024;
  Point(caster.port(), "FLOOD");
  ASSERT_TRUE(RunLoopUntil([&] { return client.client.logined; }, 20));
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(3);
  const double seconds = SecondsSince(start);

  std::size_t bytes = 0;
  int reads = 0;
  for (const std::string& body : log.Bodies()) {
    const std::size_t at = body.find("[Ntripclient] Recv ");
    if (at == std::string::npos) continue;
    const std::size_t n = std::stoul(body.substr(at + 19));
    bytes += n;
    reads += n > 0 ? 1 : 0;
  }
  std::printf("[figures] %zu bytes in %d reads in %.1f s at a pace of %.0f B/s\n", bytes, reads, seconds,
              client.pace.rate);
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, client.pace.burst + static_cast<std::size_t>(client.pace.rate * (seconds + 0.2)));
  EXPECT_LE(reads, static_cast<int>(bytes / 4096) + 3) << "reads of a few bytes: the loop spins";
  // At most a line about the board's queue.
  EXPECT_LE(FileLines(log), 1);
  EXPECT_TRUE(client.client.logined && client.client.isConnected());
}

// Casters whose chunked stream lies or ends: the first chunk, in the head's
// own read, reaches the board, and so does every chunk before the fault;
// from the fault on nothing does (no framing byte, no trailer). The stream
// ends with one line that shows the fault, and the caster is asked again
// after the wait, as after any failure.
TEST_F(Client, AChunkedStreamThatBreaksOrEndsIsGivenUpWithOneLineAndAskedAgainAfterTheWait) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  TenthOfTheWaits(client.client.backoff);
  const std::string head =
      "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nHELLO\r\n";
  struct Case {
    const char* what;
    ScriptedCaster::Script rest;  // after the head and its first chunk
    std::string board;
    std::string line;
  };
  const std::string broke = "the caster's stream broke its chunks: ";
  const std::vector<Case> cases = {
      {"a size of 2^80-1", {{"send", "FFFFFFFFFFFFFFFFFFFF\r\n"}, {"repeat", "5\r\nHELLO\r\n", "30"}}, "HELLO",
       broke + "chunk size beyond 64 bits: \"FFFFFFFFFFFFFFFFFFFF\""},
      {"a size of 100 hex digits", {{"send", std::string(100, '7') + "\r\n"}, {"repeat", "5\r\nHELLO\r\n", "30"}},
       "HELLO", broke + "chunk size beyond 64 bits: \"" + std::string(64, '7') + "...\""},
      {"trailers after the last chunk", {{"send", "5\r\nWORLD\r\n0\r\n"}, {"repeat", "ab: trailer text\r\n", "30"}},
       "HELLOWORLD", "the caster ended the stream (its last chunk)"},
      {"junk for a size", {{"send", "zz junk\r\n5\r\nWORLD\r\n"}, {"hold"}}, "HELLO",
       broke + "chunk size line not valid: \"zz junk\""},
      {"a size line without end", {{"repeat", "0123456789", "30"}}, "HELLO",
       broke + "chunk size line longer than 256 bytes: \"" +
           "0123456789012345678901234567890123456789012345678901234567890123...\""},
      {"data without its line end", {{"send", "5\r\nWORLDX\r\n"}, {"hold"}}, "HELLOWORLD",
       broke + "no line end after a chunk's data: \"X\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("ntrip-chunks");
    ScriptedCaster::Script first = {{"send", head}};
    first.insert(first.end(), c.rest.begin(), c.rest.end());
    ScriptedCaster caster(dir, {first, {{"hold"}}});
    ASSERT_NE(caster.port(), 0) << ReadFileBytes(dir.file("caster.err"));
    LogCapture log;
    Point(caster.port(), "M");
    ASSERT_TRUE(RunLoopUntil([&] { return caster.Connected(1); }, 10));
    EXPECT_EQ(ToBoard(), c.board);
    EXPECT_EQ(CountLines(log, "[NtripClient] " + c.line + "; next attempt in "), 1);
    EXPECT_EQ(client.client.backoff.failures(), 1) << "a stream that lied is a failure, asked again after the wait";
    client.Enable = false;
    client.Change();
    client.client.failures.Recovered();  // each case a run of its own
    module.gnssIO->pendingData.clear();
  }
}

// A caster that answers and then falls silent: a stream that flows, one
// epoch after another, is kept whatever its length; once nothing has come
// for the silence limit it is given up with one line and asked again. A
// connection whose stream never flowed has not worked, however long it
// stood: its end is one more failure, and the next request waits.
TEST_F(Client, AStreamSilentForItsLimitIsGivenUpAndAskedAgain) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  TempDir dir("ntrip-silent");
  std::vector<std::string> epochs;
  for (int n = 0; n < 7; ++n) epochs.push_back(RTCM3Frame(RTCM3Payload(1074, 30 + n)));
  // The first epoch in the answer's own read, then one each 0.15 s, then
  // nothing; later connections get the answer alone.
  ScriptedCaster::Script flowing = {{"send", "ICY 200 OK\r\n" + epochs[0]}};
  std::string all = epochs[0];
  for (std::size_t n = 1; n < epochs.size(); ++n) {
    flowing.push_back({"sleep", "0.15"});
    flowing.push_back({"send", epochs[n]});
    all += epochs[n];
  }
  flowing.push_back({"hold"});
  ScriptedCaster caster(dir, {flowing, {{"send", "ICY 200 OK\r\n"}, {"hold"}}});
  ASSERT_NE(caster.port(), 0) << ReadFileBytes(dir.file("caster.err"));
  TenthOfTheWaits(client.client.backoff);
  client.client.backoff.rule.healthy = 0.3;  // shorter than the silence limit
  client.silence_limit = 0.5;
  LogCapture log;
  Point(caster.port(), "M");

  // The stream's 0.9 s outlast the limit; the silence after it does not.
  ASSERT_TRUE(RunLoopUntil([&] { return client.client.failures.running(); }, 10));
  EXPECT_TRUE(ToBoard() == all) << ToBoard().size() << " of " << all.size();
  EXPECT_EQ(CountLines(log, "[NtripClient] the stream brought nothing for 0.5 s; next attempt in "), 1);

  // Silent from its answer on: given up too, and not taken for a
  // connection that worked.
  ASSERT_TRUE(RunLoopUntil([&] { return caster.Connected(2); }, 10));
  EXPECT_GE(client.client.backoff.failures(), 1);
  EXPECT_FALSE(log.Contains("connected again"));
  EXPECT_TRUE(ToBoard() == all);
}
