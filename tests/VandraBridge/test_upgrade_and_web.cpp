// In the sandbox: the board-reply path of an OEM firmware upload against
// the real monitor record, and the web application's payload install and
// start under the system root with the start script's stand-in.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "NetPeer.h"
#include "PtyPair.h"
#include "SandboxRoot.h"
#include "StdoutPipe.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Java.h"
#include "VandraBridge_Pause.h"
#include "Vandra_AsyncStream_IO.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "uart.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;
using Link = Vandra_Module::GNSS_Module::GNSSIO;

std::vector<double> pauses;
void RecordPause(double seconds) { pauses.push_back(seconds); }

class UpgradeReplies : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    FirmwareCreatMonitorShareMemory();
    ASSERT_TRUE(board.ok());
    gnss.LinkTickSeconds = 1000;
    gnss.Init_Uart(board.port, 2, 921600);
    ASSERT_NE(gnss.gnssIO, nullptr);
    glo_gnss = &gnss;
    Tesrik_UartInfo_OEM.WriteIndex = Tesrik_UartInfo_OEM.ReadIndex = 0;
  }
  void TearDown() override {
    glo_gnss = nullptr;
    SandboxRootTest::TearDown();
  }

  station_test::TempConfigFile config;
  station_test::PtyPair board;
  Vandra_Module::GNSS_Module gnss;
};

TEST_F(UpgradeReplies, ChunksReachTheRingOnlyDuringAnUploadAndLongOnesAreLogged) {
  const std::string ten = "0123456789";
  const std::string eleven = "ABCDEFGHIJK";

  // Update byte set, but the link is not handed over: nothing collected.
  ASSERT_EQ(FirmwareSetCorsUpdateOEM(1), 0);
  Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(eleven.data(), 11);
  EXPECT_EQ(Tesrik_UartInfo_OEM.WriteIndex, 0u);

  // Handed over, but no upload running: nothing either.
  gnss.gnssIO->recvPortStat = Link::PortUpgrade;
  ASSERT_EQ(FirmwareSetCorsUpdateOEM(0), 0);
  Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(eleven.data(), 11);
  EXPECT_EQ(Tesrik_UartInfo_OEM.WriteIndex, 0u);

  // During the upload every chunk is appended; only one above 10 bytes is
  // logged and dumped.
  ASSERT_EQ(FirmwareSetCorsUpdateOEM(1), 0);
  station_test::LogCapture log;
  station_test::StdoutPipe out;
  Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(ten.data(), 10);
  EXPECT_EQ(Tesrik_UartInfo_OEM.WriteIndex, 10u);
  EXPECT_FALSE(log.Contains("fd_GnssPortB read"));
  Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(eleven.data(), 11);
  EXPECT_EQ(Tesrik_UartInfo_OEM.WriteIndex, 21u);
  EXPECT_TRUE(log.Contains("fd_GnssPortB read 11 Bytes"));
  EXPECT_NE(out.ReadUntil("0x4b \n", 2).find("0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4a 0x4b \n"),
            std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Tesrik_UartInfo_OEM.Data), 21), ten + eleven);
}

class WebStart : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    pauses.clear();
    VandraBridge_Seams::SetSleep(RecordPause);
    station_test::StartChildReaper();
  }
  void TearDown() override {
    VandraBridge_Seams::SetSleep(nullptr);
    SandboxRootTest::TearDown();
  }

  // A payload folder with a page and a folder inside, as an upgrade leaves
  // it: everything writable by anyone.
  void Payload(const std::string& folder, const std::string& marker) {
    PutFile(At(folder + "/index.html"), marker);
    PutFile(At(folder + "/WEB-INF/web.xml"), "<web-app/>");
    chmod(At(folder + "/index.html").c_str(), 0777);
    chmod(At(folder + "/WEB-INF/web.xml").c_str(), 0777);
    chmod(At(folder + "/WEB-INF").c_str(), 0777);
    chmod(At(folder).c_str(), 0777);
  }

  // Runs the loop until the start script's stand-in has run (the ticker
  // wakes the loop to look).
  bool StartScriptRan() {
    station_test::LoopTicker ticker;
    return Vandra::AsyncStream::RunUntil([this] { return Calls().find("/etc/init.d/web") != std::string::npos; }, 10);
  }

  static unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  bool Exists(const std::string& board_path) const {
    struct stat st;
    return stat(At(board_path).c_str(), &st) == 0;
  }
};

TEST_F(WebStart, InstallsTheWaitingPayloadOwnerWritableAndStartsTheServer) {
  struct Case {
    bool upgraded;  // "/brimlab/test/tmp/root" waiting
    bool shipped;   // "/brimlab/test/root" waiting
  };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("upgraded ") + (c.upgraded ? "yes" : "no") + ", shipped " + (c.shipped ? "yes" : "no"));
    std::system(("rm -rf " + At("/brimlab") + " " + At("/var/calls.log")).c_str());
    PutFile(At("/var/calls.log"), "");
    PutFile(At("/brimlab/work/jetty/webapps/root/index.html"), "old");
    if (c.upgraded) Payload("/brimlab/test/tmp/root", "upgraded");
    if (c.shipped) Payload("/brimlab/test/root", "shipped");
    pauses.clear();

    Vandra_Bridge_Init_Java();
    EXPECT_TRUE(StartScriptRan()) << Calls();

    const std::string installed = At("/brimlab/work/jetty/webapps/root");
    const std::string page = ReadFileBytes(installed + "/index.html");
    if (c.upgraded) {
      EXPECT_EQ(page, "upgraded");
      // The working folder goes once it is empty; the shipped payload stays
      // for a later start.
      EXPECT_FALSE(Exists("/brimlab/test/tmp"));
      EXPECT_EQ(Exists("/brimlab/test/root"), c.shipped);
    } else if (c.shipped) {
      EXPECT_EQ(page, "shipped");
      EXPECT_FALSE(Exists("/brimlab/test/root"));
    } else {
      EXPECT_EQ(page, "old");  // untouched
      EXPECT_EQ(pauses, std::vector<double>{1});
      continue;
    }
    EXPECT_EQ(pauses, (std::vector<double>{3, 4, 1}));
    EXPECT_FALSE(Exists("/brimlab/work/jetty/webapps/root/old"));
    // Only the owner may change what the server runs.
    EXPECT_EQ(Mode(installed), 0755u);
    EXPECT_EQ(Mode(installed + "/WEB-INF"), 0755u);
    EXPECT_EQ(Mode(installed + "/index.html"), 0644u);
    EXPECT_EQ(Mode(installed + "/WEB-INF/web.xml"), 0644u);
  }
}

}  // namespace
