// The file stream: write modes and their write-out points, path and mode
// changes, the periodic flush on the event loop, and the whole-file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"

using Vandra::AsyncStream::File;
using namespace station_test;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

}  // namespace

TEST(FileStream, BufferedModesWriteOutOnlyPastTheLimit) {
  for (File::Write_Mode mode : {File::Write_Buffered, File::Write_Buffered_Flush}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    File file("rec", tmp.file("data.bin"));
    file.SetWriteMode(mode, 3600);
    ASSERT_TRUE(file.isOpened());

    EXPECT_EQ(file.write(std::string(3999999, 'a')), 3999999);
    EXPECT_EQ(file.write("b"), 1);  // exactly 4,000,000 stays in memory
    EXPECT_EQ(FileSize(tmp.file("data.bin")), 0);
    EXPECT_EQ(file.write("c"), 1);  // one byte more: all of it goes out at once
    EXPECT_EQ(FileSize(tmp.file("data.bin")), 4000001);
    EXPECT_TRUE(file.buffer.empty());
    EXPECT_EQ(file.LostBytes, 0u);
  }
}

TEST(FileStream, DirectAndReopenModesWriteAtOnce) {
  TempDir tmp;
  File file("rec", tmp.file("deep/er/data.txt"));  // folders made on open
  ASSERT_TRUE(file.isOpened());
  EXPECT_EQ(file.write("direct"), 1);
  EXPECT_EQ(file.write(""), 0);

  file.SetWriteMode(File::Write_Reopen, 0);
  EXPECT_EQ(file.write("+reopen"), 1);
  EXPECT_EQ(ReadFileBytes(tmp.file("deep/er/data.txt")), "direct+reopen");  // closed and reopened: on disk

  file.SetWriteMode(static_cast<File::Write_Mode>(7), 0);
  EXPECT_EQ(file.write("nowhere"), 0);
  file.close();
  EXPECT_EQ(ReadFileBytes(tmp.file("deep/er/data.txt")), "direct+reopen");
}

TEST(FileStream, ClosedFileTakesNothing) {
  TempDir tmp;
  File file;
  EXPECT_EQ(file.name, "File");
  EXPECT_EQ(file.mode, "ab+");
  EXPECT_EQ(file.buffer_limit, 4000000u);
  EXPECT_EQ(file.write_mode, File::Write_Direct);
  EXPECT_FALSE(file.isOpened());
  file.SetWriteMode(File::Write_Buffered, 0);
  EXPECT_EQ(file.write("lost"), 0);
  EXPECT_TRUE(file.buffer.empty());
  EXPECT_EQ(file.read(), "");

  // A path in a folder that cannot exist: stays closed, prints its line.
  PutFile(tmp.file("plain"), "x");
  testing::internal::CaptureStdout();
  file.Set(tmp.file("plain/child"));
  file.open();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open fail 20 Not a directory\r\n");
  EXPECT_FALSE(file.isOpened());
}

TEST(FileStream, SetChangesPathAndModeOnlyForANewPath) {
  TempDir tmp;
  File file;
  file.Set(tmp.file("one"), "w");
  EXPECT_FALSE(file.isOpened());  // a closed file only stores the path
  file.Set(tmp.file("one"), "ab+");
  EXPECT_EQ(file.mode, "w");  // same path: the mode stays

  file.open();
  file.write("1");
  file.Set(tmp.file("two"));  // an open file moves to the new path
  EXPECT_TRUE(file.isOpened());
  file.write("2");
  file.close();
  EXPECT_EQ(ReadFileBytes(tmp.file("one")), "1");
  EXPECT_EQ(ReadFileBytes(tmp.file("two")), "2");
}

TEST(FileStream, ModeChangesWriteOutOrKeepTheBuffer) {
  TempDir tmp;
  File file("rec", tmp.file("data"));
  file.SetWriteMode(File::Write_Buffered_Flush, 3600);
  EXPECT_TRUE(file.flush_timer.isOpened());
  EXPECT_EQ(file.flush_period, 3600);
  file.write("held");

  file.SetWriteMode(File::Write_Buffered, 1);  // timer stops, buffer stays
  EXPECT_FALSE(file.flush_timer.isOpened());
  EXPECT_EQ(file.buffer, "held");
  EXPECT_EQ(FileSize(tmp.file("data")), 0);

  file.SetWriteMode(File::Write_Direct, 0);  // written out at once
  EXPECT_TRUE(file.buffer.empty());
  file.BufferFlush();
  EXPECT_EQ(ReadFileBytes(tmp.file("data")), "held");

  file.SetWriteMode(File::Write_Buffered, 0);
  file.write("+more");
  file.BufferFlush();  // on disk now, and the file still open for more
  EXPECT_EQ(ReadFileBytes(tmp.file("data")), "held+more");
  EXPECT_TRUE(file.isOpened());
}

TEST(FileStream, FlushTimerWritesOutAndAppendsAfterReopening) {
  TempDir tmp;
  File file("rec", tmp.file("log.txt"));
  file.SetWriteMode(File::Write_Buffered_Flush, 1);
  file.write("first;");
  ASSERT_TRUE(RunUntil([&] { return ReadFileBytes(tmp.file("log.txt")) == "first;"; }));
  EXPECT_TRUE(file.isOpened());
  file.write("second;");
  ASSERT_TRUE(RunUntil([&] { return ReadFileBytes(tmp.file("log.txt")) == "first;second;"; }));

  // A closed file is left alone by the timer.
  file.close();
  int guarded = 0;
  file.FlushGuard = [&](const std::function<void()>& flush) {
    ++guarded;
    flush();
  };
  ASSERT_TRUE(RunUntil([&] { return guarded >= 1; }));
  EXPECT_FALSE(file.isOpened());
}

TEST(FileStream, DestructionWritesOutTheBuffer) {
  TempDir tmp;
  {
    File file("rec", tmp.file("data"));
    file.SetWriteMode(File::Write_Buffered_Flush, 3600);
    file.write("kept");
  }
  EXPECT_EQ(ReadFileBytes(tmp.file("data")), "kept");
}

TEST(FileStream, ReadGoesInChunksOfTheReadSize) {
  TempDir tmp;
  std::string content(150000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  PutFile(tmp.file("blob"), content);

  File file;
  file.Set(tmp.file("blob"), "r");
  file.open();
  EXPECT_EQ(file.read().size(), 65536u);

  EXPECT_EQ(File::ReadFrom(tmp.file("blob")), content);
  // A missing file reads as empty, and its folder is made on the way.
  EXPECT_EQ(File::ReadFrom(tmp.file("new/folder/none")), "");
  EXPECT_TRUE(FileExists(tmp.file("new/folder")));
}

TEST(FileStream, WriteToReplacesWholeFiles) {
  TempDir tmp;
  ASSERT_TRUE(File::WriteTo(tmp.file("a/b/settings.json"), "{\"x\": 1}"));
  EXPECT_EQ(ReadFileBytes(tmp.file("a/b/settings.json")), "{\"x\": 1}");

  // Replacing keeps the permissions and leaves no temporary file behind.
  ASSERT_EQ(chmod(tmp.file("a/b/settings.json").c_str(), 0600), 0);
  ASSERT_TRUE(File::WriteTo(tmp.file("a/b/settings.json"), "{}"));
  EXPECT_EQ(ReadFileBytes(tmp.file("a/b/settings.json")), "{}");
  struct stat st {};
  ASSERT_EQ(stat(tmp.file("a/b/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(tmp.file("a/b")), (std::vector<std::string>{"settings.json"}));

  // A link keeps pointing at its target, which gets the new content.
  PutFile(tmp.file("real.conf"), "old");
  ASSERT_EQ(symlink(tmp.file("real.conf").c_str(), tmp.file("link.conf").c_str()), 0);
  ASSERT_TRUE(File::WriteTo(tmp.file("link.conf"), "new"));
  struct stat lst {};
  ASSERT_EQ(lstat(tmp.file("link.conf").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(ReadFileBytes(tmp.file("real.conf")), "new");

  // A failure is reported and the old file stays as it was.
  PutFile(tmp.file("blocker"), "file, not folder");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(File::WriteTo(tmp.file("blocker/settings"), "x"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("fail"), std::string::npos);
}

TEST(FileStream, PathHelpers) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"/mnt/mmc/mmcblk0/Log_Vandra/2026_12_13_14.txt", "/mnt/mmc/mmcblk0/Log_Vandra"},
      {"/a/", "/a"},
      {"/top", ""},
      {"bare.txt", "bare.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(File::GetPathName(c.path), c.dir) << c.path;

  TempDir tmp;
  EXPECT_TRUE(File::Exist(tmp.path()));
  EXPECT_FALSE(File::Exist(tmp.file("none")));
}
