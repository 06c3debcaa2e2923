#pragma once
// How an outgoing connection waits and logs while its peer keeps failing it.
//
// - Backoff: the wait before the next attempt. Each failure in a row waits
//   longer (first, doubled for each later one, each wait moved by up to
//   ±jitter of itself so that many stations do not come back in step), and
//   the count starts over once a connection has held for `healthy` seconds.
//   A peer that is away (refuses the connection, does not answer, closes it
//   before it held) is tried again at least every `longest` seconds, so
//   that an output is back within that long of its peer's return. A peer
//   that answers no (a refused login) may wait up to `refused_longest`:
//   asking it again and again changes nothing until someone mends the
//   credentials. A connection that ends before it held counts as a
//   failure: a peer that accepts and closes at once is away as surely as
//   one that refuses.
// - FailureRun: the log of those failures. The first failure of a run is
//   logged with what the peer said and when the next attempt is; later ones
//   are only counted, with one summary line (how many, since when, the next
//   attempt) at most every `summary_every` seconds, so that the log says at
//   least every few minutes that the peer is still failing and when it is
//   tried next; a different failure, and the end of the run, each log one
//   line. However fast a peer fails a connection, the same failure costs
//   the log at most a line every two minutes.
//
// Every outgoing client (the event loop's TCP and UDP clients, and the
// threads that push files, fetch a source table or upload) owns one of each;
// one owner, one thread, no lock. Neither waits itself: the owner arms its
// timer, or sleeps in its own thread, for the seconds it is given.

#include <cstdint>
#include <ctime>
#include <functional>
#include <random>
#include <string>

namespace Vandra {

class Backoff {
 public:
  struct Rule {
    double first = 1;             // seconds after the first failure in a row
    double longest = 5;           // the longest wait after a peer that was away
    double jitter = 0.2;          // each wait moves by up to this share of itself
    double healthy = 30;          // seconds up after which a connection has worked
    double refused_longest = 60;  // the longest wait after a peer that said no
  };

  Backoff();
  explicit Backoff(Rule rule);

  Rule rule;
  // Monotonic seconds; empty: the steady clock. Tests set their own.
  std::function<double()> clock;
  // Uniform in [0, 1); empty: a generator of the object's own.
  std::function<double()> random;

  // An attempt starts now: the wait after its failure counts from here, so
  // that after an attempt that took its time (a peer that did not answer
  // within the attempt's time-out) the next one comes no later than the
  // wait after this one began.
  void Attempt();
  // One more failure in a row, the peer away: the seconds to wait before
  // the next attempt, at most rule.longest (less the time the attempt
  // took, when Attempt marked its start).
  double Failed();
  // One more failure in a row, the peer answered no (a refused login): the
  // wait, at most rule.refused_longest (less the attempt's time).
  double Refused();
  // A connection is up from now.
  void Up();
  // The connection stands but has yet to show that it works (a stream
  // whose first byte has not come): until Up, it does not hold, and its end
  // is one more failure.
  void Unproven();
  // Whether the connection up since Up has worked, that is held `healthy`
  // seconds (a login answered and closed a moment later proves nothing).
  // The first time it has, the failures in a row start over and Held
  // answers true; later calls answer false.
  bool Held();
  // The connection that was up has ended: 0 (try again at once) when it had
  // worked, else the wait of one more failure (Refused's when `refused`).
  double Down(bool refused = false);
  // The failures in a row start over: a client that works in whole
  // exchanges finished one (a file stored), or the owner closed the client.
  void Reset();
  // Failures in a row so far.
  int failures() const { return failures_; }
  bool up() const { return up_; }
  // The wait after `n` failures in a row, before the jitter, for a peer
  // away (at most rule.longest) or one that said no (rule.refused_longest).
  double Base(int n, bool refused = false) const;

 private:
  double Now() const;
  double First() const;
  double Longest(bool refused) const;
  double Next(bool refused);

  int failures_ = 0;
  bool up_ = false;
  bool held_ = false;    // the current connection has counted as working
  double up_at_ = 0;
  double attempt_at_ = -1;  // when the current attempt began; below 0: not marked
  std::mt19937 generator_;
};

class FailureRun {
 public:
  explicit FailureRun(std::string name);

  std::string name;  // the log tag
  double summary_every = 120;
  // Monotonic seconds; empty: the steady clock.
  std::function<double()> clock;
  // The time a run started, as shown ("since HH:MM:SS" in UTC); empty: now.
  std::function<std::time_t()> wall;

  // One failure; `what` says which in words that stay the same while the
  // failure does (no durations, no counters): a change of `what` is logged.
  // `wait` is the pause before the next attempt (below 0: none planned).
  void Failed(const std::string& what, double wait);
  // The connection works again: a run logs its end.
  void Recovered();
  bool running() const { return count_ > 0; }
  uint64_t count() const { return count_; }

  // A peer's answer as a log line shows it: control bytes and bytes from
  // 0x80 up escaped (EscapePeerBytes), cut at `max` bytes of the answer
  // (marked with "...").
  static std::string Answer(const std::string& raw, std::size_t max = 120);

 private:
  double Now() const;
  std::string Since() const;

  uint64_t count_ = 0;
  std::string what_;
  std::time_t since_ = 0;
  double summary_at_ = 0;
};

}  // namespace Vandra
