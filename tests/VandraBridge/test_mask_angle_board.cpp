// A mask angle reaches the board once per asking. Over REST the handler
// tells the module, which queues the constellation block, and mirrors the
// mask into the configuration record; the poll that then finds the mirror
// there sends nothing more. A mask the web side writes into the record
// reaches the board once as well. The board is the simulator on a pty, the
// REST client is curl, the poll is ticked by the test and the shared
// records are the test's own.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "OwnRecords.h"
#include "ReferenceDecoders.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "VandraBridge_Poll.h"
#include "VandraBridge_PollCopies.h"
#include "VandraBridge_Station.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

const std::string kKey = "mask-angle-test-key";

struct Published {
  explicit Published(GNSS_Module* gnss) { glo_gnss = gnss; }
  ~Published() { glo_gnss = nullptr; }
};

}  // namespace

TEST(MaskAngleOnTheBoard, EachAskingReachesTheBoardOnce) {
  const std::string curl = FindProgram("curl");
  if (curl.empty()) GTEST_SKIP() << "curl not installed";
  Vandra::AsyncStream::Signal::Block();
  GNSS_Message_Type::Init();
  VandraBridge_PollSeams::Reset();
  TempConfigFile config;
  std::ofstream(config.path()) << "{\"HTTPServer\" : {\"AccessKey\" : \"" << kKey << "\"}}\n";
  OwnRecords shared;
  LoopTicker ticker;
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module gnss;
  gnss.LinkTickSeconds = 0.05;
  gnss.Init_Uart(board.port(), 2, 921600);
  Published published(&gnss);
  T820Pro_HTTPServerModule api;
  api.bridge.MaskAngle = [] { VandraBridge_SetToShareMemoryChange_MaskAngel(); };
  api.Init(&gnss, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(api.server.isListening());
  auto tick = [&gnss] {
    VandraBridge_CheckShareMemoryChange(nullptr, {}, {}, nullptr, nullptr, &gnss, {}, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  // Sent, and nothing left waiting for the board.
  auto reached = [&](const std::string& line) {
    return RunLoopUntil([&] { return board.Count(line) >= 1 && gnss.gnssIO->commandQueue.empty(); }, 30);
  };

  // The web side's record: every system on, a mask of 5, applied by the
  // first tick over the module's own settings.
  shared.config->satCtrlEnable = 0x1f;
  shared.config->MaskAngle = 5;
  tick();
  ASSERT_TRUE(reached("ECUTOFF 5"));

  // Over REST, and the ticks of the poll that find its mirror.
  ChildRun post({curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Authorization: Bearer " + kKey, "-d",
                 R"({"MaskAngle": 10})", "http://127.0.0.1:6060/T820ProAPI/GNSSModule/SetMaskAngle"});
  ASSERT_TRUE(RunLoopUntil([&] { return post.Finished(); }, 30));
  EXPECT_EQ(post.Output(), "200");
  EXPECT_EQ(shared.config->MaskAngle, 10);
  tick();
  tick();

  // The web side's next mask: once it has reached the board, whatever the
  // ticks before it queued has too.
  shared.config->MaskAngle = 12;
  tick();
  ASSERT_TRUE(reached("ECUTOFF 12"));
  EXPECT_EQ(board.Count("ECUTOFF 10"), 1);
  EXPECT_EQ(board.Count("ECUTOFF 12"), 1);
  // One block each: the module's start, the first tick, REST, the web side.
  for (const char* system : {"gps", "bd2", "bd3", "glonass", "galileo", "qzss"})
    EXPECT_EQ(board.Count(std::string("unlockout ") + system), 4) << system;
  api.server.close();
}
