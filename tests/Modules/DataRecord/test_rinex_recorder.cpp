// The RINEX file recorder: which files a set has, that each is created by
// its first record (none for a system without records),
// the first-write flags, the closed-set notification, the size limit and
// files that cannot be opened. Writes follow the recording channel's rule:
// a file's header first, its flag cleared once the header was taken.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "RinexFileRecorder.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_IO.h"

using namespace Vandra_Module;
using Vandra::AsyncStream::File;
using namespace station_test;

namespace {

class RinexRecorder : public testing::Test {
 protected:
  void SetUp() override {
    folder = tmp.path() + "/1-Rec";
    rec.GetRinexFileName_Callback = [](char letter) { return std::string("2026347/RINEX3X/ST3470805.26") + letter; };
    rec.FileClosedEvent_Callback = [this] { ++closedSets; };
  }
  void Start(long long maxBytes = 1LL << 30, bool meteorology = true, int beidouOnly = 0) {
    rec.SetDBD(beidouOnly);
    rec.MeteorologyEnable = meteorology;
    rec.Set(folder, 60, maxBytes, 10000, false, File::Write_Buffered_Flush, 60);
    rec.open();
  }
  std::string Path(char letter) const { return folder + "/2026347/RINEX3X/ST3470805.26" + letter; }
  std::set<char> Existing() const {
    std::set<char> out;
    for (char c : std::string("ONGLCJM"))
      if (FileExists(Path(c))) out.insert(c);
    return out;
  }
  // As the channel writes: the header while the flag is up, then the text.
  int Put(File* file, const std::string& header, const std::string& text) {
    bool* first = rec.FirstFlagOf(file);
    if (*first && rec.write_file(header, file) > 0) *first = false;
    return rec.write_file(text, file);
  }

  TempDir tmp{"rinex-recorder"};
  std::string folder;
  RinexFileRecorder rec;
  int closedSets = 0;
};

}  // namespace

TEST_F(RinexRecorder, NothingIsCreatedBeforeItsFirstRecordAndNothingForAFileWithout) {
  EXPECT_EQ(rec.write_Observation("dropped"), 0);  // not open yet
  Start();
  rec.FileOpen();  // the schedule's open names the set
  EXPECT_FALSE(FileExists(folder));
  EXPECT_EQ(Put(&rec.ObservationFile, "HEADER\r\n", "EPOCH 1\r\n"), 9);
  EXPECT_EQ(Existing(), (std::set<char>{'O'}));
  EXPECT_EQ(Put(&rec.ObservationFile, "HEADER\r\n", "EPOCH 2\r\n"), 9);
  EXPECT_EQ(Put(&rec.BDSFile, "C HEADER\r\n", "record\n"), 7);
  rec.FileClose();
  EXPECT_EQ(ReadFileBytes(Path('O')), "HEADER\r\nEPOCH 1\r\nEPOCH 2\r\n");
  EXPECT_EQ(ReadFileBytes(Path('C')), "C HEADER\r\nrecord\n");
  EXPECT_EQ(Existing(), (std::set<char>{'O', 'C'}));
  EXPECT_EQ(rec.ClosedPaths(), (std::vector<std::string>{Path('O'), Path('C')}));
  EXPECT_EQ(closedSets, 1);
  rec.close();
  EXPECT_EQ(rec.write_Observation("after close"), 0);
  EXPECT_EQ(closedSets, 1);  // closing found nothing open
}

TEST_F(RinexRecorder, TheFilesOfASetByEditionAndVersion) {
  struct Case {
    int beidouOnly;
    bool meteorology;
    std::set<char> files;
  };
  const Case cases[] = {
      {0, true, {'O', 'N', 'G', 'L', 'C', 'J', 'M'}},
      {0, false, {'O', 'N', 'G', 'L', 'C', 'J'}},  // RINEX 2.10: no M file
      {1, true, {'O', 'C', 'M'}},                  // BeiDou-only edition
      {1, false, {'O', 'C'}},
  };
  for (const Case& c : cases) {
    TempDir dir("rinex-set");
    RinexFileRecorder r;
    r.GetRinexFileName_Callback = [](char letter) { return std::string("set.") + letter; };
    r.SetDBD(c.beidouOnly);
    r.MeteorologyEnable = c.meteorology;
    r.Set(dir.path() + "/records", 60, 1LL << 30, 10000, false, File::Write_Buffered_Flush, 60);
    r.open();
    r.FileOpen();
    for (char letter : std::string("ONGLCJM")) r.write_file("record\n", r.FileOf(letter));
    std::set<char> existing;
    for (const std::string& name : Entries(dir.path() + "/records")) existing.insert(name.back());
    EXPECT_EQ(existing, c.files) << c.beidouOnly << c.meteorology;
    r.close();
  }
}

TEST_F(RinexRecorder, FlagsAreReArmedForFilesWithoutDataAndTheSetIsAnnouncedOnce) {
  Start();
  LogCapture log;
  rec.FileClose();  // nothing open: no lines, no notification
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(closedSets, 0);

  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch\r\n");
  Put(&rec.GPSFile, "N HEADER\r\n", "record\n");
  EXPECT_FALSE(rec.Observation_first);
  EXPECT_FALSE(rec.GPS_first);
  EXPECT_TRUE(rec.GLONASS_first);
  rec.FileOpen();  // the schedule's open finds the files open: they stay, with their headers
  EXPECT_FALSE(rec.Observation_first);
  EXPECT_FALSE(rec.GPS_first);
  EXPECT_TRUE(log.Contains("O:0 G:0 GL:1 GA:1 B:1 Q:1 M:1"));

  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch\r\n");
  rec.FileClose();
  EXPECT_EQ(closedSets, 1);
  EXPECT_TRUE(rec.Observation_first);
  EXPECT_TRUE(log.Contains("FileRecorder FileClose"));
  EXPECT_EQ(ReadFileBytes(Path('O')), "O HEADER\r\nepoch\r\nepoch\r\n");
  EXPECT_EQ(ReadFileBytes(Path('N')), "N HEADER\r\nrecord\n");
}

// The same names opened again (the channel's clock stepped back into a
// period it had left): the files go on at their end without a second
// header, whether the flag or only the header text tells it; a file of the
// set that is still empty gets its header as usual.
TEST_F(RinexRecorder, AFileOpenedAgainUnderItsNameNeverGetsASecondHeader) {
  const std::string header = std::string(60, ' ') + "RINEX VERSION / TYPE\r\n" + std::string(60, ' ') +
                             "END OF HEADER       \r\n";
  Start();
  Put(&rec.ObservationFile, header, "epoch 1\r\n");
  rec.FileClose();
  rec.FileOpen();
  Put(&rec.ObservationFile, header, "epoch 2\r\n");
  Put(&rec.GPSFile, header, "record\n");
  rec.FileClose();
  // A header made while the files were closed: the write opens them and
  // finds the O file holding data.
  EXPECT_TRUE(rec.Observation_first);
  EXPECT_EQ(rec.write_Observation(header), static_cast<int>(header.size()));
  rec.write_Observation("epoch 3\r\n");
  rec.close();
  EXPECT_EQ(ReadFileBytes(Path('O')), header + "epoch 1\r\nepoch 2\r\nepoch 3\r\n");
  EXPECT_EQ(ReadFileBytes(Path('N')), header + "record\n");
}

TEST_F(RinexRecorder, WritesForFilesTheSetDoesNotHaveLeaveTheOthersAlone) {
  Start(1LL << 30, false, 1);  // BeiDou-only, RINEX 2.10
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch 1\r\n");
  Put(&rec.BDSFile, "C HEADER\r\n", "record\n");
  for (File* f : {&rec.GPSFile, &rec.GLONASSFile, &rec.GalileoFile, &rec.QZSSFile, &rec.MeteorologyFile}) {
    EXPECT_EQ(Put(f, "HEADER\r\n", "text\n"), 0);
    EXPECT_FALSE(f->isOpened());
  }
  EXPECT_FALSE(rec.Observation_first);
  EXPECT_FALSE(rec.BDS_first);
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch 2\r\n");
  rec.close();
  EXPECT_EQ(ReadFileBytes(Path('O')), "O HEADER\r\nepoch 1\r\nepoch 2\r\n");
  EXPECT_EQ(Existing(), (std::set<char>{'O', 'C'}));
}

TEST_F(RinexRecorder, AFileThatCannotBeOpenedIsTriedAgainAndStillGetsItsHeader) {
  // The navigation files' folder is blocked by a file of its name.
  std::string clock = "0805";
  rec.GetRinexFileName_Callback = [&clock](char letter) {
    return std::string(letter == 'N' ? "nav/" : "obs/") + "set" + clock + "." + letter;
  };
  PutFile(folder + "/nav", "in the way");
  Start();
  testing::internal::CaptureStdout();  // the failed open is reported there
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch 1\r\n");
  EXPECT_EQ(Put(&rec.GPSFile, "N HEADER\r\n", "record 1\n"), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("open fail"), std::string::npos);
  EXPECT_TRUE(rec.GPS_first);
  EXPECT_FALSE(rec.Observation_first);  // the retries did not touch the open file's flag

  ASSERT_EQ(unlink((folder + "/nav").c_str()), 0);
  clock = "0806";  // the clock moved on: the file keeps the name of its set
  EXPECT_GT(Put(&rec.GPSFile, "N HEADER\r\n", "record 2\n"), 0);
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch 2\r\n");
  rec.close();
  EXPECT_EQ(ReadFileBytes(folder + "/nav/set0805.N"), "N HEADER\r\nrecord 2\n");
  EXPECT_EQ(ReadFileBytes(folder + "/obs/set0805.O"), "O HEADER\r\nepoch 1\r\nepoch 2\r\n");
}

TEST_F(RinexRecorder, TheSizeLimitPrunesOnTheFirstByteOverIt) {
  PutFile(folder + "/2026346/old.26O", std::string(100, 'x'), 1700000000);
  Start(130);
  Put(&rec.ObservationFile, "", "");  // opens the set: the folder holds 100 bytes
  Put(&rec.GPSFile, "", "");
  ASSERT_EQ(rec.TotalSize, 100);
  FILE* navigation = rec.GPSFile.stream;
  FILE* observation = rec.ObservationFile.stream;
  EXPECT_EQ(rec.write_Observation(std::string(30, 'a')), 30);  // exactly at the limit
  EXPECT_TRUE(FileExists(folder + "/2026346/old.26O"));
  EXPECT_EQ(rec.ObservationFile.stream, observation);

  EXPECT_EQ(rec.write_Observation("b"), 1);  // over it
  EXPECT_FALSE(FileExists(folder + "/2026346"));
  EXPECT_EQ(rec.TotalSize, 31);
  EXPECT_NE(rec.ObservationFile.stream, nullptr);
  EXPECT_EQ(rec.GPSFile.stream, navigation);  // the other files stay as they are
  rec.write_Observation("c");
  rec.close();
  EXPECT_EQ(ReadFileBytes(Path('O')), std::string(30, 'a') + "bc");
}

TEST_F(RinexRecorder, PruningNeverTakesAFileOfTheSetBeingWritten) {
  Start(40);
  PutFile(folder + "/2026346/RINEX3X/old.26O", std::string(30, 'o'), 1000);
  Put(&rec.ObservationFile, "O HEADER\r\n", std::string(50, 'e'));
  // Past the limit the oldest closed file goes; the open set stays, so
  // the observation file keeps its header and goes on after its data.
  EXPECT_FALSE(FileExists(folder + "/2026346/RINEX3X/old.26O"));
  EXPECT_FALSE(rec.Observation_first);
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch\r\n");
  rec.close();
  EXPECT_EQ(ReadFileBytes(Path('O')), "O HEADER\r\n" + std::string(50, 'e') + "epoch\r\n");
}

// The open set alone over the limit can't be pruned away: the folder is
// looked at again when the next set opens, not at every write until then.
TEST_F(RinexRecorder, TheOpenSetAloneOverTheLimitIsPrunedOncePerSet) {
  int set = 0;
  rec.GetRinexFileName_Callback = [&set](char letter) { return "set" + std::to_string(set) + "." + letter; };
  Start(40);
  LogCapture log;
  auto prunings = [&] { return CountLines(log, "MaxFileCount=10000) start"); };
  Put(&rec.ObservationFile, "O HEADER\r\n", std::string(50, 'e'));
  const int atFirst = prunings();  // the set's opening and the write over the limit
  EXPECT_GE(atFirst, 2);
  for (int i = 0; i < 300; ++i) Put(&rec.ObservationFile, "O HEADER\r\n", "epoch\r\n");
  EXPECT_EQ(prunings(), atFirst) << "the folder was rescanned while nothing in it could go";

  ++set;
  rec.SplitFile();  // the next set: the full one may go now
  EXPECT_EQ(prunings(), atFirst + 1);
  EXPECT_FALSE(FileExists(folder + "/set0.O"));
  rec.close();
}

TEST_F(RinexRecorder, TheSplitTimerClosesAndOpensTheSet) {
  rec.SplitEnable = true;
  rec.MeteorologyEnable = false;
  // Splits on whole seconds of the wall clock: the first comes within one.
  rec.Set(folder, 1, 1LL << 30, 10000, true, File::Write_Buffered_Flush, 60);
  LogCapture log;
  rec.open();
  ASSERT_TRUE(
      Vandra::AsyncStream::RunUntil([&] { return log.Contains("Tesrik_FileRecorder_Timer::RecvEvent"); }, 3.0));
  EXPECT_TRUE(Existing().empty());
  Put(&rec.ObservationFile, "O HEADER\r\n", "epoch\r\n");
  EXPECT_EQ(Existing(), (std::set<char>{'O'}));
  rec.close();
  EXPECT_EQ(closedSets, 1);
  EXPECT_FALSE(rec.timer.isOpened());
}
