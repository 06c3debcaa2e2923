// The TCP client with login against loopback peers of the test's own:
// peers that accept, refuse, stay silent or answer in pieces.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "NetPeer.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Module.h"

using station_test::CountLines;
using station_test::LogCapture;
using station_test::OpenToward;
using station_test::ReadAll;
using station_test::RunLoopUntil;
using station_test::TestListener;

namespace {

// A text login: the request "LOGIN\r\n", accepted by an answer holding
// "200 OK" (removed with its line), judged once a line has ended when
// wait_for_line is set.
class LoginProbe : public Vandra::AsyncStream::TCPClient_Login {
 public:
  LoginProbe() : IO("Login") {}
  bool accept_empty = false;
  bool wait_for_line = false;
  std::vector<std::string> events;

  bool SendLoginMessage() override {
    write("LOGIN\r\n");
    events.push_back("login");
    return true;
  }
  bool CheckLogin(std::string& buffer) override {
    events.push_back("check:" + buffer);
    if (buffer.empty()) return accept_empty;
    const size_t at = buffer.find("200 OK");
    if (at == std::string::npos) return false;
    const size_t end = buffer.find('\n', at);
    buffer.erase(0, end == std::string::npos ? buffer.size() : end + 1);
    return true;
  }
  void LoginedEvent() override { events.push_back("logined"); }
  void DataRecvEvent(std::string& buffer) override {
    events.push_back("data:" + buffer);
    buffer.clear();
  }
  bool LoginAnswerComplete(const std::string& buffer) override {
    return !wait_for_line || buffer.find('\n') != std::string::npos;
  }
  void closeEvent() override { events.push_back("close"); }
};


class LoginTest : public station_test::ClientLoopTest {
 protected:
  // Waits for the next connection on the listener and for its login request.
  int AcceptLogin(TestListener& l, double seconds = 5.0) {
    int a = -1;
    std::string got;
    EXPECT_TRUE(RunLoopUntil([&] {
      if (a < 0) a = l.TryAccept();
      if (a >= 0) got += ReadAll(a);
      return got.find("LOGIN\r\n") != std::string::npos;
    }, seconds));
    rest = got.size() >= 7 ? got.substr(got.find("LOGIN\r\n") + 7) : "";
    return a;
  }

  // Opens the client toward the listener and takes its first login request.
  int OpenAndAccept(LoginProbe& c, TestListener& l) {
    OpenToward(c, l);
    return AcceptLogin(l);
  }

  std::string rest;  // what followed the login request
};

}  // namespace

TEST_F(LoginTest, AcceptedAtConnectLetsQueuedDataOutRightAfterTheRequest) {
  TestListener l;
  LoginProbe c;
  c.accept_empty = true;
  OpenToward(c, l);
  c.Send("queued");  // open but not yet connected: waits
  int a = AcceptLogin(l);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return (rest += ReadAll(a)) == "queued"; }));
  EXPECT_EQ(c.events, (std::vector<std::string>{"login", "check:", "logined"})) << "logged in before any byte came";
  close(a);
}

TEST_F(LoginTest, DataWaitsForTheLoginAndTheCompletingChunkReachesTheDataHandler) {
  TestListener l;
  LoginProbe c;
  int a = OpenAndAccept(c, l);
  ASSERT_GE(a, 0);
  c.Send("one,");
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(0.2);
  EXPECT_EQ(rest + ReadAll(a), "") << "nothing before the login";

  ASSERT_EQ(send(a, "ICY 200 OK\r\nfirst", 17, 0), 17);
  ASSERT_TRUE(RunLoopUntil([&] { return c.logined; }));
  c.Send("two");
  std::string got;
  ASSERT_TRUE(RunLoopUntil([&] { return (got += ReadAll(a)) == "one,two"; }));
  EXPECT_EQ(c.events, (std::vector<std::string>{"login", "check:", "check:ICY 200 OK\r\nfirst", "logined", "data:first"}));
  EXPECT_FALSE(c.login_timeout_timer.isOpened()) << "data came: the login time-out stops";
  close(a);
}

TEST_F(LoginTest, AnAnswerInPiecesIsJudgedWhenComplete) {
  struct Case {
    std::string first, second;
    bool accepted;
  };
  for (const Case& k : {Case{"ICY 2", "00 OK\r\n", true}, Case{"ERROR - Bad Pass", "word 200\r\n", false}}) {
    SCOPED_TRACE(k.first + k.second);
    TestListener l;
    LoginProbe c;
    c.wait_for_line = true;
    int a = OpenAndAccept(c, l);
    ASSERT_GE(a, 0);
    ASSERT_EQ(send(a, k.first.data(), k.first.size(), 0), static_cast<ssize_t>(k.first.size()));
    ASSERT_TRUE(RunLoopUntil([&] { return c.recv_buffer == k.first; })) << "the piece waits for the rest";
    EXPECT_TRUE(c.connected);
    ASSERT_EQ(send(a, k.second.data(), k.second.size(), 0), static_cast<ssize_t>(k.second.size()));
    ASSERT_TRUE(RunLoopUntil([&] { return c.logined || !c.connected; }));
    EXPECT_EQ(c.logined, k.accepted);
    EXPECT_EQ(c.events[2], "check:" + k.first + k.second) << "one judgement of the whole answer";
    c.close();
    close(a);
  }
}

// A refused login closes the connection, and the next attempts come after
// growing pauses rather than at once; the log tells the first refusal with
// the peer's answer and only counts the others.
TEST_F(LoginTest, ARefusedLoginWaitsLongerBeforeEachNewAttempt) {
  LogCapture log;
  TestListener l;
  LoginProbe c;
  c.backoff.random = [] { return 0.5; };  // waits of 1 s, then 2 s
  OpenToward(c, l);
  std::vector<double> refused_at, accepted_at;
  auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  for (int round = 0; round < 3; ++round) {
    int a = AcceptLogin(l, 8.0);
    ASSERT_GE(a, 0);
    accepted_at.push_back(now());
    ASSERT_EQ(send(a, "401 Unauthorized\r\n", 18, 0), 18);
    ASSERT_TRUE(RunLoopUntil([&] { return !c.connected; }));
    refused_at.push_back(now());
    EXPECT_TRUE(c.recv_buffer.empty());
    close(a);
  }
  EXPECT_EQ(CountLines(log, "[Login] login refused: \"401 Unauthorized\\x0d\\x0a\"; next attempt in 1.0 s"), 1);
  int file_lines = 0;
  for (const auto& line : log.Lines()) file_lines += line.level >= 300 ? 1 : 0;
  EXPECT_EQ(file_lines, 1) << "the later refusals are counted, not logged";
  EXPECT_EQ(c.backoff.failures(), 3);
  EXPECT_GE(accepted_at[1] - refused_at[0], 0.9);
  EXPECT_GE(accepted_at[2] - refused_at[1], 1.9);
  EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "close"), 3);
}

// After a login and a dropped connection, the new connection is guarded
// by the login time-out again: a silent peer is left after it.
TEST_F(LoginTest, ASilentPeerTimesOutOnceAndIsLeftForANewAttempt) {
  LogCapture log;
  TestListener l;
  LoginProbe c;
  c.login_timeout = 1;
  int a = OpenAndAccept(c, l);
  ASSERT_GE(a, 0);
  ASSERT_EQ(send(a, "200 OK\r\n", 8, 0), 8);
  ASSERT_TRUE(RunLoopUntil([&] { return c.logined; }));
  close(a);

  int b = AcceptLogin(l);  // the immediate reconnect; this peer stays silent
  ASSERT_GE(b, 0);
  EXPECT_FALSE(c.logined);
  int d = AcceptLogin(l, 5.0);
  ASSERT_GE(d, 0);
  EXPECT_EQ(CountLines(log, "[Login_Login_Timeout_Timer] Login Timeout!"), 1);
  close(b);
  close(d);
}

TEST_F(LoginTest, CloseDuringTheLoginStopsTheTimeOut) {
  LogCapture log;
  TestListener l;
  LoginProbe c;
  c.login_timeout = 1;
  int a = OpenAndAccept(c, l);
  ASSERT_GE(a, 0);
  c.close();
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(1.5);
  EXPECT_FALSE(log.Contains("Login Timeout!"));
  EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "close"), 1);
  close(a);
}
