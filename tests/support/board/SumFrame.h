#pragma once
// A small frame kind for exercising the byte-wise framer on its own: 'S', a
// length byte L, L data bytes and a check byte (the sum of the data modulo
// 256). The unit tests and the fuzz target both frame with it, so what one
// finds holds for the other. With Endless set, a frame with L = 0xFF never
// ends on its own: it shows frames longer than the framer keeps; without it
// every length ends, so the fuzz target's reference can judge every input.
// Header-only and free of gtest.

#include <cstddef>
#include <string>

#include "Vandra_Message_Decoder.h"

namespace station_test {

template <bool Endless>
struct BasicSumFrame : Vandra::V3::Message {
  int length = 0;
  int decode(unsigned char b) override {
    const size_t n = raw.size();
    if (n == 1) return b == 'S' ? Vandra::V3::Decode_More : Vandra::V3::Decode_NoStart;
    if (n == 2) {
      length = b;
      return Vandra::V3::Decode_More;
    }
    if (Endless && length == 0xFF) return Vandra::V3::Decode_More;
    if (n < static_cast<size_t>(length) + 3) return Vandra::V3::Decode_More;
    unsigned sum = 0;
    for (size_t i = 2; i + 1 < n; ++i) sum += static_cast<unsigned char>(raw[i]);
    return (sum & 0xFF) == b ? Vandra::V3::Decode_Complete : Vandra::V3::Decode_BadChecksum;
  }
};

using SumFrame = BasicSumFrame<false>;
using EndlessSumFrame = BasicSumFrame<true>;

// A whole, valid frame around `data` (fewer than 0xFF bytes).
inline std::string SumFrameOf(const std::string& data) {
  unsigned sum = 0;
  for (unsigned char c : data) sum += c;
  return std::string("S") + static_cast<char>(data.size()) + data + static_cast<char>(sum & 0xFF);
}

}  // namespace station_test
