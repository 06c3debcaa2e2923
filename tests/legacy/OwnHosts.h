#pragma once
// Sandbox tests that resolve names: a hosts file with the given lines and an
// nsswitch.conf that asks only that file, bind-mounted over /etc in the
// sandbox's own mount namespace, so no resolver of the machine is asked.
// Skips the test outside the sandbox.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TestSupport.h"

namespace station_test {

// Call with ASSERT_NO_FATAL_FAILURE from SetUp; returns early with a skip
// outside the sandbox.
inline void MountOwnHosts(const TempDir& dir, const std::string& hosts) {
  if (std::getenv("STATION_IN_SANDBOX") == nullptr) GTEST_SKIP() << "runs only in the sandbox (tests/sandbox/run-in-sandbox)";
  std::ofstream(dir.file("hosts")) << hosts;
  std::ofstream(dir.file("nsswitch.conf")) << "hosts: files\n";
  for (const char* name : {"hosts", "nsswitch.conf"}) {
    const std::string target = std::string("/etc/") + name;
    ASSERT_EQ(mount(dir.file(name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
  }
}

}  // namespace station_test
