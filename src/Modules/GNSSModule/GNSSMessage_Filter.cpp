#include "GNSSMessage_Filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "GNSS_Message_Name.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_RTCM3Message.h"
#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::Utilities::Truncate;

namespace {

// Untimed messages closer than this to the one before belong to its burst
// (the station and ephemeris messages of one board epoch, between the
// epoch's other frames), but a burst is cut after kLongestBurst: on a link
// that never pauses it still moves on.
constexpr double kBurstGap = 0.1;
constexpr double kLongestBurst = 0.5;
// Satellite numbers above this share the spacing of messages without one.
constexpr int kHighestSatellite = 255;
// The stable beginnings of the filter's lines about lost epochs and about
// times apart from the board's.
constexpr const char* kMessageLost = "Message lost";
constexpr const char* kTimesApart = "Times apart from the board's clock";
// Distinct frames of one type and satellite that one burst passes at most
// (a GSV group is a few per system).
constexpr std::size_t kMostBurstFrames = 64;
// How much of an interval, and of a second at most, a board's bursts of
// untimed messages may come early or late against the filter's clock: the
// link's jitter.
constexpr double kUntimedJitterShare = 0.9;
constexpr double kUntimedJitterSeconds = 0.9;

// How much earlier than its time on the line's clock the line's next epoch
// may come: a quarter second, and less than half of the board's step. In a
// line's first epochs and seconds, and after the link's delay fell, its
// clock moves to any epoch that comes earlier than it said: the least
// delay of a link that jitters shows only over a while, and a line's first
// epoch may have come late.
constexpr double kEarlySeconds = 0.25;
constexpr double kEarlyStep = 0.4;
constexpr int kYoungEpochs = 4;
constexpr long long kLearningMs = 5000;
// Once the line is older, its clock moves towards an epoch's arrival by at
// most this much earlier per epoch, and this much later per second of the
// board's time: enough for the host's clock drifting against the board's
// and to find a jittered link's least delay, too little for a frame
// beside the line to move it far.
constexpr double kEarlierPerEpoch = 0.01;
constexpr double kLaterPerSecond = 0.0002;
// Over each span of this much of the host's time, the epochs read apart
// tell the link: how much later the latest of them came than the earliest
// is its jitter (the most a span showed of late, fading by half every so
// many seconds); when every one of them came later than the clock said,
// by more than the least below and a little more than they came late of
// late (up to a second, fading alike: a jittered link's epochs read apart
// come late more than the spread of one span shows), its delay rose, and
// the clock moves by the least of it, from the line's second span on. A
// span tells only once this many epochs came in it read apart: a hold's
// queue is read together, after one late epoch.
constexpr long long kSpanMs = 3000;
constexpr int kSpanApart = 3;
constexpr double kRoseLeast = 0.2;
constexpr double kRoseAbove = 0.25;
constexpr double kJitterHalfLife = 60.0;
// A skip past the board's next epoch that comes more than this after its
// time came queued behind a hold, as a frame of another clock may, among
// the board's queued epochs that it would leave behind: the board's own
// skip comes in its time, give or take the link's jitter (first after a
// pause, however late: the link's delay may have risen meanwhile).
constexpr double kLatestSkipSeconds = 1.0;
// Frames read at once (one read of the port) carry one moment.
constexpr double kSameRead = 0.001;
// The board sends every wanted type at least this often.
constexpr long long kLongestStepMs = 1000;
// The line has fallen silent when this long of the board's time passed
// since its latest epoch would have come: longer than the board's step
// (one second at most) and a late epoch together.
constexpr double kSilentSeconds = 2.0;
// How much shorter than that the frames apart from the line must have
// kept coming.
constexpr double kSilentApartShort = 0.5;
// A simulated board's fast clock; the host's loop jitters its epochs by
// as much as this, which no pace shrinks.
constexpr double kLoopJitterSeconds = 0.1;
// Frames of a type closer than this share of the board's step came from
// one backlog: the board sends its epochs a step apart.
constexpr double kTogetherStep = 0.5;
// A run apart from the line that goes through this many epochs in step
// with the time that passes, with none of the line in between, is the
// board's time once the line has fallen silent: its clock was set back or
// stepped. One that goes on from the line's latest at the board's step,
// read apart, is the board's next epochs after the link's delay fell; one
// in a queue that goes on late at the board's step is the board's past
// what the link lost: they need two.
constexpr int kFollowAfterEpochs = 3;
constexpr int kContinueAfterEpochs = 2;
// Seconds of the host a second of the board's time takes.
double boardPace = 1;
// A time this close before the latest that passed is a stale epoch, not a
// clock set back: it does not pass.
constexpr long long kShortBackMs = 10000;
// Times of day and of week start again from 0 (plus the 18 s of GLONASS's
// and the 14 s of BeiDou's MSM epochs, within the period all the same) ...
constexpr long long kDayMs = 86400000;
constexpr long long kWeekMs = 604800000;
// GLONASS's time of day (Moscow time) is this far ahead of GPS time's.
constexpr long long kGlonassAheadMs = 3 * 3600000;
// ... and a time this close after the start, when the last was as close
// before the end, is the next day's or week's; after a silence, as far as
// the time that passed reaches. Further off, a small time near the end of
// a day is a clock that went back, not the next day.
constexpr long long kAcrossStartMs = 60000;
// Frames one epoch of a type holds at most: an MSM type spans a few
// frames, a binary log one per satellite or record. A board that marks
// every frame as one of more to follow does not pass its repeats for ever.
constexpr int kMostMsmFrames = 16;
constexpr int kMostLogFrames = 256;

// How far `t` is ahead of `ref` (behind: negative), in ms; for times that
// start again after `period`, across its start too when `t` is no more
// than `across` after it.
long long Ahead(long long t, long long ref, long long period, long long across = kAcrossStartMs) {
  const long long d = t - ref;
  if (period > 0 && d < 0 && d + period <= across) return d + period;
  if (period > 0 && d > 0 && d - period >= -across) return d - period;
  return d;
}

long long Millis(const Vandra::TimePoint& t) { return std::llround((t - Vandra::TimePoint()) * 1000); }

// Floor division: slots stay ordered before 0 too.
long long FloorDiv(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A time of `ms` as a person reads it: a day of the week and the time of
// day for a time of week, or for a time since 1970 when `weekday` says so
// (a time of day placed on its day), else the date too; tenths or
// milliseconds when it has them; then its clock (`scale`).
std::string Readable(long long ms, long long period, const char* scale, bool weekday = false) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const long long t = period > 0 ? (ms % period + period) % period : ms;
  const long long second = FloorDiv(t, 1000);
  const int part = static_cast<int>(t - second * 1000);
  const long long ofDay = (second % 86400 + 86400) % 86400;
  std::string text;
  if (period == kWeekMs) text = std::string(kDays[second / 86400 % 7]) + " ";
  // 1970-01-01 was a Thursday.
  if (period == 0 && weekday) text = std::string(kDays[(FloorDiv(second, 86400) % 7 + 11) % 7]) + " ";
  if (period > 0 || weekday) {
    char hms[40];  // room for any int, though each field has two digits
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                  static_cast<int>(ofDay % 60));
    text += hms;
  } else {
    text = Vandra::TimePoint(static_cast<long long>(second)).Format_UTC("yyyy-MM-dd HH:mm:ss");
  }
  char fraction[16] = "";
  if (part % 100 == 0 && part != 0)
    std::snprintf(fraction, sizeof fraction, ".%d", part / 100);
  else if (part != 0)
    std::snprintf(fraction, sizeof fraction, ".%03d", part);
  return text + fraction + (*scale != '\0' ? " " : "") + scale;
}

// What tells the frames of one epoch or burst apart: their length, first
// bytes (an MSM's header, a sentence's name and numbers) and last bytes,
// which end every framing's checksum over the whole frame.
unsigned long long FrameKey(const std::string& raw) {
  unsigned long long key = raw.size();
  const std::size_t head = std::min<std::size_t>(raw.size(), 16);
  for (std::size_t k = 0; k < head; ++k) key = key * 257 + static_cast<unsigned char>(raw[k]);
  const std::size_t from = raw.size() > 8 ? std::max(raw.size() - 8, head) : head;
  for (std::size_t k = from; k < raw.size(); ++k) key = key * 257 + static_cast<unsigned char>(raw[k]);
  return key;
}

// Whether a board may step `ahead` ms from its epoch `at`: the longest
// step of a board (a whole fraction of a second, or whole seconds) that
// divides it is `least` or longer, and `at` falls on that step's grid.
// Before a line knows the board's step, and beside it, this tells a
// board's epochs from a stray between them.
constexpr long long kBoardSteps[] = {1000, 500, 200, 100, 50};

bool OnAStep(long long at, long long ahead, long long least = 0) {
  for (long long step : kBoardSteps)
    if (ahead % step == 0) return step >= least && at % step == 0;
  return false;
}

// Whether a board sends its epochs `step` ms apart: a second, or a whole
// fraction of one (the board sends each wanted type at least once a second).
bool ABoardsStep(long long step) {
  return std::find(std::begin(kBoardSteps), std::end(kBoardSteps), step) != std::end(kBoardSteps);
}

// Whether an epoch `aheadMs` after one that came at `since` (or would
// have) does not come before its time at `now`, give or take `early`, at
// `pace` seconds a second of the board's.
bool InStep(double since, long long aheadMs, double now, double early, double pace) {
  return now + early + 1e-6 >= since + aheadMs / 1000.0 * pace;
}

}  // namespace

GNSSMessage_Filter::GNSSMessage_Filter(GNSSMessage_Filter&& other) noexcept
    : enable(other.enable),
      clock(std::move(other.clock)),
      Describe(std::move(other.Describe)),
      output(std::move(other.output)),
      calendar(std::move(other.calendar)),
      quiet(other.quiet),
      lostLog(std::move(other.lostLog)),
      timesLog(std::move(other.timesLog)),
      intervals_(std::move(other.intervals_)),
      lastTime_(std::move(other.lastTime_)),
      msmEnds_(other.msmEnds_),
      untimedSlot_(std::move(other.untimedSlot_)),
      burst_(other.burst_),
      burstStart_(other.burstStart_),
      burstLatest_(other.burstLatest_) {
  other.Clean();
}

GNSSMessage_Filter& GNSSMessage_Filter::operator=(GNSSMessage_Filter&& other) noexcept {
  if (this == &other) return *this;
  enable = other.enable;
  clock = std::move(other.clock);
  Describe = std::move(other.Describe);
  output = std::move(other.output);
  calendar = std::move(other.calendar);
  quiet = other.quiet;
  lostLog = std::move(other.lostLog);
  timesLog = std::move(other.timesLog);
  intervals_ = std::move(other.intervals_);
  lastTime_ = std::move(other.lastTime_);
  msmEnds_ = other.msmEnds_;
  untimedSlot_ = std::move(other.untimedSlot_);
  burst_ = other.burst_;
  burstStart_ = other.burstStart_;
  burstLatest_ = other.burstLatest_;
  resolved_.Forget();
  other.Clean();
  return *this;
}

GNSSMessage_Filter::Resolved::Slot* GNSSMessage_Filter::Resolve(const GNSS_Message_Type& type) {
  Resolved& r = resolved_;
  if (r.changed) {
    r.slots.clear();
    for (const auto& entry : intervals_) {
      const std::size_t kind = static_cast<std::size_t>(entry.first.Kind());
      if (kind >= r.slots.size()) r.slots.resize(kind + 1);
      r.slots[kind].wanted = true;
      r.slots[kind].interval = entry.second;
    }
    r.changed = false;
  }
  const std::size_t kind = static_cast<std::size_t>(type.Kind());
  if (kind >= r.slots.size() || !r.slots[kind].wanted) return nullptr;
  return &r.slots[kind];
}

bool GNSSMessage_Filter::check(const GNSS_Message& message) {
  if (!enable) return true;
  // An MSM frame without the multiple-message bit ends its epoch for every
  // MSM type, wanted here or not: what comes after it is another epoch. Its
  // epoch is its time, 0 (the week's first) too.
  const bool msm = message.messageType.type == GNSS_Message_Type::RTCM3 &&
                   GNSS_RTCM3Message::IsMsm(message.messageType.id.To<int>());
  int32_t epoch = 0;
  bool more = false;
  const bool epochHeld = msm && GNSS_RTCM3Message::MsmHeader(message.raw, epoch, more);
  const bool passes = Decide(message, epochHeld || message.time != Vandra::TimePoint(), more);
  if (msm && !more) ++msmEnds_;
  return passes;
}

bool GNSSMessage_Filter::Decide(const GNSS_Message& message, bool timed, bool more) {
  Resolved::Slot* wanted = Resolve(message.messageType);
  if (wanted == nullptr) return false;
  const double interval = wanted->interval;
  if (!(interval >= 0.001)) return false;  // NaN included

  const long long im = Truncate<long long>(interval * 1000);
  if (im <= 0) return false;
  if (!timed) {
    if (wanted->untimed == nullptr) {
      // An insertion keeps the other elements where they are.
      wanted->untimed = &untimedSlot_[message.messageType];
    }
    return CheckUntimed(message, im, *wanted->untimed);
  }

  if (wanted->line == nullptr) {
    // An insertion keeps the other elements where they are.
    const auto made = lastTime_.try_emplace(message.messageType);
    wanted->line = &made.first->second;
    if (made.second) Classify(*wanted->line, message);
  }
  TimeLine& line = *wanted->line;
  // Every message of the type shows where the board's times are, on the
  // interval's grid or not.
  const long long ms = Millis(message.time);
  const double now = message.arrival >= 0 ? message.arrival : Vandra::SteadySeconds();
  const Place place = Where(line, ms, now, im, message);
  if (place == Place::No || ms % im != 0) return false;
  const unsigned long long key = FrameKey(message.raw);
  if (place == Place::Same) {
    for (unsigned long long seen : line.openFrames) {
      if (seen != key) continue;
      if (Take(timesLog, kTimesApart))
        VLOG_WARNING("%s time %s: the same frame again, not passed again", Named(message).c_str(),
                     When(line, ms).c_str());
      return false;
    }
    line.openFrames.push_back(key);
    if (line.frames == EpochFrames::Msm && !more) line.open = false;
    return true;
  }
  if (!Unreached(line, ms, message)) return false;
  line.passed = true;
  line.open = line.frames == EpochFrames::Several || (line.frames == EpochFrames::Msm && more);
  line.openEnds = msmEnds_;
  line.openFrames.clear();
  line.openFrames.push_back(key);
  return true;
}

void GNSSMessage_Filter::Classify(TimeLine& line, const GNSS_Message& message) {
  const GNSS_Message_Type& type = message.messageType;
  switch (type.type) {
    case GNSS_Message_Type::RTCM3: {
      const int number = type.id.To<int>();
      if (!GNSS_RTCM3Message::IsMsm(number)) return;
      line.frames = EpochFrames::Msm;
      line.period = number / 10 == 108 ? kDayMs : kWeekMs;
      // Every MSM is stamped in GPS time; GLONASS's time of day, 18 s on,
      // is Moscow's: three hours ahead of it.
      line.scale = "GPS";
      if (line.period == kDayMs) line.shown = -kGlonassAheadMs;
      return;
    }
    case GNSS_Message_Type::NMEA:
      // A GGA's and an RMC's second of the day, whatever the talker; ZDA
      // carries its date.
      if (GNSS_NMEAMessage::isSameType(type, GNSS_Message_Name::Sentence("GPGGA")) ||
          GNSS_NMEAMessage::isSameType(type, GNSS_Message_Name::Sentence("GPRMC"))) {
        line.period = kDayMs;
        line.scale = "UTC";
      }
      return;
    case GNSS_Message_Type::Novatel:
      line.frames = EpochFrames::Several;
      line.scale = "GPS";
      return;
    default: return;
  }
}

std::string GNSSMessage_Filter::When(const TimeLine& line, long long ms) const {
  if (line.period != kDayMs) return Readable(ms + line.shown, line.period, line.scale);
  // A time of day is shown on the day nearest to the calendar's, in the
  // clock the line names (GPS time runs 18 s ahead of UTC).
  const Vandra::TimePoint today = calendar ? calendar() : Vandra::TimePoint::Now();
  const long long nowMs = Millis(today) + (std::string(line.scale) == "GPS" ? 18000 : 0);
  const long long t = ms + line.shown;
  const long long of = ((t % kDayMs) + kDayMs) % kDayMs;
  long long full = FloorDiv(nowMs, kDayMs) * kDayMs + of;
  if (full - nowMs > kDayMs / 2) full -= kDayMs;
  if (nowMs - full > kDayMs / 2) full += kDayMs;
  return Readable(full, 0, line.scale, true);
}

void GNSSMessage_Filter::SetBoardPace(double seconds) { boardPace = seconds > 0 ? seconds : 1; }

double GNSSMessage_Filter::BoardPace() { return boardPace; }

GNSSMessage_Filter::Place GNSSMessage_Filter::Where(TimeLine& line, long long ms, double now, long long im,
                                                    const GNSS_Message& message) {
  const double pace = boardPace;
  if (!line.begun) {
    line.begun = true;
    line.at = ms;
    line.arrival = line.seen = line.heard = line.byOrder = now;
    return Place::New;
  }
  // No frame of the type came for a while: a hold or an outage ended.
  line.paused = now - line.heard > kSilentSeconds * pace;
  if (line.paused) line.resumed = now;
  line.heard = now;
  // Across the start of a day or week as far as the time since the line's
  // latest epoch reaches: after an outage too.
  const long long reach = std::llround(std::max(0.0, now - line.arrival + kEarlySeconds) / pace * 1000);
  const long long ahead = Ahead(ms, line.at, line.period, std::max(kAcrossStartMs, reach));
  const double early = Early(line, ahead);
  if (ahead == 0) {
    const int most = line.frames == EpochFrames::Msm ? kMostMsmFrames : kMostLogFrames;
    if (line.open && static_cast<int>(line.openFrames.size()) < most &&
        (line.frames != EpochFrames::Msm || line.openEnds == msmEnds_))
      return Place::Same;
    line.open = false;
    // Another frame of an epoch this output does not take (off its grid,
    // or stale) is nothing to say.
    if (line.passed && Take(timesLog, kTimesApart))
      VLOG_WARNING("%s time %s passed already: not passed again", Named(message).c_str(), When(line, ms).c_str());
    return Place::No;
  }
  const double late = now - (line.arrival + ahead / 1000.0 * pace);
  // In a queue (a backlog the station read late, frames read within half
  // a step of one that came late, a read taken by order) only order tells:
  // the board's next epoch is one step on, never a time between, nor a
  // skip. A read is taken by order when it is the line's first, whose
  // clock is not known yet, or the one in which the link released what it
  // held behind the line's latest (its delay fell).
  const bool byOrder = now - line.byOrder < kSameRead;
  const bool inQueue = message.backlog || byOrder ||
                       now - line.lateHeard < kTogetherStep * std::max(line.rate, 1LL) / 1000.0 * pace;
  if (ahead > 0 && late > early) line.lateHeard = now;
  if (ahead > 0) {
    // The board's epochs go on at its step, or at a shorter step a board
    // may have (its rate rising), on whose multiples its epochs fall; in a
    // queue only at its step or one it divides (the step it had learnt may
    // have been its skips), or before the line knows it a second on at most
    // (the board sends each wanted type at least that often).
    const bool next = line.rate == 0 ? OnAStep(line.at, ahead) && (!inQueue || ahead <= kLongestStepMs)
                      : ahead == line.rate ||
                            (ahead < line.rate && (!inQueue || line.rate % ahead == 0) && OnAStep(line.at, ahead));
    // A skip: whole steps on (of the board's, or whole seconds), not in a
    // queue, in its time give or take a second; or the first frame after a
    // pause of the type, however late (the link's delay may have risen).
    bool skip = line.rate > 0 &&
                (ahead % line.rate == 0 || OnAStep(line.at, ahead, std::min(line.rate, kLongestStepMs))) &&
                (late <= kLatestSkipSeconds || line.paused) && !inQueue;
    // Nor earlier after the line's latest than its steps and the link's
    // jitter allow (the clock may not have learnt a delay that rose yet);
    // the line's latest read in a queue tells nothing of that.
    if (!line.queued) skip = skip && now + early + line.jitter >= line.seen + ahead / 1000.0 * pace;
    if ((byOrder || late + early > 0) && (next || skip)) {
      // The board's epoch before this one came early, the link's delay
      // having fallen: the clock learns it from that one, by as much as an
      // epoch may come early at most (it may have been another clock's).
      std::optional<double> fell;
      for (const Run& r : line.runs)
        if (r.epochs > 0 && r.continues && Ahead(ms, r.at, line.period) == line.rate)
          fell = r.arrival + line.rate / 1000.0 * pace;
      WatchLoss(line, ms, ahead, im, message);
      Advance(line, ms, now, ahead, message);
      if (fell && *fell < line.arrival) {
        line.arrival = std::max(*fell, line.arrival - early);
        line.age = 0;
      }
      return Place::New;
    }
  }
  return Apart(line, ms, now, im, ahead, late, inQueue, message) ? Place::New : Place::No;
}

bool GNSSMessage_Filter::Young(const TimeLine& line) { return line.epochs < kYoungEpochs; }

bool GNSSMessage_Filter::Learning(const TimeLine& line) { return Young(line) || line.age < kLearningMs; }

double GNSSMessage_Filter::Early(const TimeLine& line, long long ahead) {
  // Less than half a step: one that early is nearer the time of the
  // board's epoch after it (before the line knows the board's step, of the
  // step the epoch makes). A fast clock's step is shorter than the host's
  // loop jitters its epochs, which no pace shrinks.
  const long long step = line.rate > 0 ? line.rate : std::max(0LL, ahead);
  const double part = kEarlyStep * step / 1000.0 * boardPace;
  return std::min(kEarlySeconds, boardPace < 1 ? std::max(part, kLoopJitterSeconds) : part);
}

void GNSSMessage_Filter::Advance(TimeLine& line, long long ms, double now, long long step, const GNSS_Message& message) {
  const double pace = boardPace;
  if (line.silentLost > 0) Resumed(line, ms, message);
  // When the epoch would have come with the line's least delay: an epoch
  // that came late (the loop was busy, the link held it) moves the line's
  // clock on by its step alone. A young line's epochs may show that its
  // clock began late: by them the clock moves to an epoch that came early;
  // else a little an epoch at most.
  const double expected = line.arrival + step / 1000.0 * pace;
  const double late = now - expected;
  // Read together with the epoch before (a queue, a burst), it tells
  // nothing of the link's least delay, but in a read taken by order, whose
  // latest came in its time.
  const bool together = now - line.seen < kTogetherStep * step / 1000.0 * pace;
  if (now - line.byOrder < kSameRead)
    line.arrival = std::min(now, expected);
  else if (together)
    line.arrival = expected;
  else if (Learning(line))
    line.arrival = std::min(now, expected);
  else
    line.arrival = expected + std::clamp(late, -kEarlierPerEpoch, kLaterPerSecond * step / 1000.0 * pace);
  // Late and read together with the epoch before, or first after a pause
  // of the type: a hold's queue.
  line.lateBy = late;
  line.queued = late > kLatestSkipSeconds && (together || line.paused || message.backlog);
  // An epoch read first after a pause, or in a backlog, waited in a queue:
  // it tells nothing of the link either.
  if (!together && !line.paused && !message.backlog) {
    line.spanLeast = std::min(line.spanLeast, late);
    line.spanMost = std::max(line.spanMost, late);
    ++line.spanApart;
    if (late <= kLatestSkipSeconds)
      line.spread = std::max(line.spread * std::exp2(-step / 1000.0 * pace / kJitterHalfLife), std::max(0.0, late));
  }
  line.spanMs += step;
  if (line.spanMs * pace >= kSpanMs && line.spanApart >= kSpanApart) {
    if (line.spanned && line.spanLeast > std::max(kRoseLeast, line.spread + kRoseAbove)) line.arrival += line.spanLeast;
    line.jitter = std::max(line.jitter * std::exp2(-line.spanMs * pace / 1000.0 / kJitterHalfLife),
                           std::min(kLatestSkipSeconds, line.spanMost - line.spanLeast));
    line.spanned = true;
    line.spanMs = 0;
    line.spanApart = 0;
    line.spanLeast = 1e300;
    line.spanMost = -1e300;
  }
  line.seen = now;
  // The board's step: the first, then one that came three times in a row
  // (a stray's steps to and from it never do, nor a step that strays split
  // in equal parts), of the steps a board has (others are skips, or what a
  // link that lost most of a board's epochs leaves of them).
  line.steps = step == line.step ? line.steps + 1 : 1;
  if ((line.rate == 0 || line.steps >= 3) && ABoardsStep(step)) line.rate = step;
  line.step = step;
  line.at = ms;
  line.followed = false;
  line.epochs = std::min(line.epochs + 1, kYoungEpochs);
  line.age = std::min(line.age + step, kLearningMs);
  line.passed = false;
  line.open = false;
  for (Run& r : line.runs) r.epochs = 0;
}

GNSSMessage_Filter::Run& GNSSMessage_Filter::RunOf(TimeLine& line, long long ms, double now, long long ahead,
                                                   bool& extended) {
  const double pace = boardPace;
  extended = false;
  Run* oldest = &line.runs[0];
  // The run this time goes on: one at the board's step first (the board's
  // next epochs after its delay fell, a queue past a gap), else the
  // nearest behind it in step with the time that passed (after a hold any
  // run long behind is).
  Run* best = nullptr;
  Run* same = nullptr;  // a run whose latest epoch this is another frame of
  long long bestRun = 0;
  bool bestOnStep = false, bestInStep = false, bestTogether = false;
  for (Run& r : line.runs) {
    if (r.epochs == 0) {
      if (oldest->epochs != 0) oldest = &r;
      continue;
    }
    const long long run = Ahead(ms, r.at, line.period);
    if (run == 0) {
      same = &r;
      continue;
    }
    if (oldest->epochs != 0 && r.seen < oldest->seen) oldest = &r;
    if (run < 0) continue;
    // In step with the time that passed since its latest came, at a step a
    // board may have (a clock: a second at most); at the board's step from
    // it, read with it (a queue) or going on from the line's next (a fall).
    const bool inStep = InStep(r.arrival, run, now, std::min(kEarlySeconds, run / 2000.0 * pace), pace);
    const bool together = now - r.last < kTogetherStep * run / 1000.0 * pace;
    const bool onStep = line.rate > 0 && run == line.rate && (r.continues || together);
    if (!(onStep || (inStep && run <= kLongestStepMs && OnAStep(r.at, run)))) continue;
    // Of two alike, the one whose latest came last: a frame of another
    // clock come early may have begun the other.
    if (best == nullptr || (onStep && !bestOnStep) ||
        (onStep == bestOnStep && (run < bestRun || (run == bestRun && r.last > best->last)))) {
      best = &r;
      bestRun = run;
      bestOnStep = onStep;
      bestInStep = inStep;
      bestTogether = together;
    }
  }
  if (same != nullptr && !bestOnStep) {
    // Another frame of its latest epoch, read with it; one read apart from
    // it shows two clocks of that time, and the run starts again from this.
    if (now - same->last < kTogetherStep * std::max(line.rate, 1LL) / 1000.0 * pace) {
      same->seen = now;
      return *same;
    }
    *same = Run{ms, now, now, now, 0, 1, same->continues, false, true, 1, true};
    extended = true;
    return *same;
  }
  // The line's own next epoch that came early starts the board's run of
  // next epochs rather than going on another; any epoch whole steps on
  // from the line's latest starts such a run once the line's next came
  // no more (the link lost it).
  const bool lineNext = ahead > 0 && ahead == line.rate;
  const bool onGrid = ahead > 0 && (line.rate > 0 ? ahead % line.rate == 0 : OnAStep(line.at, ahead));
  if (best != nullptr && (bestOnStep || !lineNext)) {
    Run& r = *best;
    r.inStep = bestInStep ? r.inStep + 1 : 1;
    r.atStep = line.rate > 0 ? bestRun == line.rate : bestRun <= kLongestStepMs && (r.epochs == 1 || bestRun == r.step);
    r.apart = !bestTogether;
    r.step = bestRun;
    // Its clock from its epochs at the board's step; one that came after a
    // gap starts it anew.
    r.arrival = r.atStep ? std::min(now, r.arrival + bestRun / 1000.0 * pace) : now;
    r.at = ms;
    r.seen = r.last = now;
    ++r.epochs;
    extended = true;
    return r;
  }
  // Read with the line's latest, which came in its time (not early): what
  // the link held back behind it, as a delay that fell releases it.
  const bool withLatest = lineNext && now - line.seen < kSameRead && !line.followed && line.lateBy >= 0;
  *oldest = Run{ms, now, now, now, 0, 1, onGrid, withLatest, true, 1, true};
  extended = true;
  return *oldest;
}

bool GNSSMessage_Filter::Apart(TimeLine& line, long long ms, double now, long long im, long long ahead, double late,
                               bool inQueue, const GNSS_Message& message) {
  const double pace = boardPace;
  // A binary log of another time ends the epoch that passed.
  if (line.frames == EpochFrames::Several) line.open = false;
  bool extended = false;
  Run& run = RunOf(line, ms, now, ahead, extended);
  // Silent: none of the line's epochs came for a while, while frames
  // apart from it kept coming for most of it. The first read after a hold
  // finds the line's latest long ago, but brings its queued epochs behind
  // the frames apart.
  if (line.apartSince < line.seen || line.paused) line.apartSince = now;
  const bool silent = now - line.seen > kSilentSeconds * pace &&
                      now - line.apartSince >= (kSilentSeconds - kSilentApartShort) * pace;
  // The board's next epochs after its delay fell (by no more than a line
  // stays silent), on the line's grid and each about a step after the one
  // before (the line's own epochs meanwhile would have ended the run):
  // frames read together are no clock, whatever their times. A queue that
  // goes on at the board's step past a gap, on its grid, read together and
  // late, after the line's own queued epochs, in the backlog a held station
  // reads, or before any epoch came since a pause: what the link kept of
  // what the board sent while the station was held. A clock anew once the
  // line fell silent.
  const bool fell = !inQueue && ahead > 0 && run.continues && run.atStep && (run.apart || run.withLatest) &&
                    late >= -kSilentSeconds * pace && run.epochs >= kContinueAfterEpochs;
  const bool queue = inQueue && ahead > 0 && run.continues && run.atStep && !run.apart && late + Early(line, ahead) >= 0 &&
                     run.epochs >= kContinueAfterEpochs &&
                     (line.queued || line.seen < line.resumed || message.backlog);
  const bool anew = silent && run.inStep >= kFollowAfterEpochs;
  if (!fell && !queue && !anew) {
    if (silent) {
      if (extended) SilentLoss(line, ms, message);
      return false;
    }
    if (Take(timesLog, kTimesApart))
      VLOG_WARNING("%s time %s is %.2f s %s the board's %s: not passed", Named(message).c_str(), When(line, ms).c_str(),
                   std::abs(ahead) / 1000.0, ahead < 0 ? "behind" : "ahead of", When(line, line.at).c_str());
    return false;
  }
  if (line.silentLost > 0) {
    Resumed(line, ms, message);
  } else if (anew && Take(timesLog, kTimesApart)) {
    VLOG_WARNING("%s times followed again from %s: %d epochs came apart from the board's %s, %d of them not passed",
                 Named(message).c_str(), When(line, ms).c_str(), run.epochs, When(line, line.at).c_str(),
                 run.epochs - 1);
  }
  // The line's clock starts again from the run's, but no earlier before
  // the epoch that it follows than an epoch may come early: an earlier
  // epoch of the run may have been a frame of another clock, come early.
  const double clock = std::max(run.arrival, now - Early(line, ahead));
  if (anew) {
    // Another clock, learnt anew: its step is the board's until its own
    // steps tell otherwise.
    line.arrival = clock;
    line.lateBy = 0;
    line.queued = false;
    line.step = line.rate = run.step;
    line.steps = 1;
    line.epochs = 0;
  } else {
    // The same board at its step: what the link lost, or the epoch that
    // showed the delay's fall, is lost to the output. A queue goes on by
    // its steps on the line's clock, the rest of it following in order.
    const long long step = Ahead(ms, line.at, line.period);
    if (step > 0) WatchLoss(line, ms, step, im, message);
    if (queue) {
      line.arrival += std::max(0LL, ahead) / 1000.0 * pace;
      line.lateBy = now - line.arrival;
      line.queued = true;
    } else {
      line.arrival = clock;
      line.lateBy = 0;
      line.queued = false;
      // Released by the link with the line's latest: the rest of the read
      // follows in order.
      if (!run.apart && run.withLatest) line.byOrder = now;
    }
  }
  line.at = ms;
  line.seen = now;
  line.followed = true;
  line.age = 0;
  line.passed = false;
  line.open = false;
  for (Run& r : line.runs) r.epochs = 0;
  return true;
}

double GNSSMessage_Filter::LinesNow() const { return lostLog.clock ? lostLog.clock() : Vandra::SteadySeconds(); }

void GNSSMessage_Filter::SilentLoss(TimeLine& line, long long ms, const GNSS_Message& message) {
  // The board's epochs may be these: whatever they are, the output has
  // none, and says so with their count once a minute.
  ++line.silentLost;
  const double now = LinesNow();
  if (line.silentLost > 1 && now - line.silentLogged < 60) return;
  line.silentLogged = now;
  if (!Take(lostLog, kMessageLost)) return;
  if (line.silentLost == 1)
    VLOG_WARNING("%s Message lost: none passed since %s, and %s is apart from it: not passed until its times run in step",
                 Named(message).c_str(), When(line, line.at).c_str(), When(line, ms).c_str());
  else
    VLOG_WARNING("%s Message lost: %lld epochs since %s not passed, the latest %s", Named(message).c_str(),
                 line.silentLost, When(line, line.at).c_str(), When(line, ms).c_str());
}

void GNSSMessage_Filter::Resumed(TimeLine& line, long long ms, const GNSS_Message& message) {
  if (Take(lostLog, kMessageLost))
    VLOG_WARNING("%s passes again from %s: %lld epochs after %s not passed", Named(message).c_str(),
                 When(line, ms).c_str(), line.silentLost, When(line, line.at).c_str());
  line.silentLost = 0;
}

bool GNSSMessage_Filter::Unreached(TimeLine& line, long long ms, const GNSS_Message& message) {
  const long long after = line.reachedAny ? Ahead(ms, line.reached, line.period) : 1;
  if (after > 0 || after < -kShortBackMs) {
    line.reachedAny = true;
    line.reached = ms;
    return true;
  }
  if (Take(timesLog, kTimesApart))
    VLOG_WARNING("%s time %s passed already: not passed again", Named(message).c_str(), When(line, ms).c_str());
  return false;
}

void GNSSMessage_Filter::WatchLoss(const TimeLine& line, long long ms, long long step, long long im,
                                   const GNSS_Message& message) {
  // A step longer than the board's (or, while it has none, than the one
  // before), over an epoch of the grid: the board skipped what it had been
  // sending, and this output wanted it.
  const long long usual = line.rate > 0 ? line.rate : line.step;
  if (usual <= 0 || step <= usual) return;
  const long long first = (FloorDiv(ms - step, im) + 1) * im;  // the grid's epochs after the line's latest
  const long long last = FloorDiv(ms - 1, im) * im;             // and before this one
  if (last < first || !Take(lostLog, kMessageLost)) return;
  const long long lost = (last - first) / im + 1;
  if (lost == 1)
    VLOG_WARNING("%s Message lost: 1 epoch of %g s, %s", Named(message).c_str(), im / 1000.0,
                 When(line, first).c_str());
  else
    VLOG_WARNING("%s Message lost: %lld epochs of %g s, %s to %s", Named(message).c_str(), lost, im / 1000.0,
                 When(line, first).c_str(), When(line, last).c_str());
}

std::string GNSSMessage_Filter::Named(const GNSS_Message& message) const {
  const std::string type = message.messageType.toString();
  return output.empty() ? type : output + ": " + type;
}

bool GNSSMessage_Filter::Take(Vandra::LogBudget& budget, const char* what) const {
  if (quiet) return false;
  return budget.Take([this, what](std::size_t n) {
    VLOG_WARNING("%s%s%s: %zu more not logged one by one", output.c_str(), output.empty() ? "" : ": ", what, n);
  });
}

double GNSSMessage_Filter::UntimedMoment() {
  const double now = clock ? clock() : Vandra::SteadySeconds();
  if (now - burstLatest_ > kBurstGap || now - burstStart_ > kLongestBurst || now < burstStart_) {
    burstStart_ = now;
    ++burst_;
  }
  burstLatest_ = now;
  return burstStart_;
}

bool GNSSMessage_Filter::CheckUntimed(const GNSS_Message& message, long long im, std::vector<UntimedSlot>& slots) {
  const double moment = UntimedMoment();
  const long long slot = FloorDiv(Truncate<long long>(std::floor(moment * 1000)), im);
  int satellite = message.Satellite();
  if (satellite < 0 || satellite > kHighestSatellite) satellite = 0;
  const auto index = static_cast<std::size_t>(satellite);
  if (index >= slots.size()) slots.resize(index + 1);
  UntimedSlot& s = slots[index];
  const unsigned long long key = FrameKey(message.raw);
  if (s.burst == burst_ && s.slot != kNever) {
    // The burst that passed last: each distinct frame of it once.
    if (s.frames.size() >= kMostBurstFrames || std::find(s.frames.begin(), s.frames.end(), key) != s.frames.end())
      return false;
    s.frames.push_back(key);
    return true;
  }
  // A new burst: the first of a later slot; or, in the slot of the one
  // that passed last, close to an interval after it, as a board's next
  // burst whose arrival jittered across the slot's boundary; that one
  // takes the next slot's place.
  const double interval = im / 1000.0;
  const double jitter = std::min(kUntimedJitterShare * interval, kUntimedJitterSeconds);
  if (s.slot == kNever || slot > s.slot) {
    s.slot = slot;
  } else if (slot == s.slot && moment - s.moment > interval - jitter) {
    s.slot = slot + 1;
  } else {
    return false;
  }
  s.moment = moment;
  s.burst = burst_;
  s.frames.clear();
  s.frames.push_back(key);
  return true;
}

GNSSMessage_Filter GNSSMessage_Filter::operator+(const GNSSMessage_Filter& other) const {
  GNSSMessage_Filter merged;
  auto cap = [&merged](const GNSS_Message_Type& key) {
    double& value = merged.intervals_[key];
    if (key.type == GNSS_Message_Type::NMEA && value > 1.0) value = 1.0;
  };
  for (const auto& entry : intervals_) {
    const std::optional<double> theirs = other.interval(entry.first);
    merged.intervals_[entry.first] = theirs ? GCD(entry.second, *theirs) : entry.second;
    cap(entry.first);
  }
  for (const auto& entry : other.intervals_) {
    if (!interval(entry.first)) merged.intervals_[entry.first] = entry.second;
    cap(entry.first);
  }
  return merged;
}

int GNSSMessage_Filter::GCD(int a, int b) {
  // Euclid: the same divisor a downward trial from the smaller value finds,
  // without its millions of steps for long, nearly equal intervals.
  if (a <= 0 || b <= 0) return 0;
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

double GNSSMessage_Filter::GCD(double a, double b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return GCD(Truncate<int>(a * 1000), Truncate<int>(b * 1000)) / 1000.0;
}

std::string GNSSMessage_Filter::toString() const {
  std::string text = "filter (size:" + Vandra::Utilities::toString(static_cast<int>(intervals_.size())) + ")\r\n";
  for (const auto& entry : intervals_) {
    text += "[" + entry.first.toString() + "] = " + Vandra::Utilities::toString(entry.second) + "\r\n";
  }
  return text;
}

Vandra::JSON GNSSMessage_Filter::toJSON() const {
  Vandra::JSON json;
  json["Describe"] = Describe;
  if (intervals_.empty()) return json;
  Vandra::JSON list(Vandra::JSON::Array);
  for (const auto& entry : intervals_) {
    Vandra::JSON item;
    item["ID"] = entry.first.toString();
    item["interval"] = entry.second;
    list.append(std::move(item));
  }
  json["list"] = std::move(list);
  return json;
}

GNSSMessage_Filter GNSSMessage_Filter::Prase(Vandra::JSON json) {
  GNSSMessage_Filter filter;
  for (const Vandra::JSON& element : json["list"]) {
    Vandra::JSON item = element;
    const GNSS_Message_Type type = GNSS_Message_Type::Parse(item["ID"].To<std::string>());
    filter.intervals_[type] = item["interval"].To<double>();
  }
  filter.Describe = json["Describe"];
  return filter;
}

void GNSSMessage_Filter::Clean() {
  enable = true;
  Describe = Vandra::JSON();
  lastTime_.clear();
  msmEnds_ = 0;
  untimedSlot_.clear();
  burst_ = 0;
  burstStart_ = 0;
  burstLatest_ = -1e300;
  intervals_.clear();
  resolved_.Forget();
}

void GNSSMessage_Filter::want(const GNSS_Message_Type& type, double seconds) {
  intervals_[type] = seconds;
  resolved_.Forget();
}

void GNSSMessage_Filter::drop(const GNSS_Message_Type& type) {
  if (intervals_.erase(type) != 0) resolved_.Forget();
}

void GNSSMessage_Filter::clear() {
  intervals_.clear();
  resolved_.Forget();
}

std::optional<double> GNSSMessage_Filter::interval(const GNSS_Message_Type& type) const {
  const auto it = intervals_.find(type);
  if (it == intervals_.end()) return std::nullopt;
  return it->second;
}

}  // namespace Vandra_Module
