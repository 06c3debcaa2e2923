#pragma once
// Captures every line the logger builds while the object lives, whatever the
// state of the logger's outputs (tests of code that logs; link `vandra`).
//
//   station_test::LogCapture log;
//   ... code under test ...
//   EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"[GNSS] ready\n"}));
//
// Only one capture at a time; lines may come from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "Vandra_Logger.h"

namespace station_test {

class LogCapture {
 public:
  struct Line {
    int level;
    std::string console;  // "dd-HH:mm:ss.SSS <colour>[tag]\33[0mmessage\n"
    std::string file;     // "dd-HH:mm:ss.SSS [tag] message\n" ("" for hex dumps)
    bool stranger;        // logged for a peer that has not authenticated
    Vandra::LineKind kind;  // the budget it goes through besides the strangers' one
  };

  LogCapture() {
    Vandra::Logger::SetTestSink([this](int level, const std::string& console, const std::string& file) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, console, file, Vandra::PeerLines::Now(), Vandra::LineKindScope::Now()});
    });
  }
  ~LogCapture() { Vandra::Logger::SetTestSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

  // The file copies without their 16-byte time stamp ("[tag] message\n").
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const Line& l : Lines()) out.push_back(l.file.size() >= 16 ? l.file.substr(16) : l.file);
    return out;
  }

  // The bodies of the warnings alone.
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const std::string& b : Bodies())
      if (b.rfind("[Warning]", 0) == 0) out.push_back(b);
    return out;
  }

  // True when some file copy contains the text.
  bool Contains(const std::string& text) {
    for (const Line& l : Lines())
      if (l.file.find(text) != std::string::npos) return true;
    return false;
  }

  // The budgets (kinds) of the lines whose file copy contains the text, in
  // the order logged.
  std::vector<Vandra::LineKind> KindsOf(const std::string& text) {
    std::vector<Vandra::LineKind> out;
    for (const Line& l : Lines())
      if (l.file.find(text) != std::string::npos) out.push_back(l.kind);
    return out;
  }

  // True when some file copy contains the text and is one line: no CR and
  // no LF but its closing one (what an escaped outside text leaves).
  bool ContainsOneLine(const std::string& text) {
    for (const Line& l : Lines())
      if (l.file.find(text) != std::string::npos && l.file.find('\r') == std::string::npos &&
          l.file.find('\n') == l.file.size() - 1)
        return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<Line> lines_;
};

}  // namespace station_test
