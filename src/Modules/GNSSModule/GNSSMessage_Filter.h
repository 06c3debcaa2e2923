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
// passes at whole multiples of the interval, each epoch of its type once.
// The frames of one epoch pass together, whole, each distinct frame once:
// the MSM frames while their multiple-message bit says more of the epoch
// follow (an MSM frame without it ends the epoch for every MSM type), the
// board's binary logs of one time until one of another time comes (one per
// satellite, or per record); any other message is one frame an epoch. Times
// compare to the millisecond. A time of day (GLONASS MSM, GGA, RMC) or of
// week (the other MSM) that starts again from 0 is the next day's or week's
// when it is no further past the end than a minute, or than the time since
// the last epoch came (after an outage).
//
// Each type's times follow one line, the board's clock. The line holds
// its latest epoch and a clock of when that came with the link's least
// delay; the clock moves on by the board's steps, never by a frame that
// came late (a held station or link), towards earlier epochs by a little
// each, and learns a delay that rose (beyond the link's own jitter) from
// three late epochs and one that fell from the early ones, never from one
// frame. A time after the line's latest passes as its next epoch unless it
// comes before its time on that clock (give or take a quarter second, no
// more than one of the board's steps; a second in the line's first
// epochs). A skip past the board's next epoch must also come in its time,
// give or take a second, and not in the read of a late epoch, whose queue
// only its order tells apart: there the next epoch is one step on. Any
// other time (behind, ahead before its time, far off) neither passes nor
// moves the line, but starts or continues one of a few runs apart from
// it, so frames between the board's epochs do not break the board's. A
// run is followed when it goes on from the line's latest, its first
// within one of the board's steps and the rest at the board's step (the
// link's delay fell; three epochs if two came in one read, as a burst
// or a queue does, whose clock stays the line's), or, once the line has
// fallen silent (none of its epochs came for two seconds), when three of
// its epochs came in step with the time that passed (a clock set back,
// or stepped after a reset); frames that come together are no run. A
// time passes only after the latest that passed, or more than ten
// seconds before it (a clock set back, once followed): no frame passes
// twice. A simulated board's fast clock is followed at its pace,
// measured over spans of its time and every epoch followed in them,
// leaving out gaps at the host's pace (holds); a line whose first epochs
// came all at once or held stays young until its gaps tell the pace; its
// epochs may come early by as much as the host's loop jitters them. A
// span that took longer than the board's time in it was held, not slow.
//
// A message without a time of its own (the station and ephemeris messages
// of RTCM 3, GSV and GSA) is spaced by the filter's clock: per type and,
// for an ephemeris, per satellite, the burst it came in (the untimed
// messages of one board epoch arrive together) passes whole, each distinct
// frame once, when it is the first burst in an interval slot of that
// clock, or the next burst in the slot of the one that passed last and
// came close to an interval after it (its arrival jittered across the
// slot's boundary: it takes the next slot's place). So one satellite never
// holds back another, every GSV and GSA of a group passes, and a burst
// that straddles a slot boundary still passes or waits whole. An MSM frame
// always has a time, the week's first epoch (time of week 0) too.
//
// A type's epochs that the board skipped are logged as lost ("Message
// lost", how many and which) when the interval's grid held them and the
// board had been sending its epochs closer together; a start, a new filter
// or a board that only begins a faster rate loses nothing. Epochs that
// keep coming once the line fell silent, none of them followed yet, are
// logged as lost too, with their count at most once a minute and once
// more when the type passes again. These warnings and those about times
// apart from the line name the output and give times as a person reads
// them, a day of the week and the time of day ("Wed 13:18:07 GPS"; for a
// time of day, the day nearest to `calendar`'s); they are logged ten a
// minute each, the rest counted in one line at most once a minute.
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
  // of the line's next epoch or a frame not seen yet of the one still
  // passing (see the header); a message without time (stamped 0, not an
  // MSM frame), when it is a frame not seen yet of the burst that opened
  // its type's and satellite's current interval slot of `clock`.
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
  // The output the filter decides for, named at the head of its lines
  // ("data channel 1"); its owner sets it. Copied and moved with the
  // filter; Clean leaves it.
  std::string output;
  // The calendar that tells which day a time of day in a line is on (the
  // one nearest to it); empty: the host's clock. Tests set their own.
  std::function<Vandra::TimePoint()> calendar;
  // When true the filter logs nothing: one that only follows the board's
  // times for another purpose (a recording channel's clock) leaves the
  // lines to the filters of the outputs.
  bool quiet = false;
  // The lines about lost epochs ("Message lost") and about times apart
  // from the line.
  // Tests set their clocks.
  Vandra::LogBudget lostLog{10, 60};
  Vandra::LogBudget timesLog{10, 60};

 private:
  // Wanted interval in seconds per type; below 0.001 means not wanted.
  std::map<GNSS_Message_Type, double> intervals_;
  // How many frames an epoch of a type holds, and what ends it.
  enum class EpochFrames : unsigned char {
    One,      // one frame
    Several,  // frames of its time until one of another time comes
    Msm,      // frames until one without the multiple-message bit
  };
  // A run of epochs apart from the line, none of the line in between: its
  // latest time, when that came (with the run's least delay) and when a
  // frame of it was last seen, its step, how many epochs, and whether it goes on
  // from the line's latest at the board's step. Empty while `epochs` is 0.
  struct Run {
    long long at = 0;
    double arrival = 0;
    double seen = 0;
    double last = 0;     // when its latest epoch really came
    long long step = 0;  // between its latest two epochs
    int epochs = 0;
    bool continues = false;
    bool withLatest = false;  // its first came in the read of the line's latest
    bool together = false;    // else, two of its epochs came in one read
  };
  static constexpr int kRuns = 8;
  // The times of one type's messages as the filter follows them, in
  // milliseconds since 1970-01-01; arrivals in the monotonic seconds of
  // the messages' `arrival`.
  struct TimeLine {
    bool started = false;  // a message came
    long long period = 0;  // the times start again after it (a day, a week); 0: never
    EpochFrames frames = EpochFrames::One;
    // What the lines add to a time to show it, and the clock they name.
    long long shown = 0;
    const char* scale = "";
    // The line's latest epoch, when it came with the line's least delay
    // (its clock) and when it really came, the step to it (and how many
    // times in a row it came) and the board's step (0: none yet), the
    // epochs since the line started or followed a run (counted up to a
    // few) and the board's time since then (up to a few seconds).
    long long at = 0;
    double arrival = 0;
    double seen = 0;
    long long step = 0;
    int steps = 0;  // the same step in a row
    long long rate = 0;
    int epochs = 0;
    long long age = 0;
    // The board's pace (seconds of arrival a second of its time): 1 but
    // for a simulated board's fast clock. Measured over spans of the
    // board's time, from when the span began on the line's clock and from
    // the gaps between epochs: those of a fast clock, and the rest (a
    // queue's, whose epochs come together, count for neither).
    double pace = 1;
    bool paced = false;
    double spanFrom = 0;
    long long span = 0;
    int fastGaps = 0;
    int hostGaps = 0;
    double heldFor = 0;    // seconds of the span in gaps at the host's pace
    long long heldMs = 0;  // and the board's time in them
    // Late epochs read apart in a row, how late they came at least, and
    // how late they had to be: a delay that rose moves the clock. How late
    // the line's epochs read apart came of late (the link's jitter).
    // How late the latest came, and whether read together with the one
    // before it and over a second late (in a hold's queue).
    int lateStreak = 0;
    double lateLeast = 0;
    double roseFrom = 0;
    double spread = 0;
    double lateBy = 0;
    bool queued = false;
    // Epoch `at` passed, and more of its frames may: the MSM epoch ends
    // seen when it opened, and the frames that passed.
    bool passed = false;
    bool open = false;
    unsigned long long openEnds = 0;
    std::vector<unsigned long long> openFrames;
    // The latest time that passed, once one did.
    bool reachedAny = false;
    long long reached = 0;
    Run runs[kRuns];
    // When the first frame apart from the line came since its latest
    // epoch or a pause of its frames (before `seen`: none yet), when the
    // latest frame of the type came, and whether it came after a pause.
    double apartSince = -1e300;
    double heard = 0;
    bool paused = false;
    // Epochs apart refused since the line fell silent, and when their
    // count was last logged (on the lines' clock).
    long long silentLost = 0;
    double silentLogged = 0;
  };
  std::map<GNSS_Message_Type, TimeLine> lastTime_;
  // MSM frames seen that ended their epoch (multiple-message bit clear).
  unsigned long long msmEnds_ = 0;
  // The period and the frames of an epoch of `message`'s type.
  static void Classify(TimeLine& line, const GNSS_Message& message);
  enum class Place { No, Same, New };
  // Where a timed message of `ms` that arrived at `now` stands on its
  // type's line: not to pass, another frame of the epoch that passed last,
  // or the line's new epoch (or the run it followed). `im`: the interval in
  // ms.
  Place Where(TimeLine& line, long long ms, double now, long long im, const GNSS_Message& message);
  // How much earlier than its time on the line's clock an epoch may come.
  static double Early(const TimeLine& line);
  // A line's first epochs, and those of its first seconds (`Learning`).
  static bool Young(const TimeLine& line);
  static bool Learning(const TimeLine& line);
  // The line's latest epoch becomes `ms`, `step` after the one before.
  void Advance(TimeLine& line, long long ms, double now, long long step, const GNSS_Message& message);
  // The board's pace once a span of its time is over.
  // Counts the gap before an epoch `step` ms after the line's latest
  // towards the pace; returns it in the board's steps.
  static double CountGap(TimeLine& line, double now, long long step);
  static void MeasurePace(TimeLine& line, double now);
  // A time apart from the line: counts it into a run apart, and true when
  // the line follows that run from it.
  bool Apart(TimeLine& line, long long ms, double now, long long ahead, const GNSS_Message& message);
  // The run apart that `ms` goes on (or is another frame of), else a new
  // one in place of the run seen longest ago; `extended`: an epoch was
  // added.
  static Run& RunOf(TimeLine& line, long long ms, double now, long long ahead, bool& extended);
  // The lines about epochs refused while the line is silent, and about it
  // passing again.
  void SilentLoss(TimeLine& line, long long ms, const GNSS_Message& message);
  void Resumed(TimeLine& line, long long ms, const GNSS_Message& message);
  double LinesNow() const;
  // Whether a new epoch of `ms` may pass: after the latest that passed, or
  // well before it.
  bool Unreached(TimeLine& line, long long ms, const GNSS_Message& message);
  // Logs the epochs the board skipped between the line's latest and `ms`,
  // `step` after it, when the grid of `im` held one.
  void WatchLoss(const TimeLine& line, long long ms, long long step, long long im, const GNSS_Message& message);
  // A time of `line` as its lines show it.
  std::string When(const TimeLine& line, long long ms) const;
  // The head of a line about `message`: the output and the type.
  std::string Named(const GNSS_Message& message) const;
  // Whether `budget` lets one more line be logged now, after the count of
  // those it held back ("<what>: N more not logged one by one").
  bool Take(Vandra::LogBudget& budget, const char* what) const;
  // check() once it is known whether the message has a time and whether
  // it is an MSM frame that more of its epoch follow.
  bool Decide(const GNSS_Message& message, bool timed, bool more);
  // Messages without time, per type and satellite (index 0: none): the
  // clock slot it last passed in (kNever before its first; one on when a
  // burst took the next slot's place), when that burst began, the burst
  // that opened it, and the frames of that burst that passed.
  static constexpr long long kNever = LLONG_MIN;
  struct UntimedSlot {
    long long slot = kNever;
    double moment = 0;
    unsigned long long burst = 0;
    std::vector<unsigned long long> frames;
  };
  std::map<GNSS_Message_Type, std::vector<UntimedSlot>> untimedSlot_;
  // The burst of untimed messages in progress: its number, when it began
  // and when its latest message came, on `clock`.
  unsigned long long burst_ = 0;
  double burstStart_ = 0;
  double burstLatest_ = -1e300;
  // The moment of an untimed message arriving now: its burst's start.
  double UntimedMoment();
  bool CheckUntimed(const GNSS_Message& message, long long intervalMs, std::vector<UntimedSlot>& slots);

  // check() runs per frame and consumer: it reads the two maps through this
  // view indexed by GNSS_Message_Type::Kind(), rebuilt once `changed` is
  // set. Every operation that changes the maps sets it; a copy starts
  // changed (the pointers belong to the source's map).
  struct Resolved {
    struct Slot {
      bool wanted = false;
      double interval = 0;
      TimeLine* line = nullptr;  // into lastTime_, once a timed message came
      std::vector<UntimedSlot>* untimed = nullptr;  // into untimedSlot_, once one came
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
