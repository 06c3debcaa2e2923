// Reading a DHCP lease from what the client and its event script printed:
// the pseudo-terminal's lines of the interface table's DHCP run, and the
// one-shot client's pipe.

#include <gtest/gtest.h>

#include <string>

#include "DhcpClient.h"
#include "NetworkInterface.h"

using Vandra_Module::NetworkInterface;

namespace {

// What the event script prints for a lease with two routers and two DNS
// servers, as the pseudo-terminal delivers it.
const std::string kLeaseLines =
    "Setting IP address 10.45.0.100/24 on eth0\r\n"
    "INTERFACE: eth0\r\n"
    "IP: 10.45.0.100\r\n"
    "NETMASK: netmask 255.255.255.0\r\n"
    "Deleting routers\r\n"
    "Adding router 10.45.0.1\r\n"
    "Adding router 10.45.0.254\r\n"
    "Recreating /etc/resolv.conf\r\n"
    " Adding DNS server 10.45.0.3\r\n"
    " Adding DNS server 10.45.0.4\r\n";

}  // namespace

// Older and newer clients word the discover line differently ("Sending discover..." and "udhcpc:
// broadcasting discover"), and either one must open the part that is read.
TEST(DhcpLease, ValuesAfterTheDiscoverLineAreTaken) {
  struct Case {
    const char* what;
    std::string output;
    NetworkInterface::Lease want;
  };
  const NetworkInterface::Lease full{"eth0", "10.45.0.100", "255.255.255.0", "10.45.0.1", "10.45.0.3"};
  const NetworkInterface::Lease none{};
  const Case cases[] = {
      {"older client", "udhcpc (v1.24.1) started\r\nSending discover...\r\nSending select for 10.45.0.100...\r\n" + kLeaseLines,
       full},
      {"newer client",
       "udhcpc: started, v1.35.0\r\nSetting IP address 0.0.0.0 on eth0\r\nudhcpc: broadcasting discover\r\n" + kLeaseLines,
       full},
      {"no lease", "udhcpc: started, v1.35.0\r\nudhcpc: broadcasting discover\r\nudhcpc: broadcasting discover\r\n"
                   "udhcpc: no lease, failing\r\n",
       none},
      {"no discover line", kLeaseLines, none},
      {"lines before the discover line are not the lease",
       "IP: 10.9.9.9\r\nINTERFACE: eth9\r\nSending discover...\r\nINTERFACE: eth0\r\nIP: 10.45.0.100\r\n",
       {"eth0", "10.45.0.100", "", "", ""}},
      {"line ends without CR", "Sending discover...\nIP: 10.45.0.100\nAdding router 10.45.0.1\n",
       {"", "10.45.0.100", "", "10.45.0.1", ""}},
      {"values that are not addresses read as empty",
       "Sending discover...\r\nINTERFACE: eth0;x\r\nIP: 10.45.0.100 ; reboot\r\nNETMASK: \r\nAdding router bad\r\n",
       none},
      {"output cut inside the last line", "Sending discover...\r\nIP: 10.45.0.100\r\nAdding DNS server 10.45.0.3",
       {"", "10.45.0.100", "", "", "10.45.0.3"}},
  };
  // Comparing field by field makes a failure name the field, and the trace names the case, since
  // all cases share these lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NetworkInterface::Lease got = NetworkInterface::ParseLease(c.output);
    EXPECT_EQ(got.Interface, c.want.Interface);
    EXPECT_EQ(got.Address, c.want.Address);
    EXPECT_EQ(got.Netmask, c.want.Netmask);
    EXPECT_EQ(got.Gateway, c.want.Gateway);
    EXPECT_EQ(got.DNSServer, c.want.DNSServer);
  }
}

// The client object holds the lease between calls, so each parseOutput adds to what earlier output
// set.
TEST(DhcpClient, OutputLinesSetTheLeaseAndLaterLinesWin) {
  DhcpClient client("eth0");
  client.parseOutput(
      "udhcpc: started, v1.35.0\n"
      "Setting IP address 0.0.0.0 on eth0\n"  // no "/": not an address line
      "Setting IP address 10.45.0.100/24 on eth0\n"
      "NETMASK: netmask 255.255.255.0\n"
      "Adding router 10.45.0.1\n"
      "Adding router 10.45.0.254\n"
      " Adding DNS server 10.45.0.3\n");
  // No line of this output names the interface by itself; the value is the one given to the
  // constructor.
  EXPECT_EQ(client.getInterface(), "eth0");
  EXPECT_EQ(client.getIpAddress(), "10.45.0.100");
  EXPECT_EQ(client.getNetmask(), "255.255.255.0");
  EXPECT_EQ(client.getGateway(), "10.45.0.254");
  EXPECT_EQ(client.getDns(), "10.45.0.3");

  // Values no line sets keep what they held; an address line without "/"
  // changes nothing.
  client.parseOutput("Setting IP address 10.45.0.200 on eth0\nAdding router 10.45.0.2\n");
  EXPECT_EQ(client.getIpAddress(), "10.45.0.100");
  EXPECT_EQ(client.getGateway(), "10.45.0.2");
  EXPECT_EQ(client.getNetmask(), "255.255.255.0");

  DhcpClient fresh("eth0");
  fresh.parseOutput("Setting IP address /24 on eth0\nSetting IP address 10.45.0.5");
  // The first line has a "/" but no address before it, the second an address but no "/", so
  // neither sets anything.
  EXPECT_EQ(fresh.getIpAddress(), "");
}
