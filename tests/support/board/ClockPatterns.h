#pragma once
// What boards whose clocks lie send, and what sound boards send across a
// start of their day or week, a clock set back, a jump or an outage: rows of
// frames for the message filter's table, its fuzz target and the hostile
// board on a pty, each frame with the moment it arrives, and the figures that
// tell how an output fared on each (the board's own epochs lost, the longest
// run of them lost, bad frames passed, frames relayed twice). Header-only and
// free of gtest.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Message_Name.h"
#include "GNSS_NMEAMessage.h"
#include "ReceiverFrames.h"

namespace station_test {

constexpr uint32_t kPatternTow = 200000000;  // ms of the GPS week
constexpr uint32_t kPatternSec = 1000;
constexpr uint16_t kPatternWeek = 2000;
// A binary log among the MSM: the compressed range log.
constexpr int kPatternLog = 140;
// Sentences without a time of their own: a GSV and a GSA of one group.
constexpr int kPatternGsv = -1;
constexpr int kPatternGsa = -2;

// One frame: an MSM of `number` (or the range log), its epoch field in ms
// (GLONASS: time of day; the others: time of week), the multiple-message
// bit, and `part` telling frames of one epoch apart; or a GSV or GSA
// sentence, `part` of the group the board sends at second `field` / 1000.
// `bad`: none of the board's own epochs (a stray, a stale repeat, a second
// clock). `at`: when it arrives, in seconds; below 0: with the frame before.
// `backlog`: in the first read after the station was held.
struct BoardFrame {
  int number;
  uint32_t field;
  bool more = false;
  int part = 0;
  bool bad = false;
  double at = -1;
  bool backlog = false;
};


inline bool Untimed(const BoardFrame& f) { return f.number < 0; }

// The bytes of a frame as the board sends it. Each sentence of a group
// carries its second, so no two groups are alike.
inline std::string PatternBytes(const BoardFrame& f) {
  if (f.number == kPatternLog) {
    RangeCmpFields r{0, 0, 1 + f.part};
    return NovatelFrame(kPatternLog, kPatternWeek, static_cast<int32_t>(f.field), RangeCmpBody({r}));
  }
  if (Untimed(f)) {
    // The second as the last satellite's azimuth (GSV) or the VDOP (GSA).
    const unsigned second = f.field / kPatternSec;
    const std::string azimuth = std::to_string(100 + second % 360 % 100).substr(1);
    const std::string az = std::to_string(second % 360 / 100) + azimuth;
    const std::string vdop = std::to_string(second / 10 % 10) + "." + std::to_string(second % 10);
    const std::string bodies[] = {
        "GPGSV,3,1,09,01,40,083,46,02,17,308,41,03,07,344,39,04,22," + az + ",45",
        "GPGSV,3,2,09,05,40,083,46,06,17,308,41,07,07,344,39,08,22," + az + ",45",
        "GPGSV,3,3,09,09,40," + az + ",46",
        "GLGSV,2,1,05,65,40,083,46,66,17,308,41,67,07,344,39,68,22," + az + ",45",
        "GLGSV,2,2,05,69,40," + az + ",46",
        "GNGSA,A,3,01,02,03,04,05,06,07,08,09,,,,1.8,1.0," + vdop + ",1",
        "GNGSA,A,3,65,66,67,68,69,,,,,,,,1.8,1.0," + vdop + ",2",
    };
    return NMEASentence(bodies[f.part % 7]);
  }
  return MsmFrame(f.number, f.field, 30 + static_cast<size_t>(f.part), f.more);
}

// The type a filter wants a frame of the row by.
inline Vandra_Module::GNSS_Message_Type PatternType(const BoardFrame& f) {
  namespace Name = Vandra_Module::GNSS_Message_Name;
  if (f.number == kPatternLog) return Name::Log(kPatternLog, "rangecmp");
  if (f.number == kPatternGsv) return Name::Sentence("GPGSV");
  if (f.number == kPatternGsa) return Name::Sentence("GPGSA");
  return Name::RTCM3(f.number);
}

// A frame of a row as the receive path publishes it: an MSM stamped with
// its epoch, the range log with its GPS time, a sentence of the group
// without a time of its own; each with when it came.
inline std::unique_ptr<Vandra_Module::GNSS_Message> PatternMessage(const BoardFrame& f) {
  using namespace Vandra_Module;
  const std::string bytes = PatternBytes(f);
  std::unique_ptr<GNSS_Message> m;
  if (f.number == kPatternLog) {
    m = std::make_unique<GNSS_NovatelMessage>(FrameAll<GNSS_NovatelMessage>(bytes).at(0));
    const long long ms = 315964800000LL + kPatternWeek * 604800000LL + f.field;
    m->time = Vandra::TimePoint(timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000});
  } else if (f.number == kPatternGsv) {
    m = std::make_unique<GNSS_GPGSVMessage>(FrameAll<GNSS_NMEAMessage>(bytes).at(0));
  } else if (f.number == kPatternGsa) {
    m = std::make_unique<GNSS_GPGSAMessage>(FrameAll<GNSS_NMEAMessage>(bytes).at(0));
  } else {
    m = std::make_unique<GNSS_RTCM3Message>(FrameAll<GNSS_RTCM3Message>(bytes).at(0));
    int32_t epoch = 0;
    bool more = false;
    if (GNSS_RTCM3Message::MsmHeader(m->raw, epoch, more)) m->time = GNSS_RTCM3Message::EpochTimePoint(epoch);
  }
  m->arrival = f.at;
  m->backlog = f.backlog;
  return m;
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
// the row's `frames` at an output interval of `intervalMs`. An epoch of the
// board counts lost unless every frame the board sent of it passed; each
// sentence of a group counts as an epoch of its own.
inline PatternFigures Measure(const std::vector<BoardFrame>& frames, const std::vector<PatternFrameId>& relayed,
                              uint32_t intervalMs) {
  PatternFigures out;
  using Type = std::pair<int, int>;  // message number, and the part of a sentence
  std::set<PatternFrameId> sound;
  std::map<Type, std::vector<uint32_t>> epochs;  // the board's grid epochs per type, in order
  std::map<std::pair<Type, uint32_t>, std::set<PatternFrameId>> epochFrames;
  for (const BoardFrame& f : frames) {
    if (f.bad) continue;
    sound.insert(IdOf(f));
    if (f.field % intervalMs != 0) continue;
    const Type type{f.number, Untimed(f) ? f.part : -1};
    std::set<PatternFrameId>& held = epochFrames[{type, f.field}];
    if (held.empty()) epochs[type].push_back(f.field);
    held.insert(IdOf(f));
  }
  std::set<PatternFrameId> once;
  for (const PatternFrameId& id : relayed) {
    if (!once.insert(id).second) ++out.repeats;
    if (sound.count(id) == 0) ++out.badPassed;
  }
  for (const auto& type : epochs) {
    int run = 0;
    for (uint32_t e : type.second) {
      const std::set<PatternFrameId>& held = epochFrames[{type.first, e}];
      if (std::all_of(held.begin(), held.end(), [&once](const PatternFrameId& id) { return once.count(id) != 0; })) {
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
  // The board's step in seconds: frames without an arrival time of their
  // own come that long after the board's epoch before (see Paced).
  double step = 1;
  // Seconds of the host a second of the board's takes: a simulated board
  // run faster gives the filter its pace.
  double pace = 1;
};

// The row with every frame's arrival time: a frame without one comes
// `step` seconds after the frame before when it is the board's own and of
// another epoch than the board's frame before, else with the frame before.
inline std::vector<BoardFrame> Paced(std::vector<BoardFrame> frames, double step) {
  double now = 0;
  const BoardFrame* board = nullptr;  // the board's frame before
  for (BoardFrame& f : frames) {
    if (f.at < 0) f.at = !f.bad && board != nullptr && board->field != f.field ? now + step : now;
    now = f.at;
    if (!f.bad) board = &f;
  }
  return frames;
}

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

// A board's `n` epochs of MSM4 in real time, `stepMs` apart, with a stray
// frame every `every` epochs: an extra one half a step after the board's
// epoch, or one in place of it, stamped `ahead(k)` ms ahead for the k-th.
template <typename Ahead>
std::vector<BoardFrame> WithStrays(int n, int every, bool instead, Ahead ahead, uint32_t stepMs = kPatternSec) {
  std::vector<BoardFrame> out;
  int k = 0;
  for (int e = 0; e < n; ++e) {
    const uint32_t field = kPatternTow + static_cast<uint32_t>(e) * stepMs;
    const double at = e * (stepMs / 1000.0);
    const bool stray = e % every == every - 1;
    if (!(stray && instead)) out.push_back({1074, field, false, 0, false, at});
    if (stray) out.push_back({1074, field + static_cast<uint32_t>(ahead(k++)), false, 1, true, at + stepMs / 2000.0});
  }
  return out;
}

// A 1 Hz board's `n` epochs with, every `every` of them, a burst of three
// frames of a clock a day ahead that runs on, half a second after the
// board's epoch.
inline std::vector<BoardFrame> WithBursts(int n, int every) {
  std::vector<BoardFrame> out;
  for (int e = 0; e < n; ++e) {
    const uint32_t field = kPatternTow + static_cast<uint32_t>(e) * kPatternSec;
    out.push_back({1074, field, false, 0, false, static_cast<double>(e)});
    if (e % every != every - 1) continue;
    for (uint32_t k = 0; k < 3; ++k) out.push_back({1074, field + (86400 + k) * kPatternSec, false, 1, true, e + 0.5});
  }
  return out;
}

// A sound board's MSM4 epochs, `n` of them `stepMs` apart from the
// board's time `from`, the k-th on the link `delay(k)` seconds after its
// time (from 0) but never before the frame before it: a link whose delay
// changes or jitters, a station held (its epochs queued, then read at
// once), as a serial port delivers them.
template <typename Delay>
std::vector<BoardFrame> OnALink(int n, uint32_t stepMs, Delay delay, uint32_t from = kPatternTow) {
  std::vector<BoardFrame> out;
  double latest = 0;
  for (int k = 0; k < n; ++k) {
    const double time = k * (stepMs / 1000.0);
    latest = std::max(latest, time + delay(k));
    out.push_back({1074, from + static_cast<uint32_t>(k) * stepMs, false, 0, false, latest});
  }
  return out;
}

// The delay of a station held from `from` for `seconds`, on a board of
// `stepMs`: what comes meanwhile is read when it goes on.
inline auto Held(double from, double seconds, uint32_t stepMs) {
  return [=](int k) {
    const double time = k * (stepMs / 1000.0);
    return time >= from && time < from + seconds ? from + seconds - time : 0.0;
  };
}

// A link that delays each frame 0 to `most` seconds at random, from a
// fixed seed.
struct Jitter {
  double most;
  uint64_t state = 0x2545F4914F6CDD1Dull;
  double operator()(int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return most * static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Frames apart from a board's clock between its epochs: each of the
// board's frames in `board`, then, half a second after it, frames of the
// times `between(field)` gives.
template <typename Between>
std::vector<BoardFrame> WithBetween(const std::vector<BoardFrame>& board, Between between) {
  std::vector<BoardFrame> out;
  int part = 1;
  for (const BoardFrame& f : board) {
    out.push_back(f);
    for (uint32_t field : between(f.field)) out.push_back({f.number, field, false, part++ % 7 + 1, true, f.at + 0.5});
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
  // N, N-99, N-98, N-97, N+1, N-98 ...: the old ones come with N, and the
  // board's clock never falls silent.
  std::vector<BoardFrame> oneThenThree;
  for (uint32_t k = 0; k < 60; ++k) {
    oneThenThree.push_back({1074, t + k * s});
    for (uint32_t old = 99; old > 96; --old) oneThenThree.push_back({1074, t + k * s - old * s, false, 0, true});
  }
  cases.push_back({"one new epoch then three old ones", oneThenThree, {}, PatternFields(PatternSeconds(1074, t, 60))});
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
  cases.push_back({"10 Hz, the tenths of the 1.2 s before and the second again", stale, {}, {}, 1, 0.1});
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
  cases.push_back({"a 10 Hz board thinned to 1 s", tenHz, {}, std::vector<uint32_t>{t, t + s, t + 2 * s}, 1, 0.1});
  cases.push_back({"a 10 Hz board at 0.1 s", tenHz, {}, PatternFields(tenHz), 0.1, 0.1});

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
                   {}, std::vector<uint32_t>{week - 200, week - 100, 0, 100}, 0.1, 0.1});
  cases.push_back({"a BeiDou week (14 s on) starts again", {{1124, week - 2 * s}, {1124, week - s}, {1124, 0}}, {},
                   std::vector<uint32_t>{week - 2 * s, week - s, 0}});
  cases.push_back({"a GLONASS day (18 s on) starts again", {{1084, day - s}, {1084, 0}, {1084, s}}, {},
                   std::vector<uint32_t>{day - s, 0, s}});
  cases.push_back({"a week starts again after a silence of 50 s",
                   {{1074, week - 10 * s, false, 0, false, 0}, {1074, 40 * s, false, 0, false, 50}, {1074, 41 * s}},
                   {}, std::vector<uint32_t>{week - 10 * s, 40 * s, 41 * s}});
  cases.push_back({"a week starts again after a 2-minute outage",
                   {{1074, week - 10 * s, false, 0, false, 0}, {1074, 110 * s, false, 0, false, 120}, {1074, 111 * s}},
                   {}, std::vector<uint32_t>{week - 10 * s, 110 * s, 111 * s}});
  cases.push_back({"a week starts again 5 minutes on, no time passing: followed from the third epoch",
                   {{1074, week - 10 * s}, {1074, 300 * s}, {1074, 301 * s}, {1074, 302 * s}, {1074, 303 * s}}, {2, 2, 0, 0},
                   std::vector<uint32_t>{week - 10 * s, 302 * s, 303 * s}});
  cases.push_back({"a second of the week late is behind, not a new week",
                   {{1074, week - s}, {1074, week - 2 * s, false, 0, true}, {1074, s, false, 0, false, 2}}, {},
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

  // Strays near the board's time: 1, 5 and 10 s ahead every 10 and 20 s,
  // beside a 1 Hz board for 12 minutes and a 10 Hz one (its output every
  // 0.1 s) for 2.
  for (uint32_t stepMs : {1000u, 100u}) {
    const int perSecond = static_cast<int>(1000 / stepMs);
    for (int every : {10, 20})
      for (uint32_t ahead : {1u, 5u, 10u})
        cases.push_back({"a frame " + std::to_string(ahead) + " s ahead every " + std::to_string(every) + " s beside a " +
                             std::to_string(perSecond) + " Hz board",
                         WithStrays((stepMs == 1000 ? 720 : 120) * perSecond, every * perSecond, false,
                                    [ahead](int) { return ahead * kPatternSec; }, stepMs),
                         {}, {}, stepMs / 1000.0, stepMs / 1000.0});
  }
  for (int every = 10; every <= 14; ++every)
    cases.push_back({"three frames of a clock a day ahead every " + std::to_string(every) + " s beside a 1 Hz board",
                     WithBursts(720, every), {}, {}});
  // Where the line had stood: after a minute of the board, a burst of a
  // clock a day ahead; then each epoch comes with three 100 s old: F,
  // F-100, F-99, F-98.
  std::vector<BoardFrame> replay = WithBursts(60, 60);
  for (uint32_t k = 60; k < 180; ++k) {
    const uint32_t f = t + k * s;
    replay.push_back({1074, f, false, 0, false, static_cast<double>(k)});
    for (uint32_t old = 100; old > 97; --old) replay.push_back({1074, f - old * s, false, 1, true, k + 0.5});
  }
  cases.push_back({"after a burst a day ahead, each epoch F followed by F-100, F-99, F-98", replay, {}, {}});
  // The week's first epoch (time of week 0) in three frames, and a late
  // copy of them after the next epoch.
  std::vector<BoardFrame> weekStart;
  std::vector<uint32_t> weekStartPass;
  for (uint32_t f : {week - 2 * s, week - s, 0u, s, 0u, 2 * s}) {
    const bool copy = weekStart.size() == 12;
    for (BoardFrame frame : {BoardFrame{1074, f, true, 0}, BoardFrame{1074, f, true, 1}, BoardFrame{1094, f, false, 0}}) {
      frame.bad = copy;
      weekStart.push_back(frame);
      if (!copy) weekStartPass.push_back(f);
    }
  }
  cases.push_back({"the week's first epoch in three frames, and a late copy of it", weekStart, {}, weekStartPass});
  // Each second a group of sentences without a time of their own: three
  // GPGSV, two GLGSV and two GNGSA.
  std::vector<BoardFrame> group;
  for (uint32_t k = 0; k < 60; ++k)
    for (int part = 0; part < 7; ++part)
      group.push_back({part < 5 ? kPatternGsv : kPatternGsa, t + k * s, false, part, false, k + 0.2});
  cases.push_back({"a group of GSV and GSA each second", group, {}, {}});
  // An epoch twice: after the board's F to F+5, a second apart, within a
  // second a run of three 1 to 3 s behind, one 10 s behind that, and F to
  // F+2 again; then the board goes on from F+6.
  std::vector<BoardFrame> twiceOver = PatternSeconds(1074, t, 6, true);
  for (uint32_t back : {3u, 13u, 0u})
    for (uint32_t k = 0; k < 3; ++k)
      twiceOver.push_back({1074, t + k * s - back * s, false, 0, true, 5 + 0.1 * static_cast<double>(twiceOver.size() - 5)});
  for (const BoardFrame& f : PatternSeconds(1074, t + 6 * s, 7, true, 6)) twiceOver.push_back(f);
  cases.push_back({"an epoch twice: F to F+5, then F-3 to F-1, F-13 to F-11 and F to F+2 within a second", twiceOver, {}, {}});

  // Stations held for 7 and 16 s, at each second of the span over which
  // the board's pace is measured and right after a line's first epoch, at
  // 1 and 10 Hz: the queued epochs pass, each once, and the board's after
  // them.
  for (uint32_t stepMs : {1000u, 100u}) {
    const std::string hz = stepMs == 1000 ? " at 1 Hz" : " at 10 Hz";
    for (double hold : {7.0, 16.0}) {
      const std::string held = "a station held " + std::to_string(static_cast<int>(hold)) + " s";
      const int n = static_cast<int>(45000 / stepMs);
      cases.push_back({held + " right after the line's first epoch" + hz, OnALink(n, stepMs, Held(0.05, hold, stepMs)),
                       {}, {}, stepMs / 1000.0, stepMs / 1000.0});
      for (int phase = 0; phase < 10; ++phase)
        cases.push_back({held + ", " + std::to_string(phase) + " s into a span of its pace" + hz,
                         OnALink(n, stepMs, Held(10 + phase + 0.05, hold, stepMs)), {}, {}, stepMs / 1000.0,
                         stepMs / 1000.0});
    }
  }
  // A 10 Hz link that delays each frame 0 to 0.9 s; a link's delay that
  // falls by a second, at 10 and 1 Hz; one that rises by 2 s, a frame 2 s
  // ahead every 10 s a minute later.
  cases.push_back({"a 10 Hz board on a link that jitters 0 to 0.9 s", OnALink(3000, 100, Jitter{0.9}), {3, 2, 0, 0}, {}, 0.1, 0.1});
  cases.push_back({"a 10 Hz board whose link's delay falls by 1 s",
                   OnALink(600, 100, [](int k) { return k < 300 ? 1.2 : 0.2; }), {1, 1, 0, 0}, {}, 0.1, 0.1});
  cases.push_back({"a 1 Hz board whose link's delay falls by 1 s",
                   OnALink(60, 1000, [](int k) { return k < 30 ? 1.2 : 0.2; }), {1, 1, 0, 0}, {}});
  std::vector<BoardFrame> rose = OnALink(150, 1000, [](int k) { return k < 30 ? 0.1 : 2.1; });
  for (std::size_t k = 90; k < 150; k += 10) rose.push_back({1074, rose[k].field + 2 * s, false, 1, true, rose[k].at + 0.5});
  std::stable_sort(rose.begin(), rose.end(), [](const BoardFrame& a, const BoardFrame& b) { return a.at < b.at; });
  cases.push_back({"a link's delay that rose by 2 s, then a frame 2 s ahead every 10 s", rose, {}, {}});
  // The board's clock anew after 10 s, frames apart from it between its
  // epochs: replays 100 s old, and a frame a day ahead after each epoch,
  // the clock set back or stepped 100 s.
  auto anew = [](uint32_t from, auto between) {
    std::vector<BoardFrame> frames = OnALink(10, 1000, [](int) { return 0.0; });
    for (const BoardFrame& f : WithBetween(OnALink(60, 1000, [](int) { return 10.0; }, from), between)) frames.push_back(f);
    return frames;
  };
  const auto replays = [](uint32_t f) { return std::vector<uint32_t>{f - 100 * kPatternSec, f - 99 * kPatternSec, f - 98 * kPatternSec}; };
  const auto dayAhead = [](uint32_t f) { return std::vector<uint32_t>{f + 86400 * kPatternSec}; };
  cases.push_back({"the board anew after 10 s, each epoch F followed by F-100, F-99, F-98", anew(t + 3000 * s, replays),
                   {2, 2, 0, 0}, {}});
  cases.push_back({"the board set back 100 s, a frame a day ahead after each epoch", anew(t - 90 * s, dayAhead), {2, 2, 0, 0}, {}});
  cases.push_back({"the board stepped 100 s, a frame a day ahead after each epoch", anew(t + 110 * s, dayAhead), {2, 2, 0, 0}, {}});
  // The board's next two epochs' times together half a second after every
  // tenth of its epochs: no delay of its link fell, so no run of them
  // passes.
  cases.push_back({"every tenth epoch followed by the next two epochs' times together",
                   WithBetween(OnALink(120, 1000, [](int) { return 0.0; }),
                               [](uint32_t f) {
                                 if ((f - kPatternTow) % (10 * kPatternSec) != 9 * kPatternSec) return std::vector<uint32_t>{};
                                 return std::vector<uint32_t>{f + kPatternSec, f + 2 * kPatternSec};
                               }),
                   {}, {}});
  // A simulated board four times as fast as the host: a line whose first
  // epochs came queued (ten at 10 Hz read at once) before the board went
  // to 1 Hz learns its pace from the next; at 10 Hz, epochs the host's
  // loop reads up to 50 ms late, two of the board's steps.
  std::vector<BoardFrame> queuedFast;
  for (uint32_t k = 0; k < 10; ++k) queuedFast.push_back({1074, t + k * 100, false, 0, false, 0.23});
  for (uint32_t k = 1; k <= 60; ++k) queuedFast.push_back({1074, t + k * s, false, 0, false, 0.25 * k});
  cases.push_back({"a board four times as fast, its first epochs at 10 Hz read at once, then 1 Hz", queuedFast, {}, {}, 1, 1,
                   0.25});
  std::vector<BoardFrame> loopLate = OnALink(50, 100, Jitter{0.2});
  Jitter late{0.2};
  for (uint32_t k = 1; k <= 120; ++k)
    loopLate.push_back({1074, t + 4 * s + k * s, false, 0, false, std::max(loopLate.back().at, 4.0 + k + late(0))});
  for (BoardFrame& f : loopLate) f.at *= 0.25;
  cases.push_back({"a board four times as fast at 10 Hz, then 1 Hz, read up to 50 ms late", loopLate, {}, {}, 1, 1, 0.25});
  // A simulated 1 Hz board ten or four times as fast, the station held a
  // few seconds (a busy host) in a span of its pace or right after a
  // line's first epochs: the pace stays the board's, and no epoch is taken
  // for early ever after.
  auto fastHeld = [](double pace, int from, double seconds) {
    std::vector<BoardFrame> frames = OnALink(120, 1000, [](int) { return 0.0; });
    for (BoardFrame& f : frames) f.at *= pace;
    for (BoardFrame& f : frames)
      if (f.at >= from * pace && f.at < from * pace + seconds) f.at = from * pace + seconds;
    return frames;
  };
  cases.push_back({"a board ten times as fast, held 3 s 13 s into its time", fastHeld(0.1, 13, 2.96), {}, {}, 1, 1, 0.1});
  cases.push_back({"a board ten times as fast, held 2.4 s after the line's first epoch", fastHeld(0.1, 1, 2.4), {}, {}, 1, 1,
                   0.1});
  cases.push_back({"a board four times as fast, held 2.4 s after the line's third epoch", fastHeld(0.25, 3, 2.36), {}, {}, 1,
                   1, 0.25});
  // A group of GSV and GSA a second whose bursts come across a slot's
  // boundary of the filter's clock, a little early or late.
  std::vector<BoardFrame> jittered;
  Jitter across{0.04};
  for (uint32_t k = 0; k < 90; ++k) {  // each group's sentences unlike those of any other
    const double at = k + 0.98 + across(0);
    for (int part = 0; part < 7; ++part)
      jittered.push_back({part < 5 ? kPatternGsv : kPatternGsa, t + k * s, false, part, false, at + 0.001 * part});
  }
  cases.push_back({"a group of GSV and GSA each second, its bursts across a slot's boundary", jittered, {}, {}});

  // Frames of another clock among a line's first: a clock 0.1 s before the
  // board's whole seconds, three of its frames a second apart, the line's
  // first among them; four of a clock 0.3 s ahead; then the board alone.
  auto secondClockFirst = [](int n, int offsetMs, int foreign) {
    std::vector<BoardFrame> frames;
    for (int k = 0; k < n; ++k) {
      const uint32_t field = kPatternTow + static_cast<uint32_t>(k) * kPatternSec;
      if (k < foreign)
        frames.push_back({1074, field - kPatternSec + offsetMs, false, 1, true, k + offsetMs / 1000.0});
      frames.push_back({1074, field, false, 0, false, 1.0 + k});
    }
    return frames;
  };
  cases.push_back({"three frames 0.1 s before the board's seconds among a line's first, then an hour of the board",
                   secondClockFirst(3600, 900, 3), {}, {}});
  cases.push_back({"four frames 0.3 s ahead of the board's seconds among a line's first, then ten minutes of it",
                   secondClockFirst(600, 300, 4), {}, {}});
  // The next 30 s of the board's times in one write, once a minute beside
  // a 1 Hz board, and 300 of them beside a 10 Hz one; eight at a line's
  // start, half a second after its first epoch.
  auto nextTogether = [](int n, uint32_t stepMs, int every, int count) {
    std::vector<BoardFrame> frames = OnALink(n, stepMs, [](int) { return 0.0; });
    std::vector<BoardFrame> out;
    for (std::size_t e = 0; e < frames.size(); ++e) {
      out.push_back(frames[e]);
      if (e % static_cast<std::size_t>(every) != 0) continue;
      for (int k = 1; k <= count; ++k)
        out.push_back({1074, frames[e].field + static_cast<uint32_t>(k) * stepMs, false, 1 + k % 6, true,
                       frames[e].at + stepMs / 2000.0});
    }
    return out;
  };
  cases.push_back({"the next 30 s in one write once a minute beside a 1 Hz board", nextTogether(240, 1000, 60, 30), {}, {}});
  cases.push_back({"the next 30 s in one write beside a 10 Hz board", nextTogether(900, 100, 300, 300), {}, {}, 0.1, 0.1});
  cases.push_back({"eight times ahead in one write half a second after a line's first epoch", nextTogether(60, 1000, 1000, 8),
                   {}, {}});
  // A frame timed to the board's present, first in the read after the
  // station was held 30 s, then 60 s (the read that ends a hold is a
  // backlog).
  auto presentFirst = [](std::vector<std::pair<double, double>> holds) {
    std::vector<BoardFrame> frames = OnALink(180, 1000, [holds](int k) {
      for (const auto& h : holds)
        if (k >= h.first && k < h.first + h.second) return h.first + h.second - k;
      return 0.0;
    });
    std::vector<BoardFrame> out;
    for (BoardFrame f : frames) {
      for (const auto& h : holds)
        if (f.at == h.first + h.second && (out.empty() || out.back().at != f.at))
          out.push_back({1074, kPatternTow + static_cast<uint32_t>(f.at) * kPatternSec, false, 5, true, f.at, true});
      f.backlog = !out.empty() && out.back().at == f.at && out.back().backlog;
      out.push_back(f);
    }
    return out;
  };
  cases.push_back({"a frame timed to the board's present first in the read after holds of 30 and 60 s",
                   presentFirst({{10.05, 30}, {70.05, 60}}), {}, {}});
  // A 10 Hz board while the station is held 60 s, its link keeping only
  // some of what the board sent meanwhile: the newest 41 s (a buffer that
  // drops the oldest), the oldest 41 s (one that drops the newest), or, as
  // the board simulator's link does, a few of the oldest and the newest.
  auto heldLossy = [](int keepOld, int keepNew) {
    const double from = 10.05, seconds = 60;
    std::vector<BoardFrame> out;
    int held = 0;
    const int span = static_cast<int>(seconds * 10);
    for (const BoardFrame& f : OnALink(1000, 100, Held(from, seconds, 100))) {
      const bool queued = f.at == from + seconds;
      if (queued && f.field != kPatternTow + static_cast<uint32_t>(std::lround((from + seconds) * 10)) * 100) {
        const int k = held++;
        if (k >= keepOld && k < span - keepNew) continue;
      }
      BoardFrame g = f;
      g.backlog = queued;
      out.push_back(g);
    }
    return out;
  };
  cases.push_back({"a 10 Hz board held 60 s on a link that kept the newest 41 s", heldLossy(0, 410), {1, 1, 0, 0}, {}, 0.1,
                   0.1});
  cases.push_back({"a 10 Hz board held 60 s on a link that kept the oldest 41 s", heldLossy(410, 0), {}, {}, 0.1, 0.1});
  cases.push_back({"a 10 Hz board held 60 s on a link that kept its oldest 2 s and newest 39 s", heldLossy(20, 390),
                   {1, 1, 0, 0}, {}, 0.1, 0.1});
  // A frame 5 s ahead every 10 s beside a 10 Hz board read up to 50 ms
  // late, as a busy host's loop reads it.
  {
    std::vector<BoardFrame> strays = OnALink(600, 100, Jitter{0.05});
    std::vector<BoardFrame> out;
    for (std::size_t e = 0; e < strays.size(); ++e) {
      out.push_back(strays[e]);
      if (e % 100 == 50) out.push_back({1074, strays[e].field + 5 * kPatternSec, false, 1, true, strays[e].at + 0.05});
    }
    std::stable_sort(out.begin(), out.end(), [](const BoardFrame& a, const BoardFrame& b) { return a.at < b.at; });
    cases.push_back({"a frame 5 s ahead every 10 s beside a 10 Hz board read up to 50 ms late", out, {}, {}, 0.1, 0.1});
  }
  // A busy host: a line's first 90 s read up to 1.5 s late, in bunches; a
  // board restarted on its port 14 s on, after the old board's last
  // epochs came 4 s late.
  cases.push_back({"a 1 Hz board read up to 1.5 s late for 90 s", OnALink(90, 1000, Jitter{1.5}), {3, 1, 0, 0}, {}});
  {
    std::vector<BoardFrame> restarted = OnALink(30, 1000, [](int k) { return k >= 20 ? 4.0 : 0.0; });
    for (BoardFrame f : OnALink(30, 1000, [](int) { return 0.0; }, kPatternTow + 44 * kPatternSec)) {
      f.at += 44;
      restarted.push_back(f);
    }
    cases.push_back({"a board restarted on its port 14 s on, its old epochs having come 4 s late", restarted, {2, 2, 0, 0},
                     {}});
  }
  for (ClockCase& c : cases) c.frames = Paced(std::move(c.frames), c.step);
  return cases;
}

}  // namespace station_test
