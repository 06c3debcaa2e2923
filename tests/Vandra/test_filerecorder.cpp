// The time-split file recorders: file names by time, splits on the wall
// clock or on demand, the event callbacks around each file, and the quotas
// of both generations (pruning by DeleteOldFile, the V4 inventory).

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "TestSupport.h"
#include "Vandra_FileRecorder.h"

using Vandra::AsyncStream::File;
using namespace station_test;

namespace {

constexpr std::int64_t kT0 = 1700000000;

bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// Records every event of a recorder in order, with the file's path and its
// size on disk at that moment.
template <typename Recorder>
struct EventLog {
  explicit EventLog(Recorder& r) : rec(r) {
    r.FileWillOpenEvent_Callback = [this] { Note("will-open"); };
    r.FileOpenedEvent_Callback = [this] { Note("opened"); };
    r.FileWillCloseEvent_Callback = [this] { Note("will-close"); };
    r.FileClosedEvent_Callback = [this] {
      Note("closed");
      closed_sizes.push_back(FileSize(rec.file.path));
    };
  }
  void Note(const std::string& what) { events.push_back(what); }
  int Count(const std::string& what) const { return static_cast<int>(std::count(events.begin(), events.end(), what)); }

  Recorder& rec;
  std::vector<std::string> events;
  std::vector<std::int64_t> closed_sizes;
};

// Names the files one, two, three ... (within the recorder's folder).
std::function<std::string()> Counter(const std::string& prefix = "") {
  auto n = std::make_shared<int>(0);
  return [n, prefix] { return prefix + "f" + std::to_string(++*n) + ".dat"; };
}

std::int64_t SumOfSizes(const Vandra::V4::FileRecorder& r) {
  std::int64_t sum = 0;
  for (const auto& f : r.Files) sum += f.size;
  return sum;
}

}  // namespace

TEST(FileRecorder, DefaultNamesFollowTheSplitPeriod) {
  struct Case {
    int seconds;
    const char* pattern;
  };
  const std::string d = "\\d{4}_\\d{2}_\\d{2}";
  const Case cases[] = {
      {59, "_\\d{2}_\\d{2}_\\d{2}"}, {60, "_\\d{2}_\\d{2}"}, {3599, "_\\d{2}_\\d{2}"}, {3600, "_\\d{2}"},
      {86399, "_\\d{2}"},            {86400, ""},            {-1, ""},
  };
  Vandra::V3::FileRecorder rec;
  for (const Case& c : cases) {
    rec.SplitSeconds = c.seconds;
    EXPECT_TRUE(std::regex_match(rec.GetFileName(), std::regex(d + c.pattern + "\\.txt")))
        << c.seconds << " s gave " << rec.GetFileName();
  }
}

TEST(FileRecorder, SetStoresTheSettingsWithAtLeastTwoFiles) {
  Vandra::V3::FileRecorder rec;
  EXPECT_FALSE(rec.isOpened());
  EXPECT_EQ(rec.file.name, "_File");
  for (int limit : {0, 1, 2}) {
    rec.Set("/nowhere/records", 60, 1000, limit, false, File::Write_Buffered_Flush, 60);
    EXPECT_EQ(rec.MaxFileCount, 2);
  }
  rec.Set("/nowhere/records", 60, 1000, 14, true, File::Write_Buffered_Flush, 30);
  EXPECT_EQ(rec.Folder, "/nowhere/records");
  EXPECT_EQ(rec.SplitSeconds, 60);
  EXPECT_EQ(rec.MaxSize, 1000);
  EXPECT_EQ(rec.MaxFileCount, 14);
  EXPECT_TRUE(rec.SplitEnable);
  EXPECT_EQ(rec.WriteMode, File::Write_Buffered_Flush);
  EXPECT_EQ(rec.WriteModeArgument, 30);
  EXPECT_FALSE(rec.isOpened());  // Set opens nothing
}

TEST(FileRecorder, FirstWriteOpensTheFileBetweenItsEvents) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  Vandra::V3::FileRecorder rec;
  EventLog<Vandra::V3::FileRecorder> log(rec);
  rec.GetFileName_Callback = Counter();
  rec.Set(folder, 3600, 1000000, 10, false, File::Write_Direct, 0);

  EXPECT_EQ(rec.write("before open"), 0);  // not open: nothing anywhere
  EXPECT_FALSE(FileExists(folder));

  PutFile(folder + "/empty/.keep", "");  // pruning at open empties nothing here
  rec.open();
  EXPECT_TRUE(rec.isOpened());
  EXPECT_TRUE(log.events.empty());  // open creates no file

  EXPECT_EQ(rec.write("data"), 1);
  EXPECT_EQ(rec.file.path, folder + "/f1.dat");
  EXPECT_EQ(log.events, (std::vector<std::string>{"will-open", "opened"}));

  rec.close();
  EXPECT_FALSE(rec.isOpened());
  EXPECT_EQ(log.events, (std::vector<std::string>{"will-open", "opened", "will-close", "closed"}));
  EXPECT_EQ(log.closed_sizes, (std::vector<std::int64_t>{4}));  // complete on disk at the closed-event
}

TEST(FileRecorder, OpeningAFolderWithoutFilesRemovesItAndTheFirstFileMakesItAgain) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  Vandra::V3::FileRecorder rec;
  rec.GetFileName_Callback = Counter();
  rec.Set(folder, 3600, 1000000, 10, false, File::Write_Direct, 0);
  rec.open();
  EXPECT_FALSE(FileExists(folder));
  EXPECT_EQ(rec.write("x"), 1);
  rec.close();
  EXPECT_EQ(ReadFileBytes(folder + "/f1.dat"), "x");
}

TEST(FileRecorder, FileOpenWorksOnAClosedRecorderAndSetEndsTheCurrentFile) {
  TempDir tmp;
  Vandra::V3::FileRecorder rec;
  EventLog<Vandra::V3::FileRecorder> log(rec);
  rec.GetFileName_Callback = Counter();
  rec.Set(tmp.path() + "/records", 3600, 1000000, 10, false, File::Write_Direct, 0);
  rec.FileOpen();
  EXPECT_TRUE(rec.file.isOpened());
  EXPECT_FALSE(rec.isOpened());
  rec.FileClose();

  rec.open();
  rec.write("a");
  rec.Set(tmp.path() + "/records", 3600, 1000000, 20, false, File::Write_Direct, 0);  // open: closes, reopens
  EXPECT_EQ(log.Count("closed"), 2);
  EXPECT_FALSE(rec.file.isOpened());
  rec.write("b");
  EXPECT_EQ(rec.file.path, tmp.path() + "/records/f3.dat");
  rec.close();
}

TEST(FileRecorder, V3QuotaPrunesAndGoesOnInTheSameFileWithoutEvents) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  PutFile(folder + "/old1", std::string(40, 'o'), kT0);
  PutFile(folder + "/old2", std::string(40, 'o'), kT0 + 1);

  Vandra::V3::FileRecorder rec;
  EventLog<Vandra::V3::FileRecorder> log(rec);
  rec.GetFileName_Callback = [] { return "current.dat"; };
  rec.Set(folder, 3600, 100, 10, false, File::Write_Direct, 0);
  rec.open();
  EXPECT_EQ(rec.TotalSize, 80);

  rec.write(std::string(20, 'c'));  // exactly the quota: within it
  EXPECT_EQ(rec.TotalSize, 100);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"current.dat", "old1", "old2"}));
  const auto events = log.events;

  rec.write("d");  // one byte over: pruned, same path reopened, no events
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"current.dat", "old2"}));
  EXPECT_EQ(rec.TotalSize, 61);
  EXPECT_EQ(log.events, events);
  EXPECT_EQ(rec.file.path, folder + "/current.dat");
  rec.write("e");
  rec.close();
  EXPECT_EQ(ReadFileBytes(folder + "/current.dat"), std::string(20, 'c') + "de");
}

TEST(FileRecorder, V3QuotaNeverDeletesTheFileBeingWritten) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  Vandra::V3::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "current.dat"; };
  rec.Set(folder, 3600, 10, 10, false, File::Write_Direct, 0);
  rec.open();
  rec.write(std::string(30, 'a'));  // alone over the quota
  rec.write("b");
  rec.close();
  EXPECT_EQ(ReadFileBytes(folder + "/current.dat"), std::string(30, 'a') + "b");
}

// A file alone over the quota can't be pruned away while it is written:
// the folder is looked at once, then again only when the next file opens
// (not at every write, each of which used to rescan the folder and reopen
// the file).
TEST(FileRecorder, V3PrunesOncePerFileWhileTheCurrentFileAloneIsOverTheQuota) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  PutFile(folder + "/old1", std::string(40, 'o'), kT0);
  Vandra::V3::FileRecorder rec;
  rec.GetFileName_Callback = Counter();
  rec.Set(folder, 3600, 100, 10, false, File::Write_Direct, 0);
  rec.open();
  LogCapture log;
  auto prunings = [&] { return CountLines(log, "MaxFileCount=10) start"); };

  rec.write(std::string(80, 'a'));  // 120: old1 goes, 80 left
  EXPECT_EQ(prunings(), 1);
  EXPECT_EQ(rec.TotalSize, 80);
  rec.write(std::string(30, 'b'));  // 110, all of it the current file
  EXPECT_EQ(prunings(), 2);
  for (int i = 0; i < 300; ++i) rec.write(std::string(10, 'c'));
  EXPECT_EQ(prunings(), 2) << "the folder was rescanned while nothing in it could go";
  EXPECT_EQ(rec.TotalSize, 3110);

  rec.FileClose();
  EXPECT_EQ(FileSize(folder + "/f1.dat"), 3110);
  rec.FileOpen();
  rec.write("d");  // the next file: the full one may go now
  EXPECT_EQ(prunings(), 3);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"f2.dat"}));
  EXPECT_EQ(rec.TotalSize, 1);
  rec.close();
}

TEST(FileRecorder, SplitsComeOnWholeMultiplesOfThePeriodEvenWithoutData) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/records";
  Vandra::V3::FileRecorder rec;
  EventLog<Vandra::V3::FileRecorder> log(rec);
  std::vector<std::string> opened_at;
  rec.FileOpenedEvent_Callback = [&] {
    log.Note("opened");
    opened_at.push_back(rec.file.path);
  };
  rec.Set(folder, 2, 1000000, 100, true, File::Write_Buffered_Flush, 60);
  rec.open();
  rec.write("first");
  // Two splits, with nothing written after the first byte.
  ASSERT_TRUE(RunUntil([&] { return log.Count("closed") >= 2; }));
  rec.close();

  ASSERT_GE(opened_at.size(), 3u);
  EXPECT_EQ(log.closed_sizes.front(), 5);
  // Split-made files are named by the second the split came: an even one,
  // a new one each time. (The first write may fall in the same second as
  // the first split, and the split then appends to that file.)
  for (size_t i = 1; i < opened_at.size(); ++i) {
    const std::string& p = opened_at[i];
    const int second = std::stoi(p.substr(p.size() - 6, 2));
    EXPECT_EQ(second % 2, 0) << p;
    if (i >= 2) EXPECT_NE(p, opened_at[i - 1]);
  }
  // A split closes the old file before it opens the next.
  const auto first_close = std::find(log.events.begin(), log.events.end(), "closed");
  ASSERT_NE(first_close, log.events.end());
  EXPECT_EQ(*(first_close + 1), "will-open");
  EXPECT_EQ(Entries(folder).size(), std::set<std::string>(opened_at.begin(), opened_at.end()).size());
}

TEST(FileRecorder, TimerWorkRunsInsideTheOwnersGuard) {
  TempDir tmp;
  Vandra::V4::FileRecorder rec;
  int guarded = 0;
  bool inside = false;
  rec.TimerGuard = [&](const std::function<void()>& work) {
    ++guarded;
    inside = true;
    work();
    inside = false;
  };
  int splits_inside = 0;
  rec.FileClosedEvent_Callback = [&] { splits_inside += inside ? 1 : 0; };
  rec.Set(tmp.path() + "/logs", 1, 1000000, 100, true, File::Write_Buffered_Flush, 1);
  rec.open();
  rec.write("line\n");
  ASSERT_TRUE(RunUntil([&] { return splits_inside >= 1 && guarded >= 2; }));
  rec.close();
}

TEST(FileRecorder, V4RefreshTakesTheFolderAndOpeningTrimsToTheFileLimit) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/logs";
  PutFile(folder + "/a.txt", "aaaa", kT0 + 1);
  PutFile(folder + "/sub/b.txt", "bb", kT0 + 2);
  PutFile(folder + "/c.txt", "c", kT0 + 3);

  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = Counter("new/");
  rec.Set(folder, 3600, 1000000, 3, false, File::Write_Direct, 0);
  LogCapture capture;
  rec.open();
  ASSERT_EQ(rec.Files.size(), 3u);
  EXPECT_EQ(rec.Files.front().path, folder + "/a.txt");
  EXPECT_EQ(rec.TotalSize, 7);
  EXPECT_TRUE(capture.Contains(folder + "/a.txt " + std::to_string(kT0 + 1) + " 4"));

  rec.write("dd");  // a fourth file: exactly the oldest one goes
  EXPECT_FALSE(FileExists(folder + "/a.txt"));
  EXPECT_TRUE(FileExists(folder + "/sub/b.txt"));
  ASSERT_EQ(rec.Files.size(), 3u);
  EXPECT_EQ(rec.Files.back().path, folder + "/new/f1.dat");
  EXPECT_EQ(rec.TotalSize, 5);
  EXPECT_EQ(SumOfSizes(rec), rec.TotalSize);
  EXPECT_TRUE(capture.Contains("[Warning] 已删除文件: " + folder + "/a.txt"));

  rec.SplitFile();  // the next file pushes out sub/b.txt, and sub with it
  EXPECT_FALSE(FileExists(folder + "/sub"));
  EXPECT_TRUE(capture.Contains("[Warning] 删除空目录：" + folder + "/sub"));
  rec.close();
}

TEST(FileRecorder, V4ByteQuotaDeletesOldestAndEmptiedFoldersUpToItsOwn) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/logs";
  PutFile(folder + "/2024/01/old.txt", std::string(60, 'o'), kT0 + 1);
  PutFile(folder + "/2024/02/mid.txt", std::string(30, 'm'), kT0 + 2);

  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "2025/01/now.txt"; };
  rec.Set(folder, 3600, 100, 720, false, File::Write_Direct, 0);
  rec.open();
  LogCapture capture;
  EXPECT_EQ(rec.write(std::string(20, 'n')), 1);  // 110 > 100: old.txt goes
  EXPECT_TRUE(capture.ContainsOneLine(" over its limit of 100 bytes and 720 files: 1 oldest file deleted "
                                      "(2024/01/old.txt, 60 bytes)"));

  EXPECT_FALSE(FileExists(folder + "/2024/01"));
  EXPECT_TRUE(FileExists(folder + "/2024/02/mid.txt"));  // climb stopped at the non-empty 2024
  EXPECT_EQ(rec.TotalSize, 50);
  EXPECT_EQ(SumOfSizes(rec), 50);

  // Pushing mid.txt out as well empties 2024 entirely; the folder itself stays.
  rec.write(std::string(71, 'n'));
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"2025"}));
  EXPECT_EQ(rec.TotalSize, 91);
  rec.close();
}

// Ten-byte lines, numbered: "line 0007\n".
std::string Line10(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "line %04d\n", n);
  return text;
}

std::string Lines10(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += Line10(n);
  return text;
}

// A file alone over the byte quota keeps its newest lines: its front is cut
// at a line start down to half the quota and one line says so; the next
// cut waits until the quota is passed again, not the next write.
TEST(FileRecorder, V4LoneFileOverTheQuotaKeepsItsNewestLines) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/logs";
  const std::string path = folder + "/only.txt";
  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "only.txt"; };
  rec.Set(folder, 3600, 100, 720, false, File::Write_Buffered_Flush, 60);
  rec.open();
  LogCapture capture;
  auto cuts = [&] { return CountLines(capture, "cut off"); };

  for (int n = 0; n < 10; ++n) rec.write(Line10(n));  // exactly the quota
  EXPECT_EQ(cuts(), 0);
  rec.write(Line10(10));  // 110: lines 0 to 5 go
  EXPECT_EQ(ReadFileBytes(path), Lines10(6, 10));
  EXPECT_TRUE(capture.ContainsOneLine("[Warning] " + folder + " over its limit of 100 bytes and 720 files: "
                                      "the oldest 60 bytes of only.txt cut off, its newest 50 bytes kept"));
  EXPECT_FALSE(capture.Contains("已清空文件"));
  EXPECT_EQ(rec.TotalSize, 50);
  EXPECT_EQ(SumOfSizes(rec), 50);

  for (int n = 11; n < 16; ++n) rec.write(Line10(n));  // back at the quota
  EXPECT_EQ(cuts(), 1);
  rec.write(Line10(16));
  EXPECT_EQ(cuts(), 2);
  rec.write(Line10(17));
  rec.close();
  EXPECT_EQ(ReadFileBytes(path), Lines10(12, 17));
  EXPECT_EQ(rec.Files.back().size, 60);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"only.txt"});  // no copy left behind
}

// Where half the quota falls decides nothing but the first whole line kept:
// never a part of a line or of a UTF-8 character.
TEST(FileRecorder, V4CutStartsAtALineStart) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // written in turn with a quota of 40
    std::string kept;
  };
  const Case cases[] = {
      {"half the quota on a line start", {"123456789\n", "223456789\n", "323456789\n", "423456789\n", "523456789\n"},
       "423456789\n523456789\n"},
      // 48 bytes: half the quota falls inside the second character of line 3.
      {"inside a character", {"测量0\n", "测量1\n", "测量2\n", "测量3\n", "测量4\n", "测量5\n"}, "测量4\n测量5\n"},
      {"a newest line without its line feed", {"0123456789\n", "1123456789\n", "2123456789\n", "unfinished line"},
       "unfinished line"},
      // The newest line alone is longer than half the quota: it goes too.
      {"a newest line over half the quota", {"a\n", "b\n", "c\n", "d\n", "e\n", "f\n", "g\n", "h\n",
                                             std::string(30, 'n') + "\n"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string folder = tmp.path() + "/logs";
    Vandra::V4::FileRecorder rec;
    rec.GetFileName_Callback = [] { return "only.txt"; };
    rec.Set(folder, 3600, 40, 720, false, File::Write_Direct, 0);
    rec.open();
    for (const std::string& line : c.lines) rec.write(line);
    rec.close();
    EXPECT_EQ(ReadFileBytes(folder + "/only.txt"), c.kept);
    EXPECT_EQ(rec.TotalSize, static_cast<std::int64_t>(c.kept.size()));
  }
}

// Older files go first, each whole; only when the current file is left
// alone over the quota is its front cut. One line says all of it.
TEST(FileRecorder, V4OlderFilesGoBeforeTheCurrentFileIsCut) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/logs";
  PutFile(folder + "/old1.txt", std::string(30, 'o'), kT0 + 1);
  PutFile(folder + "/old2.txt", std::string(30, 'o'), kT0 + 2);
  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "now.txt"; };
  rec.Set(folder, 3600, 100, 720, false, File::Write_Direct, 0);
  rec.open();
  LogCapture capture;
  rec.write(Lines10(0, 10));  // 170: both old files go, then 110 alone
  rec.close();
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"now.txt"});
  EXPECT_EQ(ReadFileBytes(folder + "/now.txt"), Lines10(6, 10));
  EXPECT_TRUE(capture.ContainsOneLine(folder + " over its limit of 100 bytes and 720 files: 2 oldest files deleted "
                                      "(old1.txt to old2.txt, 60 bytes); the oldest 60 bytes of now.txt cut off, "
                                      "its newest 50 bytes kept"));
  EXPECT_EQ(CountLines(capture, "over its limit"), 1);
}

TEST(FileRecorder, V4ReopeningAListedNameNeverDeletesTheFileBeingWritten) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/logs";
  // A restart within the same hour: this hour's file is listed, and the oldest.
  PutFile(folder + "/this_hour.txt", "earlier;", kT0 + 1);
  PutFile(folder + "/other.txt", "o", kT0 + 2);

  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = [] { return "this_hour.txt"; };
  rec.Set(folder, 3600, 1000000, 2, false, File::Write_Direct, 0);
  rec.open();
  rec.write("later;");
  rec.close();

  EXPECT_EQ(ReadFileBytes(folder + "/this_hour.txt"), "earlier;later;");
  EXPECT_EQ(rec.Files.size(), 2u);
  EXPECT_EQ(rec.Files.back().path, folder + "/this_hour.txt");
  EXPECT_EQ(rec.Files.back().size, 14);
  EXPECT_EQ(SumOfSizes(rec), rec.TotalSize);
}

// The log files' recorder logs about its own work, and those lines come
// back into it: a file opened by such a line is entered once.
TEST(FileRecorder, V4FileOpenedByItsOwnLogLineIsEnteredOnce) {
  TempDir tmp;
  Vandra::V4::FileRecorder rec;
  rec.GetFileName_Callback = Counter();
  rec.Set(tmp.path() + "/logs", 3600, 1000000, 720, false, File::Write_Direct, 0);
  rec.open();
  bool writing = false;
  Vandra::Logger::SetTestSink([&](int level, const std::string&, const std::string& line) {
    if (level < 300 || writing) return;  // as the log writer: no re-entry
    writing = true;
    rec.write(line);
    writing = false;
  });
  rec.SplitFile();
  Vandra::Logger::SetTestSink(nullptr);
  rec.close();
  ASSERT_EQ(rec.Files.size(), 1u);
  EXPECT_EQ(rec.Files.back().path, rec.file.path);
  EXPECT_NE(ReadFileBytes(rec.file.path).find("FileRecorder FileOpen"), std::string::npos);
}

// The log folder may be named by settings: a folder reached through a link,
// or through "..", is neither listed nor pruned by the V4 recorder, as
// DeleteOldFile refuses it; the recorder still writes there.
TEST(FileRecorder, V4NeverPrunesThroughALinkOrDotDot) {
  TempDir tmp;
  const std::string base = RealPath(tmp.path());
  const std::string precious = base + "/precious";
  PutFile(precious + "/settings", "keep me", kT0);
  PutFile(precious + "/older", "keep me too", kT0 - 10);
  ASSERT_TRUE(File::MakeDirs(base + "/storage/logs"));
  ASSERT_EQ(symlink(precious.c_str(), (base + "/storage/linked").c_str()), 0);
  for (const std::string& folder : {base + "/storage/linked", base + "/storage/logs/../../precious"}) {
    SCOPED_TRACE(folder);
    LogCapture log;
    Vandra::V4::FileRecorder rec;
    rec.GetFileName_Callback = Counter("new-");
    rec.Set(folder, 3600, 5, 2, false, File::Write_Direct, 0);
    rec.open();
    EXPECT_TRUE(rec.Files.empty());
    EXPECT_EQ(rec.write("0123456789"), 1);
    rec.SplitFile();
    EXPECT_EQ(rec.write("0123456789"), 1);
    EXPECT_EQ(ReadFileBytes(precious + "/settings"), "keep me");
    EXPECT_EQ(ReadFileBytes(precious + "/older"), "keep me too");
    EXPECT_TRUE(FileExists(folder + "/new-f1.dat"));
    EXPECT_TRUE(log.Contains("neither listed nor pruned"));
    EXPECT_FALSE(log.Contains("已删除文件"));
    rec.close();
  }
}
