// What the simulated board outputs: every log the station asks for frames
// in the station's own framers, carries the moment of output, and the
// synthesised logs agree with each other; MSM4 made from the bundled MSM7
// agrees with it, checked through RTKLIB's convbin.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CapturePositions.h"
#include "EphemerisFrames.h"
#include "GNSSFrames.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_RTCM3Classes.h"
#include "GNSS_StatusLogs.h"
#include "ReferenceDecoders.h"
#include "TestSupport.h"
#include "Vandra_TimePoint.h"
#include "sim_board.h"
#include "sim_logs.h"
#include "sim_rtcm.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::string Bundled(const std::string& name) {
  const char* source = std::getenv("STATION_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tools/board_simulator/data/" + name;
}

std::vector<std::string> BundledCaptures() {
  return {Bundled("oemv_200911218.gps"), Bundled("GMSD7_20121014.rtcm3")};
}

// The frames of `bytes` as the receiver frames them; `rest` counts the
// bytes that belong to no frame.
struct Framed {
  std::vector<std::string> types;
  std::vector<std::string> raws;
  size_t rest = 0;
};
Framed FrameAllOf(const std::vector<std::string>& frames) {
  Framed out;
  std::string bytes;
  for (const auto& f : frames) bytes += f;
  size_t framed = 0;
  FrameSet set([&](const GNSS_Message& m) {
    out.types.push_back(m.messageType.toString());
    out.raws.push_back(m.raw);
    framed += m.raw.size();
  });
  set.add(bytes);
  out.rest = bytes.size() - framed;
  return out;
}

// The little-endian double at `at` of a log body.
double DoubleAt(const std::string& body, size_t at) {
  double v;
  std::memcpy(&v, body.data() + at, sizeof v);
  return v;
}

// WGS 84 geodetic to ECEF, written out here as the reference.
void ToEcef(double latDeg, double lonDeg, double h, double xyz[3]) {
  const double a = 6378137.0, e2 = 6.69437999014e-3;
  const double lat = latDeg * M_PI / 180, lon = lonDeg * M_PI / 180;
  const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
  xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
  xyz[2] = (n * (1 - e2) + h) * std::sin(lat);
}

class SimLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    std::string error;
    ASSERT_TRUE(logs.Load(BundledCaptures(), error)) << error;
  }
  board_sim::LogSource logs;
  // 2024-05-01 12:00:00.5 UTC; GPS time is 18 s ahead.
  const double t = static_cast<double>(Vandra::TimePoint::FromUTC(2024, 5, 1, 12, 0, 0, 0).Timestamp()) + 0.5;
};

}  // namespace

TEST_F(SimLogs, EveryLogTheStationAsksForFramesAndCarriesTheMomentOfOutput) {
  struct Case {
    const char* name;
    const char* type;
    bool perSatellite;
  };
  const Case cases[] = {
      {"GPGGA", "GPGGA", false},          {"GPZDA", "GPZDA", false},
      {"M925B", "M925.B", false},         {"PSRPOSB", "PSRPOS.B", false},
      {"PSRDOPB", "PSRDOP.B", false},     {"BESTXYZB", "BESTXYZ.B", false},
      {"RANGECMPB", "RANGECMP.B", false}, {"RAWEPHEMB", "RAWEPHEM.B", true},
      {"GLORAWEPHEMB", "GLORAWEPHEM.B", true},
      {"RTCM1019B", "RTCM1019.B", true},  {"RTCM1020B", "RTCM1020.B", true},
      {"RTCM1074B", "RTCM1074.B", false}, {"RTCM1084B", "RTCM1084.B", false},
      {"RTCM1005B", "RTCM1005.B", false},
      {"RTCM1007B", "RTCM1007.B", false}, {"RTCM1033B", "RTCM1033.B", false},
      {"RTCM1230B", "RTCM1230.B", false},
  };
  const double gps = t + 18;
  const double towMs = std::fmod(gps - 315964800.0, 604800.0) * 1000;
  for (const Case& c : cases) {
    const Framed f = FrameAllOf(logs.Produce(c.name, t));
    ASSERT_FALSE(f.types.empty()) << c.name;
    EXPECT_EQ(f.rest, 0u) << c.name;
    EXPECT_EQ(std::set<std::string>(f.types.begin(), f.types.end()), std::set<std::string>{c.type}) << c.name;
    if (!c.perSatellite) EXPECT_EQ(f.raws.size(), 1u) << c.name;
    std::set<std::string> satellites;
    for (const std::string& raw : f.raws) {
      const auto framed = FrameAll<GNSS_NovatelMessage>(raw);
      if (!framed.empty()) {
        EXPECT_NEAR(framed[0].time.Timestamp_Double(), gps, 1e-3) << c.name;
        satellites.insert(raw.substr(28, 4));
      }
      if (raw[0] == '\xD3' && c.perSatellite) satellites.insert(std::to_string(GNSS_RTCM3Message::getbitu(raw, 36, 6)));
    }
    if (c.perSatellite) EXPECT_EQ(satellites.size(), f.raws.size()) << c.name << ": one frame per satellite";
  }
  EXPECT_EQ(logs.Produce("RAWEPHEMB", t).size(), 9u);  // the nine GPS satellites of the capture

  const auto rtcm = [&](const char* name) { return FrameAll<GNSS_RTCM3Message>(logs.Produce(name, t)[0])[0]; };
  EXPECT_EQ(GNSS_RTCM1074Message(rtcm("RTCM1074B")).EpochTime, std::llround(towMs));
  const double moscowMs = std::fmod(t + 3 * 3600, 86400.0) * 1000;
  EXPECT_EQ(GNSS_RTCM1084Message(rtcm("RTCM1084B")).EpochTime, std::llround(moscowMs) + 18000);

  const GNSS_GPGGAMessage gga(FrameAll<GNSS_NMEAMessage>(logs.Produce("GPGGA", t)[0])[0]);
  ASSERT_TRUE(gga.valid);
  EXPECT_DOUBLE_EQ(gga.UTCTime, 120000.5);
  const GNSS_GPZDAMessage zda(FrameAll<GNSS_NMEAMessage>(logs.Produce("GPZDA", t)[0])[0]);
  ASSERT_TRUE(zda.valid);
  EXPECT_EQ(zda.time.Timestamp(), static_cast<int64_t>(t));

  // Names the board knows without data for them, and names it does not
  // know. The binary capture's range log, which gives the MSM, has no
  // BeiDou: the RTCM capture's BeiDou stays out of its epochs.
  EXPECT_TRUE(logs.Knows("RTCM1094B"));
  EXPECT_TRUE(logs.Produce("RTCM1094B", t).empty());
  EXPECT_TRUE(logs.Produce("RTCM1124B", t).empty());
  EXPECT_FALSE(logs.Knows("NOSUCHLOGB"));
  EXPECT_FALSE(logs.Knows("GPGGA\r\nFRESET"));
}

// The position logs the board makes agree with each other at every moment:
// where the binary capture's own BESTPOS has a solution they carry it,
// where it has none (its first three logs) they have none either.
TEST_F(SimLogs, PositionLogsCarryTheCapturesPositionAndNoneWhereItHasNone) {
  {
    int without = 0;
    for (int k = 0; k < 49; ++k) {  // the capture's 49 BESTPOS, in turn
      SCOPED_TRACE(k);
      const double at = t + k;
      const GNSS_PSRPOSB pos(FrameAll<GNSS_NovatelMessage>(logs.Produce("PSRPOSB", at)[0])[0]);
      const GNSS_BESTXYZB xyz(FrameAll<GNSS_NovatelMessage>(logs.Produce("BESTXYZB", at)[0])[0]);
      const GNSS_GPGGAMessage gga(FrameAll<GNSS_NMEAMessage>(logs.Produce("GPGGA", at)[0])[0]);
      ASSERT_TRUE(pos.valid && xyz.valid);
      EXPECT_EQ(xyz.SolutionStatus, pos.SolutionStatus);
      if (pos.SolutionStatus != 0) {
        ++without;
        EXPECT_EQ(pos.PositionType, 0);
        EXPECT_EQ(pos.Latitude, 0.0);
        EXPECT_EQ(xyz.X, 0.0);
        EXPECT_TRUE(!gga.valid || gga.Quality == 0) << gga.raw;
        continue;
      }
      EXPECT_EQ(pos.PositionType, 18);  // the capture's own: WAAS
      EXPECT_EQ(xyz.PositionType, pos.PositionType);
      ASSERT_TRUE(gga.valid);
      EXPECT_EQ(gga.Quality, 1);
      EXPECT_EQ(gga.SatelliteNum, 9);
      double want[3];
      ToEcef(pos.Latitude, pos.Longitude, pos.Height + pos.Undulation, want);
      EXPECT_NEAR(xyz.X, want[0], 1e-3);
      EXPECT_NEAR(xyz.Y, want[1], 1e-3);
      EXPECT_NEAR(xyz.Z, want[2], 1e-3);
      EXPECT_NEAR(gga.LatitudeDegree, pos.Latitude, 1e-8);
      EXPECT_NEAR(gga.LongitudeDegree, pos.Longitude, 1e-8);
      EXPECT_NEAR(gga.Altitude, pos.Height, 1e-4);
      // The capture's own position (BESTPOS of the bundled binary capture).
      EXPECT_NEAR(pos.Latitude, 35.87299, 1e-5);
      EXPECT_NEAR(pos.Longitude, 138.38966, 1e-5);
      EXPECT_NEAR(pos.Height, 964.5, 0.5);
    }
    EXPECT_EQ(without, 3);
  }

  const GNSS_M925B status(FrameAll<GNSS_NovatelMessage>(logs.Produce("M925B", t)[0])[0]);
  ASSERT_TRUE(status.valid);
  ASSERT_FALSE(status.Satellites.empty());
  for (const auto& s : status.Satellites) {
    EXPECT_TRUE((s.PRN >= 1 && s.PRN <= 32) || (s.PRN >= 38 && s.PRN <= 64)) << int(s.PRN);
    EXPECT_LE(s.Elevation, 90);
    EXPECT_LT(s.Azimuth, 360);
    EXPECT_EQ(s.Signal[0][0] & 1, 1) << "tracked";
  }
}

TEST(SimLogsMsm4, AgreesWithTheMsm7ItIsMadeOf) {
  const std::string convbin = FindProgram("convbin");
  if (convbin.empty()) GTEST_SKIP() << "convbin (Debian's rtklib) is not installed";
  GNSS_Message_Type::Init();
  TempDir dir("sim-msm4");
  const std::string original = ReadFileBytes(Bundled("GMSD7_20121014.rtcm3"));
  ASSERT_FALSE(original.empty());
  std::string converted;
  int msm = 0;
  for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(original)) {
    const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
    if (number % 10 == 7 && number >= 1071 && number <= 1137) {
      const std::string msm4 = board_sim::Msm7ToMsm4(m.raw);
      ASSERT_FALSE(msm4.empty()) << number;
      ASSERT_EQ(FrameAll<GNSS_RTCM3Message>(msm4).size(), 1u);
      converted += msm4;
      ++msm;
    } else {
      converted += m.raw;
    }
  }
  ASSERT_EQ(msm, 4 * 257);
  const std::string in7 = dir.file("msm7.rtcm3"), in4 = dir.file("msm4.rtcm3");
  std::ofstream(in7, std::ios::binary) << original;
  std::ofstream(in4, std::ios::binary) << converted;
  for (const auto& io : {std::make_pair(in7, dir.file("msm7.obs")), std::make_pair(in4, dir.file("msm4.obs"))})
    ASSERT_EQ(RunProgram({convbin, "-r", "rtcm3", "-tr", "2012/10/13", "23:00:00", "-v", "3.04", "-o", io.second, io.first}),
              0);
  const RinexObs seven = RinexObs::Read(dir.file("msm7.obs"));
  const RinexObs four = RinexObs::Read(dir.file("msm4.obs"));
  ASSERT_EQ(four.epochs.size(), 257u);
  int compared = 0;
  for (const auto& epoch : four.epochs) {
    const auto ref = seven.epochs.find(epoch.first);
    ASSERT_NE(ref, seven.epochs.end()) << epoch.first;
    ASSERT_EQ(epoch.second.size(), ref->second.size()) << epoch.first;
    for (const auto& sat : epoch.second) {
      for (const auto& obs : sat.second) {
        const auto& want = ref->second.at(sat.first).at(obs.first);
        ASSERT_TRUE(want.present) << epoch.first << " " << sat.first << " " << obs.first;
        // Half the MSM4 resolution and convbin's last digit: pseudorange
        // 2^-24 ms (1.8 cm), phase 2^-29 ms (under 0.003 cycles), C/N0 1 dB-Hz.
        const double tolerance = obs.first[0] == 'C' ? 0.01 : obs.first[0] == 'L' ? 0.003 : 0.5;
        EXPECT_NEAR(obs.second.value, want.value, tolerance) << epoch.first << " " << sat.first << " " << obs.first;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

namespace {

// What a user gets from the board's output through RTKLIB: the output of
// `seconds` board seconds in capture time (`names` each second, the
// ephemerides every 30 s) written to a file, converted by convbin and
// solved by rnx2rtkp (single point, GPS alone or its default systems, GPS
// and GLONASS). The positions by epoch.
std::map<std::string, std::vector<double>> SolveOutput(board_sim::LogSource& logs, const std::vector<std::string>& names,
                                                       const std::vector<std::string>& ephemerides, int seconds,
                                                       const std::string& format, const std::string& folder,
                                                       std::string* stream = nullptr, bool gpsOnly = true,
                                                       double start = 0) {
  const std::string convbin = FindProgram("convbin"), rnx2rtkp = FindProgram("rnx2rtkp");
  // A caller that bounds the epochs by its own present passes it: the clock
  // may tick between its reading and this one.
  if (start == 0) start = std::ceil(static_cast<double>(std::time(nullptr)));
  std::string bytes;
  double first = 0, issued = NAN;
  for (int k = 0; k < seconds; ++k) {
    const double t = logs.BoardTime(start + k);
    if (k == 0) first = t;
    std::vector<std::string> frames;
    // Every 30 s, and at once when a new pass issues its own ephemerides
    // (those of the pass before put every satellite a pass step off), as a
    // board sends them when they change.
    const double shift = logs.Shift(t);
    if (k % 30 == 0 || (!std::isnan(shift) && shift != issued)) {
      issued = shift;
      for (const std::string& e : ephemerides)
        for (const std::string& f : logs.Produce(e, t)) frames.push_back(f);
    }
    for (const std::string& n : names)
      for (const std::string& f : logs.Produce(n, t)) frames.push_back(f);
    // As the board sends a moment's frames: its last MSM closes the epoch.
    board_sim::MarkMultipleMessages(frames);
    for (const std::string& f : frames) bytes += f;
  }
  if (stream != nullptr) *stream = bytes;
  const std::string in = folder + "/board." + format, obs = folder + "/board.obs", nav = folder + "/board.nav";
  std::ofstream(in, std::ios::binary) << bytes;
  std::vector<std::string> argv = {convbin, "-r", format};
  if (format == "rtcm3") {
    // MSM carry the time of week only: the board's clock tells the week.
    const time_t t0 = static_cast<time_t>(first);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", std::gmtime(&t0));
    std::strftime(clock, sizeof clock, "%H:%M:%S", std::gmtime(&t0));
    argv.insert(argv.end(), {"-tr", date, clock});
  }
  argv.insert(argv.end(), {"-v", "3.04", "-o", obs, "-n", nav, in});
  if (RunProgram(argv) != 0) return {};
  if (!gpsOnly) return SinglePointPositions(obs, {nav}, folder, "board");
  return GpsSinglePointPositions(rnx2rtkp, obs, nav, folder, "board");
}

// The bundled binary capture replayed in capture time, and where its own
// position logs (BESTPOS: 35.87 N, 138.39 E) say it was, ECEF metres.
void LoadBinaryInCaptureTime(board_sim::LogSource& logs, double known[3]) {
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps")}, error)) << error;
  ASSERT_TRUE(logs.KeepCaptureTime(static_cast<double>(std::time(nullptr)), 1));
  const GNSS_PSRPOSB pos(FrameAll<GNSS_NovatelMessage>(logs.Produce("PSRPOSB", logs.BoardTime(std::time(nullptr)))[0])[0]);
  ToEcef(pos.Latitude, pos.Longitude, pos.Height + pos.Undulation, known);
}

double LargestDistance(const std::map<std::string, std::vector<double>>& positions, const double known[3]) {
  double largest = 0;
  for (const auto& p : positions)
    largest = std::max(largest, std::hypot(p.second[0] - known[0], p.second[1] - known[1], p.second[2] - known[2]));
  return largest;
}

}  // namespace

// With the board's clock at the capture's time of week, the ephemerides
// move with the observations by whole weeks, so RTKLIB computes from the
// board's binary logs, and from its RTCM 3 stream, the positions where each
// capture was made: the binary capture's own BESTPOS, and the position
// derived for the RTCM capture. Every RTCM message carries one station id
// and the reference station message that position.
TEST(SimLogsCaptureTime, PositionsFromTheBoardsOutputAreTheCapturesOwn) {
  if (FindProgram("convbin").empty() || FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  GNSS_Message_Type::Init();
  TempDir dir("sim-positions");
  std::string error;
  {
    board_sim::LogSource logs;
    double known[3];
    LoadBinaryInCaptureTime(logs, known);
    const auto solved = SolveOutput(logs, {"RANGECMPB"}, {"RAWEPHEMB"}, 46, "nov", dir.path());
    EXPECT_GE(solved.size(), 40u);
    EXPECT_LT(LargestDistance(solved, known), 15.0);
  }
  {
    board_sim::LogSource logs;
    ASSERT_TRUE(logs.Load({Bundled("GMSD7_20121014.rtcm3")}, error)) << error;
    EXPECT_EQ(logs.StationId(), 611);
    ASSERT_TRUE(logs.KeepCaptureTime(static_cast<double>(std::time(nullptr)), 1));
    double known[3];
    std::ifstream side(Bundled("GMSD7_20121014.rtcm3.position"));
    for (std::string line; std::getline(side, line);)
      if (!line.empty() && line[0] != '#') std::istringstream(line) >> known[0] >> known[1] >> known[2];
    std::string stream;
    const auto solved = SolveOutput(logs, {"RTCM1074B", "RTCM1084B", "RTCM1124B", "RTCM1005B", "RTCM1230B"},
                                    {"RTCM1019B", "RTCM1020B"}, 120, "rtcm3", dir.path(), &stream, false);
    // Four GPS and two GLONASS satellites: single epochs scatter by tens of
    // metres there, so each is compared with the capture's own solution of
    // the same epoch (a whole number of weeks earlier), GPS and GLONASS as
    // rnx2rtkp takes by default; MSM4 rounds the ranges, and the GLONASS
    // orbits moved on by the leap seconds are rounded to the broadcast units.
    const auto original = RtcmPositions(GpsPartOfRtcm(ReadFileBytes(Bundled("GMSD7_20121014.rtcm3")), true),
                                        1350172800.0, dir.path(), "original");  // 2012-10-14
    size_t matched = 0;
    EXPECT_LT(LargestDifferenceWeeksApart(solved, original, matched), 1.0);
    EXPECT_GE(matched, 100u);
    std::set<int> ids;
    int references = 0;
    for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(stream)) {
      const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
      if (number == 1019 || number == 1020) continue;
      ids.insert(static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 36, 12)));
      if (number != 1005) continue;
      ++references;
      auto coordinate = [&m](int at) {
        const int64_t v = static_cast<int64_t>(GNSS_RTCM3Message::getbitu(m.raw, at, 6) << 32 |
                                               GNSS_RTCM3Message::getbitu(m.raw, at + 6, 32));
        return static_cast<double>(v >= (int64_t{1} << 37) ? v - (int64_t{1} << 38) : v) * 1e-4;
      };
      EXPECT_NEAR(coordinate(58), known[0], 1e-3);
      EXPECT_NEAR(coordinate(98), known[1], 1e-3);
      EXPECT_NEAR(coordinate(138), known[2], 1e-3);
    }
    EXPECT_EQ(references, 120);
    EXPECT_EQ(ids, std::set<int>{611});
    logs.SetStationId(7);
    EXPECT_EQ(GNSS_RTCM3Message::getbitu(logs.Produce("RTCM1074B", logs.BoardTime(std::time(nullptr)))[0], 36, 12), 7u);
  }
}

// The RTCM 3 a board makes from its own binary logs positions where its
// binary logs say it is: the MSM4, 1005, 1019 and 1020 of a pass through
// the binary capture (its minute), converted by convbin and solved by rnx2rtkp with its
// defaults (single point, GPS and GLONASS), put most epochs within 10 m of
// the capture's own BESTPOS, which the 1005 carries.
TEST(SimLogsCaptureTime, RtcmMadeFromTheBinaryLogsPositionsAtTheCapturesPlace) {
  if (FindProgram("convbin").empty() || FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  GNSS_Message_Type::Init();
  TempDir dir("sim-rtcm-position");
  board_sim::LogSource logs;
  double known[3];
  LoadBinaryInCaptureTime(logs, known);
  std::string stream;
  const auto solved = SolveOutput(logs, {"RTCM1074B", "RTCM1084B", "RTCM1005B"}, {"RTCM1019B", "RTCM1020B"}, 60, "rtcm3",
                                  dir.path(), &stream, false);
  size_t near = 0;
  double largest = 0;
  for (const auto& p : solved) {
    const double d = std::hypot(p.second[0] - known[0], p.second[1] - known[1], p.second[2] - known[2]);
    largest = std::max(largest, d);
    if (d <= 10.0) ++near;
  }
  std::printf("RTCM of the binary capture: %zu epochs solved, %zu within 10 m, largest %.1f m\n", solved.size(), near,
              largest);
  EXPECT_GE(solved.size(), 40u);  // 46 range logs in the capture's minute
  EXPECT_GE(near * 2, solved.size());
  int references = 0;
  for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(stream)) {
    if (GNSS_RTCM3Message::getbitu(m.raw, 24, 12) != 1005) continue;
    ++references;
    auto coordinate = [&m](int at) {
      const int64_t v = static_cast<int64_t>(GNSS_RTCM3Message::getbitu(m.raw, at, 6) << 32 |
                                             GNSS_RTCM3Message::getbitu(m.raw, at + 6, 32));
      return static_cast<double>(v >= (int64_t{1} << 37) ? v - (int64_t{1} << 38) : v) * 1e-4;
    };
    EXPECT_LT(std::hypot(coordinate(58) - known[0], coordinate(98) - known[1], coordinate(138) - known[2]), 100.0);
  }
  EXPECT_GT(references, 0);
}

// Ephemerides move by whole weeks to the week nearest the board's clock,
// whatever the clock: the orbit's time of week stays.
TEST(SimLogsCaptureTime, EphemeridesMoveByWholeWeeksToTheBoardsTime) {
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps"), Bundled("GMSD7_20121014.rtcm3")}, error)) << error;
  const double t = static_cast<double>(Vandra::TimePoint::FromUTC(2024, 5, 1, 12, 0, 0, 0).Timestamp());
  const double gps = t + 18;
  for (const std::string& raw : logs.Produce("RAWEPHEMB", t)) {
    const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(raw)[0]);
    ASSERT_TRUE(e.Decoded);
    const double at = 315964800.0 + (e.Week + 2048) * 604800.0 + e.ToeSeconds;  // 2024 is in the third 1024-week era
    EXPECT_LE(std::fabs(at - gps), 302400.0) << e.PRN;
  }
  int moved = 0;
  for (const std::string& raw : logs.Produce("RTCM1019B", t)) {
    const uint64_t week = GNSS_RTCM3Message::getbitu(raw, 42, 10);
    const double toe = static_cast<double>(GNSS_RTCM3Message::getbitu(raw, 312, 16)) * 16;
    const double at = 315964800.0 + (static_cast<double>(week) + 2048) * 604800.0 + toe;
    EXPECT_LE(std::fabs(at - gps), 302400.0);
    ++moved;
  }
  EXPECT_GT(moved, 5);
}

namespace {

// The ECEF position a capture's position logs of `logs` give at `t`
// (PSRPOS, BESTXYZ and GGA agreeing), or empty when they have none.
std::vector<double> LoggedPosition(board_sim::LogSource& logs, double t) {
  const GNSS_PSRPOSB pos(FrameAll<GNSS_NovatelMessage>(logs.Produce("PSRPOSB", t)[0])[0]);
  const GNSS_BESTXYZB xyz(FrameAll<GNSS_NovatelMessage>(logs.Produce("BESTXYZB", t)[0])[0]);
  const GNSS_GPGGAMessage gga(FrameAll<GNSS_NMEAMessage>(logs.Produce("GPGGA", t)[0])[0]);
  EXPECT_EQ(xyz.SolutionStatus, pos.SolutionStatus);
  if (pos.SolutionStatus != 0) {
    EXPECT_TRUE(!gga.valid || gga.Quality == 0) << gga.raw;
    return {};
  }
  EXPECT_TRUE(gga.valid && gga.Quality == 1 && gga.SatelliteNum > 0) << gga.raw;
  double ecef[3];
  ToEcef(pos.Latitude, pos.Longitude, pos.Height + pos.Undulation, ecef);
  EXPECT_NEAR(ecef[0], xyz.X, 1e-3);
  EXPECT_NEAR(ecef[1], xyz.Y, 1e-3);
  EXPECT_NEAR(ecef[2], xyz.Z, 1e-3);
  return {xyz.X, xyz.Y, xyz.Z};
}

}  // namespace

// A capture without position logs: the board's position logs carry the
// reference position that its 1005 carries (here the one written beside
// the RTCM 3 capture); without that either, they have no solution and no
// 1005 goes out, rather than a made-up position.
TEST(SimLogsPosition, ACaptureWithoutPositionLogsGivesItsReferencePositionOrNone) {
  GNSS_Message_Type::Init();
  const double t = static_cast<double>(Vandra::TimePoint::FromUTC(2024, 5, 1, 12, 0, 0, 0).Timestamp());
  std::string error;
  {
    board_sim::LogSource logs;
    ASSERT_TRUE(logs.Load({Bundled("GMSD7_20121014.rtcm3")}, error)) << error;
    const std::vector<double> logged = LoggedPosition(logs, t);
    ASSERT_EQ(logged.size(), 3u);
    const double known[3] = {-3607668.515, 4147865.811, 3223722.695};
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(logged[axis], known[axis], 1e-3) << axis;
    EXPECT_EQ(logs.Produce("RTCM1005B", t).size(), 1u);
  }
  {
    TempDir dir("sim-no-position");
    const std::string copy = dir.file("GMSD7_20121014.rtcm3");  // without its position beside it
    std::ofstream(copy, std::ios::binary) << ReadFileBytes(Bundled("GMSD7_20121014.rtcm3"));
    board_sim::LogSource logs;
    ASSERT_TRUE(logs.Load({copy}, error)) << error;
    EXPECT_TRUE(LoggedPosition(logs, t).empty());
    EXPECT_TRUE(logs.Produce("RTCM1005B", t).empty());
    // A board told where it is knows it.
    logs.Fix(30.5, 114.25, 21.5);
    const std::vector<double> fixed = LoggedPosition(logs, t);
    ASSERT_EQ(fixed.size(), 3u);
    double want[3];
    ToEcef(30.5, 114.25, 21.5, want);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(fixed[axis], want[axis], 1e-3) << axis;
    EXPECT_EQ(logs.Produce("RTCM1005B", t).size(), 1u);
  }
}

// The board sends the ephemerides its captures hold and no others: GLONASS
// from the binary capture's decoded ephemerides in the raw form the station
// asks for, the same values back in broadcast units; none for Galileo,
// BeiDou and QZSS, which neither bundled capture holds.
TEST_F(SimLogs, OnlyTheCapturesEphemeridesGoOut) {
  for (const char* name : {"GALEPHEMERISB", "BD2RAWEPHEMB", "QZSSRAWEPHEMB", "RTCM1042B", "RTCM1044B", "RTCM1045B",
                           "RTCM1046B"}) {
    EXPECT_TRUE(logs.Knows(name)) << name;
    EXPECT_TRUE(logs.Produce(name, t).empty()) << name;
  }
  // The capture's log 723, by slot.
  std::map<int, std::string> decoded;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(Bundled("oemv_200911218.gps"))))
    if (f.messageType.toLogString() == "GLOEPHEMERISB") decoded[static_cast<int>(f.raw[28]) - 37] = f.raw.substr(28);
  ASSERT_EQ(decoded.size(), 5u);
  std::set<int> slots;
  const double gps = t + 18;
  for (const std::string& raw : logs.Produce("GLORAWEPHEMB", t)) {
    const GNSS_GLORAWEPHEM e(FrameAll<GNSS_NovatelMessage>(raw)[0]);
    ASSERT_NE(e.Slot, 0);
    slots.insert(e.Slot);
    ASSERT_EQ(decoded.count(e.Slot), 1u) << e.Slot;
    const std::string& b = decoded[e.Slot];
    auto value = [&b](size_t at) { return DoubleAt(b, at); };
    uint32_t ms, offset;
    std::memcpy(&ms, b.data() + 8, 4);
    std::memcpy(&offset, b.data() + 12, 4);
    EXPECT_EQ(e.FrequencyChannel, static_cast<int>(static_cast<unsigned char>(b[2])) - 7);
    EXPECT_EQ(e.Tb, static_cast<int32_t>(std::fmod(ms / 1000.0 + offset, 86400.0))) << "t_b in Moscow time";
    EXPECT_NEAR(e.TauN, value(100), 1e-9);
    EXPECT_NEAR(e.GammaN, value(116), 1e-12);
    // Moved by whole weeks to the board's time (the station's reference
    // time is t_b, as UTC, in the GPS week), and on along the orbit by the
    // 3 s GPS-UTC grew from 15 s (2009) to 18 s.
    const double epoch = 315964800.0 + e.Week * 604800.0 + e.Time;
    const double original = 315964800.0 + 1562 * 604800.0 + ms / 1000.0 - 15;  // t_b as UTC, 2009
    EXPECT_EQ(std::fmod(epoch - original, 604800.0), 0.0);
    EXPECT_LE(std::fabs(epoch + 18 - gps), 302400.0);
    const double moved[3] = {e.PositionX, e.PositionY, e.PositionZ};
    const double speed[3] = {e.VelocityX, e.VelocityY, e.VelocityZ};
    for (size_t axis = 0; axis < 3; ++axis) {
      const double position = value(28 + 8 * axis) / 1000, velocity = value(52 + 8 * axis) / 1000;
      EXPECT_NEAR(moved[axis], position + 3 * velocity, 0.005) << e.Slot << " axis " << axis;  // km
      EXPECT_NEAR(speed[axis], velocity, 0.003) << e.Slot << " axis " << axis;                  // km/s
    }
  }
  EXPECT_EQ(slots, (std::set<int>{13, 14, 15, 17, 23}));
}

// RTCM 3 GLONASS ephemerides of the 2012 capture, moved by whole weeks:
// t_b (UTC) keeps its time of day, the state moves on along the orbit by
// the 2 s GPS-UTC grew since (16 s to 18 s), so a satellite is where it was
// at the same GPS time of week.
TEST(SimLogsCaptureTime, GlonassEphemeridesMoveOnByTheLeapSecondsSinceTheCapture) {
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("GMSD7_20121014.rtcm3")}, error)) << error;
  const double t = static_cast<double>(Vandra::TimePoint::FromUTC(2024, 5, 1, 12, 0, 0, 0).Timestamp());
  auto field = [](const std::string& raw, int at, int bits) {
    const uint64_t u = GNSS_RTCM3Message::getbitu(raw, 24 + at, bits);
    const double magnitude = static_cast<double>(u & ((uint64_t{1} << (bits - 1)) - 1));
    return (u >> (bits - 1)) & 1 ? -magnitude : magnitude;
  };
  std::map<uint64_t, std::string> originals;
  for (const GNSS_RTCM3Message& m : FrameAll<GNSS_RTCM3Message>(ReadFileBytes(Bundled("GMSD7_20121014.rtcm3"))))
    if (GNSS_RTCM3Message::getbitu(m.raw, 24, 12) == 1020) originals[GNSS_RTCM3Message::getbitu(m.raw, 36, 6)] = m.raw;
  int compared = 0;
  for (const std::string& raw : logs.Produce("RTCM1020B", t)) {
    const uint64_t slot = GNSS_RTCM3Message::getbitu(raw, 36, 6);
    const std::string& was = originals.at(slot);
    EXPECT_EQ(GNSS_RTCM3Message::getbitu(raw, 24 + 41, 7), GNSS_RTCM3Message::getbitu(was, 24 + 41, 7)) << "t_b";
    // The day (N_T, where given) moves by whole weeks.
    const long days = static_cast<long>(GNSS_RTCM3Message::getbitu(raw, 24 + 268, 11)) -
                      static_cast<long>(GNSS_RTCM3Message::getbitu(was, 24 + 268, 11));
    const long weeks = std::lround((t - 1350172800.0) / 604800.0);
    const long off = ((days - 7 * weeks) % 1461 + 1461) % 1461;  // a week either way: t_b's day of week
    if (GNSS_RTCM3Message::getbitu(was, 24 + 268, 11) != 0) EXPECT_TRUE(off == 0 || off == 7 || off == 1454) << slot;
    for (int axis = 0; axis < 3; ++axis) {
      const int velocity = 48 + 56 * axis, position = velocity + 24;
      const double v = field(was, velocity, 24) / 1048576.0, x = field(was, position, 27) / 2048.0;  // km/s, km
      EXPECT_NEAR(field(raw, position, 27) / 2048.0, x + 2 * v, 0.005) << slot << " axis " << axis;
      EXPECT_NEAR(field(raw, velocity, 24) / 1048576.0, v, 0.003) << slot << " axis " << axis;
    }
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(originals.size()));
}

// A capture that holds the board's decoded ephemerides (GPS, QZSS and
// GLONASS) gets them out in the raw forms the station asks for, the same
// values in broadcast units: at the capture's own time nothing moves, and
// the station decodes what the capture's board decoded (the published
// values of its J03 and R12, as convbin wrote them from the same logs).
TEST(SimLogsEphemerides, DecodedEphemeridesGoOutInTheRawFormsTheStationAsksFor) {
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({capture}, error)) << error;
  const double t = static_cast<double>(Vandra::TimePoint::FromUTC(2026, 9, 27, 10, 21, 35, 0).Timestamp());

  // GPS from log 7: the decoded values read here from the capture.
  std::map<int32_t, std::string> gps;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(capture)))
    if (f.raw[4] == 7 && f.raw[5] == 0) gps[static_cast<int32_t>(static_cast<unsigned char>(f.raw[28]))] = f.raw.substr(28);
  ASSERT_FALSE(gps.empty());
  int compared = 0;
  for (const std::string& raw : logs.Produce("RAWEPHEMB", t)) {
    const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(raw)[0]);
    ASSERT_TRUE(e.Decoded);
    ASSERT_EQ(gps.count(e.PRN), 1u) << e.PRN;
    const std::string& b = gps[e.PRN];
    auto value = [&b](size_t at) { return DoubleAt(b, at); };
    EXPECT_DOUBLE_EQ(e.Toe, value(32));
    EXPECT_NEAR(e.SqrtA * e.SqrtA, value(40), 0.05);
    EXPECT_NEAR(e.Ecc, value(64), 1e-9);
    EXPECT_NEAR(e.M0, value(56), 1e-8);
    EXPECT_NEAR(e.Omega0, value(144), 1e-8);
    EXPECT_NEAR(e.I0, value(128), 1e-8);
    EXPECT_NEAR(e.Toc, value(164), 1e-6);
    EXPECT_NEAR(e.Af0, value(180), 1e-9);
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(gps.size()));

  // QZSS J03 from log 1336.
  const PublishedGpsEphemeris j03 = PublishedQzssJ03();
  const std::vector<std::string> qzss = logs.Produce("QZSSRAWEPHEMB", t);
  bool sawJ03 = false;
  for (const std::string& raw : qzss) {
    const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(raw)[0]);
    ASSERT_TRUE(e.IsQZSS) << e.PRN;
    if (e.PRN != 195) continue;
    sawJ03 = true;
    EXPECT_DOUBLE_EQ(e.Toe, j03.toe);
    EXPECT_NEAR(e.SqrtA, j03.sqrtA, 1e-5);
    EXPECT_NEAR(e.Ecc, j03.e, 1e-9);
    EXPECT_NEAR(e.M0, j03.m0, 1e-8);
    EXPECT_NEAR(e.Omega, j03.omega, 1e-8);
    EXPECT_NEAR(e.OmegaDot, j03.omegaDot, 1e-12);
    EXPECT_NEAR(e.Crs, j03.crs, 0.02);
    EXPECT_NEAR(e.Af0, j03.af0, 1e-9);
    EXPECT_EQ(e.IODC, j03.counts.iodc);
    EXPECT_EQ(e.IODE, j03.counts.iode3);
  }
  EXPECT_TRUE(sawJ03);

  // GLONASS R12 from log 723.
  const PublishedGlonassEphemeris r12 = PublishedGlonassR12();
  bool sawR12 = false;
  for (const std::string& raw : logs.Produce("GLORAWEPHEMB", t)) {
    const GNSS_GLORAWEPHEM e(FrameAll<GNSS_NovatelMessage>(raw)[0]);
    if (e.Slot != 12) continue;
    sawR12 = true;
    EXPECT_EQ(e.FrequencyChannel, r12.channel);
    EXPECT_EQ(e.Tb, 13 * 3600 + 15 * 60);
    EXPECT_NEAR(e.PositionX, r12.x, 1e-6);
    EXPECT_NEAR(e.VelocityY, r12.vy, 1e-9);
    EXPECT_NEAR(e.AccelerationZ, r12.az, 1e-12);
    EXPECT_NEAR(e.TauN, r12.tau, 1e-11);
    EXPECT_NEAR(e.GammaN, r12.gamma, 1e-15);
  }
  EXPECT_TRUE(sawR12);
  EXPECT_FALSE(logs.Produce("GALEPHEMERISB", t).empty());  // the capture's own log, as it stands
}

// Replayed at the capture's moments, the binary capture's epochs come out
// at their own moments plus one shift, pass after pass around the present,
// the ephemerides moved with them: convbin and rnx2rtkp with its default
// systems position every epoch of the passes where the capture was made
// (its own BESTPOS), each at the moment it came out. Pass steps are too
// short for GLONASS t_b to follow: no GLONASS ephemeris goes out.
TEST(SimLogsCaptureMoments, EveryPassPositionsWhereTheCaptureWasMade) {
  if (FindProgram("convbin").empty() || FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  GNSS_Message_Type::Init();
  TempDir dir("sim-moments");
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps")}, error)) << error;
  ASSERT_TRUE(logs.ReplayAtCaptureMoments());
  const double now = std::ceil(static_cast<double>(std::time(nullptr)));
  // Whole multiples of 16 s (GPS toe and toc), each pass longer than the
  // capture by an epoch and 16 s (so that the toe amid each pass's epochs is
  // the nearest to them), and no longer than it need be.
  std::set<double> captured;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(Bundled("oemv_200911218.gps"))))
    if (f.messageType.toLogString() == "RANGECMPB") captured.insert(f.time.Timestamp_Double());
  const double span = *captured.rbegin() - *captured.begin();
  const double shift = logs.Shift(now);
  EXPECT_EQ(std::fmod(shift, 16.0), 0.0);
  double step = 0;
  for (int k = 1; k < 200 && step == 0; ++k) step = logs.Shift(now + k) - shift;
  EXPECT_EQ(std::fmod(step, 16.0), 0.0);
  EXPECT_GT(step, span + 16);
  EXPECT_LE(step, span + 1 + 32);
  EXPECT_TRUE(logs.Produce("GLORAWEPHEMB", now).empty());

  std::string stream;
  const auto solved = SolveOutput(logs, {"RANGECMPB"}, {"RAWEPHEMB", "GLORAWEPHEMB"}, 320, "nov", dir.path(), &stream, false, now);
  std::set<double> epochs;
  for (const GNSS_NovatelMessage& f : FrameAll<GNSS_NovatelMessage>(stream))
    if (f.messageType.toLogString() == "RANGECMPB") epochs.insert(f.time.Timestamp_Double());
  EXPECT_GE(epochs.size(), (320 / step - 1) * captured.size());
  for (double e : epochs) {
    EXPECT_GE(e, now + 18 - 1e-3);
    EXPECT_LT(e, now + 18 + 320);
  }
  const std::vector<double> known = FirstBestposEcef(ReadFileBytes(Bundled("oemv_200911218.gps")));
  ASSERT_EQ(known.size(), 3u);
  EXPECT_EQ(solved.size(), epochs.size());
  for (const auto& p : solved) {
    EXPECT_LT(Distance(p.second, known), 15.0) << p.first;
    EXPECT_EQ(epochs.count(EpochSeconds(p.first)), 1u) << p.first;
  }
}

// The RTCM 3 capture replayed at its moments: its MSM dated by its GPS
// ephemerides, the passes of its 257 epochs moved to the present with the
// ephemerides, positioned by RTKLIB where the capture was made.
TEST(SimLogsCaptureMoments, AnRtcmCapturePositionsWhereItWasMade) {
  if (FindProgram("convbin").empty() || FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  GNSS_Message_Type::Init();
  TempDir dir("sim-moments-rtcm");
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({Bundled("GMSD7_20121014.rtcm3")}, error)) << error;
  ASSERT_TRUE(logs.ReplayAtCaptureMoments());
  const std::vector<double> known = {-3607668.515, 4147865.811, 3223722.695};  // written beside it
  // Every system's MSM: the last of an epoch ends it for the reader.
  const auto solved =
      SolveOutput(logs, {"RTCM1074B", "RTCM1084B", "RTCM1124B", "RTCM1005B"}, {"RTCM1019B", "RTCM1020B"}, 400,
                  "rtcm3", dir.path(), nullptr, false);
  // Four GPS satellites: single epochs scatter by some metres.
  EXPECT_GE(solved.size(), 200u);
  for (const auto& p : solved) EXPECT_LT(Distance(p.second, known), 30.0) << p.first;
}

// ---- the board's own sky ----

namespace {

// The bundled binary capture flown as the board's own sky.
class SimSky : public ::testing::Test {
 protected:
  void SetUp() override {
    GNSS_Message_Type::Init();
    std::string error;
    ASSERT_TRUE(logs.Load({Bundled("oemv_200911218.gps")}, error)) << error;
    ASSERT_TRUE(logs.SynthesiseSky(error)) << error;
  }
  // The compressed range log the board outputs at UTC `t`, decoded.
  GNSS_RANGECMPB Range(double t) {
    const std::vector<std::string> frames = logs.Produce("RANGECMPB", t);
    EXPECT_EQ(frames.size(), 1u);
    const auto framed = FrameAll<GNSS_NovatelMessage>(frames.empty() ? std::string() : frames[0]);
    EXPECT_EQ(framed.size(), 1u);
    return framed.empty() ? GNSS_RANGECMPB() : GNSS_RANGECMPB(framed[0]);
  }
  board_sim::LogSource logs;
  // 2026-12-16 12:00:00 UTC, the start of a GLONASS pass; GPS passes start
  // 6 s later, halfway between two toe that are multiples of 16 s.
  const double hour = static_cast<double>(Vandra::TimePoint::FromUTC(2026, 12, 16, 12, 0, 0, 0).Timestamp());
};

// The parity-known bit of each record of a range log frame, by the station's
// satellite number and signal type.
std::map<std::pair<int, int>, bool> ParityKnown(const std::string& frame) {
  std::map<std::pair<int, int>, bool> out;
  const std::size_t body = static_cast<unsigned char>(frame[3]);
  const int32_t count = static_cast<int32_t>(static_cast<unsigned char>(frame[body]));
  for (int32_t i = 0; i < count; ++i) {
    const auto r = GNSS_RANGECMPB::ReadRecord(reinterpret_cast<const unsigned char*>(frame.data()) + body + 4 + 24 * i);
    if (r.system == 2) continue;
    out[{r.prn, r.signalType}] = (r.status >> 11) & 1;
  }
  return out;
}

}  // namespace

// An epoch every second, each of the capture's satellites in it, each
// carrier continuous (it moves as its Doppler says, its code with it) and
// its lock time one second older, but where a pass begins: there every
// satellite of the system loses lock (its lock time starts again and its
// parity is unknown for three seconds), and nowhere else.
TEST_F(SimSky, ObservesEverySecondAlongContinuousCarriers) {
  std::map<std::pair<int, int>, GNSS_RANGECMPB::ChannelInfo> last;
  std::map<int, std::vector<double>> resets;  // satellite -> UTC of its lock losses
  std::set<int> satellites;
  for (double t = hour - 90; t <= hour + 90; t += 1) {
    SCOPED_TRACE(t - hour);
    const GNSS_RANGECMPB epoch = Range(t);
    EXPECT_NEAR(epoch.time.Timestamp_Double(), t + 18, 1e-3);
    std::set<int> here;
    for (const auto& [number, satellite] : epoch.Satellites) {
      if (!satellite.Channels[0].Valid) continue;
      here.insert(number);
      for (int slot = 0; slot < 2; ++slot) {
        const GNSS_RANGECMPB::ChannelInfo& now = satellite.Channels[slot];
        ASSERT_TRUE(now.Valid) << number << " slot " << slot;
        const auto before = last.find({number, slot});
        if (before != last.end()) {
          const GNSS_RANGECMPB::ChannelInfo& was = before->second;
          if (now.LockTime < was.LockTime) {
            if (slot == 0) resets[number].push_back(t);
            EXPECT_LT(now.LockTime, 1.0) << number;
          } else {
            EXPECT_NEAR(now.LockTime - was.LockTime, 1.0, 1.0 / 32) << number;
            const double advance = now.CarrierPhase - was.CarrierPhase;
            EXPECT_NEAR(advance, -(now.Doppler + was.Doppler) / 2, 0.05) << number << " slot " << slot;
            const double wavelength = (now.Pseudorange - was.Pseudorange) / advance;
            EXPECT_GT(wavelength, 0.18) << number;
            EXPECT_LT(wavelength, 0.26) << number;
          }
        }
        last[{number, slot}] = now;
      }
    }
    if (satellites.empty()) satellites = here;
    EXPECT_EQ(here, satellites);
  }
  // Nine GPS satellites and five GLONASS ones; each lost lock once, at its
  // system's pass.
  ASSERT_EQ(satellites.size(), 14u);
  for (int number : satellites) {
    ASSERT_EQ(resets[number].size(), 1u) << number;
    EXPECT_EQ(resets[number][0], number >= 38 ? hour : hour + 6) << number;
  }
  // The half cycle is unknown for the first seconds of a lock.
  for (double t = hour + 6; t < hour + 12; t += 1) {
    for (const auto& [key, known] : ParityKnown(logs.Produce("RANGECMPB", t)[0]))
      EXPECT_EQ(known, t - (key.first >= 38 ? hour : hour + 6) >= board_sim::Sky::kParityUnknown) << key.first << " at " << t - hour;
  }
}

// Each satellite's ephemeris changes as a constellation's does: a GPS
// satellite's once an hour (a new issue of data, toe within half an hour),
// a GLONASS satellite's every half hour (t_b a quarter hour away at most):
// never more than two issues in ten minutes; and every satellite observed
// has its ephemeris, in the raw logs and in RTCM 3.
TEST_F(SimSky, EphemerisIssuesChangeAsAConstellationsDo) {
  std::map<int, std::vector<std::pair<double, std::string>>> issues;  // satellite -> (UTC, issue)
  std::vector<double> times;
  for (double t = hour - 600; t <= hour + 2 * 3600 + 600; t += 60) times.push_back(t);
  for (double at : {hour, hour + 3600.0}) times.insert(times.end(), {at - 1, at + 5, at + 6, at + 1799, at + 1800});
  std::sort(times.begin(), times.end());
  for (double t : times) {
    SCOPED_TRACE(t - hour);
    const double gps = t + 18;
    std::set<int> observed;
    for (const auto& [number, satellite] : Range(t).Satellites)
      if (satellite.Channels[0].Valid) observed.insert(number);
    std::set<int> given;
    for (const std::string& frame : logs.Produce("RAWEPHEMB", t)) {
      const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(frame).at(0));
      ASSERT_TRUE(e.Decoded);
      given.insert(e.PRN);
      // The toe of the issue of the hour that holds `t`: within its half hour.
      const double toe = 315964800.0 + (static_cast<uint32_t>(e.Week) + 2048) * 604800.0 + e.Toe;
      EXPECT_LE(std::fabs(gps - toe), 1800.0) << e.PRN;
      EXPECT_EQ(e.IODC & 0xFF, e.IODE);
      issues[e.PRN].push_back({t, std::to_string(e.IODE) + "/" + std::to_string(e.ToeSeconds)});
    }
    for (const std::string& frame : logs.Produce("GLORAWEPHEMB", t)) {
      const GNSS_GLORAWEPHEM e(FrameAll<GNSS_NovatelMessage>(frame).at(0));
      ASSERT_TRUE(e.Decoded);
      given.insert(e.Slot + 37);
      const double tb = 315964800.0 + e.Week * 604800.0 + e.Time;  // t_b, as the station dates it
      EXPECT_LE(std::fabs(t - tb), 900.0) << int(e.Slot);
      issues[e.Slot + 37].push_back({t, std::to_string(e.Tb)});
    }
    EXPECT_EQ(given, observed);
    EXPECT_EQ(logs.Produce("RTCM1019B", t).size(), 9u);
    EXPECT_EQ(logs.Produce("RTCM1020B", t).size(), 5u);
  }
  ASSERT_EQ(issues.size(), 14u);
  for (const auto& [number, seen] : issues) {
    SCOPED_TRACE(number);
    std::set<std::string> all;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      all.insert(seen[i].second);
      std::set<std::string> within;
      for (std::size_t j = i; j < seen.size() && seen[j].first < seen[i].first + 600; ++j) within.insert(seen[j].second);
      EXPECT_LE(within.size(), 2u) << "from " << seen[i].first - hour;
      if (i > 0 && seen[i].second != seen[i - 1].second) {
        // A new issue only where a pass begins, or (GLONASS) half an hour on.
        const double pass = number >= 38 ? hour : hour + 6;
        const double into = std::fmod(seen[i].first - pass + 4 * 3600, 3600);
        EXPECT_TRUE(into < 60 || (number >= 38 && into >= 1800 && into < 1860)) << into;
      }
    }
    // From ten minutes before an hour to ten minutes past the second one
    // after: four hours' GPS issues, six half hours' GLONASS ones.
    EXPECT_EQ(all.size(), number >= 38 ? 6u : 4u);
  }
}

// RTKLIB's rnx2rtkp, with GPS alone and with GLONASS alone, positions every
// epoch of the board's RTCM 3 within 10 m of where the capture was made,
// across the start of a pass; and a kinematic solution of the board's own
// range logs against that stream as its base fixes its ambiguities and
// stays on the base.
TEST_F(SimSky, RtklibPositionsEveryEpochWhereTheCaptureWasMade) {
  if (FindProgram("convbin").empty() || FindProgram("rnx2rtkp").empty())
    GTEST_SKIP() << "convbin and rnx2rtkp (Debian's rtklib) are not installed";
  TempDir dir("sim-sky-rtklib");
  std::string rtcm, binary;
  const int seconds = 240;
  const double from = hour - seconds / 2;
  for (int i = 0; i < seconds; ++i) {
    const double t = from + i;
    std::vector<std::string> frames;
    for (const char* name : {"RTCM1005B", "RTCM1019B", "RTCM1020B", "RTCM1074B", "RTCM1084B"})
      for (std::string& f : logs.Produce(name, t)) frames.push_back(std::move(f));
    board_sim::MarkMultipleMessages(frames);
    for (const std::string& f : frames) rtcm += f;
    for (const char* name : {"RANGECMPB", "RAWEPHEMB"})
      for (const std::string& f : logs.Produce(name, t)) binary += f;
  }
  const std::vector<double> known = FirstBestposEcef(ReadFileBytes(Bundled("oemv_200911218.gps")));
  ASSERT_EQ(known.size(), 3u);
  RtcmPositions(rtcm, from, dir.path(), "stream");
  const std::string obs = dir.file("stream.obs"), nav = dir.file("stream.nav");
  EXPECT_LT(Distance(ApproxPosition(obs), known), 0.01) << "the 1005 in the header";
  for (const char* systems : {"G", "R"}) {
    SCOPED_TRACE(systems);
    const Positions solved = SinglePointPositions(obs, {nav}, dir.path(), std::string("spp") + systems, systems);
    EXPECT_EQ(solved.size(), static_cast<std::size_t>(seconds));
    for (const auto& p : solved) EXPECT_LT(HorizontalDistance(known, p.second), 10.0) << p.first;
  }
  const std::string rover = dir.file("rover.gps"), roverObs = dir.file("rover.obs");
  std::ofstream(rover, std::ios::binary) << binary;
  ASSERT_EQ(RunProgram({FindProgram("convbin"), "-r", "nov", "-v", "3.04", "-o", roverObs, rover}), 0);
  const auto rtk = RtkPositions(roverObs, obs, {nav}, known, dir.path(), "rtk");
  std::size_t fixed = 0;
  for (const auto& [epoch, solution] : rtk) {
    if (!solution.fixed) continue;
    ++fixed;
    EXPECT_LT(Distance(solution.position, known), 0.05) << epoch;
  }
  EXPECT_GE(rtk.size(), static_cast<std::size_t>(seconds - 2));
  EXPECT_GE(fixed * 100, rtk.size() * 95) << fixed << " of " << rtk.size() << " epochs fixed";
}

// What a board does with its position: untold, it sends the capture's
// reference station message and its own position; "fix position" makes its
// 1005, 1006 and position logs say that position ("fixed", heights above
// the geoid it was told); "fix none" leaves no 1005 or 1006 and gives the
// position logs back their own; a reset forgets it. Its observations stay
// where they were made whatever it was told.
TEST_F(SimSky, FixPositionAndFixNoneDecideTheStationMessagesAndPositionLogs) {
  board_sim::Board board(board_sim::BoardOptions{}, logs, nullptr, nullptr);
  const double t = hour + 1234;
  const std::string observed = logs.Produce("RANGECMPB", t).at(0);
  const std::vector<double> captured = FirstBestposEcef(ReadFileBytes(Bundled("oemv_200911218.gps")));
  ASSERT_EQ(captured.size(), 3u);
  double there[3];
  ToEcef(30.5, 114.25, 21.5, there);
  const std::vector<double> fixed(there, there + 3);
  const struct {
    std::vector<std::string> commands;
    std::vector<double> station;  // where the 1005 and 1006 put it; none
    std::vector<double> position;  // the position logs'
    int type;
    double undulation;
  } steps[] = {
      {{}, captured, captured, 18, 39.25},
      {{"undulation user 0", "fix position 30.50000000 114.25000000 21.5000"}, fixed, fixed, 1, 0},
      {{"fix none"}, {}, captured, 18, 0},
      {{"undulation egm96", "fix position 30.50000000 114.25000000 -17.7503"}, fixed, fixed, 1, 39.25},
      {{"reset"}, captured, captured, 18, 39.25},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.commands.empty() ? "untold" : step.commands.back());
    for (const std::string& command : step.commands) {
      std::string answer;
      if (command == "reset")
        ASSERT_TRUE(board.Control(command, answer));
      else
        board.Receive((command + "\r\n").data(), command.size() + 2);
    }
    for (const char* name : {"RTCM1005B", "RTCM1006B"}) {
      const std::vector<std::string> frames = logs.Produce(name, t);
      if (step.station.empty() || (std::string(name) == "RTCM1006B" && step.type != 1)) {
        // Untold, the 1006 is the captures' own, and the binary capture has none.
        EXPECT_TRUE(frames.empty()) << name;
        continue;
      }
      ASSERT_EQ(frames.size(), 1u) << name;
      auto coordinate = [&frames](int at) {  // 38 bits, two's complement, 0.1 mm
        const uint64_t u = (GNSS_RTCM3Message::getbitu(frames[0], at, 6) << 32) | GNSS_RTCM3Message::getbitu(frames[0], at + 6, 32);
        return static_cast<double>((u >> 37) & 1 ? static_cast<int64_t>(u) - (int64_t{1} << 38) : static_cast<int64_t>(u)) * 1e-4;
      };
      const std::vector<double> at = {coordinate(24 + 34), coordinate(24 + 74), coordinate(24 + 114)};
      EXPECT_LT(Distance(at, step.station), 0.002) << name;
    }
    const std::vector<double> logged = LoggedPosition(logs, t);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_LT(Distance(logged, step.position), 0.002);
    const GNSS_PSRPOSB pos(FrameAll<GNSS_NovatelMessage>(logs.Produce("PSRPOSB", t)[0])[0]);
    EXPECT_EQ(pos.PositionType, step.type);
    EXPECT_NEAR(pos.Undulation, step.undulation, 0.01);
    EXPECT_EQ(logs.Produce("RANGECMPB", t).at(0), observed);
  }
}
