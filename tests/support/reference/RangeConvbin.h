#pragma once
// A range-log decoder's observations of a real capture checked against
// RTKLIB's convbin (Debian package rtklib) run on the same bytes: every
// observation of both is matched by epoch, satellite and carrier band, and
// pseudorange, carrier phase, Doppler and C/N0 must agree to the RINEX
// resolution (0.001). Each decoder brings its own reading of the capture and
// its table of slots; the signals that only one side has are listed by the
// test. Header-only; for tests only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReferenceDecoders.h"
#include "TestSupport.h"

namespace station_test {

// Per epoch (the RinexObs key), per RINEX satellite ("G05"), per the
// decoder's own signal slot, the four values RINEX prints.
struct RangeValues {
  double pseudorange = 0;
  double phase = 0;
  double doppler = 0;
  double cn0 = 0;
};
using RangeEpochs = std::map<std::string, std::map<std::string, std::map<int, RangeValues>>>;

// A decoder's slots by RINEX 3 observation code: system, band and
// attribute ("G2W"), or system and band ("G2").
using RangeSlotTable = std::map<std::string, int>;

// The compressed range log's slots (GNSS_RANGECMPB): GPS L1 C/A, L2 P,
// L2C, L5; GLONASS L1, L2; Galileo E1, E5b, E5a; BeiDou B1I, B2I, B3I,
// B1C, B2a; QZSS L1 C/A, L2C, L5.
inline const RangeSlotTable kRangeCmpSlots = {
    {"G1", 0}, {"G2W", 1}, {"G2P", 1}, {"G2", 2}, {"G5", 3}, {"R1", 0}, {"R2", 1}, {"E1", 0}, {"E7", 1},
    {"E5", 2}, {"C2", 0},  {"C7", 1},  {"C6", 2}, {"C1", 3}, {"C5", 4}, {"J1", 0}, {"J2", 1}, {"J5", 2},
};

// The slot of a code: looked up by system, band and attribute, then by
// system and band; -1 when the table has neither.
inline int RangeSlotOf(const RangeSlotTable& table, char system, const std::string& code) {
  auto it = table.find(std::string(1, system) + code.substr(1, 2));
  if (it == table.end()) it = table.find(std::string(1, system) + code.substr(1, 1));
  return it == table.end() ? -1 : it->second;
}

struct RangeComparison {
  int convbinStatus = -1;
  size_t convbinEpochs = 0;
  size_t epochs = 0;                  // epochs in both
  size_t signals = 0;                 // observations compared
  std::set<std::string> onlyConvbin;  // "C7I": convbin has it, the decoder does not
  std::set<std::string> onlyOurs;     // "E slot 0": the decoder has it, convbin does not
  std::vector<std::string> mismatches;
};

// Runs "convbin -r nov -v 3.04 -od -os" on `capture` into `folder` and
// matches its observations with `ours`. convbin writes an empty or zero
// phase where it knows no carrier; such phases are not compared.
inline RangeComparison CompareRangeWithConvbin(const std::string& capture, const std::string& folder,
                                               const RangeEpochs& ours, const RangeSlotTable& slots) {
  RangeComparison out;
  const std::string obsPath = folder + "/obs.rnx";
  out.convbinStatus =
      RunProgram({FindProgram("convbin"), "-r", "nov", "-v", "3.04", "-od", "-os", "-o", obsPath, capture});
  const RinexObs rinex = RinexObs::Read(obsPath);
  out.convbinEpochs = rinex.epochs.size();

  auto near = [](double a, double b) { return std::fabs(a - b) <= 0.0005 + 1e-6; };
  for (const auto& epoch : rinex.epochs) {
    const auto it = ours.find(epoch.first);
    if (it == ours.end()) {
      out.mismatches.push_back("epoch " + epoch.first + " missing");
      continue;
    }
    ++out.epochs;
    std::set<std::pair<std::string, int>> matched;
    for (const auto& sat : epoch.second) {
      const auto mine = it->second.find(sat.first);
      for (const auto& obs : sat.second) {
        const std::string& code = obs.first;
        if (code[0] != 'C') continue;
        const std::string band = code.substr(1);
        const int slot = RangeSlotOf(slots, sat.first[0], code);
        if (slot < 0 || mine == it->second.end() || mine->second.count(slot) == 0) {
          out.onlyConvbin.insert(sat.first.substr(0, 1) + band);
          continue;
        }
        const RangeValues& values = mine->second.at(slot);
        matched.insert({sat.first, slot});
        ++out.signals;
        auto value = [&](char kind) {
          const auto v = sat.second.find(std::string(1, kind) + band);
          return v == sat.second.end() ? RinexValue{} : v->second;
        };
        const std::string where = epoch.first + " " + sat.first + " " + band;
        auto differs = [&](const char* what, double a, double b) {
          if (near(a, b)) return;
          char text[96];
          std::snprintf(text, sizeof text, " %s %.4f against %.4f", what, a, b);
          out.mismatches.push_back(where + text);
        };
        differs("pseudorange", values.pseudorange, obs.second.value);
        const auto phase = value('L');
        if (phase.present && phase.value != 0) differs("phase", values.phase, phase.value);
        differs("doppler", values.doppler, value('D').value);
        differs("cn0", values.cn0, value('S').value);
      }
    }
    for (const auto& sat : it->second)
      for (const auto& slot : sat.second)
        if (!matched.count({sat.first, slot.first}))
          out.onlyOurs.insert(sat.first.substr(0, 1) + " slot " + std::to_string(slot.first));
  }
  return out;
}

// One capture and what is expected of the comparison.
struct RangeCapture {
  const char* capture;  // under the captures folder
  size_t epochs;
  std::set<std::string> onlyConvbin;
  std::set<std::string> onlyOurs;
};

// The compressed range logs of the captures against convbin. Signals the
// two decoders map differently (board signal types in brackets):
// - SBAS [0], GPS L5 [14], BeiDou B2I [1] and B2a [9], BeiDou GEO B1I/B3I
//   [4, 6]: the station's slot table has no row for them, so the records
//   are skipped.
// - Galileo E1 [1]: the station fills slot 0; convbin 2.4.3 writes no E1.
// - GLONASS L2 [1] records whose parity-known status bit is clear: convbin
//   drops them; the station does not read the tracking status bits.
inline const RangeCapture kRangeCmpCaptures[] = {
    {"gavlab-novatel/test2_rcvr1.dat", 436, {}, {}},
    {"rtklib/oemv_200911218.gps", 46, {"S1C"}, {}},
    {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", 2, {"G5Q", "C7I", "C5P", "C2I", "C6I"}, {"E slot 0", "R slot 1"}},
    {"satpulse-bynav-m20/raw-cross.excerpt.bin", 1, {"G5Q", "C7I", "C5P", "C2I", "C6I"}, {"E slot 0", "R slot 1"}},
};

// Checks a capture with gtest expectations; false when the capture is
// missing (the caller skips).
inline bool CheckRangeCapture(const RangeCapture& c, const std::function<RangeEpochs(const std::string&)>& observe,
                              const RangeSlotTable& slots) {
  const std::string path = TestDataPath(c.capture);
  if (path.empty()) return false;
  TempDir dir("range-convbin");
  const RangeEpochs ours = observe(path);
  const RangeComparison r = CompareRangeWithConvbin(path, dir.path(), ours, slots);
  EXPECT_EQ(r.convbinStatus, 0) << "convbin on " << c.capture;
  EXPECT_EQ(ours.size(), r.convbinEpochs) << c.capture;
  EXPECT_EQ(r.epochs, c.epochs) << c.capture;
  EXPECT_GT(r.signals, r.epochs) << c.capture;
  EXPECT_EQ(r.onlyConvbin, c.onlyConvbin) << c.capture;
  EXPECT_EQ(r.onlyOurs, c.onlyOurs) << c.capture;
  std::string first;
  for (size_t i = 0; i < r.mismatches.size() && i < 10; ++i) first += "\n  " + r.mismatches[i];
  EXPECT_TRUE(r.mismatches.empty()) << c.capture << ": " << r.mismatches.size() << " mismatches" << first;
  return true;
}

}  // namespace station_test
