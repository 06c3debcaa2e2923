#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "Vandra_Logger.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

struct Line {
  int level;
  std::string file;
};

// Every log line written while `frame` runs.
template <typename Frame>
std::vector<Line> LogsWhile(Frame&& frame) {
  std::vector<Line> lines;
  Vandra::Logger::SetTestSink([&lines](int level, const std::string&, const std::string& file) {
    lines.push_back({level, file});
  });
  frame();
  Vandra::Logger::SetTestSink(nullptr);
  return lines;
}

// ... while `bytes` are framed with T alone.
template <typename T>
std::vector<Line> LogsOf(const std::string& bytes) {
  return LogsWhile([&bytes] { FrameAll<T>(bytes); });
}

// ... while `bytes` go through a frame dispatch of the receiver's, which
// logs what its framers find wrong.
std::vector<Line> DispatchLogs(GNSS_FrameDispatch& dispatch, const std::string& bytes) {
  return LogsWhile([&] {
    for (char b : bytes) dispatch.add(b, GNSS_FrameDispatch::AllData, [](const GNSS_Message&) {});
  });
}

std::vector<Line> DispatchLogs(const std::string& bytes) {
  GNSS_FrameDispatch dispatch;
  return DispatchLogs(dispatch, bytes);
}

// The file copy of a line without its time stamp.
std::string Body(const Line& l) { return l.file.substr(l.file.find(' ') + 1); }

}  // namespace

TEST(DecodeLogs, ChecksumFailuresAreLoggedOnceAsProtocolTraffic) {
  GNSS_Message_Type::Init();
  std::string badNovatel = NovatelFrame(42, 1, 2, "body");
  badNovatel[30] ^= 1;
  std::string badCmrSum = CMRFrame(0x93, "ab");
  badCmrSum[6] ^= 1;
  std::string badCmrEnd = CMRFrame(0x93, "ab");
  badCmrEnd[7] = 0;
  struct Case { const char* what; std::vector<Line> lines; const char* body; };
  // Nothing of it goes to the standard error stream: noise on the board's
  // line must not flood the console.
  testing::internal::CaptureStderr();
  const Case cases[] = {
      {"NMEA", DispatchLogs("$GPGGA*00\r\n"), "[Decode] NMEA ChecksumError $GPGGA*00\r\n"},
      {"NMEA unreadable", DispatchLogs("$GPGGA*ZZ\r\n"), "[Decode] NMEA ChecksumError $GPGGA*ZZ\r\n"},
      {"binary log", DispatchLogs(badNovatel), "[Decode] Novatel 42 CRC Error\n"},
      {"CMR checksum", DispatchLogs(badCmrSum), "[Decode] CMR Checksum Error\n"},
      {"CMR trailer", DispatchLogs(badCmrEnd), "[Decode] CMR Trailer Error\n"},
  };
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto& c : cases) {
    ASSERT_EQ(c.lines.size(), 1u) << c.what;
    EXPECT_EQ(c.lines[0].level, 300) << c.what;
    EXPECT_EQ(Body(c.lines[0]), c.body) << c.what;
  }
  // A bad RTCM 3 CRC and a good frame log nothing.
  std::string badRtcm = RTCM3Frame(RTCM3Payload(1005, 19));
  badRtcm[10] ^= 1;
  EXPECT_TRUE(DispatchLogs(badRtcm + RTCM3Frame(RTCM3Payload(1005, 19))).empty());
  // A framer alone only answers.
  EXPECT_TRUE(LogsOf<GNSS_NovatelMessage>(badNovatel).empty());
}

// A board sending broken frames at its link's rate: each kind is logged
// ten a minute, then counted in one line at most once a minute, and a
// flood of one kind leaves the others their lines.
TEST(DecodeLogs, EachKindOfFaultIsLoggedTenAMinuteThenCounted) {
  GNSS_Message_Type::Init();
  GNSS_FrameDispatch dispatch;
  double now = 0;
  for (Vandra::LogBudget* b : {&dispatch.faults.nmeaChecksum, &dispatch.faults.novatelCrc,
                               &dispatch.faults.cmrChecksum, &dispatch.faults.cmrTrailer})
    b->clock = [&now] { return now; };
  std::string badNovatel = NovatelFrame(140, 1, 2, "body");
  badNovatel[30] ^= 1;
  std::string flood;
  for (int k = 0; k < 25; ++k) flood += badNovatel;
  flood += "$GPGGA*00\r\n";
  std::vector<std::string> bodies;
  for (const Line& l : DispatchLogs(dispatch, flood)) bodies.push_back(Body(l));
  std::vector<std::string> want(10, "[Decode] Novatel 140 CRC Error\n");
  want.push_back("[Decode] Novatel CRC Error: 1 more not logged one by one\n");
  want.push_back("[Decode] NMEA ChecksumError $GPGGA*00\r\n");
  EXPECT_EQ(bodies, want);

  now += 60;
  bodies.clear();
  for (const Line& l : DispatchLogs(dispatch, badNovatel)) bodies.push_back(Body(l));
  EXPECT_EQ(bodies, (std::vector<std::string>{"[Decode] Novatel CRC Error: 14 more not logged one by one\n",
                                              "[Decode] Novatel 140 CRC Error\n"}));
}

TEST(DecodeLogs, VersionReplyFieldsAreLoggedAsRoutine) {
  const auto lines = LogsOf<GNSS_VersionMessage>("<VERSION \"M\" \"WQPH90817263\" \"3.2\" \"x\" OK!");
  std::vector<std::string> bodies;
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, 200);
    // The tag is the source position of the line.
    EXPECT_EQ(Body(l).rfind("[GNSS_ReplyMessage.cpp:", 0), 0u) << l.file;
    bodies.push_back(Body(l).substr(Body(l).find("] ") + 2));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"Decode_Version_Msg M\n", "Q-Version serial:WQPH90817263\n",
                                              "Q-Version==Q081:3.2\n", "Decode_Version_Msg x\n"}));
}
