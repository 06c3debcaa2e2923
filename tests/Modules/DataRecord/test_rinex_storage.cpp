// RINEX files on a card that fills up: what the card refused is reported,
// a file never ends in a torn record, and a file whose header was lost gets
// it again before its next record. A small tmpfs over the internal storage
// in the sandbox's private mount namespace; outside the sandbox the cases
// skip.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FileTree.h"
#include "LogCapture.h"
#include "RinexFileRecorder.h"
#include "SmallStorage.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using Vandra::AsyncStream::File;
using namespace station_test;

namespace {

class FullCard : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    card_ = MountSmallStorage("/mnt/mmc/mmcblk0", "256k", why);
    if (card_.empty()) GTEST_SKIP() << why;
    rec.GetRinexFileName_Callback = [](char letter) { return std::string("2026347/ST3470805.26") + letter; };
    rec.Set(card_ + "/1-Rec", 60, 1LL << 30, 10000, false, File::Write_Buffered_Flush, 60);
    rec.open();
  }
  std::string Observations() const { return card_ + "/1-Rec/2026347/ST3470805.26O"; }
  int Put(const std::string& header, const std::string& text) {
    if (rec.Observation_first && rec.write_Observation(header) > 0) rec.Observation_first = false;
    return rec.write_Observation(text);
  }
  // A record of 1000 bytes, numbered.
  static std::string Record(int n) { return std::string(994, 'a' + n % 26) + "#" + std::to_string(1000 + n) + "\n"; }

  std::string card_;
  RinexFileRecorder rec;
};

}  // namespace

TEST_F(FullCard, AWriteOutCutShortLeavesOnlyWholeRecords) {
  const std::string header = "HEADER\r\n";
  Put(header, Record(0));
  rec.ObservationFile.BufferFlush();
  ASSERT_EQ(ReadFileBytes(Observations()), header + Record(0));

  // The card fills up but for two pages: the next write-out of twenty
  // records gets a part of them onto the card before it is refused.
  ASSERT_TRUE(FillUp(card_ + "/filler"));
  ASSERT_EQ(truncate((card_ + "/filler").c_str(), FileSize(card_ + "/filler") - 8192), 0);
  for (int n = 1; n <= 20; ++n) EXPECT_EQ(Put(header, Record(n)), 1000) << n;

  LogCapture log;
  rec.FileClose();
  EXPECT_TRUE(log.Contains("[ERROR!!] File write failed " + Observations() + ": No space left on device, 20000 bytes lost"));
  EXPECT_TRUE(log.Contains("RINEX file " + Observations() + " closed without its last 20000 bytes"));
  EXPECT_EQ(ReadFileBytes(Observations()), header + Record(0));
}

TEST_F(FullCard, AFileThatLostItsHeaderGetsItAgain) {
  ASSERT_TRUE(FillUp(card_ + "/filler"));
  rec.ObservationFile.buffer_limit = 1500;  // the second record sends the buffer out
  LogCapture log;
  EXPECT_GT(Put("HEADER\r\n", Record(1)), 0);
  EXPECT_EQ(Put("HEADER\r\n", Record(2)), 0);  // refused, the header with it
  EXPECT_TRUE(log.Contains("RINEX file " + Observations() + ": 2008 bytes not written"));
  EXPECT_TRUE(log.Contains("RINEX file " + Observations() + " lost its header"));
  EXPECT_TRUE(rec.Observation_first);

  // Space again: the next record comes after a new header.
  ASSERT_EQ(unlink((card_ + "/filler").c_str()), 0);
  EXPECT_GT(Put("HEADER\r\n", Record(3)), 0);
  EXPECT_GT(Put("HEADER\r\n", Record(4)), 0);
  rec.close();
  EXPECT_EQ(ReadFileBytes(Observations()), "HEADER\r\n" + Record(3) + Record(4));
}

TEST_F(FullCard, ALossFoundLaterHoldsTheNextRecordBackUntilTheHeaderIsWrittenAgain) {
  ASSERT_TRUE(FillUp(card_ + "/filler"));
  EXPECT_GT(Put("HEADER\r\n", Record(1)), 0);
  // The periodic write-out fails with nobody to tell but the log.
  rec.ObservationFile.BufferFlush();
  ASSERT_EQ(unlink((card_ + "/filler").c_str()), 0);

  LogCapture log;
  EXPECT_EQ(Put("HEADER\r\n", Record(2)), 0);  // held back: the file has no header
  EXPECT_TRUE(log.Contains("lost its header"));
  EXPECT_GT(Put("HEADER\r\n", Record(3)), 0);
  rec.close();
  EXPECT_EQ(ReadFileBytes(Observations()), "HEADER\r\n" + Record(3));
}
