#pragma once
// A fixture base for tests run inside tests/sandbox/run-in-sandbox: it takes
// the sandbox's system root (STATIOND_SYSROOT) as Vandra::Sysroot() for the
// test and gives the host path of a board path under it. Derived fixtures
// call SandboxRootTest::SetUp() first and stop on its fatal failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Vandra_Sysroot.h"

namespace station_test {

class SandboxRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("STATIOND_SYSROOT");
    ASSERT_NE(root, nullptr) << "runs inside tests/sandbox/run-in-sandbox";
    root_ = root;
    Vandra::Sysroot() = root_;
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // "/dev/ttyS3" -> "<root>/dev/ttyS3".
  std::string At(const std::string& board_path) const { return root_ + board_path; }

  std::string root_;
};

}  // namespace station_test
