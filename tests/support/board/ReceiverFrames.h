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

// A published GPS-style ephemeris (QZSS J03's values) given to `prn`.
inline GpsEphemerisCounts GpsCounts(uint32_t prn) {
  GpsEphemerisCounts c = PublishedQzssJ03().counts;
  c.prn = prn;
  return c;
}

}  // namespace station_test
