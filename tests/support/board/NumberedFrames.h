#pragma once
// Station messages (RTCM 3 type 1005) told apart by a number in two bytes
// of their body, for the tests of what an output holds and sends across an
// outage: a stream of them shows which arrived, in which order, and whether
// one was cut. Header-only.

#include <cstddef>
#include <string>
#include <vector>

#include "GNSSFrames.h"

namespace station_test {

inline std::string NumberedFrame(int n) {
  std::string payload = RTCM3Payload(1005, 19);
  payload[4] = static_cast<char>((n >> 8) & 0xFF);
  payload[5] = static_cast<char>(n & 0xFF);
  return RTCM3Frame(payload);
}

// The numbers of the frames in a stream of NumberedFrame, in order; -1 for
// a piece that is not one.
inline std::vector<int> FrameNumbers(const std::string& stream) {
  const std::size_t size = NumberedFrame(0).size();
  std::vector<int> numbers;
  for (std::size_t at = 0; at < stream.size(); at += size) {
    const std::string frame = stream.substr(at, size);
    int n = -1;
    if (frame.size() == size) n = (static_cast<unsigned char>(frame[7]) << 8) | static_cast<unsigned char>(frame[8]);
    numbers.push_back(n >= 0 && frame == NumberedFrame(n) ? n : -1);
  }
  return numbers;
}

}  // namespace station_test
