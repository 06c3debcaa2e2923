// Reboot, shutdown, factory restore and the board reset in the sandbox: real
// shared records, host files under the system root, the reboot stand-in,
// the receiver module on a pty whose command queue is read back, and the
// front panel's line on a pty of its own. Pauses go through the test's
// sleeper, which takes them without waiting.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "DeviceManager.h"
#include "FileTree.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "PtyPair.h"
#include "SandboxRoot.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_BoardReset.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_Publish.h"
#include "Vandra.h"
#include "Vandra_Logger.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_JSON.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "uart.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;

// The pauses asked for, and what a watched file held at each.
std::vector<double> pauses;
std::string watched;
std::vector<std::string> watchedAtPause;

// A sysfs file's text without the terminator the writers send along.
std::string SysfsText(const std::string& path) {
  std::string text = ReadFileBytes(path);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void RecordPause(double seconds) {
  pauses.push_back(seconds);
  if (!watched.empty()) watchedAtPause.push_back(SysfsText(watched));
}

// The fourteen lines of the older text file; line 14 is the work mode.
std::string DefaultFile() {
  std::string text;
  for (int i = 1; i <= 14; ++i) text += "Line" + std::to_string(i) + ":" + std::to_string(i) + "\r\n";
  return text;
}

class Power : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    pauses.clear();
    watched.clear();
    watchedAtPause.clear();
    VandraBridge_Seams::SetSleep(RecordPause);
    PutFile(At("/brimlab/test/ConfigSys.ini"), "[SystemInfo]\n______SerialNum=SN0042\n[NetConfig]\n______IPAddr=10.0.0.7\n______HttpPort=8080\n");
    PutFile(At("/brimlab/test/ConfigUsr.ini"), "[Record-1]\n......Enable=1\n");
    PutFile(At("/brimlab/test/DefaultFile.txt"), DefaultFile());
    ASSERT_EQ(VandraBridge_InitShareMemory(), 0);

    // The front panel's line.
    ASSERT_TRUE(panel.ok());
    fd_GnssPortC = ::open(panel.port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_GnssPortC, 0);
    termios raw{};
    tcgetattr(fd_GnssPortC, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd_GnssPortC, TCSANOW, &raw);

    // The receiver module on a board port that never answers: its queued
    // commands stay in the queue for the test to read.
    ASSERT_TRUE(board.ok());
    gnss.LinkTickSeconds = 1000;
    gnss.Init_Uart(board.port, 2, 921600);
    ASSERT_NE(gnss.gnssIO, nullptr);
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(0);
    queuedBefore = gnss.gnssIO->commandQueue.size();

    identity.SN = "SN0042";
    identity.Product = "T860Pro";
    ASSERT_EQ(identity.Save(), 0);
    VandraBridge_SetToShareMemory(nullptr, {}, {}, nullptr, nullptr, &gnss, {}, nullptr, nullptr, &identity, nullptr,
                                  nullptr);
  }
  void TearDown() override {
    if (fd_GnssPortC >= 0) ::close(fd_GnssPortC);
    fd_GnssPortC = -1;
    VandraBridge_Seams::SetSleep(nullptr);
    SandboxRootTest::TearDown();
  }

  // Board commands queued since the set-up, without their line ends.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    auto& queue = gnss.gnssIO->commandQueue;
    for (std::size_t i = queuedBefore; i < queue.size(); ++i) out.push_back(queue[i].substr(0, queue[i].size() - 2));
    return out;
  }

  // The message ids of the fixed panel frames that arrived.
  std::vector<int> PanelFrames() {
    std::vector<int> ids;
    std::string bytes;
    for (;;) {
      pollfd p{panel.board, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      char chunk[256];
      const ssize_t n = ::read(panel.board, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at + 33 <= bytes.size(); at += 33) {
      EXPECT_EQ(bytes.substr(at, 3), std::string("\xAA\x44\x12", 3));
      ids.push_back(static_cast<unsigned char>(bytes[at + 4]) | static_cast<unsigned char>(bytes[at + 5]) << 8);
    }
    EXPECT_EQ(bytes.size() % 33, 0u) << "whole frames only";
    return ids;
  }

  station_test::TempConfigFile config;
  station_test::PtyPair panel;
  station_test::PtyPair board;
  Vandra_Module::GNSS_Module gnss;
  Vandra_Module::T820Pro_DeviceManager identity{"Mainline", "V4.0.2"};
  std::size_t queuedBefore = 0;
};

TEST_F(Power, FactoryRestoreResetsSettingsAndKeepsTheIdentity) {
  struct Case {
    int workMode;
    const char* vsftpd;  // the FTP server's configuration before
    const char* after;   // and after
  };
  const Case cases[] = {
      {1, "anonymous_enable=NO\nlisten_port=2121\n", "anonymous_enable=NO\nlisten_port=21\n"},
      {2, "anonymous_enable=NO\nlisten_port=2121\n", "anonymous_enable=NO\nlisten_port=21\n"},
      {1, "anonymous_enable=NO\n", "anonymous_enable=NO\n"},
      {2, "listen_port=\n", "listen_port=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("work mode " + std::to_string(c.workMode) + ", " + c.vsftpd);
    PutFile(At("/brimlab/test/ConfigSys.ini"), "[SystemInfo]\n______SerialNum=SN0042\n[NetConfig]\n______IPAddr=10.0.0.7\n______HttpPort=8080\n");
    PutFile(At("/brimlab/test/ConfigUsr.ini"), "[Record-1]\n......Enable=1\n");
    PutFile(At("/etc/vsftpd.conf"), c.vsftpd);
    PutFile(config.path(), "{\"DeviceManager\" : {\"SN\" : \"SN0042\"}, \"TCPTransmission-1\" : {\"Enable\" : true}}\n");
    Vandra::Module_Config::Configs().clear();
    ASSERT_EQ(FirmwareSetCorsWorkMode(c.workMode), 0);
    ASSERT_EQ(FirmwareSetCorsResumeState(1), 0);
    gnss.gnssIO->commandQueue.resize(queuedBefore);
    pauses.clear();
    ClearCalls();
    station_test::LogCapture log;

    VandraBridge_Restore("Web Restore");

    // Board: the fixed position cleared only on a base station, then reset.
    if (c.workMode == 1) {
      EXPECT_EQ(Queued(), (std::vector<std::string>{"fix none", "reset"}));
    } else {
      EXPECT_EQ(Queued(), (std::vector<std::string>{"reset"}));
    }
    // Settings files: the factory system file, no user file.
    const std::string sys = ReadFileBytes(At("/brimlab/test/ConfigSys.ini"));
    EXPECT_NE(sys.find("HttpPort=80\n"), std::string::npos) << sys;
    EXPECT_NE(sys.find("FtpPort=21\n"), std::string::npos) << sys;
    EXPECT_NE(sys.find("IPAddr=10.0.0.7"), std::string::npos) << sys;
    EXPECT_EQ(sys.find("8080"), std::string::npos) << sys;
    struct stat st;
    EXPECT_NE(stat(At("/brimlab/test/ConfigUsr.ini").c_str(), &st), 0);
    EXPECT_NE(ReadFileBytes(At("/brimlab/test/DefaultFile.txt")).find("WorkMode:2\r"), std::string::npos);
    // The module file holds the identity alone.
    Vandra::JSON modules = Vandra::JSON::Parse(ReadFileBytes(config.path()));
    std::vector<std::string> sections;
    for (const auto& member : modules.Members()) sections.push_back(member.first);
    EXPECT_EQ(sections.size(), 1u);
    EXPECT_NE(ReadFileBytes(config.path()).find("SN0042"), std::string::npos);
    // Web and FTP servers back on their factory ports.
    EXPECT_NE(ReadFileBytes(At("/etc/init.d/web")).find("jetty.port=80 "), std::string::npos);
    EXPECT_EQ(ReadFileBytes(At("/etc/vsftpd.conf")), c.after);
    EXPECT_EQ(FirmwareReadCorsResumeState(), 2);
    // The panel was told of the restore, then of the reboot; the host rebooted.
    EXPECT_EQ(PanelFrames(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Calls(), "reboot\n");
    EXPECT_EQ(pauses, (std::vector<double>{1, 1, 1, 2, 5, 5}));
    const auto lines = log.Bodies();
    int restores = 0, reboots = 0;
    for (const auto& line : lines) {
      restores += line == "[Warning] Restore!!! Web Restore\n";
      reboots += line == "[Warning] Reboot!!! Web Resume Config\n";
    }
    EXPECT_EQ(restores, 3);
    EXPECT_EQ(reboots, 3);
  }
}

TEST_F(Power, ShutdownTellsThePanelAndStillReboots) {
  station_test::LogCapture log;
  Vandra_Bridge_Shutdown("Web Tap Shutdown Button");
  EXPECT_EQ(PanelFrames(), (std::vector<int>{10}));
  EXPECT_EQ(Calls(), "reboot\n");
  int lines = 0;
  for (const auto& line : log.Bodies()) lines += line == "[Warning] Shutdown!!! Web Tap Shutdown Button\n";
  EXPECT_EQ(lines, 3);
}

TEST_F(Power, AFailedRebootIsLogged) {
  PutFile(At("/bin/reboot"), "#!/bin/sh\nexit 1\n");
  chmod(At("/bin/reboot").c_str(), 0755);
  station_test::LogCapture log;
  Vandra_Bridge_Reboot("java dead");
  EXPECT_EQ(PanelFrames(), (std::vector<int>{1}));
  EXPECT_TRUE(log.Contains("\"reboot\" failed"));
}

// Buffered recording bytes are on disk when "reboot" runs, whether the
// reboot was asked on the loop's thread or on another.
TEST_F(Power, RecordedBytesAreFlushedBeforeTheReboot) {
  Vandra_Module::T820Pro_DataRecord record(1, &gnss);
  const std::string raw = At("/rec/raw.dat");
  const std::string obs = At("/rec/obs.24o");
  station_test::PutFile(raw, "");
  station_test::PutFile(obs, "");
  record.recorder.file.SetWriteMode(Vandra::AsyncStream::File::Write_Buffered, 0);
  record.recorder.file.Set(raw);
  record.recorder.file.open();
  record.rinexrecorder.ObservationFile.SetWriteMode(Vandra::AsyncStream::File::Write_Buffered, 0);
  record.rinexrecorder.ObservationFile.Set(obs);
  record.rinexrecorder.ObservationFile.open();
  VandraBridge_SetToShareMemory(nullptr, {}, {}, nullptr, nullptr, &gnss, {&record}, nullptr, nullptr, &identity,
                                nullptr, nullptr);
  // The reboot stand-in notes what the files hold when it runs.
  PutFile(At("/bin/reboot"), "#!/bin/sh\ncat " + raw + " " + obs + " >> " + At("/var/at-reboot") +
                                 "\necho >> " + At("/var/at-reboot") + "\n");
  chmod(At("/bin/reboot").c_str(), 0755);

  record.recorder.file.write("raw-from-loop");
  record.rinexrecorder.ObservationFile.write("obs-from-loop");
  std::atomic<bool> done{false};
  Vandra::V2::AsyncStream::Event::Creat([&done] {
    Vandra_Bridge_Reboot("Upgrade Success");
    done = true;
  });
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&done] { return done.load(); }, 10));

  record.recorder.file.write("raw-from-thread");
  record.rinexrecorder.ObservationFile.write("obs-from-thread");
  done = false;
  std::thread other([&done] {
    Vandra_Bridge_Reboot("PPP dead");
    done = true;
    Vandra::V2::AsyncStream::Event::Creat([] {});  // wakes the loop to see it
  });
  const bool ended = Vandra::AsyncStream::RunUntil([&done] { return done.load(); }, 10);
  other.join();
  ASSERT_TRUE(ended);

  EXPECT_EQ(ReadFileBytes(At("/var/at-reboot")),
            "raw-from-loopobs-from-loop\nraw-from-loopraw-from-threadobs-from-loopobs-from-thread\n");
  record.recorder.file.close();
  record.rinexrecorder.ObservationFile.close();
}

TEST_F(Power, LogLinesAreFlushedBeforeARebootFromAnotherThread) {
  Vandra::Init(root_, "", 3600);  // log files written out hourly only
  PutFile(At("/bin/reboot"), "#!/bin/sh\ncat " + At("/home/root/Vandra/Log") + "/* > " + At("/var/at-reboot") + "\n");
  chmod(At("/bin/reboot").c_str(), 0755);
  VLOG_300("Test", "the line before the reboot");
  std::atomic<bool> done{false};
  std::thread other([&done] {
    Vandra_Bridge_Reboot("4G dead");
    done = true;
    Vandra::V2::AsyncStream::Event::Creat([] {});
  });
  const bool ended = Vandra::AsyncStream::RunUntil([&done] { return done.load(); }, 10);
  other.join();
  ASSERT_TRUE(ended);
  const std::string atReboot = ReadFileBytes(At("/var/at-reboot"));
  EXPECT_NE(atReboot.find("the line before the reboot"), std::string::npos) << atReboot;
  EXPECT_NE(atReboot.find("Reboot!!! 4G dead"), std::string::npos) << atReboot;
}

TEST_F(Power, BoardResetPulsesLineSeven) {
  const std::string line = At("/sys/class/gpio/pioA7");
  // The kernel's files, as exporting the line makes them.
  PutFile(At("/sys/class/gpio/export"), "");
  PutFile(line + "/direction", "in");
  PutFile(line + "/value", "1");
  watched = line + "/value";
  Vandra_Bridge_Reboot_QBoard();
  EXPECT_EQ(SysfsText(At("/sys/class/gpio/export")), "7");
  EXPECT_EQ(SysfsText(line + "/direction"), "out");
  // Low through the 2 s pause, then high.
  EXPECT_EQ(pauses, (std::vector<double>{2}));
  EXPECT_EQ(watchedAtPause, (std::vector<std::string>{"0"}));
  EXPECT_EQ(SysfsText(watched), "1");
}

}  // namespace
