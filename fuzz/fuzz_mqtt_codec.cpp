// The MQTT packet codec under the buffered framer. In the first mode the
// input describes packets (type, QoS, body, some of them PUBLISH packets
// built from a topic and a payload, up to the longest the framer holds),
// sent in chunks that the input also chooses, short ones or reads of up to
// 256 KiB carrying many packets: exactly those packets must come out, in
// order, whatever the cuts, and each PUBLISH must read back its topic and
// payload; behind them may come a first byte the protocol forbids, which
// must come out as one fault packet after them. In the second the
// input is raw bytes from a broker: every packet handed out is one
// well-formed packet or a fault packet, reading it as CONNACK or PUBLISH
// stays inside its body, and the buffer stays within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MQTT_Message.h"

namespace {

using Vandra_Module::MQTT_CONNACK_Message;
using Vandra_Module::MQTT_Message;
using Vandra_Module::MQTT_Publish_Message;

struct Sent {
  std::string bytes;
  bool publish = false;
  std::string topic;
  std::string payload;
};

// The flags a packet type fixes (PUBLISH: any but QoS 3).
bool FlagsAllowed(int type, int flags) {
  if (type == Vandra_Module::MQTT_PUBLISH) return (flags & 0x06) != 0x06;
  if (type == 6 || type == 8 || type == 10) return flags == 0x02;
  return flags == 0;
}

// A first byte the protocol allows, made of any byte.
uint8_t AllowedHead(uint8_t any) {
  const int type = 1 + (any >> 4) % 14;
  if (type == Vandra_Module::MQTT_PUBLISH)
    return static_cast<uint8_t>((type << 4) | (any & 0x09) | (((any >> 1) % 3) << 1));
  return static_cast<uint8_t>(type << 4 | ((type == 6 || type == 8 || type == 10) ? 0x02 : 0));
}

void Check(const MQTT_Message& m) {
  if (m.Fault != Vandra_Module::MQTT_Fault_None) {
    if (!m.Body.empty() || m.raw.empty() || m.FaultText().empty()) abort();
    return;
  }
  const uint8_t first = static_cast<uint8_t>(m.raw[0]);
  if ((first >> 4) == 0 || (first >> 4) == 15 || !FlagsAllowed(first >> 4, first & 0x0F)) abort();
  // Fixed header, a length field of one to four bytes, the body it announced.
  const std::size_t head = m.raw.size() - m.Body.size();
  if (m.raw.size() < m.Body.size() || head < 2 || head > 5) abort();
  if (m.raw.compare(head, std::string::npos, m.Body) != 0) abort();
  if ((static_cast<uint8_t>(m.raw[0]) >> 4) != m.Packet_Type) abort();
  if (MQTT_Message::MQTTLength(m.raw.substr(1)) != static_cast<int>(m.Body.size())) abort();
  const MQTT_CONNACK_Message connack(m);
  if (connack.ReturnCode < -1 || connack.ReturnCode > 255 || connack.raw != m.raw) abort();
  const MQTT_Publish_Message publish(m);
  if (publish.Topic.size() + publish.Payload.size() > m.Body.size() || publish.raw != m.raw) abort();
}

// With `to_fault`, feeding stops at the first fault packet, as the client
// hangs up there.
std::vector<MQTT_Message> Feed(Vandra::Message_Decoder<MQTT_Message>& d, const std::vector<std::string>& chunks,
                               bool to_fault = false) {
  std::vector<MQTT_Message> out;
  for (const std::string& c : chunks) {
    if (to_fault && !out.empty() && out.back().Fault != Vandra_Module::MQTT_Fault_None) break;
    d.add(c);
    while (d.any()) {
      out.push_back(d.get());
      Check(out.back());
    }
    if (d.buffer.size() > 32768u + Vandra::Message_Buffer_Slack) abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::size_t at = 1;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  Vandra::Message_Decoder<MQTT_Message> d;
  if (data[0] & 1) {
    std::vector<Sent> sent;
    std::string stream;
    while (at < size && sent.size() < 64) {
      const uint8_t head = next();
      // Up to the body of a 32,768-byte packet (a three-byte length field).
      const std::size_t length = (static_cast<std::size_t>(next()) << 8 | next()) % (32768 - 4 + 1);
      std::string body;
      for (std::size_t i = 0; i < length; ++i) body += static_cast<char>(at < size ? data[at + i % (size - at)] : i);
      Sent s;
      if ((head & 0x0F) == 0x0F) {
        // A PUBLISH as the station builds it: topic and payload from the body
        // (two bytes shorter: the topic's length field).
        s.publish = true;
        if (body.size() > 32768 - 4 - 2) body.resize(32768 - 4 - 2);
        s.topic = body.substr(0, body.size() / 3);
        s.payload = body.substr(body.size() / 3);
        s.bytes = MQTT_Publish_Message(s.topic, s.payload).raw;
      } else {
        s.bytes = MQTT_Message(0, body).raw;
        s.bytes[0] = static_cast<char>(AllowedHead(head));
      }
      stream += s.bytes;
      sent.push_back(s);
    }
    // A forbidden first byte behind them: a reserved type, or flags its
    // type does not allow; then more bytes that must not come out.
    const bool forbidden = (data[0] & 4) != 0;
    if (forbidden) {
      const uint8_t any = next();
      const int type = (any >> 4) % 14 + 1;
      uint8_t bad = static_cast<uint8_t>((any & 1) ? (((any & 2) ? 0xF0 : 0x00) | (any >> 4))
                                                   : ((type << 4) | (any & 0x0F)));
      if ((bad >> 4) != 0 && (bad >> 4) != 15 && FlagsAllowed(bad >> 4, bad & 0x0F)) bad = 0x36;
      stream += static_cast<char>(bad);
      stream += MQTT_Publish_Message("behind", "the fault").raw;
    }
    std::vector<std::string> chunks;
    uint32_t seed = data[0];
    // What one receive event of the client takes at most.
    const std::size_t longest = (data[0] & 2) ? 256 * 1024 : 3000;
    for (std::size_t pos = 0; pos < stream.size();) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + ((seed >> 8) % longest));
      chunks.push_back(stream.substr(pos, n));
      pos += n;
    }
    std::vector<MQTT_Message> got = Feed(d, chunks, forbidden);
    if (forbidden) {
      if (got.empty() || got.back().Fault == Vandra_Module::MQTT_Fault_None) abort();
      got.pop_back();
    }
    if (got.size() != sent.size() || (!forbidden && !d.buffer.empty())) abort();
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].raw != sent[i].bytes || got[i].Fault != Vandra_Module::MQTT_Fault_None) abort();
      if (!sent[i].publish) continue;
      const MQTT_Publish_Message back(got[i]);
      if (back.Topic != sent[i].topic || back.Payload != sent[i].payload) abort();
    }
  } else {
    std::vector<std::string> chunks;
    while (at < size) {
      const std::size_t want = 1 + next() * 16u;
      const std::size_t n = std::min<std::size_t>(size - at, want);
      chunks.emplace_back(reinterpret_cast<const char*>(data) + at, n);
      at += n;
    }
    Feed(d, chunks);
  }
  return 0;
}
