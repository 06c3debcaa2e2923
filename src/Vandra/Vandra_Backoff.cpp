/*
 * Works out how long to wait before trying a failing peer again, and keeps the log of those
 * failures short. In Backoff, the ways a connection can fail meet in Next, which counts the
 * failure, doubles the wait up to a limit, adds jitter and takes off the time since the marked
 * attempt. A connection that stays up long enough resets the count. FailureRun keeps its own count
 * and logs the first failure, a change of cause, periodic summaries and the recovery.
 */
#include "Vandra_Backoff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {

// ---- Backoff ----

Backoff::Backoff() : Backoff(Rule()) {}

Backoff::Backoff(Rule r) : rule(r), generator_(std::random_device{}()) {}

double Backoff::Now() const { return clock ? clock() : SteadySeconds(); }

double Backoff::First() const { return rule.first > 0 ? rule.first : 1; }

// Never below First(), so a rule whose longest wait is shorter than its first still gives the
// first.
double Backoff::Longest(bool refused) const {
  // A peer that said no never waits less than one that was away.
  return std::max(refused ? std::max(rule.refused_longest, rule.longest) : rule.longest, First());
}

double Backoff::Base(int n, bool refused) const {
  const double longest = Longest(refused);
  double wait = First();
  // With the default rule the waits run 1, 2, 4, 5, 5 for a peer away, and 1, 2, 4, 8, 16, 32, 60
  // for one that refused. Stopping at the limit keeps a large n from doubling on without end.
  for (int i = 1; i < n && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

double Backoff::Next(bool refused) {
  up_ = false;
  ++failures_;
  double u = 0.5;
  if (random) {
    u = random();
  } else {
    u = std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
  }
  const double jitter = std::clamp(rule.jitter, 0.0, 1.0);
  // Never past the longest wait: the jitter only shortens it there.
  double wait = std::min(Base(failures_, refused) * (1.0 + jitter * (2.0 * u - 1.0)), Longest(refused));
  // A wait of 4 s after an attempt begun 3 s ago leaves 1 s. The mark is then cleared so that it
  // shortens one wait only.
  if (attempt_at_ >= 0) wait = std::max(0.0, wait - (Now() - attempt_at_));
  attempt_at_ = -1;
  return wait;
}

void Backoff::Attempt() { attempt_at_ = Now(); }

double Backoff::Failed() { return Next(false); }

double Backoff::Refused() { return Next(true); }

void Backoff::Up() {
  up_ = true;
  held_ = false;
  up_at_ = Now();
}

void Backoff::Unproven() {
  up_ = false;
  held_ = false;
}

bool Backoff::Held() {
  if (!up_ || held_ || Now() - up_at_ < rule.healthy) return false;
  held_ = true;
  failures_ = 0;
  return true;
}

double Backoff::Down(bool refused) {
  if (!up_) return Next(refused);
  // Settles the case where nobody asked Held() while the connection was up. Its result is ignored
  // because it is false when an earlier call already answered true; held_ covers both.
  Held();
  const bool worked = held_;
  up_ = false;
  held_ = false;
  if (!worked) return Next(refused);
  attempt_at_ = -1;
  return 0;
}

void Backoff::Reset() {
  failures_ = 0;
  up_ = false;
  held_ = false;
  attempt_at_ = -1;
}

// ---- FailureRun ----

FailureRun::FailureRun(std::string n) : name(std::move(n)) {}

double FailureRun::Now() const { return clock ? clock() : SteadySeconds(); }

std::string FailureRun::Since() const {
  std::tm t{};
  gmtime_r(&since_, &t);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &t);
  return text;
}

// The cut is made before escaping, so max counts raw bytes and the escaped text can be longer.
std::string FailureRun::Answer(const std::string& raw, std::size_t max) {
  if (raw.size() <= max) return Utilities_String::EscapePeerBytes(raw);
  return Utilities_String::EscapePeerBytes(raw.substr(0, max)) + "...";
}

void FailureRun::Failed(const std::string& what, double wait) {
  std::string next;
  if (wait >= 0) {
    char text[48];
    std::snprintf(text, sizeof text, wait < 10 ? "; next attempt in %.1f s" : "; next attempt in %.0f s", wait);
    next = text;
  }
  if (count_ == 0) {
    count_ = 1;
    what_ = what;
    // Wall time is only for display; the spacing of summaries uses Now(), which a change of the
    // system time does not move by default.
    since_ = wall ? wall() : std::time(nullptr);
    summary_at_ = Now();
    VLOG_300(name, "%s%s", what.c_str(), next.c_str());
    return;
  }
  ++count_;
  // The count and start time carry on through a change of cause, since the run has not ended.
  if (what != what_) {
    VLOG_300(name, "failed %llu times since %s UTC; now %s%s", static_cast<unsigned long long>(count_),
             Since().c_str(), what.c_str(), next.c_str());
    what_ = what;
    summary_at_ = Now();
    return;
  }
  if (Now() - summary_at_ < summary_every) return;
  VLOG_300(name, "failed %llu times since %s UTC (%s)%s", static_cast<unsigned long long>(count_), Since().c_str(),
           what_.c_str(), next.c_str());
  summary_at_ = Now();
}

void FailureRun::Recovered() {
  if (count_ == 0) return;
  VLOG_300(name, "connected again after %llu failure%s since %s UTC", static_cast<unsigned long long>(count_),
           count_ == 1 ? "" : "s", Since().c_str());
  count_ = 0;
  what_.clear();
}

}  // namespace Vandra
