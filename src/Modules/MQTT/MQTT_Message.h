#pragma once
// The packet layer of the station's MQTT 3.1.1 link to the monitoring
// platform: one packet class that knows the fixed header and the remaining
// length, and the three kinds the station uses: CONNECT (sent once per
// connection), CONNACK (its answer) and PUBLISH (sent with QoS 0, decoded
// when the broker sends one). Every two-byte field is big-endian.
//
// Received bytes are cut into packets by the buffered framer
// (Vandra::Message_Decoder<MQTT_Message>) that the MQTT client owns. A packet
// that can never be framed (a remaining-length field running past four
// bytes, a packet longer than the framer holds) or that MQTT 3.1.1 forbids
// outright (the reserved types 0 and 15, flags other than those its type
// fixes, a PUBLISH with both QoS bits set) comes out as a packet whose
// `Fault` says why and whose bytes are everything the framer had offered:
// its boundaries can't be trusted (a stray zero byte would otherwise take
// the next packet's first byte for its length and swallow it), and the
// owner drops the connection. The check needs the first byte alone.
//
// Packets are values: copied whole, used by one thread at a time (the event
// loop's).

#include <cstdint>
#include <string>

#include "Vandra_Message_Decoder.h"

namespace Vandra_Module {

// Control packet types (high nibble of the first byte).
enum MQTT_Packet : int {
  MQTT_CONNECT = 1,
  MQTT_CONNACK = 2,
  MQTT_PUBLISH = 3,
};

// Why a packet could not be framed.
enum MQTT_Fault : int {
  MQTT_Fault_None = 0,
  MQTT_Fault_Length_Field = 1,  // the remaining length runs past four bytes
  MQTT_Fault_Too_Long = 2,      // longer than the framer's maximum message
  MQTT_Fault_Reserved_Type = 3, // packet type 0 or 15
  MQTT_Fault_Flags = 4,         // flags its type does not allow
};

class MQTT_Message : public Vandra::Send_Message, public Vandra::Recv_Message {
 public:
  MQTT_Message();
  // Stores type and body (QoS 0) and encodes at once: raw is ready to send.
  MQTT_Message(int type, std::string body);

  int Packet_Type = 0;
  std::string Body;  // the bytes after the remaining-length field
  int Qos = 0;       // bits 2..1 of the first byte of a received packet
  int Fault = MQTT_Fault_None;

  // The whole packet: type × 16, the remaining length of Body, Body.
  std::string _Encode() override;
  // Cuts the first packet off `buffer` (see the header's note on faults);
  // Decode_Need_More while it is incomplete, with wanted_length set once
  // its length is known.
  int _Decode(std::string& buffer) override;
  // The same for the framer, on its buffer in place: only the packet's own
  // bytes are copied, however many more the buffer holds.
  int DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) override;

  // Why the packet could not be taken, in words for a log line (the
  // broker's first byte escaped); empty without a fault.
  std::string FaultText() const;

  // The variable-length encoding of a length (a negative one counts as 0).
  static std::string MQTTLength(int length);
  // The value of the variable-length integer at the start of `bytes`; -1
  // when the bytes end before it does or it runs past four bytes.
  static int MQTTLength(std::string bytes);

  // Measures the packet at the start of the `size` bytes at `data`: 1 with
  // its total size in `total` and the size of its length field in `field`;
  // Decode_Need_More while its fixed header or body is incomplete (`total`
  // set once the length is known, else 0); or the negated MQTT_Fault, for
  // a first byte that no packet may have as soon as it is there.
  static int Measure(const char* data, std::size_t size, std::size_t max_total, std::size_t& total,
                     std::size_t& field);

 private:
  // Reads the packet at the start of the `size` bytes at `data` into the
  // fields; Decode_Ok with the bytes it spans in `used` (all `size` of them
  // for a fault), or Decode_Need_More.
  int Parse(const char* data, std::size_t size, std::size_t& used);
};

// CONNECT with user name, password and a clean session, keep-alive 1800 s.
class MQTT_CONNECT_Message : public MQTT_Message {
 public:
  MQTT_CONNECT_Message(std::string ClientID, std::string Username, std::string Password);

  std::string ClientID;
  std::string Username;
  std::string Password;

  // The encoded packet with the password's bytes (its last ones) masked,
  // for a dump.
  std::string MaskedRaw() const;

  static std::string Encode_CONNECT(const std::string& ClientID, const std::string& Username,
                                    const std::string& Password);
};

class MQTT_CONNACK_Message : public MQTT_Message {
 public:
  // Takes a received packet and reads its return code.
  explicit MQTT_CONNACK_Message(const MQTT_Message& packet);

  int ReturnCode = 0;  // 0: connection accepted

  // Reads ReturnCode from Body (the byte after the session-present flag).
  int _Decode(std::string& buffer) override;
};

class MQTT_Publish_Message : public MQTT_Message {
 public:
  // A PUBLISH with QoS 0, encoded at once.
  MQTT_Publish_Message(std::string topic, std::string payload);
  // Takes a received packet and reads topic and payload from its Body.
  explicit MQTT_Publish_Message(const MQTT_Message& packet);

  std::string Topic;
  std::string Payload;

  // Topic length, topic, payload.
  static std::string Encode_Publish(const std::string& topic, const std::string& payload);
  // Reads Topic and Payload from Body. A topic length that runs past the
  // body leaves both empty and answers Decode_Bad_Frame.
  int _Decode(std::string& buffer) override;
};

}  // namespace Vandra_Module
