// Loss of lock in the RINEX observation files: the loss-of-lock indicator
// of each carrier phase, from the range logs' lock times, the signals they
// miss and their half-cycle flag. A table of one signal's histories through
// the converter, and the board simulator's hour (where a pass starts every
// satellite loses lock) recorded by the station's channels in RINEX 2.10
// and 3.04, held against the board's own MSM of the same moments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "FileTestSupport.h"
#include "FilterClock.h"
#include "GNSS_Module.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RTCM3Message.h"
#include "ReferenceDecoders.h"
#include "RinexConvert.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Dir.h"
#include "sim_logs.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The loss-of-lock characters of an epoch's values that carry one, by
// satellite and code ("G05 L1C").
std::map<std::string, char> Flags(const std::map<std::string, std::map<std::string, RinexValue>>& epoch) {
  std::map<std::string, char> out;
  for (const auto& [sat, values] : epoch)
    for (const auto& [code, v] : values)
      if (v.lli != ' ') out[sat + " " + code] = v.lli;
  return out;
}

std::string EpochKey(const Vandra::TimePoint& t) {
  const Vandra::UTC u = t.ToUTC(0);
  return RinexObs::EpochKey(u.year, u.month, u.day, u.hour, u.minute, u.Second_Double());
}

// The observation file a converter writes: its header, then `epochs`.
RinexObs Written(RinexConvert& c, const std::vector<GNSS_RANGECMPB>& epochs, const TempDir& dir) {
  testing::internal::CaptureStdout();  // the header writer traces the edition there
  std::string text = c.Generate_Rinex_Head_O(epochs.front().time, -3961905.0, 3348993.0, 3698211.0, 0, "", "", 1.0,
                                             "", 0, 3);
  testing::internal::GetCapturedStdout();
  for (const GNSS_RANGECMPB& e : epochs) text += c.RANGECMPB_To_Rinex(&e);
  const std::string path = dir.file("epochs.obs");
  WriteFileBytes(path, text);
  return RinexObs::Read(path);
}

}  // namespace

// One signal's history, both of its slots alike, beside a satellite that
// keeps its lock: in the last epoch only the signal's phases carry a flag,
// the right one, in RINEX 2.10 and 3.04; its code, strength and Doppler and
// the other satellite never do.
TEST(RinexLossOfLock, FlagsFromTheLockHistoryOfEachSignal) {
  const Vandra::TimePoint t0 = Vandra::TimePoint::FromUTC(2026, 12, 16, 15, 59, 0, 0);
  const double kMax = GNSS_RANGECMPB::MaxLockTime;
  const double kMissing = -1;  // the signal is missing from that epoch
  struct Seen {
    double at;    // seconds after t0
    double lock;  // seconds, or kMissing
    bool halfUnknown = false;
  };
  const struct Case {
    const char* what;
    std::vector<Seen> history;
    char lli;  // on the last epoch's phases
  } cases[] = {
      {"a lock that goes on", {{0, 100}, {1, 101}}, ' '},
      {"the lock time back to 0", {{0, 100}, {1, 0}}, '1'},
      {"a lock time lower than the last one", {{0, 100}, {1, 50}}, '1'},
      {"a lock younger than the 30 s since the last epoch", {{0, 100}, {30, 20}}, '1'},
      {"a lock started at the last epoch, one count short", {{0, 0}, {1, 0.96875}}, ' '},
      {"first seen, its lock just started", {{0, kMissing}, {1, 0}}, ' '},
      {"back after missing an epoch", {{0, 100}, {1, kMissing}, {2, 102}}, '1'},
      {"first seen, half cycle not known", {{0, kMissing}, {1, 0, true}}, '2'},
      {"lost, half cycle not known", {{0, 100}, {1, 0, true}}, '3'},
      {"half cycle still not known a second on", {{0, 0, true}, {1, 1, true}}, '2'},
      {"a lock time at the field's end", {{0, kMax}, {1, kMax}}, ' '},
      {"a lock time at the field's end a day later", {{0, kMax}, {86400, kMax}}, ' '},
      {"from the field's end back to 0", {{0, kMax}, {1, 0.5}}, '1'},
      {"an epoch before the last one", {{10, 100}, {5, 0}}, ' '},
  };
  TempDir dir("rinex-lli");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<GNSS_RANGECMPB> epochs;
    for (const Seen& s : k.history) {
      GNSS_RANGECMPB log;
      log.time = t0 + s.at;
      GNSS_RANGECMPB::ChannelInfo c;
      c.Valid = true;
      c.Pseudorange = 21000000.0;
      c.CarrierPhase = 110000000.0;
      c.CN0 = 45;
      c.Doppler = -1200.5;
      c.LockTime = 5000 + s.at;  // G01 keeps its lock
      log.Satellites[1].Channels[0] = log.Satellites[1].Channels[1] = c;
      c.LockTime = s.lock;
      c.HalfCycleUnknown = s.halfUnknown;
      if (s.lock != kMissing) log.Satellites[5].Channels[0] = log.Satellites[5].Channels[1] = c;
      epochs.push_back(log);
    }
    const std::string last = EpochKey(epochs.back().time);
    for (const auto version : {RinexConvert::RINEX_2_10, RinexConvert::RINEX_3_04}) {
      RinexConvert c;
      c.Set(version, true, true, true, true, true);
      const RinexObs obs = Written(c, epochs, dir);
      ASSERT_EQ(obs.epochs.size(), epochs.size());
      std::map<std::string, char> want;
      if (k.lli != ' ') {
        want = version == RinexConvert::RINEX_2_10 ? std::map<std::string, char>{{"G05 L1", k.lli}, {"G05 L2", k.lli}}
                                                   : std::map<std::string, char>{{"G05 L1C", k.lli}, {"G05 L2P", k.lli}};
      }
      ASSERT_EQ(obs.epochs.count(last), 1u);
      EXPECT_EQ(Flags(obs.epochs.at(last)), want) << "version " << version;
    }
  }
}

namespace {

// ---- the board's hour ----

// The RINEX 3 phase code of the recordings for an MSM signal number; "" for
// a signal they have no column for.
std::string PhaseCode(char system, int signal) {
  if (system == 'G') {
    if (signal == 2) return "L1C";
    if (signal == 9 || signal == 10) return "L2P";
    if (signal >= 15 && signal <= 17) return "L2X";
    if (signal >= 22 && signal <= 24) return "L5I";
  }
  if (system == 'R') {
    if (signal == 2) return "L1C";
    if (signal == 8 || signal == 9) return "L2C";
  }
  return "";
}

// The same code for a RINEX 2.10 one ("L1", "L2") or a RINEX 3 one.
std::string PhaseCode(char system, const std::string& code) {
  if (code == "L1") return "L1C";
  if (code == "L2") return system == 'R' ? "L2C" : "L2P";
  return code;
}

// What the board's MSM4 said of one signal at one epoch.
struct MsmCell {
  int lock = 0;  // lock-time indicator
  bool half = false;
};
// Per second of the GPS day, per signal ("G05 L1C").
using MsmEpochs = std::map<int, std::map<std::string, MsmCell>>;

// The lock-time indicators and half-cycle bits of a GPS or GLONASS MSM4,
// read field by field as RTCM 10403 lays MSM4 out.
void ReadMsm4(const std::string& frame, int leapSeconds, MsmEpochs& out) {
  int at = 24;
  auto bits = [&](int n) {
    const uint64_t v = GNSS_RTCM3Message::getbitu(frame, at, n);
    at += n;
    return static_cast<long long>(v);
  };
  const long long number = bits(12);
  const char system = number == 1074 ? 'G' : number == 1084 ? 'R' : 0;
  if (system == 0) return;
  bits(12);  // station
  int second = 0;
  if (system == 'G') {
    second = static_cast<int>(bits(30) / 1000 % 86400);
  } else {
    bits(3);  // day of week; then the time of day in Moscow time
    second = static_cast<int>(((bits(27) / 1000 - 3 * 3600 + leapSeconds) % 86400 + 86400) % 86400);
  }
  bits(1 + 3 + 7 + 2 + 2 + 1 + 3);  // multiple message, IODS, reserved, clock and smoothing
  std::vector<int> satellites, signals;
  for (int i = 1; i <= 64; ++i)
    if (bits(1)) satellites.push_back(i);
  for (int i = 1; i <= 32; ++i)
    if (bits(1)) signals.push_back(i);
  std::vector<std::string> cells;
  for (int sat : satellites)
    for (int signal : signals)
      if (bits(1)) {
        char id[8];
        std::snprintf(id, sizeof id, "%c%02d ", system, sat);
        cells.push_back(id + PhaseCode(system, signal));
      }
  bits(static_cast<int>(18 * satellites.size()));  // rough ranges
  bits(static_cast<int>(37 * cells.size()));       // fine ranges and phases
  std::vector<int> locks;
  for (std::size_t i = 0; i < cells.size(); ++i) locks.push_back(static_cast<int>(bits(4)));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bool half = bits(1) != 0;
    if (cells[i].size() > 4) out[second][cells[i]] = {locks[i], half};
  }
}

// Where the MSM say a signal lost its lock: a lock-time indicator of 0 or
// lower than at the epoch before, or the signal back after missing from it.
std::set<std::pair<int, std::string>> MsmLosses(const MsmEpochs& msm) {
  std::set<std::pair<int, std::string>> out;
  std::map<std::string, std::pair<int, int>> last;  // signal: second, indicator
  int previous = -1;
  for (const auto& [second, cells] : msm) {
    for (const auto& [signal, cell] : cells) {
      const auto before = last.find(signal);
      if (before != last.end() &&
          (before->second.first != previous || cell.lock == 0 || cell.lock < before->second.second))
        out.insert({second, signal});
      last[signal] = {second, cell.lock};
    }
    previous = second;
  }
  return out;
}

int SecondOfDay(const std::string& epochKey) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::sscanf(epochKey.c_str(), "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s);
  return (h * 60 + mi) * 60 + s;
}

// The phase flags of a recording's files, per second and signal.
std::map<int, std::map<std::string, char>> PhaseFlags(const std::vector<std::string>& files) {
  std::map<int, std::map<std::string, char>> out;
  for (const std::string& path : files)
    for (const auto& [key, satellites] : RinexObs::Read(path).epochs) {
      auto& epoch = out[SecondOfDay(key)];
      for (const auto& [sat, values] : satellites)
        for (const auto& [code, v] : values)
          if (code[0] == 'L' && v.present) epoch[sat + " " + PhaseCode(sat[0], code)] = v.lli;
    }
  return out;
}

// Every difference between a recording's phase flags and what the MSM
// say of the same signals: bit 0 where a signal it recorded before lost
// its lock since its last epoch (or missed that epoch), bit 1 where the
// MSM mark the half cycle unknown.
std::vector<std::string> Differences(const std::map<int, std::map<std::string, char>>& recorded, const MsmEpochs& msm,
                                     const std::set<std::pair<int, std::string>>& losses) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const std::map<std::string, char>* before = nullptr;
  int previous = -1;
  for (const auto& [second, signals] : recorded) {
    const auto board = msm.find(second);
    for (const auto& [signal, lli] : signals) {
      const MsmCell* cell = nullptr;
      if (board != msm.end() && board->second.count(signal) != 0) cell = &board->second.at(signal);
      if (cell == nullptr) {
        out.push_back(std::to_string(second) + " " + signal + ": no MSM of it");
        continue;
      }
      bool lost = false;
      if (seen.count(signal) != 0) {
        lost = before == nullptr || before->count(signal) == 0;
        for (auto l = losses.upper_bound({previous, "~"}); !lost && l != losses.end() && l->first <= second; ++l)
          lost = l->second == signal;
      }
      const int bits = (lost ? 1 : 0) | (cell->half ? 2 : 0);
      const char want = bits == 0 ? ' ' : static_cast<char>('0' + bits);
      if (lli != want)
        out.push_back(std::to_string(second) + " " + signal + ": '" + lli + "', the MSM say '" + want + "'");
      seen.insert(signal);
    }
    before = &signals;
    previous = second;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t most = 20) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < most; ++i) out += lines[i] + "\n";
  return out;
}

}  // namespace

// The board simulator's hour, from two and a half minutes before the full
// hour to one and a half after, recorded by three channels: RINEX 2.10 and
// 3.04 every second in hourly files, and RINEX 3.04 once a minute in
// files of a minute. Every phase carries the flags the board's MSM4 of the
// same moments give it and no others: lock lost where each system's pass
// starts (GLONASS at the full hour of UTC, GPS 6 s later), on every
// satellite, the half cycle unknown for the first seconds; neither where a
// lock goes on into a new file; across a minute the loss that happened
// within it, on the next file's first epoch. RTKLIB's convbin reads the
// files back with the same flags.
TEST(RinexLossOfLock, TheBoardsHourCarriesTheFlagsOfItsMsmAndNoOthers) {
  TempDir dir("rinex-hour");
  TempConfigFile config;
  Vandra::Sysroot() = dir.file("root");
  GNSS_Message_Type::Init();
  GNSS_Module module;
  module.MessagePublisher.Subscribe([&module](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  ArriveOnTheirOwnTime(module);  // the board's four minutes in a blink

  const char* source = std::getenv("STATION_SOURCE_DIR");
  board_sim::LogSource board;
  std::string error;
  ASSERT_TRUE(board.Load({std::string(source ? source : ".") + "/tools/board_simulator/data/oemv_200911218.gps"}, error))
      << error;
  ASSERT_TRUE(board.SynthesiseSky(error)) << error;
  constexpr int kLeapSeconds = 18;

  const struct Recording {
    const char* name;
    RinexConvert::Version version;
    int interval;     // seconds between epochs
    int fileSeconds;  // a file's period
  } recordings[] = {
      {"RINEX 2.10 every second", RinexConvert::RINEX_2_10, 1, 3600},
      {"RINEX 3.04 every second", RinexConvert::RINEX_3_04, 1, 3600},
      {"RINEX 3.04 every minute, a file a minute", RinexConvert::RINEX_3_04, 60, 60},
  };
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  for (const Recording& r : recordings) {
    channels.emplace_back(new T820Pro_DataRecord(static_cast<int>(channels.size()) + 1, &module));
    T820Pro_DataRecord& ch = *channels.back();
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.fileType = DataRecord::RINEX;
    ch.rinexVersion = r.version;
    ch.filter = GNSSMessage_Filter::Prase(Vandra::JSON::Parse(
        "{\"list\":[{\"ID\":\"RANGECMP.B\",\"interval\":" + std::to_string(r.interval) +
        "},{\"ID\":\"RAWEPHEM.B\",\"interval\":1},{\"ID\":\"GLORAWEPHEM.B\",\"interval\":1}]}"));
    ch.schedule.File_Interval = r.fileSeconds;
    ch.Enable = true;
    ASSERT_EQ(ch.Change(), 0);
  }

  // The board's output second by second, its MSM4 read beside it.
  const double hour = static_cast<double>(Vandra::TimePoint::FromUTC(2026, 12, 16, 16, 0, 0, 0).Timestamp());
  MsmEpochs msm;
  for (double t = hour - 150; t <= hour + 90; t += 1) {
    std::vector<std::string> names = {"BESTXYZB", "RANGECMPB"};
    if (static_cast<long long>(t) % 30 == 0) names.insert(names.begin(), {"RAWEPHEMB", "GLORAWEPHEMB"});
    std::string bytes;
    for (const std::string& name : names)
      for (const std::string& frame : board.Produce(name, t)) bytes += frame;
    module.Decode_Optimized(bytes.data(), bytes.size());
    for (const char* name : {"RTCM1074B", "RTCM1084B"})
      for (const std::string& frame : board.Produce(name, t)) ReadMsm4(frame, kLeapSeconds, msm);
  }
  for (auto& ch : channels) {
    ch->Enable = false;
    ch->Change();
  }

  // The MSM: every satellite lost lock once on each signal, at its
  // system's pass.
  const std::set<std::pair<int, std::string>> losses = MsmLosses(msm);
  const int glonassPass = 16 * 3600 + kLeapSeconds, gpsPass = glonassPass + 6;
  std::set<std::string> lostSignals;
  for (const auto& [second, signal] : losses) {
    EXPECT_EQ(second, signal[0] == 'R' ? glonassPass : gpsPass) << signal;
    lostSignals.insert(signal);
  }
  EXPECT_EQ(lostSignals.size(), 28u) << "nine GPS and five GLONASS satellites, two signals each";

  for (std::size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE(recordings[i].name);
    std::vector<std::string> observations;
    for (const std::string& path : Vandra::Utilities_Dir::ListDirFile(channels[i]->Path))
      if (path.back() == 'O') observations.push_back(path);
    std::sort(observations.begin(), observations.end());
    ASSERT_EQ(observations.size(), recordings[i].interval == 60 ? 4u : 2u);
    const auto recorded = PhaseFlags(observations);
    ASSERT_EQ(recorded.size(), recordings[i].interval == 60 ? 4u : 241u);
    std::map<char, int> count;
    for (const auto& epoch : recorded)
      for (const auto& signal : epoch.second) ++count[signal.second];
    EXPECT_EQ(count['1'] + count['3'], 28) << "a loss on each signal";
    const std::vector<std::string> wrong = Differences(recorded, msm, losses);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " phases flagged otherwise than the MSM say:\n" << Joined(wrong);

    // RTKLIB reads the flags as they stand. It names the 2.10 GPS L2
    // phase otherwise, and flags every signal's first observation in a file
    // it reads itself.
    const std::string convbin = FindProgram("convbin");
    if (convbin.empty()) continue;
    for (const std::string& path : observations) {
      const std::string again = path + ".convbin";
      ASSERT_EQ(RunProgram({convbin, "-r", "rinex", "-v", "3.04", "-o", again, path}), 0) << path;
      auto byBand = [](const std::map<int, std::map<std::string, char>>& flags) {
        std::map<std::string, char> out;
        for (auto epoch = std::next(flags.begin()); epoch != flags.end(); ++epoch)
          for (const auto& [signal, lli] : epoch->second)
            out[std::to_string(epoch->first) + " " + signal.substr(0, 5)] = lli;
        return out;
      };
      const auto ours = PhaseFlags({path}), theirs = PhaseFlags({again});
      ASSERT_EQ(theirs.size(), ours.size()) << path;
      EXPECT_EQ(byBand(theirs), byBand(ours)) << path;
    }
  }
  Vandra::Sysroot().clear();
}
