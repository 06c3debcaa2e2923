// MQTT packets: fixed header, remaining length, CONNECT, CONNACK, PUBLISH.
#include "MQTT_Message.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Vandra_BinaryCoder.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

// Each length byte carries seven value bits, so four of them reach at most 268,435,455, which an
// int holds.
constexpr int kLengthFieldMax = 4;

// Whether a first byte is one a packet may have: not a reserved type, and
// the flags its type fixes (PUBREL, SUBSCRIBE and UNSUBSCRIBE 0010, PUBLISH
// any but QoS 3, the others 0000). 0 or the fault.
int HeaderFault(uint8_t head) {
  const int type = head >> 4;
  const int flags = head & 0x0F;
  if (type == 0 || type == 15) return MQTT_Fault_Reserved_Type;
  bool allowed = flags == 0;
  // Only the two QoS bits decide for a PUBLISH: 0x3D (flags 1101, QoS 2) passes, 0x36 (flags 0110,
  // QoS 3) does not.
  if (type == MQTT_PUBLISH)
    allowed = (flags & 0x06) != 0x06;
  else if (type == 6 || type == 8 || type == 10)
    allowed = flags == 0x02;
  return allowed ? MQTT_Fault_None : MQTT_Fault_Flags;
}

// A two-byte big-endian length followed by the bytes.
void PutField(Vandra::BinaryEncoder& out, const std::string& text) {
  out.Encode_Word(static_cast<int>(text.size()));
  out.Encode_String(text);
}

}  // namespace

// ---- MQTT_Message ----

MQTT_Message::MQTT_Message() = default;

// Only the base part exists while Encode() runs, so a virtual call it makes reaches MQTT_Message's
// own _Encode. The body must therefore arrive complete, which is why the derived classes build
// theirs in static functions.
MQTT_Message::MQTT_Message(int type, std::string body) : Packet_Type(type), Body(std::move(body)) { Encode(); }

std::string MQTT_Message::MQTTLength(int length) {
  uint32_t value = length < 0 ? 0 : static_cast<uint32_t>(length);
  std::string out;
  // The loop runs at least once, so length 0 still gives one zero byte. 321 gives 65 with the
  // continuation bit (0xC1), then 2 (0x02).
  do {
    uint8_t digit = value % 128;
    value /= 128;
    if (value > 0) digit |= 0x80;
    out += static_cast<char>(digit);
  } while (value > 0);
  return out;
}

// Inverse of the encoder, lowest seven bits first: C1 02 reads as 65 + 2 * 128 = 321.
int MQTT_Message::MQTTLength(std::string bytes) {
  int value = 0;
  int multiplier = 1;
  for (std::size_t i = 0; i < bytes.size() && i < kLengthFieldMax; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    value += (b & 0x7F) * multiplier;
    if ((b & 0x80) == 0) return value;
    multiplier *= 128;
  }
  return -1;
}

int MQTT_Message::Measure(const char* data, std::size_t size, std::size_t max_total, std::size_t& total,
                          std::size_t& field) {
  total = 0;
  field = 0;
  if (size == 0) return Vandra::Decode_Need_More;
  // Judged before the length is read, so a bad first byte is reported even when it is the only one
  // there.
  if (const int fault = HeaderFault(static_cast<uint8_t>(data[0]))) return -fault;
  std::size_t remaining = 0;
  std::size_t multiplier = 1;
  for (;;) {
    const std::size_t pos = 1 + field;
    if (pos >= size) return Vandra::Decode_Need_More;
    const uint8_t b = static_cast<uint8_t>(data[pos]);
    remaining += (b & 0x7Fu) * multiplier;
    multiplier *= 128;
    ++field;
    if ((b & 0x80) == 0) break;
    // Tested after the break, so a fourth byte without the continuation bit still ends a valid
    // field.
    if (field == kLengthFieldMax) return -MQTT_Fault_Length_Field;
  }
  total = 1 + field + remaining;
  // Needs only the header, so an oversized packet is refused without waiting for its body: 30 C8
  // 01 announces 1 + 2 + 200 = 203 bytes and fails at once under a limit of 100.
  if (total > max_total) return -MQTT_Fault_Too_Long;
  return size < total ? Vandra::Decode_Need_More : 1;
}

std::string MQTT_Message::FaultText() const {
  const int head = raw.empty() ? 0 : static_cast<uint8_t>(raw[0]);
  const std::string byte = Vandra::Utilities_String::format("(first byte \\x%02x)", head);
  switch (Fault) {
    case MQTT_Fault_None:
      return "";
    case MQTT_Fault_Length_Field:
      return "remaining length longer than 4 bytes";
    case MQTT_Fault_Too_Long:
      return "packet longer than " + std::to_string(max_length) + " bytes";
    case MQTT_Fault_Reserved_Type:
      return "reserved packet type " + std::to_string(head >> 4) + " " + byte;
    // Serves MQTT_Fault_Flags: first byte 0x36 reads "flags 6 not allowed for packet type 3".
    default:
      return "flags " + std::to_string(head & 0x0F) + " not allowed for packet type " + std::to_string(head >> 4) +
             " " + byte;
  }
}

std::string MQTT_Message::_Encode() {
  // The low nibble stays zero, so a PUBLISH starts with 0x30: QoS 0, neither DUP nor RETAIN.
  std::string out(1, static_cast<char>((Packet_Type & 0x0F) << 4));
  out += MQTTLength(static_cast<int>(Body.size()));
  out += Body;
  return out;
}

int MQTT_Message::Parse(const char* data, std::size_t size, std::size_t& used) {
  used = 0;
  if (size == 0) return Vandra::Decode_Need_More;
  const uint8_t head = static_cast<uint8_t>(data[0]);
  std::size_t total = 0;
  std::size_t field = 0;
  const int r = Measure(data, size, static_cast<std::size_t>(max_length), total, field);
  if (r == Vandra::Decode_Need_More) {
    // Zero here means that the length itself is not known yet. The packet's fields stay untouched
    // until it is complete or faulty.
    wanted_length = static_cast<int64_t>(total);
    return r;
  }
  Packet_Type = head >> 4;
  Qos = (head & 0x06) >> 1;
  if (r < 0) {
    // No boundary can be trusted any more: everything offered goes with it.
    Fault = -r;
    Body.clear();
    used = size;
    // A fault also answers 1, so it is delivered like a packet; callers must look at Fault before
    // using Body.
    return 1;
  }
  Body.assign(data + 1 + field, total - 1 - field);
  used = total;
  VLOG_200("", "Qos:%d\r\n", Qos);
  VLOG_200("", "Packet_Type:%d", Packet_Type);
  VLOG_200("", "length:%d", static_cast<int>(Body.size()));
  return 1;
}

int MQTT_Message::_Decode(std::string& buffer) {
  std::size_t used = 0;
  const int r = Parse(buffer.data(), buffer.size(), used);
  // Drops what follows the packet, leaving its own bytes in the buffer. DecodeAt leaves its buffer
  // alone and copies them into raw instead.
  if (r == 1) buffer.resize(used);
  return r;
}

// `at` must not lie beyond the buffer's end, or the subtraction wraps; a `length` reaching past
// the end is cut to what is there.
int MQTT_Message::DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) {
  std::size_t used = 0;
  const int r = Parse(buffer.data() + at, std::min(length, buffer.size() - at), used);
  if (r == 1) raw.assign(buffer, at, used);
  return r;
}

// ---- CONNECT ----

MQTT_CONNECT_Message::MQTT_CONNECT_Message(std::string client_id, std::string username, std::string password)
    : MQTT_Message(MQTT_CONNECT, Encode_CONNECT(client_id, username, password)),
      ClientID(std::move(client_id)),
      Username(std::move(username)),
      Password(std::move(password)) {}

// The password has to stay the last field, because MaskedRaw finds it by counting back from the
// end.
std::string MQTT_CONNECT_Message::Encode_CONNECT(const std::string& client_id, const std::string& username,
                                                 const std::string& password) {
  Vandra::BinaryEncoder out(Vandra::BigEndian);
  PutField(out, "MQTT");
  out.Encode_Char(4);                     // protocol level: 3.1.1
  // Both credential flags are set whatever the values, so an empty user name or password is still
  // written, as a zero length.
  out.Encode_Char(static_cast<char>(0xC2));  // user name, password, clean session
  out.Encode_Word(1800);                  // keep alive, seconds
  PutField(out, client_id);
  printf("%s\r\n", Vandra::Utilities_String::EscapeControlBytes(client_id).c_str());
  PutField(out, username);
  printf("%s\r\n", Vandra::Utilities_String::EscapeControlBytes(username).c_str());
  PutField(out, password);
  return out.buffer;
}

// Relies on Password being unchanged since the packet was encoded. The mask has the password's
// length, and the length prefix before it stays readable.
std::string MQTT_CONNECT_Message::MaskedRaw() const {
  std::string out = raw;
  const std::size_t n = std::min(Password.size(), out.size());
  out.replace(out.size() - n, n, n, '*');
  return out;
}

// ---- CONNACK ----

// The raw bytes live in the virtual base, which the most-derived class
// initialises: name it, or the copy would start with none.
MQTT_CONNACK_Message::MQTT_CONNACK_Message(const MQTT_Message& packet) : Message(packet), MQTT_Message(packet) {
  ReturnCode = 0;
  std::string body = Body;
  // The override reads the member Body; the copy only satisfies the reference parameter.
  _Decode(body);
}

int MQTT_CONNACK_Message::_Decode(std::string&) {
  // A CONNACK without its return code accepts nothing.
  ReturnCode = Body.size() >= 2 ? static_cast<uint8_t>(Body[1]) : -1;
  // A short body answers 1 too; only ReturnCode, then -1, tells it apart.
  return 1;
}

// ---- PUBLISH ----

MQTT_Publish_Message::MQTT_Publish_Message(std::string topic, std::string payload)
    : MQTT_Message(MQTT_PUBLISH, Encode_Publish(topic, payload)), Topic(std::move(topic)), Payload(std::move(payload)) {}

// The decode result is not kept, so a malformed body shows only as an empty Topic and Payload.
MQTT_Publish_Message::MQTT_Publish_Message(const MQTT_Message& packet) : Message(packet), MQTT_Message(packet) {
  std::string body = Body;
  _Decode(body);
}

std::string MQTT_Publish_Message::Encode_Publish(const std::string& topic, const std::string& payload) {
  Vandra::BinaryEncoder out(Vandra::BigEndian);
  PutField(out, topic);
  // The payload has no length prefix: it is whatever remains of the body. No packet identifier
  // precedes it, as QoS 0 has none.
  out.Encode_String(payload);
  return out.buffer;
}

int MQTT_Publish_Message::_Decode(std::string&) {
  Topic.clear();
  Payload.clear();
  Vandra::BinaryDecoder in(Body, Vandra::BigEndian);
  const int length = in.Decode_Word(0);
  // The overrun test comes first, as a body under two bytes would make the subtraction wrap. In a
  // 5-byte body a topic length of 4 fails, since only 3 bytes follow the prefix.
  if (in.overrun || static_cast<std::size_t>(length) > Body.size() - 2) return Vandra::Decode_Bad_Frame;
  Topic = in.Decode_String(length);
  VLOG_200("", "Qos:%d", Qos);
  // QoS 1 and 2 put a two-byte packet identifier before the payload: 00 01 61 00 07 68 69 gives
  // topic "a" and payload "hi".
  if (Qos > 0) in.Decode_Skip(2);
  Payload = Body.substr(static_cast<std::size_t>(in.cursor));
  return 1;
}

}  // namespace Vandra_Module
