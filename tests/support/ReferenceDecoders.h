#pragma once
// Independent decoders from Debian's packages as test references: running
// RTKLIB's convbin and gpsd's gpsdecode, reading what they write (RINEX 3
// observation and navigation files, gpsdecode's JSON lines), and matching a
// range-log decoder's observations with convbin's. Header-only; for tests
// only.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace station_test {

// Full path of a program on PATH, "" when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs argv[0] with its arguments, standard input from `input` (or
// /dev/null) and standard output to `output` (or /dev/null); the exit status,
// -1 when it could not run or was killed.
inline int RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::string& output = "") {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One RINEX 3 observation: the value and whether the field was written.
struct RinexValue {
  bool present = false;
  double value = 0;
};

// A RINEX 3 observation file as convbin writes it: the observation codes of
// each system and, per epoch ("yyyy MM dd HH mm ss" of its GPST time), per
// satellite ("G04"), per code ("C1C", "L2W", ...) the value.
struct RinexObs {
  std::map<char, std::vector<std::string>> codes;
  std::map<std::string, std::map<std::string, std::map<std::string, RinexValue>>> epochs;

  static RinexObs Read(const std::string& path) {
    RinexObs obs;
    std::ifstream in(path);
    std::string line;
    char system = 0;
    while (std::getline(in, line)) {  // header
      if (line.size() < 60) continue;
      const std::string label = line.substr(60);
      if (label.compare(0, 13, "END OF HEADER") == 0) break;
      if (label.compare(0, 19, "SYS / # / OBS TYPES") != 0) continue;
      if (line[0] != ' ') system = line[0];
      std::stringstream fields(line.substr(7, 53));
      std::string code;
      while (fields >> code) obs.codes[system].push_back(code);
    }
    std::string epoch;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '>') {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        std::stringstream(line.substr(1)) >> y >> mo >> d >> h >> mi >> s;
        char text[32];
        std::snprintf(text, sizeof text, "%04d %02d %02d %02d %02d %02d", y, mo, d, h, mi, static_cast<int>(s));
        epoch = text;
        obs.epochs[epoch];
        continue;
      }
      if (line.size() < 3 || epoch.empty()) continue;
      const std::string sat = line.substr(0, 3);
      const auto& list = obs.codes[sat[0]];
      auto& values = obs.epochs[epoch][sat];
      for (size_t i = 0; i < list.size(); ++i) {
        const size_t at = 3 + 16 * i;
        if (at >= line.size()) break;
        const std::string field = line.substr(at, 14);
        if (field.find_first_not_of(' ') == std::string::npos) continue;
        values[list[i]] = RinexValue{true, std::atof(field.c_str())};
      }
    }
    return obs;
  }
};

// One decoder's observations of a range log capture, to be compared with
// convbin's: per epoch (the RinexObs key), per RINEX satellite ("G05"), per
// the decoder's own signal slot, the four values RINEX prints.
struct RangeValues {
  double pseudorange = 0;
  double phase = 0;
  double doppler = 0;
  double cn0 = 0;
};
using RangeEpochs = std::map<std::string, std::map<std::string, std::map<int, RangeValues>>>;

// The decoder's slot of a RINEX 3 observation code ("C2W") of a system
// ('G'), -1 for a band it has no slot for.
using RangeSlotOf = std::function<int(char system, const std::string& code)>;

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
// matches every observation of both by epoch, satellite and carrier band:
// pseudorange, carrier phase, Doppler and C/N0 must agree to the RINEX
// resolution (0.001). convbin writes an empty or zero phase where it knows
// no carrier; such phases are not compared.
inline RangeComparison CompareRangeWithConvbin(const std::string& capture, const std::string& folder,
                                               const RangeEpochs& ours, const RangeSlotOf& slotOf) {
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
        const int slot = slotOf(sat.first[0], code);
        const auto ch = mine == it->second.end() ? std::map<int, RangeValues>::const_iterator()
                                                 : mine->second.find(slot);
        if (slot < 0 || mine == it->second.end() || ch == mine->second.end()) {
          out.onlyConvbin.insert(sat.first.substr(0, 1) + band);
          continue;
        }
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
        differs("pseudorange", ch->second.pseudorange, obs.second.value);
        const auto phase = value('L');
        if (phase.present && phase.value != 0) differs("phase", ch->second.phase, phase.value);
        differs("doppler", ch->second.doppler, value('D').value);
        differs("cn0", ch->second.cn0, value('S').value);
      }
    }
    for (const auto& sat : it->second)
      for (const auto& slot : sat.second)
        if (!matched.count({sat.first, slot.first}))
          out.onlyOurs.insert(sat.first.substr(0, 1) + " slot " + std::to_string(slot.first));
  }
  return out;
}

// The satellites ("G05", "R12", ...) of a RINEX 3 navigation file.
inline std::set<std::string> RinexNavSatellites(const std::string& path) {
  std::set<std::string> sats;
  std::ifstream in(path);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      body = line.size() > 60 && line.compare(60, 13, "END OF HEADER") == 0;
      continue;
    }
    // A record starts with the satellite in columns 1-3; continuation lines
    // start with blanks.
    if (line.size() > 3 && line[0] != ' ' && std::isdigit(static_cast<unsigned char>(line[1]))) {
      sats.insert(line.substr(0, 3));
    }
  }
  return sats;
}

}  // namespace station_test
