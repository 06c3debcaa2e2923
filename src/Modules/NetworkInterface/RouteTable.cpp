#include "RouteTable.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <mutex>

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

// Whether the kernel takes a route through `device` now: the device is up
// and, for a route through a gateway, holds an IPv4 address (a gateway is
// reached through a network of the device's own). A device that is down
// or not there yet would have "route add" fail with "Network is
// unreachable": a link still coming up, not a fault of the setting.
bool LinkReady(const std::string& device, bool through_gateway) {
  ifaddrs* list = nullptr;
  // Not known: route itself says whether it can.
  if (getifaddrs(&list) != 0) return true;
  bool up = false;
  bool ipv4 = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || device != entry->ifa_name) continue;
    if ((entry->ifa_flags & IFF_UP) != 0) up = true;
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) ipv4 = true;
  }
  freeifaddrs(list);
  return up && (ipv4 || !through_gateway);
}

// The dotted netmask of a prefix length 0 to 32.
std::string PrefixMask(int length) {
  const std::uint32_t mask = length <= 0 ? 0u : 0xFFFFFFFFu << (32 - length);
  return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
         std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

// How a log line names a route: its target and, when given, "via G" and
// "dev D".
std::string RouteText(const std::string& target, const std::string& gateway, const std::string& device) {
  std::string text = target;
  if (!gateway.empty()) text += " via " + gateway;
  if (!device.empty()) text += " dev " + device;
  return text;
}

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

RouteTable::Outcome RouteTable::Add(const std::string& destination, const std::string& netmask,
                                    const std::string& gateway, const std::string& device) {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  const Outcome outcome = Set_Net_RouteTable(destination, gateway, netmask, device);
  GetFromSystem();
  return outcome;
}

bool RouteTable::Holds(const Asked& asked, const std::string& target) const {
  const std::string gateway = asked.gateway.empty() ? "0.0.0.0" : asked.gateway;
  if (target == "default") {
    // The route in use is the first default row; one behind it is not.
    for (const RouteTableItem& item : Items)
      if (item.Destination == "0.0.0.0" && item.Mask == "0.0.0.0")
        return item.Gateway == gateway && (asked.device.empty() || item.Iface == asked.device);
    return false;
  }
  std::string destination = asked.destination;
  std::string mask = asked.netmask;
  const std::size_t slash = destination.find('/');
  if (slash != std::string::npos) {
    mask = PrefixMask(Vandra::Utilities::toInt(destination.substr(slash + 1)));
    destination.resize(slash);
  }
  if (mask.empty()) return false;
  for (const RouteTableItem& item : Items)
    if (item.Destination == destination && item.Mask == mask && item.Gateway == gateway &&
        (asked.device.empty() || item.Iface == asked.device))
      return true;
  return false;
}

RouteTable::Outcome RouteTable::Set_Net_RouteTable(const std::string& destination, const std::string& gateway,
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
    return Outcome::Refused;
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
  const Asked asked{destination, gateway, netmask, device};
  const std::string shown = RouteText(target, gateway, device);

  // Asked again for what the route is now (a start on a route an earlier
  // run left, a link's MTU set again): there is nothing to do.
  GetFromSystem();
  if (Holds(asked, target)) {
    waiting_.erase(target);
    VLOG_200("", "RouteTable: %s is set already", shown.c_str());
    return Outcome::AsAsked;
  }

  // A later request for a target replaces the one that waits for it; the
  // same request again keeps its count of refusals.
  const auto found = waiting_.find(target);
  const bool noted = found != waiting_.end() && found->second.asked == asked;
  const int refusals = noted ? found->second.refusals : 0;
  auto wait = [&] {
    if (!noted || refusals > 0) VLOG_300("", "RouteTable: %s waits until %s is up", shown.c_str(), device.c_str());
    waiting_[target] = Waiter{asked, 0};
    return Outcome::Waiting;
  };
  if (!device.empty() && !LinkReady(device, !gateway.empty())) return wait();

  // Deleting a route that is not there fails; that is expected.
  SystemCommand::Exec("route del %s", target.c_str());
  SystemCommand add("route add %s%s%s", target.c_str(), gateway_part.c_str(), device_part.c_str());
  const int status = add.Exec();
  if (status == 0) {
    if (waiting_.erase(target) != 0) {
      if (refusals > 0)
        VLOG_300("", "RouteTable: %s set at try %d", shown.c_str(), refusals + 1);
      else
        VLOG_300("", "RouteTable: %s set now that its link is up", shown.c_str());
    }
    return Outcome::Set;
  }
  // The link went down between the look and the command.
  if (!device.empty() && !LinkReady(device, !gateway.empty())) return wait();
  const int code = SystemCommand::ExitCode(status);
  // A link that has just come up can still be refused for a moment (the
  // kernel not reaching the gateway through it yet): that is not for the
  // user to act on. A route refused try after try is.
  if (refusals + 1 < kAttempts) {
    if (refusals == 0)
      VLOG_300("", "RouteTable: %s refused (route exit %d) with %s up; tried again every second", shown.c_str(), code,
               device.empty() ? "its link" : device.c_str());
    waiting_[target] = Waiter{asked, refusals + 1};
    return Outcome::Waiting;
  }
  waiting_.erase(target);
  VLOG_WARNING("Command failed (exit %d): %s (refused %d times with %s up)", code, add.command.c_str(), kAttempts,
               device.empty() ? "its link" : device.c_str());
  return Outcome::Failed;
}

bool RouteTable::RetryWaiting() {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  // Copied: each attempt takes its target out of the table or puts it back.
  const std::map<std::string, Waiter> waiting = waiting_;
  for (const auto& entry : waiting) {
    const Asked& a = entry.second.asked;
    if (a.device.empty() || LinkReady(a.device, !a.gateway.empty()))
      Set_Net_RouteTable(a.destination, a.gateway, a.netmask, a.device);
  }
  if (waiting.size() != 0) GetFromSystem();
  return !waiting_.empty();
}

bool RouteTable::Waiting() const {
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  return !waiting_.empty();
}

}  // namespace Vandra_Module
