#pragma once
// A stand-in for the MQTT packet class of the network outputs, as the
// buffered framer sees it: a fixed-header byte (packet type in the upper
// four bits, QoS in bits 1 and 2), the remaining length in one to four
// bytes of seven bits (least significant first, the top bit saying that
// another byte follows), then that many bytes of body. _Decode cuts exactly
// one packet and waits for the rest of a split one; a length field that
// runs past four bytes is not MQTT and makes the framer drop its buffer.

#include <cstdint>
#include <string>

#include "Vandra_Message_Decoder.h"

namespace station_test {

constexpr int kMalformedPacket = -302;

struct StandIn_MQTT_Message : Vandra::Send_Message, Vandra::Recv_Message {
  int packet_type = 0;
  int qos = 0;
  std::string body;

  int _Decode(std::string& bytes) override {
    if (bytes.size() < 2) return Vandra::Decode_Need_More;
    uint32_t remaining = 0;
    std::size_t at = 1;
    for (int shift = 0;; shift += 7) {
      if (at >= bytes.size()) return Vandra::Decode_Need_More;
      const uint8_t b = static_cast<uint8_t>(bytes[at++]);
      remaining |= static_cast<uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
      if (at == 5) return kMalformedPacket;
    }
    const std::size_t total = at + remaining;
    if (bytes.size() < total) {
      wanted_length = static_cast<int64_t>(total);
      return Vandra::Decode_Need_More;
    }
    packet_type = static_cast<uint8_t>(bytes[0]) >> 4;
    qos = (static_cast<uint8_t>(bytes[0]) >> 1) & 3;
    body = bytes.substr(at, remaining);
    bytes.resize(total);
    return Vandra::Decode_Ok;
  }

  std::string _Encode() override { return Packet(packet_type, qos, body); }

  static std::string Packet(int type, int qos, const std::string& body) {
    std::string out(1, static_cast<char>((type << 4) | (qos << 1)));
    std::size_t n = body.size();
    do {
      uint8_t b = n & 0x7F;
      n >>= 7;
      if (n > 0) b |= 0x80;
      out += static_cast<char>(b);
    } while (n > 0);
    return out + body;
  }
};

}  // namespace station_test
