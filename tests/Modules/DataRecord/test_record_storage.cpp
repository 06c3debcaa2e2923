// A recording channel on a card that fills up: the files it closed before
// stay whole, the data the card refused is reported with the file's name,
// and recording goes on once there is space again; and the room a
// channel's size limit may take on the card. A small tmpfs over the
// internal storage in the sandbox's private mount namespace; outside the
// sandbox the cases skip.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "FileTree.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"
#include "SmallStorage.h"
#include "TempConfigFile.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// GPS week 2438 starts on 2026-09-27 (day 270).
std::string BestXyz(int minute, int second) {
  return NovatelFrame(241, 2438, ((8 * 60 + minute) * 60 + second) * 1000, BestXyzBody(-2267749.0, 5009154.0, 3221290.5));
}

class ChannelFullCard : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    card_ = MountSmallStorage("/mnt/mmc/mmcblk0", "256k", why);
    if (card_.empty()) GTEST_SKIP() << why;
    GNSS_Message_Type::Init();
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.filter = GNSSMessage_Filter::Prase(Vandra::JSON::Parse("{\"list\":[{\"ID\":\"BESTXYZ.B\",\"interval\":1}]}"));
    ch.Enable = true;
    ch.Change();
    // The board's minutes pass as the test feeds them.
    ArriveOnTheirOwnTime(module);
  }
  void Feed(int minute, int second) {
    for (char c : BestXyz(minute, second)) module.Decode_Optimized(static_cast<unsigned char>(c));
  }
  std::string File(const char* hhmm) const { return card_ + "/1-Rec/2026270/RTCM/PemuGnss270" + hhmm + ".rtcm"; }

  std::string card_;
  TempConfigFile config;
  GNSS_Module module;
  T820Pro_DataRecord ch{1, &module};
};

}  // namespace

TEST_F(ChannelFullCard, ClosedFilesStayWholeAndLostDataIsReported) {
  std::string closed;
  for (int s = 0; s < 5; ++s) {
    closed += BestXyz(0, s);
    Feed(0, s);
  }
  Feed(1, 0);  // closes the 08:00 file
  ASSERT_EQ(ReadFileBytes(File("0800")), closed);

  ASSERT_TRUE(FillUp(card_ + "/filler"));
  LogCapture log;
  for (int s = 1; s < 30; ++s) Feed(1, s);
  Feed(2, 0);  // closes the 08:01 file: its write-out is refused
  EXPECT_TRUE(log.Contains("File write failed " + File("0801")));
  EXPECT_EQ(ReadFileBytes(File("0800")), closed);

  // Space again: the next minute is recorded whole.
  ASSERT_EQ(unlink((card_ + "/filler").c_str()), 0);
  std::string next = BestXyz(2, 0);
  for (int s = 1; s < 5; ++s) {
    next += BestXyz(2, s);
    Feed(2, s);
  }
  ch.Enable = false;
  ch.Change();
  EXPECT_EQ(ReadFileBytes(File("0802")), next);
  EXPECT_EQ(ReadFileBytes(File("0800")), closed);
}

// The largest size limit a channel can be given: the card's space for
// ordinary users, plus what the channel's own files hold, less what the
// other channels on the card may still add; a channel on another storage
// takes nothing from it. In the unit of "MaxSize_MB".
TEST(ChannelRoom, TheCardsSpaceForUsersWithTheChannelsOwnFilesLessTheOthersPromises) {
  std::string why;
  const std::string card = MountSmallStorage("/mnt/mmc/mmcblk0", "64m", why);
  if (card.empty()) GTEST_SKIP() << why;
  TempConfigFile config;
  GNSS_Module module;
  T820Pro_DataRecord own{1, &module}, other{2, &module}, usb{3, &module};
  for (T820Pro_DataRecord* c : {&own, &other, &usb}) ASSERT_EQ(c->Init("", 0, 0, 0), 0);
  usb.recordDevice = T820Pro_DataRecord::USBDisk;
  usb.MaxSize = 1000000000000;
  usb.Change();
  other.MaxSize = 3000000;
  PutFile(own.Path + "/2026270/RTCM/a.rtcm", std::string(100000, 'a'));
  PutFile(other.Path + "/2026270/RTCM/b.rtcm", std::string(50000, 'b'));
  const std::vector<T820Pro_DataRecord*> all = {&own, &other, &usb};

  const struct {
    std::uint64_t writable;
    std::int64_t otherLimit;
    std::int64_t roomMB;
  } cases[] = {
      {10000000, 3000000, 7},  // 10 + 0.1 - (3 - 0.05) MB
      {10000000, 20000, 10},   // a channel over its limit promises nothing more
      {2900000, 3000000, 0},   // 0.05 MB: not one whole MB
      {0, 3000000, -1},        // even its own files don't fit
  };
  for (const auto& c : cases) {
    other.MaxSize = c.otherLimit;
    EXPECT_EQ(own.RoomMB(all, c.writable), c.roomMB) << c.writable << " " << c.otherLimit;
  }

  // Measured: the blocks ordinary users may take (tmpfs keeps none back).
  other.MaxSize = 60000;
  struct statvfs fs {};
  ASSERT_EQ(statvfs(card.c_str(), &fs), 0);
  const std::int64_t writable = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  EXPECT_EQ(own.RoomMB(all), (writable + 100000 - 10000) / 1000000);
  EXPECT_GE(own.RoomMB(all), 60);
}
