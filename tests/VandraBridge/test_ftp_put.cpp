// The bridge's plain FTP upload: the remote name is the folder text
// directly followed by the local file's name, the local path is a board
// path behind the system root, and the bytes arrive whole.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "FileTree.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "ReceiverFrames.h"
#include "StdoutPipe.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "FtpTestServer.h"
#include "TestSupport.h"
#include "VandraBridge_FTPPut.h"
#include "Vandra_Sysroot.h"

namespace {

TEST(BridgeFtpPut, FileNameOfAPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/mnt/mmc/mmcblk0/1-a/2024034/ABCD0341405.tar.Z", "ABCD0341405.tar.Z"},
               {"ABCD0341405.24O", "ABCD0341405.24O"},
               {"/folder/", ""}};
  for (const auto& c : cases) EXPECT_EQ(pathtofilename(c.path), c.name) << c.path;
}

TEST(BridgeFtpPut, UploadsUnderTheRootIntoTheFolderText) {
  station_test::FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  station_test::TempDir root("bridge-ftp-root");
  Vandra::Sysroot() = root.path();
  ::mkdir((root.path() + "/data").c_str(), 0755);
  const std::string bytes = std::string("line\r\n\0\xff", 8) + std::string(70000, 'x');
  station_test::PutFile(root.path() + "/data/f 1.bin", bytes);

  cFTPPut("127.0.0.1", server.port(), "station", "secret", "/data/f 1.bin", "in/box/");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (station_test::ReadFileBytes(server.file("in/box/f 1.bin")) != bytes &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(station_test::ReadFileBytes(server.file("in/box/f 1.bin")), bytes);
  EXPECT_TRUE(server.AwaitDisconnect());
  Vandra::Sysroot().clear();
}

// A recording channel of the station, wired as at start-up: each file its
// schedule closes reaches the server whole under the folder of its data
// date; a push that fails raises the e-mail alert flag.
TEST(BridgeFtpPut, ClosedRecordingFilesArePushedAndFailuresRaiseTheAlert) {
  station_test::FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  station_test::TempConfigFile config;
  station_test::TempDir root("bridge-push-root");
  Vandra::Sysroot() = root.path();
  Vandra_Module::GNSS_Message_Type::Init();
  Vandra_Module::GNSS_Module module;
  module.MessagePublisher.Subscribe([&](Vandra_Module::GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  Vandra_Module::T820Pro_DataRecord ch(1, &module);
  ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
  // The board's minutes come in a blink, each frame when its time says.
  station_test::ArriveOnTheirOwnTime(module);
  VandraBridge_InstallFTPPutAlert({&ch});
  Vandra_Bridge_FTP_Error_Flag_Set(0);
  ch.FTPPut = {true, "127.0.0.1", server.port(), "station", "secret", "rec"};
  ch.fileType = Vandra_Module::DataRecord::RTCM3;
  ch.filter = Vandra_Module::GNSSMessage_Filter::Prase(Vandra::JSON::Parse(R"({"list":[{"ID":"BESTXYZ.B","interval":1}]})"));
  ch.Enable = true;
  ASSERT_EQ(ch.Change(), 0);

  // GPS week 2438 begins on 2026-09-27 (day 270).
  auto feed = [&](int minute, int second) {
    const std::string frame =
        station_test::NovatelFrame(241, 2438, (23 * 3600 + minute * 60 + second) * 1000,
                                   station_test::BestXyzBody(-2267749.0, 5009154.0, 3221290.5));
    for (char c : frame) module.Decode_Optimized(static_cast<unsigned char>(c));
  };
  auto awaitPushes = [] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Vandra_Module::DataRecord::PushesRunning() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  feed(58, 58);
  feed(58, 59);
  const std::string local = ch.recorder.file.path;
  feed(59, 0);  // closes the 23:58 file
  awaitPushes();
  const std::string name = local.substr(local.find_last_of('/') + 1);
  ASSERT_FALSE(name.empty());
  ASSERT_FALSE(station_test::ReadFileBytes(local).empty());
  EXPECT_EQ(station_test::ReadFileBytes(server.file("rec/2026_09_27/" + name)),
            station_test::ReadFileBytes(local));
  EXPECT_EQ(Vandra_Bridge_FTP_Error_Flag_Get(), 0);

  ch.FTPPut.Port = 1;  // nothing listens there
  feed(59, 30);
  std::string printed;
  {
    station_test::StdoutPipe out;
    ch.Enable = false;
    ch.Change();  // closes the 23:59 file
    printed = out.ReadUntil("FTP推送失败邮件报警\n");
    ch.FTPPut.Enable = false;  // the file would be tried again and again
    ch.Change();
    awaitPushes();
  }
  EXPECT_NE(printed.find("FTP推送失败邮件报警\n"), std::string::npos) << printed;
  EXPECT_EQ(Vandra_Bridge_FTP_Error_Flag_Get(), 1);

  // The recorded tree as the file browser lists it.
  const auto list = ch.GetFileInfoList();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& f : list) {
    EXPECT_EQ(f.Name.rfind("/2026270/RTCM/", 0), 0u) << f.Name;
    EXPECT_EQ(f.Extension, "rtcm");
    EXPECT_EQ(f.Date_Display, "2026年09月27日");
    EXPECT_GT(f.Size, 0u);
  }
  EXPECT_TRUE(list[0].Name == "/2026270/RTCM/" + name || list[1].Name == "/2026270/RTCM/" + name);
  Vandra_Bridge_FTP_Error_Flag_Set(0);
  Vandra::Sysroot().clear();
}

}  // namespace
