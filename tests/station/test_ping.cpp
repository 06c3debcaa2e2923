// Reachability pings with the real ping program against a peer network
// namespace joined to the sandbox's by a veth pair, and the arguments ping
// gets (through a recording stand-in): one word each, never a shell line.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "system.h"

extern char** environ;

namespace {

std::string NetNamespace(pid_t pid) {
  char link[PATH_MAX] = {};
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// A network namespace of its own holding 10.51.0.2 on the far end of a veth
// pair; this side has 10.51.0.1 on "st51a".
class PeerNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("STATIOND_SYSROOT"), nullptr) << "runs inside tests/sandbox/run-in-sandbox";
    char arg0[] = "unshare", arg1[] = "--net", arg2[] = "sleep", arg3[] = "120";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    ASSERT_EQ(posix_spawnp(&peer_, "unshare", nullptr, nullptr, argv, environ), 0);
    const std::string own = NetNamespace(getpid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (NetNamespace(peer_) == own || NetNamespace(peer_).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "peer namespace never appeared";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string pid = std::to_string(peer_);
    ASSERT_EQ(std::system(("ip link add st51a type veth peer name st51b netns " + pid +
                           " && ip addr add 10.51.0.1/24 dev st51a && ip link set st51a up"
                           " && nsenter -t " + pid + " -n sh -c 'ip addr add 10.51.0.2/24 dev st51b"
                           " && ip link set st51b up && ip link set lo up'")
                              .c_str()),
              0);
  }
  void TearDown() override {
    if (peer_ > 0) {
      kill(peer_, SIGKILL);
      waitpid(peer_, nullptr, 0);
    }
  }

  pid_t peer_ = -1;
};

TEST_F(PeerNamespace, AnsweredPingsAreOneOthersZero) {
  EXPECT_EQ(pingSuccess("10.51.0.2"), 1);
  EXPECT_EQ(pingISuccess("10.51.0.2", "st51a"), 1);
  EXPECT_EQ(pingSuccess("127.0.0.1"), 1);
  EXPECT_EQ(pingSuccess("10.52.0.9"), 0) << "no route";
  EXPECT_EQ(pingISuccess("10.51.0.2", "no-such-if"), 0);
}

TEST(PingArguments, EachValueIsOneArgumentAndOptionsAreRefused) {
  const char* root = std::getenv("STATIOND_SYSROOT");
  ASSERT_NE(root, nullptr) << "runs inside tests/sandbox/run-in-sandbox";
  const std::string bin = std::string(root) + "/bin";
  station_test::PutFile(bin + "/ping", "#!/bin/sh\nexec \"$(dirname \"$0\")/.record-call\" ping \"$@\"\n");
  ASSERT_EQ(chmod((bin + "/ping").c_str(), 0755), 0);

  EXPECT_EQ(pingSuccess("10.0.0.1; reboot"), 1);
  EXPECT_EQ(pingISuccess("10.0.0.1", "eth0 $(reboot)"), 1);
  EXPECT_EQ(pingISuccess("10.0.0.2", "wwan0"), 1);
  // What ping would read as its own options never reaches it.
  EXPECT_EQ(pingSuccess("-f"), 0);
  EXPECT_EQ(pingSuccess(""), 0);
  EXPECT_EQ(pingSuccess(nullptr), 0);
  EXPECT_EQ(pingISuccess("10.0.0.1", "-c9"), 0);
  EXPECT_EQ(pingISuccess("-f", "eth0"), 0);
  EXPECT_EQ(pingISuccess("10.0.0.1", nullptr), 0);

  EXPECT_EQ(station_test::ReadFileBytes(std::string(root) + "/var/calls.log"),
            "ping -c 1 -W 2 '10.0.0.1; reboot'\n"
            "ping -c 1 -W 2 -I 'eth0 $(reboot)' 10.0.0.1\n"
            "ping -c 1 -W 2 -I wwan0 10.0.0.2\n");
}

}  // namespace
