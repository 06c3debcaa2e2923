// The NTRIP client: its request, its login, the corrections it hands to the
// board (the link's queue, read from a pty-backed module in command mode)
// and the GGA sentence it reports each second while logged in; and the
// station's whole road: its upload through its own caster back into its
// client.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CasterStart.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "PtyPair.h"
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

  // Bytes in the answer's own packet are dropped; later ones go whole.
  const std::string rtcm = RTCM3Frame(RTCM3Payload(1005, 19));
  WriteSome(peer, "ICY 200 OK\r\nleftover");
  ASSERT_TRUE(RunLoopUntil([&] { return client.client.logined; }, 5));
  EXPECT_TRUE(log.Contains("Login Recv ICY 200 OK\\x0d\\x0a")) << "the caster's line breaks escaped";
  WriteSome(peer, rtcm);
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

  // After the connection is lost: nothing until the next login, and an
  // answer without "ICY 200 OK" is no login.
  ::close(peer);
  peer = -1;
  client.client.reconnect_interval = 1;
  AcceptRequest(listener);
  WriteSome(peer, "HTTP/1.1 200 OK\r\n\r\nnot corrections");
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

// The station's own caster refusing a credential (REST.md's first example
// with a user it does not know, an upload with a wrong password in either
// version): it closes without an answer, and each client asks a few times
// in what stands for 30 s of a station, with one log line for the run.
TEST_F(Client, ACredentialTheStationsCasterRefusesIsAskedAFewTimesAndLoggedOnce) {
  NtripCaster caster;
  ASSERT_TRUE(StartCaster(caster, "station", "pw"));
  struct Case {
    const char* what;
    int upload_version;  // 0 for the client
  };
  for (const Case& c : {Case{"client, unknown user", 0}, Case{"upload 1.0, wrong password", 1},
                        Case{"upload 2.0, wrong password", 2}}) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    NtripServer upload(1, &module);
    upload.Init();
    Vandra::AsyncStream::TCPClient& tcp =
        c.upload_version == 0 ? static_cast<Vandra::AsyncStream::TCPClient&>(client.client) : upload.client;
    TenthOfTheWaits(tcp.backoff);
    if (c.upload_version == 0) {
      Point(caster.Port, "LOOP", "rover", "pw");
    } else {
      upload.Enable = true;
      upload.Port = caster.Port;
      upload.ntripVersion = c.upload_version == 1 ? NtripVersion_1 : NtripVersion_2;
      upload.MountPoint = "LOOP";
      upload.Username = "station";
      upload.Password = "wrong";
      upload.Change();
    }
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(kBackoffWindow);
    EXPECT_GE(tcp.backoff.failures(), 3) << "it keeps asking";
    EXPECT_LE(tcp.backoff.failures(), kBackoffAttempts);
    // Beside the settings saved: the run's first line, no line an attempt.
    EXPECT_EQ(FileLines(log, "[" + tcp.name + "]") - FileLines(log, "[" + tcp.name + "] SaveConfig") -
                  FileLines(log, "[" + tcp.name + "] LoadConfig"),
              1);
    EXPECT_EQ(CountLines(log, "[" + tcp.name + "] closed by the peer before answering the login; next attempt in "), 1);
    upload.Enable = false;
    upload.Change();
    client.Enable = false;
    client.Change();
    tcp.backoff = Vandra::Backoff();
  }
  caster.Enable = false;
  caster.Change();
}
