#pragma once
// Packet bytes written out by hand in the MQTT tests.

#include <initializer_list>
#include <string>

namespace station_test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace station_test
