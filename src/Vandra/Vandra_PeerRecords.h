#pragma once
// What a server remembers of each peer address key (Vandra_PeerKeys.h)
// across that address's connections: the budget of the lines they log,
// and how fast the address makes requests. A client that reconnects
// without end then spends its own lines and its own requests, never those
// of the other peers.
// - Lines: the first `lines` of each `interval` seconds are logged, the
//   rest counted (the logger takes the record's budget through PeerLines);
//   the owner logs each address's count at most once an interval (Report).
// - Requests: a bucket of `burst` requests, refilled at `rate` a second;
//   TakeRequest says whether one more comes in time (rate 0: always).
// At most `max` addresses are remembered. Beyond them a newcomer gets no
// record, and only the server's other limits bound it: strangers that
// cycle through addresses cost no memory.
//
// One owner, on the event-loop thread; no locks. A connection holds its
// record (shared) while it lives; the table forgets a record that nobody
// holds once it has nothing left to remember (Report).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "Vandra_LogBudget.h"

namespace Vandra {

struct PeerRecord {
  PeerRecord(std::string key, std::size_t lines, double interval) : key(std::move(key)), lines(lines, interval) {}

  const std::string key;
  LogBudget lines;
  double tokens = 0;     // requests it may still make, as of filled_at
  double filled_at = 0;  // on the table's clock; 0: never asked (full)
  int slowed = 0;        // its requests held back now; the owner counts them
};

class PeerRecords {
 public:
  std::size_t max = 2048;
  std::size_t lines = 0;  // lines an interval of one address; 0 (and rate 0): no records
  double interval = 60;
  double rate = 0;        // requests a second of one address, after a burst; 0: no bound
  double burst = 0;
  // Seconds; empty: the steady clock. The lines' budgets and the buckets
  // both run on it.
  std::function<double()> clock;

  // The record of an address key, made on first use; nullptr when records
  // are off or the table is full.
  std::shared_ptr<PeerRecord> Of(const std::string& key);
  // Takes one request of the record's address now: false when it comes
  // faster than the bucket allows.
  bool TakeRequest(PeerRecord& record);
  // Calls report(key, count) for every address whose count of lines not
  // logged is due, and forgets the records nobody holds that have nothing
  // left to remember (no count waiting, their bucket full again).
  void Report(const std::function<void(const std::string&, std::size_t)>& report);
  // Whether some address has lines counted and not reported yet.
  bool Pending() const;
  std::size_t size() const { return records_.size(); }
  double Now() const;

 private:
  // The record's requests, refilled up to `now`.
  double Tokens(const PeerRecord& record, double now) const;

  std::unordered_map<std::string, std::shared_ptr<PeerRecord>> records_;
};

}  // namespace Vandra
