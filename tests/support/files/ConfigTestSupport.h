#pragma once
// Helpers for tests of the settings files: a temporary system root with the
// installation folder, zeroed configuration records, and fixture files kept
// beside the tests in the source tree.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "shm.h"

namespace station_test {

// A zeroed configuration record, as the load starts with.
inline std::unique_ptr<CorsConfigPara> BlankConfig() {
  auto c = std::make_unique<CorsConfigPara>();
  std::memset(c.get(), 0, sizeof *c);
  return c;
}

// Content of a file under the source tree ("" when it cannot be read).
inline std::string SourceFileBytes(const std::string& relative) {
  const char* top = std::getenv("STATION_SOURCE_DIR");
  return top == nullptr ? "" : ReadFileBytes(std::string(top) + "/" + relative);
}

// Gives each case a fresh system root holding an empty "/brimlab/test".
class SettingsRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_EQ(mkdir(root_.file("brimlab").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root_.file("brimlab/test").c_str(), 0755), 0);
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // The board path's place under the temporary root.
  std::string Board(const char* path) const { return Vandra::SysPath(path); }

  TempDir root_{"settings-root"};
};

}  // namespace station_test
