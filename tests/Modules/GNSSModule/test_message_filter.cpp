// Message filters: which messages pass at which interval, the lost-message
// warning, merging the filters of several consumers, the JSON and text
// forms, and the exact contents of the two presets.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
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
#include "ClockPatterns.h"
#include "ReceiverFrames.h"

using namespace Vandra_Module;
using T = GNSS_Message_Type;

namespace {

const T kGGA(T::NMEA, "GPGGA", "gpgga", T::ABNone);
const T kGSV(T::NMEA, "GPGSV", "gpgsv", T::ABNone);
const T kRange(T::Novatel, 140, "rangecmp", T::ABBinary);

// A frame of `type` stamped `seconds`; each one made is another frame.
GNSS_NovatelMessage At(const T& type, double seconds) {
  static int made = 0;
  GNSS_NovatelMessage m;
  m.messageType = type;
  m.raw = "frame " + std::to_string(++made);
  const long long us = std::llround(seconds * 1e6);
  m.time = Vandra::TimePoint(timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000});
  return m;
}

GNSSMessage_Filter Of(std::initializer_list<std::pair<T, double>> entries) {
  GNSSMessage_Filter f;
  for (const auto& e : entries) f.want(e.first, e.second);
  return f;
}

// Whether a frame of `type` stamped `seconds` that arrives at `at` passes.
bool Arrives(GNSSMessage_Filter& f, const T& type, double seconds, double at) {
  GNSS_NovatelMessage m = At(type, seconds);
  m.arrival = at;
  return f.check(m);
}

// Which of the time stamps pass, in order, through one filter. Each
// arrives at the time `at` gives it, by default when the latest stamp so
// far says: a board that sends each epoch in its second.
std::vector<double> Passing(GNSSMessage_Filter& f, const T& type, const std::vector<double>& stamps,
                            const std::vector<double>& at = {}) {
  std::vector<double> out;
  double latest = -1e300;
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    latest = std::max(latest, stamps[k]);
    if (Arrives(f, type, stamps[k], k < at.size() ? at[k] : latest)) out.push_back(stamps[k]);
  }
  return out;
}

// A row of a table: the stamps of `type` that a filter wanting it every
// `interval` seconds sees, in order, those that pass, and when each arrives
// (see Passing).
struct PassCase {
  const char* what;
  double interval;
  std::vector<double> stamps;
  std::vector<double> pass;
  std::vector<double> at = {};
};

void ExpectPassing(const T& type, const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    GNSSMessage_Filter f = Of({{type, c.interval}});
    EXPECT_EQ(Passing(f, type, c.stamps, c.at), c.pass) << c.what;
  }
}

// 0, 1, 2 ... `n` - 1: one a second.
std::vector<double> Seconds(int n) {
  std::vector<double> out;
  for (int k = 0; k < n; ++k) out.push_back(k);
  return out;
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
  ASSERT_TRUE(Arrives(f, kGGA, 1, 1));
  ASSERT_TRUE(Arrives(f, kRange, 1, 1));
  ASSERT_FALSE(Arrives(f, kGSV, 1, 1));

  f.want(kGGA, 5);  // in place
  EXPECT_FALSE(Arrives(f, kGGA, 2, 2));
  EXPECT_TRUE(Arrives(f, kGGA, 5, 5));
  f.want(kRange, 3);
  EXPECT_FALSE(Arrives(f, kRange, 4, 4));
  EXPECT_TRUE(Arrives(f, kRange, 6, 6));
  f.drop(kRange);
  EXPECT_FALSE(Arrives(f, kRange, 9, 9));
  f.drop(kRange);  // not listed: nothing changes
  EXPECT_TRUE(Arrives(f, kGGA, 10, 10));
  f.want(kGSV, 1.0);
  EXPECT_TRUE(Arrives(f, kGSV, 9, 9));
  f.clear();
  f.want(kRange, 1);
  EXPECT_FALSE(Arrives(f, kGSV, 10, 10));
  EXPECT_TRUE(Arrives(f, kRange, 10, 10));
  f = Of({{kGSV, 2}});  // the whole filter assigned
  EXPECT_FALSE(Arrives(f, kRange, 12, 12));
  EXPECT_TRUE(Arrives(f, kGSV, 12, 12));

  // A copy follows the board's times on its own line, not its source's; a
  // moved-from filter is left clean and writes none of the times it gave
  // away.
  station_test::LogCapture log;
  GNSSMessage_Filter copy = f;
  EXPECT_TRUE(Arrives(copy, kGSV, 14, 14));
  EXPECT_TRUE(Arrives(f, kGSV, 14, 14));  // the copy's pass is not the source's
  EXPECT_TRUE(Arrives(copy, kGSV, 16, 16));
  GNSSMessage_Filter moved = std::move(copy);
  EXPECT_FALSE(Arrives(moved, kGSV, 16, 16));  // the times came along
  EXPECT_TRUE(Arrives(moved, kGSV, 18, 18));
  EXPECT_TRUE(copy.wanted().empty() && copy.enable && copy.Describe.IsNull());
  copy.want(kGSV, 2);
  EXPECT_TRUE(Arrives(copy, kGSV, 30, 30));
  EXPECT_TRUE(Arrives(moved, kGSV, 24, 24));  // after 18, not after 30: two epochs lost
  f.Clean();
  f.want(kGSV, 2);
  EXPECT_TRUE(Arrives(f, kGSV, 12, 12));  // a clean line
  EXPECT_EQ(log.Bodies(),
            (std::vector<std::string>{"[Warning] GPGSV time 1970-01-01 00:00:16 passed already: not passed again\n",
                                      "[Warning] GPGSV Message lost: 2 epochs of 2 s, 1970-01-01 00:00:20 to 1970-01-01 "
                                      "00:00:22\n"}));
}

// "Message lost" names an epoch of the output's grid that the board did not
// send while it was sending its epochs closer together: not the first epoch
// of a filter, nor a board that only begins a faster rate.
TEST(MessageFilter, WarnsForEachEpochTheBoardSkipped) {
  T::Init();
  struct Case {
    const char* what;
    double interval;
    std::vector<double> stamps;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"the first epochs after none", 1, {372126, 372127}, {}},
      {"an epoch skipped", 1, {10, 11, 13, 14}, {"[Warning] RANGECMP.B Message lost: 1 epoch of 1 s, 1970-01-01 00:00:12 GPS\n"}},
      {"four skipped", 1, {10, 11, 16, 17}, {"[Warning] RANGECMP.B Message lost: 4 epochs of 1 s, 1970-01-01 00:00:12 GPS to "
                                             "1970-01-01 00:00:15 GPS\n"}},
      {"10 Hz board: a tenth skipped on a 1 s grid", 1, {99.8, 99.9, 100.1, 100.2},
       {"[Warning] RANGECMP.B Message lost: 1 epoch of 1 s, 1970-01-01 00:01:40 GPS\n"}},
      {"10 Hz board: a tenth skipped off the 1 s grid", 1, {100.1, 100.2, 100.4, 100.5}, {}},
      {"a 1 Hz board that begins 10 Hz at .3", 0.1, {367988, 367989, 367989.3, 367989.4, 367989.5}, {}},
      {"a 10 Hz board back at 1 Hz", 1, {100.7, 100.8, 100.9, 101, 102, 103}, {}},
      {"a 1 Hz board on a 5 s grid", 5, {10, 11, 12, 13, 14, 16, 17}, {"[Warning] RANGECMP.B Message lost: 1 epoch of 5 s, 1970-01-01 00:00:15 GPS\n"}},
  };
  for (const Case& c : cases) {
    station_test::LogCapture log;
    GNSSMessage_Filter f = Of({{kRange, c.interval}});
    Passing(f, kRange, c.stamps);
    EXPECT_EQ(log.Bodies(), c.warnings) << c.what;
    for (const auto& line : log.Lines()) EXPECT_EQ(line.level, 400) << c.what;
  }

  // A change of the interval is no loss either, and a filter that takes a
  // type again goes on from where the board was.
  station_test::LogCapture log;
  GNSSMessage_Filter f = Of({{kRange, 1}});
  Passing(f, kRange, {200, 201, 202});
  f.want(kRange, 0.1);
  Passing(f, kRange, {203, 203.3, 203.4});
  f.clear();
  f.want(kRange, 1);
  Passing(f, kRange, {203.5, 203.6, 204, 205});
  EXPECT_TRUE(log.Bodies().empty());

  // GLONASS's time of day is Moscow time, stamped 18 s on: the line shows
  // it as GPS time, three hours behind, on the day nearest to the
  // calendar's, as the GPS lines beside it show theirs: the 22:00 of a
  // Thursday evening, the 00:00 after it Friday's.
  const Vandra::TimePoint thursdayEvening = Vandra::TimePoint::FromUTC(2026, 12, 17, 21, 0, 0, 0);
  station_test::LogCapture glonassLog;
  GNSSMessage_Filter glonass = Of({{T(T::RTCM3, 1084), 1}});
  glonass.calendar = [&] { return thursdayEvening; };
  for (uint32_t second : {0u, 1u, 4u})
    glonass.check(*station_test::PatternMessage({1084, 3600000 + second * 1000, false, 0, false, 1.0 * second}));
  EXPECT_EQ(glonassLog.Warnings(), std::vector<std::string>{"[Warning] RTCM1084.B Message lost: 2 epochs of 1 s, "
                                                            "Thu 22:00:20 GPS to Thu 22:00:21 GPS\n"});

  // Epochs lost in an outage across the start of a day are lost as any
  // others are.
  station_test::LogCapture acrossLog;
  GNSSMessage_Filter gga = Of({{kGGA, 1}});
  gga.calendar = [&] { return thursdayEvening; };
  for (const auto& [second, at] : std::vector<std::pair<double, double>>{{86398, 0}, {86399, 1}, {119, 121}})
    EXPECT_TRUE(Arrives(gga, kGGA, second, at)) << second;
  EXPECT_EQ(acrossLog.Bodies(), std::vector<std::string>{"[Warning] GPGGA Message lost: 119 epochs of 1 s, Fri 00:00:00 UTC to Fri 00:01:58 UTC\n"});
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
      {"one stamped a day ahead neither passes nor costs an epoch", 1,
       {gps, gps + 1, gps + 86400, gps + 2, gps + 3, gps + 4, gps + 5},
       {gps, gps + 1, gps + 2, gps + 3, gps + 4, gps + 5}, {0, 1, 1.5, 2, 3, 4, 5}},
      {"three a day ahead in a row, the board fallen silent: its clock jumped", 1,
       {gps, gps + 1, gps + 86400, gps + 86401, gps + 86402, gps + 86403}, {gps, gps + 1, gps + 86402, gps + 86403},
       Seconds(6)},
      {"but not while the board goes on", 1,
       {gps, gps + 1, gps + 86400, gps + 86401, gps + 86402, gps + 2, gps + 86403, gps + 3},
       {gps, gps + 1, gps + 2, gps + 3}, {0, 1, 1.2, 1.4, 1.6, 2, 2.5, 3}},
      {"nor when the three come together", 1,
       {gps, gps + 1, gps + 86400, gps + 86401, gps + 86402, gps + 86403}, {gps, gps + 1}, {0, 1, 4, 4, 4, 4}},
      {"a clock set back to week 0: followed after three epochs", 1,
       {gps, gps + 1, 315964800, 315964801, 315964802, 315964803}, {gps, gps + 1, 315964802, 315964803}, Seconds(6)},
      {"a run that goes back within itself starts over", 1,
       {gps, gps - 50, gps - 49, gps - 60, gps - 59, gps - 58, gps - 57}, {gps, gps - 58, gps - 57}, Seconds(7)},
      {"the run counts epochs, not messages", 1,
       {gps, gps - 50, gps - 50, gps - 50, gps - 49, gps - 48}, {gps, gps - 48}, {0, 1, 1, 1, 2, 3}},
      {"a short way back passes nothing that passed", 1,
       {gps, gps - 5, gps - 4, gps - 3, gps - 2, gps - 1, gps, gps + 1}, {gps, gps + 1}, Seconds(8)},
      {"the run counts times off the grid too", 5,
       {gps, gps - 100, gps - 99, gps - 98, gps - 97, gps - 96, gps - 95}, {gps, gps - 95}, Seconds(7)},
      {"set back twice in a row: three epochs each time", 1,
       {gps, gps - 100, gps - 99, gps - 98, gps - 97, gps - 200, gps - 199, gps - 198, gps - 197},
       {gps, gps - 98, gps - 97, gps - 198, gps - 197}, Seconds(9)},
      {"a time ahead before its time is no next epoch", 1,
       {gps, gps + 1, gps + 3, gps + 2, gps + 3, gps + 4}, {gps, gps + 1, gps + 2, gps + 3, gps + 4}, {0, 1, 1.5, 2, 3, 4}},
      {"but after a skip it is", 1, {gps, gps + 1, gps + 3, gps + 4}, {gps, gps + 1, gps + 3, gps + 4}, {0, 1, 3, 4}},
      {"an epoch the link held, and those behind it", 1,
       {gps, gps + 1, gps + 2, gps + 3, gps + 4, gps + 5}, {gps, gps + 1, gps + 2, gps + 3, gps + 4, gps + 5},
       {0, 1, 2, 4.5, 4.5, 5}},
      {"a week of GPS time is no period", 1, {gps + 604799, gps + 1}, {gps + 604799}},
  });
}

// Through one filter at the interval of each row, arriving as the row
// says: the board's epochs of each type pass once, never one passed before
// nor a frame that is none of the board's, the frames of one epoch whole,
// each once; a sound board's times are followed across the start of a day
// or week and after an outage at once, after a clock set back or a jump
// within a few epochs.
TEST(MessageFilter, EachEpochPassesOnceWhateverTheBoardsClocksDo) {
  T::Init();
  for (const station_test::ClockCase& c : station_test::ClockCases()) {
    GNSSMessage_Filter f;
    double now = 0;
    f.clock = [&now] { return now; };
    const station_test::BoardPaceFor pace(c.pace);
    for (const station_test::BoardFrame& frame : c.frames) f.want(station_test::PatternType(frame), c.interval);
    std::vector<uint32_t> passed;
    std::vector<station_test::PatternFrameId> relayed;
    for (const station_test::BoardFrame& frame : c.frames) {
      now = frame.at;
      if (!f.check(*station_test::PatternMessage(frame))) continue;
      passed.push_back(frame.field);
      relayed.push_back(station_test::IdOf(frame));
    }
    const auto figures = station_test::Measure(c.frames, relayed, static_cast<uint32_t>(std::lround(c.interval * 1000)));
    EXPECT_EQ(figures, c.figures) << c.what << ": " << station_test::ToString(figures);
    if (c.pass) EXPECT_EQ(passed, *c.pass) << c.what;
  }
}

// GGA carries the second of its day, and arrives with it.
TEST(MessageFilter, AGgaDayStartsAgain) {
  T::Init();
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> stampsAt;  // the second of the day, and when it came
    std::vector<double> pass;
  };
  const Case cases[] = {
      {"the next day", {{86398, 0}, {86399, 1}, {1, 3}, {2, 4}}, {86398, 86399, 1, 2}},
      {"after a silence of under a minute", {{86390, 0}, {30, 40}, {31, 41}}, {86390, 30, 31}},
      {"after an outage of five minutes", {{86390, 0}, {290, 300}, {291, 301}}, {86390, 290, 291}},
      {"a small time in the last hour is no next day",
       {{84600, 0}, {100, 0.5}, {84601, 1}, {101, 1.5}, {84602, 2}, {102, 2.5}, {84603, 3}},
       {84600, 84601, 84602, 84603}},
      {"a sentence twice", {{100, 0}, {100, 0.1}, {101, 1}}, {100, 101}},
  };
  for (const Case& c : cases) {
    GNSSMessage_Filter f = Of({{kGGA, 1}});
    std::vector<double> passed;
    for (const auto& s : c.stampsAt)
      if (Arrives(f, kGGA, s.first, s.second)) passed.push_back(s.first);
    EXPECT_EQ(passed, c.pass) << c.what;
  }
}

// The warnings that a board's frames can repeat are logged ten a minute
// per kind and filter, then counted in one line once a minute: a lost epoch
// ("Message lost") and a time apart from the board's do not take each
// other's.
TEST(MessageFilter, LostEpochsAndTimesApartAreLoggedTenAMinuteEach) {
  T::Init();
  double now = 0;
  GNSSMessage_Filter f = Of({{kRange, 1}});
  f.lostLog.clock = f.timesLog.clock = [&now] { return now; };
  station_test::LogCapture log;
  // 40 rounds of two epochs a second apart, the next round one epoch on
  // (one lost), and after each round a frame eleven seconds old.
  std::vector<double> stamps;
  for (int k = 1; k <= 40; ++k) {
    stamps.push_back(100 + 3 * k);
    stamps.push_back(101 + 3 * k);
    stamps.push_back(90 + 3 * k);
  }
  EXPECT_EQ(Passing(f, kRange, stamps).size(), 80u);
  auto count = [&log](const std::string& text) {
    int n = 0;
    for (const std::string& b : log.Bodies()) n += b.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("RANGECMP.B Message lost"), 10);
  EXPECT_EQ(count("s behind the board's"), 10);
  EXPECT_EQ(count("[Warning] Message lost: 1 more not logged one by one"), 1);
  EXPECT_EQ(count("[Warning] Times apart from the board's clock: 1 more not logged one by one"), 1);
  EXPECT_EQ(log.Bodies().at(0),
            "[Warning] RANGECMP.B time 1970-01-01 00:01:33 GPS is 11.00 s behind the board's 1970-01-01 00:01:44 GPS: not "
            "passed\n");
  EXPECT_EQ(log.Bodies().at(1), "[Warning] RANGECMP.B Message lost: 1 epoch of 1 s, 1970-01-01 00:01:45 GPS\n");

  // A minute later the rest is counted, and lines come one by one again.
  now += 60;
  station_test::LogCapture later;
  EXPECT_EQ(Passing(f, kRange, {223, 150, 223 + 86400}, {223, 223, 223}), (std::vector<double>{223}));
  EXPECT_EQ(later.Bodies(), (std::vector<std::string>{
                                "[Warning] Message lost: 28 more not logged one by one\n",
                                "[Warning] RANGECMP.B Message lost: 1 epoch of 1 s, 1970-01-01 00:03:42 GPS\n",
                                "[Warning] Times apart from the board's clock: 29 more not logged one by one\n",
                                "[Warning] RANGECMP.B time 1970-01-01 00:02:30 GPS is 73.00 s behind the board's 1970-01-01 "
                                "00:03:43 GPS: not passed\n",
                                "[Warning] RANGECMP.B time 1970-01-02 00:03:43 GPS is 86400.00 s ahead of the board's "
                                "1970-01-01 00:03:43 GPS: not passed\n"}));

  // The frames of an epoch off the grid, one per satellite, are not
  // repeats of anything: no line for them.
  station_test::LogCapture offGrid;
  GNSSMessage_Filter everyOther = Of({{kRange, 2}});
  EXPECT_EQ(Passing(everyOther, kRange, {600, 600, 601, 601, 601, 602, 602}), (std::vector<double>{600, 600, 602, 602}));
  EXPECT_TRUE(offGrid.Bodies().empty());
}

// Epochs that keep coming once the board's line fell silent, none of them
// in step to be followed, are lost to the output: it says so once, then
// with their count at most once a minute, and again with the count when
// the type passes again.
TEST(MessageFilter, EpochsThatStopPassingWhileTheyComeAreLoggedAsLostWithTheirCount) {
  T::Init();
  double now = 0;
  GNSSMessage_Filter f = Of({{kRange, 1}});
  f.output = "data channel 2";
  f.lostLog.clock = f.timesLog.clock = [&now] { return now; };
  station_test::LogCapture log;
  // The board's line up to 100 s; then for two minutes a frame a second
  // of a clock 1,000 s behind it that runs five times as fast, so never in
  // step; then that clock's frames a second apart.
  std::vector<double> stamps, at;
  for (int k = 0; k <= 100; ++k) {
    stamps.push_back(k);
    at.push_back(k);
  }
  double behind = -900;
  for (int k = 0; k < 120; ++k) {
    stamps.push_back(behind += 5);
    at.push_back(102 + k);
  }
  for (int k = 0; k < 3; ++k) {
    stamps.push_back(behind += 1);
    at.push_back(222 + k);
  }
  std::vector<double> passed;
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    now = at[k];
    if (Arrives(f, kRange, stamps[k], at[k])) passed.push_back(stamps[k]);
  }
  EXPECT_EQ(passed.size(), 101u + 2u);
  auto lost = [&log] {
    std::vector<std::string> out;
    for (const std::string& b : log.Bodies())
      if (b.find("Message lost") != std::string::npos || b.find("passes again") != std::string::npos) out.push_back(b);
    return out;
  };
  // Silent from two seconds after the line's latest, frames apart having
  // come for a second and a half of them; the count a minute on; back with
  // the third epoch in step.
  EXPECT_EQ(lost(), (std::vector<std::string>{
                        "[Warning] data channel 2: RANGECMP.B Message lost: none passed since 1970-01-01 00:01:40 GPS, "
                        "and 1969-12-31 23:45:15 GPS is apart from it: not passed until its times run in step\n",
                        "[Warning] data channel 2: RANGECMP.B Message lost: 61 epochs since 1970-01-01 00:01:40 GPS not "
                        "passed, the latest 1969-12-31 23:50:15 GPS\n",
                        "[Warning] data channel 2: RANGECMP.B passes again from 1969-12-31 23:55:02 GPS: 119 epochs "
                        "after 1970-01-01 00:01:40 GPS not passed\n"}));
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
