#pragma once
// Captures the logger's lines in a test: every line logged while a
// LogCapture lives is kept (level and file copy), whatever the logger's
// outputs are set to. One capture at a time; lines may come from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "Vandra_Logger.h"

namespace station_test {

struct LoggedLine {
  int level;
  std::string line;  // the file copy: "<stamp> [<tag>] <message>\n"
};

class LogCapture {
 public:
  LogCapture() {
    Vandra::Logger::SetTestSink([this](int level, const std::string&, const std::string& file_line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, file_line});
    });
  }
  ~LogCapture() { Vandra::Logger::SetTestSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines tagged `tag` whose message holds `text`.
  int Count(const std::string& tag, const std::string& text) const {
    const std::string head = "[" + tag + "] ";
    int n = 0;
    for (const auto& l : lines()) {
      const auto at = l.line.find(head);
      if (at != std::string::npos && l.line.find(text, at + head.size()) != std::string::npos) ++n;
    }
    return n;
  }
  bool Has(const std::string& tag, const std::string& text) const { return Count(tag, text) > 0; }
  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace station_test
