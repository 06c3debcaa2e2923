// The event-loop TCP client against loopback peers of the test's own:
// peers that accept, refuse, never read, close mid-stream or speak first.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "NetMessages.h"
#include "NetPeer.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Module.h"

using net_messages::Message;
using station_test::CountLines;
using station_test::LogCapture;
using station_test::OpenToward;
using station_test::ReadAll;
using station_test::RunLoopUntil;
using station_test::TestListener;

namespace {

// Records what the client tells its derived class.
class Probe : public Vandra::AsyncStream::TCPClient {
 public:
  Probe() : IO("Probe") {}
  int connects = 0;
  int closes = 0;
  std::string received;
  std::vector<std::string> events;
  void connectedEvent() override {
    ++connects;
    events.push_back("connected");
  }
  void closeEvent() override {
    ++closes;
    events.push_back("close");
  }
  void RecvEvent(std::string& buffer) override {
    received += buffer;
    events.push_back("recv:" + buffer);
    buffer.clear();
  }
};


class TCPClientTest : public station_test::ClientLoopTest {
 protected:
  // Opens the client toward the listener and accepts its connection.
  int Connect(Probe& c, TestListener& l) {
    OpenToward(c, l);
    return station_test::AcceptWhen(l, [&] { return c.connected; });
  }

  // Resets the peer's side `a` of the connection and reads the client's next
  // connection (accepted into `b`) up to the message numbered `last`; the
  // numbers that came, or nothing when a message was cut.
  static std::vector<int> ResetThenRead(TestListener& l, int a, int& b, int last) {
    linger reset{1, 0};
    setsockopt(a, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(a);
    std::string got;
    EXPECT_TRUE(station_test::ReadUntilEndsWith(l, b, got, Message(last)));
    std::vector<int> numbers;
    EXPECT_TRUE(net_messages::Numbers(got, numbers)) << "a message was cut";
    return numbers;
  }

  // Sends numbered messages until the kernel takes no more and bytes wait
  // in send_buffer; returns the next number.
  static int SendUntilStalled(Probe& c) {
    int small = 4096;
    setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    int n = 0;
    while (c.send_buffer.empty() && n < 100000) c.Send(Message(n++));
    EXPECT_FALSE(c.send_buffer.empty()) << "the peer never stalled";
    return n;
  }
};

}  // namespace

TEST_F(TCPClientTest, SendOnAClosedClientQueuesNothing) {
  Probe c;
  EXPECT_EQ(c.Send("abc"), 0);
  EXPECT_TRUE(c.send_buffer.empty());
  EXPECT_TRUE(c.disconnect()) << "no socket: nothing to do";
  EXPECT_EQ(c.closes, 0);
}

TEST_F(TCPClientTest, AcceptedConnectionIsConfirmedOnceAndCarriesData) {
  LogCapture log;
  TestListener l;
  Probe c;
  int a = Connect(c, l);
  ASSERT_GE(a, 0);
  EXPECT_EQ(CountLines(log, "[Probe] Connect success"), 1);
  EXPECT_EQ(c.connects, 1);
  EXPECT_TRUE(c.send_timeout_timer.isOpened()) << "the watchdog runs while connected";
  EXPECT_FALSE(c.connect_timeout_timer.isOpened()) << "the reconnect timer stops";
  const int fd = c.fd;
  c.connect();
  EXPECT_EQ(CountLines(log, "Network_Connect_Nonblock()"), 1) << "no second attempt while connected";
  EXPECT_EQ(c.fd, fd);
  EXPECT_TRUE(c.connected);

  EXPECT_EQ(c.Send("hello"), 5);
  std::string got;
  ASSERT_TRUE(RunLoopUntil([&] { return (got += ReadAll(a)) == "hello"; }));
  ASSERT_EQ(send(a, "world", 5, 0), 5);
  ASSERT_TRUE(RunLoopUntil([&] { return c.received == "world"; }));
  close(a);
}

// The peer's greeting may be read before the writable report of the
// connect: the attempt must still succeed.
TEST_F(TCPClientTest, APeerThatSpeaksFirstIsConnectedAndHeard) {
  TestListener l;
  Probe c;
  OpenToward(c, l);
  pollfd p{l.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  int a = l.TryAccept();
  ASSERT_GE(a, 0);
  ASSERT_EQ(send(a, "greeting", 8, 0), 8);
  ASSERT_TRUE(RunLoopUntil([&] { return c.received == "greeting"; }, 3.0));
  EXPECT_EQ(c.connects, 1);
  close(a);
}

TEST_F(TCPClientTest, ARefusedConnectWaitsBeforeTheNextAttempt) {
  LogCapture log;
  Probe c;
  c.backoff.random = [] { return 0.5; };  // the first wait: 1 s
  c.Set("127.0.0.1", station_test::FreePort());
  auto start = std::chrono::steady_clock::now();
  c.open();
  ASSERT_TRUE(RunLoopUntil([&] { return CountLines(log, "Network_Connect_Nonblock()") >= 2; }));
  EXPECT_GE(station_test::SecondsSince(start), 0.9) << "no immediate retry after a refusal";
  EXPECT_TRUE(log.Contains("!!!! client->fd = -1"));
  EXPECT_EQ(c.connects, 0);
  EXPECT_EQ(c.closes, 0) << "an attempt that never stood has no closeEvent";
}

TEST_F(TCPClientTest, AConnectThatNeverCompletesIsAbandonedAndCloseStopsIt) {
  // A listener whose accept queue is full drops further handshakes.
  TestListener l("127.0.0.1", 0, 0);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage addr{};
  socklen_t len = station_test::MakeAddress("127.0.0.1", l.port(), addr);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), len), 0);

  LogCapture log;
  Probe c;
  c.reconnect_interval = 1;
  OpenToward(c, l);
  ASSERT_TRUE(RunLoopUntil([&] { return CountLines(log, "Network_Connect_Nonblock()") >= 2; }));
  EXPECT_TRUE(log.Contains("[Probe_Reconnect_Timer] !!!! client->fd = "));
  EXPECT_FALSE(c.connected);

  c.close();
  EXPECT_TRUE(log.Contains("[Probe] close() -> disconnect()"));
  EXPECT_EQ(c.fd, -1);
  const int attempts = CountLines(log, "Network_Connect_Nonblock()");
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(1.5);
  EXPECT_EQ(CountLines(log, "Network_Connect_Nonblock()"), attempts) << "nothing reconnects after close";
  EXPECT_EQ(c.closes, 0);
  const size_t lines = log.Lines().size();
  c.close();
  EXPECT_EQ(log.Lines().size(), lines) << "closing a closed client logs nothing";
  close(filler);
}

TEST_F(TCPClientTest, PeerCloseDeliversTheLastBytesThenCloseEventThenReconnectsAtOnce) {
  TestListener l;
  Probe c;
  c.backoff.rule.healthy = 0;  // every connection has worked
  int a = Connect(c, l);
  ASSERT_GE(a, 0);
  ASSERT_EQ(send(a, "bye", 3, 0), 3);
  close(a);
  // A connection that worked: the retry is immediate.
  int b = station_test::AcceptWhen(l, [&] { return c.connects == 2; }, 3.0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(c.events, (std::vector<std::string>{"connected", "recv:bye", "close", "connected"}));
  EXPECT_EQ(c.Send("again"), 5);
  std::string got;
  EXPECT_TRUE(RunLoopUntil([&] { return (got += ReadAll(b)) == "again"; }));
  close(b);
}

TEST_F(TCPClientTest, DestroyingAnOpenClientClosesItsSocket) {
  TestListener l;
  auto c = std::make_unique<Probe>();
  int a = Connect(*c, l);
  ASSERT_GE(a, 0);
  c.reset();
  pollfd p{a, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(recv(a, &byte, 1, 0), 0) << "the peer sees the close";
  close(a);
}

TEST_F(TCPClientTest, SetStoresReopensAndDropsWhatWasQueuedForTheOldPeer) {
  LogCapture log;
  TestListener first("127.0.0.1", 0, 16, 2048);
  TestListener second;
  Probe c;
  c.Set("127.0.0.1", first.port());
  EXPECT_EQ(CountLines(log, "Network_Connect_Nonblock()"), 0) << "a closed client only stores";
  EXPECT_FALSE(c.isOpened());

  int a = Connect(c, first);
  ASSERT_GE(a, 0);
  c.Set("127.0.0.1", first.port());
  EXPECT_EQ(CountLines(log, "close()"), 0) << "the same peer changes nothing";

  SendUntilStalled(c);
  c.Set("127.0.0.1", second.port());
  EXPECT_TRUE(log.Contains("[Probe] close()"));
  EXPECT_TRUE(c.send_buffer.empty());
  EXPECT_TRUE(c.inflight.empty());
  int b = station_test::AcceptWhen(second, [&] { return c.connected; });
  ASSERT_GE(b, 0);
  c.Send("fresh");
  std::string got;
  ASSERT_TRUE(RunLoopUntil([&] { return (got += ReadAll(b)).size() >= 5; }));
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(100);
  got += ReadAll(b);
  EXPECT_EQ(got, "fresh") << "nothing meant for the old peer reaches the new one";
  close(a);
  close(b);
}

TEST_F(TCPClientTest, OverflowDropsTheOldestWholeMessagesAndKeepsTheNewest) {
  Probe c;
  c.reconnect_interval = 60;
  c.Set("127.0.0.1", station_test::FreePort());
  c.open();  // refused: open, never connected, so everything queues
  c.send_buffer_max = 1000;
  c.Send(std::string(400, 'a'));
  c.Send(std::string(400, 'b'));
  c.Send(std::string(400, 'c'));
  EXPECT_EQ(c.send_buffer, std::string(400, 'b') + std::string(400, 'c'));
  c.Send(std::string(1500, 'd'));
  EXPECT_EQ(c.send_buffer, std::string(1500, 'd')) << "a message larger than the cap is kept whole";
  c.close();
}

// A peer that stops reading: the queue is capped by dropping whole
// messages; what finally arrives is whole messages in order, ending with
// the newest.
TEST_F(TCPClientTest, AStalledPeerGetsOnlyWholeMessagesAfterOverflow) {
  TestListener l("127.0.0.1", 0, 16, 2048);
  Probe c;
  c.send_timeout_limit = 1000;  // no reopen during this test
  int a = Connect(c, l);
  ASSERT_GE(a, 0);
  int n = SendUntilStalled(c);
  c.send_buffer_max = 50000;
  for (int i = 0; i < 300; ++i) c.Send(Message(n++));
  EXPECT_LE(c.send_buffer.size(), 50000u + net_messages::kSize);

  std::string got;
  ASSERT_TRUE(station_test::ReadUntilEndsWith(l, a, got, Message(n - 1)));
  std::vector<int> numbers;
  ASSERT_TRUE(net_messages::Numbers(got, numbers)) << "a message was cut";
  EXPECT_FALSE(net_messages::Consecutive(numbers)) << "old messages were dropped";
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
  close(a);
}

// The watchdog ends a connection whose queue stopped draining, as a
// failure, and connects again after a wait; the messages the old peer did
// not acknowledge go first on the new one, whole.
TEST_F(TCPClientTest, AStalledConnectionIsReopenedAndUndeliveredMessagesGoFirst) {
  LogCapture log;
  TestListener l("127.0.0.1", 0, 16, 2048);
  Probe c;
  c.send_timeout_limit = 2;
  int a = Connect(c, l);
  ASSERT_GE(a, 0);
  int n = SendUntilStalled(c);
  const size_t queued = c.send_buffer.size();
  for (int i = 0; i < 5; ++i) c.Send(Message(n++));

  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("[Probe] the peer took no data for 2 s; next attempt in"); }, 10.0));
  int b = -1;
  std::string got;
  ASSERT_TRUE(station_test::ReadUntilEndsWith(l, b, got, Message(n - 1)));
  std::vector<int> numbers;
  ASSERT_TRUE(net_messages::Numbers(got, numbers)) << "the resend began mid-message";
  EXPECT_TRUE(net_messages::Consecutive(numbers));
  EXPECT_GT(got.size(), queued + 5 * net_messages::kSize) << "the unacknowledged messages were sent again";
  close(a);
  close(b);
}

// A reset empties the kernel queue, which then says nothing about what the
// peer got: the messages not known to be delivered must not be forgotten.
TEST_F(TCPClientTest, AfterAResetTheUnacknowledgedMessagesAreSentAgain) {
  TestListener l("127.0.0.1", 0, 16, 2048);
  Probe c;
  c.send_timeout_limit = 1000;
  int a = Connect(c, l);
  ASSERT_GE(a, 0);
  int n = SendUntilStalled(c);
  const size_t pending = c.inflight.size() + c.send_buffer.size();
  ASSERT_GT(c.inflight.size(), 0u);

  int b = -1;
  const std::vector<int> numbers = ResetThenRead(l, a, b, n - 1);
  ASSERT_FALSE(numbers.empty());
  EXPECT_TRUE(net_messages::Consecutive(numbers));
  EXPECT_GE(numbers.size() * net_messages::kSize, pending);
  EXPECT_EQ(c.closes, 1);
  close(b);
}

// ---- what a client holds across an outage ----

// The messages the last connection handed to the kernel, which the peer
// may not have taken, keep the time they were queued, not the time they
// were written: after an outage longer than the bound they are as stale as
// those queued behind them and are dropped, not sent again as new; the
// younger ones go out whole and in order. Here 200 messages wait 7 s for a
// peer that then takes none of them and is reset 9 s later.
TEST_F(TCPClientTest, UndeliveredMessagesKeepTheirAgeAcrossAnOutage) {
  const int port = station_test::FreePort();
  Probe c;
  double now = 0;
  c.queue_clock = [&] { return now; };
  c.send_timeout_limit = 1000;
  station_test::TenthOfTheWaits(c.backoff);
  c.Set("127.0.0.1", port);
  c.open();  // nobody listens yet: held
  int n = 0;
  for (; n < 200; ++n) c.Send(Message(n));
  now = 7;
  TestListener l("127.0.0.1", port, 16, 2048);
  ASSERT_TRUE(l.ok());
  int a = station_test::AcceptWhen(l, [&] { return c.connected; });
  ASSERT_GE(a, 0);
  ASSERT_GT(c.inflight.size(), 0u) << "written on this connection, 7 s old";
  now = 8;
  const int young = n;
  for (int i = 0; i < 3; ++i) c.Send(Message(n++));
  now = 16;  // the reconnect: the first ones are 16 s old, the others 8 s

  int b = -1;
  EXPECT_EQ(ResetThenRead(l, a, b, n - 1), (std::vector<int>{young, young + 1, young + 2}));
  // Those the peer had acknowledged were delivered; the others are stale.
  EXPECT_GT(c.stale_messages, 0u);
  EXPECT_LE(c.stale_messages, 200u);
  EXPECT_EQ(c.stale_bytes, c.stale_messages * net_messages::kSize) << "whole messages";
  close(b);
}

// However often a peer comes back after a long outage, the lines that say
// what was dropped as stale stay five each ten minutes; what the budget
// held back is added up in the next line.
TEST(StaleLog, FiveLinesEachTenMinutesTheRestAddedUpInTheNext) {
  LogCapture log;
  double now = 0;
  Vandra::AsyncStream::StaleLog stale;
  stale.budget.clock = [&] { return now; };
  Vandra::AsyncStream::StaleDrop dropped;
  dropped.Add(100, 20);
  dropped.Add(50, 11);
  stale.Note("Probe", Vandra::AsyncStream::StaleDrop(), 10);  // nothing dropped: no line
  for (int i = 0; i < 8; ++i, now += 30) stale.Note("Probe", dropped, 10);
  const std::string line =
      "[Probe] sending again after an outage: 2 held messages of 150 bytes, 11.0 to 20.0 s old, dropped as older "
      "than 10 s";
  EXPECT_EQ(CountLines(log, line), 5);
  EXPECT_EQ(station_test::FileLines(log), 5);
  now = 601;
  stale.Note("Probe", dropped, 10);
  EXPECT_EQ(CountLines(log, line + " (and 6 messages of 450 bytes at 3 earlier restarts not logged)"), 1);
}

// ---- failures in a row: the waits grow and the log stays short ----

// A peer that accepts and closes every connection, and a closed port:
// each attempt fails, the waits between them grow, and the log tells the
// run once instead of a few lines an attempt.
TEST_F(TCPClientTest, APeerThatFailsEveryAttemptIsTriedLessAndLessOften) {
  struct Case {
    const char* what;
    bool listening;
    const char* first_line;
  };
  for (const Case& k : {Case{"accepts and closes", true, "[Probe] closed by the peer; next attempt in 0."},
                        Case{"closed port", false, "[Probe] connection failed: Connection refused; next attempt in 0."}}) {
    SCOPED_TRACE(k.what);
    LogCapture log;
    TestListener l;
    Probe c;
    station_test::TenthOfTheWaits(c.backoff);
    c.Set("127.0.0.1", k.listening ? l.port() : station_test::FreePort());
    c.open();
    RunLoopUntil([&] {
      const int a = l.TryAccept();
      if (a >= 0) close(a);
      return false;
    }, station_test::kBackoffWindow);
    const int attempts = CountLines(log, "[Probe] Network_Connect_Nonblock()");
    EXPECT_GE(attempts, 3) << "it keeps trying";
    EXPECT_LE(attempts, station_test::kBackoffAttempts);
    EXPECT_EQ(station_test::FileLines(log), 1) << "the run's first line only";
    EXPECT_EQ(CountLines(log, k.first_line), 1);
  }
}

// The run ends in one line once a connection has held, and the next drop
// of a connection that worked is tried again at once.
TEST_F(TCPClientTest, AConnectionThatHeldEndsTheRunAndIsTriedAgainAtOnce) {
  LogCapture log;
  Probe c;
  station_test::TenthOfTheWaits(c.backoff);
  c.backoff.rule.healthy = 1;
  const int port = station_test::FreePort();
  c.Set("127.0.0.1", port);
  c.open();
  ASSERT_TRUE(RunLoopUntil([&] { return c.backoff.failures() >= 2; }, 5));
  TestListener l("127.0.0.1", port);
  ASSERT_TRUE(l.ok());
  int a = station_test::AcceptWhen(l, [&] { return c.connected; }, 5);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("[Probe] connected again after "); }, 5));
  EXPECT_EQ(c.backoff.failures(), 0);
  close(a);
  int b = station_test::AcceptWhen(l, [&] { return c.connects == 2; }, 0.5);
  EXPECT_GE(b, 0) << "a connection that worked is tried again at once";
  close(b);
}
