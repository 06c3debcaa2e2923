#pragma once
// A fixture base for tests run inside tests/sandbox/run-in-sandbox: it takes
// the sandbox's system root (STATIOND_SYSROOT) as Vandra::Sysroot() for the
// test and gives the host path of a board path under it, the record of the
// stand-in programs' calls, scripts of its own at board paths (stand-ins
// that wait under a daemon's name), and the formatter stand-in turned into
// one that fails. Derived fixtures call SandboxRootTest::SetUp() first and stop on
// its fatal failure.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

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

  // An executable shell script at a board path: "#!/bin/sh" and `body`.
  // Scripts that record their call start the body with
  // "\"$STATIOND_SYSROOT/bin/.record-call\" NAME \"$@\"".
  void Script(const std::string& board_path, const std::string& body) const {
    PutFile(At(board_path), "#!/bin/sh\n" + body);
    chmod(At(board_path).c_str(), 0755);
  }

  // A command that waits for ever without forking, under the process name
  // `name` (a script ending in "exec <it>" stays one process of that name,
  // so tests can count it and killall finds it).
  std::string IdleAs(const std::string& name) const {
    mkdir(At("/var/idle").c_str(), 0755);
    const std::string link = At("/var/idle/" + name);
    if (symlink("/bin/sleep", link.c_str()) != 0 && errno != EEXIST) return "false";
    return Vandra::SystemCommand::Quote(link) + " 100000";
  }

  // Replaces the recording formatter by one that records and exits 1.
  void FailingFormatter() const {
    PutFile(At("/bin/mkfs.vfat"), "#!/bin/sh\n\"$(dirname \"$0\")/.record-call\" mkfs.vfat \"$@\"\nexit 1\n");
    chmod(At("/bin/mkfs.vfat").c_str(), 0755);
  }

  std::string root_;
};

}  // namespace station_test
