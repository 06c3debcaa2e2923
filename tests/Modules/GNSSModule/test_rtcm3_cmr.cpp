/*
 * Checks the framers for RTCM 3 and CMR messages on built frames, damaged frames and real
 * captures. Built frames show the sizes, types and result codes; damaged ones are followed by good
 * frames, which must still be found whole. In the results 2 asks for more bytes, 1 completes a
 * frame, and negative codes refuse it: -201 in the header, -301 at the CMR trailer, -302 for a
 * checksum. Each test calls GNSS_Message_Type::Init() first.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CaptureCounts.h"
#include "GNSSFrames.h"
#include "GNSS_CMRMessage.h"
#include "GNSS_RTCM3Message.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::CMRFrame;
using station_test::FrameAll;
using station_test::RTCM3Frame;
using station_test::RTCM3Payload;

namespace {


// Keeps just the raw bytes, so that whole lists of frames can be compared at once.
template <typename T>
std::vector<std::string> Raws(const std::string& bytes) {
  std::vector<std::string> out;
  for (const auto& f : FrameAll<T>(bytes)) out.push_back(f.raw);
  return out;
}

// The message number is the first 12 bits of the payload, which starts at bit 24, after the three
// header bytes.
int Number(const GNSS_RTCM3Message& m) { return static_cast<int>(GNSS_RTCM3Message::getbitu(m.raw, 24, 12)); }

}  // namespace

TEST(RTCM3Framer, FramesTypesAndLengths) {
  GNSS_Message_Type::Init();
  // The size counts the whole frame: three header bytes, the payload and three CRC bytes, so a
  // payload of 200 gives 206.
  struct Case { std::string frame; size_t size; const char* type; };
  const Case cases[] = {
      {RTCM3Frame(RTCM3Payload(1077, 200)), 206, "RTCM1077.B"},
      {RTCM3Frame(RTCM3Payload(1005, 19)), 25, "RTCM1005.B"},
      {RTCM3Frame(RTCM3Payload(1071, 30)), 36, ".B"},  // not in the table: empty name, unknown suffix
      {RTCM3Frame(RTCM3Payload(1230, 1023)), 1029, "RTCM1230.B"},
      {RTCM3Frame(""), 6, nullptr},  // empty payload: the number comes from the CRC bytes
  };
  for (const auto& c : cases) {
    const auto frames = FrameAll<GNSS_RTCM3Message>(c.frame);
    ASSERT_EQ(frames.size(), 1u) << c.size;
    EXPECT_EQ(frames[0].raw.size(), c.size);
    EXPECT_EQ(frames[0].length, static_cast<int>(c.size) - 6);
    EXPECT_EQ(frames[0].time.Timestamp_MS(), 0);
    if (c.type && c.size != 36) EXPECT_EQ(frames[0].messageType.toString(), c.type);
    if (c.size == 36) EXPECT_EQ(frames[0].messageType.abType, GNSS_Message_Type::ABUnknown);
  }

  // Bits 24 to 35 are 0x3ED, which is 1005. The explicit length keeps the zero byte from ending
  // the string early.
  EXPECT_EQ(GNSS_RTCM3Message::getbitu(std::string("\xD3\x00\x13\x3E\xD0", 5), 24, 12), 1005u);
  // Starting at bit 4, 32 bits touch five bytes, more than a 32-bit word holds.
  EXPECT_EQ(GNSS_RTCM3Message::getbitu(std::string("\xFF\xFF\xFF\xFF\xFF", 5), 4, 32), 0xFFFFFFFFu);
  EXPECT_EQ(GNSS_RTCM3Message::getbitu(std::string("\xD3\x00", 2), 8, 12), 0u);  // past the end
}

TEST(RTCM3Framer, DamagedFramesAreRefusedAndTheNextIsFound) {
  GNSS_Message_Type::Init();
  const std::string a = RTCM3Frame(RTCM3Payload(1004, 120));
  const std::string b = RTCM3Frame(RTCM3Payload(1012, 80));
  std::string reserved = a;
  // The length takes the low two bits of this byte and the header keeps the six above it zero;
  // 0x40 sets one of those.
  reserved[1] = static_cast<char>(reserved[1] | 0x40);
  std::string flipped = a;
  flipped[60] ^= 0x01;
  std::string longer = a;  // announces 30 more bytes than it has
  // The length goes from 120 to 150, so the framer takes in the first 30 bytes of the next frame
  // before the CRC fails. It must search those bytes again to find that frame.
  longer[2] = static_cast<char>(150);
  // A result of 0 means that the code isn't checked, only the recovery.
  struct Case { const char* what; std::string bad; int result; };
  const Case cases[] = {
      {"reserved bits", reserved, 0}, {"flipped payload bit", flipped, -302},
      {"lying length", longer, 0},    {"truncated", a.substr(0, 50), 0},
      {"stray line feeds", "\n\n\xD3", 0},
  };
  for (const auto& c : cases) {
    if (c.result) EXPECT_EQ(station_test::DecodeResults<GNSS_RTCM3Message>(c.bad).back(), c.result) << c.what;
    EXPECT_EQ(Raws<GNSS_RTCM3Message>(c.bad + b + a), (std::vector<std::string>{b, a})) << c.what;
  }
  // The second byte is refused at once, without waiting for a length.
  EXPECT_EQ(station_test::DecodeResults<GNSS_RTCM3Message>(reserved)[1], -201);
}

TEST(CMRFramer, FramesChecksumAndTrailer) {
  GNSS_Message_Type::Init();
  // The checksum is the byte sum of status, type, length and data, here 0x00 + 0x93 + 0x00 = 0x93.
  const std::string empty("\x02\x00\x93\x00\x93\x03", 6);
  EXPECT_EQ(CMRFrame(0x93, ""), empty);
  const std::vector<int> steps = station_test::DecodeResults<GNSS_CMRMessage>(empty);
  EXPECT_EQ(steps, (std::vector<int>{2, 2, 2, 2, 2, 1}));
  // 255 is the most a one-byte length can state; with six bytes around the data the frame has 261.
  const auto frames = FrameAll<GNSS_CMRMessage>(empty + CMRFrame(0x94, std::string(255, '\x7F')));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].messageType.toString(), "CMRREF.B");
  EXPECT_EQ(frames[1].messageType.toString(), "CMRPLUS.B");
  EXPECT_EQ(frames[1].length, 255);
  EXPECT_EQ(frames[1].raw.size(), 261u);

  const std::string good = CMRFrame(0x93, "abc");
  std::string badSum = good;
  // With three data bytes the checksum is at index 7 and the trailer at index 8.
  badSum[7] ^= 0x10;
  std::string badEnd = good;
  badEnd[8] = 0x04;
  struct Case { const char* what; std::string bad; std::vector<int> results; };
  const Case cases[] = {
      {"wrong checksum", badSum.substr(0, 8), {2, 2, 2, 2, 2, 2, 2, -302}},
      {"wrong trailer", badEnd, {2, 2, 2, 2, 2, 2, 2, 2, -301}},
      {"wrong status", std::string("\x02\x01", 2), {2, -201}},
      {"wrong type", std::string("\x02\x00\x95", 3), {2, 2, -201}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(station_test::DecodeResults<GNSS_CMRMessage>(c.bad), c.results) << c.what;
    // The good frame follows directly and must be the only one found.
    EXPECT_EQ(Raws<GNSS_CMRMessage>(c.bad + good), std::vector<std::string>{good}) << c.what;
  }
}

TEST(RTCM3Captures, FrameCountsPerMessageInAnyChunking) {
  GNSS_Message_Type::Init();
  for (const station_test::CaptureCount& c : station_test::Rtcm3CaptureCounts()) {
    const std::string path = station_test::TestDataPath(c.file);
    // One missing capture skips the rest of the test, including the captures after it.
    if (path.empty()) GTEST_SKIP() << "receiver capture '" << c.file << "' not found";
    const std::string bytes = station_test::ReadFileBytes(path);
    const auto frames = FrameAll<GNSS_RTCM3Message>(bytes, 4096);
    EXPECT_EQ(frames.size(), c.frames) << c.file;
    std::map<int, int> perNumber;
    for (const auto& f : frames) ++perNumber[Number(f)];
    // A number that was never framed reads as 0 from the map and so shows up as a mismatch.
    for (const auto& want : c.perKind) EXPECT_EQ(perNumber[want.first], want.second) << c.file << " " << want.first;
    // Splitting at other places must not change the number of frames found with pieces of 4096.
    for (size_t chunk : {size_t{1}, size_t{7}}) {
      EXPECT_EQ(FrameAll<GNSS_RTCM3Message>(bytes, chunk).size(), frames.size()) << c.file << " chunk " << chunk;
    }
  }
}
