// The MQTT client against a broker of the test's own on loopback: the
// handshake byte for byte, packets however the broker's bytes are cut,
// refusals and broken streams answered with a growing pause, and a password
// that never reaches the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "MQTTClient.h"
#include "MqttTestBytes.h"
#include "NetPeer.h"

using station_test::Bytes;
using station_test::CountLines;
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
  EXPECT_EQ(CountLines(log, "[MQTTClient] Publish Topic:$dp Payload:6 Bytes"), 1);

  // Two packets in one read, in arrival order.
  ASSERT_TRUE(Answer(fd, Publish("t/2", "two") + Publish("t/3", std::string(300, 'z')), [&] { return got.size() == 3; }));
  EXPECT_EQ(got[1], "t/2=two");
  EXPECT_EQ(got[2], "t/3=" + std::string(300, 'z'));
  EXPECT_EQ(CountLines(log, "Recv Publish Topic:t/"), 3);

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

// A refused CONNACK, or a stream whose packet boundaries are lost, before or
// after the login: the connection dropped, a new attempt after a pause that
// doubles while the failures follow each other, and one log line for the
// run however many of them come.
TEST_F(MqttClientTest, RefusalsAndBrokenStreamsWaitAGrowingPause) {
  struct Case {
    const char* what;
    bool after_login;
    std::string bytes;
    const char* line;  // the run's first line, without its wait
  };
  const std::string too_long = Bytes({0x30, 0xFD, 0xFF, 0x01}) + "payload";
  const std::vector<Case> cases = {
      {"refused", false, Bytes({0x20, 0x02, 0x00, 0x05}), "login refused: CONNACK ERROR Code:5; next attempt in"},
      {"length field", false, Bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "login refused: remaining length longer than 4 bytes; next attempt in"},
      {"too long", false, too_long, "login refused: packet longer than 32768 bytes; next attempt in"},
      {"length field after login", true, Bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "session dropped: remaining length longer than 4 bytes; next attempt in"},
      {"too long after login", true, too_long, "session dropped: packet longer than 32768 bytes; next attempt in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MQTTClient fresh;
    fresh.backoff.random = [] { return 0.5; };  // waits of 1 s, then 2 s
    fresh.SetMqtt("ST01", "station", kPassword);
    OpenToward(fresh, broker);
    for (int round = 1; round <= 2; ++round) {
      int fd = -1;
      ASSERT_TRUE(RunLoopUntil([&] { return (fd = broker.TryAccept()) >= 0; }, 5)) << "attempt " << round;
      if (c.after_login) {
        ASSERT_TRUE(Answer(fd, kAccepted, [&] { return fresh.logined; }));
      }
      ASSERT_TRUE(Answer(fd, c.bytes, [&] { return fresh.backoff.failures() == round; }));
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
