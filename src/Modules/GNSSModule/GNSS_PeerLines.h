#pragma once
// The command lines that peers of the raw data channels typed for the
// board, waiting for the board link to write them. Strangers share the
// board: a flood from one address, over any number of connections, or from
// many addresses of one network, never keeps another peer's lines out, nor
// long behind it.
//
// - Bounds: one address may have addressMax lines waiting, one network
//   networkMax, all peers together totalMax (addresses and networks as
//   Vandra_PeerKeys.h counts them: an IPv6 /64 is one address, a /48 one
//   network; an IPv4 address is itself, its /24 its network). A
//   line beyond its address's bound is refused. A line that finds its
//   network's bound, or the total, reached takes the place of the newest
//   line of the fullest address of that network (of the fullest network),
//   when that one holds at least two lines more than the newcomer's own
//   address (network); otherwise it is refused. So a peer with few lines
//   waiting always gets in, and a flood only ever displaces a bigger one.
// - Order: the networks take turns, the addresses of a network take turns,
//   and the lines of one address go in the order they came.
//
// The board link owns one and guards it with its lock; no lock here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace Vandra_Module {

class GNSS_PeerLines {
 public:
  struct Line {
    std::string address;  // the peer's numeric address
    std::string text;     // without its line end
    bool logged = false;  // its taking was logged: its write and reply are too
  };

  std::size_t addressMax = 64;
  std::size_t networkMax = 128;
  std::size_t totalMax = 256;

  // Queues a line from `address`: the line queued (valid until the next
  // change; the caller may mark it logged), or nullptr when it is refused.
  // A line it took the place of lands in `displaced` (`displacedAny` set).
  Line* Push(const std::string& address, const std::string& text, Line& displaced, bool& displacedAny);
  // The next line in turn; false when none waits.
  bool Pop(Line& line);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Lines waiting from the address key of `address`, and in a network key.
  std::size_t WaitingFrom(const std::string& address) const;
  std::size_t WaitingFromNetwork(const std::string& network) const;

 private:
  struct Source {
    std::string network;
    std::deque<Line> lines;
  };
  struct Network {
    std::deque<std::string> turns;  // its address keys with lines waiting, in turn
    std::size_t lines = 0;
  };

  std::size_t WaitingFromKey(const std::string& key) const;
  // The fullest address key of a network, and the fullest network, as of
  // the last change: a flood of refused lines looks them up once, not per
  // line.
  const std::string& FullestAddress(const std::string& network);
  const std::string& FullestNetwork();
  // Drops the newest line of address key `key` into `out`. Its network
  // keeps at least one line.
  void DropNewest(const std::string& key, Line& out);

  std::unordered_map<std::string, Source> sources_;  // by address key
  std::unordered_map<std::string, Network> networks_;
  std::deque<std::string> turns_;  // networks with lines waiting, in turn
  std::size_t size_ = 0;

  std::uint64_t version_ = 0;  // counts the changes
  std::uint64_t fullestAddressAt_ = UINT64_MAX;
  std::string fullestAddressOf_;
  std::string fullestAddress_;
  std::uint64_t fullestNetworkAt_ = UINT64_MAX;
  std::string fullestNetwork_;
};

}  // namespace Vandra_Module
