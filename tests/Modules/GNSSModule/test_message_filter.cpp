// Message filters: which messages pass at which interval, the lost-message
// warning, merging the filters of several consumers, the JSON and text
// forms, and the exact contents of the two presets.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "GNSSMessage_Filter.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_NovatelMessage.h"
#include "GNSS_RTCM3Classes.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"

using namespace Vandra_Module;
using T = GNSS_Message_Type;

namespace {

const T kGGA(T::NMEA, "GPGGA", "gpgga", T::ABNone);
const T kGSV(T::NMEA, "GPGSV", "gpgsv", T::ABNone);
const T kRange(T::Novatel, 140, "rangecmp", T::ABBinary);

GNSS_NovatelMessage At(const T& type, double seconds) {
  GNSS_NovatelMessage m;
  m.messageType = type;
  const long long us = std::llround(seconds * 1e6);
  m.time = Vandra::TimePoint(timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000});
  return m;
}

GNSSMessage_Filter Of(std::initializer_list<std::pair<T, double>> entries) {
  GNSSMessage_Filter f;
  for (const auto& e : entries) f.want(e.first, e.second);
  return f;
}

// Which of the time stamps pass, in order, through one filter.
std::vector<double> Passing(GNSSMessage_Filter& f, const T& type, const std::vector<double>& stamps) {
  std::vector<double> out;
  for (double s : stamps)
    if (f.check(At(type, s))) out.push_back(s);
  return out;
}

// A row of a table: the stamps of `type` that a filter wanting it every
// `interval` seconds sees, in order, and those that pass.
struct PassCase {
  const char* what;
  double interval;
  std::vector<double> stamps;
  std::vector<double> pass;
};

void ExpectPassing(const T& type, const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    GNSSMessage_Filter f = Of({{type, c.interval}});
    EXPECT_EQ(Passing(f, type, c.stamps), c.pass) << c.what;
  }
}

}  // namespace

TEST(MessageFilter, PassesWholeMultiplesOfTheInterval) {
  T::Init();
  ExpectPassing(kGGA, {
      {"5 s GGA from a 1 Hz board", 5, {0, 1, 2, 3, 4, 5, 6, 9, 10, 11}, {0, 5, 10}},
      {"0.2 s", 0.2, {12.4, 12.5, 12.6, 12.7, 12.8}, {12.4, 12.6, 12.8}},
      {"1.001 s is 1000 ms once truncated", 1.001, {7, 8, 8.5}, {7, 8}},
      {"just below 1 ms: not wanted", 0.000999, {0, 1, 2}, {}},
      {"negative: not wanted", -1, {0, 1}, {}},
      {"NaN: not wanted", std::nan(""), {0, 1}, {}},
      {"beyond any count: only time 0", 1e300, {0, 1e9}, {0}},
      {"GPS-scale stamps", 1, {1525910400.0, 1525910400.5, 1525910401.0}, {1525910400.0, 1525910401.0}},
      {"half milliseconds round away from zero", 0.005, {0.0045, 0.0044}, {0.0045}},
  });

  // A type that is not wanted never passes, even once it has passed before.
  GNSSMessage_Filter f = Of({{kGGA, 1}});
  EXPECT_TRUE(f.check(At(kGGA, 1)));
  f.clear();
  EXPECT_FALSE(f.check(At(kGGA, 2)));
  EXPECT_FALSE(f.check(At(kRange, 2)));
  // Disabled: everything passes, wanted or not.
  f.enable = false;
  EXPECT_TRUE(f.check(At(kRange, 2.5)));
  // A type read from text matches the table's type of the same name.
  GNSSMessage_Filter parsed = Of({{T::Parse("rangecmp.b"), 1}});
  EXPECT_TRUE(parsed.check(At(T(T::Novatel, 140), 3)));
}

// Messages without a time of their own (stamped 0) are spaced by the
// filter's clock: once per interval slot, per type and per satellite, the
// untimed messages of one burst counted at the burst's start.
TEST(MessageFilter, MessagesWithoutTimeAreSpacedPerTypeAndSatellite) {
  T::Init();
  const T k1005(T::RTCM3, 1005, "rtcm1005", T::ABBinary);
  const T k1019(T::RTCM3, 1019, "rtcm1019", T::ABBinary);
  const T k1077(T::RTCM3, 1077, "rtcm1077", T::ABBinary);
  struct Arrival {
    double at;  // on the filter's clock
    T type;
    int satellite;  // 0: none
  };
  struct Case {
    const char* what;
    std::vector<std::pair<T, double>> wants;
    std::vector<Arrival> arrivals;
    std::vector<double> pass;  // the clock times of those that pass
  };
  // A board at 1 Hz for `seconds` from `from`: one message a second.
  auto everySecond = [](const T& type, int satellite, double from, int seconds) {
    std::vector<Arrival> out;
    for (int s = 0; s < seconds; ++s) out.push_back({from + s, type, satellite});
    return out;
  };
  auto join = [](std::vector<Arrival> a, const std::vector<Arrival>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
    return a;
  };
  const Case cases[] = {
      {"station message at 60 s from a 1 Hz board: one a minute",
       {{k1005, 60}},
       everySecond(k1005, 0, 1000.25, 180),
       {1000.25, 1020.25, 1080.25, 1140.25}},
      {"at 1 s every one passes", {{k1005, 1}}, everySecond(k1005, 0, 7.5, 4), {7.5, 8.5, 9.5, 10.5}},
      {"all at one instant: the first", {{k1005, 1}}, {{3, k1005, 0}, {3, k1005, 0}, {3, k1005, 0}}, {3}},
      {"each satellite on its own: G07 rising later is not held back by G05",
       {{k1019, 5}},
       join(everySecond(k1019, 5, 100.25, 12), everySecond(k1019, 7, 102.5, 10)),
       {100.25, 102.5, 105.25, 105.5, 110.25, 110.5}},
      {"a burst across a slot boundary passes whole",
       {{k1019, 5}},
       {{104.95, k1019, 5}, {104.98, k1019, 7}, {105.02, k1019, 9}, {105.04, k1019, 9}, {105.95, k1019, 5},
        {105.98, k1019, 7}, {106.02, k1019, 9}},
       {104.95, 104.98, 105.02, 105.95, 105.98, 106.02}},
      {"types apart: an MSM7 does not use up the station message's slot",
       {{k1005, 10}, {k1077, 1}},
       join(everySecond(k1005, 0, 0.5, 11), everySecond(k1077, 0, 0.5, 3)),
       {0.5, 0.5, 1.5, 2.5, 10.5}},
      {"not wanted: never", {{k1005, 0}}, everySecond(k1005, 0, 1, 3), {}},
  };
  for (const Case& c : cases) {
    GNSSMessage_Filter f;
    for (const auto& w : c.wants) f.want(w.first, w.second);
    double now = 0;
    f.clock = [&now] { return now; };
    std::vector<double> passed;
    for (const Arrival& a : c.arrivals) {
      GNSS_RTCM1019Message m;  // any message class: the satellite is what counts
      m.messageType = a.type;
      m.SatelliteId = a.satellite;
      m.valid = true;
      now = a.at;
      if (f.check(m)) passed.push_back(a.at);
    }
    EXPECT_EQ(passed, c.pass) << c.what;
  }

  // Without a clock of its own the filter takes the steady clock: messages
  // at one instant pass once.
  GNSSMessage_Filter steady;
  steady.want(k1005, 60);
  GNSS_RTCM1005Message m;
  m.messageType = k1005;
  EXPECT_TRUE(steady.check(m));
  EXPECT_FALSE(steady.check(m));
  // A filter built anew from the same settings starts over.
  steady = Of({{k1005, 60}});
  EXPECT_TRUE(steady.check(m));
}

// A filter that has checked messages follows every later change of its
// wants, and a copy keeps its own last times.
TEST(MessageFilter, ChecksFollowEveryChangeOfTheWants) {
  T::Init();
  GNSSMessage_Filter f = Of({{kGGA, 1}, {kRange, 1}});
  ASSERT_TRUE(f.check(At(kGGA, 1)));
  ASSERT_TRUE(f.check(At(kRange, 1)));
  ASSERT_FALSE(f.check(At(kGSV, 1)));

  f.want(kGGA, 5);  // in place
  EXPECT_FALSE(f.check(At(kGGA, 2)));
  EXPECT_TRUE(f.check(At(kGGA, 5)));
  f.want(kRange, 3);
  EXPECT_FALSE(f.check(At(kRange, 4)));
  EXPECT_TRUE(f.check(At(kRange, 6)));
  f.drop(kRange);
  EXPECT_FALSE(f.check(At(kRange, 9)));
  f.drop(kRange);  // not listed: nothing changes
  EXPECT_TRUE(f.check(At(kGGA, 10)));
  f.want(kGSV, 1.0);
  EXPECT_TRUE(f.check(At(kGSV, 9)));
  f.clear();
  f.want(kRange, 1);
  EXPECT_FALSE(f.check(At(kGSV, 10)));
  EXPECT_TRUE(f.check(At(kRange, 10)));
  f = Of({{kGSV, 2}});  // the whole filter assigned
  EXPECT_FALSE(f.check(At(kRange, 12)));
  EXPECT_TRUE(f.check(At(kGSV, 12)));

  // A copy records its passes in its own last times, not its source's; a
  // moved-from filter is left clean and writes none of the times it gave
  // away. The previous time in each warning shows whose times were read.
  station_test::LogCapture log;
  GNSSMessage_Filter copy = f;
  EXPECT_TRUE(copy.check(At(kGSV, 14)));  // in step for the copy: no warning
  EXPECT_TRUE(f.check(At(kGSV, 14)));     // in step for the source: no warning
  EXPECT_TRUE(copy.check(At(kGSV, 16)));
  GNSSMessage_Filter moved = std::move(copy);
  EXPECT_TRUE(moved.check(At(kGSV, 18)));  // the times came along: no warning
  EXPECT_TRUE(copy.wanted().empty() && copy.enable && copy.Describe.IsNull());
  copy.want(kGSV, 2);
  EXPECT_TRUE(copy.check(At(kGSV, 30)));   // 30 after 0
  EXPECT_TRUE(moved.check(At(kGSV, 24)));  // 24 after 18, not after 30
  f.Clean();
  f.want(kGSV, 2);
  EXPECT_TRUE(f.check(At(kGSV, 16)));  // 16 after 0
  EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"[Warning] GPGSV Message lost 30.00 0.00 2.00\n",
                                                    "[Warning] GPGSV Message lost 24.00 18.00 2.00\n",
                                                    "[Warning] GPGSV Message lost 16.00 0.00 2.00\n"}));
}

TEST(MessageFilter, WarnsOnceForEachGapLongerThanTheInterval) {
  T::Init();
  station_test::LogCapture log;
  GNSSMessage_Filter f = Of({{kRange, 1}});
  // First message after 0: one warning. 10 -> 11: in step. 11 -> 13: lost.
  EXPECT_EQ(Passing(f, kRange, {10, 11, 13, 14}), (std::vector<double>{10, 11, 13, 14}));
  EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"[Warning] RANGECMP.B Message lost 10.00 0.00 1.00\n",
                                                    "[Warning] RANGECMP.B Message lost 13.00 11.00 1.00\n"}));
  EXPECT_EQ(log.Lines().at(0).level, 400);

  // A gap of exactly the interval plus 1 ms is in step; time 0 never warns.
  station_test::LogCapture quiet;
  GNSSMessage_Filter ms = Of({{kRange, 0.001}});
  EXPECT_TRUE(ms.check(At(kRange, 0)));
  EXPECT_TRUE(ms.check(At(kRange, 0.002)));
  EXPECT_TRUE(quiet.Bodies().empty());
}

// A board whose times go back, repeat older epochs or jump far ahead: each
// epoch passes once, and the board's times are followed again once they
// run consistently (three epochs) behind a stray one. The board's binary
// logs carry the GPS time whole.
TEST(MessageFilter, TimesThatGoBackPassOnceAndSoundTimesAreFollowedAgain) {
  T::Init();
  const double gps = 1525910400;  // week 2000, on every grid below
  ExpectPassing(kRange, {
      {"in step", 1, {gps, gps + 1, gps + 2}, {gps, gps + 1, gps + 2}},
      {"several logs of one epoch all pass", 1, {gps, gps, gps + 1, gps + 1}, {gps, gps, gps + 1, gps + 1}},
      {"but not once a log of another time came", 1, {gps, gps, gps + 1, gps, gps + 1}, {gps, gps, gps + 1}},
      {"older epochs mixed in pass no more", 1,
       {gps, gps - 5, gps + 1, gps - 4, gps + 2, gps - 3, gps + 3}, {gps, gps + 1, gps + 2, gps + 3}},
      {"two epochs behind are not yet the board's time", 1,
       {gps, gps + 1, gps + 2, gps - 8, gps - 7, gps + 3}, {gps, gps + 1, gps + 2, gps + 3}},
      {"one stamped a day ahead: followed back after three epochs", 1,
       {gps, gps + 1, gps + 86400, gps + 2, gps + 3, gps + 4, gps + 5},
       {gps, gps + 1, gps + 86400, gps + 4, gps + 5}},
      {"a clock set back to week 0: followed after three epochs", 1,
       {gps, gps + 1, 315964800, 315964801, 315964802, 315964803}, {gps, gps + 1, 315964802, 315964803}},
      {"a run that goes back within itself starts over", 1,
       {gps, gps - 50, gps - 49, gps - 60, gps - 59, gps - 58, gps - 57}, {gps, gps - 58, gps - 57}},
      {"the run counts epochs, not messages", 1,
       {gps, gps - 5, gps - 5, gps - 5, gps - 4, gps - 3}, {gps, gps - 3}},
      {"the run counts times off the grid too", 5,
       {gps, gps + 86400, gps + 1, gps + 2, gps + 3, gps + 4, gps + 5}, {gps, gps + 86400, gps + 5}},
      {"set back twice in a row: the second time takes six epochs", 1,
       {gps, gps - 100, gps - 99, gps - 98, gps - 97, gps - 200, gps - 199, gps - 198, gps - 197, gps - 196,
        gps - 195, gps - 194},
       {gps, gps - 98, gps - 97, gps - 195, gps - 194}},
      {"a week of GPS time is no period", 1, {gps + 604799, gps + 1}, {gps + 604799}},
  });
}

namespace {

// An MSM frame as the receive path publishes it: the epoch field `field`
// (ms: GLONASS time of day, the others time of week) and the
// multiple-message bit `more`, stamped with its epoch.
GNSS_RTCM3Message Msm(int number, uint32_t field, bool more = false) {
  GNSS_RTCM3Message m =
      station_test::FrameAll<GNSS_RTCM3Message>(station_test::MsmFrame(number, field, 30, more)).at(0);
  int32_t epoch = 0;
  bool ignored = false;
  EXPECT_TRUE(GNSS_RTCM3Message::MsmHeader(m.raw, epoch, ignored));
  m.time = GNSS_RTCM3Message::EpochTimePoint(epoch);
  return m;
}

struct BoardFrame {
  int number;
  uint32_t field;  // ms
  bool more = false;
};

// What the board's clocks make: a row of frames and the fields that pass.
struct ClockCase {
  std::string what;
  std::vector<BoardFrame> frames;
  std::vector<uint32_t> pass;
  double interval = 1;
};

constexpr uint32_t kTow = 200000000;  // ms of the GPS week
constexpr uint32_t kSec = 1000;

// `n` frames of `number` a second apart from `from`.
std::vector<BoardFrame> Seconds(int number, uint32_t from, int n) {
  std::vector<BoardFrame> out;
  for (int k = 0; k < n; ++k) out.push_back({number, from + static_cast<uint32_t>(k) * kSec});
  return out;
}

std::vector<uint32_t> Fields(const std::vector<BoardFrame>& frames) {
  std::vector<uint32_t> out;
  for (const BoardFrame& f : frames) out.push_back(f.field);
  return out;
}

// Frames of `a` and `b` in turn.
std::vector<BoardFrame> InTurn(const std::vector<BoardFrame>& a, const std::vector<BoardFrame>& b) {
  std::vector<BoardFrame> out;
  for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
    if (k < a.size()) out.push_back(a[k]);
    if (k < b.size()) out.push_back(b[k]);
  }
  return out;
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The board clock patterns: what a board whose clocks lie sends, and what
// a sound board sends across a start of its day or week, a clock set back
// or one frame stamped far ahead.
std::vector<ClockCase> ClockCases() {
  std::vector<ClockCase> cases;
  const auto later = Seconds(1074, kTow + 100 * kSec, 300);
  cases.push_back({"two clocks in turn, the second 100 s ahead", InTurn(Seconds(1074, kTow, 300), later),
                   std::vector<uint32_t>{kTow} + Fields(later)});
  std::vector<BoardFrame> fixed;
  for (int k = 0; k < 300; ++k) fixed.push_back({1074, k % 2 != 0 ? kTow + 100 * kSec : kTow});
  cases.push_back({"two fixed times in turn", fixed, {kTow, kTow + 100 * kSec}});
  // N, N-99, N-98, N-97, N+1, N-98 ...: the first run behind looks like a
  // clock set back and is followed once; from then on it takes six epochs.
  std::vector<BoardFrame> oneThenThree;
  for (uint32_t k = 0; k < 60; ++k) {
    oneThenThree.push_back({1074, kTow + k * kSec});
    for (uint32_t old = 99; old > 96; --old) oneThenThree.push_back({1074, kTow + k * kSec - old * kSec});
  }
  const auto newOnes = Fields(Seconds(1074, kTow + kSec, 59));
  cases.push_back({"one new epoch then three old ones", oneThenThree,
                   std::vector<uint32_t>{kTow, kTow - 97 * kSec} + newOnes});
  std::vector<BoardFrame> fourInTurn;
  for (uint32_t f = 3; f < 43; ++f)
    for (uint32_t back = 4; back-- > 0;) fourInTurn.push_back({1074, kTow + (f - back) * kSec});
  cases.push_back({"F-3, F-2, F-1, F in turn, F a second on each time", fourInTurn, Fields(Seconds(1074, kTow, 43))});
  std::vector<BoardFrame> loop;
  for (int round = 0; round < 40; ++round)
    for (uint32_t k = 0; k < 4; ++k) loop.push_back({1074, kTow + k * kSec});
  cases.push_back({"the same four epochs over and over: followed back once, as a clock set back", loop,
                   {kTow, kTow + kSec, kTow + 2 * kSec, kTow + 3 * kSec, kTow + 2 * kSec, kTow + 3 * kSec}});
  // The last hour of a day (GLONASS, time of day) and of Sunday (GPS, time
  // of week), with a small time in turn: that is no next day.
  const uint32_t lastHour = 84600 * kSec;
  cases.push_back({"GLONASS in the last hour of a day, a small time in turn",
                   InTurn(Seconds(1084, lastHour, 150), Seconds(1084, 100 * kSec, 150)),
                   Fields(Seconds(1084, lastHour, 150))});
  cases.push_back({"GPS in the last hour of Sunday, a small time in turn",
                   InTurn(Seconds(1074, lastHour, 150), Seconds(1074, 100 * kSec, 150)),
                   Fields(Seconds(1074, lastHour, 150))});
  cases.push_back({"the same epoch again and again", {{1074, kTow}, {1074, kTow}, {1074, kTow}, {1074, kTow + kSec}},
                   {kTow, kTow + kSec}});

  // Sound boards.
  std::vector<BoardFrame> tenHz;
  for (uint32_t k = 0; k < 30; ++k) tenHz.push_back({1074, kTow + k * 100});
  cases.push_back({"a 10 Hz board thinned to 1 s", tenHz, {kTow, kTow + kSec, kTow + 2 * kSec}});
  cases.push_back({"a 10 Hz board at 0.1 s", tenHz, Fields(tenHz), 0.1});
  std::vector<BoardFrame> back = Seconds(1074, kTow, 5);
  for (const BoardFrame& f : Seconds(1074, kTow - 100 * kSec, 5)) back.push_back(f);
  cases.push_back({"a clock set back 100 s: followed from the third epoch behind", back,
                   Fields(Seconds(1074, kTow, 5)) + Fields(Seconds(1074, kTow - 98 * kSec, 3))});
  std::vector<BoardFrame> ahead = Seconds(1074, kTow, 5);
  ahead.push_back({1074, kTow + 5 * kSec + 86400 * kSec});
  for (const BoardFrame& f : Seconds(1074, kTow + 5 * kSec, 5)) ahead.push_back(f);
  cases.push_back({"one frame a day ahead: followed again from the third epoch behind it", ahead,
                   Fields(Seconds(1074, kTow, 5)) + std::vector<uint32_t>{kTow + 5 * kSec + 86400 * kSec} +
                       Fields(Seconds(1074, kTow + 7 * kSec, 3))});
  const uint32_t week = 604800 * kSec, day = 86400 * kSec;
  cases.push_back({"a GPS week starts again",
                   {{1074, week - 2 * kSec}, {1074, week - kSec}, {1074, 0}, {1074, kSec}},
                   {week - 2 * kSec, week - kSec, 0, kSec}});
  cases.push_back({"a Galileo week starts again at 10 Hz",
                   {{1094, week - 200}, {1094, week - 100}, {1094, 0}, {1094, 100}},
                   {week - 200, week - 100, 0, 100}, 0.1});
  cases.push_back({"a BeiDou week (14 s on) starts again",
                   {{1124, week - 2 * kSec}, {1124, week - kSec}, {1124, 0}}, {week - 2 * kSec, week - kSec, 0}});
  cases.push_back({"a GLONASS day (18 s on) starts again",
                   {{1084, day - kSec}, {1084, 0}, {1084, kSec}}, {day - kSec, 0, kSec}});
  cases.push_back({"a week starts again after a silence of under a minute",
                   {{1074, week - 10 * kSec}, {1074, 40 * kSec}, {1074, 41 * kSec}},
                   {week - 10 * kSec, 40 * kSec, 41 * kSec}});
  cases.push_back({"after a longer silence: followed from the third epoch",
                   {{1074, week - 10 * kSec}, {1074, 300 * kSec}, {1074, 301 * kSec}, {1074, 302 * kSec},
                    {1074, 303 * kSec}},
                   {week - 10 * kSec, 302 * kSec, 303 * kSec}});
  cases.push_back({"a second of the week late is behind, not a new week",
                   {{1074, week - kSec}, {1074, week - 2 * kSec}, {1074, kSec}}, {week - kSec, kSec}});
  cases.push_back({"a late frame of the old week is behind the new one",
                   {{1074, week - kSec}, {1074, 0}, {1074, week - kSec}, {1074, kSec}}, {week - kSec, 0, kSec}});
  // One type in two frames of an epoch, another system's frame ending it;
  // the whole epoch sent again passes no more.
  const std::vector<BoardFrame> epoch = {{1074, kTow, true}, {1074, kTow, true}, {1084, 3600 * kSec, false}};
  std::vector<BoardFrame> twice = epoch;
  twice.insert(twice.end(), epoch.begin(), epoch.end());
  twice.push_back({1074, kTow + kSec, false});
  cases.push_back({"the frames of one epoch pass whole, once", twice, {kTow, kTow, 3600 * kSec, kTow + kSec}});
  cases.push_back({"a frame that says more follow, repeated: not for ever",
                   std::vector<BoardFrame>(40, BoardFrame{1074, kTow, true}),
                   std::vector<uint32_t>(16, kTow)});
  return cases;
}

}  // namespace

// Through one filter at the interval of each case: the epochs of each
// type pass once, never older than one that passed, the frames of one
// epoch whole; a sound board's times are followed across the start of a
// day or week at once and after a clock set back within a few epochs.
TEST(MessageFilter, EachEpochPassesOnceWhateverTheBoardsClocksDo) {
  T::Init();
  for (const ClockCase& c : ClockCases()) {
    GNSSMessage_Filter f;
    for (int number : {1074, 1084, 1094, 1124}) f.want(T(T::RTCM3, number), c.interval);
    std::vector<uint32_t> passed;
    for (const BoardFrame& frame : c.frames)
      if (f.check(Msm(frame.number, frame.field, frame.more))) passed.push_back(frame.field);
    EXPECT_EQ(passed, c.pass) << c.what;
  }
}

// GGA carries the second of its day.
TEST(MessageFilter, AGgaDayStartsAgain) {
  T::Init();
  ExpectPassing(kGGA, {
      {"the next day", 1, {86398, 86399, 1, 2}, {86398, 86399, 1, 2}},
      {"after a silence of under a minute", 1, {86390, 30, 31}, {86390, 30, 31}},
      {"a small time in the last hour is no next day", 1, {84600, 100, 84601, 101, 84602, 102, 84603},
       {84600, 84601, 84602, 84603}},
      {"a sentence twice", 1, {100, 100, 101}, {100, 101}},
  });
}

// The warnings that a board's frames can repeat are logged ten a minute
// per kind and filter, then counted in one line once a minute: a gap
// ("Message lost") and a time that went back do not take each other's.
TEST(MessageFilter, GapsAndTimesGoingBackAreLoggedTenAMinuteEach) {
  T::Init();
  double now = 0;
  GNSSMessage_Filter f = Of({{kRange, 1}});
  f.lostLog.clock = f.timesLog.clock = [&now] { return now; };
  station_test::LogCapture log;
  // 40 epochs, each two seconds after the one before and followed by one
  // five seconds older.
  std::vector<double> stamps;
  for (int k = 1; k <= 40; ++k) {
    stamps.push_back(100 + 2 * k);
    stamps.push_back(95 + 2 * k);
  }
  EXPECT_EQ(Passing(f, kRange, stamps).size(), 40u);
  auto count = [&log](const std::string& text) {
    int n = 0;
    for (const std::string& b : log.Bodies()) n += b.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("RANGECMP.B Message lost"), 10);
  EXPECT_EQ(count("passed already: not passed again"), 10);
  EXPECT_EQ(count("[Warning] Message lost: 1 more not logged one by one"), 1);
  EXPECT_EQ(count("[Warning] Times that went back or were followed again: 1 more not logged one by one"), 1);
  EXPECT_EQ(log.Bodies().at(1), "[Warning] RANGECMP.B time 97.00 is before 102.00, passed already: not passed again\n");

  // A minute later the rest is counted, and lines come one by one again.
  now += 60;
  station_test::LogCapture later;
  EXPECT_EQ(Passing(f, kRange, {184, 150}), (std::vector<double>{184}));
  EXPECT_EQ(later.Bodies(), (std::vector<std::string>{
                                "[Warning] Message lost: 29 more not logged one by one\n",
                                "[Warning] RANGECMP.B Message lost 184.00 180.00 1.00\n",
                                "[Warning] Times that went back or were followed again: 29 more not logged one by one\n",
                                "[Warning] RANGECMP.B time 150.00 is before 184.00, passed already: not passed again\n"}));
}

TEST(MessageFilter, MergesConsumers) {
  T::Init();
  const T kFromJson = T::Parse("GPGSV");  // kind 0: no 1 s cap
  struct Case {
    const char* what;
    GNSSMessage_Filter a, b;
    std::vector<std::pair<std::string, double>> merged;
  };
  const Case cases[] = {
      {"range and GSV", Of({{kRange, 1}}), Of({{kRange, 0.5}, {kGSV, 5}}), {{"GPGSV", 1}, {"RANGECMP.B", 0.5}}},
      {"5 s and 2 s", Of({{kRange, 5}}), Of({{kRange, 2}}), {{"RANGECMP.B", 1}}},
      {"60 s and 0", Of({{kRange, 60}}), Of({{kRange, 0}}), {{"RANGECMP.B", 60}}},
      {"0 and 60 s", Of({{kRange, 0}}), Of({{kRange, 60}}), {{"RANGECMP.B", 60}}},
      {"negative and 2 s", Of({{kRange, -1}}), Of({{kRange, 2}}), {{"RANGECMP.B", 0}}},
      {"1.5 s and 2.5 s", Of({{kRange, 1.5}}), Of({{kRange, 2.5}}), {{"RANGECMP.B", 0.5}}},
      {"NMEA in the left only", Of({{kGGA, 5}}), Of({}), {{"GPGGA", 1}}},
      {"NMEA key of the left wins the cap", Of({{kGSV, 10}}), Of({{kFromJson, 10}}), {{"GPGSV", 1}}},
      {"NMEA from JSON on both sides", Of({{kFromJson, 10}}), Of({{kFromJson, 4}}), {{"GPGSV", 2}}},
      {"near-equal long intervals", Of({{kRange, 2147483.646}}), Of({{kRange, 2147483.647}}),
       {{"RANGECMP.B", 0.001}}},
      {"beyond the millisecond count", Of({{kRange, 1e300}}), Of({{kRange, 1e299}}),
       {{"RANGECMP.B", INT_MAX / 1000.0}}},
  };
  for (const Case& c : cases) {
    const GNSSMessage_Filter r = c.a + c.b;
    std::vector<std::pair<std::string, double>> got;
    for (const auto& e : r.wanted()) got.push_back({e.first.toString(), e.second});
    EXPECT_EQ(got, c.merged) << c.what;
    EXPECT_TRUE(r.enable && r.Describe.IsNull()) << c.what;
  }

  // Three consumers: the module merges them one after another.
  const GNSSMessage_Filter all = Of({{kRange, 30}}) + Of({{kRange, 45}}) + Of({{kRange, 20}, {kGGA, 1}});
  EXPECT_EQ(all.interval(kRange), 5);
  EXPECT_EQ(all.interval(kGGA), 1);
  EXPECT_EQ(all.interval(kGSV), std::nullopt);
  // The merged key keeps the kind of the operand it came from.
  EXPECT_EQ(all.wanted().find(kGGA)->first.type, T::NMEA);

  struct Gcd {
    int a, b, gcd;
  };
  for (const Gcd& g : {Gcd{12, 18, 6}, Gcd{18, 12, 6}, Gcd{7, 7, 7}, Gcd{0, 5, 0}, Gcd{5, 0, 0}, Gcd{-3, 6, 0},
                       Gcd{INT_MAX, INT_MAX - 1, 1}, Gcd{1, INT_MAX, 1}}) {
    EXPECT_EQ(GNSSMessage_Filter::GCD(g.a, g.b), g.gcd) << g.a << " " << g.b;
  }
  EXPECT_EQ(GNSSMessage_Filter::GCD(0.0, -4.0), -4.0);
  EXPECT_EQ(GNSSMessage_Filter::GCD(0.25, 0.0), 0.25);
}

TEST(MessageFilter, JsonAndTextForms) {
  T::Init();
  GNSSMessage_Filter empty;
  EXPECT_EQ(empty.toJSON().dumpMinify(), "{\"Describe\" : null}");
  const GNSSMessage_Filter back = GNSSMessage_Filter::Prase(empty.toJSON());
  EXPECT_TRUE(back.wanted().empty() && back.enable && back.Describe.IsNull());

  GNSSMessage_Filter two = Of({{kRange, 0.5}, {kGGA, 1}});
  EXPECT_EQ(two.toJSON().dumpMinify(),
            "{\"Describe\" : null,\"list\" : [{\"ID\" : \"GPGGA\",\"interval\" : 1},"
            " {\"ID\" : \"RANGECMP.B\",\"interval\" : 0.5}]}");
  EXPECT_EQ(two.toString(), "filter (size:2)\r\n[GPGGA] = 1\r\n[RANGECMP.B] = 0.5\r\n");

  // Read back from text the way a settings file holds it.
  const GNSSMessage_Filter read = GNSSMessage_Filter::Prase(Vandra::JSON::Parse(
      "{\"Describe\" : {\"by\" : \"hand\"},\"list\" : [{\"ID\" : \"rangecmp.b\",\"interval\" : 1},"
      "{\"ID\" : \"gpgga\",\"interval\" : 0.2}, {\"ID\" : \"RANGECMP.B\",\"interval\" : 2}]}"));
  ASSERT_EQ(read.wanted().size(), 2u);
  const auto range = read.wanted().find(T(T::Novatel, 140));
  ASSERT_NE(range, read.wanted().end());
  EXPECT_EQ(range->second, 2.0);  // the later element wins
  EXPECT_EQ(range->first.type, T::Unknown);
  EXPECT_EQ(read.interval(kGGA), 0.2);
  EXPECT_EQ(read.Describe.dumpMinify(), "{\"by\" : \"hand\"}");

  // Anything but a list of entries gives no entries.
  for (const char* text : {"null", "[]", "{\"list\":5}", "{\"list\":{\"ID\":\"GPGGA\"}}", "\"GPGGA\""}) {
    EXPECT_TRUE(GNSSMessage_Filter::Prase(Vandra::JSON::Parse(text)).wanted().empty()) << text;
  }

  // Every preset survives the round trip through text unchanged.
  for (const GNSSMessage_Filter& preset : {GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0),
                                           GNSS_Filter_Preset::DWX(0.2, 300)}) {
    const std::string text = preset.toJSON().dumpMinify();
    const GNSSMessage_Filter again = GNSSMessage_Filter::Prase(Vandra::JSON::Parse(text));
    EXPECT_EQ(again.wanted(), preset.wanted()) << text;
    EXPECT_EQ(again.toJSON().dumpMinify(), text);
  }

  // Clean empties everything; move assignment takes the other filter whole.
  GNSSMessage_Filter used = GNSS_Filter_Preset::DWX(1, 60);
  used.enable = false;
  used.check(At(kRange, 1));
  used.Clean();
  EXPECT_TRUE(used.wanted().empty() && used.enable && used.Describe.IsNull());
  used = GNSS_Filter_Preset::DWX(1, 60);
  EXPECT_EQ(used.wanted().size(), 6u);
}

TEST(FilterPreset, ExactContents) {
  T::Init();
  auto entries = [](const GNSSMessage_Filter& f) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : f.wanted()) {
      out.push_back({e.first.toString(), e.second});
      // Built directly, equal to the table's own type.
      EXPECT_EQ(T(e.first.type, e.first.id), e.first) << e.first.toString();
    }
    return out;
  };
  const std::vector<std::pair<std::string, double>> stationAndEphemeris = {
      {"RTCM1005.B", 60}, {"RTCM1007.B", 60}, {"RTCM1019.B", 5}, {"RTCM1020.B", 5}, {"RTCM1033.B", 60},
      {"RTCM1042.B", 5},  {"RTCM1044.B", 5},  {"RTCM1045.B", 5}, {"RTCM1046.B", 5}, {"RTCM1230.B", 60}};
  struct Case {
    int msm;
    std::vector<std::string> observations;
  };
  const Case cases[] = {
      {4, {"RTCM1074.B", "RTCM1084.B", "RTCM1094.B", "RTCM1124.B"}},
      {5, {"RTCM1075.B", "RTCM1085.B", "RTCM1095.B", "RTCM1125.B"}},
      {6, {"RTCM1076.B", "RTCM1086.B", "RTCM1096.B", "RTCM1126.B"}},
      {7, {"RTCM1077.B", "RTCM1087.B", "RTCM1097.B", "RTCM1127.B"}},
      {3, {}},
      {8, {}},
  };
  for (const Case& c : cases) {
    const GNSSMessage_Filter f = GNSS_Filter_Preset::RTCM3(c.msm, 1.0, 5.0, 60.0);
    auto expected = stationAndEphemeris;
    for (const auto& o : c.observations) expected.push_back({o, 1});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(f), expected) << c.msm;
    EXPECT_TRUE(f.enable);
    EXPECT_EQ(f.Describe.dumpMinify(),
              "{\"DataStreamType\" : \"RTCM3\",\"Msm\" : " + std::to_string(c.msm) +
                  ",\"MsmInterval\" : 1,\"EpochInterval\" : 5,\"BaseInterval\" : 60}");
  }
  const GNSSMessage_Filter half = GNSS_Filter_Preset::RTCM3(4, 0.5, 10.25, 30);
  EXPECT_EQ(half.Describe.dumpMinify(),
            "{\"DataStreamType\" : \"RTCM3\",\"Msm\" : 4,\"MsmInterval\" : 0.5,\"EpochInterval\" : 10.25,\"BaseInterval\" : 30}");
  Vandra::JSON describe = half.Describe;
  EXPECT_EQ(describe["MsmInterval"].To<double>(), 0.5);

  const GNSSMessage_Filter dwx = GNSS_Filter_Preset::DWX(1.0, 60.0);
  EXPECT_EQ(entries(dwx), (std::vector<std::pair<std::string, double>>{{"BD2RAWEPHEM.B", 60},
                                                                       {"GALEPHEMERIS.B", 60},
                                                                       {"GLORAWEPHEM.B", 60},
                                                                       {"QZSSRAWEPHEM.B", 60},
                                                                       {"RANGECMP.B", 1},
                                                                       {"RAWEPHEM.B", 60}}));
  EXPECT_EQ(dwx.Describe.dumpMinify(), "{\"DataStreamType\" : \"DWX\",\"RangecmpInterval\" : 1,\"RawEpochInterval\" : 60}");
  // An interval below 1 ms makes the entries unwanted.
  GNSSMessage_Filter off = GNSS_Filter_Preset::DWX(0, 0);
  EXPECT_FALSE(off.check(At(kRange, 0)));
}
