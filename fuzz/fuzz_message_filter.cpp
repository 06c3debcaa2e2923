// One consumer's message filter over sequences of MSM frames that arrive on
// a clock the input drives. The first byte picks what the input plays:
// - even: a board going on at its rate (1 Hz or 10 Hz) with MSM4 of GPS,
//   on a link whose delay rises and falls, that may jitter by up to a
//   second, and a station held now and then for up to a minute (what the
//   board sent meanwhile read at once when it goes on); between its
//   epochs, groups of one to three frames of no clock of its (strays near
//   or far, bursts, older epochs, a second clock; GPS or GLONASS). No GPS
//   frame passes twice, and the board loses at most one epoch per foreign
//   frame (two at 10 Hz), and those the link held back when it came (a
//   hold's queue, the gap a rise of its delay left, or the rise itself in
//   the three epochs the filter learns it from), one per change of the
//   link's delay (three at 10 Hz; a rise costs only on a jittered link),
//   and on a jittered link one (two at 10 Hz) per quarter second (tenth at
//   10 Hz) of its jitter, each least delay it shows anew: an epoch counts
//   lost unless all its frames passed.
// - odd: any frames of two types at any times, the clock standing still or
//   jumping. A frame passes again only once the passes of its type went
//   back, and they go back only by more than ten seconds (less than one
//   interval short of it): a clock set back that the filter followed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzQuietStderr.h"
#include "GNSSMessage_Filter.h"
#include "GNSS_Message_Name.h"
#include "GNSS_RTCM3Message.h"
#include "ReceiverFrames.h"

using namespace Vandra_Module;

namespace {

constexpr long long kWeekMs = 604800000;
constexpr long long kDayMs = 86400000;

// The input's bytes one by one; 0 once it ran out.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
  uint32_t next(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | next();
    return v;
  }
};

// Time of week or of day in ms as the frame's field holds it.
uint32_t Wrap(long long ms, long long period) { return static_cast<uint32_t>(((ms % period) + period) % period); }

struct Sent {
  int number;
  uint32_t field;
  int part;
  bool more;
  std::string bytes;
};

Sent Frame(int number, long long ms, int part, bool more) {
  const uint32_t field = Wrap(ms, number == 1084 ? kDayMs : kWeekMs);
  return {number, field, part, more, station_test::MsmFrame(number, field, 30 + static_cast<size_t>(part), more)};
}

// A filter wanting 1074 and 1084 every `intervalMs`, on the clock `now`.
struct Output {
  explicit Output(long long intervalMs) {
    static const bool init = (GNSS_Message_Type::Init(), true);
    (void)init;
    for (int n : {1074, 1084}) filter.want(GNSS_Message_Name::RTCM3(n), intervalMs / 1000.0);
    filter.clock = [this] { return now; };
    filter.lostLog.clock = filter.timesLog.clock = [this] { return now; };
  }
  bool Passes(const Sent& s) {
    GNSS_RTCM3Message m;
    m.raw = s.bytes;
    m.messageType = GNSS_Message_Name::RTCM3(s.number);
    int32_t epoch = 0;
    bool more = false;
    if (GNSS_RTCM3Message::MsmHeader(m.raw, epoch, more)) m.time = GNSS_RTCM3Message::EpochTimePoint(epoch);
    m.arrival = now;
    return filter.check(m);
  }
  GNSSMessage_Filter filter;
  double now = 0;
};

// The time of a foreign frame: near the board's `board` ms or far, or on
// from the foreign frame before (`last`), a clock of its own running on.
long long ForeignTime(Bytes& in, long long board, long long last, long long stepMs) {
  switch (in.next() % 4) {
    case 0: return board + static_cast<int8_t>(in.next()) * stepMs;
    case 1: return board + static_cast<int16_t>(in.next(2)) * 10LL;
    case 2: return in.next(4) % kWeekMs;
    default: return last + (1 + in.next() % 4) * stepMs;
  }
}

// The board's link: its least delay, what a frame is late by at most on
// top of it, and a station held until `heldUntil` from `heldFrom`.
struct Link {
  double delay = 0;
  double jitter = 0;
  double heldFrom = -1;
  double heldUntil = -1;
  // When a frame the board sends at `time` comes, the frame before it
  // having come at `last`: never before it, and what the hold queued at
  // its end.
  double Arrival(double time, double last, double late) const {
    double at = std::max(last, time + delay + late);
    if (time >= heldFrom && time < heldUntil) at = std::max(at, heldUntil);
    return at;
  }
};

void BoardGoingOn(Bytes& in, uint8_t mode) {
  const long long stepMs = (mode & 2) != 0 ? 100 : 1000;
  const bool tenHz = stepMs == 100;
  const double step = stepMs / 1000.0;
  const long long intervalMs = (mode & 4) != 0 ? 1000 : stepMs;
  const bool twoFrames = (mode & 8) != 0;
  const long long t0 = (mode & 16) != 0 ? kWeekMs - stepMs * (1 + in.next()) : in.next(3) % (kWeekMs / stepMs) * stepMs;
  constexpr int kClean = 5;  // epochs before the first foreign frame
  constexpr int kMostEpochs = 1200;
  Output out(intervalMs);
  std::set<std::string> passed;
  // The epochs lost, and what the input may cost (see the top).
  int lost = 0;
  long long allowed = 0;
  Link link;
  link.delay = in.next() / 255.0 * 0.5;
  if ((mode & 32) != 0) {
    // Each least delay the jitter shows anew, earlier than the clock's by
    // more than its allowance, may cost the epoch that shows it.
    link.jitter = in.next() / 255.0;
    allowed += (tenHz ? 2 : 1) * (1 + static_cast<long long>(link.jitter / (tenHz ? 0.1 : 0.25)));
  }
  auto late = [&] { return in.next() / 255.0 * link.jitter; };
  long long foreign = t0;
  double changed = -5;  // when the link's delay last changed
  double rose = 0;      // by how much it last rose, at which epoch
  int roseAt = -10;
  double last = 0;  // arrival of the frame before
  double next = link.Arrival(0, 0, late());
  auto send = [&](const Sent& s, double at) {
    out.now = last = at;
    if (!out.Passes(s)) return false;
    // The board's type passes no frame twice (a foreign type's line may
    // follow a clock of its own).
    CHECK(s.number != 1074 || passed.insert(s.bytes).second);
    return true;
  };
  for (int k = 0; k < kMostEpochs && (k <= kClean || !in.done()); ++k) {
    const long long board = t0 + k * stepMs;
    const double time = k * step;
    const double arrival = next;
    bool whole = send(Frame(1074, board, 0, twoFrames), arrival);
    if (twoFrames) whole = send(Frame(1074, board, 1, false), arrival) && whole;
    if (!whole && board % intervalMs == 0) ++lost;
    // What happens to the link before the board's next epoch: a hold of
    // up to a minute, its delay falling by up to a second or rising by up
    // to three, and then staying for five seconds at least (a delay that
    // rose with every epoch would be a link too slow for the board).
    const uint8_t event = in.next();
    const bool steady = time >= changed + 5;
    if (k >= kClean && event % 8 == 0 && time >= link.heldUntil) {
      link.heldFrom = time + step * (in.next() / 256.0);
      link.heldUntil = link.heldFrom + in.next() / 255.0 * 60;
    } else if (k >= kClean && event % 8 == 1 && steady) {
      link.delay = std::max(0.0, link.delay - in.next() / 255.0);
      allowed += tenHz ? 3 : 1;
      changed = time;
    } else if (k >= kClean && event % 8 == 2 && steady) {
      // Learnt from a few late epochs, whose jitter may have hidden some
      // of the fall back to its least delay.
      rose = in.next() / 255.0 * 3;
      link.delay += rose;
      roseAt = k;
      if (link.jitter > 0) allowed += tenHz ? 3 : 1;
      changed = time;
    }
    next = link.Arrival(time + step, arrival, late());
    const uint8_t group = in.next();
    if (k < kClean || group % 4 != 0) continue;
    for (int n = 0; n < 1 + group / 4 % 3; ++n) {
      foreign = ForeignTime(in, board, foreign, stepMs);
      const uint8_t how = in.next();
      // Sent between the board's epochs, on the same link.
      const double sentAt = time + step * (in.next() / 256.0);
      const double at = std::min(next, link.Arrival(sentAt, std::max(last, arrival), 0));
      // Among what a hold queued, or in the gap a rise of the delay left,
      // a frame ahead may look like the board's next after a skip: it may
      // cost the epochs the link held back then.
      allowed += (tenHz ? 2 : 1) + static_cast<long long>((next - arrival) / step);
      // The filter learns a rise from the three late epochs after it: a
      // frame ahead by as much may pass for the board's next meanwhile.
      if (k <= roseAt + 3) allowed += static_cast<long long>(rose / step) + 1;
      send(Frame((how & 1) != 0 ? 1084 : 1074, foreign, 1 + n, (how & 2) != 0), at);
    }
  }
  CHECK(lost <= allowed);
}

// How far `t` is from `ref` in ms, the shorter way round the period.
long long Signed(long long t, long long ref, long long period) {
  long long d = ((t - ref) % period + period) % period;
  return d > period / 2 ? d - period : d;
}

void AnySequence(Bytes& in, uint8_t mode) {
  const long long intervalMs = (mode & 2) != 0 ? 100 : 1000;
  Output out(intervalMs);
  long long clock = (mode & 4) != 0 ? kWeekMs - 20000 : in.next(3) % kWeekMs;
  double now = 0;
  long long last = clock;
  // Per type, the times that passed, the count of them at the latest that
  // went back, and how far forward they moved in all.
  struct Passes {
    std::vector<long long> times;
    size_t lastBack = 0;
    long long forward = 0;
  };
  std::map<int, Passes> byType;
  // A frame's bytes: the count of its type's passes, and how far forward
  // they had moved, when it passed.
  std::map<std::string, std::pair<size_t, long long>> passedAt;
  while (!in.done()) {
    const uint8_t dt = in.next();
    const double step = dt < 128 ? dt * 0.01 : dt < 192 ? (dt - 128) * 0.1 : (dt - 192) * 5.0;
    now += step;
    clock += static_cast<long long>(step * 1000);
    const uint8_t f = in.next();
    const int number = (f & 1) != 0 ? 1084 : 1074;
    long long t = 0;
    switch (f >> 4) {
      case 0: case 1: case 2: case 3: case 4: t = clock / 100 * 100; break;
      case 5: case 6: t = last; break;
      case 7: case 8: t = last + intervalMs; break;
      case 9: case 10: t = clock + static_cast<int8_t>(in.next()) * 100LL; break;
      case 11: case 12: t = clock + static_cast<int8_t>(in.next()) * 1000LL; break;
      case 13: t = clock + static_cast<int16_t>(in.next(2)) * 1000LL; break;
      case 14: t = in.next(4); break;
      default: clock = t = in.next(4); break;
    }
    last = t;
    const Sent s = Frame(number, t, (f >> 2) & 3, (f & 2) != 0);
    out.now = now;
    if (!out.Passes(s)) continue;
    const long long period = number == 1084 ? kDayMs : kWeekMs;
    Passes& p = byType[number];
    if (!p.times.empty()) {
      const long long step = Signed(s.field, p.times.back(), period);
      if (step < 0) {
        CHECK(-step > 10000 - intervalMs);
        p.lastBack = p.times.size() + 1;
      }
      p.forward += std::max(0LL, step);
    }
    p.times.push_back(s.field);
    // Again only after a clock set back, or once round the day or week.
    const auto before = passedAt.find(s.bytes);
    if (before != passedAt.end())
      CHECK(p.lastBack > before->second.first || p.forward - before->second.second >= period - 10000);
    passedAt[s.bytes] = {p.times.size(), p.forward};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const uint8_t mode = in.next();
  if ((mode & 1) == 0)
    BoardGoingOn(in, mode);
  else
    AnySequence(in, mode);
  return 0;
}
