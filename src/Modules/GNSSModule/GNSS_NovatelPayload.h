#pragma once
// The body of a framed binary log as a little-endian field reader. The reader
// holds the body alone, cut to what the frame really has, so a log class
// that reads past its fields sees `overrun` instead of the CRC bytes or
// memory beyond the frame. Plain function; the reader belongs to the caller.

#include <string>

#include "GNSS_NovatelMessage.h"
#include "Vandra_BinaryCoder.h"

namespace Vandra_Module {

inline Vandra::BinaryDecoder GNSS_NovatelPayload(const GNSS_NovatelMessage& log) {
  const size_t header = static_cast<size_t>(GNSS_NovatelMessage::HeaderLength);
  size_t body = log.length > 0 ? static_cast<size_t>(log.length) : 0;
  if (log.raw.size() < header) body = 0;
  else if (body > log.raw.size() - header) body = log.raw.size() - header;
  return Vandra::BinaryDecoder(body == 0 ? std::string() : log.raw.substr(header, body), Vandra::LittleEndian);
}

}  // namespace Vandra_Module
