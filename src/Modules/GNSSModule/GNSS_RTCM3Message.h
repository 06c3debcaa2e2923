#pragma once
// RTCM 3 frames (the transport layer of RTCM 10403) from the board or a
// correction peer: preamble D3, 6 zero bits, a 10-bit payload length, the
// payload and a CRC-24Q. The framer names the frame by its message number;
// the RTCM 3 message classes read the payload with getbitu. Event-loop
// thread.

#include <cstdint>
#include <string>

#include "GNSS_Message.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class GNSS_RTCM3Message : public GNSS_Message {
 public:
  GNSS_RTCM3Message() = default;
  GNSS_RTCM3Message(const GNSS_RTCM3Message&) = default;
  GNSS_RTCM3Message& operator=(const GNSS_RTCM3Message&) = default;
  ~GNSS_RTCM3Message() override = default;

  // Decode_More, Decode_Complete, Decode_NoStart (preamble or reserved bits)
  // or Decode_BadChecksum (CRC).
  int decode(unsigned char b) override;
  // The payload bytes and the CRC's first two, once the length is known.
  size_t BodyRun(const char* data, size_t size) const;

  // The first byte of a frame, and the bits of the second that must be 0
  // (the rest is the top of the 10-bit payload length).
  static constexpr unsigned char Preamble = 0xD3;
  static constexpr unsigned char ReservedBits = 0xFC;

  // The unsigned big-endian bit field of `len` bits (at most 32) at bit
  // `pos` (bit 0 is the top bit of byte 0); 0 when it does not lie wholly
  // inside `bytes`.
  static uint64_t getbitu(const std::string& bytes, int pos, int len);

  // MSM (numbers 1071 to 1137 whose last digit is 1 to 7), every system.
  static bool IsMsm(int number);
  // The header of an MSM frame: its epoch in milliseconds (GPS, Galileo,
  // QZSS and SBAS time of week; GLONASS time of day plus 18 s, its day of
  // week left out; BeiDou time of week plus 14 s) and its multiple-message
  // bit (more MSM of the same epoch follow). False for a frame of another
  // number or too short to hold them.
  static bool MsmHeader(const std::string& frame, int32_t& epochMs, bool& more);
  // The multiple-message bit of an MSM frame alone; false for a frame too
  // short to hold it.
  static bool MsmMore(const std::string& frame);
  // The time stamp of an epoch of `ms` milliseconds: that long after
  // 1970-01-01, to the millisecond.
  static Vandra::TimePoint EpochTimePoint(int64_t ms);

  int32_t length = 0;  // payload length
};

}  // namespace Vandra_Module
