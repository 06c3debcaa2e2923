// The recording road end to end: the board simulator on a pty, the GNSS
// module negotiating its logs, five recording channels writing RTCM 3 files
// of one second each and pushing every closed file to a real FTP server.
// What the server holds is what was recorded, and decodes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardSimulator.h"
#include "DataRecord.h"
#include "FileTree.h"
#include "FtpTestServer.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "ReferenceDecoders.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

TEST(RecordRoad, FiveChannelsRecordTheBoardAndPushEveryClosedFileWhole) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempConfigFile config;
  TempDir root("record-road");
  Vandra::Sysroot() = root.path();
  GNSS_Message_Type::Init();
  BoardSimulator board({"--period-scale", "1"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) { module.GNSS_Message_Callback(m); });

  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  std::atomic<int> alerts{0};  // raised on the push thread
  std::vector<int> closes(5, 0);
  for (int i = 1; i <= 5; ++i) {
    channels.emplace_back(new T820Pro_DataRecord(i, &module));
    T820Pro_DataRecord& ch = *channels.back();
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.FTP_Put_Error_Callback = [&alerts] { ++alerts; };
    ch.FTPPut = {true, "127.0.0.1", server.port(), "station", "secret", "ch" + std::to_string(i)};
    ch.fileType = DataRecord::RTCM3;
    ch.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
    ch.schedule.File_Interval = 1;
    // Closes of a file holding data. Names have minute resolution: a file
    // is closed every second and goes on in the next, and reaches the
    // server once its minute is over or the channel is switched off.
    ch.recorder.FileClosedEvent_Callback = [&closes, &ch, i, closed = ch.recorder.FileClosedEvent_Callback] {
      if (FileSize(ch.recorder.file.path) > 0) ++closes[i - 1];
      closed();
    };
    ch.Enable = true;
    ASSERT_EQ(ch.Change(), 0);
  }
  module.Init_Uart(board.port(), 2, 921600);

  const bool enough = Vandra::AsyncStream::RunUntil(
      [&] {
        for (int n : closes)
          if (n < 3) return false;
        return true;
      },
      90.0);
  for (auto& ch : channels) {
    ch->Enable = false;
    ch->Change();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DataRecord::PushesRunning() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(DataRecord::PushesRunning(), 0);
  ASSERT_TRUE(enough) << "closes per channel: " << closes[0] << " " << closes[1] << " " << closes[2] << " "
                      << closes[3] << " " << closes[4] << "; board: " << board.Status();

  EXPECT_EQ(alerts.load(), 0);
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("channel " + std::to_string(i));
    std::map<std::string, std::string> local, remote;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(channels[i - 1]->Path)) local[BaseName(p)] = p;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(server.file("ch" + std::to_string(i))))
      remote[BaseName(p)] = p;
    EXPECT_EQ(remote.size(), local.size());
    int decoded = 0;
    for (const auto& r : remote) {
      ASSERT_EQ(local.count(r.first), 1u) << r.second;
      EXPECT_EQ(ReadFileBytes(r.second), ReadFileBytes(local[r.first])) << r.second;
      if (FileSize(r.second) > 0) decoded += static_cast<int>(GpsdecodeRtcm3Types(r.second).size());
    }
    // Each name stored once: a file goes to the server when it is whole.
    std::map<std::string, int> stores;
    const std::string head = "STOR ch" + std::to_string(i) + "/";
    for (const std::string& c : server.Commands())
      if (c.rfind(head, 0) == 0) ++stores[BaseName(c)];
    for (const auto& l : local) EXPECT_EQ(stores[l.first], 1) << l.first;
    if (!FindProgram("gpsdecode").empty()) EXPECT_GT(decoded, 0);
  }
  for (auto& ch : channels) {
    ch->FTPPut.Enable = false;
    ch->Change();
  }
  Vandra::Sysroot().clear();
}
