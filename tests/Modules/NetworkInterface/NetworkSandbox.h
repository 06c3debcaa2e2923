#pragma once
// Fixture of the sandboxed network tests: the system root of the sandbox,
// the kernel's interface and route reports read through it as on the board,
// the test network, and the calls that stand-ins and wrappers recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NetworkInterface.h"
#include "TestNetwork.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

namespace station_test {

class NetworkSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestNetwork::Available()) GTEST_SKIP() << "runs inside tests/sandbox/run-in-sandbox";
    root = TestNetwork::Root();
    Vandra::Sysroot() = root;
    ASSERT_EQ(symlink("/proc/self/net", (root + "/proc/net").c_str()), 0);
  }

  // The calls recorded since the last look, then forgotten.
  static std::vector<std::string> TakeCalls() { return TestNetwork::TakeCalls(); }

  static std::string ResolvConf() { return ReadFileBytes(TestNetwork::Root() + "/etc/resolv.conf"); }

  TestNetwork net;
  std::string root;
};

}  // namespace station_test
