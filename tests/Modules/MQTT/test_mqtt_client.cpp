// The MQTT client against a broker of the test's own on loopback: the
// handshake byte for byte, packets however the broker's bytes are cut,
// refusals and broken streams answered with a growing pause, and a password
// that never reaches the log.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ClockedFrames.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "MQTTClient.h"
#include "MqttTestBytes.h"
#include "NetPeer.h"

using station_test::Bytes;
using station_test::CountLines;
using station_test::FileLines;
using station_test::LogCapture;
using station_test::OpenToward;
using station_test::ReadAll;
using station_test::RunLoopUntil;
using station_test::TestListener;
using station_test::WriteSome;
using Vandra_Module::MQTT_CONNECT_Message;
using Vandra_Module::MQTT_Message;
using Vandra_Module::MQTT_Publish_Message;
using Vandra_Module::MQTTClient;

namespace {

const std::string kAccepted = Bytes({0x20, 0x02, 0x00, 0x00});
const std::string kPassword = "S3cret!";

std::string Publish(const std::string& topic, const std::string& payload) {
  return MQTT_Publish_Message(topic, payload).raw;
}

class MqttClientTest : public station_test::ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    ASSERT_TRUE(broker.ok());
    client.reconnect_interval = 1;
    client.Publish_Recv_Event_Callback = [this](MQTT_Publish_Message p) { got.push_back(p.Topic + "=" + p.Payload); };
    client.SetMqtt("ST01", "station", kPassword);
  }

  // Accepts the client's next connection and reads its CONNECT; -1 when
  // none came.
  int AcceptConnect(double seconds = 5) {
    const std::string connect = MQTT_CONNECT_Message(client.ClientID, client.Username, client.Password).raw;
    int fd = -1;
    std::string read;
    const bool ok = RunLoopUntil(
        [&] {
          if (fd < 0) fd = broker.TryAccept();
          if (fd >= 0) read += ReadAll(fd);
          return read.size() >= connect.size();
        },
        seconds);
    EXPECT_TRUE(ok) << "no CONNECT";
    EXPECT_EQ(read, connect);
    return ok ? fd : -1;
  }

  // Sends bytes and runs the loop until `done`.
  bool Answer(int fd, const std::string& bytes, const std::function<bool()>& done) {
    EXPECT_EQ(WriteSome(fd, bytes), bytes.size());
    return RunLoopUntil(done, 5);
  }

  TestListener broker;
  MQTTClient client;
  std::vector<std::string> got;
};

}  // namespace

// The broker's bytes in one read: a PUBLISH before the CONNACK is skipped,
// the CONNACK logs in, the PUBLISH behind it is delivered in the same
// receive; then the queued publication goes out.
TEST_F(MqttClientTest, LogsInAndReceivesWhateverTheChunks) {
  LogCapture log;
  OpenToward(client, broker);
  client.Publish(MQTT_Publish_Message("$dp", "queued"));
  const int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "") << "nothing before the login";

  std::string out;
  ASSERT_TRUE(Answer(fd, Publish("early", "x") + kAccepted + Publish("t/1", "one"), [&] {
    out += ReadAll(fd);
    return client.logined && !got.empty() && !out.empty();
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"t/1=one"}));
  EXPECT_EQ(out, Publish("$dp", "queued"));
  // Held, not published, until the session stood; then it went out with a
  // line for the console.
  EXPECT_EQ(CountLines(log, "] Publish"), 0);
  EXPECT_EQ(CountLines(log, "[MQTTClient] held while no session stood: 1 publications of 13 bytes go out now, 0 older"),
            1);
  EXPECT_EQ(FileLines(log, "held while"), 0);
  // Published while the session stands: a routine line, console only.
  client.Publish(MQTT_Publish_Message("$dp", "live"));
  ASSERT_TRUE(RunLoopUntil([&] { return (out += ReadAll(fd)).size() == 13 + 11; }, 5));
  EXPECT_EQ(CountLines(log, "[MQTTClient] Publish Topic:$dp Payload:4 Bytes"), 1);
  EXPECT_EQ(FileLines(log, "Publish"), 0);

  // Two packets in one read, in arrival order.
  ASSERT_TRUE(Answer(fd, Publish("t/2", "two") + Publish("t/3", std::string(300, 'z')), [&] { return got.size() == 3; }));
  EXPECT_EQ(got[1], "t/2=two");
  EXPECT_EQ(got[2], "t/3=" + std::string(300, 'z'));
  EXPECT_EQ(CountLines(log, "Recv Publish Topic:t/"), 3);
  EXPECT_EQ(FileLines(log, "Recv Publish"), 0);

  // One packet over many reads: each byte waits in the framer for the rest.
  const std::string split = Publish("t/4", std::string(200, 'y'));
  for (std::size_t i = 0; i + 1 < split.size(); ++i)
    ASSERT_TRUE(Answer(fd, split.substr(i, 1), [&] { return client.Decoder.buffer.size() == i + 1; })) << i;
  ASSERT_TRUE(Answer(fd, split.substr(split.size() - 1), [&] { return got.size() == 4; }));
  EXPECT_EQ(got[3], "t/4=" + std::string(200, 'y'));
  EXPECT_TRUE(client.Decoder.buffer.empty());

  // The CONNECT was dumped with its password masked, and no line shows it.
  const MQTT_CONNECT_Message connect("ST01", "station", kPassword);
  std::vector<char> dump(65536, '\0');
  Vandra::Logger::DEBUG_OUTPUT_BINS(reinterpret_cast<const unsigned char*>(connect.MaskedRaw().data()),
                                    static_cast<int>(connect.raw.size()), dump.data());
  bool masked_dump = false;
  for (const LogCapture::Line& line : log.Lines()) {
    masked_dump = masked_dump || line.console.find(dump.data()) != std::string::npos;
    EXPECT_EQ(line.console.find(kPassword), std::string::npos) << line.console;
    EXPECT_EQ(line.file.find(kPassword), std::string::npos) << line.file;
  }
  EXPECT_TRUE(masked_dump);
  ::close(fd);
}

// Publications made before the broker accepted the login are not written
// and not logged as published; only the newest 64 KiB of them are held, and
// once the session stands they go out oldest first with one line that
// counts what was dropped (in the log folder: the platform lost data).
TEST_F(MqttClientTest, PublicationsBeforeTheLoginAreHeldWithinABound) {
  LogCapture log;
  OpenToward(client, broker);
  const int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    sent.push_back(Publish("$dp", std::to_string(i) + std::string(1000, 'p')));
    client.PublishEncoded(sent.back());
  }
  RunLoopUntil([] { return false; }, 0.1);
  EXPECT_EQ(ReadAll(fd), "") << "nothing before the CONNACK";
  EXPECT_EQ(CountLines(log, "Publish"), 0);
  const std::size_t each = sent[50].size();
  const std::size_t kept = MQTTClient::kHeldMax / each;
  EXPECT_EQ(client.Held(), kept);
  EXPECT_EQ(client.HeldBytes(), kept * each);

  std::string expected;
  for (std::size_t i = sent.size() - kept; i < sent.size(); ++i) expected += sent[i];
  std::string out;
  ASSERT_TRUE(Answer(fd, kAccepted, [&] { return (out += ReadAll(fd)).size() >= expected.size(); }));
  EXPECT_TRUE(out == expected) << "the newest, oldest first";
  EXPECT_EQ(client.Held(), 0u);
  const std::string line = "held while no session stood: " + std::to_string(kept) + " publications of " +
                           std::to_string(kept * each) + " bytes go out now, " + std::to_string(100 - kept) +
                           " older ones";
  EXPECT_EQ(FileLines(log, line), 1);
  ::close(fd);
}

// Held publications keep the time they were made: at the next login those
// more than 10 s old by then are dropped, told in one line of their own,
// and the rest go out oldest first, counted in the held line. After a
// minute without a broker the first to go out is 10 s old; after three
// seconds none is dropped. One publication comes each second of the test's
// clock, which stamps the held ones; the CONNACK comes a second after the
// connection.
TEST_F(MqttClientTest, AtTheLoginHeldPublicationsOlderThanTenSecondsAreDropped) {
  LogCapture log;
  station_test::ClockedFrames made;
  client.queue_clock = [&] { return made.now; };
  auto publication = [](int n) {
    char payload[8];
    std::snprintf(payload, sizeof payload, "%03d", n);
    return Publish("$dp", payload);
  };
  OpenToward(client, broker);
  for (const int outage : {60, 3}) {
    SCOPED_TRACE(std::to_string(outage) + " s without a broker");
    const int first = made.next;
    made.Feed(outage, [&](int n) { client.PublishEncoded(publication(n)); });
    const int fd = AcceptConnect(10);
    ASSERT_GE(fd, 0);
    made.now += 1;
    const double back = made.now;  // the CONNACK
    const std::vector<int> kept = made.Current(first, back);
    ASSERT_FALSE(kept.empty());
    std::string expected;
    for (int n : kept) expected += publication(n);
    std::string out;
    ASSERT_TRUE(Answer(fd, kAccepted, [&] { return (out += ReadAll(fd)).size() >= expected.size(); }));
    EXPECT_EQ(out, expected);
    const std::size_t each = publication(0).size();
    EXPECT_EQ(CountLines(log, "[MQTTClient] held while no session stood: " + std::to_string(kept.size()) +
                                  " publications of " + std::to_string(kept.size() * each) +
                                  " bytes go out now, 0 older"),
              1);
    if (outage > 10) {
      EXPECT_EQ(made.Age(kept.front(), back), 10) << "the oldest that went out";
      EXPECT_EQ(kept.front() - first, 51);
      EXPECT_EQ(CountLines(log, "[MQTTClient] sending again after an outage: 51 held messages of " +
                                    std::to_string(51 * each) +
                                    " bytes, 11.0 to 61.0 s old, dropped as older than 10 s"),
                1);
    } else {
      EXPECT_EQ(kept.front(), first) << "nothing dropped";
    }
    ::close(fd);
    ASSERT_TRUE(RunLoopUntil([&] { return !client.connected; }, 5));
  }
  EXPECT_EQ(CountLines(log, "sending again after an outage"), 1) << "the short outage drops nothing";
  EXPECT_EQ(client.stale_messages, 51u);
}

// A CONNACK cut into single bytes still logs in: the answer is judged only
// once it is whole.
TEST_F(MqttClientTest, ConnackOverManyReads) {
  OpenToward(client, broker);
  const int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  for (std::size_t i = 0; i + 1 < kAccepted.size(); ++i)
    ASSERT_TRUE(Answer(fd, kAccepted.substr(i, 1), [&] { return client.recv_buffer.size() == i + 1; })) << i;
  EXPECT_FALSE(client.logined);
  ASSERT_TRUE(Answer(fd, kAccepted.substr(3), [&] { return client.logined; }));
  EXPECT_TRUE(client.isConnected());
  ::close(fd);
}

// Bytes of a packet the old connection left unfinished are not framed with
// the new connection's CONNACK.
TEST_F(MqttClientTest, NewConnectionStartsWithAnEmptyFramer) {
  OpenToward(client, broker);
  int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Answer(fd, kAccepted + Bytes({0x30, 0x40, 0x00}), [&] { return client.Decoder.buffer.size() == 3; }));
  ::close(fd);
  fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Answer(fd, kAccepted, [&] { return client.logined; }));
  ASSERT_TRUE(Answer(fd, Publish("t", "fresh"), [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"t=fresh"}));
  ::close(fd);
}

// A refused CONNACK, or a stream whose packet boundaries are lost or whose
// header the protocol forbids, before or after the login: the packets in
// front of the fault taken, the connection dropped, a new attempt after a
// pause that doubles while the failures follow each other, and one log
// line for the run however many of them come.
TEST_F(MqttClientTest, RefusalsAndBrokenStreamsWaitAGrowingPause) {
  struct Case {
    const char* what;
    bool after_login;
    std::string bytes;
    const char* line;  // the run's first line, without its wait
    std::vector<std::string> delivered;
  };
  const std::string too_long = Bytes({0x30, 0xFD, 0xFF, 0x01}) + "payload";
  const std::string one = Publish("t/1", "one");
  const std::string two = Publish("t/2", "two");
  const std::vector<Case> cases = {
      {"refused", false, Bytes({0x20, 0x02, 0x00, 0x05}), "login refused: CONNACK ERROR Code:5; next attempt in", {}},
      {"length field", false, Bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "login refused: remaining length longer than 4 bytes; next attempt in", {}},
      {"too long", false, too_long, "login refused: packet longer than 32768 bytes; next attempt in", {}},
      {"zero byte before the CONNACK", false, Bytes({0x00}) + kAccepted,
       "login refused: reserved packet type 0 (first byte \\x00); next attempt in", {}},
      {"length field after login", true, Bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "session dropped: remaining length longer than 4 bytes; next attempt in", {}},
      {"too long after login", true, too_long, "session dropped: packet longer than 32768 bytes; next attempt in", {}},
      {"zero byte between packets", true, one + Bytes({0x00}) + two,
       "session dropped: reserved packet type 0 (first byte \\x00); next attempt in", {"t/1=one"}},
      {"type 15 after packets", true, one + two + Bytes({0xF0, 0x00}) + one,
       "session dropped: reserved packet type 15 (first byte \\xf0); next attempt in", {"t/1=one", "t/2=two"}},
      {"PUBLISH with QoS 3", true, one + Bytes({0x36, 0x05, 0x00, 0x01, 't', 0x00, 0x01}),
       "session dropped: flags 6 not allowed for packet type 3 (first byte \\x36); next attempt in", {"t/1=one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MQTTClient fresh;
    std::vector<std::string> delivered;
    fresh.Publish_Recv_Event_Callback = [&](MQTT_Publish_Message p) { delivered.push_back(p.Topic + "=" + p.Payload); };
    fresh.backoff.random = [] { return 0.5; };  // waits of 1 s, then 2 s
    fresh.SetMqtt("ST01", "station", kPassword);
    OpenToward(fresh, broker);
    for (int round = 1; round <= 2; ++round) {
      int fd = -1;
      ASSERT_TRUE(RunLoopUntil([&] { return (fd = broker.TryAccept()) >= 0; }, 5)) << "attempt " << round;
      if (c.after_login) {
        ASSERT_TRUE(Answer(fd, kAccepted, [&] { return fresh.logined; }));
      }
      delivered.clear();
      ASSERT_TRUE(Answer(fd, c.bytes, [&] { return fresh.backoff.failures() == round; }));
      EXPECT_EQ(delivered, c.delivered);
      EXPECT_EQ(CountLines(log, c.line), 1) << "logged when the run starts, then counted";
      EXPECT_FALSE(fresh.isConnected());
      bool closed = false;
      ReadAll(fd, &closed);
      EXPECT_TRUE(closed);
      ::close(fd);
    }
    fresh.close();
  }
}

TEST_F(MqttClientTest, NewIdentityReconnectsTheSameDoesNot) {
  OpenToward(client, broker);
  int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Answer(fd, kAccepted, [&] { return client.logined; }));

  client.SetMqtt("ST01", "station", kPassword);
  RunLoopUntil([] { return false; }, 0.2);
  EXPECT_TRUE(client.logined);
  EXPECT_LT(broker.TryAccept(), 0);

  client.SetMqtt("ST01", "station", "changed");
  bool closed = false;
  RunLoopUntil([&] {
    ReadAll(fd, &closed);
    return closed;
  }, 5);
  EXPECT_TRUE(closed);
  ::close(fd);
  fd = AcceptConnect();  // with the new password
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

// A broker that sends much at once: every packet of a read comes out whole,
// however many the read carries and up to the longest packet the framer
// holds (32,768 bytes); a packet longer than that ends the session after
// the packets before it, with a line that says why.
TEST_F(MqttClientTest, AReadCarryingManyPacketsLosesNone) {
  struct Case {
    const char* what;
    std::vector<std::string> packets;  // sent in one send
    bool too_long_last;                 // the last one is refused
  };
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Publish("burst/" + std::to_string(i), std::string(10000, 'a' + i)));
  // 32,209 bytes on the wire, and the longest one that fits.
  const std::string near_limit = Publish("big", std::string(32209 - 4 - 5, 'b'));
  const std::string at_limit = Publish("max", std::string(32768 - 4 - 5, 'm'));
  ASSERT_EQ(near_limit.size(), 32209u);
  ASSERT_EQ(at_limit.size(), 32768u);
  const std::string over_limit = Publish("over", std::string(32768 - 4 - 6 + 1, 'o'));
  const std::vector<Case> cases = {
      {"ten of 10 KB", ten, false},
      {"three of 32,209 bytes", {near_limit, near_limit, near_limit}, false},
      {"the longest beside small ones", {Publish("s/1", "x"), at_limit, Publish("s/2", "y")}, false},
      {"one too long behind good ones", {ten[0], near_limit, over_limit}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    got.clear();
    MQTTClient fresh;
    // Reads as large as the login's (256 KiB): the pace of a session would
    // cut the burst into reads of a few KiB.
    fresh.pace.burst = 256 * 1024;
    fresh.pace.rate = 1e9;
    fresh.Publish_Recv_Event_Callback = [this](MQTT_Publish_Message p) { got.push_back(p.raw); };
    fresh.SetMqtt("ST01", "station", kPassword);
    OpenToward(fresh, broker);
    int fd = -1;
    ASSERT_TRUE(RunLoopUntil([&] { return (fd = broker.TryAccept()) >= 0; }, 5));
    ASSERT_TRUE(Answer(fd, kAccepted, [&] { return fresh.logined; }));
    std::string burst;
    for (const std::string& p : c.packets) burst += p;
    ASSERT_EQ(WriteSome(fd, burst), burst.size()) << "one send";
    const std::size_t whole = c.packets.size() - (c.too_long_last ? 1 : 0);
    RunLoopUntil([&] { return got.size() >= whole && (!c.too_long_last || !fresh.isConnected()); }, 10);
    ASSERT_EQ(got.size(), whole);
    for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(got[i], c.packets[i]) << i;
    EXPECT_EQ(fresh.isConnected(), !c.too_long_last);
    EXPECT_EQ(CountLines(log, "session dropped: packet longer than 32768 bytes"), c.too_long_last ? 1 : 0);
    EXPECT_EQ(CountLines(log, "Message.length()"), 0);
    ::close(fd);
    fresh.close();
  }
}

// What the broker sends goes into log lines escaped (bytes that are not
// UTF-8 and control bytes, as \xHH), so that the hour's file stays UTF-8 and
// one line per line; and whatever the broker makes the station log goes
// through the budget of peers that have not authenticated.
TEST_F(MqttClientTest, BrokerBytesAreEscapedAndBudgeted) {
  LogCapture log;
  OpenToward(client, broker);
  const int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  const std::string topic = std::string("\xff\xfe/st\xe9/\x80") + "\x1b[31m\n01-00:00:00.000 [ERROR!!] forged/温度";
  ASSERT_TRUE(Answer(fd, kAccepted + Publish(topic, "x"), [&] { return got.size() == 1; }));
  EXPECT_TRUE(log.ContainsOneLine(
      "Recv Publish Topic:\\xff\\xfe/st\\xe9/\\x80\\x1b[31m\\x0a01-00:00:00.000 [ERROR!!] forged/温度 Payload:1 Bytes"));

  // A broker that breaks its stream: the line that says so is a stranger's.
  ASSERT_TRUE(Answer(fd, Bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), [&] { return !client.isConnected(); }));
  int budgeted = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.level < 300) continue;
    if (line.file.find("session dropped") != std::string::npos) {
      ++budgeted;
      EXPECT_TRUE(line.stranger) << line.file;
    }
  }
  EXPECT_EQ(budgeted, 1);
  ::close(fd);
}

// A broker that publishes without end, though the station subscribed to
// nothing: the session reads no more than its pace lets through (the rest
// waits in TCP, holding the broker back), the loop stays free for its
// timers, and the session stands and goes on publishing. The pace runs on
// the test's clock: while it stands still, nothing more is read.
TEST_F(MqttClientTest, ABrokerThatFloodsIsReadAtThePace) {
  double now = 1000;
  client.pace.clock = [&] { return now; };
  std::size_t delivered = 0;
  client.Publish_Recv_Event_Callback = [&](MQTT_Publish_Message) { ++delivered; };
  OpenToward(client, broker);
  const int fd = AcceptConnect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Answer(fd, kAccepted, [&] { return client.logined; }));

  const std::string packet = Publish("flood/topic", std::string(100, 'f'));
  std::string block;
  while (block.size() < 64 * 1024) block += packet;
  std::size_t at = 0;
  uint64_t written = 0;
  bool held_back = false;  // a write of the broker's found its socket full
  const auto flood = [&] {
    for (;;) {
      const ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) {
        held_back = true;
        return;
      }
      written += static_cast<uint64_t>(n);
      at = (at + static_cast<std::size_t>(n)) % block.size();
    }
  };
  const auto read = [&] { return delivered * packet.size() + client.Decoder.Pending(); };
  int ticks = 0;
  Vandra::V2::AsyncStream::Timer tick;
  tick.ExpireEvent_Callback = [&](int n) { ticks += n; };
  tick.Set(0.1, false, false, true);
  tick.open();
  // Runs the loop, flooding, for `count` ticks of the timer: the loop is
  // free for it, and the pace's resume timer has had its turn.
  const auto flood_for_ticks = [&](int count) {
    const int until = ticks + count;
    return RunLoopUntil([&] {
      flood();
      return ticks >= until;
    }, 30);
  };

  // The burst, then nothing while the pace's clock stands.
  ASSERT_TRUE(RunLoopUntil([&] {
    flood();
    return held_back && read() + packet.size() > MQTTClient::kReadBurst;
  }, 10));
  ASSERT_TRUE(flood_for_ticks(15));
  const std::size_t burst = read();
  EXPECT_LE(burst, MQTTClient::kReadBurst);

  // Two seconds of the clock let two seconds' worth through.
  now += 2;
  const std::size_t earned = static_cast<std::size_t>(2 * MQTTClient::kReadRate);
  ASSERT_TRUE(RunLoopUntil([&] {
    flood();
    return read() + packet.size() > burst + earned;
  }, 10));
  ASSERT_TRUE(flood_for_ticks(15));
  EXPECT_LE(read(), burst + earned);
  EXPECT_GT(written, read() + 64 * 1024) << "the rest waits in TCP";
  std::printf("[figures] flooding broker: it wrote %llu bytes, the client read %zu (burst %zu, 2 s %zu)\n",
              static_cast<unsigned long long>(written), read(), burst, earned);

  // The session stands and publishes through the flood.
  ASSERT_TRUE(client.SessionStands());
  client.Publish(MQTT_Publish_Message("$dp", "in the flood"));
  std::string out;
  ASSERT_TRUE(RunLoopUntil([&] { return (out += ReadAll(fd)).size() >= 16; }, 5));
  EXPECT_EQ(out, Publish("$dp", "in the flood"));
  tick.close();
  ::close(fd);
}
