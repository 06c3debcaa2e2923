#pragma once
// Little-endian fields of the board's binary logs as the older RINEX
// writer reads them from a frame it holds: the caller has checked that the
// bytes are there. Plain inline functions, any thread.

#include <cstdint>

inline uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
