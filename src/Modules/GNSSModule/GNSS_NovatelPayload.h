#pragma once
// The body of a framed binary log, alone and cut to what the frame really
// has: the bytes after the header up to the length the header gives, never
// into the CRC or beyond the frame. A log class that reads past its fields
// then sees a short body (or the reader's `overrun`) instead of the CRC
// bytes or memory beyond the frame. Plain functions; the results belong to
// the caller.

#include <string>

#include "GNSS_NovatelMessage.h"
#include "Vandra_BinaryCoder.h"

namespace Vandra_Module {

// The body after a header of `headerLength` bytes: empty for a length of 0
// or less, or for a header that does not fit before the CRC.
inline std::string GNSS_NovatelBody(const GNSS_NovatelMessage& log,
                                    int headerLength = GNSS_NovatelMessage::HeaderLength) {
  const size_t start = static_cast<size_t>(headerLength < 0 ? 0 : headerLength);
  const size_t crc = static_cast<size_t>(GNSS_NovatelMessage::CrcLength);
  if (log.length <= 0 || log.raw.size() < start + crc) return std::string();
  size_t size = log.raw.size() - crc - start;
  if (static_cast<size_t>(log.length) < size) size = static_cast<size_t>(log.length);
  return log.raw.substr(start, size);
}

// The same body as a little-endian field reader.
inline Vandra::BinaryDecoder GNSS_NovatelPayload(const GNSS_NovatelMessage& log) {
  return Vandra::BinaryDecoder(GNSS_NovatelBody(log), Vandra::LittleEndian);
}

}  // namespace Vandra_Module
