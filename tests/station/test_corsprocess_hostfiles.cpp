// The host files the control loop and the factory restore rewrite, under a
// temporary system root: the web start script, the FTP server's
// configuration and the older settings file, against golden copies; their
// modes kept, refusals leaving them whole.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "corsprocess.h"

namespace {

using station_test::FileMode;
using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::SourceFileBytes;

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override { Vandra::Sysroot() = root_.path(); }
  void TearDown() override {
    Vandra::Sysroot().clear();
    WebStopKey() = "60718";
  }
  std::string At(const std::string& board_path) const { return root_.path() + board_path; }
  // A fixture file of tests/station/data.
  static std::string Data(const std::string& name) {
    const std::string bytes = SourceFileBytes("tests/station/data/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  }

  station_test::TempDir root_{"hostfiles-root"};
};

TEST_F(HostFiles, WebStartScript) {
  const std::string script = At("/etc/init.d/web");
  PutFile(script, "#!/bin/sh\n# as installed\n");
  chmod(script.c_str(), 0750);
  EXPECT_EQ(SetHttpPort(8080), 0);
  EXPECT_EQ(ReadFileBytes(script), Data("web.8080"));
  EXPECT_EQ(FileMode(script) & 07777, 0750);

  WebStopKey() = "k3y";
  EXPECT_EQ(SetHttpPort(80), 0);
  EXPECT_NE(ReadFileBytes(script).find("jetty.port=80 STOP.PORT=111 STOP.KEY=k3y&\n"), std::string::npos);

  // Refused: the script stays as it was.
  const std::string before = ReadFileBytes(script);
  station_test::LogCapture log;
  for (int port : {0, -1, 65536}) EXPECT_EQ(SetHttpPort(port), -1) << port;
  for (const char* key : {"", "1; reboot", "60718\nrm -rf /", "$(id)"}) {
    WebStopKey() = key;
    EXPECT_EQ(SetHttpPort(8080), -1) << key;
  }
  EXPECT_EQ(ReadFileBytes(script), before);
  EXPECT_FALSE(log.Contains("reboot")) << "the key is not logged";

  // A script that can't be written (its folder is a file) is a failure.
  WebStopKey() = "60718";
  Vandra::Sysroot() = root_.path() + "/elsewhere";
  PutFile(Vandra::SysPath("/etc/init.d"), "");
  EXPECT_EQ(SetHttpPort(8080), -1);
}

TEST_F(HostFiles, FtpPortIsEditedInPlace) {
  const std::string conf = At("/etc/vsftpd.conf");
  PutFile(conf, Data("vsftpd.conf"));
  chmod(conf.c_str(), 0600);
  EXPECT_EQ(SetFtpPort(21, 2121), 0);
  EXPECT_EQ(ReadFileBytes(conf), Data("vsftpd.2121.conf"));
  EXPECT_EQ(FileMode(conf) & 07777, 0600);
  EXPECT_EQ(SetFtpPort(2121, 21), 0);
  EXPECT_EQ(ReadFileBytes(conf), Data("vsftpd.conf"));

  struct Case {
    const char* what;
    std::string content;
    int oldPort, newPort;
  };
  const Case refused[] = {
      {"new port 0", Data("vsftpd.conf"), 21, 0},
      {"new port above 65535", Data("vsftpd.conf"), 21, 65536},
      {"a longer number that starts like the old port", "listen=YES\nlisten_port=2100\n", 21, 2121},
      {"no listen_port line", "listen=YES\n", 21, 2121},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    PutFile(conf, c.content);
    EXPECT_EQ(SetFtpPort(c.oldPort, c.newPort), -1);
    EXPECT_EQ(ReadFileBytes(conf), c.content);
  }
  unlink(conf.c_str());
  EXPECT_EQ(SetFtpPort(21, 2121), -1);
}

TEST_F(HostFiles, WorkModeReplacesLineFourteen) {
  const std::string file = At("/brimlab/test/DefaultFile.txt");
  PutFile(file, Data("DefaultFile.txt"));
  chmod(file.c_str(), 0640);
  EXPECT_EQ(SetCorsWorkMode(2), 0);
  EXPECT_EQ(ReadFileBytes(file), Data("DefaultFile.workmode2.txt"));
  EXPECT_EQ(FileMode(file) & 07777, 0640);

  std::string thirteen;
  for (int i = 1; i <= 13; ++i) thirteen += "Line" + std::to_string(i) + "\r\n";
  PutFile(file, thirteen);
  EXPECT_EQ(SetCorsWorkMode(2), -1);
  EXPECT_EQ(ReadFileBytes(file), thirteen);

  // A last line without its line end gets one, as sed's change command does.
  PutFile(file, thirteen + "WorkMode:1");
  EXPECT_EQ(SetCorsWorkMode(255), 0);
  EXPECT_EQ(ReadFileBytes(file), thirteen + "WorkMode:255\r\n");

  unlink(file.c_str());
  EXPECT_EQ(SetCorsWorkMode(2), -1);
}

}  // namespace
