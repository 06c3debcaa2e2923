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
// Each type's times follow one line, the board's clock: its latest epoch,
// its step, and when that epoch came with the link's least delay. The
// clock moves on by the board's steps at the board's pace (seconds of the
// host a second of the board's: 1, but for a simulated board a test runs
// faster; see SetBoardPace), towards epochs read apart that came early,
// and later when all those of a span of a few seconds came late (the
// link's delay rose). A time passes as the line's next epoch, a step on
// (or a shorter step a board may have), unless it comes before its time:
// by a quarter second or less than half a step; as a skip past it only
// whole steps on, in its time give or take a second, and no earlier after
// the line's latest than its steps and the link's jitter allow. In a
// queue (the first read after the station could not read, frames within
// half a step of one that came late, a read taken by order: the line's
// first, and the one in which the link released what it held when its
// delay fell) only order tells, and only the next epoch passes. Any other
// time neither passes nor moves the line but goes into one of a few runs
// apart, followed only when it is the board's after all, at its second
// epoch: epochs on the line's grid at its step that came early, read
// apart or with the line's latest (the delay fell, by two seconds at
// most); or that came late and read together, in a queue after the line's
// own queued epochs or before any came since a pause (what the link kept
// of what the board sent while the station was held); or at its third,
// once the line was silent for two seconds while frames apart kept coming
// (a clock set back or stepped, a board restarted): epochs in step with
// the time that passed. Frames read together are no clock and no fall. A
// time passes only after the latest that passed, or more than ten seconds
// before it (a clock set back, once followed): no time passes twice.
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
  // The board's pace: seconds of the host a second of the board's time
  // takes. A board runs in real time (1); a simulated one that tests run
  // faster is followed at the pace they give. Every filter of the process
  // reads it; set it before frames come.
  static void SetBoardPace(double seconds);
  static double BoardPace();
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
  // latest time, when that came with the run's least delay, when a frame of
  // it was last seen and when its latest epoch really came, its step, how
  // many epochs, whether its first was whole steps of the line's on from
  // its latest (and the line's next, read with the line's latest, which
  // came in its time), whether its latest
  // came about its step after the one before (a clock) or with it (a
  // queue), how many of its latest epochs in a row came in step with the
  // time that passed, and whether its latest came at the line's step after
  // the one before (at its own while the line has none). Empty while
  // `epochs` is 0.
  struct Run {
    long long at = 0;
    double arrival = 0;
    double seen = 0;
    double last = 0;
    long long step = 0;
    int epochs = 0;
    bool continues = false;
    bool withLatest = false;
    bool apart = true;
    int inStep = 1;
    bool atStep = true;
  };
  static constexpr int kRuns = 8;
  // The times of one type's messages as the filter follows them, in
  // milliseconds since 1970-01-01; arrivals in the monotonic seconds of
  // the messages' `arrival`.
  struct TimeLine {
    bool begun = false;  // a message came
    long long period = 0;  // the times start again after it (a day, a week); 0: never
    EpochFrames frames = EpochFrames::One;
    // What the lines add to a time to show it, and the clock they name.
    long long shown = 0;
    const char* scale = "";
    // The line's latest epoch, when it came with the line's least delay
    // (its clock) and when it really came, the step to it (and how many
    // times in a row it came) and the board's step (0: none yet), the
    // epochs since the line started or followed a clock anew (counted up
    // to a few) and the board's time since then (up to a few seconds).
    long long at = 0;
    double arrival = 0;
    double seen = 0;
    double byOrder = 0;  // when the latest read it takes by order came
    bool followed = false;  // the latest epoch came by following a run
    long long step = 0;
    int steps = 0;  // the same step in a row
    long long rate = 0;
    int epochs = 0;
    long long age = 0;
    // The span of the board's time that tells the link's delay and jitter
    // (see kSpanMs): how far into it, how many of its epochs came read
    // apart and how late at least and at most, whether one span told, and
    // the link's jitter. How late
    // the latest came, and whether read together with the one before it
    // and over a second late (in a hold's queue).
    long long spanMs = 0;
    int spanApart = 0;
    double spanLeast = 1e300;
    double spanMost = -1e300;
    bool spanned = false;
    double jitter = 0;
    double spread = 0;  // how late its epochs read apart came of late
    double lateBy = 0;
    bool queued = false;
    // When the latest frame ahead of the line that came late was read: the
    // frames read within half a step of it are its queue's.
    double lateHeard = -1e300;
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
    double resumed = -1e300;  // when the latest pause of the type ended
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
  // How much earlier than its time on the line's clock an epoch `ahead`
  // of its latest may come.
  static double Early(const TimeLine& line, long long ahead);
  // A line's first epochs, and those of its first seconds (`Learning`).
  static bool Young(const TimeLine& line);
  static bool Learning(const TimeLine& line);
  // The line's latest epoch becomes `ms`, `step` after the one before.
  void Advance(TimeLine& line, long long ms, double now, long long step, const GNSS_Message& message);
  // A time apart from the line, `ahead` of it and `late` against its
  // clock, `inQueue` or live: counts it into a run apart, and true when the
  // line follows that run from it (`im`: the interval, for the lines).
  bool Apart(TimeLine& line, long long ms, double now, long long im, long long ahead, double late, bool inQueue,
             const GNSS_Message& message);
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
