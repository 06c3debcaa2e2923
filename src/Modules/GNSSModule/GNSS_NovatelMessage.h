#pragma once
// The board's binary logs in the OEM4 framing: sync AA 44 12, a 28-byte
// header, the body and a CRC-32. The framer names the log by its number,
// stamps it with the GPS time of the header and verifies the CRC; the log
// classes read the body of a completed frame. Event-loop thread.

#include <cstdint>

#include "GNSS_Message.h"

namespace Vandra_Module {

class GNSS_NovatelMessage : public GNSS_Message {
 public:
  static constexpr int HeaderLength = 28;
  static constexpr int CrcLength = 4;
  // The first bytes of every log, and where the header keeps the log number
  // and the body length (little-endian u16 each).
  static constexpr unsigned char Sync[3] = {0xAA, 0x44, 0x12};
  static constexpr int LogNumberAt = 4;
  static constexpr int BodyLengthAt = 8;

  GNSS_NovatelMessage() = default;
  GNSS_NovatelMessage(const GNSS_NovatelMessage&) = default;
  GNSS_NovatelMessage& operator=(const GNSS_NovatelMessage&) = default;
  ~GNSS_NovatelMessage() override = default;

  // Decode_More, Decode_Complete, Decode_NoStart (sync), Decode_BadFrame
  // (body length that cannot be framed) or Decode_BadChecksum (CRC).
  int decode(unsigned char b) override;
  // The body and the CRC's first three bytes, once the header is read.
  size_t BodyRun(const char* data, size_t size) const;

  int32_t week = 0;          // GPS week of the header
  int32_t milliseconds = 0;  // milliseconds of the GPS week of the header
  int32_t length = 0;        // body length of the header
};

}  // namespace Vandra_Module
