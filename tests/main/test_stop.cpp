// The orderly stop of the station on SIGTERM and SIGINT: recording files
// written out and closed as at a file boundary, the outputs' connections
// closed toward real loopback peers, the log written out; and, in a process
// of its own, a signal through the loop's descriptor or during the
// start-up's pause ending the process with status 0 and the last lines in
// the log file.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "FileTree.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "NetPeer.h"
#include "NtripServer.h"
#include "Stop.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Logger.h"

using namespace Vandra_Module;
using station_test::ReadFileBytes;

namespace {

using Write_Mode = Vandra::AsyncStream::File::Write_Mode;

class StopTest : public station_test::ClientLoopTest {
 protected:
  station_test::TempDir dir;
  station_test::TempConfigFile config;
  GNSS_Module gnss;
};

// Peers of an NTRIP upload and of a data channel's server see their
// connections end, and the recording files the channel holds in its
// buffers are on disk, whole, when their closed-file events come.
TEST_F(StopTest, RecordingsCloseAsAtABoundaryAndTheOutputsLetTheirPeersGo) {
  T820Pro_DataRecord record(1, &gnss);
  std::vector<std::string> closed;
  record.recorder.GetFileName_Callback = [] { return std::string("raw.rtcm"); };
  record.recorder.Set(dir.file("raw"), 3600, 1 << 30, 100, false, Write_Mode::Write_Buffered_Flush, 60);
  record.recorder.FileClosedEvent_Callback = [&] { closed.push_back(ReadFileBytes(dir.file("raw/raw.rtcm"))); };
  record.recorder.open();
  ASSERT_GT(record.recorder.write("raw bytes of the last minute"), 0);
  record.rinexrecorder.GetRinexFileName_Callback = [](char letter) { return std::string("set.24") + letter; };
  record.rinexrecorder.Set(dir.file("rinex"), 3600, 1 << 30, 100, false, Write_Mode::Write_Buffered_Flush, 60);
  record.rinexrecorder.FileClosedEvent_Callback = [&] { closed.push_back(ReadFileBytes(dir.file("rinex/set.24O"))); };
  record.rinexrecorder.open();
  record.rinexrecorder.FileOpen();
  ASSERT_GT(record.rinexrecorder.write_Observation("observations of the last minute\n"), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("raw/raw.rtcm")), "") << "held in the buffer until the stop";

  station_test::TestListener caster;
  ASSERT_TRUE(caster.ok());
  NtripServer upload(1, &gnss);
  upload.Init();
  upload.Enable = true;
  upload.Port = caster.port();
  upload.MountPoint = "STOP";
  upload.Change();
  int casterSide = -1;
  ASSERT_TRUE(station_test::RunLoopUntil([&] {
    if (casterSide < 0) casterSide = caster.TryAccept();
    return casterSide >= 0 && !station_test::ReadAll(casterSide).empty();
  }, 10));

  TCPTransmission channel(1, &gnss);
  channel.Init();
  channel.Enable = true;
  channel.connectionType = TCPTransmission::TCP_Server;
  channel.Port = station_test::FreePort();
  channel.Change();
  const int reader = station_test::ConnectLoopback(channel.Port);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(station_test::RunLoopUntil([&] { return !channel.tcpServer.connections.empty(); }, 10));

  station_test::LogCapture log;
  Startup::StopTargets targets;
  targets.records = {&record, nullptr};
  targets.uploads = {&upload};
  targets.channels = {&channel};
  Startup::Stop_Station(targets, SIGTERM, 0.1);

  EXPECT_TRUE(log.Contains("Stop!!! SIGTERM"));
  EXPECT_EQ(closed, (std::vector<std::string>{"observations of the last minute\n", "raw bytes of the last minute"}));
  EXPECT_FALSE(record.recorder.file.isOpened());
  EXPECT_FALSE(record.rinexrecorder.ObservationFile.isOpened());
  for (int peer : {casterSide, reader}) {
    bool ended = false;
    station_test::RunLoopUntil([&] {
      station_test::ReadAll(peer, &ended);
      return ended;
    }, 5);
    EXPECT_TRUE(ended) << "peer " << peer << " still connected";
    ::close(peer);
  }
  EXPECT_FALSE(channel.tcpServer.isListening());
}

// The whole stop as the station runs it, in a process of its own: the line
// logged before the signal and the stop's own line are in the log file,
// and the process ends with status 0, whether the signal comes through the
// event loop or during the start-up's pause.
TEST(StopDeathTest, SigtermAndSigintEndTheProcessWithStatusZeroAndTheLogWrittenOut) {
  // Forked where it stands: the child writes its log under this test's root.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    int signal;
    bool duringPause;
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, false, "Stop!!! SIGTERM"},
      {SIGINT, false, "Stop!!! SIGINT"},
      {SIGTERM, true, "Stop!!! SIGTERM"},
      {SIGINT, true, "Stop!!! SIGINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.duringPause ? " during the pause" : " on the loop"));
    station_test::TempDir root;
    EXPECT_EXIT(
        {
          Startup::Block_StopSignals();
          Vandra::Init(root.path(), "", 3600);  // the log written out hourly only
          Startup::Install_Stop(Startup::StopTargets());
          VLOG_300("Test", "the line before the stop");
          raise(c.signal);
          if (c.duringPause)
            Startup::Wait_Or_Stop(10);
          else
            Vandra::AsyncStream::RunUntil([] { return false; }, 10);
          _exit(3);
        },
        testing::ExitedWithCode(0), "");
    const std::string folder = root.path() + "/home/root/Vandra/Log/";
    std::string logged;
    for (const std::string& name : station_test::Entries(folder)) logged += ReadFileBytes(folder + name);
    EXPECT_NE(logged.find("the line before the stop"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
  }
}

// Without a signal the pause is a pause.
TEST(Stop, ThePauseWaitsItsTimeWithoutASignal) {
  Startup::Block_StopSignals();
  const auto start = std::chrono::steady_clock::now();
  Startup::Wait_Or_Stop(0.2);
  EXPECT_GE(station_test::SecondsSince(start), 0.19);
}

}  // namespace
