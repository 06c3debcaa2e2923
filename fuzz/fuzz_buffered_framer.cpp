// The buffered framer over a stand-in MQTT packet class. In the first mode
// the input describes packets (type, body length and bytes), sent in chunks
// that the input also chooses: exactly those packets must come out, in
// order, whatever the cuts. In the second the input is raw bytes from a
// broker: every packet handed out must be one well-formed packet, and the
// buffer must stay within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MQTTStandIn.h"

namespace {

using station_test::StandIn_MQTT_Message;

std::vector<std::string> Feed(Vandra::Message_Decoder<StandIn_MQTT_Message>& d, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& c : chunks) {
    d.add(c);
    while (d.any()) {
      StandIn_MQTT_Message m = d.get();
      // The packet's bytes: its fixed header, a length field of at most four
      // bytes, and the body it announced.
      const std::size_t head = m.raw.size() - m.body.size();
      if (m.raw.size() < m.body.size() || head < 2 || head > 5) abort();
      if (m.raw.compare(head, std::string::npos, m.body) != 0) abort();
      if ((static_cast<uint8_t>(m.raw[0]) >> 4) != m.packet_type) abort();
      out.push_back(m.raw);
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
  Vandra::Message_Decoder<StandIn_MQTT_Message> d;
  if (data[0] & 1) {
    std::vector<std::string> packets;
    std::string stream;
    while (at < size && packets.size() < 64) {
      const uint8_t head = next();
      const std::size_t length = (static_cast<std::size_t>(next()) << 7 | next()) % 20000;
      std::string body;
      for (std::size_t i = 0; i < length; ++i) body += static_cast<char>(at < size ? data[at + i % (size - at)] : i);
      packets.push_back(StandIn_MQTT_Message::Packet(head >> 4, (head >> 1) & 3, body));
      stream += packets.back();
    }
    std::vector<std::string> chunks;
    uint32_t seed = data[0];
    for (std::size_t pos = 0; pos < stream.size();) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + (seed >> 16) % 3000);
      chunks.push_back(stream.substr(pos, n));
      pos += n;
    }
    if (Feed(d, chunks) != packets || !d.buffer.empty()) abort();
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
