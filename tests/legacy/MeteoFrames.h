#pragma once
// Meteorological logs of the board for the older recorder's tests: the
// sensor log (id 106, its values big-endian in the payload) and the
// external log (id 108, little-endian), framed with the board's header.

#include <cstdint>
#include <cstring>
#include <string>

#include "GNSSFrames.h"

namespace legacy_test {

struct Met106 {
  uint16_t rain = 0;         // payload 12..13
  uint16_t temperature = 0;  // payload 14..15, (value - 27315) / 100 deg C
  uint16_t humidity = 0;     // payload 18..19, / 100 %
  uint32_t pressure = 0;     // payload 20..23, / 100
};

inline std::string Met106Body(const Met106& m) {
  std::string b(24, '\0');
  auto be16 = [&b](size_t at, uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v & 0xFF);
  };
  be16(12, m.rain);
  be16(14, m.temperature);
  be16(18, m.humidity);
  for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<char>(m.pressure >> (24 - 8 * i));
  return b;
}

struct Met108 {
  uint32_t date = 0;  // yyyymmdd
  uint32_t time = 0;  // hhmmss
  float temperature = 0;
  uint16_t humidity = 0;
  float pressure = 0;
};

inline std::string Met108Body(const Met108& m) {
  std::string b(78, '\0');
  std::memcpy(&b[2], &m.date, 4);
  std::memcpy(&b[6], &m.time, 4);
  std::memcpy(&b[14], &m.temperature, 4);
  std::memcpy(&b[34], &m.humidity, 2);
  std::memcpy(&b[42], &m.pressure, 4);
  return b;
}

inline std::string Met106Frame(const Met106& m, uint16_t week, uint32_t ms) {
  return station_test::NovatelFrame(106, week, static_cast<int32_t>(ms), Met106Body(m));
}
inline std::string Met108Frame(const Met108& m) { return station_test::NovatelFrame(108, 2303, 0, Met108Body(m)); }

}  // namespace legacy_test
