// The board's RTCM 3 made from its own binary logs, read back by RTKLIB's
// convbin: MSM of a range log give the observations the station's own
// decoding of that log gives (to the message's resolution), 1019 and 1020
// the broadcast values of the raw ephemeris logs, and the station's RTCM
// decoders read the epoch and satellite of each.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_RTCM3Classes.h"
#include "GNSS_Utilities.h"
#include "RangeConvbin.h"
#include "ReferenceDecoders.h"
#include "RinexNav.h"
#include "TestSupport.h"
#include "sim_logs.h"
#include "sim_rtcm.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::string BundledCapture() {
  const char* source = std::getenv("STATION_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tools/board_simulator/data/oemv_200911218.gps";
}

// "yyyy/mm/dd" and "hh:mm:ss" of a time, for convbin's -tr.
std::pair<std::string, std::string> DateAndClock(double t) {
  const time_t whole = static_cast<time_t>(t);
  char date[16], clock[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", std::gmtime(&whole));
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::gmtime(&whole));
  return {date, clock};
}

// RINEX 3.04 observations of an RTCM 3 stream as convbin writes them.
RinexObs Convbin(const std::string& bytes, double near, const TempDir& dir, const std::string& name) {
  const std::string in = dir.file(name + ".rtcm3"), obs = dir.file(name + ".obs"), nav = dir.file(name + ".nav");
  std::ofstream(in, std::ios::binary) << bytes;
  const auto when = DateAndClock(near);
  EXPECT_EQ(RunProgram({FindProgram("convbin"), "-r", "rtcm3", "-tr", when.first, when.second, "-v", "3.04", "-od", "-os",
                        "-o", obs, "-n", nav, in}),
            0);
  return RinexObs::Read(obs);
}

// The range logs (140 and 43) of a capture moved by whole weeks to the
// present, as the board replays them: the GLONASS epochs of their MSM then
// count today's leap seconds, as their readers do.
std::vector<std::string> RangeLogsNow(const std::string& path) {
  std::vector<std::string> out;
  double weeks = NAN;
  for (const auto& captured : FrameAll<GNSS_NovatelMessage>(ReadFileBytes(path))) {
    auto le = [&captured](size_t at, int bytes) {
      uint32_t v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(captured.raw[at + static_cast<size_t>(i)]);
      return v;
    };
    if (le(4, 2) != 140 && le(4, 2) != 43) continue;
    const double gps = 315964800.0 + le(14, 2) * 604800.0 + le(16, 4) / 1000.0;
    if (std::isnan(weeks)) weeks = std::round((static_cast<double>(std::time(nullptr)) + 18 - gps) / 604800.0) * 604800.0;
    out.push_back(board_sim::RetimeBinary(captured.raw, gps + weeks));
  }
  return out;
}

// The observations of every range log of a capture, as the station
// decodes them (what its RINEX writer prints), and the capture's MSM of
// `kind` with the ephemerides the simulator makes from the same capture.
struct Encoded {
  RangeEpochs station;
  std::string stream;
  double first = 0;  // UTC of the first epoch, near enough for convbin
  std::set<char> systems;
};

Encoded EncodeCapture(const std::string& path, int kind) {
  Encoded out;
  const char letters[] = "GR?ECJ";
  for (const std::string& raw : RangeLogsNow(path)) {
    const auto frame = FrameAll<GNSS_NovatelMessage>(raw)[0];
    if (frame.messageType.name != "RANGECMP") continue;
    const GNSS_RANGECMPB log(frame);
    auto& epoch = out.station[log.time.Format_UTC("yyyy MM dd HH mm ss")];
    for (const auto& s : log.Satellites) {
      const int system = GNSS_Utilities::PRN::GetPrnSystem(s.first);
      char sat[8];
      std::snprintf(sat, sizeof sat, "%c%02d", letters[system], GNSS_Utilities::PRN::GetPrnOffset(s.first));
      for (int slot = 0; slot < 5; ++slot) {
        const auto& c = s.second.Channels[slot];
        if (c.Valid) epoch[sat][slot] = {c.Pseudorange, c.CarrierPhase, c.Doppler, c.CN0};
      }
    }
    std::vector<std::string> msm;
    for (const auto& e : board_sim::RangeObservations(frame.raw)) {
      out.systems.insert(letters[e.first]);
      if (out.first == 0) out.first = e.second.gps - 18;
      for (const std::string& f : board_sim::EncodeMsm(board_sim::MsmNumber(e.first, kind), 1, e.second)) msm.push_back(f);
    }
    board_sim::MarkMultipleMessages(msm);
    for (const std::string& f : msm) out.stream += f;
  }
  // The ephemerides first: convbin takes the GLONASS channels of MSM4
  // phases from them.
  board_sim::LogSource logs;
  std::string error;
  EXPECT_TRUE(logs.Load({path}, error)) << error;
  std::string ephemerides;
  for (const char* name : {"RTCM1019B", "RTCM1020B", "RTCM1044B"})
    for (const std::string& f : logs.Produce(name, out.first)) ephemerides += f;
  out.stream = ephemerides + out.stream;
  return out;
}

struct Differences {
  std::map<char, int> compared;  // signals by system letter
  double pseudorange = 0, phase = 0, doppler = 0, cn0 = 0;
  std::set<std::string> onlyConvbin, onlyStation;
};

Differences Compare(const RinexObs& rinex, const RangeEpochs& station) {
  Differences d;
  for (const auto& epoch : station) {
    const auto it = rinex.epochs.find(epoch.first);
    if (it == rinex.epochs.end()) {
      d.onlyStation.insert("epoch " + epoch.first);
      continue;
    }
    std::set<std::pair<std::string, int>> matched;
    for (const auto& sat : it->second)
      for (const auto& obs : sat.second) {
        if (obs.first[0] != 'C') continue;
        const std::string band = obs.first.substr(1);
        const int slot = RangeSlotOf(kRangeCmpSlots, sat.first[0], obs.first);
        const auto mine = epoch.second.find(sat.first);
        if (slot < 0 || mine == epoch.second.end() || mine->second.count(slot) == 0) {
          d.onlyConvbin.insert(sat.first + " " + obs.first);
          continue;
        }
        matched.insert({sat.first, slot});
        const RangeValues& v = mine->second.at(slot);
        auto value = [&](char kind) {
          const auto x = sat.second.find(std::string(1, kind) + band);
          return x == sat.second.end() ? RinexValue{} : x->second;
        };
        d.pseudorange = std::max(d.pseudorange, std::fabs(obs.second.value - v.pseudorange));
        // convbin writes no phase where it knows no GLONASS channel. A
        // phase the board keeps far from the range moves by whole thousands
        // of cycles into the message.
        if (value('L').present && value('L').value != 0) {
          const double apart = value('L').value - v.phase;
          d.phase = std::max(d.phase, std::fabs(apart - 1000.0 * std::round(apart / 1000.0)));
        }
        if (value('D').present) d.doppler = std::max(d.doppler, std::fabs(value('D').value - v.doppler));
        d.cn0 = std::max(d.cn0, std::fabs(value('S').value - v.cn0));
        ++d.compared[sat.first[0]];
      }
    for (const auto& sat : epoch.second)
      for (const auto& slot : sat.second)
        if (!matched.count({sat.first, slot.first}))
          d.onlyStation.insert(sat.first + " slot " + std::to_string(slot.first));
  }
  return d;
}

// Equal to RINEX's twelve digits.
bool SameValue(double a, double b) { return std::fabs(a - b) <= 1e-11 * std::max(std::fabs(b), 1e-9); }

// A GPS or QZSS navigation record of convbin against the station's
// decoding of the raw subframes.
void ExpectKeplerRecord(const RinexNavRecord& r, const GNSS_RAWEPHEM& e) {
  ASSERT_GE(r.v.size(), 27u);
  const double want[] = {e.Af0, e.Af1, e.Af2,    e.Crs, e.DeltaN, e.M0,  e.Cuc,   e.Ecc,      e.Cus, e.SqrtA,
                         e.Toe, e.Cic, e.Omega0, e.Cis, e.I0,     e.Crc, e.Omega, e.OmegaDot, e.IDot};
  const int at[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (size_t i = 0; i < sizeof at / sizeof at[0]; ++i) EXPECT_PRED2(SameValue, r.v[at[i]], want[i]) << "value " << at[i];
  EXPECT_EQ(r.v[3], e.IODE);
  EXPECT_EQ(static_cast<int>(r.v[21]) % 1024, e.Week);
  EXPECT_EQ(r.v[24], e.Health);
  EXPECT_PRED2(SameValue, r.v[25], e.TGD);
  EXPECT_EQ(r.v[26], e.IODC);
}

}  // namespace

// Every signal the station reads from a range log comes back from the MSM
// of that log through convbin, with its pseudorange, phase and C/N0 (and,
// in MSM7, Doppler) to the message's resolution plus RINEX's last digit:
// MSM4 2^-24 ms of range (1.8 cm) and 2^-29 ms of phase (0.6 mm), MSM7
// 2^-29 and 2^-31 ms, 1/16 dB-Hz and 0.0001 m/s of range rate.
TEST(SimRtcmMsm, ConvbinReadsTheRangeLogsObservationsBack) {
  if (FindProgram("convbin").empty()) GTEST_SKIP() << "convbin (Debian's rtklib) is not installed";
  GNSS_Message_Type::Init();
  struct Capture {
    std::string path;
    std::set<char> systems;
  };
  std::vector<Capture> captures = {{BundledCapture(), {'G', 'R'}}};
  const std::string multi = TestDataPath("satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  if (multi.empty())
    std::printf("receiver capture 'satpulse-bynav-m20/raw-obs-nav.excerpt.bin' not found: GPS and GLONASS only\n");
  else
    captures.push_back({multi, {'G', 'R', 'E', 'C', 'J'}});
  struct Tolerance {
    int kind;
    double pseudorange, phase, cn0, doppler;
  };
  for (const Tolerance& t : {Tolerance{4, 0.0095, 0.002, 0, 0}, Tolerance{7, 0.0008, 0.0012, 0.032, 0.002}}) {
    for (const Capture& c : captures) {
      SCOPED_TRACE("MSM" + std::to_string(t.kind) + " of " + c.path);
      TempDir dir("sim-rtcm-msm");
      const Encoded e = EncodeCapture(c.path, t.kind);
      EXPECT_EQ(e.systems, c.systems);
      const RinexObs rinex = Convbin(e.stream, e.first, dir, "msm");
      EXPECT_EQ(rinex.epochs.size(), e.station.size());
      const Differences d = Compare(rinex, e.station);
      for (char system : c.systems) EXPECT_GT(d.compared.count(system) ? d.compared.at(system) : 0, 0) << system;
      EXPECT_TRUE(d.onlyConvbin.empty()) << *d.onlyConvbin.begin();
      EXPECT_TRUE(d.onlyStation.empty()) << *d.onlyStation.begin();
      EXPECT_LE(d.pseudorange, t.pseudorange);
      EXPECT_LE(d.phase, t.phase);
      EXPECT_LE(d.cn0, t.cn0);
      if (t.kind == 7) EXPECT_LE(d.doppler, t.doppler);
      std::printf("MSM%d %s: signals", t.kind, c.path.c_str());
      for (const auto& s : d.compared) std::printf(" %c %d", s.first, s.second);
      std::printf("; largest difference: pseudorange %.4f m, phase %.4f cycles, C/N0 %.3f, Doppler %.4f Hz\n",
                  d.pseudorange, d.phase, d.cn0, d.doppler);
    }
  }
}

// 1019 and 1020 carry the broadcast values of the raw ephemeris logs the
// board outputs at the same moment: convbin's navigation records of them
// equal the station's decoding of those logs to RINEX's twelve digits, and
// the station's RTCM decoders find each message's satellite.
TEST(SimRtcmEphemerides, ConvbinReadsTheRawLogsValuesBack) {
  if (FindProgram("convbin").empty()) GTEST_SKIP() << "convbin (Debian's rtklib) is not installed";
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({BundledCapture()}, error)) << error;
  const double t = 1261177605.0;  // 2009-12-18 23:06:45 UTC: the capture's own time, nothing moves
  std::string stream;
  std::map<int, GNSS_RAWEPHEM> gps;
  std::map<int, GNSS_GLORAWEPHEM> glonass;
  for (const std::string& f : logs.Produce("RAWEPHEMB", t)) {
    const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(f)[0]);
    gps[e.PRN] = e;
  }
  for (const std::string& f : logs.Produce("GLORAWEPHEMB", t)) {
    const GNSS_GLORAWEPHEM e(FrameAll<GNSS_NovatelMessage>(f)[0]);
    glonass[e.Slot] = e;
  }
  ASSERT_EQ(gps.size(), 9u);
  ASSERT_EQ(glonass.size(), 5u);
  std::set<int> gpsIds, glonassIds;
  for (const char* name : {"RTCM1019B", "RTCM1020B"})
    for (const std::string& f : logs.Produce(name, t)) {
      stream += f;
      const auto framed = FrameAll<GNSS_RTCM3Message>(f);
      ASSERT_EQ(framed.size(), 1u) << name;
      if (std::string(name) == "RTCM1019B") {
        const GNSS_RTCM1019Message m{GNSS_RTCMEphessage(framed[0])};
        EXPECT_TRUE(m.valid);
        gpsIds.insert(m.SatelliteId);
      } else {
        const GNSS_RTCM1020Message m{GNSS_RTCMEphessage(framed[0])};
        EXPECT_TRUE(m.valid);
        glonassIds.insert(m.SatelliteId);
      }
    }
  EXPECT_EQ(gpsIds.size(), gps.size());
  EXPECT_EQ(glonassIds.size(), glonass.size());

  TempDir dir("sim-rtcm-eph");
  Convbin(stream, t, dir, "eph");
  const auto records = ReadRinexNav(dir.file("eph.nav"));
  int gpsRecords = 0, glonassRecords = 0;
  for (const RinexNavRecord& r : records) {
    SCOPED_TRACE(std::string(1, r.system) + std::to_string(r.prn));
    if (r.system == 'G') {
      ASSERT_TRUE(gps.count(r.prn));
      ExpectKeplerRecord(r, gps.at(r.prn));
      ++gpsRecords;
    } else if (r.system == 'R') {
      ASSERT_TRUE(glonass.count(r.prn));
      const GNSS_GLORAWEPHEM& e = glonass.at(r.prn);
      ASSERT_GE(r.v.size(), 15u);
      EXPECT_PRED2(SameValue, -r.v[0], e.TauN);
      EXPECT_PRED2(SameValue, r.v[1], e.GammaN);
      const double want[] = {e.PositionX, e.VelocityX, e.AccelerationX, e.PositionY, e.VelocityY,
                             e.AccelerationY, e.PositionZ, e.VelocityZ, e.AccelerationZ};
      const int at[] = {3, 4, 5, 7, 8, 9, 11, 12, 13};
      for (size_t i = 0; i < 9; ++i) EXPECT_PRED2(SameValue, r.v[at[i]], want[i]) << "value " << at[i];
      EXPECT_EQ(r.v[10], e.FrequencyChannel);
      EXPECT_EQ(r.v[14], e.Age);
      // The record's epoch is t_b on UTC (Moscow time less three hours).
      EXPECT_EQ((r.hour * 3600 + r.minute * 60 + r.second) % 86400, (e.Tb + 86400 - 3 * 3600) % 86400);
      ++glonassRecords;
    }
  }
  EXPECT_EQ(gpsRecords, static_cast<int>(gps.size()));
  EXPECT_EQ(glonassRecords, static_cast<int>(glonass.size()));
}

// An epoch of more cells than one MSM holds (64) goes out in several
// frames that together carry every satellite, each of 64 cells at most;
// marked with the other systems' MSM of the moment, only the last MSM of a
// kind closes the epoch, and each frame still passes its CRC.
TEST(SimRtcmMsm, LargeEpochsSplitAndOnlyTheLastMessageOfAKindClosesTheEpoch) {
  GNSS_Message_Type::Init();
  board_sim::MsmEpoch beidou;
  beidou.system = 4;
  beidou.gps = 1.7e9;
  for (int id = 1; id <= 20; ++id) {
    board_sim::MsmSatellite s;
    s.id = id;
    for (int signal : {2, 8, 14, 31}) {
      board_sim::MsmSignal g;
      g.id = signal, g.pseudorange = 2.2e7 + id * 1000.0 + signal, g.wavelength = 0.19, g.phase = g.pseudorange / 0.19;
      g.lockTime = 100, g.cn0 = 45, g.doppler = -1000;
      s.signals.push_back(g);
    }
    beidou.satellites.push_back(s);
  }
  auto bit = [](const std::string& f, int at, int len) { return GNSS_RTCM3Message::getbitu(f, at, len); };
  auto popcount = [](uint64_t v) { return __builtin_popcountll(v); };
  for (int number : {1124, 1127}) {
    const auto frames = board_sim::EncodeMsm(number, 5, beidou);
    ASSERT_EQ(frames.size(), 2u) << number;
    int satellites = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      // The satellite mask at bit 97 of the frame, the signal mask after it.
      const int nsat = popcount(bit(frames[i], 97, 32) << 32 | bit(frames[i], 129, 32));
      const int nsig = popcount(bit(frames[i], 161, 32));
      EXPECT_LE(nsat * nsig, 64);
      satellites += nsat;
      EXPECT_EQ(bit(frames[i], 78, 1), i + 1 < frames.size() ? 1u : 0u);
      EXPECT_EQ(bit(frames[i], 36, 12), 5u);
    }
    EXPECT_EQ(satellites, 20);
  }

  board_sim::MsmEpoch gps = beidou;
  gps.system = 0;
  gps.satellites.resize(8);
  std::vector<std::string> moment;
  for (int number : {1074, 1077})
    for (const std::string& f : board_sim::EncodeMsm(number, 5, gps)) moment.push_back(f);
  const double ecef[3] = {-3947762.0, 3364399.0, 3699428.0};
  moment.push_back(board_sim::EncodeStationPosition(5, ecef));
  for (int number : {1124, 1127})
    for (const std::string& f : board_sim::EncodeMsm(number, 5, beidou)) moment.push_back(f);
  board_sim::MarkMultipleMessages(moment);
  std::string bytes;
  std::vector<std::pair<int, int>> marks;  // number, multiple-message bit
  for (const std::string& f : moment) {
    bytes += f;
    const int number = static_cast<int>(bit(f, 24, 12));
    if (number != 1005) marks.push_back({number, static_cast<int>(bit(f, 78, 1))});
  }
  EXPECT_EQ(FrameAll<GNSS_RTCM3Message>(bytes).size(), moment.size());
  const std::vector<std::pair<int, int>> want = {{1074, 1}, {1077, 1}, {1124, 1}, {1124, 0}, {1127, 1}, {1127, 0}};
  EXPECT_EQ(marks, want);
}

// The lock-time indicators: the 4-bit one of MSM4 and MSM5 and the 10-bit
// one of MSM6 and MSM7 at the edges of their ranges, the latter read back
// to the least lock time it stands for.
TEST(SimRtcmMsm, LockTimeIndicators) {
  struct Case {
    long long ms;
    int indicator, extended;
    long long least;
  };
  const Case cases[] = {
      {0, 0, 0, 0},          {31, 0, 31, 31},        {32, 1, 32, 32},         {63, 1, 63, 63},
      {64, 2, 64, 64},       {65, 2, 64, 64},        {127, 2, 95, 126},       {128, 3, 96, 128},
      {524287, 14, 479, 516096}, {524288, 15, 480, 524288}, {67108863, 15, 703, 66060288},
      {67108864, 15, 704, 67108864}, {999999999, 15, 704, 67108864},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board_sim::MsmLockIndicator(c.ms), c.indicator) << c.ms;
    EXPECT_EQ(board_sim::MsmExtendedLockIndicator(c.ms), c.extended) << c.ms;
    EXPECT_EQ(board_sim::MsmExtendedLockMilliseconds(c.extended), c.least) << c.ms;
  }
}

// 1044 carries the QZSS subframes as 1019 the GPS ones: a capture whose
// QZSS ephemerides the board converts into raw subframes gives them.
TEST(SimRtcmEphemerides, QzssSubframesGoOutAs1044) {
  if (FindProgram("convbin").empty()) GTEST_SKIP() << "convbin (Debian's rtklib) is not installed";
  STATION_REQUIRE_TESTDATA(capture, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin");
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  ASSERT_TRUE(logs.Load({capture}, error)) << error;
  const double t = static_cast<double>(std::time(nullptr));
  std::map<int, GNSS_RAWEPHEM> qzss;
  for (const std::string& f : logs.Produce("QZSSRAWEPHEMB", t)) {
    const GNSS_RAWEPHEM e(FrameAll<GNSS_NovatelMessage>(f)[0]);
    qzss[e.PRN > 192 ? e.PRN - 192 : e.PRN - 130] = e;  // J01 is PRN 193 (or 131)
  }
  ASSERT_FALSE(qzss.empty());
  std::string stream;
  for (const std::string& f : logs.Produce("RTCM1044B", t)) {
    const auto framed = FrameAll<GNSS_RTCM3Message>(f);
    ASSERT_EQ(framed.size(), 1u);
    const GNSS_RTCM1044Message m{GNSS_RTCMEphessage(framed[0])};
    EXPECT_TRUE(m.valid);
    EXPECT_TRUE(qzss.count(m.SatelliteId)) << m.SatelliteId;
    stream += f;
  }
  TempDir dir("sim-rtcm-qzss");
  Convbin(stream, t, dir, "eph");
  size_t records = 0;
  for (const RinexNavRecord& r : ReadRinexNav(dir.file("eph.nav"))) {
    if (r.system != 'J') continue;
    SCOPED_TRACE("J" + std::to_string(r.prn));
    ASSERT_TRUE(qzss.count(r.prn));
    ExpectKeplerRecord(r, qzss.at(r.prn));
    ++records;
  }
  EXPECT_EQ(records, qzss.size());
}

// A capture of the plain range log (43) gives the same MSM: its MSM7 read
// by convbin equals convbin's own reading of the log, to the message's
// resolution.
TEST(SimRtcmMsm, ThePlainRangeLogGivesMsmToo) {
  if (FindProgram("convbin").empty()) GTEST_SKIP() << "convbin (Debian's rtklib) is not installed";
  STATION_REQUIRE_TESTDATA(capture, "gavlab-novatel/test1_rcvr1.dat");
  GNSS_Message_Type::Init();
  TempDir dir("sim-rtcm-range");
  std::string stream, logs;
  double first = 0;
  for (const std::string& raw : RangeLogsNow(capture)) {
    logs += raw;
    std::vector<std::string> msm;
    for (const auto& e : board_sim::RangeObservations(raw)) {
      if (first == 0) first = e.second.gps - 18;
      for (const std::string& f : board_sim::EncodeMsm(board_sim::MsmNumber(e.first, 7), 1, e.second)) msm.push_back(f);
    }
    board_sim::MarkMultipleMessages(msm);
    for (const std::string& f : msm) stream += f;
  }
  ASSERT_GT(first, 0);
  const RinexObs ours = Convbin(stream, first, dir, "msm");
  std::ofstream(dir.file("range.gps"), std::ios::binary) << logs;
  ASSERT_EQ(RunProgram({FindProgram("convbin"), "-r", "nov", "-v", "3.04", "-od", "-os", "-o", dir.file("nov.obs"),
                        dir.file("range.gps")}),
            0);
  const RinexObs reference = RinexObs::Read(dir.file("nov.obs"));
  ASSERT_GT(reference.epochs.size(), 100u);
  int compared = 0;
  double pseudorange = 0, phase = 0;
  for (const auto& epoch : reference.epochs) {
    const auto mine = ours.epochs.find(epoch.first);
    ASSERT_NE(mine, ours.epochs.end()) << epoch.first;
    for (const auto& sat : epoch.second)
      for (const auto& obs : sat.second) {
        if (obs.first[0] != 'C' && obs.first[0] != 'L') continue;
        const auto s = mine->second.find(sat.first);
        ASSERT_NE(s, mine->second.end()) << epoch.first << " " << sat.first;
        const auto o = s->second.find(obs.first);
        ASSERT_NE(o, s->second.end()) << epoch.first << " " << sat.first << " " << obs.first;
        const double apart = o->second.value - obs.second.value;
        if (obs.first[0] == 'C')
          pseudorange = std::max(pseudorange, std::fabs(apart));
        else if (obs.second.value != 0 && o->second.value != 0)
          phase = std::max(phase, std::fabs(apart - 1000.0 * std::round(apart / 1000.0)));
        ++compared;
      }
  }
  EXPECT_GT(compared, 10000);
  // Both sides rounded to RINEX's 0.001, and the message's resolution.
  EXPECT_LE(pseudorange, 0.0014);
  EXPECT_LE(phase, 0.0015);
  std::printf("MSM7 of the plain range log: %d values, largest difference pseudorange %.4f m, phase %.4f cycles\n",
              compared, pseudorange, phase);
}
