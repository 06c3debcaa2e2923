#pragma once
// A bound on what one source may log however fast its events come: the
// first `lines` lines of each `interval` seconds are logged one by one, the
// rest only counted, and the owner logs one summary line with the count at
// most once an interval. A flood then costs a few lines a minute instead of
// pushing older hours out of the log folder, or megabytes a second onto
// the console.
//
// One owner, one thread (the event loop for every owner so far); no lock.

#include <cstddef>
#include <functional>

namespace Vandra {

class LogBudget {
 public:
  LogBudget(std::size_t lines, double interval) : lines(lines), interval(interval) {}

  // Whether one more line may be logged now; one that may not is counted.
  bool Take();
  // Take(), after `summary(count)` has logged the count when one is due:
  //   if (log.Take([](std::size_t n) { VLOG_300(...n...); })) VLOG_300(...);
  // The one call per event of an owner whose events come as they come.
  template <typename Summary>
  bool Take(Summary&& summary) {
    if (const std::size_t held = Held()) summary(held);
    return Take();
  }
  // Counts lines that are never logged one by one.
  void Hold(std::size_t n = 1) { held_ += n; }
  // The lines counted since the last summary, when one is due (the first
  // at once, then at most one an interval); 0 when none is. The owner logs
  // its summary line whenever this is not 0.
  std::size_t Held();
  // The lines counted and not yet summed up, due or not.
  std::size_t Pending() const { return held_; }
  // A new stretch of events, whose start the owner has just logged: what
  // was counted is dropped, and the first summary is due an interval from
  // now rather than at once.
  void Restart();
  // The budget's clock.
  double Now() const;

  std::size_t lines;
  double interval;
  // Monotonic seconds; empty: the steady clock. Tests set their own.
  std::function<double()> clock;

 private:
  bool started_ = false;
  double start_ = 0;
  std::size_t used_ = 0;
  std::size_t held_ = 0;
  bool reported_ = false;
  double reported_at_ = 0;
};

}  // namespace Vandra
