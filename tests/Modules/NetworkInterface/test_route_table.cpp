// Reading the kernel's IPv4 routing table: the hexadecimal address columns,
// the rows kept and skipped, and the interface of the default route. The
// table is read through the system root, so these fixtures never touch the
// machine's own routes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "RouteTable.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

using Vandra_Module::RouteTable;

namespace {

// The kernel pads every row (the header included) with blanks to 127 bytes.
std::string Row(const std::string& text) { return text + std::string(text.size() < 127 ? 127 - text.size() : 0, ' ') + "\n"; }

const std::string kHeader = Row("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");

// Writes <root>/proc/net/route and points the system root at it.
void UseRouteFile(const station_test::TempDir& root, const std::string& text) {
  mkdir(root.file("proc").c_str(), 0755);
  mkdir(root.file("proc/net").c_str(), 0755);
  std::ofstream(root.file("proc/net/route")) << text;
  Vandra::Sysroot() = root.path();
}

}  // namespace

TEST(RouteTable, Hex2IPReadsTheKernelsByteOrder) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"0101A8C0", "192.168.1.1"},
      {"0142A8C0", "192.168.66.1"},
      {"00FFFFFF", "255.255.255.0"},
      {"FFFFFFFF", "255.255.255.255"},
      {"ffffffff", "255.255.255.255"},
      {"00000000", "0.0.0.0"},
      {"1", "1.0.0.0"},
      {"0x0101A8C0", "192.168.1.1"},
      {"  0101A8C0", "192.168.1.1"},
      {"0101A8C0zz", "192.168.1.1"},  // up to the first non-digit
      {"000000000101A8C0", "192.168.1.1"},  // leading zeros still fit
      {"", "0.0.0.0"},
      {"XYZ", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"-1", "0.0.0.0"},
      {"100000000", "0.0.0.0"},  // wider than 32 bits
      {"FFFFFFFFFFFFFFFFFFFFFFFF", "0.0.0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteTable::Hex2IP(c.text), c.want) << "'" << c.text << "'";
}

TEST(RouteTable, RowsOfElevenFieldsAreReadAndTheFirstDefaultRowNamesTheInterface) {
  RouteTable& table = RouteTable::GetInstance();
  table.Parse(kHeader + Row("eth0\t00000000\t0142A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0") +
              Row("eth0\t0042A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0") +
              Row("wwan0\t00000000\t00000000\t0001\t0\t7\t10\t00000000\t1500\t0\t0"));
  ASSERT_EQ(table.Items.size(), 3u) << "the header is skipped";
  EXPECT_EQ(table.DefaultInterfaceName, "eth0");
  const RouteTable::RouteTableItem& first = table.Items[0];
  EXPECT_EQ(first.Iface, "eth0");
  EXPECT_EQ(first.Destination, "0.0.0.0");
  EXPECT_EQ(first.Gateway, "192.168.66.1");
  EXPECT_EQ(first.Flags, "0003");
  EXPECT_EQ(first.Mask, "0.0.0.0");
  EXPECT_EQ(table.Items[1].Destination, "192.168.66.0");
  EXPECT_EQ(table.Items[1].Mask, "255.255.255.0");
  const RouteTable::RouteTableItem& last = table.Items[2];
  EXPECT_EQ(last.Iface, "wwan0");
  EXPECT_EQ(last.Use, 7);
  EXPECT_EQ(last.Metric, 10);
  EXPECT_EQ(last.MTU, 1500);
  EXPECT_EQ(last.IRTT, 0) << "trailing blanks removed";

  // The same two default rows the other way round: the first one wins.
  table.Parse(kHeader + Row("wwan0\t00000000\t00000000\t0001\t0\t0\t10\t00000000\t0\t0\t0") +
              Row("eth0\t00000000\t0142A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"));
  EXPECT_EQ(table.DefaultInterfaceName, "wwan0");
}

TEST(RouteTable, MalformedRowsAreSkippedOrReadAsZero) {
  RouteTable& table = RouteTable::GetInstance();
  table.Parse(kHeader +
              // short rows and a row with one field too many
              "eth0\t00000000\t0142A8C0\n" + "\n" + "eth0\t00000000\t0142A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\t9\n" +
              // a default-looking row whose mask is not 0.0.0.0
              "eth1\t00000000\t00000000\t0001\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n" +
              // a default row without an interface must not hide the real one
              "\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
              // over-wide and non-hexadecimal columns, numbers past int
              "eth2\t123456789\tGGGG\t0001\tx\t99999999999\t-5\t00000000\t12abc\t\t0\n" +
              // CR LF line ends leave a CR in the last field only
              "eth3\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\r\n");
  ASSERT_EQ(table.Items.size(), 3u);
  EXPECT_EQ(table.Items[0].Iface, "eth1");
  const RouteTable::RouteTableItem& odd = table.Items[1];
  EXPECT_EQ(odd.Destination, "0.0.0.0") << "wider than 32 bits";
  EXPECT_EQ(odd.Gateway, "0.0.0.0") << "no hexadecimal digit";
  EXPECT_EQ(odd.RefCnt, 0);
  EXPECT_EQ(odd.Use, 2147483647) << "clamped, not undefined";
  EXPECT_EQ(odd.Metric, -5);
  EXPECT_EQ(odd.MTU, 12);
  EXPECT_EQ(odd.Window, 0);
  EXPECT_EQ(table.DefaultInterfaceName, "eth2") << "eth1's mask is not 0.0.0.0";
}

TEST(RouteTable, TheTableIsReadThroughTheSystemRootAndAMissingFileReadsAsEmpty) {
  station_test::TempDir root;
  UseRouteFile(root, kHeader + Row("eth1\t00000000\t0142A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"));
  RouteTable& table = RouteTable::GetInstance();  // built now: reads the file once
  EXPECT_EQ(table.DefaultInterfaceName, "eth1");
  std::remove(root.file("proc/net/route").c_str());
  table.GetFromSystem();
  EXPECT_TRUE(table.Items.empty());
  EXPECT_EQ(table.DefaultInterfaceName, "");
}
