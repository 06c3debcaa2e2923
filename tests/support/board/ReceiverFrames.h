#pragma once
// Frames of the board's logs that the receiver's store keeps, for tests of
// the receive path and the store: bodies built field by field, apart from
// the decoders. Header-only, free of gtest.

#include <cstdint>
#include <string>

#include "EphemerisFrames.h"
#include "GNSSFrames.h"

namespace station_test {

inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

// BESTXYZ body: solution status, position type, X, Y, Z (metres), then
// the fields the station does not read.
inline std::string BestXyzBody(double x, double y, double z) {
  std::string b;
  PutLE(b, 0, 4);
  PutLE(b, 16, 4);
  PutDoubleLE(b, x);
  PutDoubleLE(b, y);
  PutDoubleLE(b, z);
  return b + Zeros(80);
}

// An RTCM ephemeris message naming satellite `sat` in the `width` bits
// after its message number.
inline std::string RtcmEphemerisFrame(int number, int sat, int width = 6) {
  std::string p = RTCM3Payload(number, 61);
  for (int i = 0; i < width; ++i)
    if ((sat >> (width - 1 - i)) & 1) p[static_cast<size_t>((12 + i) / 8)] |= static_cast<char>(0x80 >> ((12 + i) % 8));
  return RTCM3Frame(p);
}

// An MSM frame of `number` whose epoch field holds `epochMs` (GLONASS:
// 27 bits of the time of day after the day of week; the others: 30 bits of
// the time of week), in a payload of `size` bytes; a payload too short
// holds what fits of the field. `more` sets the multiple-message bit: more
// MSM of the same epoch follow.
inline std::string MsmFrame(int number, uint32_t epochMs, size_t size = 30, bool more = false) {
  std::string p = RTCM3Payload(number, size);
  const bool glonass = number / 10 == 108;
  const int width = glonass ? 27 : 30;
  const int first = glonass ? 27 : 24;
  for (int i = 0; i < width; ++i) {
    const size_t at = static_cast<size_t>((first + i) / 8);
    if (at < p.size() && ((epochMs >> (width - 1 - i)) & 1)) p[at] |= static_cast<char>(0x80 >> ((first + i) % 8));
  }
  constexpr int kMoreBit = 12 + 12 + 30;  // of the payload
  if (more && p.size() > kMoreBit / 8) p[kMoreBit / 8] |= static_cast<char>(0x80 >> (kMoreBit % 8));
  return RTCM3Frame(p);
}

// A published GPS-style ephemeris (QZSS J03's values) given to `prn`.
inline GpsEphemerisCounts GpsCounts(uint32_t prn) {
  GpsEphemerisCounts c = PublishedQzssJ03().counts;
  c.prn = prn;
  return c;
}

}  // namespace station_test
