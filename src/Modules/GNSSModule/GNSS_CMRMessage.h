#pragma once
// CMR frames from the board: STX 02, status 00, type 0x93 or 0x94, a data
// length N, N data bytes, a checksum (sum of type, length and data modulo
// 256) and ETX 03. The framer names the frame by its type byte. Event-loop
// thread.

#include <cstdint>

#include "GNSS_Message.h"

namespace Vandra_Module {

class GNSS_CMRMessage : public GNSS_Message {
 public:
  GNSS_CMRMessage() = default;
  GNSS_CMRMessage(const GNSS_CMRMessage&) = default;
  GNSS_CMRMessage& operator=(const GNSS_CMRMessage&) = default;
  ~GNSS_CMRMessage() override = default;

  // Decode_More, Decode_Complete, Decode_NoStart (head), Decode_BadChecksum
  // (checksum) or Decode_BadFrame (trailer).
  int decode(unsigned char b) override;
  // The data bytes before the checksum, once the length is known.
  size_t BodyRun(const char* data, size_t size) const;

  // The fixed bytes of a frame: it opens with Stx and Status and ends
  // with Etx; the third byte is a packet type.
  static constexpr unsigned char Stx = 0x02;
  static constexpr unsigned char Status = 0x00;
  static constexpr unsigned char Etx = 0x03;
  static bool IsPacketType(unsigned char b) { return b == 0x93 || b == 0x94; }

  int32_t length = 0;  // data length
};

}  // namespace Vandra_Module
