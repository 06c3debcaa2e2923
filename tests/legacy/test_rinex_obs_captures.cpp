// The older RINEX writer's observation files from real receiver captures,
// against RTKLIB's convbin (Debian package rtklib) run on the same bytes:
// every range log goes through the observation entry, the buffer is written
// to a file after each log as the recorder does, and the file is compared
// with convbin's RINEX 2.10, 3.02 and 3.04 files epoch by epoch and
// observation by observation. RTKLIB's rnx2rtkp then reads our files with
// convbin's navigation file, and its single-point positions must agree with
// those from convbin's own pair.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "LegacyObsTest.h"
#include "ReferenceDecoders.h"
#include "TestSupport.h"
#include "rinex_obsentry.h"

using station_test::RinexObs;
using station_test::RinexValue;

namespace {

const char* const kVersionText[] = {"2.10", "3.02", "3.04"};

// Runs every range log of `capture` through the observation entry of a
// recording user of RINEX version `version` and writes the buffer to `path`
// after each log.
void WriteOurs(const std::string& capture, int version, const std::string& path) {
  auto rec = legacy_test::ObsRecord(version);
  rec->dInterval = 1.0;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  for (const auto& frame :
       station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(station_test::ReadFileBytes(capture))) {
    if (frame.raw.size() < 6) continue;
    const int id = static_cast<uint8_t>(frame.raw[4]) | static_cast<uint8_t>(frame.raw[5]) << 8;
    if (id != 140 && id != 631) continue;
    std::vector<uint8_t> bytes(frame.raw.begin(), frame.raw.end());
    EXPECT_EQ(bProcessEpoch(bytes.data(), rec.get()), 1);
    if (rec->ObsBuf.bWritePending) {
      std::fwrite(rec->ObsBuf.szText, 1, rec->ObsBuf.dwLength, out);
      ClearRinexTextBuf(&rec->ObsBuf);
    }
  }
  std::fclose(out);
}

// convbin's observation code for a system, and ours where the two name a
// signal apart; codes not listed are the same on both sides.
using CodePairs = std::map<std::string, std::string>;  // "G C2W" -> "C2P"

CodePairs PairsFor(int version) {
  CodePairs pairs;
  if (version == 0) {
    pairs["R C2"] = "P2";  // GLONASS L2 C/A: our P2 carries slot 1's pseudorange
    return pairs;
  }
  struct Signal {
    char system;
    const char* theirs;
    const char* ours;
  };
  const Signal signals[] = {
      {'G', "2W", "2P"},                                        // L2 P(Y), semi-codeless on these boards
      {'G', "2S", "2X"},                                        // L2C
      {'G', "5Q", "5I"},                                        // L5
      {'R', "2P", "2C"},  {'E', "7Q", "7X"}, {'E', "5Q", "5X"},  // GLONASS L2, Galileo E5b and E5a
      {'J', "2S", "2L"},                                        // QZSS L2C
      {'C', "2I", version == 2 ? "2I" : "1I"},                  // BeiDou B1I
      {'C', "7I", "7X"},  {'C', "5P", "5X"}, {'C', "1P", "1X"},  // B2I, B2a, B1C
  };
  for (const Signal& s : signals)
    for (char kind : std::string("CLDS")) pairs[std::string(1, s.system) + " " + kind + s.theirs] = kind + std::string(s.ours);
  return pairs;
}

// Our strength digit of a phase is taken from C/N0, + 10 on the
// second-frequency groups (BeiDou B1I, named C2I in 3.04, is not one).
bool SecondFrequency(char system, const std::string& ourCode) {
  const char band = ourCode[1];
  return system == 'C' ? band == '7' : band == '2' || band == '7';
}

struct Comparison {
  size_t theirEpochs = 0;
  size_t ourEpochs = 0;
  size_t epochs = 0;     // in both
  size_t values = 0;     // compared
  size_t strengths = 0;  // strength digits checked
  std::set<std::string> onlyTheirs;  // "G C2S": convbin writes it, we do not
  std::set<std::string> onlyOurs;    // "E C1X": we write it, convbin does not
  std::vector<std::string> mismatches;
};

Comparison Compare(const RinexObs& theirs, const RinexObs& ours, int version) {
  Comparison out;
  out.theirEpochs = theirs.epochs.size();
  out.ourEpochs = ours.epochs.size();
  const CodePairs pairs = PairsFor(version);
  std::set<std::string> matched;  // "epoch sat code" of ours
  for (const auto& epoch : theirs.epochs) {
    const auto mine = ours.epochs.find(epoch.first);
    if (mine == ours.epochs.end()) {
      out.mismatches.push_back("epoch " + epoch.first + " missing");
      continue;
    }
    ++out.epochs;
    for (const auto& sat : epoch.second) {
      const char system = sat.first[0];
      const auto ourSat = mine->second.find(sat.first);
      for (const auto& obs : sat.second) {
        const std::string key = std::string(1, system) + " " + obs.first;
        const auto pair = pairs.find(key);
        const std::string code = pair == pairs.end() ? obs.first : pair->second;
        const RinexValue* value = nullptr;
        if (ourSat != mine->second.end()) {
          const auto it = ourSat->second.find(code);
          if (it != ourSat->second.end()) value = &it->second;
        }
        if (value == nullptr) {
          out.onlyTheirs.insert(key);
          continue;
        }
        matched.insert(epoch.first + " " + sat.first + " " + code);
        const std::string where = epoch.first + " " + sat.first + " " + obs.first;
        // convbin writes a zero phase where it knows no carrier.
        if (!(obs.first[0] == 'L' && obs.second.value == 0)) {
          ++out.values;
          if (std::fabs(obs.second.value - value->value) > 0.001 + 1e-7) {
            char text[96];
            std::snprintf(text, sizeof text, ": %.3f against ours %.3f", obs.second.value, value->value);
            out.mismatches.push_back(where + text);
          }
        }
        if (obs.first[0] != 'L') continue;
        const auto strength = sat.second.find("S" + obs.first.substr(1));
        if (strength == sat.second.end()) continue;
        const int cn0 = static_cast<int>(std::lround(strength->second.value));
        const char expected = cSingleStrength(cn0 + (SecondFrequency(system, code) ? 10 : 0));
        ++out.strengths;
        if (value->ssi != expected)
          out.mismatches.push_back(where + ": strength '" + value->ssi + "', C/N0 " + std::to_string(cn0) + " gives '" +
                                   expected + "'");
      }
    }
  }
  for (const auto& epoch : ours.epochs)
    for (const auto& sat : epoch.second)
      for (const auto& obs : sat.second)
        if (!matched.count(epoch.first + " " + sat.first + " " + obs.first))
          out.onlyOurs.insert(std::string(1, sat.first[0]) + " " + obs.first);
  return out;
}

// The four types of one signal: Sig("G", "5Q") is G C5Q, L5Q, D5Q, S5Q;
// Sig("G", "2") the RINEX 2 C2, L2, D2, S2.
std::set<std::string> Sig(const std::string& system, const std::string& signal) {
  std::set<std::string> out;
  for (char kind : std::string("CLDS")) out.insert(system + " " + kind + signal);
  return out;
}

std::set<std::string> Join(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

struct Capture {
  const char* file;
  bool positions;  // convbin's own files give single-point positions to compare with
  size_t epochs;
  // Per version (2.10, 3.02, 3.04), what only one side writes.
  std::set<std::string> onlyTheirs[3];
  std::set<std::string> onlyOurs[3];
};

// What only one side writes, and why:
// - SBAS: no satellite id of the writer covers it;
// - the M20 board numbers BeiDou 1-63, which the range decoder skips (ids
//   take 141-203 as sent), and sends GPS L5 as a signal type without a slot;
// - Galileo E1 (slot 0): convbin writes none for these boards;
// - QZSS: RINEX 3.04 only; GPS L2C (slot 3): RINEX 3 only, so a 2.10 file
//   of the M20, which tracks no L2 P(Y), has no GPS L2 values;
// - the 2.10 file writes Galileo E1 as C1/L1/D1/S1 and E5b as P2/L2/D2/S2,
//   where convbin's 2.10 file has no Galileo type;
// - GLONASS L2 records whose parity-known bit is clear: convbin drops them.
std::vector<Capture> Captures() {
  const std::set<std::string> sbas2 = Sig("S", "1"), sbas3 = Sig("S", "1C");
  const std::set<std::string> m20Bds302 = Join({Sig("C", "1I"), Sig("C", "7I"), Sig("C", "6I")});
  const std::set<std::string> m20Bds304 = Join({Sig("C", "2I"), Sig("C", "7I"), Sig("C", "6I"), Sig("C", "5P")});
  const std::set<std::string> m20Qzs = Join({Sig("J", "1C"), Sig("J", "2S"), Sig("J", "5Q")});
  const std::set<std::string> m20Theirs[3] = {Sig("G", "2"), Join({m20Bds302, Sig("G", "5Q"), m20Qzs}),
                                              Join({m20Bds304, Sig("G", "5Q")})};
  const std::set<std::string> galileo2 = Join({Sig("E", "1"), {"E P2", "E L2", "E D2", "E S2"}});
  const std::set<std::string> m20Ours[3] = {galileo2, Sig("E", "1X"), Sig("E", "1X")};
  const std::set<std::string> gloL2[3] = {{"R P2", "R L2", "R D2", "R S2"}, Sig("R", "2C"), Sig("R", "2C")};
  return {
      {"rtklib/oemv_200911218.gps", true, 46, {sbas2, sbas3, sbas3}, {}},
      {"gavlab-novatel/test2_rcvr1.dat", false, 436, {}, {}},
      // Two epochs with too few ephemerides for a position on either side.
      {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", false, 2, {m20Theirs[0], m20Theirs[1], m20Theirs[2]},
       {m20Ours[0], m20Ours[1], m20Ours[2]}},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", false, 1, {m20Theirs[0], m20Theirs[1], m20Theirs[2]},
       {Join({m20Ours[0], gloL2[0]}), Join({m20Ours[1], gloL2[1]}), Join({m20Ours[2], gloL2[2]})}},
  };
}

class ObsCaptures : public legacy_test::ObsSegments, public ::testing::WithParamInterface<Capture> {
 protected:
  void SetUp() override {
    legacy_test::ObsSegments::SetUp();
    Vandra_Module::GNSS_Message_Type::Init();
  }
};

// Names the capture in a failing case's parameter line.
void PrintTo(const Capture& c, std::ostream* out) { *out << c.file; }

std::string Show(const std::set<std::string>& s) {
  std::string out;
  for (const auto& e : s) out += "\"" + e + "\", ";
  return out;
}

}  // namespace

TEST_P(ObsCaptures, AgreeWithConvbinAndPositionAlike) {
  const Capture& c = GetParam();
  const std::string convbin = station_test::FindProgram("convbin");
  const std::string rnx2rtkp = station_test::FindProgram("rnx2rtkp");
  ASSERT_FALSE(convbin.empty() || rnx2rtkp.empty()) << "rtklib missing: run tools/install-deps";
  const std::string capture = station_test::TestDataPath(c.file);
  if (capture.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found";
  station_test::TempDir dir("obs-captures");
  for (int version = 0; version < 3; ++version) {
    const std::string what = std::string(c.file) + " " + kVersionText[version];
    const std::string ours = dir.path() + "/ours" + kVersionText[version] + ".obs";
    const std::string theirs = dir.path() + "/convbin" + kVersionText[version] + ".obs";
    const std::string nav = dir.path() + "/convbin" + kVersionText[version] + ".nav";
    WriteOurs(capture, version, ours);
    ASSERT_EQ(station_test::RunProgram({convbin, "-r", "nov", "-v", kVersionText[version], "-od", "-os", "-o",
                                        theirs, "-n", nav, capture}),
              0)
        << what;
    const RinexObs theirObs = RinexObs::Read(theirs);
    const RinexObs ourObs = RinexObs::Read(ours);
    EXPECT_EQ(ourObs.version, std::atof(kVersionText[version])) << what;
    const Comparison r = Compare(theirObs, ourObs, version);
    EXPECT_EQ(r.theirEpochs, c.epochs) << what;
    EXPECT_EQ(r.ourEpochs, c.epochs) << what;
    EXPECT_EQ(r.epochs, c.epochs) << what;
    EXPECT_GT(r.values, 4 * r.epochs) << what;
    EXPECT_GT(r.strengths, r.epochs) << what;
    EXPECT_EQ(r.onlyTheirs, c.onlyTheirs[version]) << what << ": " << Show(r.onlyTheirs);
    EXPECT_EQ(r.onlyOurs, c.onlyOurs[version]) << what << ": " << Show(r.onlyOurs);
    std::string first;
    for (size_t i = 0; i < r.mismatches.size() && i < 10; ++i) first += "\n  " + r.mismatches[i];
    EXPECT_TRUE(r.mismatches.empty()) << what << ": " << r.mismatches.size() << " mismatches" << first;

    if (!c.positions) continue;
    const std::string ourPos = dir.path() + "/ours.pos";
    const std::string theirPos = dir.path() + "/convbin.pos";
    ASSERT_EQ(station_test::RunProgram({rnx2rtkp, "-p", "0", "-e", "-o", ourPos, ours, nav}), 0) << what;
    ASSERT_EQ(station_test::RunProgram({rnx2rtkp, "-p", "0", "-e", "-o", theirPos, theirs, nav}), 0) << what;
    const auto ourFixes = station_test::ReadRnx2rtkpPositions(ourPos);
    const auto theirFixes = station_test::ReadRnx2rtkpPositions(theirPos);
    EXPECT_GE(theirFixes.size(), c.epochs / 2) << what;
    EXPECT_EQ(ourFixes.size(), theirFixes.size()) << what;
    EXPECT_LE(station_test::LargestPositionDifference(ourFixes, theirFixes), 0.001) << what;
  }
}

std::string CaptureName(const ::testing::TestParamInfo<Capture>& info) {
  static const char* const kNames[] = {"OemV", "GavlabOemV", "M20ObsNav", "M20Cross"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Receivers, ObsCaptures, ::testing::ValuesIn(Captures()), CaptureName);
