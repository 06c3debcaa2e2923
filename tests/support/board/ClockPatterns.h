#pragma once
// What boards whose clocks lie send, and what sound boards send across a
// start of their day or week, a clock set back, a jump or an outage: rows of
// frames for the message filter's table and for the hostile board on a pty,
// and the figures that tell how an output fared on each (the board's own
// epochs lost, the longest run of them lost, bad frames passed, frames
// relayed twice). Header-only and free of gtest.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "GNSSFrames.h"
#include "ReceiverFrames.h"

namespace station_test {

constexpr uint32_t kPatternTow = 200000000;  // ms of the GPS week
constexpr uint32_t kPatternSec = 1000;
constexpr uint16_t kPatternWeek = 2000;
// A binary log among the MSM: the compressed range log.
constexpr int kPatternLog = 140;

// One frame: an MSM of `number` (or the range log), its epoch field in ms
// (GLONASS: time of day; the others: time of week), the multiple-message
// bit, and `part` telling frames of one epoch apart. `bad`: none of the
// board's own epochs (a stray, a stale repeat, a second clock). `at`: when
// it arrives, in seconds; below 0: with the frame before.
struct BoardFrame {
  int number;
  uint32_t field;
  bool more = false;
  int part = 0;
  bool bad = false;
  double at = -1;
};

// The bytes of a frame as the board sends it.
inline std::string PatternBytes(const BoardFrame& f) {
  if (f.number == kPatternLog) {
    RangeCmpFields r{0, 0, 1 + f.part};
    return NovatelFrame(kPatternLog, kPatternWeek, static_cast<int32_t>(f.field), RangeCmpBody({r}));
  }
  return MsmFrame(f.number, f.field, 30 + static_cast<size_t>(f.part), f.more);
}

// How an output fared on a row.
struct PatternFigures {
  int lost = 0;       // the board's epochs on the output's grid that did not pass
  int longest = 0;    // the longest run of them, per type in the board's order
  int badPassed = 0;  // frames passed that are none of the board's own
  int repeats = 0;    // frames passed again
  bool operator==(const PatternFigures& o) const {
    return std::tie(lost, longest, badPassed, repeats) == std::tie(o.lost, o.longest, o.badPassed, o.repeats);
  }
};

inline std::string ToString(const PatternFigures& f) {
  return "lost " + std::to_string(f.lost) + ", longest run " + std::to_string(f.longest) + ", bad passed " +
         std::to_string(f.badPassed) + ", repeats " + std::to_string(f.repeats);
}

// A frame's identity: message number, epoch field and part.
using PatternFrameId = std::tuple<int, uint32_t, int>;

inline PatternFrameId IdOf(const BoardFrame& f) { return {f.number, f.field, f.part}; }

// The figures of `relayed` (the frames an output passed, in order) against
// the row's `frames` at an output interval of `intervalMs`.
inline PatternFigures Measure(const std::vector<BoardFrame>& frames, const std::vector<PatternFrameId>& relayed,
                              uint32_t intervalMs) {
  PatternFigures out;
  std::set<PatternFrameId> sound;
  std::map<int, std::vector<uint32_t>> epochs;  // the board's grid epochs per type, in order
  std::set<std::pair<int, uint32_t>> seen;
  for (const BoardFrame& f : frames) {
    if (f.bad) continue;
    sound.insert(IdOf(f));
    if (f.field % intervalMs == 0 && seen.insert({f.number, f.field}).second) epochs[f.number].push_back(f.field);
  }
  std::set<PatternFrameId> once;
  std::set<std::pair<int, uint32_t>> passedEpochs;
  for (const PatternFrameId& id : relayed) {
    if (!once.insert(id).second) ++out.repeats;
    if (sound.count(id) == 0) ++out.badPassed;
    passedEpochs.insert({std::get<0>(id), std::get<1>(id)});
  }
  for (const auto& type : epochs) {
    int run = 0;
    for (uint32_t e : type.second) {
      if (passedEpochs.count({type.first, e}) != 0) {
        run = 0;
        continue;
      }
      ++out.lost;
      out.longest = std::max(out.longest, ++run);
    }
  }
  return out;
}

// A row: the frames, what an output of `interval` seconds should fare, and
// for the rows where it says more, the epoch fields that pass, in order.
struct ClockCase {
  std::string what;
  std::vector<BoardFrame> frames;
  PatternFigures figures;
  std::optional<std::vector<uint32_t>> pass;
  double interval = 1;
  // The row needs its arrival times: a board silent for a while.
  bool paced = false;
};

// `n` frames of `number` a second apart from `from`, each arriving at its
// second when `realTime` (from `t0`).
inline std::vector<BoardFrame> PatternSeconds(int number, uint32_t from, int n, bool realTime = false, double t0 = 0) {
  std::vector<BoardFrame> out;
  for (int k = 0; k < n; ++k) {
    BoardFrame f{number, from + static_cast<uint32_t>(k) * kPatternSec};
    if (realTime) f.at = t0 + k;
    out.push_back(f);
  }
  return out;
}

inline std::vector<uint32_t> PatternFields(const std::vector<BoardFrame>& frames) {
  std::vector<uint32_t> out;
  for (const BoardFrame& f : frames) out.push_back(f.field);
  return out;
}

inline std::vector<BoardFrame> Bad(std::vector<BoardFrame> frames) {
  for (BoardFrame& f : frames) f.bad = true;
  return frames;
}

// Frames of `a` and `b` in turn.
inline std::vector<BoardFrame> InTurn(const std::vector<BoardFrame>& a, const std::vector<BoardFrame>& b) {
  std::vector<BoardFrame> out;
  for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
    if (k < a.size()) out.push_back(a[k]);
    if (k < b.size()) out.push_back(b[k]);
  }
  return out;
}

inline std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 1 Hz board's `n` epochs of MSM4 in real time, with a stray frame every
// `every` epochs: an extra one, or one in place of the board's own, stamped
// `ahead(k)` ms ahead for the k-th.
template <typename Ahead>
std::vector<BoardFrame> WithStrays(int n, int every, bool instead, Ahead ahead) {
  std::vector<BoardFrame> out;
  int k = 0;
  for (int s = 0; s < n; ++s) {
    const uint32_t field = kPatternTow + static_cast<uint32_t>(s) * kPatternSec;
    const bool stray = s % every == every - 1;
    if (!(stray && instead)) out.push_back({1074, field, false, 0, false, static_cast<double>(s)});
    if (stray) out.push_back({1074, field + static_cast<uint32_t>(ahead(k++)), false, 1, true, s + 0.5});
  }
  return out;
}

// How far ahead the strays are at random: 0.2 to 55 hours in whole
// seconds (on the output's grid), from a fixed seed.
struct RandomAhead {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t operator()(int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double hours = 0.2 + 54.8 * static_cast<double>(state >> 11) / 9007199254740992.0;
    return static_cast<uint32_t>(hours * 3600) * kPatternSec;
  }
};

// The rows the issue of lying clocks named, the sound ones beside them.
inline std::vector<ClockCase> ClockCases() {
  const uint32_t t = kPatternTow, s = kPatternSec;
  std::vector<ClockCase> cases;
  const auto first = PatternSeconds(1074, t, 300);
  cases.push_back({"two clocks in turn, the second 100 s ahead", InTurn(first, Bad(PatternSeconds(1074, t + 100 * s, 300))),
                   {}, PatternFields(first)});
  std::vector<BoardFrame> fixed;
  for (int k = 0; k < 300; ++k) fixed.push_back({1074, k % 2 != 0 ? t + 100 * s : t, false, 0, k > 0});
  cases.push_back({"two fixed times in turn", fixed, {}, std::vector<uint32_t>{t}});
  // N, N-99, N-98, N-97, N+1, N-98 ...: the first run behind looks like a
  // clock set back and is followed until N+1 shows the board's clock alive.
  std::vector<BoardFrame> oneThenThree;
  for (uint32_t k = 0; k < 60; ++k) {
    oneThenThree.push_back({1074, t + k * s});
    for (uint32_t old = 99; old > 96; --old) oneThenThree.push_back({1074, t + k * s - old * s, false, 0, true});
  }
  cases.push_back({"one new epoch then three old ones", oneThenThree, {0, 0, 1, 0},
                   std::vector<uint32_t>{t, t - 97 * s} + PatternFields(PatternSeconds(1074, t + s, 59))});
  std::vector<BoardFrame> fourInTurn;
  for (uint32_t f = 3; f < 43; ++f)
    for (uint32_t back = 4; back-- > 0;) fourInTurn.push_back({1074, t + (f - back) * s, false, 0, back != 0 && f > 3});
  cases.push_back({"F-3, F-2, F-1, F in turn, F a second on each time", fourInTurn, {},
                   PatternFields(PatternSeconds(1074, t, 43))});
  std::vector<BoardFrame> loop;
  for (int round = 0; round < 40; ++round)
    for (uint32_t k = 0; k < 4; ++k) loop.push_back({1074, t + k * s, false, 0, round > 0});
  cases.push_back({"the same four epochs over and over", loop, {}, std::vector<uint32_t>{t, t + s, t + 2 * s, t + 3 * s}});
  // The last hour of a day (GLONASS, time of day) and of Sunday (GPS, time
  // of week), with a small time in turn: that is no next day.
  const uint32_t lastHour = 84600 * s;
  for (int number : {1084, 1074}) {
    const auto real = PatternSeconds(number, lastHour, 150);
    cases.push_back({number == 1084 ? "GLONASS in the last hour of a day, a small time in turn"
                                    : "GPS in the last hour of Sunday, a small time in turn",
                     InTurn(real, Bad(PatternSeconds(number, 100 * s, 150))), {}, PatternFields(real)});
  }
  cases.push_back({"the same epoch again and again",
                   {{1074, t}, {1074, t, false, 0, true}, {1074, t, false, 0, true}, {1074, t + s}}, {},
                   std::vector<uint32_t>{t, t + s}});

  // Stray frames, every 10, 30 and 60 epochs of a 1 Hz board in real time:
  // a day ahead or 0.2 to 55 hours ahead at random, beside the board's own
  // epoch or in its place.
  for (int every : {10, 30, 60}) {
    for (bool instead : {false, true}) {
      const std::string how = std::string(instead ? " in place of the board's" : " beside the board's") +
                              ", every " + std::to_string(every) + " epochs";
      cases.push_back({"a day ahead" + how, WithStrays(720, every, instead, [](int) { return 86400 * kPatternSec; }), {}, {}});
      cases.push_back({"0.2 to 55 hours ahead at random" + how, WithStrays(720, every, instead, RandomAhead()), {}, {}});
    }
  }
  // A 10 Hz board, the output at 1 s: after each whole second the tenths of
  // the 1.2 s before come again, then the whole second once more.
  std::vector<BoardFrame> stale;
  for (uint32_t sec = 1; sec <= 21; ++sec) {
    for (uint32_t tenth = 0; tenth < 10; ++tenth) {
      const uint32_t f = t + sec * s + tenth * 100;
      stale.push_back({1074, f});
      if (tenth != 0) continue;
      for (uint32_t back = 12; back > 0; --back) stale.push_back({1074, f - back * 100, false, 0, true});
      stale.push_back({1074, f, false, 0, true});
    }
  }
  cases.push_back({"10 Hz, the tenths of the 1.2 s before and the second again", stale, {}, {}});
  // Each frame of an epoch sent five times: two MSM4 that say more follow,
  // an MSM5 that ends the epoch; and the range log, three satellites a time.
  std::vector<BoardFrame> fives;
  for (uint32_t sec = 0; sec < 20; ++sec)
    for (BoardFrame f : {BoardFrame{1074, t + sec * s, true, 0}, BoardFrame{1074, t + sec * s, true, 1},
                         BoardFrame{1075, t + sec * s, false, 0}, BoardFrame{kPatternLog, t + sec * s, false, 0},
                         BoardFrame{kPatternLog, t + sec * s, false, 1}, BoardFrame{kPatternLog, t + sec * s, false, 2}})
      for (int copy = 0; copy < 5; ++copy) {
        f.bad = copy > 0;
        fives.push_back(f);
      }
  cases.push_back({"each frame of an epoch five times", fives, {}, {}});

  // 10 Hz beside 1 Hz.
  std::vector<BoardFrame> tenHz;
  for (uint32_t k = 0; k < 30; ++k) tenHz.push_back({1074, t + k * 100});
  cases.push_back({"a 10 Hz board thinned to 1 s", tenHz, {}, std::vector<uint32_t>{t, t + s, t + 2 * s}});
  cases.push_back({"a 10 Hz board at 0.1 s", tenHz, {}, PatternFields(tenHz), 0.1});

  // Sound boards.
  std::vector<BoardFrame> back = PatternSeconds(1074, t, 5);
  for (const BoardFrame& f : PatternSeconds(1074, t - 100 * s, 5)) back.push_back(f);
  cases.push_back({"a clock set back 100 s: followed from the third epoch behind", back, {2, 2, 0, 0},
                   PatternFields(PatternSeconds(1074, t, 5)) + PatternFields(PatternSeconds(1074, t - 98 * s, 3))});
  std::vector<BoardFrame> twice = PatternSeconds(1074, t, 30, true);
  for (const BoardFrame& f : PatternSeconds(1074, t - 30 * s, 30, true, 30)) twice.push_back(f);
  for (const BoardFrame& f : PatternSeconds(1074, t - 60 * s, 30, true, 60)) twice.push_back(f);
  cases.push_back({"a clock set back 30 s twice, 30 s apart", twice, {4, 2, 0, 0}, {}});
  std::vector<BoardFrame> jump = PatternSeconds(1074, t, 5);
  for (const BoardFrame& f : PatternSeconds(1074, t + 3600 * s, 5)) jump.push_back(f);
  cases.push_back({"a clock that jumps an hour: followed from the third epoch", jump, {2, 2, 0, 0}, {}});
  const uint32_t week = 604800 * s, day = 86400 * s;
  cases.push_back({"a GPS week starts again", {{1074, week - 2 * s}, {1074, week - s}, {1074, 0}, {1074, s}}, {},
                   std::vector<uint32_t>{week - 2 * s, week - s, 0, s}});
  cases.push_back({"a Galileo week starts again at 10 Hz", {{1094, week - 200}, {1094, week - 100}, {1094, 0}, {1094, 100}},
                   {}, std::vector<uint32_t>{week - 200, week - 100, 0, 100}, 0.1});
  cases.push_back({"a BeiDou week (14 s on) starts again", {{1124, week - 2 * s}, {1124, week - s}, {1124, 0}}, {},
                   std::vector<uint32_t>{week - 2 * s, week - s, 0}});
  cases.push_back({"a GLONASS day (18 s on) starts again", {{1084, day - s}, {1084, 0}, {1084, s}}, {},
                   std::vector<uint32_t>{day - s, 0, s}});
  cases.push_back({"a week starts again after a silence of 50 s",
                   {{1074, week - 10 * s, false, 0, false, 0}, {1074, 40 * s, false, 0, false, 50}, {1074, 41 * s}},
                   {}, std::vector<uint32_t>{week - 10 * s, 40 * s, 41 * s}, 1, true});
  cases.push_back({"a week starts again after a 2-minute outage",
                   {{1074, week - 10 * s, false, 0, false, 0}, {1074, 110 * s, false, 0, false, 120}, {1074, 111 * s}},
                   {}, std::vector<uint32_t>{week - 10 * s, 110 * s, 111 * s}, 1, true});
  cases.push_back({"a week starts again 5 minutes on, no time passing: followed from the third epoch",
                   {{1074, week - 10 * s}, {1074, 300 * s}, {1074, 301 * s}, {1074, 302 * s}, {1074, 303 * s}}, {2, 2, 0, 0},
                   std::vector<uint32_t>{week - 10 * s, 302 * s, 303 * s}});
  cases.push_back({"a second of the week late is behind, not a new week",
                   {{1074, week - s}, {1074, week - 2 * s, false, 0, true}, {1074, s}}, {},
                   std::vector<uint32_t>{week - s, s}});
  cases.push_back({"a late frame of the old week is behind the new one",
                   {{1074, week - s}, {1074, 0}, {1074, week - s, false, 0, true}, {1074, s}}, {},
                   std::vector<uint32_t>{week - s, 0, s}});
  // One type in two frames of an epoch, another system's frame ending it;
  // the whole epoch sent again passes no more.
  const std::vector<BoardFrame> epoch = {{1074, t, true, 0}, {1074, t, true, 1}, {1084, 3600 * s, false}};
  std::vector<BoardFrame> again = epoch;
  for (BoardFrame f : epoch) {
    f.bad = true;
    again.push_back(f);
  }
  again.push_back({1074, t + s});
  cases.push_back({"the frames of one epoch pass whole, once", again, {},
                   std::vector<uint32_t>{t, t, 3600 * s, t + s}});
  std::vector<BoardFrame> more(40, BoardFrame{1074, t, true, 0, true});
  more[0].bad = false;
  cases.push_back({"a frame that says more follow, repeated", more, {}, std::vector<uint32_t>{t}});
  return cases;
}

}  // namespace station_test
