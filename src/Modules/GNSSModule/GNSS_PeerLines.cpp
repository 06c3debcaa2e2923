/*
 * Queues lines on two levels: each network keeps the turn order of its address keys, and each key
 * keeps its own lines. Push and Pop hold the levels together: a network or key is in a turn list
 * just while it has lines waiting, and the counters follow every line added or removed. Each
 * change also moves version_, which makes the remembered fullest address and network stale.
 */
#include "GNSS_PeerLines.h"

#include <utility>

#include "Vandra_PeerKeys.h"

namespace Vandra_Module {

std::size_t GNSS_PeerLines::WaitingFrom(const std::string& address) const {
  return WaitingFromKey(Vandra::PeerAddressKey(address));
}

std::size_t GNSS_PeerLines::WaitingFromKey(const std::string& key) const {
  auto it = sources_.find(key);
  return it == sources_.end() ? 0 : it->second.lines.size();
}

std::size_t GNSS_PeerLines::WaitingFromNetwork(const std::string& network) const {
  auto it = networks_.find(network);
  return it == networks_.end() ? 0 : it->second.lines;
}

GNSS_PeerLines::Line* GNSS_PeerLines::Push(const std::string& address, const std::string& text, Line& displaced,
                                           bool& displacedAny) {
  displacedAny = false;
  // Refused before anything is copied or kept: a flood costs no memory.
  const std::string key = Vandra::PeerAddressKey(address);
  const std::size_t fromAddress = WaitingFromKey(key);
  if (fromAddress >= addressMax) return nullptr;
  const std::string network = Vandra::PeerNetworkKey(address);
  const std::size_t fromNetwork = WaitingFromNetwork(network);
  // A swap inside the network leaves the total as it was, so this branch need not test totalMax.
  if (fromNetwork >= networkMax) {
    const std::string& fullest = FullestAddress(network);
    // The gap of two makes a swap even things out: 6 against 4 becomes 5 and 5, while 5 against 4
    // would only trade places. It also means the fullest address keeps a line.
    if (WaitingFromKey(fullest) < fromAddress + 2) return nullptr;
    DropNewest(fullest, displaced);
    displacedAny = true;
  } else if (size_ >= totalMax) {
    const std::string& fullest = FullestNetwork();
    // The network has at least two lines here, but its fullest address may hold just one, which
    // DropNewest then removes entirely.
    if (WaitingFromNetwork(fullest) < fromNetwork + 2) return nullptr;
    DropNewest(FullestAddress(fullest), displaced);
    displacedAny = true;
  }
  Network& net = networks_[network];
  if (net.lines == 0) turns_.push_back(network);
  Source& source = sources_[key];
  if (source.lines.empty()) {
    source.network = network;
    net.turns.push_back(key);
  }
  source.lines.push_back(Line{address, text, false});
  ++net.lines;
  ++size_;
  ++version_;
  return &source.lines.back();
}

// Takes one line from the front address of the front network, then sends both to the back if they
// have more. With two lines from a1 and one from a2 in one network, and one from b1 in another,
// the order is a1, b1, a2, a1.
bool GNSS_PeerLines::Pop(Line& line) {
  if (turns_.empty()) return false;
  const std::string network = std::move(turns_.front());
  turns_.pop_front();
  Network& net = networks_[network];
  const std::string key = std::move(net.turns.front());
  net.turns.pop_front();
  Source& source = sources_[key];
  line = std::move(source.lines.front());
  source.lines.pop_front();
  --net.lines;
  --size_;
  ++version_;
  if (source.lines.empty())
    sources_.erase(key);
  else
    net.turns.push_back(key);
  if (net.lines == 0)
    networks_.erase(network);
  else
    turns_.push_back(network);
  return true;
}

void GNSS_PeerLines::DropNewest(const std::string& key, Line& out) {
  auto it = sources_.find(key);
  Source& source = it->second;
  out = std::move(source.lines.back());
  source.lines.pop_back();
  --size_;
  ++version_;
  Network& net = networks_[source.network];
  --net.lines;
  // An address with lines left keeps its place in the turns.
  if (!source.lines.empty()) return;
  // Its last line (a network of many single lines): out of the turns.
  for (auto turn = net.turns.begin(); turn != net.turns.end(); ++turn)
    if (*turn == key) {
      net.turns.erase(turn);
      break;
    }
  // Erased last, because source refers into this entry.
  sources_.erase(it);
}

const std::string& GNSS_PeerLines::FullestAddress(const std::string& network) {
  // A refused line leaves version_ alone, so repeated refusals reuse the answer. The initial
  // UINT64_MAX forces the first search.
  if (fullestAddressAt_ == version_ && fullestAddressOf_ == network) return fullestAddress_;
  fullestAddress_.clear();
  std::size_t most = 0;
  for (const std::string& key : networks_[network].turns) {
    const std::size_t n = WaitingFromKey(key);
    if (n > most) {
      most = n;
      fullestAddress_ = key;
    }
  }
  fullestAddressOf_ = network;
  fullestAddressAt_ = version_;
  return fullestAddress_;
}

const std::string& GNSS_PeerLines::FullestNetwork() {
  if (fullestNetworkAt_ == version_) return fullestNetwork_;
  fullestNetwork_.clear();
  std::size_t most = 0;
  for (const std::string& network : turns_) {
    const std::size_t n = WaitingFromNetwork(network);
    // On a tie the network earliest in turn wins.
    if (n > most) {
      most = n;
      fullestNetwork_ = network;
    }
  }
  fullestNetworkAt_ = version_;
  return fullestNetwork_;
}

}  // namespace Vandra_Module
