// What the board is told as settings change, read from its own record: the
// simulator on a pty, the receiver module negotiating with it, recording
// channels, the REST API (curl) and the poll, ticked by the test over
// records of its own. A station id set over REST goes out without waiting
// for a poll; a recording change that leaves the board's output as it is
// sends no line; a start tells the board each line of its set-up once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "DataRecord.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "OwnRecords.h"
#include "ReferenceDecoders.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_DataRecord.h"
#include "VandraBridge_Poll.h"
#include "VandraBridge_PollCopies.h"
#include "Vandra_Sysroot.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

const std::string kKey = "settings-board-test-key";

// The board, the module on it, recording channels and the shared records,
// published as the start-up publishes them. The test's thread is the loop.
class SettingsOnTheBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
    VandraBridge_PollSeams::Reset();
    Vandra::Sysroot() = root_.path();
    ASSERT_TRUE(board_.ok()) << board_.error();
    gnss_.LinkTickSeconds = 0.05;
    glo_gnss = &gnss_;
  }
  void TearDown() override {
    glo_gnss = nullptr;
    glo_dataRecords.clear();
    Vandra::Sysroot().clear();
  }

  // Five recording channels, initialised as the start-up does; published.
  void Channels() {
    for (int i = 1; i <= 5; ++i) {
      channels_.emplace_back(new T820Pro_DataRecord(i, &gnss_));
      ASSERT_EQ(channels_.back()->Init("", 0, 0, 0), 0);
      glo_dataRecords.push_back(channels_.back().get());
    }
  }

  void Tick() {
    VandraBridge_CheckShareMemoryChange(nullptr, {}, {}, nullptr, nullptr, &gnss_, glo_dataRecords, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The board got `line`.
  bool Reached(const std::string& line) {
    return RunLoopUntil([&] { return board_.Count(line) >= 1; }, 60);
  }
  // Every line queued so far has reached the board: a line queued behind
  // them arrives last.
  bool Drained() {
    static const std::string kMarker = "unlogall COM3";
    const int before = board_.Count(kMarker);
    gnss_.SendCommand(kMarker);
    return RunLoopUntil([&] { return board_.Count(kMarker) > before; }, 60);
  }

  // The log and unlog lines of the board's record (the version request
  // left out), in order.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& c : board_.Commands())
      if ((c.rfind("log COM2 ", 0) == 0 && c != "log COM2 version") || c.rfind("unlog COM2 ", 0) == 0)
        out.push_back(c);
    return out;
  }

  TempDir root_{"settings-board"};
  TempConfigFile config_;
  OwnRecords shared_;
  LoopTicker ticker_;
  BoardSimulator board_{{"--period-scale", "0.05"}};
  GNSS_Module gnss_;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels_;
};

}  // namespace

// Over REST the station id is at the board without a poll tick in between
// (the poll, or a loop of seconds, is not what carries it); the poll that
// finds the handler's mirror sends nothing more, nor does the same id
// asked again. An id the web side writes goes out at the next tick, once.
TEST_F(SettingsOnTheBoard, AStationIdReachesTheBoardAtOnceAndOnce) {
  const std::string curl = FindProgram("curl");
  if (curl.empty()) GTEST_SKIP() << "curl not installed";
  std::ofstream(config_.path()) << "{\"HTTPServer\" : {\"AccessKey\" : \"" << kKey << "\"}}\n";
  ASSERT_NO_FATAL_FAILURE(Channels());
  gnss_.Init_Uart(board_.port(), 2, 921600);
  T820Pro_HTTPServerModule api;
  api.bridge.StationID = [] { VandraBridge_SetShareMemory_StationID(); };
  api.Init(&gnss_, nullptr, nullptr, &glo_dataRecords, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(api.server.isListening());
  auto set = [&](const std::string& id) {
    ChildRun post({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Authorization: Bearer " + kKey, "-d",
                   "{\"StationID\": \"" + id + "\"}", "http://127.0.0.1:6060/T820ProAPI/GNSSModule/SetStationID"});
    EXPECT_TRUE(RunLoopUntil([&] { return post.Finished(); }, 30));
    EXPECT_EQ(post.Output(), "200") << id;
  };

  set("BASE7");
  ASSERT_TRUE(Reached("DGPSTXID RTCMV3 BASE7"));  // no tick has run
  EXPECT_EQ(std::string(shared_.config->StationID), "BASE7");
  Tick();
  Tick();
  set("BASE7");
  // The web side's id: the next tick sends it, later ticks nothing.
  std::memset(shared_.config->StationID, 0, sizeof shared_.config->StationID);
  std::memcpy(shared_.config->StationID, "WEB2", 4);
  Tick();
  Tick();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(board_.Count("DGPSTXID RTCMV3 BASE7"), 1);
  EXPECT_EQ(board_.Count("DGPSTXID RTCMV3 WEB2"), 1);
  api.server.close();
}

// The board is asked for each log at an interval of at most 1 s; a
// consumer's change between intervals above that (a station message every
// 30 s instead of 60, ephemerides every 10 s, a file length) leaves what
// the board outputs as it is, and tells it nothing. A change below 1 s
// does, once.
TEST_F(SettingsOnTheBoard, RecordingChangesTellTheBoardOnlyWhatChangesItsOutput) {
  ASSERT_NO_FATAL_FAILURE(Channels());
  T820Pro_DataRecord& rtcm = *channels_[0];
  T820Pro_DataRecord& rinex = *channels_[1];
  rtcm.fileType = DataRecord::RTCM3;
  rtcm.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  rinex.fileType = DataRecord::RINEX;
  rinex.filter = GNSS_Filter_Preset::DWX(1.0, 60.0);
  for (T820Pro_DataRecord* channel : {&rtcm, &rinex}) {
    channel->Enable = true;
    ASSERT_EQ(channel->Change(), 0);
  }
  gnss_.Init_Uart(board_.port(), 2, 921600);
  ASSERT_TRUE(Reached("log COM2 RTCM1046B ontime 1.00"));
  ASSERT_TRUE(Drained());
  const std::vector<std::string> negotiated = LogLines();
  ASSERT_EQ(std::count(negotiated.begin(), negotiated.end(), "log COM2 RTCM1005B ontime 1.00"), 1);

  for (int round = 0; round < 5; ++round) {
    const double seconds = round % 2 == 0 ? 30.0 : 60.0;
    rtcm.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, seconds / 6, seconds);
    rtcm.schedule.File_Interval = static_cast<int>(seconds) * 2;
    ASSERT_EQ(rtcm.Change(), 0);
    rinex.filter = GNSS_Filter_Preset::DWX(1.0, seconds);
    rinex.schedule.File_Interval = static_cast<int>(seconds) * 2;
    ASSERT_EQ(rinex.Change(), 0);
  }
  ASSERT_TRUE(Drained());
  EXPECT_EQ(LogLines(), negotiated);
  // Observations every half second: the board is told, each MSM once.
  rtcm.filter = GNSS_Filter_Preset::RTCM3(4, 0.5, 5.0, 60.0);
  ASSERT_EQ(rtcm.Change(), 0);
  ASSERT_TRUE(Drained());
  std::vector<std::string> expected = negotiated;
  for (const char* msm : {"1074", "1084", "1094", "1124"})
    expected.push_back(std::string("log COM2 RTCM") + msm + "B ontime 0.50");
  EXPECT_EQ(LogLines(), expected);
}

// A start as the station makes it: the mask angle saved in the module's
// settings and in the web side's record alike, an RTCM 3 recording on in
// both, the module's own logs; then the first ticks of the poll. The board
// gets each line of that set-up once (the probe's lines repeat by design
// until the board answers).
TEST_F(SettingsOnTheBoard, AStartTellsTheBoardEachLineOnce) {
  std::ofstream(config_.path()) << R"({"SatelliteSystemControl" : {"MaskAngle" : 10},)"
                                << R"( "DataRecord-1" : {"Enable" : true, "fileType" : 7}})" << "\n";
  shared_.config->satCtrlEnable = 0x1f;
  shared_.config->MaskAngle = 10;
  gnss_.OwnFilter.want(GNSS_Message_Name::Log(174, "psrdop"), 1.0);
  gnss_.Init_Uart(board_.port(), 2, 921600);
  ASSERT_NO_FATAL_FAILURE(Channels());
  shared_.config->RecUsr[0].Available = 1;
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_TRUE(Reached("log COM2 RTCM1046B ontime 1.00"));
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_TRUE(Drained());

  std::map<std::string, int> told;
  for (const std::string& c : board_.Commands()) ++told[c];
  const std::vector<std::string> probe = {"unlogall COM2", "log COM2 version", "interfacemode COM2 compass compass on",
                                          "com COM2 921600"};
  for (const std::string& p : probe) told.erase(p);
  EXPECT_EQ(told["ECUTOFF 10"], 1);
  EXPECT_EQ(told["log COM2 RTCM1005B ontime 1.00"], 1);
  for (const auto& line : told) EXPECT_EQ(line.second, 1) << line.first;
}
