// Real captures converted to RINEX, checked against RTKLIB (Debian's
// rtklib): convbin converts the same bytes, and every observation both
// write must agree to the RINEX resolution and every navigation field to
// its printed precision; rnx2rtkp must read our files and compute the same
// single-point positions as from convbin's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RangeConvbin.h"
#include "ReferenceDecoders.h"
#include "Rinex3Columns.h"
#include "RinexCapture.h"
#include "RinexNav.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

#define REQUIRE_PROGRAM(var, name)                                                                     \
  const std::string var = FindProgram(name);                                                           \
  if (var.empty()) GTEST_SKIP() << name " (Debian package rtklib) not installed: run tools/install-deps"

// Our file set of a capture.
struct Ours {
  std::string obs, gps, galileo;
};
Ours Convert(const std::string& capture, const std::string& folder, RinexConvert::Version version) {
  CaptureToRinex r(folder, version, version == RinexConvert::RINEX_2_10 ? "v210" : "v304");
  r.Record(ReadFileBytes(capture));
  r.Close();
  return {r.Path('O'), r.Path('N'), r.Path('L')};
}

struct Theirs {
  std::string obs, nav;
};
Theirs Convbin(const std::string& convbin, const std::string& capture, const std::string& folder) {
  Theirs t{folder + "/convbin.obs", folder + "/convbin.nav"};
  EXPECT_EQ(RunProgram({convbin, "-r", "nov", "-v", "3.04", "-od", "-os", "-o", t.obs, "-n", t.nav, capture}), 0);
  return t;
}

// Our RINEX 3 file of a capture read back by signal slot: the header's
// types of each system come four to a slot (C, L, S, D), in slot order.
RangeEpochs ObservationsInOurFile(const std::string& capture, const std::string& folder) {
  const RinexObs ours = RinexObs::Read(Convert(capture, folder, RinexConvert::RINEX_3_04).obs);
  RangeEpochs out;
  for (const auto& epoch : ours.epochs) {
    for (const auto& sat : epoch.second) {
      const std::vector<std::string>& codes = ours.codes.at(sat.first[0]);
      for (size_t slot = 0; 4 * slot + 3 < codes.size(); ++slot) {
        auto value = [&](size_t k) {
          const auto v = sat.second.find(codes[4 * slot + k]);
          return v == sat.second.end() ? RinexValue{} : v->second;
        };
        if (!value(0).present) continue;
        out[epoch.first][sat.first][static_cast<int>(slot)] = {value(0).value, value(1).value, value(3).value,
                                                                value(2).value};
      }
    }
  }
  return out;
}

// A RINEX 2.10 observation file of our layout (C1 L1 S1 D1 P2 / L2 S2 D2)
// read into the RINEX 3.04 codes of the same values (GPS and GLONASS).
RinexObs ReadRinex2(const std::string& path) {
  static const char* const gps[] = {"C1C", "L1C", "S1C", "D1C", "C2P", "L2P", "S2P", "D2P"};
  static const char* const glonass[] = {"C1C", "L1C", "S1C", "D1C", "C2C", "L2C", "S2C", "D2C"};
  RinexObs obs;
  std::ifstream in(path);
  std::string line;
  auto next = [&] {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  while (next() && line.find("END OF HEADER") == std::string::npos) {
  }
  while (next()) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, flag = 0, n = 0;
    double sec = 0;
    std::istringstream(line.substr(0, 32)) >> y >> mo >> d >> h >> mi >> sec >> flag >> n;
    char key[32];
    std::snprintf(key, sizeof key, "%04d %02d %02d %02d %02d %02d", 2000 + y, mo, d, h, mi, static_cast<int>(sec));
    // Twelve satellites a line, the rest on continuation lines.
    std::vector<std::string> sats;
    for (std::string list = line.size() > 32 ? line.substr(32) : "";;) {
      for (size_t at = 0; at + 3 <= list.size() && list[at] != ' ' && static_cast<int>(sats.size()) < n; at += 3)
        sats.push_back(list.substr(at, 3));
      if (static_cast<int>(sats.size()) >= n || !next()) break;
      list = line.size() > 32 ? line.substr(32) : "";
    }
    auto& epoch = obs.epochs[key];
    for (const std::string& sat : sats) {
      // Two lines: five fields, then three.
      if (!next()) break;
      std::string fields = line;
      fields.resize(80, ' ');
      if (!next()) break;
      fields += line;
      for (int i = 0; i < 8; ++i) {
        const std::string field = fields.substr(16 * i, 14);
        const char* code = (sat[0] == 'R' ? glonass : gps)[i];
        if (field.find_first_not_of(' ') != std::string::npos) epoch[sat][code] = {true, std::atof(field.c_str())};
      }
    }
  }
  return obs;
}

// The header lines of a RINEX file whose label is `label`, without line ends.
std::vector<std::string> HeaderRecords(const std::string& path, const std::string& label) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.size() > 60 && line.compare(60, label.size(), label) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(RinexReference, ObservationsAgreeWithConvbin) {
  REQUIRE_PROGRAM(convbin, "convbin");
  // Our file carries the range log's values: it must agree with convbin
  // exactly where the range log does.
  for (const RangeCapture& c : kRangeCmpCaptures) {
    SCOPED_TRACE(c.capture);
    TempDir dir("rinex-reference");
    const auto observe = [&](const std::string& capture) { return ObservationsInOurFile(capture, dir.path()); };
    if (!CheckRangeCapture(c, observe, kRangeCmpSlots)) GTEST_SKIP() << "receiver capture '" << c.capture << "' not found";

    const std::string capture = TestDataPath(c.capture);
    const RinexObs ours = RinexObs::Read(dir.path() + "/v304.O");
    // RINEX 2.10 carries the same values in its own columns.
    const RinexObs v2 = ReadRinex2(Convert(capture, dir.path(), RinexConvert::RINEX_2_10).obs);
    ASSERT_EQ(v2.epochs.size(), ours.epochs.size());
    size_t compared = 0;
    for (const auto& epoch : ours.epochs) {
      const auto& other = v2.epochs.at(epoch.first);
      for (const auto& sat : epoch.second) {
        if (!sat.second.count("C1C") && !sat.second.count("C1X")) continue;  // 2.10 lists those with a first range
        if (sat.first[0] == 'E' || sat.first[0] == 'C' || sat.first[0] == 'J') continue;  // other column maps
        ASSERT_TRUE(other.count(sat.first)) << epoch.first << " " << sat.first;
        for (const auto& value : other.at(sat.first)) {
          ASSERT_TRUE(sat.second.count(value.first)) << epoch.first << " " << sat.first << " " << value.first;
          EXPECT_EQ(value.second.value, sat.second.at(value.first).value);
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 0u);
  }
}

// Every RINEX 3.02 and 3.04 epoch line and navigation record of the
// captures reads by its columns in a strict reader, and the epochs are
// convbin's, time for time.
TEST(RinexReference, Rinex3RecordsReadByTheirColumns) {
  REQUIRE_PROGRAM(convbin, "convbin");
  size_t captures = 0, navigation = 0;
  for (const RangeCapture& c : kRangeCmpCaptures) {
    SCOPED_TRACE(c.capture);
    const std::string capture = TestDataPath(c.capture);
    if (capture.empty()) continue;
    ++captures;
    for (RinexConvert::Version version : {RinexConvert::RINEX_3_02, RinexConvert::RINEX_3_04}) {
      const char* number = version == RinexConvert::RINEX_3_02 ? "3.02" : "3.04";
      SCOPED_TRACE(number);
      TempDir dir("rinex-columns");
      CaptureToRinex r(dir.path(), version);
      r.Record(ReadFileBytes(capture));
      r.Close();
      const Rinex3ObservationRead ours = ReadRinex3Observations(r.Path('O'));
      EXPECT_EQ(ours.faults, std::vector<std::string>{});
      EXPECT_EQ(ours.epochs.size(), c.epochs);

      const std::string theirs = dir.file("convbin.obs");
      ASSERT_EQ(RunProgram({convbin, "-r", "nov", "-v", number, "-od", "-os", "-o", theirs, capture}), 0);
      const Rinex3ObservationRead reference = ReadRinex3Observations(theirs);
      ASSERT_EQ(reference.faults, std::vector<std::string>{}) << "the strict reader refuses convbin's file";
      // The header's first observation time by the same columns as convbin's.
      for (const std::string& file : {r.Path('O'), theirs}) {
        const std::vector<std::string> first = HeaderRecords(file, "TIME OF FIRST OBS");
        ASSERT_EQ(first.size(), 1u) << file;
        EXPECT_EQ(TimeOfFirstObsFault(first[0]), "") << file;
      }
      std::set<std::string> times;
      auto key = [](const Rinex3Epoch& e) {
        return RinexObs::EpochKey(e.year, e.month, e.day, e.hour, e.minute, e.second);
      };
      for (const Rinex3Epoch& e : reference.epochs) times.insert(key(e));
      for (const Rinex3Epoch& e : ours.epochs) EXPECT_TRUE(times.count(key(e))) << key(e) << " is no epoch of convbin's";

      for (char letter : std::string("NGLCJ")) {
        const std::string path = r.Path(letter);
        if (path.empty() || access(path.c_str(), F_OK) != 0) continue;
        int records = 0;
        EXPECT_EQ(Rinex3NavigationFaults(path, &records), std::vector<std::string>{}) << letter;
        navigation += static_cast<size_t>(records);
      }
    }
  }
  if (captures == 0) GTEST_SKIP() << "no receiver capture of range logs found";
  EXPECT_GT(navigation, 0u) << "no navigation record was read";
}

TEST(RinexReference, NavigationRecordsAgreeWithConvbin) {
  REQUIRE_PROGRAM(convbin, "convbin");
  struct Case {
    const char* capture;
    char system;
    size_t records;                  // convbin's records of the system
    std::set<size_t> ownValues;      // fields ours fills by their own rule
  };
  // GPS: codes on L2 (1), the L2 P flag (0), the transmission time (Toe)
  // and the fit interval (0) are ours, and the accuracy is the decoder's
  // whole metres; Galileo: the transmission time is written as unknown.
  const Case cases[] = {
      {"rtklib/oemv_200911218.gps", 'G', 9, {20, 22, 23, 27, 28}},
      {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", 'E', 2, {27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    const std::string capture = TestDataPath(c.capture);
    if (capture.empty()) GTEST_SKIP() << "receiver capture '" << c.capture << "' not found";
    TempDir dir("rinex-reference");
    const Ours ours = Convert(capture, dir.path(), RinexConvert::RINEX_3_04);
    std::vector<RinexNavRecord> theirs;
    for (const auto& r : ReadRinexNav(Convbin(convbin, capture, dir.path()).nav))
      if (r.system == c.system) theirs.push_back(r);
    ASSERT_EQ(theirs.size(), c.records);

    std::set<std::string> found;
    const std::vector<RinexNavRecord> mine = ReadRinexNav(c.system == 'G' ? ours.gps : ours.galileo);
    ASSERT_GE(mine.size(), c.records);
    for (const RinexNavRecord& m : mine) {
      const std::string id = std::string(1, m.system) + std::to_string(m.prn) + " " + std::to_string(m.day) + " " +
                             std::to_string(m.hour) + ":" + std::to_string(m.minute);
      SCOPED_TRACE(id);
      const RinexNavRecord* match = nullptr;
      for (const auto& t : theirs)
        if (t.system == m.system && t.prn == m.prn && t.year == m.year && t.month == m.month && t.day == m.day &&
            t.hour == m.hour && t.minute == m.minute && t.second == m.second)
          match = &t;
      ASSERT_NE(match, nullptr) << "no convbin record of this satellite and epoch";
      found.insert(id);
      ASSERT_EQ(m.v.size(), match->v.size());
      for (size_t i = 0; i < m.v.size(); ++i) {
        if (c.ownValues.count(i)) continue;
        EXPECT_NEAR(m.v[i], match->v[i], 1e-11 * std::fabs(match->v[i]) + 1e-300) << "value " << i;
      }
    }
    EXPECT_EQ(found.size(), c.records) << "every convbin record has ours";
  }
}

TEST(RinexReference, Rnx2rtkpPositionsFromOurFilesMatchThoseFromConvbins) {
  REQUIRE_PROGRAM(convbin, "convbin");
  REQUIRE_PROGRAM(rnx2rtkp, "rnx2rtkp");
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  TempDir dir("rinex-spp");
  // GPS alone: our set has no GLONASS navigation for this board's logs.
  auto positions = [&](const std::string& obs, const std::string& nav, const std::string& name) {
    return GpsSinglePointPositions(rnx2rtkp, obs, nav, dir.path(), name);
  };
  const Theirs theirs = Convbin(convbin, capture, dir.path());
  const auto reference = positions(theirs.obs, theirs.nav, "convbin");
  ASSERT_EQ(reference.size(), 46u);
  for (RinexConvert::Version v : {RinexConvert::RINEX_3_04, RinexConvert::RINEX_2_10}) {
    const Ours ours = Convert(capture, dir.path(), v);
    const auto solved = positions(ours.obs, ours.gps, v == RinexConvert::RINEX_2_10 ? "v210" : "v304");
    EXPECT_LE(LargestPositionDifference(solved, reference), 0.01) << "version " << v;
  }
}

// RINEX 3.02 and 3.04 observation headers carry the records those versions
// require, in the form convbin writes for the same capture: a phase shift
// line for every phase type declared (correction unknown: blank), and with
// GLONASS the slots with their frequency numbers (byte for byte convbin's
// list, given the numbers convbin took from the capture's ephemerides) and
// the code-phase biases (unknown: blank, in convbin's columns). convbin
// reads our file back with the same slots, and rnx2rtkp solves it.
TEST(RinexReference, ObservationHeadersCarryTheRecordsTheirVersionRequires) {
  REQUIRE_PROGRAM(convbin, "convbin");
  REQUIRE_PROGRAM(rnx2rtkp, "rnx2rtkp");
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  TempDir dir("rinex-header");
  for (const char* version : {"3.02", "3.04"}) {
    SCOPED_TRACE(version);
    const std::string theirs = dir.file(std::string("convbin") + version + ".obs");
    ASSERT_EQ(RunProgram({convbin, "-r", "nov", "-v", version, "-od", "-os", "-o", theirs, capture}), 0);
    const std::vector<std::string> slots = HeaderRecords(theirs, "GLONASS SLOT / FRQ #");
    ASSERT_FALSE(slots.empty());

    CaptureToRinex ours(dir.file(version), std::string(version) == "3.02" ? RinexConvert::RINEX_3_02
                                                                           : RinexConvert::RINEX_3_04);
    for (const std::string& line : slots)
      for (size_t at = 4; at + 6 <= 60 && line[at] == 'R'; at += 7)
        ours.convert.glonassFrequencies[std::atoi(line.c_str() + at + 1)] = std::atoi(line.c_str() + at + 4);
    ours.Record(ReadFileBytes(capture));
    ours.Close();
    const std::string obs = ours.Path('O');

    EXPECT_EQ(HeaderRecords(obs, "GLONASS SLOT / FRQ #"), slots);
    const std::vector<std::string> biases = HeaderRecords(obs, "GLONASS COD/PHS/BIS");
    const std::vector<std::string> theirBiases = HeaderRecords(theirs, "GLONASS COD/PHS/BIS");
    ASSERT_EQ(biases.size(), 1u);
    ASSERT_EQ(theirBiases.size(), 1u);
    for (size_t code = 0; code < 4; ++code) {
      EXPECT_EQ(biases[0].substr(13 * code, 5), theirBiases[0].substr(13 * code, 5));
      EXPECT_EQ(biases[0].substr(13 * code + 5, 8), std::string(8, ' '));
    }

    // One phase shift line per declared phase type, in convbin's form.
    std::set<std::string> declared, shifted;
    for (const auto& system : RinexObs::Read(obs).codes)
      for (const std::string& code : system.second)
        if (code[0] == 'L') declared.insert(std::string(1, system.first) + " " + code);
    for (const std::string& line : HeaderRecords(obs, "SYS / PHASE SHIFT")) {
      EXPECT_TRUE(shifted.insert(line.substr(0, 5)).second) << line;
      EXPECT_EQ(line.substr(5, 55), std::string(55, ' ')) << line;
    }
    EXPECT_EQ(shifted, declared);
    for (const std::string& line : HeaderRecords(theirs, "SYS / PHASE SHIFT"))
      EXPECT_EQ(line.substr(1, 2), " L") << "convbin's form: the system, a blank, the phase type";

    // Read back: convbin keeps the slots, rnx2rtkp solves every epoch.
    const std::string again = dir.file(std::string("again") + version + ".obs");
    ASSERT_EQ(RunProgram({convbin, "-r", "rinex", "-v", version, "-o", again, obs}), 0);
    EXPECT_EQ(HeaderRecords(again, "GLONASS SLOT / FRQ #"), slots);
    const Theirs nav = Convbin(convbin, capture, dir.path());
    EXPECT_EQ(GpsSinglePointPositions(rnx2rtkp, obs, nav.nav, dir.path(), std::string("ours") + version).size(), 46u);
  }
}
