#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MQTT_Message.h"
#include "Vandra_Message_Decoder.h"

// The framer over the station's MQTT packet class, which cuts exactly one
// packet by its remaining length.
using Packet = Vandra_Module::MQTT_Message;

namespace {

// A packet's bytes; QoS in bits 2..1 of the first byte, as a broker sends.
std::string Wire(int type, int qos, const std::string& body) {
  std::string bytes = Packet(type, body).raw;
  bytes[0] = static_cast<char>(bytes[0] | (qos << 1));
  return bytes;
}

// Feeds the chunks the way every owner does and returns the bodies taken.
template <typename T>
std::vector<std::string> Feed(Vandra::Message_Decoder<T>& d, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& c : chunks) {
    d.add(c);
    while (d.any()) out.push_back(d.get().raw);
  }
  return out;
}

// A frame with a sync byte: 'S', a length byte, that many bytes.
struct SyncFrame : Vandra::Recv_Message {
  int FindSyncHead() override {
    auto at = raw.find('S');
    return at == std::string::npos ? -1 : static_cast<int>(at);
  }
  int _Decode(std::string& bytes) override {
    if (bytes.size() < 2) return Vandra::Decode_Need_More;
    const std::size_t total = 2 + static_cast<unsigned char>(bytes[1]);
    if (bytes.size() < total) return Vandra::Decode_Need_More;
    bytes.resize(total);
    return Vandra::Decode_Ok;
  }
};

// Never complete.
struct Endless : Vandra::Recv_Message {
  int _Decode(std::string&) override { return Vandra::Decode_Need_More; }
};

// A class with a fault of its own, chosen per test.
struct Faulty : Vandra::Recv_Message {
  static int mode;
  int _Decode(std::string& bytes) override {
    switch (mode) {
      case 0: throw std::runtime_error("broken");
      case 1: throw 7;
      case 2: return -7;
      default: bytes.clear(); return Vandra::Decode_Ok;  // cuts nothing
    }
  }
};
int Faulty::mode = 0;

struct CountingPacket : Packet {
  static int calls;
  int _Decode(std::string& bytes) override {
    ++calls;
    return Packet::_Decode(bytes);
  }
};
int CountingPacket::calls = 0;

}  // namespace

TEST(BufferedFramer, EmptyChunkOnEmptyDecoderIsNothing) {
  Vandra::Message_Decoder<Packet> d;
  EXPECT_EQ(d.result, Vandra::Decode_Idle);
  d.add("");
  EXPECT_EQ(d.result, Vandra::Decode_Buffer_Empty);
  EXPECT_FALSE(d.any());
}

// Packets that arrive together are cut one by one, each exactly; the type,
// QoS and body come from the packet, not from what follows it.
TEST(BufferedFramer, PacketsInOneChunkComeOutOneByOne) {
  const std::string a = Wire(3, 1, "topic/a:hello");
  const std::string b = Wire(13, 0, "");
  Vandra::Message_Decoder<Packet> d;
  d.add(a + b);
  ASSERT_TRUE(d.any());
  Packet first = d.get();
  EXPECT_EQ(first.raw, a);
  EXPECT_EQ(first.Packet_Type, 3);
  EXPECT_EQ(first.Qos, 1);
  EXPECT_EQ(first.Body, "topic/a:hello");
  ASSERT_TRUE(d.any());
  Packet second = d.get();
  EXPECT_EQ(second.raw, b);
  EXPECT_EQ(second.Packet_Type, 13);
  EXPECT_FALSE(d.any());
  EXPECT_EQ(d.result, Vandra::Decode_Buffer_Empty);
}

// However the stream is cut, the same packets come out, in order: short and
// long length fields, an empty body, a packet cut inside its length field.
TEST(BufferedFramer, EverySplitGivesTheSamePackets) {
  const std::vector<std::string> packets = {
      Wire(3, 0, std::string(127, 'a')), Wire(3, 2, std::string(128, 'b')),
      Wire(12, 0, ""), Wire(3, 1, std::string(20000, 'c')), Wire(9, 0, "xy")};
  std::string stream;
  for (const auto& p : packets) stream += p;
  for (std::size_t cut = 0; cut <= stream.size(); cut += (cut < 150 || cut > stream.size() - 150) ? 1 : 211) {
    Vandra::Message_Decoder<Packet> d;
    EXPECT_EQ(Feed(d, {stream.substr(0, cut), stream.substr(cut)}), packets) << "cut at " << cut;
    EXPECT_TRUE(d.buffer.empty());
  }
  // Byte by byte, over the short packets.
  Vandra::Message_Decoder<Packet> d;
  std::vector<std::string> bytes;
  for (char c : packets[0] + packets[1] + packets[2]) bytes.emplace_back(1, c);
  EXPECT_EQ(Feed(d, bytes), (std::vector<std::string>{packets[0], packets[1], packets[2]}));
}

// One chunk far longer than the buffer's bound (the maximum length plus
// 16 KiB) still gives every message it carries, whole and in order: the
// bound only cuts bytes at whose front no message decodes. Packets up to
// the maximum length pass among them.
TEST(BufferedFramer, AChunkOfManyMessagesLosesNone) {
  std::vector<std::string> packets;
  for (int i = 0; i < 10; ++i) packets.push_back(Wire(3, 0, std::string(10000, 'a' + i)));
  packets.push_back(Wire(3, 0, std::string(32209 - 4, 'n')));
  packets.push_back(Wire(3, 1, std::string(32768 - 4, 'm')));
  packets.push_back(Wire(13, 0, ""));
  ASSERT_EQ(packets[10].size(), 32209u);
  ASSERT_EQ(packets[11].size(), 32768u);
  std::string stream;
  for (const auto& p : packets) stream += p;
  for (const std::size_t head : {stream.size(), std::size_t{70000}}) {
    station_test::LogCapture log;
    Vandra::Message_Decoder<Packet> d;
    const std::vector<std::string> got = Feed(d, {stream.substr(0, head), stream.substr(head)});
    EXPECT_EQ(got.size(), packets.size()) << head;
    EXPECT_TRUE(got == packets) << head;
    EXPECT_TRUE(d.buffer.empty());
    EXPECT_FALSE(log.Contains("Message.length()"));
  }

  // The same for a class that looks for its start: 60 KB of short frames.
  std::vector<std::string> frames;
  std::string framed;
  for (int i = 0; i < 600; ++i) {
    frames.push_back(std::string("S\x62") + std::string(98, static_cast<char>('0' + i % 10)));
    framed += frames.back();
  }
  Vandra::Message_Decoder<SyncFrame> sync;
  const std::vector<std::string> got = Feed(sync, {framed});
  EXPECT_EQ(got.size(), frames.size());
  EXPECT_TRUE(got == frames);
}

TEST(BufferedFramer, SplitPacketWaitsForItsRest) {
  const std::string p = Wire(3, 0, "payload");
  Vandra::Message_Decoder<Packet> d;
  d.add(p.substr(0, 4));
  EXPECT_EQ(d.result, Vandra::Decode_Need_More);
  EXPECT_EQ(d.buffer, p.substr(0, 4));
  d.add(p.substr(4));
  ASSERT_TRUE(d.any());
  EXPECT_EQ(d.get().Body, "payload");
}

// A large packet in many chunks is parsed again only once all of it is
// there: the cost stays linear in its size.
TEST(BufferedFramer, LargePacketIsNotParsedAgainPerChunk) {
  const std::string p = Wire(3, 0, std::string(30000, 'z'));
  Vandra::Message_Decoder<CountingPacket> d;
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < p.size(); at += 100) chunks.push_back(p.substr(at, 100));
  CountingPacket::calls = 0;
  EXPECT_EQ(Feed(d, chunks), std::vector<std::string>{p});
  EXPECT_LE(CountingPacket::calls, 3);
}

TEST(BufferedFramer, BytesBeforeTheSyncHeadAreDropped) {
  Vandra::Message_Decoder<SyncFrame> d;
  EXPECT_EQ(Feed(d, {"junk", "S\x03", "abcxS"}), (std::vector<std::string>{"S\x03" "abc"}));
  EXPECT_EQ(d.result, Vandra::Decode_Need_More);
  EXPECT_EQ(d.buffer, "S");  // "x" went as garbage before the next head

  Vandra::Message_Decoder<SyncFrame> none;
  none.add("no head here");
  EXPECT_EQ(none.result, Vandra::Decode_No_Sync);
  EXPECT_EQ(none.buffer, "e");
}

TEST(BufferedFramer, OverlongBufferIsTrimmedToTheMaximum) {
  station_test::LogCapture log;
  Vandra::Message_Decoder<Endless> d;
  d.add(std::string(60000, 'q'));
  EXPECT_EQ(d.result, Vandra::Decode_Need_More);
  EXPECT_EQ(d.buffer.size(), 32768u);
  EXPECT_TRUE(log.Contains("Message.length() 60000 > 49152"));
}

TEST(BufferedFramer, FaultsOfTheMessageClassEndThePass) {
  struct Case {
    int mode;
    int result;
    bool buffer_kept;
  };
  for (const Case& c : {Case{0, Vandra::Decode_Exception, true}, Case{1, Vandra::Decode_Exception_Unknown, true},
                        Case{2, -7, false}}) {
    station_test::LogCapture log;
    Faulty::mode = c.mode;
    Vandra::Message_Decoder<Faulty> d;
    d.add("abc");
    EXPECT_EQ(d.result, c.result) << c.mode;
    EXPECT_EQ(d.buffer.empty(), !c.buffer_kept) << c.mode;
    EXPECT_FALSE(d.any());
    EXPECT_TRUE(log.Contains(c.buffer_kept ? "Exception: DecodeTotalMessage!" : "_Decode() return unknown")) << c.mode;
  }
  // A class that reports a message but cuts nothing still moves on.
  Faulty::mode = 3;
  Vandra::Message_Decoder<Faulty> d;
  d.add("abc");
  int taken = 0;
  while (d.any() && taken < 10) {
    d.get();
    ++taken;
  }
  EXPECT_EQ(taken, 3);
}
