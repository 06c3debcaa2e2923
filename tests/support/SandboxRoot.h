#pragma once
// A fixture base for tests run inside tests/sandbox/run-in-sandbox: it takes
// the sandbox's system root (STATIOND_SYSROOT) as Vandra::Sysroot() for the
// test and gives the host path of a board path under it, the record of the
// stand-in programs' calls, and the formatter stand-in turned into one that
// fails. Derived fixtures call SandboxRootTest::SetUp() first and stop on
// its fatal failure.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FileTree.h"
#include "TestSupport.h"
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

  // The stand-ins' calls so far, one line each ("mkfs.vfat -F 32 -I ...").
  std::string Calls() const { return ReadFileBytes(At("/var/calls.log")); }
  void ClearCalls() const { PutFile(At("/var/calls.log"), ""); }

  // Replaces the recording formatter by one that records and exits 1.
  void FailingFormatter() const {
    PutFile(At("/bin/mkfs.vfat"), "#!/bin/sh\n\"$(dirname \"$0\")/.record-call\" mkfs.vfat \"$@\"\nexit 1\n");
    chmod(At("/bin/mkfs.vfat").c_str(), 0755);
  }

  std::string root_;
};

}  // namespace station_test
