// The bridge's plain FTP upload: the remote name is the folder text
// directly followed by the local file's name, the local path is a board
// path behind the system root, and the bytes arrive whole.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FileTree.h"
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

}  // namespace
