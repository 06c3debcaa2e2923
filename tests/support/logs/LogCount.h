#pragma once
// How many captured log lines contain a text (see LogCapture.h).

#include <string>

#include "LogCapture.h"

namespace station_test {

inline int CountLines(LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines())
    if (line.file.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace station_test
