/*
 * Judges by text or number alone whether a value has the form a network setting needs. The IPv4
 * checks rest on IsIPv4, which has IsDecimal bound each of its numbers; the IPv6 checks leave the
 * grammar to inet_pton. The system isn't consulted, so true doesn't mean that the interface or
 * address exists.
 */
#include "NetworkValues.h"

#include <arpa/inet.h>

#include <cctype>

namespace Vandra_Module {
namespace NetworkValues {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to `max_digits` digits, without a leading zero,
// no greater than `max`.
bool IsDecimal(const std::string& text, size_t max_digits, int max) {
  if (text.empty() || text.size() > max_digits) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  // The callers allow three digits at most, so stoi can't overflow here.
  return std::stoi(text) <= max;
}

}  // namespace

bool IsInterfaceName(const std::string& text) {
  if (text.empty() || text.size() > 15 || text[0] == '-') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsIPv4(const std::string& text) {
  int parts = 0;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    // A leading, trailing or doubled dot gives an empty part, which IsDecimal refuses.
    const std::string part = text.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (!IsDecimal(part, 3, 255)) return false;
    ++parts;
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return parts == 4;
}

bool IsIPv4OrEmpty(const std::string& text) { return text.empty() || IsIPv4(text); }

bool IsIPv4Host(const std::string& text) { return IsIPv4(text) && text != "0.0.0.0"; }

bool IsIPv4Netmask(const std::string& text) {
  in_addr mask{};
  if (!IsIPv4(text) || inet_pton(AF_INET, text.c_str(), &mask) != 1) return false;
  const uint32_t bits = ntohl(mask.s_addr);
  const uint32_t hosts = ~bits;
  return bits != 0 && (hosts & (hosts + 1)) == 0;
}

bool IsIPv6(const std::string& text) {
  // inet_pton stops at the first NUL, so text after one would go unchecked.
  if (text.find('\0') != std::string::npos) return false;
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIPv6PrefixLength(int length) { return length >= 0 && length <= 128; }

bool IsIPv6Host(const std::string& text) {
  in6_addr address{};
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  return !IN6_IS_ADDR_UNSPECIFIED(&address) && !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_MULTICAST(&address);
}

bool IsIPv6HostPrefixLength(int length) { return length >= 1 && length <= 128; }

bool IsMTU(int mtu) { return mtu > 0; }

bool IsRouteDestination(const std::string& text) {
  if (text.empty() || text == "default") return true;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return IsIPv4(text);
  // A second slash stays in the prefix text and fails there as a non-digit.
  return IsIPv4(text.substr(0, slash)) && IsDecimal(text.substr(slash + 1), 2, 32);
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == 64) {
      out += "...";
      break;
    }
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and turn UTF-8 text into
    // "?".
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return out;
}

}  // namespace NetworkValues
}  // namespace Vandra_Module
