#pragma once
// The older code base's record of one framed message, filled by the stream
// framers (stream_framers.h) and read by the binary-log CRC check
// (Calc_BinMsg_CRC) and the upload ring of the older NTRIP server. Owned by
// the caller that feeds the framer; plain data, no locking.

#include <cstddef>
#include <cstdint>

struct FrameHeader {
  uint8_t lengthHigh;      // binary log: high byte of the message length; RTCM 3: top 2 bits of the length
  uint8_t subType;         // RTCM 2 only
  uint16_t messageNumber;  // log id, RTCM 3 / RTCM 2 message number, CMR packet type
  uint16_t length;         // message length field, payload length, RTCM 2 data bytes, CMR length
  uint16_t frameLength;    // the whole frame in bytes
  uint8_t complete;        // 1 once a whole frame was gathered and checked
};

// Seen as 16-bit words, the record's fourth word is the frame length: the
// count that Calc_BinMsg_CRC checks.
static_assert(offsetof(FrameHeader, frameLength) == 3 * sizeof(uint16_t), "frame length is the fourth 16-bit word");
