#include "Vandra_PeerKeys.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace Vandra {

namespace {

// `address` as IPv4 (an IPv4-mapped IPv6 address too); false when it is none.
bool AsIPv4(const std::string& address, in_addr& v4) {
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return true;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
  return true;
}

// The first `bits` of an address (a multiple of 8), the rest zeroed, with
// "/bits" behind it.
std::string Prefix(int family, void* address, std::size_t size, int bits) {
  auto* bytes = static_cast<unsigned char*>(address);
  std::memset(bytes + bits / 8, 0, size - static_cast<std::size_t>(bits / 8));
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, address, text, sizeof text) == nullptr) return std::string();
  return std::string(text) + "/" + std::to_string(bits);
}

// The key of an address: IPv4 to `v4_bits`, IPv6 to `v6_bits` (a /32 or
// wider for IPv4 is the address as written).
std::string Key(const std::string& address, int v4_bits, int v6_bits) {
  in_addr v4{};
  if (AsIPv4(address, v4)) {
    if (v4_bits >= 32) {
      char text[INET_ADDRSTRLEN] = {};
      return inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? std::string(text) : address;
    }
    const std::string key = Prefix(AF_INET, &v4, sizeof v4, v4_bits);
    return key.empty() ? address : key;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  const std::string key = Prefix(AF_INET6, &v6, sizeof v6, v6_bits);
  return key.empty() ? address : key;
}

}  // namespace

std::string PeerAddressKey(const std::string& address) { return Key(address, 32, 64); }

std::string PeerNetworkKey(const std::string& address) { return Key(address, 24, 48); }

}  // namespace Vandra
