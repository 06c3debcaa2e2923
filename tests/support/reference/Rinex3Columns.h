#pragma once
// A strict reader of RINEX 3 records, column by column as the format gives
// them: the observation epoch record (A1,1X,I4,4(1X,I2.2),F11.7,2X,I1,I3),
// the header's time of the first observation (5I6,F13.7,5X,A3, RINEX 2's too),
// the satellite that opens each observation line (A1,I2.2), and the first
// line of a navigation record (A1,I2.2,1X,I4,5(1X,I2.2),3D19.12). An I2.2
// field holds two digits, a zero first below ten: a blank there is refused,
// as strict readers refuse it (RTKLIB reads numbers between blanks and would
// take either). Header-only, free of gtest.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace station_test {

namespace rinex3_columns {

inline bool Digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// In: blanks, then at least one digit, nothing else.
inline bool IntField(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first != std::string::npos && Digits(s.substr(first));
}

// Fw.d: blanks, an optional minus, digits, a point, exactly d digits.
inline bool FixedField(const std::string& s, std::size_t decimals) {
  std::size_t at = s.find_first_not_of(' ');
  if (at == std::string::npos) return false;
  if (s[at] == '-') ++at;
  const std::size_t point = s.find('.', at);
  if (point == std::string::npos || point == at || s.size() - point - 1 != decimals) return false;
  return Digits(s.substr(at, point - at)) && Digits(s.substr(point + 1));
}

// Dw.d as RINEX 3 navigation records write it: " 1.500000000000E-04".
inline bool ExponentField(const std::string& s) {
  if (s.size() != 19) return false;
  if (s[0] != ' ' && s[0] != '-') return false;
  return std::isdigit(static_cast<unsigned char>(s[1])) && s[2] == '.' && Digits(s.substr(3, 12)) &&
         (s[15] == 'E' || s[15] == 'D') && (s[16] == '+' || s[16] == '-') && Digits(s.substr(17, 2));
}

inline std::string Quoted(const std::string& line) { return "\"" + line + "\""; }

}  // namespace rinex3_columns

// The fields of an epoch record (the clock offset left out).
struct Rinex3Epoch {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  int flag = 0, count = 0;
};

// "" when `line` (without its line end) is an observation epoch record;
// else what is wrong with it. Fills `epoch`. The receiver clock offset
// (6X,F15.12) may follow, or be left blank.
inline std::string Rinex3EpochFault(const std::string& line, Rinex3Epoch* epoch = nullptr) {
  using namespace rinex3_columns;
  if (line.size() != 35 && line.size() != 56) return "not 35 or 56 columns: " + Quoted(line);
  if (line.size() == 56 && line.substr(35).find_first_not_of(' ') != std::string::npos &&
      (line.substr(35, 6) != std::string(6, ' ') || !FixedField(line.substr(41, 15), 12)))
    return "clock offset not 6X,F15.12: " + Quoted(line);
  if (line.compare(0, 2, "> ") != 0) return "does not open with \"> \": " + Quoted(line);
  if (!Digits(line.substr(2, 4))) return "year not I4: " + Quoted(line);
  static const char* const kNames[] = {"month", "day", "hour", "minute"};
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = 6 + 3 * static_cast<std::size_t>(i);
    if (line[at] != ' ' || !Digits(line.substr(at + 1, 2)))
      return std::string(kNames[i]) + " not 1X,I2.2: " + Quoted(line);
  }
  if (!FixedField(line.substr(18, 11), 7)) return "second not F11.7: " + Quoted(line);
  if (line.compare(29, 2, "  ") != 0 || !Digits(line.substr(31, 1))) return "flag not 2X,I1: " + Quoted(line);
  if (!IntField(line.substr(32, 3))) return "satellite count not I3: " + Quoted(line);
  if (epoch != nullptr) {
    epoch->year = std::atoi(line.substr(2, 4).c_str());
    epoch->month = std::atoi(line.substr(7, 2).c_str());
    epoch->day = std::atoi(line.substr(10, 2).c_str());
    epoch->hour = std::atoi(line.substr(13, 2).c_str());
    epoch->minute = std::atoi(line.substr(16, 2).c_str());
    epoch->second = std::atof(line.substr(18, 11).c_str());
    epoch->flag = line[31] - '0';
    epoch->count = std::atoi(line.substr(32, 3).c_str());
  }
  return "";
}

// "" when `line` (without its line end) is the header record "TIME OF
// FIRST OBS" (5I6,F13.7,5X,A3, blanks to column 60, then the label), the
// same in RINEX 2 and 3; else what is wrong with it. `second` gets its
// seconds.
inline std::string TimeOfFirstObsFault(const std::string& line, double* second = nullptr) {
  using namespace rinex3_columns;
  if (line.size() != 80 || line.compare(60, 20, "TIME OF FIRST OBS   ") != 0)
    return "not the 80 columns of TIME OF FIRST OBS: " + Quoted(line);
  for (std::size_t at = 0; at < 30; at += 6)
    if (!IntField(line.substr(at, 6))) return "date or time not 5I6: " + Quoted(line);
  if (!FixedField(line.substr(30, 13), 7)) return "second not F13.7: " + Quoted(line);
  if (line.substr(43, 5) != std::string(5, ' ')) return "no 5X after the second: " + Quoted(line);
  const std::string system = line.substr(48, 3);
  if (system != "GPS" && system != "GLO" && system != "GAL" && system != "BDT" && system != "QZS")
    return "time system not A3: " + Quoted(line);
  if (line.substr(51, 9) != std::string(9, ' ')) return "not blank up to the label: " + Quoted(line);
  if (second != nullptr) *second = std::atof(line.substr(30, 13).c_str());
  return "";
}

// "" when the line opens with a satellite as A1,I2.2 ("G05").
inline std::string Rinex3SatelliteFault(const std::string& line) {
  using namespace rinex3_columns;
  if (line.size() < 3 || !std::isupper(static_cast<unsigned char>(line[0])) || !Digits(line.substr(1, 2)))
    return "satellite not A1,I2.2: " + Quoted(line.substr(0, 3));
  return "";
}

// "" when `line` is the first line of a navigation record.
inline std::string Rinex3NavEpochFault(const std::string& line) {
  using namespace rinex3_columns;
  if (line.size() != 80) return "not 80 columns: " + Quoted(line);
  if (!Rinex3SatelliteFault(line).empty()) return Rinex3SatelliteFault(line);
  if (line[3] != ' ' || !Digits(line.substr(4, 4))) return "year not 1X,I4: " + Quoted(line);
  for (std::size_t at = 8; at < 23; at += 3)
    if (line[at] != ' ' || !Digits(line.substr(at + 1, 2))) return "time not 5(1X,I2.2): " + Quoted(line);
  for (std::size_t at = 23; at < 80; at += 19)
    if (!ExponentField(line.substr(at, 19))) return "clock value not D19.12: " + Quoted(line);
  return "";
}

// What a strict reader finds wrong in a RINEX 3 observation file after its
// header (each fault with its line number), and its epochs.
struct Rinex3ObservationRead {
  std::vector<std::string> faults;
  std::vector<Rinex3Epoch> epochs;
};

inline Rinex3ObservationRead ReadRinex3Observations(const std::string& path) {
  Rinex3ObservationRead read;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  auto next = [&] {
    if (!std::getline(in, line)) return false;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  auto fault = [&](const std::string& what) { read.faults.push_back(path + ":" + std::to_string(number) + ": " + what); };
  while (next() && !(line.size() > 60 && line.compare(60, 13, "END OF HEADER") == 0)) {
  }
  while (next()) {
    Rinex3Epoch epoch;
    const std::string wrong = Rinex3EpochFault(line, &epoch);
    if (!wrong.empty()) {
      fault(wrong);
      continue;
    }
    read.epochs.push_back(epoch);
    for (int i = 0; i < epoch.count && next(); ++i) {
      const std::string sat = Rinex3SatelliteFault(line);
      if (!sat.empty()) fault(sat);
    }
  }
  return read;
}

// The faults of the navigation records' first lines in a RINEX 3 file: a
// record is its first line and three (GLONASS) or seven more.
inline std::vector<std::string> Rinex3NavigationFaults(const std::string& path, int* records = nullptr) {
  std::vector<std::string> faults;
  std::ifstream in(path);
  std::string line;
  int number = 0, count = 0;
  bool body = false;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!body) {
      body = line.size() > 60 && line.compare(60, 13, "END OF HEADER") == 0;
      continue;
    }
    const std::string wrong = Rinex3NavEpochFault(line);
    if (!wrong.empty()) faults.push_back(path + ":" + std::to_string(number) + ": " + wrong);
    ++count;
    const int more = line[0] == 'R' ? 3 : 7;
    for (int i = 0; i < more && std::getline(in, line); ++i) ++number;
  }
  if (records != nullptr) *records = count;
  return faults;
}

}  // namespace station_test
