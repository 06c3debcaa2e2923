#pragma once
// Independent decoders from Debian's packages as test references: running
// RTKLIB's convbin, rnx2rtkp and gpsd's gpsdecode, and reading what they
// write (RINEX 3 observation and navigation files, single-point positions,
// gpsdecode's JSON lines). Header-only; for tests only.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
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
    const int out = output.empty() ? open("/dev/null", O_WRONLY) : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// The RTCM 3 message numbers gpsdecode ("gpsdecode -j") finds in a file, in
// order; empty when it is missing or fails.
inline std::vector<int> GpsdecodeRtcm3Types(const std::string& path) {
  std::vector<int> out;
  const std::string program = FindProgram("gpsdecode");
  if (program.empty()) return out;
  const std::string json = path + ".gpsdecode.json";
  if (RunProgram({program, "-j"}, path, json) != 0) return out;
  std::ifstream in(json);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"type\":");
    if (line.find("\"class\":\"RTCM3\"") != std::string::npos && at != std::string::npos)
      out.push_back(std::atoi(line.c_str() + at + 7));
  }
  return out;
}

// The positions of an rnx2rtkp solution file in ECEF (metres), by the
// epoch's date and time text.
inline std::map<std::string, std::vector<double>> ReadRnx2rtkpPositions(const std::string& path) {
  std::map<std::string, std::vector<double>> byEpoch;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '%') continue;
    std::istringstream fields(line);
    std::string date, time;
    double x = 0, y = 0, z = 0;
    if (fields >> date >> time >> x >> y >> z) byEpoch[date + " " + time] = {x, y, z};
  }
  return byEpoch;
}

// GPS-only single-point positions of RTKLIB's rnx2rtkp from an observation
// and a navigation file, by epoch ("yyyy/mm/dd hh:mm:ss.sss" in GPS time);
// `folder` takes its settings and output. Empty when it failed.
inline std::map<std::string, std::vector<double>> GpsSinglePointPositions(const std::string& rnx2rtkp,
                                                                          const std::string& obs,
                                                                          const std::string& nav,
                                                                          const std::string& folder,
                                                                          const std::string& name) {
  const std::string config = folder + "/" + name + ".conf";
  const std::string out = folder + "/" + name + ".pos";
  std::ofstream(config) << "pos1-navsys =1\n";
  if (RunProgram({rnx2rtkp, "-k", config, "-p", "0", "-e", "-t", "-o", out, obs, nav}) != 0) return {};
  return ReadRnx2rtkpPositions(out);
}

// The largest difference of one coordinate between two sets of positions
// by epoch; infinity when they do not hold the same epochs.
inline double LargestPositionDifference(const std::map<std::string, std::vector<double>>& a,
                                        const std::map<std::string, std::vector<double>>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double largest = 0;
  for (const auto& epoch : a) {
    const auto other = b.find(epoch.first);
    if (other == b.end() || other->second.size() != epoch.second.size()) return std::numeric_limits<double>::infinity();
    for (size_t axis = 0; axis < epoch.second.size(); ++axis)
      largest = std::max(largest, std::fabs(epoch.second[axis] - other->second[axis]));
  }
  return largest;
}

// One RINEX observation: the value, whether the field was written, and the
// loss-of-lock and strength characters after it.
struct RinexValue {
  bool present = false;
  double value = 0;
  char lli = ' ';
  char ssi = ' ';
};

// A RINEX 2 or 3 observation file as convbin (or the station) writes it:
// the observation codes of each system (in a RINEX 2 file every system
// letter gets the file's one list) and, per epoch ("yyyy MM dd HH mm ss" of
// its GPST time), per satellite ("G04"), per code ("C1C", "L2W", "P2", ...)
// the value.
struct RinexObs {
  double version = 0;
  std::map<char, std::vector<std::string>> codes;
  std::map<std::string, std::map<std::string, std::map<std::string, RinexValue>>> epochs;

  static RinexObs Read(const std::string& path) {
    RinexObs obs;
    std::ifstream in(path);
    std::string line;
    char system = 0;
    std::vector<std::string> common;  // RINEX 2 "# / TYPES OF OBSERV"
    while (std::getline(in, line)) {  // header
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 60) continue;
      const std::string label = line.substr(60);
      if (label.compare(0, 20, "RINEX VERSION / TYPE") == 0) obs.version = std::atof(line.substr(0, 9).c_str());
      if (label.compare(0, 13, "END OF HEADER") == 0) break;
      if (label.compare(0, 19, "# / TYPES OF OBSERV") == 0) {
        std::stringstream fields(line.substr(6, 54));
        std::string code;
        while (fields >> code) common.push_back(code);
        continue;
      }
      if (label.compare(0, 19, "SYS / # / OBS TYPES") != 0) continue;
      if (line[0] != ' ') system = line[0];
      std::stringstream fields(line.substr(7, 53));
      std::string code;
      while (fields >> code) obs.codes[system].push_back(code);
    }
    if (obs.version < 3) {
      for (char s : std::string("GRECJS")) obs.codes[s] = common;
      obs.ReadVersion2(in);
      return obs;
    }
    std::string epoch;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '>') {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        std::stringstream(line.substr(1)) >> y >> mo >> d >> h >> mi >> s;
        epoch = EpochKey(y, mo, d, h, mi, s);
        obs.epochs[epoch];
        continue;
      }
      if (line.size() < 3 || epoch.empty()) continue;
      const std::string sat = line.substr(0, 3);
      const auto& list = obs.codes[sat[0]];
      ReadValues(line, 3, list, 0, list.size(), obs.epochs[epoch][sat]);
    }
    return obs;
  }

  static std::string EpochKey(int y, int mo, int d, int h, int mi, double s) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d %02d %02d %02d %02d %02d", y, mo, d, h, mi, static_cast<int>(s));
    return text;
  }

 private:
  // Values of `list` from `first` up to `last`, 16 columns each from column
  // `at`.
  static void ReadValues(const std::string& line, size_t at, const std::vector<std::string>& list, size_t first,
                         size_t last, std::map<std::string, RinexValue>& values) {
    for (size_t i = first; i < last && i < list.size(); ++i, at += 16) {
      if (at >= line.size()) break;
      const std::string field = line.substr(at, 14);
      if (field.find_first_not_of(' ') == std::string::npos) continue;
      RinexValue v{true, std::atof(field.c_str())};
      if (at + 14 < line.size()) v.lli = line[at + 14];
      if (at + 15 < line.size()) v.ssi = line[at + 15];
      values[list[i]] = v;
    }
  }

  // Epoch lines (satellites 12 to a line, continued from column 33) and
  // records of five values to a line.
  void ReadVersion2(std::ifstream& in) {
    const std::vector<std::string>& list = codes['G'];
    std::string line;
    auto next = [&in](std::string& l) {
      if (!std::getline(in, l)) return false;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      return true;
    };
    while (next(line)) {
      if (line.size() < 32) continue;
      int y = 0, mo = 0, d = 0, h = 0, mi = 0;
      double s = 0;
      std::stringstream(line.substr(0, 26)) >> y >> mo >> d >> h >> mi >> s;
      const int flag = std::atoi(line.substr(26, 3).c_str());
      const int n = std::atoi(line.substr(29, 3).c_str());
      if (flag > 1) {  // event records: n header lines follow
        for (int i = 0; i < n; ++i)
          if (!next(line)) return;
        continue;
      }
      std::vector<std::string> sats;
      for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 12 == 0 && !next(line)) return;
        const size_t at = 32 + 3 * static_cast<size_t>(i % 12);
        std::string sat = at + 3 <= line.size() ? line.substr(at, 3) : "";
        if (!sat.empty() && sat[0] == ' ') sat[0] = 'G';
        if (!sat.empty() && sat[1] == ' ') sat[1] = '0';
        sats.push_back(sat);
      }
      const std::string epoch = EpochKey(y < 80 ? 2000 + y : 1900 + y, mo, d, h, mi, s);
      auto& values = epochs[epoch];
      for (const std::string& sat : sats) {
        auto& mine = values[sat];
        for (size_t first = 0; first < list.size(); first += 5) {
          if (!next(line)) return;
          ReadValues(line, 0, list, first, first + 5, mine);
        }
      }
    }
  }
};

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
