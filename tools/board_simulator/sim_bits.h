#pragma once
// Byte and bit access to the frames the simulated board reads and writes:
// little-endian fields of binary logs, most-significant-first bit fields of
// RTCM 3 messages and navigation words. Inline helpers of the simulator's
// own files; any thread.

#include <cstdint>
#include <cstring>
#include <string>

#include "GNSS_RTCM3Message.h"

namespace board_sim {

inline uint32_t LE(const std::string& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

inline double DoubleLE(const std::string& b, std::size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

inline void PutLEAt(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint64_t Bits(const std::string& b, int pos, int len) {
  return Vandra_Module::GNSS_RTCM3Message::getbitu(b, pos, len);
}

inline int64_t SignedBits(const std::string& b, int pos, int len) {
  const uint64_t u = Bits(b, pos, len);
  return (u >> (len - 1)) & 1 ? static_cast<int64_t>(u) - (int64_t{1} << len) : static_cast<int64_t>(u);
}

inline void SetBits(std::string& b, int pos, int len, uint64_t v) {
  for (int i = 0; i < len; ++i) {
    const int bit = pos + i;
    const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    auto& byte = reinterpret_cast<unsigned char&>(b[static_cast<std::size_t>(bit / 8)]);
    if ((v >> (len - 1 - i)) & 1)
      byte |= mask;
    else
      byte &= static_cast<unsigned char>(~mask);
  }
}

}  // namespace board_sim
