// RTCM 3 message classes: MSM4 epochs, ephemeris satellites, meteorological
// message 999 and message 4078, from small frames and from real captures
// checked against RTKLIB's convbin (epochs and ephemeris satellites) and
// gpsd's gpsdecode (every frame's number and length).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_RTCM3Classes.h"
#include "LogCapture.h"
#include "ReferenceDecoders.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::RTCM3Frame;

namespace {

// Writes `value` into `len` bits at frame bit `pos` of a payload (the
// payload starts at frame bit 24).
void SetBits(std::string& payload, int pos, int len, uint64_t value) {
  for (int i = 0; i < len; ++i) {
    const int bit = pos - 24 + i;
    const size_t byte = static_cast<size_t>(bit / 8);
    if (payload.size() <= byte) payload.resize(byte + 1, '\0');
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((value >> (len - 1 - i)) & 1) payload[byte] = static_cast<char>(payload[byte] | mask);
    else payload[byte] = static_cast<char>(payload[byte] & ~mask);
  }
}

std::string Payload(int number, size_t size) {
  std::string p(size, '\0');
  SetBits(p, 24, 12, static_cast<uint64_t>(number));
  return p;
}

GNSS_RTCM3Message Framed(const std::string& payload) {
  const auto frames = station_test::FrameAll<GNSS_RTCM3Message>(RTCM3Frame(payload));
  EXPECT_EQ(frames.size(), 1u);
  return frames.at(0);
}

}  // namespace

TEST(RTCM3Classes, ObservationEpochs) {
  GNSS_Message_Type::Init();
  struct Case {
    int number;
    int position, width;
    uint64_t field;
    int32_t epoch;  // and the time stamp, to the millisecond
  };
  const Case cases[] = {
      {1074, 48, 30, 345600999, 345600999},  {1074, 48, 30, 345600100, 345600100},
      {1094, 48, 30, 604799999, 604799999},  {1094, 48, 30, 500, 500},
      {1114, 48, 30, 1000, 1000},            {1114, 48, 30, 1, 1},
      {1124, 48, 30, 0, 14000},              {1124, 48, 30, 604785900, 604799900},
      {1084, 51, 27, 1000, 19000},           {1084, 51, 27, 86399900, 86417900},
      {1084, 51, 27, 250, 18250},
  };
  for (const Case& c : cases) {
    std::string p = Payload(c.number, 20);
    SetBits(p, 36, 12, 4095);  // station id: must not leak into the epoch
    if (c.number == 1084) SetBits(p, 48, 3, 7);  // day of week, not used
    SetBits(p, c.position, c.width, c.field);
    SetBits(p, c.position + c.width, 1, 1);  // the bit after the epoch
    const GNSS_RTCM3Message framed = Framed(p);
    GNSS_RTCMMSMMessage m;
    switch (c.number) {
      case 1074: m = GNSS_RTCM1074Message(framed); break;
      case 1084: m = GNSS_RTCM1084Message(framed); break;
      case 1094: m = GNSS_RTCM1094Message(framed); break;
      case 1114: m = GNSS_RTCM1114Message(framed); break;
      default: m = GNSS_RTCM1124Message(framed); break;
    }
    EXPECT_TRUE(m.valid) << c.number;
    EXPECT_EQ(m.EpochTime, c.epoch) << c.number;
    EXPECT_EQ(m.time.Timestamp_MS(), c.epoch) << c.number;
    EXPECT_EQ(m.time - Vandra::TimePoint(), c.epoch / 1000.0) << c.number;  // not a microsecond off
    EXPECT_EQ(m.messageType.toString(), "RTCM" + std::to_string(c.number) + ".B");
    EXPECT_EQ(m.raw, framed.raw);
  }

  // A message too short for its epoch: nothing read from the CRC behind it.
  const GNSS_RTCM1074Message cut(Framed(Payload(1074, 6)));
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.EpochTime, 0);
  const GNSS_RTCM1124Message cutBds(Framed(Payload(1124, 6)));
  EXPECT_EQ(cutBds.EpochTime, 14000);
  EXPECT_FALSE(GNSS_RTCM1074Message(GNSS_RTCM3Message()).valid);
  EXPECT_EQ(GNSS_RTCM1084Message().EpochTime, 0);
}

TEST(RTCM3Classes, EphemerisSatellites) {
  GNSS_Message_Type::Init();
  struct Case {
    int number, width;
    int32_t id;
  };
  const Case cases[] = {{1019, 6, 63}, {1020, 6, 24}, {1042, 6, 1}, {1044, 4, 7}, {1045, 6, 0}, {1046, 6, 36}};
  for (const Case& c : cases) {
    std::string p = Payload(c.number, 60);
    SetBits(p, 36, c.width, static_cast<uint64_t>(c.id));
    SetBits(p, 36 + c.width, 2, 3);  // the bits after the id are not read
    const GNSS_RTCM3Message framed = Framed(p);
    GNSS_RTCMEphessage m;
    switch (c.number) {
      case 1019: m = GNSS_RTCM1019Message(framed); break;  // built from the frame through the base
      case 1020: m = GNSS_RTCM1020Message(framed); break;
      case 1042: m = GNSS_RTCM1042Message(framed); break;
      case 1044: m = GNSS_RTCM1044Message(framed); break;
      case 1045: m = GNSS_RTCM1045Message(framed); break;
      default: m = GNSS_RTCM1046Message(GNSS_RTCMEphessage(framed)); break;
    }
    EXPECT_TRUE(m.valid) << c.number;
    EXPECT_EQ(m.SatelliteId, c.id) << c.number;
    EXPECT_EQ(m.time.Timestamp_MS(), 0) << c.number;
  }
  const GNSS_RTCM1019Message cut(Framed(Payload(1019, 2)));
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.SatelliteId, 0);
  EXPECT_EQ(GNSS_RTCM1046Message().SatelliteId, 0);
  // The base alone decodes nothing.
  std::string p = Payload(1019, 60);
  SetBits(p, 36, 6, 9);
  EXPECT_EQ(GNSS_RTCMEphessage(Framed(p)).SatelliteId, 0);
}

TEST(RTCM3Classes, MeteorologicalTimeAndPlainMessages) {
  GNSS_Message_Type::Init();
  // 999: bytes counted from the first message byte, values big-endian.
  std::string p = Payload(999, 27);
  const unsigned char bytes[] = {
      /* 8 kind */ 3, /* 9, 10 */ 0xAA, 0xBB, /* 11-13 date */ 24, 5, 17, /* 14-16 time */ 13, 45, 0,
      /* 17 rain */ 0x01, 0x2C, /* 19 temperature */ 0x72, 0x0B, /* 21 humidity */ 0x17, 0x70,
      /* 23 pressure */ 0x00, 0x01, 0x8B, 0xB4};
  for (size_t i = 0; i < sizeof bytes; ++i) p[8 + i] = static_cast<char>(bytes[i]);
  station_test::LogCapture log;
  const GNSS_RTCM999Message met(Framed(p));
  EXPECT_EQ(met.Valid, 1);
  EXPECT_EQ(met.Kind, 3);
  EXPECT_EQ(met.Date, 20240517);
  EXPECT_EQ(met.Time, 134500);
  EXPECT_FLOAT_EQ(met.RainValue, 300);
  EXPECT_FLOAT_EQ(met.Temperature, 18.8f);
  EXPECT_FLOAT_EQ(met.Humidity, 60);
  EXPECT_FLOAT_EQ(met.Pressure, 1013.0f);
  EXPECT_EQ(met.time.Timestamp_MS(), 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, 200);
  EXPECT_NE(log.Lines()[0].file.find("] MeteData: time:20240517,  134500\n"), std::string::npos);
  // Below freezing: hundredths of kelvin under 273.15 K.
  p[19] = 0x69;
  p[20] = 0x87;  // 27015
  EXPECT_FLOAT_EQ(GNSS_RTCM999Message(Framed(p)).Temperature, -3.0f);
  // One byte short: no values, nothing logged, nothing read past the message.
  station_test::LogCapture quiet;
  const GNSS_RTCM999Message cut(Framed(p.substr(0, 26)));
  EXPECT_EQ(cut.Valid, 0);
  EXPECT_EQ(cut.Date, 0);
  EXPECT_TRUE(quiet.Lines().empty());

  // 4078: 30 bits of milliseconds, the fraction kept.
  struct Case {
    uint64_t ms;
    int64_t us;
  };
  for (const Case& c : {Case{1500, 1500000}, Case{0x3FFFFFFF, 1073741823000LL}, Case{1, 1000}}) {
    std::string q = Payload(4078, 8);
    SetBits(q, 36, 30, c.ms);
    SetBits(q, 66, 6, 0x3F);
    const GNSS_RTCM4078Message t(Framed(q));
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.time - Vandra::TimePoint(), c.us / 1e6) << c.ms;
  }
  EXPECT_FALSE(GNSS_RTCM4078Message(Framed(Payload(4078, 4))).valid);

  // Typed, not decoded: the frame as it came, time 0.
  const GNSS_RTCM3Message station = Framed(Payload(1005, 19));
  const GNSS_RTCM1005Message plain(station);
  EXPECT_EQ(plain.raw, station.raw);
  EXPECT_EQ(plain.length, 19);
  EXPECT_EQ(plain.messageType.toString(), "RTCM1005.B");
  EXPECT_EQ(GNSS_RTCM1230Message(Framed(Payload(1230, 8))).messageType.toString(), "RTCM1230.B");
}

// ---------------------------------------------------------------------------
// Real captures.

namespace {

// What the station builds from one framed message; "" for numbers it only
// forwards. `ok` is the class's own verdict.
std::string Build(const GNSS_RTCM3Message& m, bool& ok, int32_t& value) {
  ok = true;
  value = 0;
  const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
  auto msm = [&](const GNSS_RTCMMSMMessage& x) { ok = x.valid; value = x.EpochTime; };
  auto eph = [&](const GNSS_RTCMEphessage& x) { ok = x.valid; value = x.SatelliteId; };
  switch (number) {
    case 1074: msm(GNSS_RTCM1074Message(m)); return "G";
    case 1084: msm(GNSS_RTCM1084Message(m)); return "R";
    case 1094: msm(GNSS_RTCM1094Message(m)); return "E";
    case 1114: msm(GNSS_RTCM1114Message(m)); return "J";
    case 1124: msm(GNSS_RTCM1124Message(m)); return "C";
    case 1019: eph(GNSS_RTCM1019Message(m)); return "G";
    case 1020: eph(GNSS_RTCM1020Message(m)); return "R";
    case 1042: eph(GNSS_RTCM1042Message(m)); return "C";
    case 1044: eph(GNSS_RTCM1044Message(m)); return "J";
    case 1045: eph(GNSS_RTCM1045Message(m)); return "E";
    case 1046: eph(GNSS_RTCM1046Message(m)); return "E";
    case 999: ok = GNSS_RTCM999Message(m).Valid == 1; return "met";
    case 4078: ok = GNSS_RTCM4078Message(m).valid; return "time";
    default: return "";
  }
}

bool IsMsm4(int number) { return number == 1074 || number == 1084 || number == 1094 || number == 1114 || number == 1124; }

// Seconds of the GPS week of a RINEX epoch "yyyy MM dd HH mm ss" (GPST).
int64_t WeekSecond(const std::string& epoch) {
  int y, mo, d, h, mi, s;
  std::stringstream(epoch) >> y >> mo >> d >> h >> mi >> s;
  const int64_t t = Vandra::TimePoint::FromUTC(y, mo, d, h, mi, s, 0).Timestamp() - 315964800;
  return t % 604800;
}

}  // namespace

// convbin (Debian package rtklib): "convbin -r rtcm3 -v 3.04 -o obs -n nav".
// Each MSM4 message's epoch must be an epoch of the same system in convbin's
// observations and back: GPS, Galileo and QZSS by second of the week, BeiDou
// with its 14 s, GLONASS by second of the day from Moscow time (3 h ahead of
// UTC) with the 18 leap seconds of these 2018 recordings. The ephemeris
// messages must name exactly the satellites of convbin's navigation file.
TEST(RTCM3Classes, AgreeWithConvbinOnRealCaptures) {
  GNSS_Message_Type::Init();
  ASSERT_FALSE(station_test::FindProgram("convbin").empty()) << "convbin missing: run tools/install-deps (rtklib)";
  const char* captures[] = {"swiftnav-gnss-converters/week-rollover-STR24.rtcm3",
                            "swiftnav-gnss-converters/eph.rtcm"};
  for (const char* capture : captures) {
    const std::string path = station_test::TestDataPath(capture);
    if (path.empty()) GTEST_SKIP() << "receiver capture '" << capture << "' not found";
    station_test::TempDir dir("rtcm3-convbin");
    const std::string obsPath = dir.file("obs.rnx"), navPath = dir.file("nav.rnx");
    ASSERT_EQ(station_test::RunProgram({station_test::FindProgram("convbin"), "-r", "rtcm3", "-v", "3.04", "-o",
                                        obsPath, "-n", navPath, path}),
              0);
    const station_test::RinexObs rinex = station_test::RinexObs::Read(obsPath);
    std::map<std::string, std::set<int64_t>> theirEpochs;
    for (const auto& epoch : rinex.epochs)
      for (const auto& sat : epoch.second) {
        const int64_t second = WeekSecond(epoch.first);
        theirEpochs[std::string(1, sat.first[0])].insert(sat.first[0] == 'R' ? second % 86400 : second);
      }

    std::map<std::string, std::set<int64_t>> ourEpochs;
    std::set<std::string> ourSatellites;
    size_t built = 0;
    for (const auto& m : station_test::FrameAll<GNSS_RTCM3Message>(station_test::ReadFileBytes(path))) {
      bool ok = false;
      int32_t value = 0;
      const std::string system = Build(m, ok, value);
      if (system.empty()) continue;
      ++built;
      EXPECT_TRUE(ok) << capture << " " << m.messageType.toString();
      const int number = static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12));
      if (IsMsm4(number)) {
        int64_t second = value / 1000;
        if (system == "R") second = ((second - 10800) % 86400 + 86400) % 86400;
        if (system == "C") second %= 604800;  // BeiDou time + 14 s may pass the week's end
        ourEpochs[system].insert(second);
      } else {
        char sat[8];
        std::snprintf(sat, sizeof sat, "%s%02d", system.c_str(), value);
        ourSatellites.insert(sat);
      }
    }
    EXPECT_GT(built, 0u) << capture;
    EXPECT_EQ(ourEpochs, theirEpochs) << capture;
    EXPECT_EQ(ourSatellites, station_test::RinexNavSatellites(navPath)) << capture;
  }
}

// gpsdecode (Debian package gpsd-clients): "gpsdecode -j" prints one JSON
// object per RTCM 3 message with its "type" and "length". The station must
// find exactly the same messages, in the same order, in every capture, and
// every message it decodes must decode whole.
TEST(RTCM3Classes, SameMessagesAsGpsdecode) {
  GNSS_Message_Type::Init();
  ASSERT_FALSE(station_test::FindProgram("gpsdecode").empty())
      << "gpsdecode missing: run tools/install-deps (gpsd-clients)";
  const char* captures[] = {"swiftnav-gnss-converters/week-rollover-STR24.rtcm3",
                            "swiftnav-gnss-converters/trimble.rtcm",
                            "swiftnav-gnss-converters/eph.rtcm",
                            "swiftnav-gnss-converters/wn-rollover2.rtcm",
                            "swiftnav-gnss-converters/hemi.rtcm",
                            "gpsd/rtcm3.2.log",
                            "rtklib/GMSD7_20121014.rtcm3"};
  for (const char* capture : captures) {
    const std::string path = station_test::TestDataPath(capture);
    if (path.empty()) GTEST_SKIP() << "receiver capture '" << capture << "' not found";
    station_test::TempDir dir("rtcm3-gpsdecode");
    const std::string out = dir.file("decoded.json");
    ASSERT_EQ(station_test::RunProgram({station_test::FindProgram("gpsdecode"), "-j"}, path, out), 0) << capture;
    std::vector<std::string> theirs;
    std::ifstream in(out);
    // Read by key: gpsd 3.22 writes some bodies that are not well-formed JSON.
    auto number = [](const std::string& line, const std::string& key) {
      const size_t at = line.find("\"" + key + "\":");
      return at == std::string::npos ? std::string("?") : std::to_string(std::atoi(line.c_str() + at + key.size() + 3));
    };
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"class\":\"RTCM3\"") == std::string::npos) continue;
      theirs.push_back(number(line, "type") + "/" + number(line, "length"));
    }
    std::vector<std::string> ours;
    for (const auto& m : station_test::FrameAll<GNSS_RTCM3Message>(station_test::ReadFileBytes(path))) {
      ours.push_back(std::to_string(GNSS_RTCM3Message::getbitu(m.raw, 24, 12)) + "/" + std::to_string(m.length));
      bool ok = false;
      int32_t value = 0;
      Build(m, ok, value);
      EXPECT_TRUE(ok) << capture << " " << ours.back();
    }
    EXPECT_GT(ours.size(), 10u) << capture;
    EXPECT_EQ(ours, theirs) << capture;
  }
}
