/*
 * Grants lines from a window that a Take opens, not a timer; the held count outlasts windows until
 * Held or Restart clears it.
 */
#include "Vandra_LogBudget.h"

#include "Vandra_TimePoint.h"

namespace Vandra {

double LogBudget::Now() const {
  if (clock) return clock();
  return SteadySeconds();
}

bool LogBudget::Take() {
  const double now = Now();
  // With interval 60, Takes at 0 and 75 open windows at 0 and 75, not at 60.
  if (!started_ || now - start_ >= interval) {
    started_ = true;
    start_ = now;
    used_ = 0;
  }
  if (used_ < lines) {
    ++used_;
    return true;
  }
  ++held_;
  return false;
}

void LogBudget::Restart() {
  started_ = false;
  used_ = 0;
  held_ = 0;
  reported_ = true;
  reported_at_ = Now();
}

std::size_t LogBudget::Held() {
  if (held_ == 0) return 0;
  const double now = Now();
  // held_ stays as it is, so a later call still reports these lines.
  if (reported_ && now - reported_at_ < interval) return 0;
  reported_ = true;
  reported_at_ = now;
  const std::size_t n = held_;
  held_ = 0;
  return n;
}

}  // namespace Vandra
