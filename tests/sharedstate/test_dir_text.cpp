// Text replacement, the directory lister and the CPU and memory load
// figures read from proc files under a private system root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "dir_text.h"
#include "load_figures.h"

namespace {

// The text is searched again after each replacement. In aabb, removing the inner ab leaves another
// ab, which goes too. That repeat would never end when the new text contains the old one, as with
// - and --x, so that case gets a single pass.
TEST(StringReplace, ReplacesUntilNoOccurrenceIsLeft) {
  struct {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } const cases[] = {
      {"aabb", "ab", "", ""},  // each removal forms the next occurrence
      {"abba", "b", "c", "acca"},
      {"a-b-c", "-", "--x", "a--xb--xc"},  // a to holding from: one pass, no endless loop
      {"no match", "zz", "y", "no match"},
      {"keep", "", "y", "keep"},  // an empty from replaces nothing
      {"x.y", ".", "", "xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringReplace(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(TraverseDir, ListsFilesWithoutFoldersOrHiddenNamesAndEntersTheFolder) {
  station_test::TempDir root;
  Vandra::Sysroot() = root.path();
  ASSERT_EQ(mkdir(root.file("data").c_str(), 0755), 0);
  Touch(root.file("data/one.log"));
  Touch(root.file("data/two.log"));
  Touch(root.file("data/.hidden"));
  ASSERT_EQ(mkdir(root.file("data/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("one.log", root.file("data/link").c_str()), 0);

  // The old entry must vanish in both the successful and the failing call, because the lister
  // empties the vector before it fills it.
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(traverse_dir("/data", names));
  // A directory listing has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link", "one.log", "two.log"}));
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(root.file("data").c_str(), real), nullptr);
  // A successful call leaves the process inside the listed folder, which matters to callers that
  // use relative paths. realpath resolves links in the temporary path, since getcwd reports the
  // resolved form.
  EXPECT_STREQ(cwd, real);

  names = {"stale"};
  EXPECT_FALSE(traverse_dir("/missing", names));
  EXPECT_TRUE(names.empty());
}

// Points the system root at a temporary folder with its own proc directory, so the load functions
// read the text a test writes and not the machine's real figures.
class LoadFigures : public testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_EQ(mkdir(root_.file("proc").c_str(), 0755), 0);
  }
  // Opening the stream truncates the file, so a second call replaces the earlier text.
  void Write(const std::string& name, const std::string& text) { std::ofstream(root_.file("proc/" + name)) << text; }

  station_test::TempDir root_;
};

TEST_F(LoadFigures, CpuLoadIsTheOneMinuteAverage) {
  Write("loadavg", "0.42 0.30 0.20 1/123 4567\n");
  testing::internal::CaptureStdout();
  EXPECT_DOUBLE_EQ(GetCpuload(), 0.42);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cpu 0.42%\n");

  Write("loadavg", "garbage\n");
  testing::internal::CaptureStdout();
  // Text that does not start with a number counts as no reading: the result is 0 and nothing is
  // printed.
  EXPECT_EQ(GetCpuload(), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoadFigures, CpuLoadWithoutTheFileIsZeroAndSilent) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetCpuload(), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The used share is (3000 - 1003) / 3000 = 66.5666... percent. The console shows it rounded to
// 66.57, while the return value is cut after two decimals to 66.56. MemFree plays no part in it.
TEST_F(LoadFigures, MemoryLoadIsPrintedRoundedAndReturnedCut) {
  Write("meminfo", "MemTotal:        3000 kB\nMemFree:          500 kB\nMemAvailable:    1003 kB\nBuffers: 1 kB\n");
  testing::internal::CaptureStdout();
  EXPECT_DOUBLE_EQ(GetMemload(), 66.56);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "mem 66.57%\n");
}

TEST_F(LoadFigures, MemoryLoadOfAMissingOrBrokenFileIsZero) {
  // No meminfo has been written yet, so this first call covers the missing file.
  EXPECT_EQ(GetMemload(), 0.0);
  const char* broken[] = {
      "MemTotal:        0 kB\nMemFree: 0 kB\nMemAvailable:    0 kB\n",  // would divide by zero
      "MemTotal:        3000 kB\n",                                       // lines missing
      "MemTotal:        3000 kB\nMemFree: 1 kB\nCached:    1003 kB\n",   // third line is another figure
  };
  for (const char* text : broken) {
    Write("meminfo", text);
    EXPECT_EQ(GetMemload(), 0.0) << text;
  }
}

}  // namespace
