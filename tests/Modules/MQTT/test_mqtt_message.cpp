// The MQTT packet codec: remaining lengths, the three packet kinds byte for
// byte, and what the packet class hands the buffered framer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MQTT_Message.h"
#include "MqttTestBytes.h"
#include "Vandra_Message_Decoder.h"

using station_test::Bytes;
using Vandra_Module::MQTT_CONNACK_Message;
using Vandra_Module::MQTT_CONNECT_Message;
using Vandra_Module::MQTT_Message;
using Vandra_Module::MQTT_Publish_Message;

TEST(MqttCodec, RemainingLengthBothWays) {
  struct Case {
    int length;
    std::string field;
  };
  const std::vector<Case> cases = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7F})},
      {128, Bytes({0x80, 0x01})},
      {16383, Bytes({0xFF, 0x7F})},
      {16384, Bytes({0x80, 0x80, 0x01})},
      {2097152, Bytes({0x80, 0x80, 0x80, 0x01})},
      {268435455, Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MQTT_Message::MQTTLength(c.length), c.field) << c.length;
    EXPECT_EQ(MQTT_Message::MQTTLength(c.field + "tail"), c.length) << c.length;
  }
  // A field that ends too soon or runs past four bytes has no value.
  EXPECT_EQ(MQTT_Message::MQTTLength(Bytes({0x80, 0x80})), -1);
  EXPECT_EQ(MQTT_Message::MQTTLength(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01})), -1);
}

TEST(MqttCodec, PacketsAreEncodedByteForByte) {
  EXPECT_EQ(MQTT_Message(3, "abc").raw, Bytes({0x30, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(MQTT_Message(12, "").raw, Bytes({0xC0, 0x00}));
  EXPECT_EQ(MQTT_Message(3, std::string(200, 'x')).raw.substr(0, 3), Bytes({0x30, 0xC8, 0x01}));

  // User name and password flags stand even when both are empty.
  const MQTT_CONNECT_Message bare("abc", "", "");
  EXPECT_EQ(bare.raw, Bytes({0x10, 0x13, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0xC2, 0x07, 0x08, 0x00, 0x03, 'a', 'b',
                             'c', 0x00, 0x00, 0x00, 0x00}));
  const MQTT_CONNECT_Message full("ST01", "user", "pw!");
  EXPECT_EQ(full.raw.substr(12), Bytes({0x00, 0x04, 'S', 'T', '0', '1', 0x00, 0x04, 'u', 's', 'e', 'r', 0x00, 0x03,
                                        'p', 'w', '!'}));
  EXPECT_EQ(full.Packet_Type, 1);
  // A dump masks exactly the password's bytes.
  EXPECT_EQ(full.MaskedRaw(), full.raw.substr(0, full.raw.size() - 3) + "***");

  const MQTT_Publish_Message publish("a/b", std::string("\x00\x01", 2));
  EXPECT_EQ(publish.raw, Bytes({0x30, 0x07, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x01}));
}

// _Decode as the framer calls it: the buffer from the packet's first byte.
TEST(MqttCodec, DecodeCutsExactlyOnePacket) {
  struct Case {
    std::string buffer;
    int result;
    std::string packet;  // what is left in the argument on success
    int type;
    int qos;
    std::string body;
  };
  const std::string connack = Bytes({0x20, 0x02, 0x00, 0x00});
  const std::vector<Case> cases = {
      {connack + Bytes({0x30, 0x05, 0x00}), 1, connack, 2, 0, Bytes({0x00, 0x00})},
      {Bytes({0xD0, 0x00, 0x30}), 1, Bytes({0xD0, 0x00}), 13, 0, ""},
      {Bytes({0x32, 0x01, 'z'}), 1, Bytes({0x32, 0x01, 'z'}), 3, 1, "z"},
      {Bytes({0x20}), Vandra::Decode_Need_More, "", 0, 0, ""},
      {Bytes({0x20, 0x02, 0x00}), Vandra::Decode_Need_More, "", 0, 0, ""},
      {Bytes({0x30, 0x80}), Vandra::Decode_Need_More, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    MQTT_Message m;
    std::string work = c.buffer;
    EXPECT_EQ(m._Decode(work), c.result) << testing::PrintToString(c.buffer);
    if (c.result != 1) continue;
    EXPECT_EQ(work, c.packet);
    EXPECT_EQ(m.Packet_Type, c.type);
    EXPECT_EQ(m.Qos, c.qos);
    EXPECT_EQ(m.Body, c.body);
    EXPECT_EQ(m.Fault, Vandra_Module::MQTT_Fault_None);
  }
  // Once the length is known, the framer is told how many bytes to wait for.
  MQTT_Message waiting;
  std::string part = Bytes({0x30, 0x80, 0x01, 0x00});
  EXPECT_EQ(waiting._Decode(part), Vandra::Decode_Need_More);
  EXPECT_EQ(waiting.wanted_length, 3 + 128);
}

// A stream whose packet boundaries are lost, or whose fixed header MQTT
// 3.1.1 forbids, comes out as one packet marked with the fault and holding
// everything offered, whatever the chunking: the client then drops the
// connection. A reserved type is known from its first byte alone.
TEST(MqttCodec, UnframeableStreamsComeOutAsFaultPackets) {
  using Vandra_Module::MQTT_Fault_Flags;
  using Vandra_Module::MQTT_Fault_Length_Field;
  using Vandra_Module::MQTT_Fault_Reserved_Type;
  using Vandra_Module::MQTT_Fault_Too_Long;
  struct Case {
    std::string stream;
    int fault;
    const char* text;
  };
  const std::string publish = MQTT_Publish_Message("t", "after").raw;
  const std::vector<Case> cases = {
      {Bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}) + "rest", MQTT_Fault_Length_Field,
       "remaining length longer than 4 bytes"},
      // 32,768 bytes is the most the framer holds: 1 + 3 + 32,765 is one too many.
      {Bytes({0x30, 0xFD, 0xFF, 0x01}) + std::string(100, 'p'), MQTT_Fault_Too_Long,
       "packet longer than 32768 bytes"},
      // A stray zero byte would take the PUBLISH's first byte for its length.
      {Bytes({0x00}) + publish, MQTT_Fault_Reserved_Type, "reserved packet type 0 (first byte \\x00)"},
      {Bytes({0x0F, 0x00}), MQTT_Fault_Reserved_Type, "reserved packet type 0 (first byte \\x0f)"},
      {Bytes({0xF0, 0x00}) + publish, MQTT_Fault_Reserved_Type, "reserved packet type 15 (first byte \\xf0)"},
      {Bytes({0x36, 0x03, 0x00, 0x01, 't'}), MQTT_Fault_Flags,
       "flags 6 not allowed for packet type 3 (first byte \\x36)"},
      {Bytes({0x21, 0x02, 0x00, 0x00}), MQTT_Fault_Flags, "flags 1 not allowed for packet type 2 (first byte \\x21)"},
      {Bytes({0x60, 0x02, 0x00, 0x01}), MQTT_Fault_Flags, "flags 0 not allowed for packet type 6 (first byte \\x60)"},
      {Bytes({0xD8, 0x00}), MQTT_Fault_Flags, "flags 8 not allowed for packet type 13 (first byte \\xd8)"},
  };
  for (const Case& c : cases) {
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, c.stream.size()}) {
      Vandra::Message_Decoder<MQTT_Message> d;
      d.add(c.stream.substr(0, cut));
      if (!d.any()) d.add(c.stream.substr(cut));
      ASSERT_TRUE(d.any()) << c.text << " cut " << cut;
      const MQTT_Message m = d.get();
      EXPECT_EQ(m.Fault, c.fault) << c.text;
      EXPECT_EQ(m.FaultText(), c.text);
      EXPECT_TRUE(m.Body.empty());
      EXPECT_EQ(m.raw, c.stream.substr(0, m.raw.size()));
      EXPECT_FALSE(d.any());
    }
  }
  // The flags each type fixes, and every flag a PUBLISH may carry.
  for (int head : {0x10, 0x20, 0x30, 0x33, 0x3B, 0x3D, 0x40, 0x50, 0x62, 0x70, 0x82, 0x90, 0xA2, 0xB0, 0xC0, 0xD0,
                   0xE0}) {
    Vandra::Message_Decoder<MQTT_Message> d;
    d.add(Bytes({head, 0x04, 0x00, 0x01, 't', 'x'}));
    ASSERT_TRUE(d.any()) << head;
    EXPECT_EQ(d.get().Fault, Vandra_Module::MQTT_Fault_None) << head;
  }
  // The largest packet the framer holds still frames.
  const std::string largest = MQTT_Message(3, std::string(32768 - 4, 'q')).raw;
  ASSERT_EQ(largest.size(), 32768u);
  Vandra::Message_Decoder<MQTT_Message> d;
  d.add(largest);
  ASSERT_TRUE(d.any());
  EXPECT_EQ(d.get().Fault, Vandra_Module::MQTT_Fault_None);
}

// The packets in front of a forbidden one are framed whole, however the
// stream is cut; the fault ends the stream (its owner hangs up).
TEST(MqttCodec, PacketsBeforeAFaultComeOutWhole) {
  const std::string one = MQTT_Publish_Message("t/1", "one").raw;
  const std::string two = MQTT_Publish_Message("t/2", std::string(300, '2')).raw;
  for (const char reserved : {'\x00', '\xF0'}) {
    for (std::size_t cut = 1; cut < one.size() + two.size() + 2; cut += 7) {
      const std::string stream = one + two + reserved + one;
      Vandra::Message_Decoder<MQTT_Message> d;
      std::vector<MQTT_Message> out;
      for (std::size_t at = 0; at < stream.size() && (out.empty() || out.back().Fault == 0); at += cut) {
        d.add(stream.substr(at, cut));
        while (d.any()) out.push_back(d.get());
      }
      ASSERT_EQ(out.size(), 3u) << "cut " << cut;
      EXPECT_EQ(out[0].raw, one);
      EXPECT_EQ(out[1].raw, two);
      EXPECT_EQ(out[2].Fault, Vandra_Module::MQTT_Fault_Reserved_Type);
    }
  }
}

TEST(MqttCodec, ConnackReturnCodes) {
  struct Case {
    std::string packet;
    int code;
  };
  for (const Case& c : {Case{Bytes({0x20, 0x02, 0x00, 0x00}), 0}, Case{Bytes({0x20, 0x02, 0x00, 0x05}), 5},
                        Case{Bytes({0x20, 0x02, 0x01, 0x00}), 0}, Case{Bytes({0x20, 0x00}), -1}}) {
    MQTT_Message m;
    std::string work = c.packet;
    ASSERT_EQ(m._Decode(work), 1);
    EXPECT_EQ(MQTT_CONNACK_Message(m).ReturnCode, c.code) << testing::PrintToString(c.packet);
  }
}

TEST(MqttCodec, ReceivedPublishTopicAndPayload) {
  struct Case {
    std::string packet;
    std::string topic;
    std::string payload;
    int qos;
  };
  const std::vector<Case> cases = {
      {Bytes({0x30, 0x0A, 0x00, 0x03, 'a', '/', 'b', 'h', 'e', 'l', 'l', 'o'}), "a/b", "hello", 0},
      // QoS 1: the packet identifier behind the topic is not payload.
      {Bytes({0x32, 0x09, 0x00, 0x01, 't', 0x12, 0x34, 'd', 'a', 't', 'a'}), "t", "data", 1},
      {Bytes({0x30, 0x03, 0x00, 0x01, 't'}), "t", "", 0},
      // A topic length past the body yields nothing, and nothing is read
      // beyond the body.
      {Bytes({0x30, 0x04, 0x00, 0x09, 'a', 'b'}), "", "", 0},
      {Bytes({0x30, 0x01, 0x00}), "", "", 0},
  };
  for (const Case& c : cases) {
    MQTT_Message m;
    std::string work = c.packet;
    ASSERT_EQ(m._Decode(work), 1);
    m.raw = work;  // as the framer does
    const MQTT_Publish_Message p(m);
    EXPECT_EQ(p.Topic, c.topic) << testing::PrintToString(c.packet);
    EXPECT_EQ(p.Payload, c.payload) << testing::PrintToString(c.packet);
    EXPECT_EQ(p.Qos, c.qos);
    EXPECT_EQ(p.raw, c.packet);
  }
  // What the station builds, the station reads back.
  const MQTT_Publish_Message sent("$dp", std::string(300, '\x03'));
  MQTT_Message m;
  std::string work = sent.raw;
  ASSERT_EQ(m._Decode(work), 1);
  const MQTT_Publish_Message back(m);
  EXPECT_EQ(back.Topic, "$dp");
  EXPECT_EQ(back.Payload, sent.Payload);
}
