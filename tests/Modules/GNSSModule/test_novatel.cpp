/*
 * Feeds binary logs to the NovAtel framer, either for its result code on each byte or in chunks
 * for the frames it returns, and checks what comes out. Synthetic frames cover the header fields,
 * the body limit and single damages; receiver recordings cover counts, times and recovery.
 * Recovery is judged by comparing raw bytes in order, so a lost, extra or altered frame fails.
 * Each test runs GNSS_Message_Type::Init() before framing, because log names come from its table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CaptureCounts.h"
#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::FrameAll;
using station_test::NovatelFrame;

namespace {

std::vector<std::string> Raws(const std::vector<GNSS_NovatelMessage>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.raw);
  return out;
}


}  // namespace

TEST(NovatelFramer, HeaderFieldsTypeAndTime) {
  GNSS_Message_Type::Init();
  const std::string f = NovatelFrame(140, 2000, 345600000, std::string(40, '\x5A'));
  const auto frames = FrameAll<GNSS_NovatelMessage>(f);
  ASSERT_EQ(frames.size(), 1u);
  const GNSS_NovatelMessage& m = frames[0];
  EXPECT_EQ(m.raw, f);
  EXPECT_EQ(m.length, 40);
  EXPECT_EQ(m.week, 2000);
  EXPECT_EQ(m.milliseconds, 345600000);
  // The GPS epoch is Unix second 315964800; adding 2000 weeks of 604800 s and 345600 s gives
  // 1525910400. The time stays on the GPS scale, with no leap seconds taken off.
  EXPECT_EQ(m.time.Timestamp(), 1525910400);
  EXPECT_EQ(m.messageType.toString(), "RANGECMP.B");

  // An empty body completes at byte 32; a log the table does not know still
  // frames, with an empty name.
  const std::vector<int> steps = station_test::DecodeResults<GNSS_NovatelMessage>(NovatelFrame(4321, 1, 1, ""));
  ASSERT_EQ(steps.size(), 32u);
  EXPECT_EQ(steps.back(), 1);
  // Result 2 means the frame is still open: index 30 is the 31st byte, one short of the 28-byte
  // header plus the 4-byte CRC.
  EXPECT_EQ(steps[30], 2);
  const auto unknown = FrameAll<GNSS_NovatelMessage>(NovatelFrame(4321, 1, 1, ""));
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].messageType.name, "");
  EXPECT_EQ(unknown[0].messageType.abType, GNSS_Message_Type::ABUnknown);
}

TEST(NovatelFramer, BodyLengthLimits) {
  GNSS_Message_Type::Init();
  const std::string next = NovatelFrame(42, 1, 2, "next");
  // The longest frame the framer can hold completes.
  const std::string longest = NovatelFrame(43, 1, 2, std::string(16353, 'r'));
  // With 32 bytes of header and CRC, the longest frame is 16385 bytes. The frame behind it shows
  // that the framer is ready again after a full-length one.
  EXPECT_EQ(Raws(FrameAll<GNSS_NovatelMessage>(longest + next)), (std::vector<std::string>{longest, next}));

  // Longer bodies are refused at the header; the frame after is still found.
  for (size_t body : {size_t{16354}, size_t{19999}, size_t{20000}, size_t{65535}}) {
    std::string header = NovatelFrame(43, 1, 2, "").substr(0, 28);
    // The body length sits in bytes 8 and 9, low byte first: 16354 is 0x3FE2, so E2 then 3F.
    header[8] = static_cast<char>(body & 0xFF);
    header[9] = static_cast<char>((body >> 8) & 0xFF);
    const std::vector<int> steps = station_test::DecodeResults<GNSS_NovatelMessage>(header);
    // The refusal must come on the last header byte, index 27. If the framer waited for the body
    // instead, a length of 65535 would swallow the filler and the next frame.
    EXPECT_EQ(steps[27], -301) << body;
    EXPECT_EQ(Raws(FrameAll<GNSS_NovatelMessage>(header + std::string(100, 'x') + next)),
              std::vector<std::string>{next})
        << body;
  }
}

TEST(NovatelFramer, DamagedFramesAreRefusedAndTheNextIsFound) {
  GNSS_Message_Type::Init();
  const std::string a = NovatelFrame(42, 1761, 1000, std::string(72, '\x11'));
  const std::string b = NovatelFrame(241, 1761, 2000, std::string(112, '\x22'));
  // Flips one bit in a copy, so a stays whole for the recovery check. At offset 4, log 42 (0x2A)
  // becomes 46 (0x2E), which shows up as a CRC failure.
  auto flip = [&](size_t at) {
    std::string s = a;
    s[at] ^= 0x04;
    return s;
  };
  // Frame a has 104 bytes, but 92 announced body bytes make 124, so the framer takes 20 bytes of
  // the next frame before it can check the CRC.
  std::string longer = a;  // announces 20 more bytes than it has
  longer[8] = static_cast<char>(72 + 20);
  // With 52 body bytes announced the frame ends after 84 bytes, and four body bytes are read as
  // its CRC.
  std::string shorter = a;  // announces 20 fewer
  shorter[8] = static_cast<char>(72 - 20);
  struct Case { const char* what; std::string bad; int result; };
  const Case cases[] = {
      {"first sync byte", flip(0), 0},  {"third sync byte", flip(2), 0},
      {"log number", flip(4), -302},    {"week", flip(14), -302},
      {"body", flip(50), -302},         {"last CRC byte", flip(a.size() - 1), -302},
      {"truncated", a.substr(0, 60), 0}, {"length too long", longer, 0},
      {"length too short", shorter, -302},
  };
  for (const auto& c : cases) {
    // Result 0 means no error code is looked for: a broken sync starts no frame, and a frame still
    // short of its length waits for more bytes.
    if (c.result != 0) {
      const std::vector<int> r = station_test::DecodeResults<GNSS_NovatelMessage>(c.bad);
      EXPECT_NE(std::find(r.begin(), r.end(), c.result), r.end()) << c.what;
    }
    // Bytes swallowed by a bad frame must be searched again: the truncated one lacks 44 of its 104
    // bytes and takes them from b, yet b has to come out whole.
    EXPECT_EQ(Raws(FrameAll<GNSS_NovatelMessage>(c.bad + b + a)), (std::vector<std::string>{b, a})) << c.what;
  }
}

namespace {

int LogNumber(const GNSS_NovatelMessage& m) {
  // The casts stop sign extension where char is signed: the low byte of log 140 is 0x8C, which
  // would otherwise turn the result negative.
  return static_cast<unsigned char>(m.raw[4]) | (static_cast<unsigned char>(m.raw[5]) << 8);
}

}  // namespace

TEST(NovatelCaptures, FrameCountsPerLogInAnyChunking) {
  GNSS_Message_Type::Init();
  for (const station_test::CaptureCount& c : station_test::NovatelCaptureCounts()) {
    const std::string path = station_test::TestDataPath(c.file);
    if (path.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found";
    const std::string bytes = station_test::ReadFileBytes(path);
    const auto frames = FrameAll<GNSS_NovatelMessage>(bytes, 4096);
    EXPECT_EQ(frames.size(), c.frames) << c.file;
    std::map<int, int> perLog;
    for (const auto& f : frames) {
      ++perLog[LogNumber(f)];
      EXPECT_EQ(f.raw.size(), static_cast<size_t>(f.length) + 32) << c.file;
    }
    for (const auto& want : c.perKind) EXPECT_EQ(perLog[want.first], want.second) << c.file << " log " << want.first;
    // Small chunks split headers, bodies and CRCs across calls, so this fails if the framer loses
    // state between them.
    for (size_t chunk : {size_t{1}, size_t{7}}) {
      EXPECT_EQ(Raws(FrameAll<GNSS_NovatelMessage>(bytes, chunk)), Raws(frames)) << c.file << " chunk " << chunk;
    }
  }
}

TEST(NovatelCaptures, TimeStampsOfARealLog) {
  GNSS_Message_Type::Init();
  STATION_REQUIRE_TESTDATA(path, "gavlab-novatel/test1_rcvr1.dat");
  const auto frames = FrameAll<GNSS_NovatelMessage>(station_test::ReadFileBytes(path));
  std::vector<const GNSS_NovatelMessage*> range;
  for (const auto& f : frames) {
    // The pointers refer into frames, which must stay alive and unchanged while range is used.
    if (LogNumber(f) == 43) range.push_back(&f);
  }
  ASSERT_EQ(range.size(), 545u);
  // RANGE epochs run 2013-10-09 16:14:15 to 16:23:20 GPST, week 1761.
  EXPECT_EQ(range.front()->week, 1761);
  EXPECT_EQ(range.front()->time.Format_UTC("yyyy-MM-dd HH:mm:ss"), "2013-10-09 16:14:15");
  EXPECT_EQ(range.back()->time.Format_UTC("yyyy-MM-dd HH:mm:ss"), "2013-10-09 16:23:20");
}

TEST(NovatelCaptures, CorruptionCostsOnlyTheDamagedFrame) {
  GNSS_Message_Type::Init();
  STATION_REQUIRE_TESTDATA(path, "rtklib/oemv_200911218.gps");
  const std::string bytes = station_test::ReadFileBytes(path);
  const auto frames = FrameAll<GNSS_NovatelMessage>(bytes);
  // More than 100 frames give at least 21 picks below, so each of the four kinds of disturbance
  // occurs five times or more.
  ASSERT_GT(frames.size(), 100u);

  // Rebuild the stream from the frames, damaging every fifth one in a
  // different way, with garbage between some of them.
  std::string stream;
  std::vector<std::string> want;
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (size_t i = 0; i < frames.size(); ++i) {
    std::string f = frames[i].raw;
    // Frames 0, 5, 10 and 15 get kinds 0 to 3, then the cycle repeats; 9 falls to the default.
    // Kind 3 leaves its frame intact behind a false header, so that frame is still wanted.
    switch (i % 5 == 0 ? (i / 5) % 4 : 9) {
      // The XOR value is 1 to 255, never 0, so the byte really changes. Likewise the cut below
      // drops at least one byte, and the length byte moves by 1 to 200 modulo 256.
      case 0: f[next() % f.size()] ^= static_cast<char>(1 + next() % 255); break;  // one corrupt byte
      case 1: f.resize(1 + next() % (f.size() - 1)); break;                         // truncated
      case 2: f[8] = static_cast<char>(f[8] + 1 + next() % 200); break;              // a lying length
      case 3: stream += std::string("\xAA\x44\x12\x1C", 4) + std::string(next() % 64, '\xD3'); want.push_back(f); break;
      default: want.push_back(f); break;
    }
    stream += f;
    // The garbage ends in a lone first sync byte, so the framer sees AA AA 44 when a whole frame
    // follows and must start again on the second AA.
    if (i % 7 == 0) stream += std::string("<OK\r\n[COM1]\xAA", 12);
  }
  EXPECT_EQ(Raws(FrameAll<GNSS_NovatelMessage>(stream)), want);
}
