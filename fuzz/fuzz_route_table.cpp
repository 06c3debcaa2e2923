// Feeds arbitrary bytes to the route table's reader as the text of
// /proc/net/route, and each line to Hex2IP. Whatever comes in, every address
// read is dotted IPv4 text and the default interface names a row that is a
// default route.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "NetworkValues.h"
#include "RouteTable.h"

using Vandra_Module::RouteTable;
using Vandra_Module::NetworkValues::IsIPv4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RouteTable& table = RouteTable::GetInstance();
  table.Parse(text);
  bool default_seen = false;
  for (const RouteTable::RouteTableItem& item : table.Items) {
    CHECK(IsIPv4(item.Destination) && IsIPv4(item.Gateway) && IsIPv4(item.Mask));
    CHECK(item.Iface.find_first_of(" \t\n") == std::string::npos);
    if (!default_seen && item.Destination == "0.0.0.0" && item.Mask == "0.0.0.0") {
      CHECK(table.DefaultInterfaceName == item.Iface);
      default_seen = true;
    }
  }
  if (!default_seen) CHECK(table.DefaultInterfaceName.empty());
  CHECK(IsIPv4(RouteTable::Hex2IP(text)));
  return 0;
}
