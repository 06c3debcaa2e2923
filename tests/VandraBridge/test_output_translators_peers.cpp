// The translators end to end: the board simulator on a pty feeds the GNSS
// module, a block written into the configuration record is translated, and
// real peers on loopback take what the output sends. A data channel is
// applied as TCP server (str2str as its client), TCP client (str2str as its
// server) and UDP client (a socket of the test); an NTRIP upload logs in to
// a caster built on Python's own HTTP code (tests/support/peers/
// ntrip_caster_peer.py) under NTRIP 1.0, and an edit of the enabled upload
// moves it to another caster under NTRIP 2.0. gpsdecode reads every stream
// back; the simulator's command record shows the logs the filters asked
// for, and the JSON sections follow the blocks. Skipped when a peer is not
// installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LoopbackTools.h"
#include "NetPeer.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
#include "ScriptPeer.h"
#include "FileTestSupport.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "VandraBridge_NtripServer.h"
#include "VandraBridge_TCP.h"
#include "VandraBridge_TransRows.h"
#include "sharememory.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The board received "log <port> <name> ontime ..." (log) or
// "unlog <port> <name>" for the log name, in any case.
bool BoardGot(const BoardSimulator& board, const std::string& verb, const std::string& name) {
  for (const std::string& c : board.Commands()) {
    const std::string l = Lower(c);
    if (l.rfind(verb + " ", 0) == 0 && l.find(" " + name) != std::string::npos) return true;
  }
  return false;
}

// RTCM 3.2 with MSM7 (all five systems at 1 s) and the station rows at 1 s;
// ephemerides and every other slot 0.
void RTCM32MSM7(TransCfg& cfg) {
  cfg.dataType = VandraBridge_Trans::ETHDATA_DIFF;
  cfg.diffType = VandraBridge_Trans::DIFFDATA_RTCM32;
  cfg.rtcmVersion = VandraBridge_Trans::DIFFDATA_RTCM32;
  cfg.rtcmType = 7;
  for (int i = 0; i < 5; ++i) cfg.rtcmMSM7[i] = 1.0f;
  for (int i = 0; i < 4; ++i) cfg.rtcmLoc[i] = 1.0f;
}

// The board, the module and a configuration record of the test's own.
class BridgePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/str2str", X_OK) != 0 || access("/usr/bin/gpsdecode", X_OK) != 0 ||
        access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "str2str (rtklib), gpsdecode (gpsd-clients) or python3 not installed";
    Vandra::AsyncStream::Signal::Block();
    GNSS_Message_Type::Init();
    record.reset(new CorsConfigPara());
    shared_config = record.get();
    board.reset(new BoardSimulator({"--period-scale", "0.05"}));
    ASSERT_TRUE(board->ok()) << board->error();
    module.reset(new GNSS_Module());
    module->LinkTickSeconds = 0.05;
    module->Init_Uart(board->port(), 2, 921600);
  }
  void TearDown() override { shared_config = nullptr; }

  // Every frame the module publishes that `filter` wants (interval of at
  // least 1 ms), in order: what the output may send, from the moment its
  // peer joined, thinned to the epochs of its interval.
  void Expect(const GNSSMessage_Filter& filter) {
    module->MessagePublisher.Subscribe([this, &filter](GNSS_Message* m) {
      if (filter.interval(m->messageType).value_or(0) >= 0.001) {
        wanted += m->raw;
        ++wantedCount;
      }
    });
  }
  // The stream a peer got holds whole wanted frames in order, at least
  // `least` of them, of the wanted types only.
  void CheckStream(const std::string& path, std::size_t least, const std::set<int>& types) {
    const std::string got = ReadFileBytes(path);
    ASSERT_FALSE(got.empty());
    std::size_t whole = 0, at = 0;
    for (const GNSS_RTCM3Message& f : FrameAll<GNSS_RTCM3Message>(got)) {
      whole += f.raw.size();
      at = wanted.find(f.raw, at);
      ASSERT_NE(at, std::string::npos) << "a frame of " << got.size() << " bytes not among the wanted ones, in order";
      at += f.raw.size();
    }
    EXPECT_EQ(whole, got.size()) << "bytes between the frames";
    const std::vector<int> read = GpsdecodeRtcm3Types(path);
    EXPECT_GE(read.size(), least);
    for (int t : read) EXPECT_EQ(types.count(t), 1u) << t;
  }
  Vandra::JSON Section(const std::string& name) { return Vandra::JSON::Parse(ReadFileBytes(config.path()))[name]; }

  LoopTicker ticker;
  TempConfigFile config;
  TempDir dir{"bridge-peers"};
  std::unique_ptr<CorsConfigPara> record;
  std::unique_ptr<BoardSimulator> board;
  std::unique_ptr<GNSS_Module> module;
  std::string wanted;
  std::size_t wantedCount = 0;
};

// The capture holds MSM7 of GPS, GLONASS, BeiDou and QZSS and the station
// messages 1007 and 1033 (1008 and the ephemerides are not asked for).
const std::set<int> kMSM7AndStation = {1077, 1087, 1097, 1127, 1117, 1005, 1007, 1230, 1033};

TEST_F(BridgePeers, AChannelAppliedInEachConnectionTypeDeliversItsFilter) {
  TCPTransmission channel(1, module.get());
  channel.Init();
  channel.filter.clock = EveryUntimedMessagePasses();  // the capture's MSM7 and station messages carry no time
  Expect(channel.filter);
  EthUsr block{};
  block.Available = 1;
  std::strcpy(block.ServerAddr, "127.0.0.1");
  RTCM32MSM7(block.tcpTransCfg);

  // TCP server, str2str its client.
  block.WorkMode = 1;
  block.LocalPort = FreePort();
  ASSERT_EQ(FirmwareSetCorsEthUsr(&block, 1), 0);
  VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
  ASSERT_TRUE(channel.tcpServer.isOpened());
  EXPECT_EQ(Section("TCPTransmission-1")["Port"].Def(0), block.LocalPort);
  EXPECT_EQ(Section("TCPTransmission-1")["connectionType"].Def(-1), 1);
  {
    PeerProgram peer({"/usr/bin/str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(block.LocalPort), "-out",
                      "file://" + dir.file("server.rtcm3")});
    const std::size_t from = wantedCount;
    ASSERT_TRUE(RunLoopUntil([&] { return !channel.tcpServer.connections.empty() && wantedCount >= from + 40; }, 60));
    RunLoopUntil([] { return false; }, 0.5);  // let str2str take what is on its way
  }
  CheckStream(dir.file("server.rtcm3"), 10, kMSM7AndStation);
  // The board's commands go one at a time: wait for them, not for a moment.
  EXPECT_TRUE(RunLoopUntil(
      [&] { return BoardGot(*board, "log", "rtcm1077b") && BoardGot(*board, "log", "rtcm1033b"); }, 10));

  // TCP client toward str2str's server.
  const int str2strPort = FreePort();
  {
    PeerProgram peer({"/usr/bin/str2str", "-in", "tcpsvr://:" + std::to_string(str2strPort), "-out",
                      "file://" + dir.file("client.rtcm3")});
    block.WorkMode = 3;
    block.ServerPort = str2strPort;
    ASSERT_EQ(FirmwareSetCorsEthUsr(&block, 1), 0);
    channel.tcpClient.reconnect_interval = 1;  // str2str may listen a moment after the channel starts
    VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
    EXPECT_FALSE(channel.tcpServer.isOpened());
    const std::size_t from = wantedCount;
    ASSERT_TRUE(RunLoopUntil([&] { return channel.tcpClient.connected && wantedCount >= from + 40; }, 60));
    RunLoopUntil([] { return false; }, 0.5);
  }
  CheckStream(dir.file("client.rtcm3"), 10, kMSM7AndStation);

  // UDP client toward a socket of the test.
  int udpPort = 0;
  const int udp = UdpSocket(udpPort);
  block.WorkMode = 5;
  block.ServerPort = udpPort;
  ASSERT_EQ(FirmwareSetCorsEthUsr(&block, 1), 0);
  VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
  std::string datagrams;
  const std::size_t from = wantedCount;
  RunLoopUntil(
      [&] {
        datagrams += RecvDatagrams(udp);
        return wantedCount >= from + 40 && !datagrams.empty();
      },
      60);
  ::close(udp);
  WriteFileBytes(dir.file("udp.rtcm3"), datagrams);
  CheckStream(dir.file("udp.rtcm3"), 10, kMSM7AndStation);
  EXPECT_EQ(Section("TCPTransmission-1")["connectionType"].Def(-1), 2);
  EXPECT_EQ(Section("TCPTransmission-1")["Port"].Def(0), udpPort);

  // Another data type: the board is told to stop the MSM7 logs.
  block.tcpTransCfg.dataType = VandraBridge_Trans::ETHDATA_NMEA;
  ASSERT_EQ(FirmwareSetCorsEthUsr(&block, 1), 0);
  VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
  EXPECT_TRUE(RunLoopUntil(
      [&] { return BoardGot(*board, "unlog", "rtcm1077b") && BoardGot(*board, "unlog", "rtcm1127b"); }, 60));
  const std::string filter = Section("TCPTransmission-1")["filter"].dumpMinify();
  EXPECT_NE(filter.find("GPGSA"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("RTCM1077"), std::string::npos) << filter;
}

TEST_F(BridgePeers, AnUploadLogsInAndAnEditOfTheEnabledUploadMovesItToAnotherCaster) {
  const std::string script = SourcePath("tests/support/peers/ntrip_caster_peer.py");
  NtripServer upload(1, module.get());
  upload.Init();
  upload.Enable = false;
  upload.Change();
  upload.filter.clock = EveryUntimedMessagePasses();  // the capture's MSM7 and station messages carry no time
  Expect(upload.filter);

  NtripServerUsr block{};
  block.ServerEnable = 1;
  block.NtripVersion = 0;  // NTRIP 1.0
  std::strcpy(block.CasterAddr, "127.0.0.1");
  std::strcpy(block.UserName, "station");
  std::strcpy(block.UserPwd, "secret");
  std::strcpy(block.MountPoint, "BRIDGE1");
  RTCM32MSM7(block.transCfg);
  // Uploads never pass 1004, 1006, 1012, 1104 or 4011 (fixed at 0).
  const std::set<int> types = {1077, 1087, 1097, 1127, 1117, 1005, 1007, 1230, 1033};

  const std::vector<std::pair<int, std::string>> steps = {{0, "SOURCE secret /BRIDGE1\r\n"},
                                                          {1, "POST /BRIDGE2 HTTP/1.1\r\n"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.second);
    TempDir caster_dir("bridge-caster");
    ScriptPeer caster({"/usr/bin/python3", script, caster_dir.file("stream.bin"), caster_dir.file("request.txt")},
                      caster_dir.file("errors.txt"));
    ASSERT_NE(caster.port(), 0) << ReadFileBytes(caster_dir.file("errors.txt"));
    block.NtripVersion = static_cast<uint8_t>(step.first);
    block.CasterPort = caster.port();
    if (step.first == 1) std::strcpy(block.MountPoint, "BRIDGE2");
    ASSERT_EQ(FirmwareSetCorsNtripServerUsr(&block, 0), 0);
    // The first step is the first poll (the module disabled, the block
    // enabled); the second an edit while both stay enabled.
    VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, step.first == 0);
    ASSERT_TRUE(upload.Enable);
    const std::size_t from = wantedCount;
    ASSERT_TRUE(RunLoopUntil([&] { return upload.client.logined && wantedCount >= from + 40; }, 60));
    RunLoopUntil([&] { return ReadFileBytes(caster_dir.file("stream.bin")).size() > 1000; }, 5);
    const std::string request = ReadFileBytes(caster_dir.file("request.txt"));
    EXPECT_EQ(request.rfind(step.second, 0), 0u) << request;
    EXPECT_EQ(request.find("BROKEN"), std::string::npos) << request;
    if (step.first == 1) {
      // Leave the second caster before reading its stream whole.
      block.ServerEnable = 0;
      ASSERT_EQ(FirmwareSetCorsNtripServerUsr(&block, 0), 0);
      VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, false);
      EXPECT_FALSE(upload.Enable);
      RunLoopUntil([] { return false; }, 0.3);
    }
    CheckStream(caster_dir.file("stream.bin"), 10, types);
    Vandra::JSON section = Vandra::JSON::Parse(ReadFileBytes(config.path()))["NtripServer-1"];
    EXPECT_EQ(section["MountPoint"].Def(std::string()), step.first == 0 ? "BRIDGE1" : "BRIDGE2");
    EXPECT_EQ(section["Port"].Def(0), caster.port());
    EXPECT_EQ(section["ntripVersion"].Def(0), step.first + 1);
  }
  EXPECT_TRUE(BoardGot(*board, "log", "rtcm1087b"));
  // The upload switched off: the board is told to stop (its commands go one at a time).
  EXPECT_TRUE(RunLoopUntil([&] { return BoardGot(*board, "unlog", "rtcm1087b"); }, 60));
}

}  // namespace
