// Storage figures and full storage, on a small tmpfs mounted over the
// station's internal storage in the sandbox's private mount namespace (each
// case its own namespace; the host is never touched).

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "FileTree.h"
#include "LogCapture.h"
#include "SmallStorage.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_FileRecorder.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_Dir.h"

using Vandra::AsyncStream::File;
using namespace station_test;

namespace {
constexpr std::uint64_t kStorageBytes = 1024 * 1024;
}  // namespace

// A tmpfs of kStorageBytes over <root>/mnt/mmc/mmcblk0.
#define STORAGE(var)                                                         \
  std::string why_##var;                                                     \
  const std::string var = MountSmallStorage("/mnt/mmc/mmcblk0", "1m", why_##var); \
  if (var.empty()) GTEST_SKIP() << why_##var

TEST(Storage, FiguresOfTheFileSystemThatHoldsAPath) {
  STORAGE(storage);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  Vandra::FileSystem fs(storage);
  EXPECT_EQ(fs.Capacity(), kStorageBytes);
  EXPECT_EQ(fs.Available(), kStorageBytes);
  EXPECT_EQ(fs.Used(), 0u);

  PutFile(storage + "/Raw/a.dat", std::string(25 * page, 'x'));
  Vandra::FileSystem inside(storage + "/Raw/a.dat");  // any path on it will do
  EXPECT_EQ(inside.Used(), 25 * page);
  EXPECT_EQ(inside.Capacity() - inside.Available(), inside.Used());

  if (page == 4096) {
    LogCapture log;
    inside.Print();
    const std::vector<std::string> lines = log.Bodies();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("] Path: " + storage + "/Raw/a.dat"), std::string::npos);
    EXPECT_NE(lines[1].find("] Capacity: 1.00 MB"), std::string::npos);
    EXPECT_NE(lines[2].find("] Available: 924.00 KB"), std::string::npos);
    EXPECT_NE(lines[3].find("] Used: 100.00 KB (9.77%)"), std::string::npos);
  }

  Vandra::FileSystem missing(storage + "/no/such/place");
  EXPECT_EQ(missing.Capacity(), 0u);
  EXPECT_EQ(missing.Available(), 0u);
  EXPECT_EQ(missing.Used(), 0u);
}

// The storage cleaner's rule: past 95 % used, prune the whole storage down
// to 90 % of its capacity.
TEST(Storage, PruningFreesTheStorage) {
  STORAGE(storage);
  for (int i = 0; i < 10; ++i)
    PutFile(storage + "/Raw/day" + std::to_string(i) + "/rec.dat", std::string(100 * 1024, 'r'), 1700000000 + i);
  Vandra::FileSystem fs(storage);
  ASSERT_GT(fs.Used() * 100, fs.Capacity() * 95);

  const std::int64_t limit = static_cast<std::int64_t>(fs.Capacity() * 9 / 10);
  const std::int64_t left = Vandra::Utilities_Dir::DeleteOldFile(storage + "/", limit, 9999);
  EXPECT_LE(left, limit);
  EXPECT_LE(fs.Used(), static_cast<std::uint64_t>(limit));
  EXPECT_FALSE(FileExists(storage + "/Raw/day0"));  // oldest first
  EXPECT_TRUE(FileExists(storage + "/Raw/day9/rec.dat"));
}

// A card that is full must not swallow recordings without a word.
TEST(Storage, FailedWriteOutIsReportedAndNotCountedAsWritten) {
  STORAGE(storage);
  PutFile(storage + "/filler", std::string(900 * 1024, 'f'));
  const std::string path = storage + "/Raw/rec.dat";

  File file("rec", path);
  file.SetWriteMode(File::Write_Buffered, 0);
  LogCapture log;
  EXPECT_EQ(file.write(std::string(4000001, 'a')), 0);
  EXPECT_EQ(file.LostBytes, 4000001u);
  EXPECT_TRUE(file.buffer.empty());
  EXPECT_TRUE(log.Contains("[ERROR!!] File write failed " + path + ": No space left on device, 4000001 bytes lost"));

  // Space comes back: recording goes on, and nothing that failed reappears
  // after the new data.
  ASSERT_EQ(unlink((storage + "/filler").c_str()), 0);
  EXPECT_EQ(file.write("bbbb"), 4);
  file.BufferFlush();
  const std::string content = ReadFileBytes(path);
  ASSERT_GE(content.size(), 4u);
  EXPECT_EQ(content.find('b'), content.size() - 4);
  EXPECT_EQ(file.LostBytes, 4000001u);
}

TEST(Storage, FullCardFailuresReachTheCaller) {
  STORAGE(storage);
  ASSERT_TRUE(FillUp(storage + "/filler"));

  {  // direct writes too large for the stream's own buffer
    File file("rec", storage + "/direct.dat");
    EXPECT_EQ(file.write(std::string(64 * 1024, 'd')), 0);
  }
  {  // the periodic flush has nobody to return to: it logs
    LogCapture log;
    File file("rec", storage + "/flushed.dat");
    file.SetWriteMode(File::Write_Buffered_Flush, 1);
    EXPECT_EQ(file.write("x"), 1);
    ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return file.LostBytes > 0; }, 10.0));
    EXPECT_TRUE(log.Contains("File write failed " + storage + "/flushed.dat"));
  }
  {  // through a recorder, as the recording channels write
    Vandra::V3::FileRecorder rec;
    rec.Set(storage + "/Raw", 3600, 100000000, 10000, false, File::Write_Buffered_Flush, 60);
    rec.open();
    EXPECT_EQ(rec.write(std::string(4000001, 'r')), 0);
    EXPECT_EQ(rec.file.LostBytes, 4000001u);
    rec.close();
  }
}

// Settings are replaced whole or not at all: a full card keeps the old file.
TEST(Storage, WholeFileWriteOnAFullCardKeepsTheOldFile) {
  STORAGE(storage);
  const std::string settings = storage + "/Config/Config.json";
  ASSERT_TRUE(File::WriteTo(settings, "{\"old\": true}"));
  ASSERT_TRUE(FillUp(storage + "/filler"));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(File::WriteTo(settings, "{\"new\": true}"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("No space left on device"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(settings), "{\"old\": true}");
  EXPECT_EQ(Entries(storage + "/Config"), (std::vector<std::string>{"Config.json"}));
}

// A log hour over its limit on a card without room for a copy of what it
// keeps is cut within the file itself: its newest lines stay all the same.
TEST(Storage, LogFileCutOnAFullCardKeepsItsNewestLines) {
  STORAGE(storage);
  const std::string folder = storage + "/Log_Vandra";
  const std::string reserve = storage + "/reserve";
  PutFile(reserve, std::string(16 * 1024, 'r'));
  auto line = [](int n) {  // 100 bytes
    char number[16];
    std::snprintf(number, sizeof number, "%08d", n);
    return number + std::string(91, '-') + "\n";
  };
  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "hour.txt"; };
  rec.Set(folder, 3600, 400000, 720, false, File::Write_Direct, 0);
  rec.open();
  for (int n = 0; n < 4000; ++n) rec.write(line(n));  // exactly the limit
  ASSERT_TRUE(FillUp(storage + "/filler"));
  ASSERT_EQ(unlink(reserve.c_str()), 0);  // room for the next line, not for 200 kB

  LogCapture log;
  rec.write(line(4000));
  rec.close();
  std::string kept;
  for (int n = 2001; n <= 4000; ++n) kept += line(n);
  EXPECT_EQ(ReadFileBytes(folder + "/hour.txt"), kept);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"hour.txt"});
  EXPECT_TRUE(log.Contains("the oldest 200100 bytes of hour.txt cut off, its newest 200000 bytes kept"));
}
