#pragma once
// How many captured log lines contain a text, and how many of those would
// reach the log folder (level 300 and above; see LogCapture.h).

#include <string>

#include "LogCapture.h"

namespace station_test {

inline int CountLines(LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines())
    if (line.file.find(text) != std::string::npos) ++n;
  return n;
}

// Lines of level 300 and above containing `text` ("" for all of them).
inline int FileLines(LogCapture& log, const std::string& text = "") {
  int n = 0;
  for (const auto& line : log.Lines())
    if (line.level >= 300 && line.file.find(text) != std::string::npos) ++n;
  return n;
}

// The lines that would reach the log folder, one a line: what a failing
// count shows.
inline std::string FileText(LogCapture& log) {
  std::string text;
  for (const auto& line : log.Lines())
    if (line.level >= 300) text += line.file + "\n";
  return text;
}

}  // namespace station_test
