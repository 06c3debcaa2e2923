#pragma once
// Where a real capture was made, as RTKLIB computes it, for tests that
// check positions computed from what the station (or the board simulator)
// outputs: single-point positions of rnx2rtkp with its default systems
// (GPS and GLONASS) or of GPS alone, of RINEX files, of an RTCM 3 stream or
// of a binary capture (convbin, then rnx2rtkp), the GPS (and GLONASS) part
// of an RTCM 3 capture as a stream RTKLIB solves, and epochs of two
// solutions matched a whole number of weeks apart. Header-only; for tests
// only.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "ReferenceDecoders.h"

namespace station_test {

using Positions = std::map<std::string, std::vector<double>>;

// WGS 84 geodetic (degrees, metres above the ellipsoid) to ECEF metres.
inline std::vector<double> Ecef(double latitude, double longitude, double height) {
  const double a = 6378137.0, e2 = 6.69437999014e-3;
  const double lat = latitude * M_PI / 180, lon = longitude * M_PI / 180;
  const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  return {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
          (n * (1 - e2) + height) * std::sin(lat)};
}

// The first computed BESTPOS of a binary capture's bytes, in ECEF metres
// (the ellipsoid height is the log's height plus its undulation); empty
// when the capture holds none.
inline std::vector<double> FirstBestposEcef(const std::string& bytes) {
  using Vandra_Module::GNSS_NovatelMessage;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(bytes)) {
    if (f.messageType.name != "BESTPOS") continue;
    // Solution status (0: computed), position type, latitude, longitude
    // and height (doubles), then the undulation (float).
    const std::string body = f.raw.substr(static_cast<unsigned char>(f.raw[3]));
    if (body[0] != 0) continue;
    double v[3];
    float undulation;
    std::memcpy(v, body.data() + 8, sizeof v);
    std::memcpy(&undulation, body.data() + 32, sizeof undulation);
    return Ecef(v[0], v[1], v[2] + undulation);
  }
  return {};
}

// Single-point positions of rnx2rtkp with its default systems (GPS and
// GLONASS), or those of `systems` alone (its -sys letters: "G", "R"), from
// an observation file and navigation files, by epoch; `folder` takes the
// solution, named after `name`. Empty when it failed.
inline Positions SinglePointPositions(const std::string& obs, const std::vector<std::string>& navigation,
                                      const std::string& folder, const std::string& name,
                                      const std::string& systems = "") {
  const std::string out = folder + "/" + name + ".pos";
  std::vector<std::string> argv = {FindProgram("rnx2rtkp"), "-p", "0", "-e", "-t", "-o", out};
  if (!systems.empty()) argv.insert(argv.end(), {"-sys", systems});
  argv.push_back(obs);
  argv.insert(argv.end(), navigation.begin(), navigation.end());
  if (RunProgram(argv) != 0) return {};
  return ReadRnx2rtkpPositions(out);
}

// Single-point positions of an RTCM 3 stream, GPS alone or with
// rnx2rtkp's default systems; MSM carry the time of week only, so
// `approximate` (UTC seconds, within half a week) gives the week. Files go
// to `folder`, named after `name`.
inline Positions RtcmPositions(const std::string& bytes, double approximate, const std::string& folder,
                               const std::string& name, bool gpsOnly = false) {
  const std::string in = folder + "/" + name + ".rtcm3", obs = folder + "/" + name + ".obs",
                    nav = folder + "/" + name + ".nav";
  std::ofstream(in, std::ios::binary) << bytes;
  const time_t t = static_cast<time_t>(approximate);
  char date[16], clock[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", std::gmtime(&t));
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::gmtime(&t));
  if (RunProgram({FindProgram("convbin"), "-r", "rtcm3", "-tr", date, clock, "-v", "3.04", "-o", obs, "-n", nav, in}) != 0)
    return {};
  if (gpsOnly) return GpsSinglePointPositions(FindProgram("rnx2rtkp"), obs, nav, folder, name);
  return SinglePointPositions(obs, {nav}, folder, name);
}

inline Positions RtcmGpsPositions(const std::string& bytes, double approximate, const std::string& folder,
                                  const std::string& name) {
  return RtcmPositions(bytes, approximate, folder, name, true);
}

// Single-point positions (rnx2rtkp's default systems) of a binary capture
// as convbin converts it.
inline Positions NovatelPositions(const std::string& capture, const std::string& folder, const std::string& name) {
  const std::string obs = folder + "/" + name + ".obs", nav = folder + "/" + name + ".nav";
  if (RunProgram({FindProgram("convbin"), "-r", "nov", "-v", "3.04", "-o", obs, "-n", nav, capture}) != 0) return {};
  return SinglePointPositions(obs, {nav}, folder, name);
}

// The GPS observations (MSM 1071-1077) and ephemerides (1019) of an RTCM 3
// capture, with `glonass` also GLONASS's (MSM 1081-1087 and 1020), the
// last system's MSM made the last of its epoch: a reader then takes every
// epoch as it stands, whatever the capture's other systems' MSM say.
inline std::string GpsPartOfRtcm(const std::string& capture, bool glonass = false) {
  auto crc24q = [](const std::string& b, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc ^= static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << 16;
      for (int k = 0; k < 8; ++k) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x1864CFB;
      }
    }
    return crc & 0xFFFFFF;
  };
  std::string out;
  for (size_t i = 0; i + 6 <= capture.size();) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(capture[i + k]); };
    if (at(0) != 0xD3) {
      ++i;
      continue;
    }
    const size_t length = ((at(1) & 3u) << 8) | at(2);
    if (i + 6 + length > capture.size()) break;
    std::string frame = capture.substr(i, 6 + length);
    const uint32_t crc = (static_cast<uint32_t>(at(3 + length)) << 16) | (at(4 + length) << 8) | at(5 + length);
    if (crc24q(frame, 3 + length) != crc) {
      ++i;
      continue;
    }
    i += 6 + length;
    const int number = (static_cast<unsigned char>(frame[3]) << 4) | (static_cast<unsigned char>(frame[4]) >> 4);
    const bool gps = number == 1019 || (number >= 1071 && number <= 1077);
    const bool glo = glonass && (number == 1020 || (number >= 1081 && number <= 1087));
    if (!gps && !glo) continue;
    if (number != 1019 && number != 1020 && (!glonass || number >= 1081)) {
      constexpr int kMultipleMessageBit = 24 + 54;  // after the number, the station id and the epoch
      frame[kMultipleMessageBit / 8] &= static_cast<char>(~(0x80 >> (kMultipleMessageBit % 8)));
      const uint32_t c = crc24q(frame, 3 + length);
      frame[3 + length] = static_cast<char>(c >> 16), frame[4 + length] = static_cast<char>(c >> 8),
                  frame[5 + length] = static_cast<char>(c);
    }
    out += frame;
  }
  return out;
}

// The approximate position (ECEF metres) in a RINEX observation file's
// header; empty when it has none.
inline std::vector<double> ApproxPosition(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find("APPROX POSITION XYZ") == std::string::npos) continue;
    std::vector<double> xyz(3);
    std::istringstream(line) >> xyz[0] >> xyz[1] >> xyz[2];
    return xyz;
  }
  return {};
}

// The distance of two ECEF positions.
inline double Distance(const std::vector<double>& a, const std::vector<double>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The distance of two ECEF positions along the ground at the first: the
// height difference left out.
inline double HorizontalDistance(const std::vector<double>& at, const std::vector<double>& other) {
  const double radius = std::hypot(at[0], at[1], at[2]);
  const double d[3] = {other[0] - at[0], other[1] - at[1], other[2] - at[2]};
  const double up = (d[0] * at[0] + d[1] * at[1] + d[2] * at[2]) / radius;
  return std::sqrt(std::max(0.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - up * up));
}

// Kinematic RTK solutions of rnx2rtkp (its defaults otherwise) of a rover's
// observation file against a base's, the base at `base` (ECEF metres), by
// epoch: the position and whether its ambiguities were fixed. Empty when
// it failed.
struct RtkSolution {
  std::vector<double> position;
  bool fixed = false;
};
inline std::map<std::string, RtkSolution> RtkPositions(const std::string& rover, const std::string& baseObs,
                                                       const std::vector<std::string>& navigation,
                                                       const std::vector<double>& base, const std::string& folder,
                                                       const std::string& name) {
  const std::string out = folder + "/" + name + ".pos";
  char where[3][32];
  for (int axis = 0; axis < 3; ++axis) std::snprintf(where[axis], sizeof where[axis], "%.4f", base[axis]);
  std::vector<std::string> argv = {FindProgram("rnx2rtkp"), "-p", "2", "-e", "-t", "-r", where[0], where[1], where[2],
                                   "-o", out, rover, baseObs};
  argv.insert(argv.end(), navigation.begin(), navigation.end());
  std::map<std::string, RtkSolution> solutions;
  if (RunProgram(argv) != 0) return solutions;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '%') continue;
    std::istringstream fields(line);
    std::string date, time;
    RtkSolution s;
    s.position.assign(3, 0.0);
    int quality = 0;
    if (fields >> date >> time >> s.position[0] >> s.position[1] >> s.position[2] >> quality) {
      s.fixed = quality == 1;
      solutions[date + " " + time] = s;
    }
  }
  return solutions;
}

// Seconds (UTC scale) of an rnx2rtkp epoch text "yyyy/mm/dd hh:mm:ss.sss".
inline double EpochSeconds(const std::string& text) {
  std::tm t{};
  double seconds = 0;
  if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%lf", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &seconds) != 6)
    return 0;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<double>(timegm(&t)) + seconds;
}

// The largest coordinate difference between the epochs of `ours` and the
// same epochs of `reference` a whole number of weeks earlier; `matched`
// counts the epochs both hold.
inline double LargestDifferenceWeeksApart(const Positions& ours, const Positions& reference, size_t& matched) {
  matched = 0;
  if (ours.empty() || reference.empty()) return INFINITY;
  const double week = 604800.0;
  const double shift =
      std::round((EpochSeconds(ours.begin()->first) - EpochSeconds(reference.begin()->first)) / week) * week;
  std::map<long long, const std::vector<double>*> byTime;
  for (const auto& r : reference) byTime[std::llround(EpochSeconds(r.first) * 1000)] = &r.second;
  double largest = 0;
  for (const auto& o : ours) {
    const auto r = byTime.find(std::llround((EpochSeconds(o.first) - shift) * 1000));
    if (r == byTime.end()) continue;
    ++matched;
    for (size_t axis = 0; axis < 3; ++axis) largest = std::max(largest, std::fabs(o.second[axis] - (*r->second)[axis]));
  }
  return largest;
}

}  // namespace station_test
