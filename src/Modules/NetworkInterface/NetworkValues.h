#pragma once
// The forms a value must have before the network layer puts it on a command
// line (ifconfig, route, pkill, udhcpc) or into a system file
// (/etc/resolv.conf). Everything the interface table, the route table and
// the DHCP client hand to the shell passes one of these checks first, and is
// then quoted as one word as well.
//
// Pure functions of their argument; any thread.

#include <string>

namespace Vandra_Module {
namespace NetworkValues {

// 1 to 15 characters, each a letter, a digit, ".", "_" or "-", and not
// starting with "-" (a program would read it as an option).
bool IsInterfaceName(const std::string& text);

// Dotted-quad IPv4: four decimal numbers 0 to 255 separated by ".", without
// leading zeros ("010" would reach the kernel as octal 8 through inet_aton).
bool IsIPv4(const std::string& text);

// An IPv4 text or "" (an optional gateway or netmask that is absent).
bool IsIPv4OrEmpty(const std::string& text);

// An IPv4 address an interface, a gateway or a resolver can have: any but
// the all-zero "0.0.0.0", which ifconfig takes as "remove every address".
bool IsIPv4Host(const std::string& text);

// An IPv4 netmask a link can use: ones then zeros, at least one one
// ("255.255.255.0"; not "0.0.0.0", not "255.0.255.0").
bool IsIPv4Netmask(const std::string& text);

// Text that inet_pton accepts as an IPv6 address.
bool IsIPv6(const std::string& text);

bool IsIPv6PrefixLength(int length);  // 0 to 128

// An IPv6 address an interface or a gateway can have: any but the
// unspecified "::" (an unset record's all-zero groups), the loopback "::1"
// and a multicast address (ff00::/8), which the kernel refuses or which
// would take the host's own traffic.
bool IsIPv6Host(const std::string& text);
// The prefix length of an interface's own address: 1 to 128 (a /0 would put
// every address on the link).
bool IsIPv6HostPrefixLength(int length);
bool IsMTU(int mtu);                  // greater than 0

// "" (read as "default"), "default", a dotted-quad IPv4 address, or one
// followed by "/" and a prefix length 0 to 32.
bool IsRouteDestination(const std::string& text);

// The value as it may appear in a log line: control bytes shown as "?",
// cut after 64 characters, so a refused value can't forge log lines.
std::string Printable(const std::string& text);

}  // namespace NetworkValues
}  // namespace Vandra_Module
