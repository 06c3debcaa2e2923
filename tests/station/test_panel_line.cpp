// The front panel's line end to end: the panel simulator on a pty linked at
// "<root>/dev/ttyS2", the station's panel port opened as at start-up, the
// panel receive thread filling the ring, and a stand-in control loop running
// the frame handler every 20 ms. The simulator sends its requests whole,
// byte by byte, in pieces that straddle the handler's runs, behind garbage
// and with a bad CRC, and checks every answer against its request. The
// shared records live in the sandbox's private IPC namespace.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PanelBridgeRecorder.h"
#include "PanelSimulator.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "panel.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "sim_panel.h"
#include "uart.h"

namespace {

using station_test::PanelSimulator;
using Lines = std::vector<std::string>;

class PanelLine : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_EQ(mkdir(root_.file("dev").c_str(), 0755), 0);
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    station_test::PanelBridge::SetPins("135790", "2468");
  }
  void TearDown() override {
    StopLoop();
    Vandra::Sysroot().clear();
  }

  // The station's side as the start-up opens it, with the receive thread
  // (which runs on to the end of the test program) and the handler's loop.
  void StartStation() {
    fd_GnssPortC = open_port(fd_GnssPortC, 3);
    ASSERT_GE(fd_GnssPortC, 0);
    ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);
    pthread_t receiver;
    ASSERT_EQ(pthread_create(&receiver, nullptr, GnssUartRecv_thread, nullptr), 0);
    pthread_detach(receiver);
    loop_ = std::thread([this] {
      while (!stop_) {
        Tesrik_PanelMsg_Handle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void StopLoop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }

  std::string Link() const { return Vandra::SysPath("/dev/ttyS2"); }

  station_test::TempDir root_{"panel-line-root"};
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

TEST_F(PanelLine, RequestsAreAnsweredWholeByteByByteAndInPieces) {
  PanelSimulator panel(Link());
  ASSERT_TRUE(panel.ok()) << panel.error();
  StartStation();
  FirmwareSetCorsIntFreeSpace(70000.0f);

  // The settings text has no answer: the answers behind it show it was taken.
  const Lines requests = {"text 513 {\"ftpPort\":\"2121\"}", "send 256", "send 2 c0a80132", "login 1 135790",
                          "login 2 2469", "send 514", "send 12"};
  const Lines answers = {"ok status 128 to 256", "ok ack 1 to 2", "ok verify 1 to 13", "ok verify 0 to 13",
                         "ok echo to 514", "ok sync 1 to 12"};
  // Whole; one byte every millisecond (a frame spans several runs of the handler);
  // 12-byte pieces 30 ms apart (every frame straddles runs).
  int round = 0;
  for (const char* pace : {"pace 0 0", "pace 1 1", "pace 12 30"}) {
    SCOPED_TRACE(pace);
    ++round;
    const std::size_t before = panel.Checks().size();
    panel.Control(pace);
    for (const std::string& r : requests) panel.Control(r);
    const std::string n = std::to_string(6 * round);
    EXPECT_EQ(panel.Settle(20), "sent " + std::to_string(7 * round) + " received " + n + " ok " + n +
                                    " fail 0 unsolicited 0 pending 0");
    const Lines checks = panel.Checks();
    EXPECT_EQ(Lines(checks.begin() + static_cast<long>(before), checks.end()), answers);
  }
  EXPECT_EQ(station_test::PanelBridge::TakeSettings(), Lines(3, "{\"ftpPort\":\"2121\"}"));
  int32_t ip[4];
  FirmwareReadCorsIPAddr(ip);
  EXPECT_EQ((std::vector<int>{ip[0], ip[1], ip[2], ip[3]}), (std::vector<int>{192, 168, 1, 50}));
}

TEST_F(PanelLine, GarbageAndABadCrc) {
  PanelSimulator panel(Link());
  ASSERT_TRUE(panel.ok()) << panel.error();
  StartStation();

  panel.Control("raw 55 aa");  // with the next frame: 55 AA AA 44 12 ...
  panel.Control("send 12");
  panel.Control("raw 01 aa 44 00 ff");
  panel.Control("send 514");
  panel.Control("badcrc 256");
  panel.Control("badcrc 2 0a000001");
  panel.Control("send 7 01");
  EXPECT_EQ(panel.Settle(10), "sent 7 received 5 ok 5 fail 0 unsolicited 0 pending 0");
  EXPECT_EQ(panel.Checks(), (Lines{"ok sync 1 to 12", "ok echo to 514", "ok ack 0 to 256", "ok ack 0 to 2", "ok ack 1 to 7"}));
  int32_t ip[4];
  FirmwareReadCorsIPAddr(ip);
  EXPECT_EQ(ip[0], 0) << "the request with the bad CRC changed nothing";
  EXPECT_EQ(FirmwareReadCorsIsAutoGetIP(), 1);
}

TEST_F(PanelLine, AFormatIsAnsweredWhenTheLoopReportsIt) {
  PanelSimulator panel(Link());
  ASSERT_TRUE(panel.ok()) << panel.error();
  StartStation();

  panel.Control("send 9 01");
  panel.Control("send 256");
  // The status reply comes; the format's answer waits for the loop.
  std::string counts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((counts = panel.Answer("status")).find("received 1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(counts, "sent 2 received 1 ok 1 fail 0 unsolicited 0 pending 1") << "the format is still to run";
  EXPECT_EQ(FirmwareReadCorsFormatIntState(), 1);
  // As the control loop does after its format: the outcome, then the reboot.
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(1), 1);
  SendRebootCommand();
  EXPECT_EQ(panel.Settle(5), "sent 2 received 3 ok 2 fail 0 unsolicited 1 pending 0");
  EXPECT_EQ(panel.Checks(), (Lines{"ok status 126 to 256", "ok ack 1 to 9", "unsolicited reboot"}));
}

// The simulator's own checks: a wrong answer and a missing one are failures.
TEST_F(PanelLine, TheSimulatorFlagsWrongAndMissingAnswers) {
  PanelSimulator panel(Link(), {"--reply-timeout", "1"});
  ASSERT_TRUE(panel.ok()) << panel.error();
  // No handler runs: the test answers in the station's place.
  fd_GnssPortC = open_port(fd_GnssPortC, 3);
  ASSERT_GE(fd_GnssPortC, 0);
  ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);

  panel.Control("send 3 ffffff00");
  panel.Control("send 4 c0a80101");
  panel.Answer("status");  // both requests are known to the simulator now
  // An acknowledge of 3 with the value 0 (the request was well formed), then
  // a frame of another id; 4 gets nothing.
  unsigned char reply[PanelAckLength];
  const std::string request = panel_sim::Frame(3, std::string("\xff\xff\xff\x00", 4));
  ResSetMsg(reply, reinterpret_cast<const unsigned char*>(request.data()), 0);
  SendVerifyResult(1);
  EXPECT_EQ(panel.Settle(5), "sent 2 received 2 ok 0 fail 4 unsolicited 0 pending 0");
  EXPECT_EQ(panel.Checks(), (Lines{"fail unexpected frame (answer to 3: value 0)",
                                   "fail unexpected frame (answer to 3: header differs from the request's)",
                                   "fail no answer to 3", "fail no answer to 4"}));
}

}  // namespace
