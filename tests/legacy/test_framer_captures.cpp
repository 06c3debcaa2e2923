// The older stream framers on real receiver captures, fed one byte at a
// time as the older code feeds them: frame counts per message kind against
// the captures' measured counts, and sentences against the logs' lines.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FramerFeed.h"
#include "TestSupport.h"
#include "Vandra_Utilities_Calc.h"

using legacy_test::Framer;
using legacy_test::FramerFeed;

namespace {

std::string Capture(const char* file) {
  const std::string path = station_test::TestDataPath(file);
  return path.empty() ? std::string() : station_test::ReadFileBytes(path);
}

uint16_t LittleEndian16(const std::string& f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
}

}  // namespace

TEST(LegacyFramerCaptures, BinaryLogsPerLogNumber) {
  struct Case {
    const char* file;
    size_t frames;
    std::map<int, int> perLog;  // a selection
  };
  const Case cases[] = {
      {"rtklib/oemv_200911218.gps", 317, {{140, 46}, {41, 25}, {723, 8}, {42, 49}, {48, 49}, {83, 50}, {287, 90}}},
      {"rtklib/oem3_20090410.gps", 0, {}},
      {"gavlab-novatel/test1_rcvr1.dat", 1115, {{43, 545}, {241, 556}, {7, 14}}},
      {"gavlab-novatel/test1_rcvr2.dat", 1210, {{43, 594}, {241, 602}, {7, 14}}},
      {"gavlab-novatel/test2_rcvr1.dat", 897, {{140, 436}, {241, 448}, {7, 13}}},
      {"gavlab-novatel/test2_rcvr2.dat", 879, {{140, 429}, {241, 437}, {7, 13}}},
      {"gavlab-novatel/ParsingData.GPS", 288, {{42, 84}, {48, 83}, {83, 83}, {174, 4}, {37, 3}, {1, 17}, {36, 6}}},
      {"gavlab-novatel/ParsingData2.GPS", 67, {{42, 20}, {48, 19}, {83, 20}, {1, 3}, {36, 1}}},
      {"gavlab-novatel/OnceEachAgain.GPS", 49, {{7, 38}}},
      {"gavlab-novatel/MorePropak.GPS", 5, {}},
      {"gavlab-novatel/OneEach.GPS", 8, {}},
      {"gavlab-novatel/PropakWithGlonass.GPS", 26, {{7, 18}, {37, 1}}},
      {"novatel-span-propak6/propak6-basic-fix.tcp-payload.gps", 10139,
       {{42, 2187}, {241, 1988}, {1465, 1988}, {264, 1988}, {812, 1988}}},
      {"novatel-span-propak6/propak6-ins-ppp.tcp-payload.gps", 7096,
       {{42, 2288}, {101, 115}, {1465, 2289}, {812, 2289}, {264, 115}}},
      {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", 15,
       {{140, 2}, {101, 3}, {7, 2}, {723, 2}, {1122, 2}, {1696, 2}, {1336, 2}}},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", 1, {{140, 1}}},
  };
  for (const Case& c : cases) {
    const std::string bytes = Capture(c.file);
    if (bytes.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found: set STATION_TESTDATA";
    for (Framer kind : {Framer::Log, Framer::Log2}) {
      FramerFeed feed(kind);
      feed.Add(bytes);
      const char* which = kind == Framer::Log ? " (caller's history)" : " (own history)";
      EXPECT_EQ(feed.frames.size(), c.frames) << c.file << which;
      std::map<int, int> perLog;
      for (size_t i = 0; i < feed.frames.size(); ++i) {
        const std::string& f = feed.frames[i];
        const FrameHeader& h = feed.headers[i];
        ++perLog[h.messageNumber];
        // The header describes the frame it came with, and the frame is whole.
        EXPECT_EQ(h.messageNumber, LittleEndian16(f, 4));
        EXPECT_EQ(h.length, LittleEndian16(f, 8));
        EXPECT_EQ(h.lengthHigh, static_cast<uint8_t>(f[9]));
        EXPECT_EQ(f.size(), h.length + 32u);
        EXPECT_EQ(Vandra::Utilities_Calc::CRC32_PemuGNSS(f), 0u);
      }
      for (const auto& want : c.perLog) EXPECT_EQ(perLog[want.first], want.second) << c.file << which << " log " << want.first;
    }
  }
}

TEST(LegacyFramerCaptures, Rtcm3PerMessageNumber) {
  struct Case {
    const char* file;
    size_t frames;
    std::map<int, int> perNumber;  // a selection
  };
  const Case cases[] = {
      {"rtklib/GMSD7_20121014.rtcm3", 1143,
       {{1077, 257}, {1087, 257}, {1117, 257}, {1127, 257}, {1019, 15}, {1020, 16}, {1033, 28}, {1007, 28}, {1008, 28}}},
      {"rtklib/testglo.rtcm3", 429, {{1004, 186}, {1012, 186}, {1005, 19}, {1019, 19}, {1020, 19}}},
      {"gpsd/rtcm3.2.log", 192, {{1077, 23}, {1087, 24}, {1019, 32}, {1044, 1}, {63, 13}}},
      {"gpsd/rtcm3.bndm.log", 100, {{1004, 33}, {1006, 8}, {1230, 6}, {1029, 1}}},
      {"gpsd/ublox-zed-f9t-rtcm3.log", 182, {{1005, 26}, {1230, 26}, {4072, 26}}},
      {"swiftnav-gnss-converters/20190120_1956_rover.023", 3618, {{1077, 637}, {1006, 638}, {1042, 78}}},
      {"swiftnav-gnss-converters/week-rollover-STR24.rtcm3", 6857, {{1074, 1133}, {1033, 114}, {1044, 3}}},
      {"swiftnav-gnss-converters/dropped-packets-STR24.rtcm3", 7934, {{1013, 132}, {1019, 363}}},
      {"swiftnav-gnss-converters/mixed-msm-legacy.rtcm", 142, {{1004, 34}, {1077, 34}, {1006, 3}}},
      {"swiftnav-gnss-converters/hemi.rtcm", 17, {{1004, 7}, {1074, 7}}},
      {"swiftnav-gnss-converters/glo_day_rollover.rtcm", 18, {{1012, 7}, {1029, 1}}},
      {"swiftnav-gnss-converters/geo++_ASH1.rtcm", 66, {{1004, 21}, {1029, 16}}},
      {"swiftnav-gnss-converters/geo++_TRM.rtcm", 58, {{1004, 23}, {1230, 2}}},
      {"swiftnav-gnss-converters/test_bds_eph.rtcm", 96, {{1042, 96}}},
      {"swiftnav-gnss-converters/test_gal_eph.rtcm", 188, {{1045, 118}, {1046, 70}}},
      {"swiftnav-gnss-converters/test_glo_eph.rtcm", 94, {{1020, 94}}},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", 8, {{1077, 1}, {1087, 1}, {1097, 2}, {1117, 2}, {1127, 2}}},
      {"rtklib/oemv_200911218.gps", 0, {}},
  };
  for (const Case& c : cases) {
    const std::string bytes = Capture(c.file);
    if (bytes.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found: set STATION_TESTDATA";
    FramerFeed feed(Framer::Rtcm3);
    feed.Add(bytes);
    EXPECT_EQ(feed.frames.size(), c.frames) << c.file;
    std::map<int, int> perNumber;
    for (size_t i = 0; i < feed.frames.size(); ++i) {
      const std::string& f = feed.frames[i];
      const FrameHeader& h = feed.headers[i];
      ++perNumber[h.messageNumber];
      const int length = (static_cast<uint8_t>(f[1]) & 3) * 256 + static_cast<uint8_t>(f[2]);
      EXPECT_EQ(h.length, length);
      EXPECT_EQ(h.lengthHigh, static_cast<uint8_t>(f[1]) & 3);
      EXPECT_EQ(f.size(), length + 6u);
      EXPECT_EQ(h.messageNumber, (static_cast<uint8_t>(f[3]) << 4) | (static_cast<uint8_t>(f[4]) >> 4));
    }
    for (const auto& want : c.perNumber) EXPECT_EQ(perNumber[want.first], want.second) << c.file << " " << want.first;
  }
}

namespace {

// What the sentence framer should take from a log: in each CR LF line,
// from the first accepted head (talker GP, GN, BD, GL or GA with a type
// letter G, Z, V, R, P or L, or "#BES") to the line's end, when that fits
// in 256 bytes.
std::vector<std::string> AcceptedSentences(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(at, end + 2 - at);
    at = end + 2;
    for (size_t p = 0; p + 4 <= line.size(); ++p) {
      const std::string talker = line.substr(p, 3);
      const bool nmea = (talker == "$GP" || talker == "$GN" || talker == "$BD" || talker == "$GL" || talker == "$GA") &&
                        std::string("GZVRPL").find(line[p + 3]) != std::string::npos;
      if (!nmea && line.compare(p, 4, "#BES") != 0) continue;
      if (line.size() - p <= 256) out.push_back(line.substr(p));
      break;
    }
  }
  return out;
}

// The logs that were stored with bare LF get the CR LF of the wire.
std::string WithCrLf(const std::string& bytes) {
  if (bytes.find('\r') != std::string::npos) return bytes;
  std::string out;
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TEST(LegacyFramerCaptures, SentencesOfTheAcceptedTalkersAndTypes) {
  struct Case {
    const char* file;
    size_t sentences;  // from the logs' measured counts, the accepted kinds only
  };
  const Case cases[] = {
      // GB talker (GBGSV) and GNTXT are not taken.
      {"gpsd/ublox-zed-f9p-nmea.log", 29 * 7 + 116 + 174 * 3},
      {"gpsd/ublox-neo-m9n-nmea.log", 61 * 7 + 244 + 244 + 183 + 183},
      // One more head stands in a comment line of the log's preamble.
      {"gpsd/unicore-um621.log", 20 + 20 + 100 + 160 + 40 + 120 + 1},
      // The old BD talker is taken, GPTXT is not.
      {"gpsd/quectel-l76k-nmea.log", 150 * 5 + 450 * 3 + 150},
      {"gpsd/nmea-rtk.log", 72 + 72 + 50 + 50},
      {"gpsd/polarx2.log", 5 * 10 + 25},
      {"gpsd/furuno_gl_ga.log", 16 * 4 + 32 + 16 + 48 + 32},
      // ASCII logs: only those of at most 256 bytes complete.
      {"gavlab-novatel/ParsingData.ASC", 84 + 2},  // BESTPOSA, one BESTUTMA, one BESTVELA
      {"gavlab-novatel/test1_rcvr1.ASC", 0},       // BESTXYZA lines are 276 bytes
  };
  for (const Case& c : cases) {
    const std::string bytes = WithCrLf(Capture(c.file));
    if (bytes.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found: set STATION_TESTDATA";
    FramerFeed feed(Framer::Nmea);
    feed.Add(bytes);
    EXPECT_EQ(feed.frames.size(), c.sentences) << c.file;
    EXPECT_EQ(feed.frames, AcceptedSentences(bytes)) << c.file;
  }
}
