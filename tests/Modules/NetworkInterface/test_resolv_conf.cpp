// The resolver file that SetIPv4DNS writes, used for real: the sandbox's
// mount namespace gets it as /etc/resolv.conf, and the C library's resolver
// (getent, a fresh process each time) asks a dnsmasq of the test's own in a
// peer namespace. The machine's resolver is never asked.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <string>

#include "NetworkSandbox.h"

using station_test::NetworkSandboxTest;
using station_test::TempDir;
using station_test::TestNetwork;
using Vandra_Module::NetworkInterface;
using Vandra_Module::PublicResolverAddress;

namespace {

class ResolverFile : public NetworkSandboxTest {
 protected:
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    if (IsSkipped()) return;
    // The peer answers on 10.45.0.3 (the public resolver of this test);
    // nothing answers DNS on 10.45.0.1.
    ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.2/24", "10.45.0.1/24"));
    TestNetwork::Exec("lan", "ip addr add 10.45.0.3/24 dev p-eth0");
    ASSERT_TRUE(net.Dns("lan", "10.45.0.3", {"station.lan.test=10.45.0.77"}));
    PublicResolverAddress() = "10.45.0.3";
    std::ofstream(files.file("nsswitch.conf")) << "hosts: dns\n";
    ASSERT_EQ(mount(files.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr), 0);
    NetworkInterface::GetAllFromSystem();
  }

  // Makes `path` the system's /etc/resolv.conf and resolves the name with
  // it; the first IPv4 address, "" when none.
  static std::string ResolveWith(const std::string& path, const std::string& name) {
    umount("/etc/resolv.conf");  // an earlier mount of this test, if any
    if (mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return "mount failed";
    const std::string out = TestNetwork::Output("getent ahostsv4 " + name + " 2>/dev/null");
    return out.substr(0, out.find(' '));
  }

  TempDir files;
};

}  // namespace

TEST_F(ResolverFile, TheFileHoldsTheServerAndThePublicResolverInLinesTheResolverReads) {
  NetworkInterface& eth0 = NetworkInterface::Get("eth0");
  eth0.SetIPv4DNS("10.45.0.1");
  EXPECT_EQ(ResolvConf(), "nameserver 10.45.0.1\nnameserver 10.45.0.3\n");
  EXPECT_EQ(eth0.IPv4.DNSServer1, "10.45.0.1");
  // 10.45.0.1 refuses, so the answer comes through the second line.
  EXPECT_EQ(ResolveWith(root + "/etc/resolv.conf", "station.lan.test"), "10.45.0.77");

  // The same two lines ended by CR LF name no server the resolver accepts:
  // nothing resolves.
  std::ofstream(files.file("crlf.conf")) << "nameserver 10.45.0.1\r\nnameserver 10.45.0.3\r\n";
  EXPECT_EQ(ResolveWith(files.file("crlf.conf"), "station.lan.test"), "");

  // Every interface writes the same file: the last call wins.
  NetworkInterface& lo = NetworkInterface::Get("lo");
  lo.SetIPv4DNS("10.45.0.3");
  EXPECT_EQ(ResolvConf(), "nameserver 10.45.0.3\nnameserver 10.45.0.3\n");
  EXPECT_EQ(eth0.IPv4.DNSServer1, "10.45.0.1");
}

TEST_F(ResolverFile, APublicResolverSettingThatIsNotAnAddressAddsNoLine) {
  PublicResolverAddress() = "9.9.9.9\nsearch evil.example";
  NetworkInterface::Get("eth0").SetIPv4DNS("10.45.0.3");
  EXPECT_EQ(ResolvConf(), "nameserver 10.45.0.3\n");
  EXPECT_EQ(ResolveWith(root + "/etc/resolv.conf", "station.lan.test"), "10.45.0.77");
}
