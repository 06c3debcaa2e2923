// The older code base's network helpers that need no network: IPv6 change
// bits and text parsing, the IPv6 address reader on fixture if_inet6 files
// and the resolver file, all under a temporary system root.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "corsnet.h"

using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::TempDir;

namespace {

// Checks the IPv6 helpers and the resolver writer on fixed inputs and compares the exact results.
// The change-bit test starts from two equal blocks built here and alters one of them, while the
// text tests call the parser and the validator directly. The file tests go through a fixture that
// points the process-wide system root at a temporary directory, so a test must put its files there
// before it calls a helper.
LocalNet6Config Block() {
  LocalNet6Config c;
  // Both DNS servers are left unset below; zeroing first makes them equal in any two blocks, so
  // that only a case's own change can raise a bit.
  std::memset(&c, 0, sizeof c);
  const uint16_t address[8] = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 5};
  std::memcpy(c.IPV6Addr, address, sizeof address);
  c.MaskLen = 64;
  c.GateWay[0] = 0x2001;
  c.GateWay[7] = 1;
  std::strcpy(c.DeviceName, "base1");
  return c;
}

class CorsNetRoot : public ::testing::Test {
 protected:
  // The root is shared by the whole process, so TearDown must clear it or later tests would look
  // for host files under this directory.
  void SetUp() override { Vandra::Sysroot() = dir.path(); }
  void TearDown() override { Vandra::Sysroot().clear(); }
  TempDir dir;
};

}  // namespace

// The bits add up: a new address (1) together with a new prefix length (4) gives 5.
TEST(CorsNetIPv6, ChangeBitsNameEachChangedFieldAndIgnoreTheDeviceName) {
  struct Case {
    const char* what;
    void (*change)(LocalNet6Config&);
    int bits;
  } cases[] = {
      {"nothing", [](LocalNet6Config&) {}, 0},
      {"device name only", [](LocalNet6Config& c) { std::strcpy(c.DeviceName, "base2"); }, 0},
      {"address", [](LocalNet6Config& c) { c.IPV6Addr[7] = 6; }, 1},
      {"prefix length", [](LocalNet6Config& c) { c.MaskLen = 48; }, 4},
      {"address and prefix", [](LocalNet6Config& c) { c.IPV6Addr[7] = 6, c.MaskLen = 48; }, 5},
      {"gateway", [](LocalNet6Config& c) { c.GateWay[7] = 2; }, 2},
      {"DNS 1", [](LocalNet6Config& c) { c.DnsServer1[0] = 1; }, 8},
      {"DNS 2", [](LocalNet6Config& c) { c.DnsServer2[7] = 1; }, 16},
  };
  for (const Case& c : cases) {
    // A fresh pair for each case keeps one case's change out of the next.
    const LocalNet6Config old_config = Block();
    LocalNet6Config new_config = Block();
    c.change(new_config);
    EXPECT_EQ(JudgeWetherLocalNetV6ConfigChange(&old_config, &new_config), c.bits) << c.what;
  }
  const LocalNet6Config b = Block();
  // A null block on either side gives 0, which a caller can't tell from "nothing changed".
  EXPECT_EQ(JudgeWetherLocalNetV6ConfigChange(nullptr, &b), 0);
  EXPECT_EQ(JudgeWetherLocalNetV6ConfigChange(&b, nullptr), 0);
}

// The result counts groups, with those filled in by "::" included. In "2001:db8:1:2::ff:3" six
// groups are written, so the double colon stands for two zeros, groups 4 and 5. Without a double
// colon a short text returns its own count, here 3, so a caller has to compare with 8.
TEST(CorsNetIPv6, ReplaceDColonExpandsTheDoubleColonWhereverItStands) {
  struct Case {
    const char* text;
    int parsed;
    uint16_t groups[8];
  } cases[] = {
      {"fe80::1", 8, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
      {"::1", 8, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8::", 8, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}},
      {"2001:db8:1:2::ff:3", 8, {0x2001, 0xdb8, 1, 2, 0, 0, 0xff, 3}},
      {"::", 8, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"2001:db8:0:0:0:0:0:ABCD", 8, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xabcd}},
      {"2001:db8:1", 3, {0x2001, 0xdb8, 1, 0, 0, 0, 0, 0}},  // the rest stays 0
  };
  for (const Case& c : cases) {
    uint16_t groups[8];
    // Leaves 0xEEEE in each group, so a zero found afterwards must have been written by the call.
    std::memset(groups, 0xEE, sizeof groups);
    EXPECT_EQ(ReplaceDColon(c.text, groups), c.parsed) << c.text;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(groups[i], c.groups[i]) << c.text << " group " << i;
  }
}

// 0 means valid and -1 invalid, so the result can't be used as a truth value.
TEST(CorsNetIPv6, ValidTextIsIPv6WithoutADot) {
  for (const char* good : {"::1", "fe80::1", "2001:db8::", "2001:0db8:0000:0000:0000:0000:0000:0001"})
    EXPECT_EQ(net_is_validipv6(good), 0) << good;
  for (const char* bad : {"::ffff:10.0.0.1", "10.0.0.1", "", "2001:db8::g", "1:2:3:4:5:6:7:8:9", "fe80::1%eth0"})
    EXPECT_EQ(net_is_validipv6(bad), -1) << bad;
  EXPECT_EQ(net_is_validipv6(nullptr), -1);
}

// if_inet6 lines as the kernel writes them: address, index, prefix length,
// scope, flags, name.
const char kInet6[] =
    "00000000000000000000000000000001 01 80 10 80       lo\n"
    "fe800000000000000000000000000005 02 40 20 80     eth0\n"
    "20010db8000000000000000000000005 02 40 00 80     eth0\n"
    "20010db8000000010000000000000009 03 30 00 80     eth1\n"
    "fe80000000000000aabbccfffe001122 04 40 20 80 wwan0_long_name\n";

// The fixture's prefix lengths are hexadecimal: 40 is 64 and 30 is 48. eth0 has one address of
// each kind, so link_local alone decides which is returned.
TEST_F(CorsNetRoot, TheIPv6AddressReaderTakesTheWantedKindOfTheNamedInterface) {
  PutFile(dir.path() + "/proc/net/if_inet6", kInet6);
  struct Case {
    int link_local;
    const char* ifname;
    int result;
    const char* text;
    int prefix;
  } cases[] = {
      {1, "eth0", 0, "fe80::5", 64},
      {0, "eth0", 0, "2001:db8::5", 64},
      {0, "eth1", 0, "2001:db8:0:1::9", 48},
      {1, "eth1", -1, "", 0},  // only a global address there
      {0, "eth2", -1, "", 0},
      {1, "wwan0_long_name", 0, "fe80::aabb:ccff:fe00:1122", 64},
  };
  for (const Case& c : cases) {
    // Starting from empty text and prefix 0 lets the failing cases check that no stale or partial
    // value comes back.
    char out[64] = "";
    unsigned char prefix = 0;
    EXPECT_EQ(net_get_ipv6_ifaddr(c.link_local, c.ifname, out, sizeof out, &prefix, 1), c.result) << c.ifname;
    EXPECT_STREQ(out, c.text) << c.ifname;
    EXPECT_EQ(prefix, c.prefix) << c.ifname;
  }
  // A short buffer gets the text cut and terminated.
  char small[6];
  unsigned char prefix = 0;
  // Six bytes hold five characters of "2001:db8::5" and the terminator; the result is still 0, so
  // it doesn't reveal the cut.
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", small, sizeof small, &prefix, 1), 0);
  EXPECT_STREQ(small, "2001:");
  // Missing or non-positive arguments.
  char out[64];
  EXPECT_EQ(net_get_ipv6_ifaddr(0, nullptr, out, sizeof out, &prefix, 1), -1);
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", out, 0, &prefix, 1), -1);
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", out, sizeof out, &prefix, 0), -1);
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", out, sizeof out, nullptr, 1), -1);
}

TEST_F(CorsNetRoot, TheIPv6AddressReaderFailsWithoutTheFile) {
  char out[64];
  unsigned char prefix = 0;
  EXPECT_EQ(net_get_ipv6_ifaddr(0, "eth0", out, sizeof out, &prefix, 1), -1);
}

TEST_F(CorsNetRoot, TheResolverFileGetsOneLineEndingInLineFeed) {
  // Two old entries show that the file is replaced, not appended to.
  PutFile(dir.path() + "/etc/resolv.conf", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
  const int server[4] = {192, 168, 1, 254};
  EXPECT_EQ(SetNetConfigDnsServerName(server, 2), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/etc/resolv.conf"), "nameserver 192.168.1.254\n");
  EXPECT_EQ(SetNetConfigDnsServerName(nullptr, 1), -1);
  // No directory exists under this root, so the file can't be created.
  Vandra::Sysroot() = dir.path() + "/missing";
  EXPECT_EQ(SetNetConfigDnsServerName(server, 1), -1);
}
