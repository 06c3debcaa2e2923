#pragma once
// Byte-at-a-time framers of the older code base: they cut board binary logs
// (AA 44 12, CRC-32), RTCM 3 frames (D3, CRC-24Q), RTCM 2 messages (six data
// bits per byte, word parity), CMR frames (STX, checksum, ETX) and NMEA
// sentences or ASCII logs (up to CR LF) out of a received byte stream.
//
// Contract:
// - The caller owns every record, zeroes it before the first byte, feeds
//   the framers of the formats it expects with each byte in order, and then
//   shifts that byte into its SyncHistory.
// - A call answers 1 (byte taken) or 0 (the frame in progress is abandoned,
//   or the byte cannot start one). A checked frame sets the header's (or
//   the sentence's) complete flag and stands in the buffer from position 0.
// - After a 0, or after taking a complete frame out, the caller resets that
//   framer: count 0, its FramerState byte 0, complete 0. The RTCM 2 framer
//   resets itself on completion and on every error.
// - Nothing allocates or prints. The framers keep a few bytes of their own
//   in process-wide statics, so DecodeNovatelFormatMsg2 and the RTCM 3,
//   RTCM 2 and CMR framers serve one stream on one thread at a time.
// The station program never starts this path; the older NTRIP server takes
// FrameHeader records into its upload ring.

#include <cstdint>

#include "frame_header.h"

constexpr uint32_t FRAME_BUFFER_SIZE = 20480;
constexpr uint32_t SENTENCE_BUFFER_SIZE = 256;

struct FrameBuffer {
  uint8_t data[FRAME_BUFFER_SIZE];
  uint32_t count;  // bytes stored, also the next position
};

struct SentenceBuffer {
  char text[SENTENCE_BUFFER_SIZE];  // not terminated
  uint32_t count;
  uint8_t complete;
};

// One state byte per format: 0 binary-log in-frame flag, 1 CMR, 2 RTCM 3,
// 3 RTCM 2 (only ever cleared), 4 NMEA in-sentence flag.
typedef uint8_t FramerState[5];
// The three bytes received before the current one, most recent first.
typedef uint8_t SyncHistory[3];

// Binary log; `inFrame` is FramerState byte 0. Message lengths 1 to 20,447
// are framed; the frame is checked with Calc_BinMsg_CRC.
int DecodeNovatelFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, uint8_t* inFrame,
                           const SyncHistory history);
// The same with a sync history of its own; a frame is open while the count
// is not 0.
int DecodeNovatelFormatMsg2(uint8_t b, FrameBuffer* buffer, FrameHeader* header);
int DecodeRtcm3XFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state);
int DecodeRtcm2XFormatMsg_new(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state);
int DecodeCmrFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state,
                       const SyncHistory history);
// Sentences of the talkers GP, GN, BD, GL and GA whose type starts with G,
// Z, V, R, P or L, and ASCII logs that start "#BES"; at most 256 bytes with
// the CR LF. The checksum is not checked here.
int DecodeNmeaFormatMsg(uint8_t b, SentenceBuffer* sentence, FramerState state, const SyncHistory history);

// RTCM 2 reset: count 0, FramerState byte 3 zero, header length 0.
void DecodeRtcm2X_clean(FrameBuffer* buffer, FrameHeader* header, FramerState state);
// Word bit 6i + j + 1 (wordbit[6i + j]) from bit j of stream byte i, XORed
// with D30* in the first four bytes (the parity bits 25-30 are sent as they are).
void DecodeRtcm2X_ToWord(const uint8_t bytes[5], int wordbit[30], int d30star);
// Bits first .. first + count - 1 (numbered from 1) as an unsigned number,
// the first most significant; bits outside 1-30 read as nothing.
unsigned DecodeRtcm2X_Read(const int wordbit[30], int first, int count);
// How many of the six parity bits 25-30 differ from those computed from
// data bits 1-24, D29* and D30* (0: parity good).
int parity_new(const int wordbit[30], int d29star, int d30star);
// Bit n of the byte (0 the least significant); 0 for n outside 0-7.
int ch2bit(uint8_t byte, int n);
