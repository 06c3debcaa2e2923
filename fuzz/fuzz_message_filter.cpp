// One consumer's message filter over sequences of MSM frames that arrive on
// a clock the input drives. The first byte picks what the input plays:
// - even: a board going on at its rate (1 Hz or 10 Hz) with MSM4 of GPS,
//   on a link whose delay rises and falls, that may jitter by up to a
//   second, and a station held now and then for up to a minute (what the
//   board sent meanwhile read at once when it goes on, in a backlog), the
//   link keeping all of it, or only its oldest and newest epochs; from the
//   board's second epoch on, among its epochs, frames that are none of its
//   own: strays near and far, ahead and behind, off the board's step, a
//   second clock off it, groups of them in step with the board's step sent
//   together, and a frame timed to the board's present at the front of a
//   hold's queue. Checked by time: no foreign frame of the board's type
//   passes, no time of the board's passes twice, and the board loses at
//   most one epoch per foreign frame, what the link lost plus one per hold,
//   one per change of the link's delay (a rise only on a jittered link) and
//   on a jittered link one per quarter second of its jitter (0.04 s at
//   10 Hz: how early an epoch may come), each least delay it shows anew.
//   An epoch counts lost unless all its frames passed. Frames that nothing
//   tells from the board's are not played as foreign: a time of the
//   board's that comes in its time; one a step on from what the filter has
//   of the board, read before the board's own (a fall of the delay shows
//   so); frames read with the board's first epoch; and groups in step with
//   the board at its step in a hold's queue (what a link that lost bytes
//   delivers).
// - odd: any frames of two types at any times, the clock standing still or
//   jumping. A time passes again only once the passes of its type went
//   back, and they go back only by more than ten seconds (less than one
//   interval short of it): a clock set back that the filter followed.

#include <algorithm>
#include <climits>
#include <cmath>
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
  bool Passes(const Sent& s, bool backlog = false) {
    GNSS_RTCM3Message m;
    m.raw = s.bytes;
    m.messageType = GNSS_Message_Name::RTCM3(s.number);
    int32_t epoch = 0;
    bool more = false;
    if (GNSS_RTCM3Message::MsmHeader(m.raw, epoch, more)) m.time = GNSS_RTCM3Message::EpochTimePoint(epoch);
    m.arrival = now;
    m.backlog = backlog;
    return filter.check(m);
  }
  GNSSMessage_Filter filter;
  double now = 0;
};

// The board's link: its least delay, what a frame is late by at most on
// top of it, and a station held from `heldFrom` until `heldUntil`, the
// link keeping of what the board sent meanwhile its first `keepOld` and
// last `keepNew` epochs' worth (the rest lost while its buffer was full).
struct Link {
  double delay = 0;
  double jitter = 0;
  double heldFrom = -1;
  double heldUntil = -1;
  int keepOld = INT_MAX;
  int keepNew = INT_MAX;
  int heldEpochs = 0;  // the board's epochs the hold spans
  bool Held(double time) const { return time >= heldFrom && time < heldUntil; }
  // Whether the link lost what the board sent at `time`, the k-th of the
  // hold's epochs' span from its start.
  bool Lost(double time, double step) const {
    if (!Held(time)) return false;
    const int k = static_cast<int>(std::floor((time - heldFrom) / step));
    return keepOld < heldEpochs && k >= keepOld && k < heldEpochs - keepNew;
  }
  // When a frame the board sends at `time` comes, the frame before it
  // having come at `last`: never before it, and what the hold queued at
  // its end.
  double Arrival(double time, double last, double late) const {
    double at = std::max(last, time + delay + late);
    if (Held(time)) at = std::max(at, heldUntil);
    return at;
  }
};

// How far `t` is from `ref` in ms, the shorter way round the period.
long long Signed(long long t, long long ref, long long period) {
  long long d = ((t - ref) % period + period) % period;
  return d > period / 2 ? d - period : d;
}

// The board's epochs by time as an output got them: each time passes at
// most once, and its frames together.
struct Passed {
  std::set<long long> times;
  long long latest = LLONG_MIN;
  void Add(long long time) {
    if (time == latest) return;  // another frame of the epoch passing
    CHECK(times.insert(time).second);
    latest = time;
  }
};

void BoardGoingOn(Bytes& in, uint8_t mode) {
  const long long stepMs = (mode & 2) != 0 ? 100 : 1000;
  const bool tenHz = stepMs == 100;
  const double step = stepMs / 1000.0;
  const long long intervalMs = (mode & 4) != 0 ? 1000 : stepMs;
  const bool twoFrames = (mode & 8) != 0;
  const long long t0 = (mode & 16) != 0 ? kWeekMs - stepMs * (1 + in.next()) : in.next(3) % (kWeekMs / stepMs) * stepMs;
  constexpr int kMostEpochs = 1200;
  // The filter's allowance for an epoch early (a step at most, once it
  // knows the board's).
  constexpr double kTolerance = 0.25;
  Output out(intervalMs);
  Passed passed;
  // The epochs lost, and what the input may cost (see the top).
  int lost = 0;
  long long allowed = 0;
  Link link;
  link.delay = in.next() / 255.0 * 0.5;
  if ((mode & 32) != 0) {
    // Each least delay the jitter shows anew, earlier than the clock's by
    // more than its allowance, may cost the epoch that shows it.
    link.jitter = in.next() / 255.0;
    allowed += (tenHz ? 2 : 1) * (1 + static_cast<long long>(link.jitter / std::min(0.25, 0.4 * step)));
  }
  auto late = [&] { return in.next() / 255.0 * link.jitter; };
  double changed = -5;  // when the link's delay last changed
  double leastDelay = link.delay;
  // A second clock at the board's step, off any step a board may have.
  long long second = t0 + (1 + in.next() % 9) * (stepMs / 10) + 7;
  double last = 0;       // arrival of the frame before
  long long latest = t0;  // the board's latest epoch the filter got
  long long ahead = 0;    // the latest frame ahead of the board sent
  double next = link.Arrival(0, 0, late());
  const double first = next;  // when the board's first epoch comes
  auto send = [&](const Sent& s, double at, bool foreign) {
    out.now = last = at;
    const bool backlog = link.heldUntil > 0 && at == link.heldUntil;
    if (!out.Passes(s, backlog)) return false;
    if (s.number != 1074) return true;  // a foreign type's line may follow a clock of its own
    CHECK(!foreign);
    passed.Add(s.field);
    return true;
  };
  for (int k = 0; k < kMostEpochs && (k <= 1 || !in.done()); ++k) {
    const long long board = t0 + k * stepMs;
    const double time = k * step;
    const double arrival = next;
    if (link.Lost(time, step)) {
      if (board % intervalMs == 0) {
        ++lost;
        ++allowed;
      }
    } else {
      bool whole = send(Frame(1074, board, 0, twoFrames), arrival, false);
      if (twoFrames) whole = send(Frame(1074, board, 1, false), arrival, false) && whole;
      if (!whole && board % intervalMs == 0) ++lost;
      latest = board;
    }
    // What happens to the link before the board's next epoch: a hold of
    // up to a minute that may lose what the link could not keep, its
    // delay falling by up to a second or rising by up to three, and then
    // staying for five seconds at least (a delay that rose with every
    // epoch would be a link too slow for the board).
    const uint8_t event = in.next();
    const bool steady = time >= changed + 5;
    if (k >= 1 && event % 8 == 0 && time >= link.heldUntil) {
      link.heldFrom = time + step * (in.next() / 256.0);
      link.heldUntil = link.heldFrom + in.next() / 255.0 * 60;
      link.heldEpochs = static_cast<int>(std::ceil((link.heldUntil - link.heldFrom) / step));
      const uint8_t keep = in.next();
      link.keepOld = keep % 4 == 0 ? keep / 4 % 8 : INT_MAX;
      link.keepNew = keep % 4 == 0 ? keep / 32 % 8 + (keep / 4 % 2) * 40 : INT_MAX;
      ++allowed;
    } else if (k >= 1 && event % 8 == 1 && steady) {
      link.delay = std::max(0.0, link.delay - in.next() / 255.0);
      leastDelay = std::min(leastDelay, link.delay);
      allowed += tenHz ? 3 : 1;
      changed = time;
    } else if (k >= 1 && event % 8 == 2 && steady) {
      // Learnt from a few late epochs, whose jitter may have hidden some
      // of the fall back to its least delay.
      link.delay += in.next() / 255.0 * 3;
      if (link.jitter > 0) allowed += tenHz ? 3 : 1;
      changed = time;
    }
    next = link.Arrival(time + step, arrival, late());
    const uint8_t group = in.next();
    if (group % 4 != 0) continue;
    // Sent between the board's epochs, on the same link: in a hold, at
    // its end (the front of its queue) or among what it queued.
    const bool front = link.Held(time + step) && group % 16 == 4;
    const double sentAt = front ? std::nextafter(link.heldUntil, 0.0) - link.delay : time + step * (in.next() / 256.0);
    if (link.Lost(sentAt, step)) continue;
    const bool held = link.Held(sentAt);
    const double at = std::min(next, link.Arrival(sentAt, std::max(last, arrival), 0));
    // Read with the board's first epoch (a millisecond is one read), before
    // the line has a clock.
    if (at - first < 0.001) continue;
    if (front) {
      // A frame timed to the board's present, read first after the hold.
      const long long present = t0 + static_cast<long long>(std::floor(link.heldUntil / step)) * stepMs;
      if (present > latest + stepMs) {
        ++allowed;
        send(Frame(1074, present, 9, false), link.heldUntil, true);
      }
      continue;
    }
    // How early a frame of the board's step must come to be none of the
    // board's: beyond the filter's allowance, the link's jitter and any
    // rise of its delay (which the filter may not have learnt).
    const double margin = kTolerance + link.jitter +
                          (link.delay - leastDelay) + 0.05 + (at - (sentAt + link.delay));
    const double boardAtSend = sentAt / step;  // in the board's steps from t0
    const long long earliest =
        std::max(latest + 2 * stepMs, t0 + static_cast<long long>(std::ceil(boardAtSend + margin / step)) * stepMs);
    const uint8_t kind = in.next();
    // In a hold's queue one frame at a time: a group in step there is
    // what a link that lost bytes delivers.
    const int count = held ? 1 : 1 + group / 4 % 3;
    long long from = 0;
    switch (kind % 6) {
      case 0: {
        // Off any step a board may have (a whole fraction of a second).
        const long long off = 1 + in.next() % (stepMs - 1);
        from = board + static_cast<int8_t>(in.next()) % 8 * stepMs + (off % 50 == 0 ? off + 1 : off);
        break;
      }
      case 1:
        from = earliest + in.next() % 32 * stepMs;
        // Not a step on from the frame ahead before it: one such frame a
        // step, read apart, is the board's clock after its delay fell for
        // all that tells them apart while the board's own epochs are away.
        if (from == ahead + stepMs) from += stepMs;
        ahead = from + (count - 1) * stepMs;
        break;
      case 2:
        // Behind what passed of the board: a late copy of an epoch the
        // output never got is the board's for all it can tell.
        if (passed.latest == LLONG_MIN) continue;
        from = passed.latest - (count + in.next()) * stepMs;
        break;
      case 3: from = board + (60000 + in.next(3) % 3000000) * (in.next() % 2 != 0 ? 1 : -1); break;
      case 4: from = second += (1 + in.next() % 4) * stepMs; break;
      default: from = in.next(4) % kWeekMs; break;
    }
    // Far ones are no time of the board's on its step whatever the clock
    // does: off it, unless far ahead or behind (across the week's end too).
    if (kind % 6 == 5 && std::llabs(Signed(from, board, kWeekMs)) < 60000) from = board + 60000 + stepMs / 2;
    for (int n = 0; n < count; ++n) {
      const uint8_t how = in.next();
      // A group in step with the board's step, sent together.
      const long long foreign = from + n * stepMs;
      allowed += 1;
      send(Frame((how & 1) != 0 ? 1084 : 1074, foreign, 1 + n, (how & 2) != 0), at, true);
    }
  }
  CHECK(lost <= allowed);
}

void AnySequence(Bytes& in, uint8_t mode) {
  const long long intervalMs = (mode & 2) != 0 ? 100 : 1000;
  Output out(intervalMs);
  long long clock = (mode & 4) != 0 ? kWeekMs - 20000 : in.next(3) % kWeekMs;
  double now = 0;
  long long last = clock;
  // Per type, the times that passed since the passes last went back, the
  // latest (whose epoch more frames may pass with), and how far forward
  // they moved in all since each passed.
  struct Passes {
    std::map<long long, long long> since;  // time -> how far forward the passes had moved when it passed
    long long latest = LLONG_MIN;
    long long forward = 0;
  };
  std::map<int, Passes> byType;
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
    if (p.latest != LLONG_MIN) {
      if (s.field == p.latest) continue;  // another frame of the epoch passing
      const long long moved = Signed(s.field, p.latest, period);
      if (moved < 0) {
        CHECK(-moved > 10000 - intervalMs);
        p.since.clear();  // the passes went back: a clock set back
      }
      p.forward += std::max(0LL, moved);
    }
    // Again only after a clock set back, or once round the day or week.
    const auto before = p.since.find(s.field);
    if (before != p.since.end()) CHECK(p.forward - before->second >= period - 10000);
    p.since[s.field] = p.forward;
    p.latest = s.field;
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
