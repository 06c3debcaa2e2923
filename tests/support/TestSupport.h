#pragma once
// Helpers shared by the tests. Nothing here touches the host: temporary
// folders live under TMPDIR (or /tmp) and are removed by their owner.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace station_test {

// Absolute path of a file or folder in the folder of real receiver captures
// ("" when the folder is absent). The folder comes from STATION_TESTDATA.
std::string TestDataPath(const std::string& relative);

// Whole content of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);

// The lines of a text in which every line ends with `end` ("\r\n", "\n");
// a last line without it comes back with "<unterminated>" appended.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end);

// A fresh folder, removed with everything in it when the object goes.
// The name is longer than ten characters on purpose: some directory
// helpers refuse shorter roots.
class TempDir {
 public:
  explicit TempDir(const std::string& hint = "station-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace station_test

// Skips the current test with a clear message when a capture is missing.
#define STATION_REQUIRE_TESTDATA(var, relative)                                      \
  std::string var = ::station_test::TestDataPath(relative);                          \
  if (var.empty()) {                                                                 \
    GTEST_SKIP() << "receiver capture '" << (relative)                               \
                 << "' not found: set STATION_TESTDATA to the captures folder";      \
  }
