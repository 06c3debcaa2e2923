#include "GNSS_PeerLines.h"

#include <utility>

#include "Vandra_AsyncStream_Network.h"

namespace Vandra_Module {

std::string GNSS_PeerLines::NetworkOf(const std::string& address) {
  return Vandra::AsyncStream::TCPServer::AddressGroup(address);
}

std::size_t GNSS_PeerLines::WaitingFrom(const std::string& address) const {
  auto it = sources_.find(address);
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
  const std::size_t fromAddress = WaitingFrom(address);
  if (fromAddress >= addressMax) return nullptr;
  const std::string network = NetworkOf(address);
  const std::size_t fromNetwork = WaitingFromNetwork(network);
  if (fromNetwork >= networkMax) {
    const std::string& fullest = FullestAddress(network);
    if (WaitingFrom(fullest) < fromAddress + 2) return nullptr;
    DropNewest(fullest, displaced);
    displacedAny = true;
  } else if (size_ >= totalMax) {
    const std::string& fullest = FullestNetwork();
    if (WaitingFromNetwork(fullest) < fromNetwork + 2) return nullptr;
    DropNewest(FullestAddress(fullest), displaced);
    displacedAny = true;
  }
  Network& net = networks_[network];
  if (net.lines == 0) turns_.push_back(network);
  Source& source = sources_[address];
  if (source.lines.empty()) {
    source.network = network;
    net.turns.push_back(address);
  }
  source.lines.push_back(Line{address, text, false});
  ++net.lines;
  ++size_;
  ++version_;
  return &source.lines.back();
}

bool GNSS_PeerLines::Pop(Line& line) {
  if (turns_.empty()) return false;
  const std::string network = std::move(turns_.front());
  turns_.pop_front();
  Network& net = networks_[network];
  const std::string address = std::move(net.turns.front());
  net.turns.pop_front();
  Source& source = sources_[address];
  line = std::move(source.lines.front());
  source.lines.pop_front();
  --net.lines;
  --size_;
  ++version_;
  if (source.lines.empty())
    sources_.erase(address);
  else
    net.turns.push_back(address);
  if (net.lines == 0)
    networks_.erase(network);
  else
    turns_.push_back(network);
  return true;
}

void GNSS_PeerLines::DropNewest(const std::string& address, Line& out) {
  auto it = sources_.find(address);
  Source& source = it->second;
  out = std::move(source.lines.back());
  source.lines.pop_back();
  --size_;
  ++version_;
  Network& net = networks_[source.network];
  --net.lines;
  if (!source.lines.empty()) return;
  // Its last line (a network of many single lines): out of the turns.
  for (auto turn = net.turns.begin(); turn != net.turns.end(); ++turn)
    if (*turn == address) {
      net.turns.erase(turn);
      break;
    }
  sources_.erase(it);
}

const std::string& GNSS_PeerLines::FullestAddress(const std::string& network) {
  if (fullestAddressAt_ == version_ && fullestAddressOf_ == network) return fullestAddress_;
  fullestAddress_.clear();
  std::size_t most = 0;
  for (const std::string& address : networks_[network].turns) {
    const std::size_t n = WaitingFrom(address);
    if (n > most) {
      most = n;
      fullestAddress_ = address;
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
    if (n > most) {
      most = n;
      fullestNetwork_ = network;
    }
  }
  fullestNetworkAt_ = version_;
  return fullestNetwork_;
}

}  // namespace Vandra_Module
