#pragma once
// How the station counts its peers wherever it shares something among
// them: the caster's places, the REST server's connections, the data
// channels' readers and the command lines their peers type for the board.
// Each peer counts under two keys of its numeric address:
// - its address key: an IPv4 address is itself; an IPv6 address counts as
//   its /64, since one host (or one customer's link) holds a whole /64 and
//   picks any address in it;
// - its network key: an IPv4 address counts in its /24, an IPv6 address in
//   its /48, what a provider gives one site.
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) counts as its IPv4 address.
// A text that is no numeric address is its own key of both kinds.
//
// Keys are texts: the address ("192.0.2.7"), the prefix with its length
// ("2001:db8:0:47e::/64", "192.0.2.0/24", "2001:db8::/48"). Pure functions,
// any thread.

#include <string>

namespace Vandra {

std::string PeerAddressKey(const std::string& address);
std::string PeerNetworkKey(const std::string& address);

}  // namespace Vandra
