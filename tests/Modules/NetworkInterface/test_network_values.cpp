// The forms a value must have before it reaches a network command or
// /etc/resolv.conf.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "NetworkValues.h"

namespace V = Vandra_Module::NetworkValues;

// Linux keeps an interface name in 16 bytes including the closing NUL, which is why 15 characters
// pass and 16 do not. A hyphen is accepted inside a name but not as its first character.
TEST(NetworkValues, InterfaceNames) {
  struct Case {
    // A std::string keeps the NUL in the last case. As a plain C string it would end at "eth",
    // which has the form of a good name.
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"eth0", true},
      {"wwan0", true},
      {"eth0.100", true},
      {"br_lan-2", true},
      {"abcdefghijklmno", true},    // 15 characters
      {"abcdefghijklmnop", false},  // 16
      {"", false},
      {"eth 0", false},
      {"eth0;reboot", false},
      {"eth0\n", false},
      {"eth0$(id)", false},
      {"eth/0", false},
      {"-a", false},  // ifconfig would take it for an option
      {std::string("eth\0x", 5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(V::IsInterfaceName(c.name), c.ok) << V::Printable(c.name);
}

// Each text goes through four checks, so a form that one accepts is also shown to be refused by
// the others where it must be.
TEST(NetworkValues, Addresses) {
  struct Case {
    std::string text;
    bool ipv4;
    bool ipv6;
    // A route destination may be a plain IPv4 address, one with a prefix length from 0 to 32 and
    // no leading zero, "default" or empty. The IPv6 forms here are refused.
    bool destination;
  };
  const Case cases[] = {
      {"192.168.66.1", true, false, true},
      {"0.0.0.0", true, false, true},
      {"255.255.255.255", true, false, true},
      {"256.1.1.1", false, false, false},
      {"1.2.3", false, false, false},
      {"1.2.3.4.5", false, false, false},
      {"01.2.3.4", false, false, false},  // inet_aton would read octal
      {"1..3.4", false, false, false},
      {".1.2.3", false, false, false},
      {"1.2.3.4.", false, false, false},
      {" 1.2.3.4", false, false, false},
      {"1.2.3.4 ", false, false, false},
      {"1.2.3.4;reboot", false, false, false},
      {"1.2.3.4\n", false, false, false},
      {"+1.2.3.4", false, false, false},
      {"1.2.3.1000", false, false, false},
      {"", false, false, true},  // the default route
      {"default", false, false, true},
      {"10.0.0.0/8", false, false, true},
      {"10.0.0.0/0", false, false, true},
      {"10.0.0.0/32", false, false, true},
      {"10.0.0.0/33", false, false, false},
      {"10.0.0.0/08", false, false, false},
      {"10.0.0.0/", false, false, false},
      {"10.0.0.0/8/8", false, false, false},
      {"fd45::7", false, true, false},
      {"::1", false, true, false},
      {"fe80::1%eth0", false, false, false},
      {"fd45::7/64", false, false, false},
      {"fd45:::7", false, false, false},
      {"fd45::7;reboot", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(V::Printable(c.text));
    EXPECT_EQ(V::IsIPv4(c.text), c.ipv4);
    // This expectation comes from the ipv4 column: the two IPv4 checks may differ only on the
    // empty text, which IsIPv4 refuses and this one accepts.
    EXPECT_EQ(V::IsIPv4OrEmpty(c.text), c.ipv4 || c.text.empty());
    EXPECT_EQ(V::IsIPv6(c.text), c.ipv6);
    EXPECT_EQ(V::IsRouteDestination(c.text), c.destination);
  }
}

// What a link can use: an address that is not all zeros, a netmask of ones
// then zeros.
TEST(NetworkValues, HostAddressesAndNetmasks) {
  struct Case {
    std::string text;
    bool host;
    bool netmask;
  };
  const Case cases[] = {
      {"192.168.66.1", true, false},
      {"0.0.0.0", false, false},
      {"0.0.0.1", true, false},
      {"255.255.255.0", true, true},
      {"255.255.255.255", true, true},
      {"128.0.0.0", true, true},
      {"255.255.254.0", true, true},
      {"255.255.255.252", true, true},
      {"255.0.255.0", true, false},
      {"255.255.255.1", true, false},
      {"0.255.255.255", true, false},
      {"254.255.255.0", true, false},
      {"255.255.0.128", true, false},
      {"", false, false},
      {"255.255.255.0 ", false, false},
      {"255.255.255.00", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(V::Printable(c.text));
    EXPECT_EQ(V::IsIPv4Host(c.text), c.host);
    EXPECT_EQ(V::IsIPv4Netmask(c.text), c.netmask);
  }
}

// The IPv6 addresses a link can have: not the unspecified address (an unset
// record's all-zero groups), not loopback, not multicast.
TEST(NetworkValues, IPv6HostAddresses) {
  // The refusals go by the address, not its spelling: "::" and its written-out form both fail, as
  // do multicast addresses in either letter case. The last case ends in a NUL that a C-string
  // parser would not see, so the whole length has to count.
  const std::pair<std::string, bool> cases[] = {
      {"fd45::7", true},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", true},
      {"fe80::1", true},
      {"::ffff:192.168.66.1", true},
      {"::", false},
      {"0000:0000:0000:0000:0000:0000:0000:0000", false},
      {"::1", false},
      {"ff02::1", false},
      {"FF05::2", false},
      {"fd45::7/64", false},
      {"", false},
      {std::string("fd45::7\0", 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(V::Printable(c.first));
    EXPECT_EQ(V::IsIPv6Host(c.first), c.second);
  }
}

TEST(NetworkValues, NumbersAndPrintableText) {
  EXPECT_TRUE(V::IsIPv6PrefixLength(0));
  EXPECT_TRUE(V::IsIPv6PrefixLength(128));
  EXPECT_FALSE(V::IsIPv6PrefixLength(-1));
  EXPECT_FALSE(V::IsIPv6PrefixLength(129));
  // Zero is a valid prefix length in general but not for a link's own address, where it would make
  // every address look directly attached. That is the one value on which the two checks differ
  // here.
  EXPECT_FALSE(V::IsIPv6HostPrefixLength(0));
  EXPECT_TRUE(V::IsIPv6HostPrefixLength(1));
  EXPECT_TRUE(V::IsIPv6HostPrefixLength(128));
  EXPECT_FALSE(V::IsIPv6HostPrefixLength(129));
  // One is the smallest MTU accepted; zero and negative numbers are refused.
  EXPECT_TRUE(V::IsMTU(1));
  EXPECT_FALSE(V::IsMTU(0));
  EXPECT_FALSE(V::IsMTU(-1500));
  // A refused value can't start a log line of its own.
  EXPECT_EQ(V::Printable("eth0\n[ERROR!!] forged\r"), "eth0?[ERROR!!] forged?");
  // Long text is cut to its first 64 characters and marked with "...", so 100 characters come out
  // as 67.
  EXPECT_EQ(V::Printable(std::string(100, 'a')), std::string(64, 'a') + "...");
}
