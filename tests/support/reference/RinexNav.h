#pragma once
// The reference decoder for the ephemeris tests: runs RTKLIB's convbin (from
// Debian's rtklib package) on a capture and reads RINEX 3 and 2 navigation
// records. Header-only, free of gtest (link `vandra`).

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Vandra_Utilities.h"

namespace station_test {

// Full path of convbin on PATH, "" when it is not installed.
inline std::string ConvbinPath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/convbin";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Converts `input` (receiver format `format`: "nov", "ubx") to a RINEX 3.04
// navigation file in `dir`; returns its path, or "" when convbin failed.
inline std::string RunConvbin(const std::string& convbin, const std::string& format, const std::string& input,
                              const std::string& dir) {
  const std::string nav = dir + "/reference.nav";
  using Vandra::SystemCommand;
  const std::string cmd = SystemCommand::Quote(convbin) + " -r " + format + " -v 3.04 -n " + SystemCommand::Quote(nav) +
                          " -o " + SystemCommand::Quote(dir + "/reference.obs") + " " + SystemCommand::Quote(input) +
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream probe(nav);
  return probe ? nav : "";
}

// One navigation record: system letter, number, the epoch and the values in
// the order of the RINEX 3 record (the three on the epoch line first).
struct RinexNavRecord {
  char system = ' ';
  int prn = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::vector<double> v;

  // Seconds of the week of the epoch (weeks start on a Sunday, as GPS,
  // Galileo and BeiDou weeks do).
  double SecondsOfWeek() const {
    // Days from 1970-01-01 of the civil date.
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    const long sinceSunday = ((days - 3) % 7 + 7) % 7;  // 1970-01-04 was a Sunday
    return sinceSunday * 86400.0 + hour * 3600 + minute * 60 + second;
  }
};

inline double RinexNumber(const std::string& field) {
  std::string s = field;
  for (char& c : s) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  return std::strtod(s.c_str(), nullptr);
}

// The `lines` data lines after a record's first line: four fields of 19
// columns from column `first`, blank fields left out.
inline void ReadRinexNavLines(std::ifstream& in, int lines, size_t first, RinexNavRecord* r) {
  std::string line;
  for (int l = 0; l < lines && std::getline(in, line); ++l) {
    for (size_t i = 0; i < 4; ++i) {
      const size_t at = first + 19 * i;
      if (line.size() > at && line.find_first_not_of(' ', at) < at + 19)
        r->v.push_back(RinexNumber(line.substr(at, 19)));
    }
  }
}

// Every record of a RINEX 3 navigation file.
inline std::vector<RinexNavRecord> ReadRinexNav(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
  }
  std::vector<RinexNavRecord> out;
  while (std::getline(in, line)) {
    if (line.size() < 23 || line[0] == ' ') continue;
    RinexNavRecord r;
    r.system = line[0];
    r.prn = std::atoi(line.substr(1, 2).c_str());
    std::istringstream epoch(line.substr(4, 19));
    epoch >> r.year >> r.month >> r.day >> r.hour >> r.minute >> r.second;
    for (int i = 0; i < 3; ++i) r.v.push_back(RinexNumber(line.substr(23 + 19 * i, 19)));
    ReadRinexNavLines(in, r.system == 'R' || r.system == 'S' ? 3 : 7, 4, &r);
    out.push_back(r);
  }
  return out;
}

// Every record of a RINEX 2 navigation file, given the system letter that
// the file's type names: GLONASS records have three lines after the first,
// the others seven. Two-digit years from 80 on are of the 1900s.
inline std::vector<RinexNavRecord> ReadRinex2Nav(const std::string& path, char system) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
  }
  std::vector<RinexNavRecord> out;
  while (std::getline(in, line)) {
    if (line.size() < 22 || (line[0] == ' ' && line[1] == ' ')) continue;
    RinexNavRecord r;
    r.system = system;
    r.prn = std::atoi(line.substr(0, 2).c_str());
    double seconds = 0;
    std::istringstream epoch(line.substr(2, 20));
    epoch >> r.year >> r.month >> r.day >> r.hour >> r.minute >> seconds;
    r.year += r.year < 80 ? 2000 : 1900;
    r.second = static_cast<int>(seconds);
    for (int i = 0; i < 3; ++i) r.v.push_back(RinexNumber(line.substr(22 + 19 * i, 19)));
    ReadRinexNavLines(in, system == 'R' ? 3 : 7, 3, &r);
    out.push_back(r);
  }
  return out;
}

}  // namespace station_test
