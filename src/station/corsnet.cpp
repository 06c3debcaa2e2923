/*
 * Reads interface settings through ioctl requests, the ip program and /proc, copies IPv4 values
 * into the configuration record, and changes addresses, routes, the MTU and the resolver file. The
 * IPv4 address and netmask readers share ReadIPv4, which like the MAC reader goes through
 * InterfaceRequest; the gateway readers pick through the lines OutputLines collects. The DHCP path
 * runs udhcpc to its end before it reads the interface back, so the record receives the values of
 * the new lease. The IPv6 setters turn eight groups into text and have it checked before they
 * build a command.
 */
#include "corsnet.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkValues.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "shm_accessors.h"
#include "system.h"

namespace {

// Changing this alone does not move the code to another interface: GetLocalIPAddr and the ifconfig
// lines spell eth0 out themselves.
const char* const kEth0 = "eth0";

void Zero(int* value, int count) {
  for (int i = 0; i < count; ++i) value[i] = 0;
}

// Four octets of a dotted text; false (value untouched) unless the text is
// exactly four numbers 0 to 255.
bool ParseDotted(const char* text, int* value) {
  int a[4];
  char tail = '\0';
  if (std::sscanf(text, "%d.%d.%d.%d%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4) return false;
  for (int v : a)
    if (v < 0 || v > 255) return false;
  for (int i = 0; i < 4; ++i) value[i] = a[i];
  return true;
}

// Octets are not range-checked here: 256 is written as it stands, and the inet_pton call in
// SetLocalIp or SetLocalNetMask then refuses the text.
std::string Dotted(const int* value) {
  return Vandra::Utilities_String::format("%d.%d.%d.%d", value[0], value[1], value[2], value[3]);
}

// Writes each group with four digits and no "::", so the address fe80::1 becomes
// "fe80:0000:0000:0000:0000:0000:0000:0001".
std::string Groups(const uint16_t* groups) {
  return Vandra::Utilities_String::format("%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", groups[0], groups[1], groups[2],
                                          groups[3], groups[4], groups[5], groups[6], groups[7]);
}

// The interface request record for ifname, its name cut to 15 characters.
ifreq Request(const char* ifname) {
  // ifname must not be null here; the callers test it first or pass kEth0. The zeroed record keeps
  // the copied name terminated.
  ifreq request{};
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  return request;
}

// One interface request on a fresh IPv4 stream socket, closed on every path.
// -1 when the socket could not be made (errno kept), -2 when the request
// failed.
int InterfaceRequest(unsigned long code, ifreq* request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int result = ioctl(fd, code, request);
  // close may change errno, so the value ioctl left is put back for a caller that wants to report
  // it.
  const int error = errno;
  close(fd);
  errno = error;
  return result < 0 ? -2 : 0;
}

std::string AddressText(const sockaddr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  return text;
}

// The console lines of one IPv4 reader.
struct ReaderLines {
  const char* socketError;
  // When set, the errno text follows socketError on the same line.
  bool withSystemError;
  const char* requestError;
  const char* text;   // the label of the dotted text
  const char* value;  // the label of the four octets
};

// An IPv4 value of an interface by one interface request (SIOCGIFADDR,
// SIOCGIFNETMASK); both requests answer in the same place of the record.
int ReadIPv4(const char* ifname, unsigned long code, const ReaderLines& lines, int* out) {
  if (ifname == nullptr || out == nullptr) return -1;
  ifreq request = Request(ifname);
  const int result = InterfaceRequest(code, &request);
  if (result == -1) {
    std::printf("%s", lines.socketError);
    if (lines.withSystemError) std::printf(": %s\n", std::strerror(errno));
    return -1;
  }
  if (result == -2) {
    std::printf("%s", lines.requestError);
    return -1;
  }
  const std::string text = AddressText(request.ifr_addr);
  std::printf("%s%s\r\n", lines.text, text.c_str());
  ParseDotted(text.c_str(), out);
  std::printf("%s%d.%d.%d.%d\r\n", lines.value, out[0], out[1], out[2], out[3]);
  return 0;
}

// The lines of a program's output, read without a shell; false when it could
// not be started.
bool OutputLines(const std::vector<std::string>& arguments, std::vector<std::string>* lines) {
  std::string output;
  if (SpawnDirectOutput(arguments, &output) == -1) return false;
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    // A last line without a newline still counts: "a\nb" gives "a" and "b". A closing newline adds
    // no empty line, but empty lines in between are kept.
    if (end == std::string::npos) end = output.size();
    lines->push_back(output.substr(from, end - from));
    from = end + 1;
  }
  return true;
}

// Runs of blanks, tabs and carriage returns count as one gap, so no empty words come out and a
// word's index does not depend on the spacing.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t from = 0;
  for (;;) {
    from = line.find_first_not_of(" \t\r", from);
    if (from == std::string::npos) break;
    const size_t end = line.find_first_of(" \t\r", from);
    // For the last word end is npos; the length is then larger than what is left, and substr stops
    // at the end of the line.
    words.push_back(line.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end;
  }
  return words;
}

// The default gateway of "ip route": the first default route, or the first
// one through ifname when it is given.
int ReadGateWay(const char* ifname, int* out) {
  if (out == nullptr) return -1;
  Zero(out, 4);
  std::vector<std::string> lines;
  if (!OutputLines({"ip", "route"}, &lines)) {
    std::printf("popen error: %s\n", std::strerror(errno));
    return -1;
  }
  for (std::string line : lines) {
    if (line.size() > 511) line.resize(511);
    const std::vector<std::string> words = Words(line);
    // rfind with position 0 looks at the start of the word only, which makes it a prefix test.
    if (words.empty() || words[0].rfind("default", 0) != 0) continue;
    if (ifname != nullptr && *ifname != '\0') {
      bool through = false;
      // Stops one word early, so that a "dev" at the very end has no following word to be read.
      for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "dev" && words[i + 1] == ifname) through = true;
      if (!through) continue;
    }
    // "default dev ppp0" names no gateway: its third word is the interface.
    const std::string gateway = words.size() > 2 && words[1] == "via" ? words[2].substr(0, 29) : std::string();
    std::printf("default gateway:%s\r\n", gateway.c_str());
    // An empty gateway is refused by ParseDotted, and the zeros set at the start stay.
    ParseDotted(gateway.c_str(), out);
    // The first matching route decides, even when it names no gateway; later default routes are
    // not tried.
    break;
  }
  std::printf("gateway:%d.%d.%d.%d\r\n", out[0], out[1], out[2], out[3]);
  return 0;
}

// A value that can't be read is stored as zeros, so the three setters run every time and no old
// value is left standing next to new ones. With gatewayThroughIt false the first default route
// counts, whichever interface it uses; with true it must go through ifname.
void ReadNetConfigInfo(const char* ifname, bool gatewayThroughIt) {
  int address[4] = {0, 0, 0, 0};
  int mask[4] = {0, 0, 0, 0};
  int gateway[4] = {0, 0, 0, 0};
  int mac[6];
  if (GetLocalIPAddrOf(ifname, address) != 0) Zero(address, 4);
  // Called for its console lines; neither its result nor mac is used afterwards.
  GetLocalMacOf(ifname, mac);
  if (GetLocalNetMaskOf(ifname, mask) != 0) Zero(mask, 4);
  if (ReadGateWay(gatewayThroughIt ? ifname : nullptr, gateway) != 0) Zero(gateway, 4);
  FirmwareSetCorsIPAddr(address);
  FirmwareSetCorsSubNetMask(mask);
  FirmwareSetCorsGateWay(gateway);
}

// Runs the DHCP client until it has a lease or gives up.
int StartDhcpClient(const char* interfaceOption) {
  // Zeroed, so that the test below sees an unset name as empty.
  char name[17] = {0};
  FirmwareReadCorsDeviceName(name);
  std::vector<std::string> arguments = {"udhcpc"};
  if (interfaceOption != nullptr) arguments.insert(arguments.end(), {"-i", interfaceOption});
  // The name stays one argument whatever it holds: no shell reads it.
  if (name[0] != '\0') arguments.insert(arguments.end(), {"-x", std::string("hostname:") + name});
  // With -n udhcpc exits with a failure when no lease comes, instead of trying on without end and
  // holding up the calling thread.
  arguments.push_back("-n");
  const int status = Vandra::SystemCommand::Spawn(arguments);
  if (!Vandra::SystemCommand::Succeeded(status)) {
    std::printf("udhcpc got no lease (exit %d)\r\n", Vandra::SystemCommand::ExitCode(status));
    return -1;
  }
  return 0;
}

bool IsLinkLocal(const std::string& address) {
  // Compares the first four characters without regard to case, so "FE80::1" counts as well.
  return address.size() >= 4 && strncasecmp(address.c_str(), "fe80", 4) == 0;
}

}  // namespace

int GetLocalIPAddr(int* out, int which) {
  if (which == 1) return GetLocalIPAddrOf("eth0", out);
  if (which == 2) return GetLocalIPAddrOf("ppp0", out);
  return -1;
}

int GetLocalIPAddrOf(const char* ifname, int* out) {
  static const ReaderLines kLines = {"socket create failed........!\r", false, "ioctl failed........!\r",
                                     "local ip:", "ipaddr:"};
  return ReadIPv4(ifname, SIOCGIFADDR, kLines, out);
}

int GetLocalNetMask(int* out) { return GetLocalNetMaskOf(kEth0, out); }

int GetLocalNetMaskOf(const char* ifname, int* out) {
  static const ReaderLines kLines = {"create socket failture...GetLocalNetMask\r\n", true, "mac ioctl error\r",
                                     "local netmask:", "NetMask:"};
  return ReadIPv4(ifname, SIOCGIFNETMASK, kLines, out);
}

int GetLocalMac(int* out) { return GetLocalMacOf(kEth0, out); }

int GetLocalMacOf(const char* ifname, int* out) {
  // Returns before anything is printed or opened; out needs room for six ints.
  if (ifname == nullptr || out == nullptr) return -1;
  ifreq request = Request(ifname);
  const int result = InterfaceRequest(SIOCGIFHWADDR, &request);
  if (result == -1) {
    std::printf("create socket falise...mac\r\n: %s\n", std::strerror(errno));
    return -1;
  }
  if (result == -2) {
    std::printf("mac ioctl error\r");
    return -1;
  }
  // sa_data is plain char, which may be signed: read that way, the byte a0 could become -96 and
  // print as ffffffa0. The unsigned view gives 160.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  for (int i = 0; i < 6; ++i) out[i] = bytes[i];
  std::printf("local mac:%02x%02x%02x%02x%02x%02x \r\n", out[0], out[1], out[2], out[3], out[4], out[5]);
  std::printf("MAC:%02x:%02x:%02x:%02x:%02x:%02x\r\n", out[0], out[1], out[2], out[3], out[4], out[5]);
  return 0;
}

int GetGateWay(int* out) { return ReadGateWay(nullptr, out); }

int GetGateWayOf(const char* ifname, int* out) { return ReadGateWay(ifname, out); }

// Walks the address list until one line has the right name, the wanted kind and a convertible
// address. A link_local other than 0 or 1 matches no line and ends in -1. prefix_len is only
// tested for being positive, since the prefix length takes a single byte.
int net_get_ipv6_ifaddr(int link_local, const char* ifname, char* out, int outlen, unsigned char* prefix_out,
                        int prefix_len) {
  if (ifname == nullptr || out == nullptr || outlen <= 0 || prefix_out == nullptr || prefix_len <= 0) return -1;
  // The "e" closes the descriptor on exec, so programs started meanwhile by another thread do not
  // inherit it.
  FILE* file = std::fopen(Vandra::SysPath("/proc/net/if_inet6").c_str(), "re");
  if (file == nullptr) return -1;
  flock(fileno(file), LOCK_EX);
  int found = -1;
  char line[256];
  while (found != 0 && std::fgets(line, sizeof line, file) != nullptr) {
    // Four digits and the terminating zero for each group.
    char g[8][5];
    unsigned index, prefix, scope, flags;
    char name[21];
    // The list writes an address as 32 digits without colons, and eight %4s cut it into groups.
    // The four numbers after it are hexadecimal: a prefix length shown as 40 is 64. Lines that do
    // not yield all 13 items are skipped.
    if (std::sscanf(line, "%4s%4s%4s%4s%4s%4s%4s%4s %02x %02x %02x %02x %20s", g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                    g[7], &index, &prefix, &scope, &flags, name) != 13)
      continue;
    if (std::strcmp(name, ifname) != 0) continue;
    const bool linkLocal = strncasecmp(g[0], "fe80", 4) == 0;
    if (!((link_local == 1 && linkLocal) || (link_local == 0 && !linkLocal))) continue;
    // The colons go back in so that inet_pton can read the address; inet_ntop then writes the
    // shortest form, fe80::1 instead of eight full groups.
    const std::string joined =
        Vandra::Utilities_String::format("%s:%s:%s:%s:%s:%s:%s:%s", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    in6_addr binary{};
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, joined.c_str(), &binary) != 1 || inet_ntop(AF_INET6, &binary, text, sizeof text) == nullptr)
      continue;
    // A text longer than outlen - 1 characters is cut but stays terminated.
    std::snprintf(out, static_cast<size_t>(outlen), "%s", text);
    *prefix_out = static_cast<unsigned char>(prefix);
    // Ends the loop, so the first match wins; unlocking and closing follow on this path as on the
    // one without a match.
    found = 0;
  }
  flock(fileno(file), LOCK_UN);
  std::fclose(file);
  return found;
}

int net_get_ipv6_gateway(int link_local, const char* ifname, char* out) {
  if (ifname == nullptr || out == nullptr) return -1;
  // The name becomes an argument of ip, never part of a shell line; a name
  // that is no interface name (an option, blanks, shell words) runs nothing.
  if (!Vandra_Module::NetworkValues::IsInterfaceName(ifname)) return -1;
  std::vector<std::string> lines;
  if (!OutputLines({"ip", "-6", "route", "show", "dev", ifname}, &lines)) return -1;
  static const char kPrefix[] = "default via ";
  for (std::string line : lines) {
    if (line.size() > 79) line.resize(79);
    if (line.rfind(kPrefix, 0) != 0) continue;
    // sizeof counts the terminating zero, so one is taken off and start is 12, the first character
    // of the address.
    const size_t start = sizeof kPrefix - 1;
    // In "default via fe80::1 metric 1024" the blank is found at 19, which makes the address the 7
    // characters from 12 on. A line with nothing after the address is passed over.
    const size_t blank = line.find(' ', start);
    if (blank == std::string::npos || blank == start) continue;
    const std::string address = line.substr(start, blank - start);
    // Any other link_local value takes the first route as it comes, link-local gateways included.
    if (link_local == 1 && !IsLinkLocal(address)) continue;
    // 45 characters and the terminating zero fill exactly the 46 bytes the caller has to provide.
    if (address.size() > 45) continue;
    std::memcpy(out, address.c_str(), address.size() + 1);
    return 0;
  }
  return -1;
}

void GetNetConfigInfo() { ReadNetConfigInfo(kEth0, false); }

// The gateway has to belong to the same interface here, unlike in GetNetConfigInfo, so the record
// does not mix values of two interfaces.
void GetNetConfigInfoOf(const char* ifname) {
  if (ifname == nullptr) return;
  ReadNetConfigInfo(ifname, true);
}

int AutoGetIPAddr_T860() {
  if (StartDhcpClient("eth1") != 0) return -1;
  // The lease is eth1's: its values, not eth0's, belong in the record.
  GetNetConfigInfoOf("eth1");
  return 0;
}

int AutoGetIPAddr() {
  // Without -i udhcpc works on eth0, the same interface GetNetConfigInfo reads back.
  if (StartDhcpClient(nullptr) != 0) return -1;
  GetNetConfigInfo();
  return 0;
}

// The bits add up: a new address together with a new prefix length gives 1 + 4 = 5. The blocks are
// compared as stored, so a text field that differs only in bytes behind its terminating zero would
// also count as changed.
int JudgeWetherLocalNetV6ConfigChange(const LocalNet6Config* old_config, const LocalNet6Config* new_config) {
  if (old_config == nullptr || new_config == nullptr) return 0;
  int bits = 0;
  if (std::memcmp(old_config->IPV6Addr, new_config->IPV6Addr, sizeof old_config->IPV6Addr) != 0) bits |= 1;
  if (old_config->MaskLen != new_config->MaskLen) bits |= 4;
  if (std::memcmp(old_config->GateWay, new_config->GateWay, sizeof old_config->GateWay) != 0) bits |= 2;
  if (std::memcmp(old_config->DnsServer1, new_config->DnsServer1, sizeof old_config->DnsServer1) != 0) bits |= 8;
  if (std::memcmp(old_config->DnsServer2, new_config->DnsServer2, sizeof old_config->DnsServer2) != 0) bits |= 16;
  return bits;
}

int SetNet6ConfigIPAddr(const LocalNet6Config* config, int operation, int prefix) {
  if (config == nullptr) return -1;
  // Tested before the address, so an unknown operation returns 0 even with an address that would
  // be refused.
  if (operation != 1 && operation != 2) return 0;
  // An unset block holds no address: there is nothing to add or remove.
  bool set = false;
  // One non-zero group is enough for the block to count as set.
  for (uint16_t group : config->IPV6Addr) set = set || group != 0;
  if (!set) return 0;
  const std::string address = Groups(config->IPV6Addr);
  // The check works on the very text that goes into the command, so what was accepted and what is
  // run cannot differ.
  if (!Vandra_Module::NetworkValues::IsIPv6Host(address) ||
      !Vandra_Module::NetworkValues::IsIPv6HostPrefixLength(prefix)) {
    VLOG_WARNING("SetNet6ConfigIPAddr refused: address \"%s/%d\" is not one eth0 can have", address.c_str(), prefix);
    return -1;
  }
  std::string command;
  // For 2001:db8::1 and a prefix of 64 this gives "ifconfig eth0 add
  // 2001:0db8:0000:0000:0000:0000:0000:0001/64".
  if (operation == 2)
    command = Vandra::Utilities_String::format("ifconfig eth0 add %s/%d", address.c_str(), prefix);
  else if (operation == 1)
    command = Vandra::Utilities_String::format("ifconfig eth0:0 del %s/%d", address.c_str(), prefix);
  else
    return 0;
  // Only hexadecimal groups, colons and a number: nothing the shell reads.
  std::printf("Cmdstr:%s\r\n", command.c_str());
  // The command's result is not looked at: the 0 below means that it was issued, not that ifconfig
  // accepted the address.
  SystemCallExe(command.c_str());
  return 0;
}

int SetNet6ConfigGateWay(const uint16_t* gateway) {
  if (gateway == nullptr) return -1;
  const std::string text = Groups(gateway);
  if (!Vandra_Module::NetworkValues::IsIPv6Host(text)) {
    VLOG_WARNING("SetNet6ConfigGateWay refused: gateway \"%s\" is not one eth0 can use", text.c_str());
    return -1;
  }
  std::printf("gate:%s\r\n", text.c_str());
  // "replace default via": "add <gateway>" would make a host route to the
  // gateway and leave the station without an IPv6 default route.
  const std::vector<std::string> arguments = {"ip", "-6", "route", "replace", "default", "via", text, "dev", kEth0};
  // Joined for the console only; the program is started from the separate arguments.
  std::string line;
  for (const std::string& word : arguments) line += (line.empty() ? "" : " ") + word;
  std::printf("Cmdstr:%s\r\n", line.c_str());
  const int status = Vandra::SystemCommand::Spawn(arguments);
  SetGateWay(text.c_str());
  // The route command alone decides the result; what SetGateWay returns is not used.
  return Vandra::SystemCommand::Succeeded(status) ? 0 : -1;
}

int net_is_validipv6(const char* text) {
  if (text == nullptr || std::strchr(text, '.') != nullptr) return -1;
  in6_addr binary{};
  return inet_pton(AF_INET6, text, &binary) == 1 ? 0 : -1;
}

// Writes the zero groups "::" stands for back into the text, then parses plain groups. "fe80::1"
// has one group on each side, so six are missing and it becomes "fe80:0:0:0:0:0:0:1". The text is
// not validated here; net_is_validipv6 does that.
int ReplaceDColon(const char* text, uint16_t* groups) {
  if (text == nullptr || groups == nullptr) return 0;
  for (int i = 0; i < 8; ++i) groups[i] = 0;
  std::string full = text;
  std::printf("addr is %s\r\n", text);
  int colons = 0;
  for (char c : full)
    if (c == ':') ++colons;
  std::printf("num=%d", colons);
  const size_t pair = full.find("::");
  if (pair != std::string::npos) {
    const std::string before = full.substr(0, pair);
    const std::string after = full.substr(pair + 2);
    auto count = [](const std::string& part) {
      // An empty side holds no group; without this test "::1" would count one on the left and come
      // out a group short.
      if (part.empty()) return 0;
      int n = 1;
      for (char c : part)
        if (c == ':') ++n;
      return n;
    };
    // May be zero or negative when the text already has eight groups or more; the loop below then
    // adds nothing.
    const int missing = 8 - count(before) - count(after);
    std::string expanded = before;
    std::printf("\r\ndst1:%s", expanded.c_str());
    // The first group of an empty left side gets no colon: "::1" grows to seven zeros before ":1"
    // is added.
    for (int i = 0; i < missing; ++i) expanded += (expanded.empty() ? "0" : ":0");
    std::printf("\r\ndst2:%s", expanded.c_str());
    if (!after.empty()) expanded += (expanded.empty() ? "" : ":") + after;
    std::printf("\r\ndst3:%s", expanded.c_str());
    full = expanded;
  }
  unsigned value[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Stops at the first character that fits no group, so "1:2:x" gives 2 and the remaining groups
  // stay 0.
  const int parsed = std::sscanf(full.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &value[0], &value[1], &value[2], &value[3],
                                 &value[4], &value[5], &value[6], &value[7]);
  for (int i = 0; i < parsed && i < 8; ++i) groups[i] = static_cast<uint16_t>(value[i]);
  // sscanf reports an empty text as a negative number, which is returned as no groups.
  return parsed < 0 ? 0 : parsed;
}

int SetNetConfigIPAddr(const int* ipv4) {
  if (ipv4 == nullptr) return -1;
  const std::string text = Dotted(ipv4);
  std::printf("ipaddr:%s\r\n", text.c_str());
  return SetLocalIp(text.c_str());
}

int SetLocalIp(const char* text) {
  if (text == nullptr) return -1;
  ifreq request = Request(kEth0);
  auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  address->sin_family = AF_INET;
  // Parsed before the socket is made, so a bad address returns with nothing to close.
  if (inet_pton(AF_INET, text, &address->sin_addr) != 1) {
    std::printf("Not setup interface\r\n: invalid address\n");
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("socket create failse...SetLocalIp!\r\n: %s\n", std::strerror(errno));
    return -1;
  }
  int result = -1;
  // The address has to be set first: the flags share its storage in the record, so SIOCGIFFLAGS
  // overwrites it. The current flags are read and added to, which leaves the others as they are.
  // Each step runs only if the one before it worked.
  if (ioctl(fd, SIOCSIFADDR, &request) < 0) {
    std::printf("Not setup interface\r\n: %s\n", std::strerror(errno));
  } else if (ioctl(fd, SIOCGIFFLAGS, &request) < 0 ||
             (request.ifr_flags |= IFF_UP | IFF_BROADCAST | IFF_RUNNING, ioctl(fd, SIOCSIFFLAGS, &request) < 0)) {
    std::printf("SIOCSIFFLAGS: %s\n", std::strerror(errno));
  } else {
    result = 0;
  }
  close(fd);
  return result;
}

int SetNetConfigSubNetMask(const int* ipv4) {
  if (ipv4 == nullptr) return -1;
  const std::string text = Dotted(ipv4);
  std::printf("mask:%s\r\n", text.c_str());
  return SetLocalNetMask(text.c_str());
}

int SetLocalNetMask(const char* text) {
  if (text == nullptr) return -1;
  ifreq request = Request(kEth0);
  // ifr_netmask shares its storage with the record's other address fields, so one request can
  // carry only one of them.
  auto* mask = reinterpret_cast<sockaddr_in*>(&request.ifr_netmask);
  mask->sin_family = AF_INET;
  if (inet_pton(AF_INET, text, &mask->sin_addr) != 1) {
    std::printf("sock_netmask ioctl error\r");
    return -1;
  }
  const int result = InterfaceRequest(SIOCSIFNETMASK, &request);
  if (result == -1) {
    std::printf("Not create network socket connect\r\n: %s\n", std::strerror(errno));
    return -1;
  }
  if (result == -2) {
    std::printf("sock_netmask ioctl error\r");
    return -1;
  }
  return 0;
}

// The interface goes down first, since some drivers take a new MTU only in that state. Its
// connections are interrupted meanwhile.
int SetNetConfigMTU(int mtu) {
  std::printf("ifconfig eth0 down\r\n");
  const bool down = SystemCallExe("ifconfig eth0 down") == 2;
  const std::string up = Vandra::Utilities_String::format("ifconfig eth0 mtu %d up", mtu);
  std::printf("%s\r\n", up.c_str());
  // Runs even when the first command failed, so there is still an attempt to bring eth0 up;
  // success needs both.
  const bool upped = SystemCallExe(up.c_str()) == 2;
  return down && upped ? 0 : -1;
}

int SetNetConfigDnsServerName(const int* ipv4, int /*index*/) {
  if (ipv4 == nullptr) return -1;
  // Opening for writing empties the file, so name servers and search lines set before are gone.
  FILE* file = std::fopen(Vandra::SysPath("/etc/resolv.conf").c_str(), "we");
  if (file == nullptr) {
    std::printf("fopen resolv.config failed!\r");
    return -1;
  }
  // LF: the resolver does not read a line that ends in CR LF.
  std::fprintf(file, "nameserver %d.%d.%d.%d\n", ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
  // The buffered line may reach the disk only on closing, so a write error such as a full disk can
  // show up here.
  return std::fclose(file) == 0 ? 0 : -1;
}

// Stores the same zeros ReadNetConfigInfo uses for values it can't read, so the record does not
// tell the two cases apart.
void ClearManualNetConfigInfo() {
  const int zero[4] = {0, 0, 0, 0};
  FirmwareSetCorsIPAddr(zero);
  FirmwareSetCorsSubNetMask(zero);
  FirmwareSetCorsGateWay(zero);
}

int SetNetConfigGateWay(const int* /*ipv4*/) { return 0; }

int SetGateWay(const char* /*gateway*/) { return 0; }
