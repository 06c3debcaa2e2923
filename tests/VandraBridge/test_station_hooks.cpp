// The bridge's calls into station control when nothing was installed behind
// them: the host and the board stay untouched, every call answers its
// failure value, and each missing hook is logged once, not once per call
// (the live status asks for the storage figures every second).
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "VandraBridge_StationHooks.h"

namespace {

int MissingLines(station_test::LogCapture& log, const std::string& what) {
  int lines = 0;
  for (const std::string& body : log.Bodies())
    if (body.find("Station control's " + what + " is not installed") != std::string::npos) ++lines;
  return lines;
}

}  // namespace

TEST(StationHooks, MissingHooksChangeNothingAndAreLoggedOnceEach) {
  VandraBridge_Station() = VandraBridge_StationHooks{};
  station_test::LogCapture log;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(VandraBridge_Hook::GPIO_Init(7, 1), -1);
    EXPECT_EQ(VandraBridge_Hook::GPIO_Low(7, 1), -1);
    EXPECT_EQ(VandraBridge_Hook::GPIO_High(7, 1), -1);
    EXPECT_EQ(VandraBridge_Hook::USBMassStorageState(), -1);  // no USB disk
    EXPECT_EQ(VandraBridge_Hook::Capacity("/mnt/mmc/mmcblk0"), 0.0f);
    EXPECT_EQ(VandraBridge_Hook::FreeSpace("/mnt/mmc/mmcblk0"), 0.0f);
    EXPECT_EQ(VandraBridge_Hook::PanelReboot(), -1);
    EXPECT_EQ(VandraBridge_Hook::PanelShutdown(), -1);
    EXPECT_EQ(VandraBridge_Hook::PanelResume(), -1);
    EXPECT_EQ(VandraBridge_Hook::SetWorkMode(2), -1);
    VandraBridge_Hook::ClearStationCoordinate();
    EXPECT_EQ(VandraBridge_Hook::SetHttpPort(80), -1);
    EXPECT_EQ(VandraBridge_Hook::SetFtpPort(2121, 21), -1);
    VandraBridge_Hook::CollectUploadReply("\xaa\x44\x12", 3);
    EXPECT_EQ(VandraBridge_Hook::SpawnDirect({"true"}, nullptr, false), -1);
  }
  for (const char* what : {"GPIO export", "GPIO low", "GPIO high", "USB storage check", "storage capacity",
                           "storage free space", "panel reboot frame", "panel shutdown frame",
                           "panel restore frame", "work mode writer", "board position reset", "web port writer",
                           "FTP port writer", "upload reply ring", "program start"}) {
    EXPECT_EQ(MissingLines(log, what), 1) << what;
  }
}
