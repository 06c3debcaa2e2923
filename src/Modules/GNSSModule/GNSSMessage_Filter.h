#pragma once
// One consumer's wish list: which message types it wants and at which
// interval. Every data channel, NTRIP upload and recording channel owns one
// and asks `check` for each message the GNSS module publishes; the module
// merges all registered filters with operator+ to decide what the board must
// output. The filter owns its table: callers change it only through want,
// drop, clear and Clean, and read it through interval and wanted. Stored in
// the consumer's settings under "filter" in the JSON form of toJSON/Prase:
//   {"Describe": <free>, "list": [{"ID": "RANGECMP.B", "interval": 1.0}, ...]}
//
// The board outputs every wanted type at least once a second; the filter
// thins it to the consumer's interval. A message with a time of its own
// passes at whole multiples of the interval, once per epoch: a time before
// the last one passed of its type (a board that repeats or mixes in older
// epochs) is not passed again. The filter follows the board's times anew
// when they run behind for three epochs in a row with none at or past the
// last passed (one frame stamped far ahead, a board restarted with another
// clock), and at once when a time of week or of day (the MSM epochs, GGA)
// starts again from 0.
//
// A message without a time of its own (the station and ephemeris messages
// of RTCM 3, MSM other than MSM4) is spaced by the filter's clock: it
// passes once per interval slot of that clock, per type and, for an
// ephemeris, per satellite, so that one satellite never holds back
// another. Its moment is that of the burst it came in (the untimed
// messages of one board epoch arrive together), so a burst that straddles
// a slot boundary still passes or waits whole.
//
// The warnings that the board's frames can repeat, a gap in a type's times
// and a time that goes back, are logged ten a minute each, the rest counted
// in one line at most once a minute.
//
// Built, merged and consulted on the event-loop thread only; nothing is
// locked, and check allocates nothing once a type and satellite were seen.

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GNSS_Message.h"
#include "Vandra_JSON.h"
#include "Vandra_LogBudget.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class GNSSMessage_Filter {
 public:
  GNSSMessage_Filter() = default;
  GNSSMessage_Filter(const GNSSMessage_Filter&) = default;
  // A moved-from filter is left as Clean leaves it.
  GNSSMessage_Filter(GNSSMessage_Filter&& other) noexcept;
  GNSSMessage_Filter& operator=(const GNSSMessage_Filter&) = default;
  GNSSMessage_Filter& operator=(GNSSMessage_Filter&& other) noexcept;
  ~GNSSMessage_Filter() = default;

  // True when the message passes: the filter is disabled, or its type is
  // wanted and its time stamp is a whole multiple of the type's interval,
  // not before the last one of its type passed (see the header); a message
  // without time (stamped 0), when its type and satellite have not passed
  // yet in the current interval slot of `clock`. A gap longer than the
  // interval since the last passing timed message of the type is logged as
  // lost.
  bool check(const GNSS_Message& message);

  // The merge of two filters (neither changes): a type wanted by both gets
  // the greatest common divisor of the two intervals in whole milliseconds;
  // an NMEA sentence whose key carries the NMEA kind is capped at 1 s.
  GNSSMessage_Filter operator+(const GNSSMessage_Filter& other) const;

  // Greatest common divisor; 0 when the smaller value is 0 or negative.
  static int GCD(int a, int b);
  // Greatest common divisor in whole milliseconds (each value cut toward
  // zero); when one value is exactly 0 the other one.
  static double GCD(double a, double b);

  // "filter (size:N)\r\n" and "[TYPE] = interval\r\n" per entry.
  std::string toString() const;
  Vandra::JSON toJSON() const;
  // Reads the JSON form; a missing or malformed "list" gives no entries.
  static GNSSMessage_Filter Prase(Vandra::JSON json);
  // Empty, enabled, no description.
  void Clean();

  // Wants `type` every `seconds` (below 0.001: not wanted, yet listed), in
  // place of any interval it had. A type already listed keeps the key it was
  // first entered with, so the kind that decides the NMEA cap of operator+
  // stays the first one's.
  void want(const GNSS_Message_Type& type, double seconds);
  // No longer lists `type`.
  void drop(const GNSS_Message_Type& type);
  // Lists nothing. The last-pass times stay: a type wanted again warns only
  // for a real gap.
  void clear();
  // The interval `type` is listed with, or none.
  std::optional<double> interval(const GNSS_Message_Type& type) const;
  // Every listed type and its interval in seconds, in type order.
  const std::map<GNSS_Message_Type, double>& wanted() const { return intervals_; }

  // When false everything passes.
  bool enable = true;
  // Seconds on the clock that spaces messages without time; empty: the
  // steady clock. A recording channel sets its recording clock (message
  // time); tests set their own. Copied and moved with the filter.
  std::function<double()> clock;
  // How the filter was made (the presets record their parameters); carried
  // through JSON, never interpreted here.
  Vandra::JSON Describe;
  // The lines about gaps ("Message lost") and about times that go back.
  // Tests set their clocks.
  Vandra::LogBudget lostLog{10, 60};
  Vandra::LogBudget timesLog{10, 60};

 private:
  // Wanted interval in seconds per type; below 0.001 means not wanted.
  std::map<GNSS_Message_Type, double> intervals_;
  // The times of one type's messages as the filter follows them.
  struct TimeLine {
    Vandra::TimePoint last;  // of the last message that passed (0 before)
    bool started = false;    // a message has passed
    // A run of times behind `last` with none at or past it: its latest
    // time and the epochs it went through.
    double behind = 0;
    int behindEpochs = 0;
  };
  std::map<GNSS_Message_Type, TimeLine> lastTime_;
  // Where a timed message stands on its type's line: the step in seconds
  // from the last passed time (0 for the same epoch), or a negative value
  // for a time that went back and is not followed.
  double Step(TimeLine& line, const GNSS_Message& message);
  // Messages without time: per type, the clock slot each satellite (index
  // 0: none) last passed in; kNever before its first.
  static constexpr long long kNever = LLONG_MIN;
  std::map<GNSS_Message_Type, std::vector<long long>> untimedSlot_;
  // The burst of untimed messages in progress: when it began and when its
  // latest message came, on `clock`.
  double burstStart_ = 0;
  double burstLatest_ = -1e300;
  // The moment of an untimed message arriving now: its burst's start.
  double UntimedMoment();
  bool CheckUntimed(const GNSS_Message& message, long long intervalMs, std::vector<long long>& slots);

  // check() runs per frame and consumer: it reads the two maps through this
  // view indexed by GNSS_Message_Type::Kind(), rebuilt once `changed` is
  // set. Every operation that changes the maps sets it; a copy starts
  // changed (the pointers belong to the source's map).
  struct Resolved {
    struct Slot {
      bool wanted = false;
      double interval = 0;
      TimeLine* line = nullptr;  // into lastTime_, once a timed message came
      std::vector<long long>* untimed = nullptr;  // into untimedSlot_, once one came
    };
    Resolved() = default;
    Resolved(const Resolved&) {}
    Resolved& operator=(const Resolved&) {
      Forget();
      return *this;
    }
    ~Resolved() = default;
    void Forget() noexcept {
      changed = true;
      slots.clear();
    }
    bool changed = true;
    std::vector<Slot> slots;
  };
  Resolved::Slot* Resolve(const GNSS_Message_Type& type);
  Resolved resolved_;
};

}  // namespace Vandra_Module
