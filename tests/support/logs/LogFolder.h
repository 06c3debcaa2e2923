#pragma once
// The station's log files, for a test that floods the station and then
// looks at what its log kept: the logger started on a folder of its own
// that already holds the previous hour's file, with a byte limit small
// enough for a flood to reach (so a flood that is not held back deletes
// that file as it would delete hours on the board).
//
//   station_test::LogFolder folder(200000);
//   ... the flood ...
//   EXPECT_TRUE(folder.EarlierKept());
//   EXPECT_LE(folder.Count("TCPConnection::connect()"), 60);
//
// Once per test process (the logger starts once); the settings file of
// the logger's section is the module configuration file the test set
// (TempConfigFile), or one in the folder.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Module_Config.h"
#include "Vandra_TimePoint.h"

namespace station_test {

class LogFolder {
 public:
  explicit LogFolder(long long byte_limit) : dir_("log-folder") {
    if (Vandra::Module_Config::Dafault_Filename().empty())
      Vandra::Module_Config::Dafault_Filename() = dir_.file("Config.json");
    Vandra::AsyncStream::File::MakeDirs(Path());
    const Vandra::TimePoint hour_ago = Vandra::TimePoint::Now() + (-3600.0);
    earlier_ = HourFile(hour_ago);
    std::ofstream(Path() + "/" + earlier_) << kEarlierText;
    Vandra::Logger* logger = Vandra::Vandra_Logger::getInstance();
    logger->Init(Path(), 60);
    std::lock_guard<std::recursive_mutex> guard(logger->logwriter.recorder.Lock);
    logger->logwriter.recorder.Set(Path(), 3600, byte_limit, 720, true,
                                   Vandra::AsyncStream::File::Write_Buffered_Flush, 60);
  }
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  std::string Path() const { return dir_.file("Log"); }

  // Whether the previous hour's file is still there, whole.
  bool EarlierKept() const { return ReadFileBytes(Path() + "/" + earlier_) == kEarlierText; }

  // Every line the log files other than the earlier one hold (written out
  // first).
  std::vector<std::string> Lines() const {
    Vandra::Vandra_Logger::getInstance()->logwriter.recorder.BufferFlush();
    std::vector<std::string> out;
    for (const std::string& name : Entries(Path())) {
      if (name == earlier_) continue;
      const std::string text = ReadFileBytes(Path() + "/" + name);
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    }
    return out;
  }

  // How many of those lines contain `text`.
  int Count(const std::string& text) const {
    const std::vector<std::string> lines = Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  static constexpr const char* kEarlierText = "15-09:00:00.000 [Test] what the station logged an hour before\n";

  static std::string HourFile(const Vandra::TimePoint& at) {
    return at.Format("yyyy_MM_dd_HH", Vandra::UTC::Get_System_TimeZone_Hour()) + ".txt";
  }

  TempDir dir_;
  std::string earlier_;
};

}  // namespace station_test
