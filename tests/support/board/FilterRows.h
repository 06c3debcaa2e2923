// A message filter as sorted text rows "kind id NAME suffix interval", so
// that a test compares a whole filter in one expectation and a wrong kind,
// id, name, suffix or interval shows up as a differing row. Header-only;
// the test links the GNSS module.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "GNSSMessage_Filter.h"

namespace station_test {

// The interval in hexadecimal floating point with `exactBits` (equal text
// is equal bits), else to nine digits for readable tables.
inline std::vector<std::string> FilterRows(const Vandra_Module::GNSSMessage_Filter& filter, bool exactBits) {
  std::vector<std::string> out;
  for (const auto& entry : filter.wanted()) {
    char interval[64];
    if (exactBits)
      std::snprintf(interval, sizeof interval, "%a", entry.second);
    else
      std::snprintf(interval, sizeof interval, "%.9g", entry.second);
    out.push_back(std::to_string(entry.first.type) + " " + entry.first.id.dumpMinify() + " " + entry.first.name + " " +
                  std::to_string(entry.first.abType) + " " + interval);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace station_test
