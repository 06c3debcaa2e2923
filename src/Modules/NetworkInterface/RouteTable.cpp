#include "RouteTable.h"

#include <cstdint>
#include <mutex>

#include "NetworkCommand.h"
#include "NetworkInterface.h"
#include "NetworkValues.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace Values = NetworkValues;
using Vandra::SystemCommand;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ReadRoutes() { return Vandra::AsyncStream::File::ReadFrom(Vandra::SysPath("/proc/net/route")); }

}  // namespace

RouteTable::RouteTable() {
  // Not yet visible to any other thread: no lock (taking it here could
  // deadlock against a thread that holds it and waits for this object).
  Fill(ReadRoutes());
}

RouteTable& RouteTable::GetInstance() {
  static RouteTable table;
  return table;
}

void RouteTable::GetFromSystem() { Parse(ReadRoutes()); }

void RouteTable::Parse(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  Fill(text);
}

void RouteTable::Fill(const std::string& text) {
  Items.clear();
  DefaultInterfaceName.clear();
  for (std::vector<std::string> fields : Vandra::Utilities_String::splitline(text, "\n", "\t")) {
    if (fields.size() != 11) continue;
    for (std::string& field : fields) Vandra::Utilities_String::delectAllSubstr(field, " ");
    // A row without an interface routes nowhere; taking it would hide the
    // real default interface behind an empty name.
    if (fields[0].empty()) continue;
    RouteTableItem item;
    item.Iface = fields[0];
    item.Destination = Hex2IP(fields[1]);
    item.Gateway = Hex2IP(fields[2]);
    item.Flags = fields[3];
    item.RefCnt = Vandra::Utilities::toInt(fields[4]);
    item.Use = Vandra::Utilities::toInt(fields[5]);
    item.Metric = Vandra::Utilities::toInt(fields[6]);
    item.Mask = Hex2IP(fields[7]);
    item.MTU = Vandra::Utilities::toInt(fields[8]);
    item.Window = Vandra::Utilities::toInt(fields[9]);
    item.IRTT = Vandra::Utilities::toInt(fields[10]);
    if (DefaultInterfaceName.empty() && item.Destination == "0.0.0.0" && item.Mask == "0.0.0.0")
      DefaultInterfaceName = item.Iface;
    Items.push_back(std::move(item));
  }
}

std::string RouteTable::Hex2IP(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      HexDigit(text[at + 2]) >= 0)
    at += 2;
  std::uint64_t value = 0;
  bool digits = false;
  for (; at < text.size(); ++at) {
    const int d = HexDigit(text[at]);
    if (d < 0) break;
    digits = true;
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return "0.0.0.0";
  }
  if (!digits) return "0.0.0.0";
  return std::to_string(value & 0xFF) + "." + std::to_string((value >> 8) & 0xFF) + "." +
         std::to_string((value >> 16) & 0xFF) + "." + std::to_string((value >> 24) & 0xFF);
}

void RouteTable::Add(const std::string& destination, const std::string& netmask, const std::string& gateway,
                     const std::string& device) {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  Set_Net_RouteTable(destination, gateway, netmask, device);
  GetFromSystem();
}

void RouteTable::Set_Net_RouteTable(const std::string& destination, const std::string& gateway,
                                    const std::string& netmask, const std::string& device) {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  const char* refused = nullptr;
  std::string value;
  if (!Values::IsRouteDestination(destination)) {
    refused = "destination";
    value = destination;
  } else if (!Values::IsIPv4OrEmpty(gateway)) {
    refused = "gateway";
    value = gateway;
  } else if (!Values::IsIPv4OrEmpty(netmask)) {
    refused = "netmask";
    value = netmask;
  } else if (!device.empty() && !Values::IsInterfaceName(device)) {
    refused = "device";
    value = device;
  }
  if (refused != nullptr) {
    VLOG_WARNING("RouteTable::Set_Net_RouteTable refused: %s \"%s\" is not valid; the route is left as it is",
                 refused, Values::Printable(value).c_str());
    return;
  }

  std::string target;
  if (destination.empty() || destination == "default")
    target = "default";
  else if (destination.find('/') != std::string::npos)
    target = "-net " + SystemCommand::Quote(destination);
  else if (netmask.empty())
    target = SystemCommand::Quote(destination);
  else
    target = "-net " + SystemCommand::Quote(destination) + " netmask " + SystemCommand::Quote(netmask);
  const std::string gateway_part = gateway.empty() ? "" : " gw " + SystemCommand::Quote(gateway);
  const std::string device_part = device.empty() ? "" : " dev " + SystemCommand::Quote(device);

  // Deleting a route that is not there fails; that is expected.
  SystemCommand::Exec("route del %s", target.c_str());
  NetworkCommand::Run("route add %s%s%s", target.c_str(), gateway_part.c_str(), device_part.c_str());
}

}  // namespace Vandra_Module
