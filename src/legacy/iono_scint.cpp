#include "iono_scint.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Vandra_Utilities_String.h"

namespace {

constexpr int kHeader = 28;
constexpr int kFirstBlock = 32;
constexpr int kSatelliteBlock = 11;
constexpr int kSignalBlock = 18;

std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float F32(const unsigned char* p) {
  const std::uint32_t bits = U32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The end of the message: header plus the length of header bytes 8..9.
int MessageEnd(const unsigned char* frame) { return kHeader + (frame[8] | frame[9] << 8); }

// The low byte of the first body word, when the message has a body.
int SatelliteCount(const unsigned char* frame) { return MessageEnd(frame) > kHeader ? frame[kHeader] : 0; }

struct Walk {
  int index = kFirstBlock;
  bool cut = false;
};

// Walks the satellite and signal blocks of the message, handing each data
// line to `line`; stops early (cut) where a block would end past the
// message, or when `line` says no.
Walk WalkLog(const unsigned char* frame, const std::function<bool(const std::string&)>& line) {
  Walk walk;
  const int end = MessageEnd(frame);
  const int satellites = SatelliteCount(frame);
  const std::int32_t seconds = static_cast<std::int32_t>(U32(frame + 16)) / 1000;
  int at = kFirstBlock;
  for (int s = 0; s < satellites; ++s) {
    if (at + kSatelliteBlock > end) {
      walk.cut = true;
      break;
    }
    const unsigned char* sat = frame + at;
    at += kSatelliteBlock;
    const int signals = sat[10];
    for (int g = 0; g < signals; ++g) {
      if (at + kSignalBlock > end) {
        walk.cut = true;
        break;
      }
      const unsigned char* sig = frame + at;
      at += kSignalBlock;
      const std::string text = Vandra::Utilities_String::format(
          "%d|%d|%.2f|%.2f|%d|%.6f|%.6f|%.6f|%.2f\n", seconds, sat[0], static_cast<double>(F32(sat + 2)),
          static_cast<double>(F32(sat + 6)), sig[0], static_cast<double>(F32(sig + 2)),
          static_cast<double>(F32(sig + 6)), static_cast<double>(F32(sig + 10)), static_cast<double>(F32(sig + 14)));
      if (!line(text)) {
        walk.index = at;
        return walk;
      }
    }
    if (walk.cut) break;
  }
  walk.index = at;
  if (walk.cut) std::printf("IonoScin log: its counts run past the message end (%d), walk stopped at %d\n", end, at);
  return walk;
}

}  // namespace

int Decode_IonoScin_Bin2Ascii(const unsigned char* frame) {
  if (frame == nullptr) return -1;
  std::printf("Sat_Number = %d\n", SatelliteCount(frame));
  const Walk walk = WalkLog(frame, [](const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return true;
  });
  return std::printf("index = %d\n", walk.index);
}

void Decode_IonoScin_Bin2Ascii2(const unsigned char* frame, char* text, int capacity) {
  if (frame == nullptr || text == nullptr || capacity <= 0) return;
  const std::size_t room = static_cast<std::size_t>(capacity);
  std::size_t length = strnlen(text, room);
  if (length == room) return;  // not terminated inside its capacity: nothing can be added
  WalkLog(frame, [&](const std::string& line) {
    if (length + line.size() + 1 > room) {
      std::printf("IonoScin log: text buffer full at %zu of %d bytes\n", length, capacity);
      return false;
    }
    std::memcpy(text + length, line.c_str(), line.size() + 1);
    length += line.size();
    return true;
  });
}
