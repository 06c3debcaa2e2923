// The older stream framers on real receiver captures, fed one byte at a
// time as the older code feeds them: frame counts per message kind against
// the captures' measured counts (the table the frame decoders meet too),
// and sentences against the logs' lines.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureCounts.h"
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
  for (const station_test::CaptureCount& c : station_test::NovatelCaptureCounts()) {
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
      for (const auto& want : c.perKind) EXPECT_EQ(perLog[want.first], want.second) << c.file << which << " log " << want.first;
    }
  }
}

TEST(LegacyFramerCaptures, Rtcm3PerMessageNumber) {
  for (const station_test::CaptureCount& c : station_test::Rtcm3CaptureCounts()) {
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
    for (const auto& want : c.perKind) EXPECT_EQ(perNumber[want.first], want.second) << c.file << " " << want.first;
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
