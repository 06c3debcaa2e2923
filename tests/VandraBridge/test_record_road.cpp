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
  // A failed push shows as an alert at once instead of a retry a minute later.
  const int retries = DataRecord::PushRetries;
  DataRecord::PushRetries = 0;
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
  std::atomic<int> alerts{0};  // raised on the push threads
  std::vector<int> pushes(5, 0);
  for (int i = 1; i <= 5; ++i) {
    channels.emplace_back(new T820Pro_DataRecord(i, &module));
    T820Pro_DataRecord& ch = *channels.back();
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.FTP_Put_Error_Callback = [&alerts] { ++alerts; };
    ch.FTPPut = {true, "127.0.0.1", server.port(), "station", "secret", "ch" + std::to_string(i)};
    ch.fileType = DataRecord::RTCM3;
    ch.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
    ch.schedule.File_Interval = 1;
    // The first seconds pass before the board sends RTCM, and their files are
    // empty: only files holding data are pushed, so every upload of a name
    // carries at least what the one before it carried.
    ch.FilesClosed_Callback = [&pushes, &ch, i](const std::vector<std::string>& paths, Vandra::TimePoint t) {
      if (FileSize(paths.front()) <= 0) return;
      ++pushes[i - 1];
      ch.StartPush(paths, t);
    };
    ch.Enable = true;
    ASSERT_EQ(ch.Change(), 0);
  }
  module.Init_Uart(board.port(), 2, 921600);

  // Three pushes of a file with data per channel. Names have minute
  // resolution, so a file is reopened and pushed again within its minute:
  // pushes of one name overlap, and the server's copy is empty while each of
  // them runs. The channels stop before the server is looked at, once every
  // push has ended.
  const bool enough = Vandra::AsyncStream::RunUntil(
      [&] {
        for (int n : pushes)
          if (n < 3) return false;
        return true;
      },
      90.0);
  for (auto& ch : channels) {
    ch->FTPPut.Enable = false;
    ch->Enable = false;
    ch->Change();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DataRecord::PushesRunning() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(DataRecord::PushesRunning(), 0);
  ASSERT_TRUE(enough) << "pushes per channel: " << pushes[0] << " " << pushes[1] << " " << pushes[2] << " "
                      << pushes[3] << " " << pushes[4] << "; board: " << board.Status();

  auto uploaded = [&](int i) {
    return Vandra::Utilities_Dir::ListDirFile(server.file("ch" + std::to_string(i)));
  };
  EXPECT_EQ(alerts.load(), 0);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(uploaded(i).empty()) << i;
    std::map<std::string, std::string> local;
    for (const std::string& p : Vandra::Utilities_Dir::ListDirFile(channels[i - 1]->Path)) local[BaseName(p)] = p;
    int decoded = 0;
    for (const std::string& remote : uploaded(i)) {
      ASSERT_EQ(local.count(BaseName(remote)), 1u) << remote;
      const std::string bytes = ReadFileBytes(remote);
      // Pushes of one name run side by side: the server holds one of them,
      // whole, and the file only grew after it.
      EXPECT_GT(bytes.size(), 0u) << remote << " local " << ReadFileBytes(local[BaseName(remote)]).size() << [&] {
        std::string all;
        for (const std::string& c : server.Commands()) all += "\n  " + c;
        return all;
      }();
      EXPECT_EQ(ReadFileBytes(local[BaseName(remote)]).compare(0, bytes.size(), bytes), 0) << remote;
      decoded += static_cast<int>(GpsdecodeRtcm3Types(remote).size());
    }
    if (!FindProgram("gpsdecode").empty()) EXPECT_GT(decoded, 0) << "channel " << i;
  }
  DataRecord::PushRetries = retries;
  Vandra::Sysroot().clear();
}
