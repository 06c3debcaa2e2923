#include "NetworkInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <bitset>
#include <cstdio>
#include <memory>

#include "NetworkCommand.h"
#include "NetworkValues.h"
#include "RouteTable.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_PseudoTerminal.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

#ifndef STATION_PUBLIC_RESOLVER
#define STATION_PUBLIC_RESOLVER "9.9.9.9"
#endif

namespace Vandra_Module {

using Vandra::SystemCommand;
using Vandra::AsyncStream::PseudoTerminal;
using Vandra::V2::AsyncStream::Event;
namespace Values = NetworkValues;

namespace {

const char* const kResolvConf = "/etc/resolv.conf";
const char* const kUdhcpcScript = "/usr/share/udhcpc/default.script";

std::string Q(const std::string& value) { return SystemCommand::Quote(value); }

using NetworkCommand::ExitCode;
using NetworkCommand::Run;

void Refuse(const char* operation, const char* what, const std::string& value) {
  VLOG_WARNING("NetworkInterface::%s refused: %s \"%s\" is not valid", operation, what,
               Values::Printable(value).c_str());
}

// "0.0.0.0" asks for the class C mask.
std::string EffectiveNetmask(const std::string& netmask) { return netmask == "0.0.0.0" ? "255.255.255.0" : netmask; }

// Counts the DHCP runs of each interface (under the table lock): a client's
// exit records its lease only while its run is the latest.
std::map<std::string, unsigned long>& DhcpRuns() {
  static std::map<std::string, unsigned long> runs;
  return runs;
}

// The running DHCP client of each interface, under its pseudo-terminal.
// Event-loop thread only. Never destroyed: a terminal still open at exit
// must not deregister from a loop that static destruction already took.
std::map<std::string, std::unique_ptr<PseudoTerminal>>& DhcpTerminals() {
  static auto* terminals = new std::map<std::string, std::unique_ptr<PseudoTerminal>>();
  return *terminals;
}

// The value after `marker` up to the end of its line.
std::string LineAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  const size_t end = text.find_first_of("\r\n", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool IsLinkLocal(const std::string& ipv6) {
  in6_addr address{};
  return inet_pton(AF_INET6, ipv6.c_str(), &address) == 1 && IN6_IS_ADDR_LINKLOCAL(&address);
}

std::string IPv4Only(const std::string& value) { return Values::IsIPv4(value) ? value : ""; }

// The event script. Every lease value comes from the DHCP server, so it is
// checked before use: addresses as dotted IPv4 text, the domain as a host
// name; whatever fails is skipped and never reaches a command or a file.
const char* const kScriptBody = R"SCRIPT(
set -f
[ -n "$1" ] || { echo "Error: should be called from udhcpc"; exit 1; }
event=$1

is_ipv4() {
	case $1 in
	'' | *[!0-9.]* | .* | *. | *..*) return 1 ;;
	esac
	saved_ifs=$IFS
	IFS=.
	set -- $1
	IFS=$saved_ifs
	[ $# -eq 4 ] || return 1
	for part in "$@"; do
		case $part in
		[0-9] | [1-9][0-9] | 1[0-9][0-9] | 2[0-4][0-9] | 25[0-5]) ;;
		*) return 1 ;;
		esac
	done
	return 0
}
is_hostname() {
	case $1 in
	'' | *[!A-Za-z0-9.-]*) return 1 ;;
	esac
	return 0
}
is_ifname() {
	case $1 in
	'' | -* | *[!A-Za-z0-9._-]*) return 1 ;;
	esac
	[ ${#1} -le 15 ]
}

if ! is_ifname "$interface"; then
	echo "Ignoring the event: the interface name is not valid"
	exit 1
fi
SUBNET=""
NETMASK=""
if is_ipv4 "$subnet"; then
	SUBNET=$subnet
	NETMASK="netmask $subnet"
fi
BROADCAST="+"
if is_ipv4 "$broadcast"; then
	BROADCAST=$broadcast
fi

case $event in
deconfig)
	printf '%s\n' "Setting IP address 0.0.0.0 on $interface"
	ifconfig "$interface" 0.0.0.0
	;;
renew | bound)
	if ! is_ipv4 "$ip"; then
		echo "Ignoring the lease: the address is not dotted IPv4"
		exit 1
	fi
	case $mask in
	[0-9] | [1-2][0-9] | 3[0-2]) ;;
	*) mask="" ;;
	esac
	printf '%s\n' "Setting IP address $ip/$mask on $interface" "INTERFACE: $interface" "IP: $ip" "NETMASK: $NETMASK"
	if [ -n "$SUBNET" ]; then
		ifconfig "$interface" "$ip" netmask "$SUBNET" broadcast "$BROADCAST"
	else
		ifconfig "$interface" "$ip" broadcast "$BROADCAST"
	fi

	if [ -n "$router" ]; then
		echo "Deleting routers"
		tries=0
		while [ $tries -lt 64 ] && route del default gw 0.0.0.0 dev "$interface" 2>/dev/null; do
			tries=$((tries + 1))
		done
		metric=0
		for i in $router; do
			if is_ipv4 "$i"; then
				printf '%s\n' "Adding router $i"
				route add default gw "$i" dev "$interface" metric "$metric"
				metric=$((metric + 1))
			else
				echo "Ignoring a router that is not dotted IPv4"
			fi
		done
	fi

	printf '%s\n' "Recreating $RESOLV_CONF"
	new_conf="$RESOLV_CONF-$$"
	: > "$new_conf"
	if [ -n "$domain" ]; then
		if is_hostname "$domain"; then
			printf '%s\n' "search $domain" >> "$new_conf"
		else
			echo "Ignoring a domain that is not a host name"
		fi
	fi
	for i in $dns; do
		if is_ipv4 "$i"; then
			printf '%s\n' " Adding DNS server $i"
			printf '%s\n' "nameserver $i" >> "$new_conf"
		else
			echo "Ignoring a DNS server that is not dotted IPv4"
		fi
	done
	mv "$new_conf" "$RESOLV_CONF"
	;;
esac

exit 0
)SCRIPT";

}  // namespace

std::string& PublicResolverAddress() {
  static std::string address = STATION_PUBLIC_RESOLVER;
  return address;
}

std::map<std::string, NetworkInterface>& NetworkInterface::all() {
  static std::map<std::string, NetworkInterface> table;
  return table;
}

std::recursive_mutex& NetworkInterface::TableLock() {
  static std::recursive_mutex lock;
  return lock;
}

NetworkInterface& NetworkInterface::Get(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  return all()[name];
}

bool NetworkInterface::Present(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  const auto found = all().find(name);
  return found != all().end() && !found->second.Name.empty();
}

void NetworkInterface::GetAllFromSystem() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    NetworkInterface& record = all()[entry->ifa_name];
    record.Name = entry->ifa_name;
    char text[INET6_ADDRSTRLEN] = "";
    if (family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      record.IPv4.Address = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) ? text : "";
      std::string netmask;
      if (entry->ifa_netmask != nullptr) {
        const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        netmask = inet_ntop(AF_INET, &mask->sin_addr, text, sizeof text) ? text : "";
      }
      record.IPv4.Netmask = netmask;
    } else {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      record.IPv6.Address = inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) ? text : "";
      int ones = 0;
      if (entry->ifa_netmask != nullptr) {
        const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
        for (unsigned char byte : mask->sin6_addr.s6_addr) ones += static_cast<int>(std::bitset<8>(byte).count());
      }
      record.IPv6.PrefixLength = ones;
    }
  }
  freeifaddrs(list);
}

bool NetworkInterface::SetIPv4Address(const std::string& address) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsIPv4Host(address)) return Refuse("SetIPv4Address", "address", address), false;
  VLOG_200("", "NetworkInterface::SetIPv4Address(%s) START", address.c_str());
  if (IPv4.Address == address) return true;
  // Without a netmask there is no complete command: nothing is recorded, so
  // the address is applied once a netmask is known.
  if (!Values::IsIPv4Netmask(IPv4.Netmask)) return Refuse("SetIPv4Address", "stored netmask", IPv4.Netmask), false;
  return ApplyIPv4Address(address, IPv4.Netmask);
}

bool NetworkInterface::SetIPv4Address(const std::string& address, const std::string& netmask) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsIPv4Host(address)) return Refuse("SetIPv4Address", "address", address), false;
  if (!Values::IsIPv4Netmask(EffectiveNetmask(netmask))) return Refuse("SetIPv4Address", "netmask", netmask), false;
  VLOG_200("", "NetworkInterface::SetIPv4Address(%s,%s) START", address.c_str(), netmask.c_str());
  const std::string mask = EffectiveNetmask(netmask);
  if (IPv4.Address == address && IPv4.Netmask == mask) return true;
  return ApplyIPv4Address(address, mask);
}

bool NetworkInterface::ApplyIPv4Address(const std::string& address, const std::string& netmask) {
  if (!Values::IsInterfaceName(Name)) return Refuse("SetIPv4Address", "interface name", Name), false;
  // ifconfig sets the address and the netmask one after the other, each on
  // the first address of the interface's name: a failure may come after the
  // old address went, and with a second address the netmask may land on
  // that one. The record follows what the interface has, so that nobody is
  // shown an address it lost, and anything short of the setting is failed.
  const bool ran = Run("ifconfig %s %s netmask %s", Q(Name).c_str(), Q(address).c_str(), Q(netmask).c_str());
  RecordIPv4FromSystem(address);
  if (ran && IPv4.Address == address && IPv4.Netmask == netmask) return true;
  VLOG_WARNING("NetworkInterface::SetIPv4Address(%s, %s) failed: %s has %s%s%s", address.c_str(), netmask.c_str(),
               Name.c_str(), IPv4.Address.empty() ? "no IPv4 address" : IPv4.Address.c_str(),
               IPv4.Address.empty() ? "" : " netmask ", IPv4.Netmask.c_str());
  return false;
}

void NetworkInterface::RecordIPv4FromSystem(const std::string& tried) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return;
  }
  // Rank 3: the address just tried; 2: the one recorded; 1: any other.
  std::string address, netmask;
  int best = 0;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || Name != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = "";
    const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const std::string here = inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) ? text : "";
    const int rank = here == tried ? 3 : here == IPv4.Address ? 2 : 1;
    if (rank <= best) continue;
    best = rank;
    address = here;
    netmask.clear();
    if (entry->ifa_netmask != nullptr) {
      const auto* m = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      netmask = inet_ntop(AF_INET, &m->sin_addr, text, sizeof text) ? text : "";
    }
  }
  freeifaddrs(list);
  IPv4.Address = address;
  IPv4.Netmask = netmask;
}

bool NetworkInterface::SetIPv4Gateway(const std::string& gateway, const std::string& netmask) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!gateway.empty() && !Values::IsIPv4Host(gateway)) return Refuse("SetIPv4Gateway", "gateway", gateway), false;
  if (!Values::IsIPv4Netmask(EffectiveNetmask(netmask))) return Refuse("SetIPv4Gateway", "netmask", netmask), false;
  VLOG_200("", "NetworkInterface::SetIPv4Gateway(%s, %s) START", gateway.c_str(), netmask.c_str());
  const std::string mask = EffectiveNetmask(netmask);
  if (IPv4.Gateway == gateway && IPv4.Netmask == mask) return true;
  // Recorded only: the gateway takes effect with the next default route
  // set through this interface.
  IPv4.Gateway = gateway;
  IPv4.Netmask = mask;
  return true;
}

bool NetworkInterface::SetIPv4DNS(const std::string& dns) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsIPv4Host(dns)) return Refuse("SetIPv4DNS", "DNS server", dns), false;
  VLOG_200("", "NetworkInterface::SetIPv4DNS(%s) START", dns.c_str());
  if (IPv4.DNSServer1 == dns) return true;
  // The resolver reads LF line ends: a nameserver line ending in CR is
  // ignored by the C library, and no name would resolve.
  std::string text = "nameserver " + dns + "\n";
  const std::string& fallback = PublicResolverAddress();
  if (Values::IsIPv4(fallback))
    text += "nameserver " + fallback + "\n";
  else
    Refuse("SetIPv4DNS", "public resolver address", fallback);
  const std::string path = Vandra::SysPath(kResolvConf);
  if (!Vandra::AsyncStream::File::WriteTo(path, text, 0644)) {
    VLOG_WARNING("NetworkInterface::SetIPv4DNS: %s could not be written", path.c_str());
    return false;
  }
  IPv4.DNSServer1 = dns;
  return true;
}

bool NetworkInterface::SetIPv4(MethodEnum method, const std::string& address, const std::string& netmask,
                               const std::string& gateway, const std::string& dns) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (method == DHCP) {
    SetDHCP();
    return true;
  }
  if (method != Manual) return true;
  // A manual setting the link can't use leaves DHCP running and the
  // interface as it is.
  if (!Values::IsIPv4Host(address)) return Refuse("SetIPv4", "address", address), false;
  if (!Values::IsIPv4Netmask(EffectiveNetmask(netmask))) return Refuse("SetIPv4", "netmask", netmask), false;
  SetManual();
  bool applied = SetIPv4Address(address, netmask);
  applied = SetIPv4Gateway(gateway, netmask) && applied;
  // No DNS server ("" as Get shows a link without one) is no failure.
  return (SetIPv4DNS(dns) || dns.empty()) && applied;
}

bool NetworkInterface::SetIPv6Address(const std::string& address, int prefixLength) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsIPv6Host(address)) return Refuse("SetIPv6Address", "address", address), false;
  if (!Values::IsIPv6HostPrefixLength(prefixLength))
    return Refuse("SetIPv6Address", "prefix length", std::to_string(prefixLength)), false;
  VLOG_200("", "NetworkInterface::SetIPv6Address(%s, %d) START", address.c_str(), prefixLength);
  if (IPv6.Address == address && IPv6.PrefixLength == prefixLength) return true;
  if (!Values::IsInterfaceName(Name)) return Refuse("SetIPv6Address", "interface name", Name), false;
  const std::string name = Q(Name);
  // The old address goes first; one that is gone already (or that a caller
  // stored unchecked) does not stop the new one. A link-local address (the
  // table may have read one from the system) stays: the link's neighbour
  // discovery needs it, and the station never sets one itself.
  if (!IPv6.Address.empty() && !IsLinkLocal(IPv6.Address)) {
    if (Values::IsIPv6(IPv6.Address) && Values::IsIPv6PrefixLength(IPv6.PrefixLength))
      Run("ifconfig %s del %s", name.c_str(), Q(IPv6.Address + "/" + std::to_string(IPv6.PrefixLength)).c_str());
    else
      Refuse("SetIPv6Address", "stored old address", IPv6.Address);
  }
  if (!Run("ifconfig %s %s", name.c_str(), Q(address + "/" + std::to_string(prefixLength)).c_str())) return false;
  IPv6.Address = address;
  IPv6.PrefixLength = prefixLength;
  return true;
}

void NetworkInterface::SetMTU(int mtu) {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsMTU(mtu)) return Refuse("SetMTU", "MTU", std::to_string(mtu));
  VLOG_200("", "NetworkInterface::SetMTU(%d) START", mtu);
  if (MTU == mtu) return;
  if (!Values::IsInterfaceName(Name)) return Refuse("SetMTU", "interface name", Name);
  const bool carried_default = RouteTable::GetInstance().DefaultInterfaceName == Name;
  const std::string name = Q(Name);
  if (!Run("ifconfig %s down", name.c_str())) return;
  if (Run("ifconfig %s mtu %d up", name.c_str(), mtu)) {
    MTU = mtu;
  } else {
    // An MTU the link refuses must not leave the station off the network.
    Run("ifconfig %s up", name.c_str());
  }
  // Taking the interface down removed its routes.
  if (carried_default) SetDefaultInterfaceGateway();
}

void NetworkInterface::SetDHCP(bool enable) {
  if (enable)
    SetDHCP();
  else
    SetManual();
}

bool NetworkInterface::StopDhcpClient() {
  // "[u]" keeps the pattern from matching the shell that runs pkill (whose
  // command line holds the pattern itself). Exit 1 means none was running.
  std::string pattern = "[u]dhcpc -i " + Name + " -n";
  std::string escaped;
  for (char c : pattern) {
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  SystemCommand command("pkill -f %s", Q(escaped).c_str());
  const int status = command.Exec();
  const int code = ExitCode(status);
  if (code == 0 || code == 1) return true;
  VLOG_WARNING("Command failed (exit %d): %s", code, command.command.c_str());
  return false;
}

void NetworkInterface::SetDHCP() {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsInterfaceName(Name)) return Refuse("SetDHCP", "interface name", Name);
  IPv4.Method = DHCP;
  const unsigned long run = ++DhcpRuns()[Name];
  StopDhcpClient();
  Write_udhcpc_Script();

  const std::string name = Name;
  NetworkInterface* record = this;
  auto start = [record, name, run] {
    {
      std::lock_guard<std::recursive_mutex> guard(TableLock());
      if (DhcpRuns()[name] != run) return;  // superseded before it started
    }
    // A client still held here was stopped by pkill; dropping its terminal
    // means its end is no longer reported.
    std::unique_ptr<PseudoTerminal>& slot = DhcpTerminals()[name];
    slot = std::make_unique<PseudoTerminal>("udhcpc -i %s -n", name);
    PseudoTerminal* terminal = slot.get();
    terminal->RecvEvent_Callback = [](std::string&) {};
    auto ended = [record, name, terminal, run] {
      record->DhcpExited(terminal->recv_buffer, run);
      terminal->recv_buffer.clear();
      // Released once the terminal's own handling has returned.
      Event::Creat([name, terminal] {
        auto found = DhcpTerminals().find(name);
        if (found != DhcpTerminals().end() && found->second.get() == terminal) DhcpTerminals().erase(found);
      });
    };
    terminal->Exited_Callback = ended;
    terminal->Timeout_Callback = ended;
    terminal->open();
  };
  // The terminal and the child belong to the event loop.
  if (Vandra::AsyncStream::IO::Get_Golbal_Epoll()->InLoopThread())
    start();
  else
    Event::Creat(start);
}

NetworkInterface::Lease NetworkInterface::ParseLease(const std::string& output) {
  std::string text;
  const char* const starts[] = {"Sending discover...", "broadcasting discover"};
  size_t first = std::string::npos;
  for (const char* marker : starts) {
    const size_t at = output.find(marker);
    if (at != std::string::npos && (first == std::string::npos || at < first)) first = at + std::string(marker).size();
  }
  if (first != std::string::npos) text = output.substr(first);
  Lease lease;
  lease.Interface = LineAfter(text, "INTERFACE: ");
  if (!Values::IsInterfaceName(lease.Interface)) lease.Interface.clear();
  lease.Address = IPv4Only(LineAfter(text, "IP: "));
  lease.Netmask = IPv4Only(LineAfter(text, "netmask "));
  lease.Gateway = IPv4Only(LineAfter(text, "Adding router "));
  lease.DNSServer = IPv4Only(LineAfter(text, "Adding DNS server "));
  return lease;
}

void NetworkInterface::DhcpExited(const std::string& output, unsigned long run) {
  VLOG_200("", "udhcpd Exit %d Bytes:\r\n", static_cast<int>(output.size()));
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  const Lease lease = ParseLease(output);
  VLOG_200("", "udhcpd Dev: \t%s", lease.Interface.c_str());
  VLOG_200("", "udhcpd IP: \t%s", lease.Address.c_str());
  VLOG_200("", "udhcpd Netmask: \t%s", lease.Netmask.c_str());
  VLOG_200("", "udhcpd Gateway: \t%s", lease.Gateway.c_str());
  VLOG_200("", "udhcpd DNS: \t%s", lease.DNSServer.c_str());
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  // A client that a later SetDHCP()/SetManual() stopped must not overwrite
  // what was set since (a static address, or the next client's lease).
  if (DhcpRuns()[Name] != run || IPv4.Method != DHCP) {
    VLOG_200("", "udhcpd result of %s dropped: the DHCP client was stopped or restarted", Name.c_str());
    return;
  }
  IPv4.Address = lease.Address;
  IPv4.Netmask = lease.Netmask;
  IPv4.Gateway = lease.Gateway;
  IPv4.DNSServer1 = lease.DNSServer;
}

void NetworkInterface::SetManual() {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (IPv4.Method == Manual) return;
  if (!Values::IsInterfaceName(Name)) return Refuse("SetManual", "interface name", Name);
  VLOG_200("", "NetworkInterface::SetManual() START");
  ++DhcpRuns()[Name];
  if (StopDhcpClient()) IPv4.Method = Manual;
}

// Without a device the route command would delete the default route and
// add none (or one through whichever link reaches the gateway): a record
// the system has not reported (a mobile link not up yet) moves nothing.
void NetworkInterface::SetDefaultInterface() {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsInterfaceName(Name)) return Refuse("SetDefaultInterface", "interface name", Name);
  RouteTable::GetInstance().Add("default", "", "", Name);
}

void NetworkInterface::SetDefaultInterfaceGateway() {
  std::lock_guard<std::recursive_mutex> guard(TableLock());
  if (!Values::IsInterfaceName(Name)) return Refuse("SetDefaultInterfaceGateway", "interface name", Name);
  RouteTable::GetInstance().Add("default", "", IPv4.Gateway, Name);
}

void NetworkInterface::Write_udhcpc_Script() {
  const std::string text = "#!/bin/sh\n# udhcpc event script of stationd, rewritten whenever its DHCP client starts.\n"
                           "RESOLV_CONF=" +
                           Q(Vandra::SysPath(kResolvConf)) + "\n" + kScriptBody;
  const std::string path = Vandra::SysPath(kUdhcpcScript);
  if (!Vandra::AsyncStream::File::WriteTo(path, text, 0755))
    VLOG_WARNING("NetworkInterface: the udhcpc event script %s could not be written", path.c_str());
}

}  // namespace Vandra_Module
