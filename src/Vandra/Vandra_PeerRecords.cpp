/*
 * Keeps one shared record per address key and works out refills on demand: no timer runs, each
 * request adds what has accrued since the last. Report() must be called regularly, as only there
 * do records leave the table and free places under max.
 */
#include "Vandra_PeerRecords.h"

#include <algorithm>
#include <cstdint>

#include "Vandra_TimePoint.h"

namespace Vandra {

double PeerRecords::Now() const { return clock ? clock() : SteadySeconds(); }

std::shared_ptr<PeerRecord> PeerRecords::Of(const std::string& key) {
  if (lines == 0 && rate <= 0) return nullptr;
  auto it = records_.find(key);
  if (it != records_.end()) return it->second;
  if (records_.size() >= max) return nullptr;
  auto record = std::make_shared<PeerRecord>(key, lines > 0 ? lines : SIZE_MAX, interval);
  if (clock) record->lines.clock = clock;
  records_.emplace(key, record);
  return record;
}

double PeerRecords::Tokens(const PeerRecord& record, double now) const {
  if (record.filled_at <= 0) return burst;
  // With burst 10, rate 2 and 3 tokens left, 2 seconds later gives 7, and 5 seconds later 10, not
  // 13. A clock that steps back adds nothing.
  return std::min(burst, record.tokens + std::max(0.0, now - record.filled_at) * rate);
}

bool PeerRecords::TakeRequest(PeerRecord& record) {
  if (rate <= 0) return true;
  const double now = Now();
  record.tokens = Tokens(record, now);
  record.filled_at = now;
  if (record.tokens < 1) return false;
  record.tokens -= 1;
  return true;
}

void PeerRecords::Report(const std::function<void(const std::string&, std::size_t)>& report) {
  const double now = Now();
  for (auto it = records_.begin(); it != records_.end();) {
    PeerRecord& record = *it->second;
    if (const std::size_t held = record.lines.Held()) report(record.key, held);
    // A new record starts with a full bucket, so forgetting one before it has refilled would hand
    // its address a fresh burst.
    const bool rested = rate <= 0 || Tokens(record, now) >= burst;
    if (it->second.use_count() == 1 && record.lines.Pending() == 0 && rested)
      it = records_.erase(it);
    else
      ++it;
  }
}

bool PeerRecords::Pending() const {
  for (const auto& entry : records_)
    if (entry.second->lines.Pending() > 0) return true;
  return false;
}

}  // namespace Vandra
