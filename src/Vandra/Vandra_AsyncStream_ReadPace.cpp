// ReadPace: a token bucket between a client's socket and its reads.
#include "Vandra_AsyncStream_ReadPace.h"

#include <algorithm>
#include <utility>

#include "Vandra_TimePoint.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// A paced read resumes once the bucket holds this much (or burst).
constexpr std::size_t kResumeBytes = 4096;

}  // namespace

ReadPace::ReadPace(std::string name, double rate_, std::size_t burst_) : rate(rate_), burst(burst_) {
  resume.SetName(std::move(name));
  resume.ExpireEvent_Callback = [this](int) {
    auto callback = Resume_Callback;
    if (callback) callback();
  };
}

double ReadPace::Now() const { return clock ? clock() : SteadySeconds(); }

bool ReadPace::Admit(Client& client, bool paced, std::size_t most) {
  client.read_event_max = most;
  if (!paced) return true;
  const std::size_t allowed = Allowance();
  if (allowed == 0) {
    ResumeLater();
    return false;
  }
  client.read_event_max = std::min(allowed, most);
  return true;
}

std::size_t ReadPace::Allowance() {
  const double now = Now();
  const double full = static_cast<double>(burst);
  bucket_ = bucket_at_ < 0 ? full : std::min(full, bucket_ + (now - bucket_at_) * rate);
  bucket_at_ = now;
  // Below a read's worth, wait for it: reading the few bytes a pass earns
  // would turn the loop into a spin.
  return bucket_ >= static_cast<double>(std::min(burst, kResumeBytes)) ? static_cast<std::size_t>(bucket_) : 0;
}

void ReadPace::Taken(std::size_t n) { bucket_ = std::max(0.0, bucket_ - static_cast<double>(n)); }

void ReadPace::ResumeLater() {
  if (resume.isOpened()) return;
  const double want = static_cast<double>(std::min(burst, kResumeBytes));
  const double wait = std::max(0.005, (want - bucket_) / std::max(rate, 1.0));
  resume.Set(wait, false, false, false);
  resume.open();
}

void ReadPace::Stop() { resume.close(); }

}  // namespace AsyncStream
}  // namespace Vandra
