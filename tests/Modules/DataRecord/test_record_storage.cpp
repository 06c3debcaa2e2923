// A recording channel on a card that fills up: the files it closed before
// stay whole, the data the card refused is reported with the file's name,
// and recording goes on once there is space again. A small tmpfs over the
// internal storage in the sandbox's private mount namespace; outside the
// sandbox the cases skip.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "DataRecord.h"
#include "FileTree.h"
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
  }
  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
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
    Feed(BestXyz(0, s));
  }
  Feed(BestXyz(1, 0));  // closes the 08:00 file
  ASSERT_EQ(ReadFileBytes(File("0800")), closed);

  ASSERT_TRUE(FillUp(card_ + "/filler"));
  LogCapture log;
  for (int s = 1; s < 30; ++s) Feed(BestXyz(1, s));
  Feed(BestXyz(2, 0));  // closes the 08:01 file: its write-out is refused
  EXPECT_TRUE(log.Contains("File write failed " + File("0801")));
  EXPECT_EQ(ReadFileBytes(File("0800")), closed);

  // Space again: the next minute is recorded whole.
  ASSERT_EQ(unlink((card_ + "/filler").c_str()), 0);
  std::string next = BestXyz(2, 0);
  for (int s = 1; s < 5; ++s) {
    next += BestXyz(2, s);
    Feed(BestXyz(2, s));
  }
  ch.Enable = false;
  ch.Change();
  EXPECT_EQ(ReadFileBytes(File("0802")), next);
  EXPECT_EQ(ReadFileBytes(File("0800")), closed);
}
