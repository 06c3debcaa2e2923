// The logger's settings, its console printer thread and its hourly log files.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "LogFolder.h"
#include "FileTree.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"

using Vandra::JSON;
using Vandra::Logger;
using Vandra::Vandra_Logger;

namespace {

Logger* TheLogger() { return Vandra_Logger::getInstance(); }

using station_test::Entries;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const std::regex kStamp(R"(^\d\d-\d\d:\d\d:\d\d\.\d\d\d )");

// A log-file line without its time stamp (checked); other lines unchanged.
std::string Unstamped(const std::string& line) {
  if (std::regex_search(line, kStamp)) return line.substr(16);
  return line;
}

std::string HourFileName() {
  return Vandra::TimePoint::Now().Format("yyyy_MM_dd_HH", Vandra::UTC::Get_System_TimeZone_Hour()) + ".txt";
}

// Runs the log set-up of start-up with the configuration in `dir`.
void StartLogger(const station_test::TempDir& dir, const std::string& logDir) {
  Vandra::Module_Config::Dafault_Filename() = dir.file("Config.json");
  TheLogger()->Init(logDir, 60);
}

}  // namespace

TEST(LoggerSettings, SectionIsReadWithFallbacksAndFileWritingForcedOn) {
  struct Case {
    const char* stored;
    bool printer;
    bool threadMode;
    const char* saved;
  };
  const Case cases[] = {
      {"null", false, true,
       R"({"Printer":{"Enable":false,"ThreadMode":true},"FileWriter":{"Enable":true}})"},
      {R"({"FileWriter":{"Enable":false},"Printer":{"ThreadMode":false,"Enable":true},"Mine":7})", true, false,
       R"({"FileWriter":{"Enable":true},"Printer":{"ThreadMode":false,"Enable":true},"Mine":7})"},
      {R"({"Printer":"on","FileWriter":{"Enable":"yes"}})", false, true,
       R"({"Printer":{"Enable":false,"ThreadMode":true},"FileWriter":{"Enable":true}})"},
  };
  Logger* logger = TheLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    JSON section = JSON::Parse(c.stored);
    logger->LoadJson(section);
    EXPECT_EQ(logger->printer.Enable, c.printer);
    EXPECT_EQ(logger->printer.ThreadMode, c.threadMode);
    EXPECT_TRUE(logger->logwriter.Enable);
    section = JSON::Parse(c.stored);
    logger->SaveJson(section);
    EXPECT_EQ(section.dumpMinify(), JSON::Parse(c.saved).dumpMinify());
  }
}

TEST(LoggerFiles, InitSavesTheSectionAndLinesOfLevel300AndUpReachTheHourFile) {
  station_test::TempDir dir("logger-files");
  const std::string logDir = dir.file("Log");
  const std::string hour = HourFileName();
  ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(logDir));
  std::ofstream(logDir + "/" + hour) << "earlier run\n";

  station_test::LogCapture log;
  StartLogger(dir, logDir);
  Logger* logger = TheLogger();
  EXPECT_EQ(station_test::ReadFileBytes(dir.file("Config.json")),
            "{\n"
            "  \"Logger\" : {\n"
            "    \"Printer\" : {\n"
            "      \"Enable\" : false,\n"
            "      \"ThreadMode\" : true\n"
            "    },\n"
            "    \"FileWriter\" : {\n"
            "      \"Enable\" : true\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_TRUE(logger->printer.Started);
  EXPECT_TRUE(logger->logwriter.Started);

  VLOG(299, "T", "\33[94m", "below the file");
  VLOG_300("T", "three hundred %d", 300);
  VLOG_ERROR("five hundred");
  Vandra_Logger::LogConcise(300, "concise %s\n", "line");
  Vandra_Logger::Log(300, std::string("hex dumps stay on the console"));
  Vandra::DebugPrint_Cout(300, "T", "\33[94m") << "stream " << 1;
  logger->logwriter.recorder.BufferFlush();
  if (HourFileName() != hour) GTEST_SKIP() << "the hour changed during the test";

  EXPECT_EQ(Entries(logDir), std::vector<std::string>{hour});
  std::vector<std::string> got;
  for (const std::string& line : Lines(station_test::ReadFileBytes(logDir + "/" + hour))) got.push_back(Unstamped(line));
  EXPECT_EQ(got, (std::vector<std::string>{"earlier run", "[T] three hundred 300", "[ERROR!!] five hundred",
                                           "concise line", "[T] stream 1"}));
  // The recorder's own messages about opening the file came back into the
  // write that opened it: shown (captured), not written.
  EXPECT_TRUE(log.Contains("FileRecorder FileOpen"));
}

// ---- strangers ----

// The lines of the hour file `hour` without their time stamps, once the
// writer has written them out; false when the hour changed meanwhile.
bool FlushedLines(Logger* logger, const std::string& logDir, const std::string& hour, std::vector<std::string>& got) {
  logger->logwriter.recorder.BufferFlush();
  if (HourFileName() != hour) return false;
  for (const std::string& line : Lines(station_test::ReadFileBytes(logDir + "/" + hour))) got.push_back(Unstamped(line));
  return true;
}

// Lines of a peer that has not authenticated go through one budget: the
// first of each interval reach the file, the rest are counted and the
// count is logged once an interval (the first time at once, the rest with
// the next line after the interval). The station's own lines, and a
// peer's once it has proved itself, are not held back; the test sink
// still sees every line.
TEST(LoggerFiles, StrangersLinesGoThroughABudgetAndTheRestAreCounted) {
  station_test::TempDir dir("logger-strangers");
  const std::string logDir = dir.file("Log");
  const std::string hour = HourFileName();
  station_test::LogCapture log;
  StartLogger(dir, logDir);
  Logger* logger = TheLogger();
  double now = 1000;
  logger->strangers.clock = [&] { return now; };
  logger->strangers.lines = 5;
  logger->strangers.interval = 60;

  {
    Vandra::PeerLines stranger(Vandra::PeerLines::Stranger());
    for (int i = 0; i < 1000; ++i) {
      VLOG_300("Peer", "stranger %d", i);
      VLOG(200, "Peer", "\33[92m", "console only %d", i);
    }
  }
  VLOG_300("T", "the station's own");
  bool proved = false;
  {
    Vandra::PeerLines peer(&proved);
    VLOG_300("Peer", "before its proof");
    proved = true;
    VLOG_300("Peer", "after its proof");
  }
  now += 61;
  VLOG_300("T", "a minute later");
  std::vector<std::string> got;
  if (!FlushedLines(logger, logDir, hour, got)) GTEST_SKIP() << "the hour changed during the test";
  const std::string counted = "[Logger] lines of peers that have not authenticated not logged: ";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "[Peer] stranger 0", "[Peer] stranger 1", "[Peer] stranger 2", "[Peer] stranger 3",
                     "[Peer] stranger 4", counted + "1 (the first 5 of every 60 s are logged)",
                     "[T] the station's own", "[Peer] after its proof",
                     counted + "995 (the first 5 of every 60 s are logged)", "[T] a minute later"}));
  EXPECT_EQ(station_test::CountLines(log, "stranger "), 1000);
  EXPECT_EQ(station_test::CountLines(log, "console only "), 1000);
}

// Refusals and the routine line per write to a reader go through budgets
// of their own, whoever the peer: a flood of either, or of strangers'
// lines, holds back none of the others, and each budget counts what it held
// back in a line of its own.
TEST(LoggerFiles, RefusalsAndWritesToReadersHaveBudgetsOfTheirOwn) {
  station_test::TempDir dir("logger-kinds");
  const std::string logDir = dir.file("Log");
  const std::string hour = HourFileName();
  StartLogger(dir, logDir);
  Logger* logger = TheLogger();
  double now = 5000;
  Vandra::LogBudget* budgets[] = {&logger->strangers, &logger->refusals, &logger->sends};
  for (Vandra::LogBudget* b : budgets) {
    b->clock = [&] { return now; };
    b->lines = 3;
  }
  struct Restore {
    Vandra::LogBudget* const* budgets;
    ~Restore() {
      for (int i = 0; i < 3; ++i) {
        budgets[i]->clock = nullptr;
        budgets[i]->lines = 60;
      }
    }
  } restore{budgets};

  {
    Vandra::PeerLines stranger(Vandra::PeerLines::Stranger());
    {
      Vandra::LineKindScope sending(Vandra::LineKind::Send);
      for (int i = 0; i < 100; ++i) VLOG_300("Reader", "write %d", i);
      // A line the station must not hold back, raised amid those writes.
      Vandra::LineKindScope own(Vandra::LineKind::Own);
      VLOG_300("Reader", "messages dropped");
    }
    for (int i = 0; i < 100; ++i) VLOG_300("Peer", "stranger %d", i);
    Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
    for (int i = 0; i < 5; ++i) VLOG_300("Server", "refused %d", i);
  }
  {
    // A refusal of a peer that had proved itself is budgeted all the same.
    const bool proved = true;
    Vandra::PeerLines peer(&proved);
    Vandra::LineKindScope refusal(Vandra::LineKind::Refusal);
    VLOG_300("Server", "refused 5");
  }
  VLOG_300("T", "the station's own");
  now += 61;
  VLOG_300("T", "a minute later");
  std::vector<std::string> got;
  if (!FlushedLines(logger, logDir, hour, got)) GTEST_SKIP() << "the hour changed during the test";
  const std::string writes = "[Logger] lines of writes to readers not logged: ";
  const std::string strangers = "[Logger] lines of peers that have not authenticated not logged: ";
  const std::string refusals = "[Logger] lines of refused, evicted and given-way peers not logged: ";
  const std::string every = " (the first 3 of every 60 s are logged)";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "[Reader] write 0", "[Reader] write 1", "[Reader] write 2", writes + "1" + every,
                     "[Reader] messages dropped", "[Peer] stranger 0", "[Peer] stranger 1", "[Peer] stranger 2", strangers + "1" + every,
                     "[Server] refused 0", "[Server] refused 1", "[Server] refused 2", refusals + "1" + every,
                     "[T] the station's own", strangers + "96" + every, refusals + "2" + every,
                     writes + "96" + every, "[T] a minute later"}));
}

// ---- retention ----

struct Retention {
  const char* name;
  int oldFiles;
  long long bytesEach;  // sparse files: no disk space needed
  int survivingOldFiles;
};

void PrintTo(const Retention& r, std::ostream* os) { *os << r.name; }

class LoggerRetention : public testing::TestWithParam<Retention> {};

TEST_P(LoggerRetention, FirstFileOfThisRunKeepsTheLimits) {
  const Retention& r = GetParam();
  station_test::TempDir dir("logger-retention");
  const std::string logDir = dir.file("Log");
  ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(logDir));
  const time_t base = 1577836800;  // 2020-01-01, oldest first by time and name
  std::vector<std::string> old;
  for (int i = 0; i < r.oldFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/2020_01_%02d_%02d.txt", logDir.c_str(), 1 + i / 24, i % 24);
    FILE* f = std::fopen(name, "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), r.bytesEach), 0);
    std::fclose(f);
    const timeval times[2] = {{base + i * 3600, 0}, {base + i * 3600, 0}};
    ASSERT_EQ(utimes(name, times), 0);
    old.push_back(name);
  }

  station_test::LogCapture log;
  StartLogger(dir, logDir);
  VLOG_300("Retention", "the first line of this run, long enough to pass the byte limit");
  TheLogger()->logwriter.recorder.BufferFlush();

  int surviving = 0;
  for (const std::string& path : old) surviving += Vandra::AsyncStream::File::Exist(path) ? 1 : 0;
  EXPECT_EQ(surviving, r.survivingOldFiles);
  // Oldest first.
  for (int i = 0; i < r.oldFiles; ++i)
    EXPECT_EQ(Vandra::AsyncStream::File::Exist(old[i]), i >= r.oldFiles - r.survivingOldFiles) << old[i];
  EXPECT_EQ(Entries(logDir).size(), static_cast<size_t>(r.survivingOldFiles + 1));
  EXPECT_EQ(TheLogger()->logwriter.recorder.Files.size(), static_cast<size_t>(r.survivingOldFiles + 1));

  // Each deletion was logged while the first line was being written: on
  // the console (captured), not in the file. The file has one line that
  // says what went, right after the line whose write made room.
  const std::vector<std::string> current = Lines(station_test::ReadFileBytes(logDir + "/" + Entries(logDir).back()));
  ASSERT_FALSE(current.empty());
  const bool deleted = r.survivingOldFiles < r.oldFiles;
  EXPECT_EQ(log.Contains("[Warning] 已删除文件: " + old[0]), deleted);
  std::vector<std::string> warnings;
  for (const std::string& line : current)
    if (line.find("[Warning]") != std::string::npos) warnings.push_back(Unstamped(line));
  if (!deleted) {
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return;
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[Warning] " + logDir + " over its limit of 100000000 bytes and 720 files: 1 oldest file "
                         "deleted (2020_01_01_00.txt, " + std::to_string(r.bytesEach) + " bytes)");
  const auto first = std::find_if(current.begin(), current.end(), [](const std::string& line) {
    return line.find("the first line of this run") != std::string::npos;
  });
  ASSERT_NE(first, current.end());
  ASSERT_NE(first + 1, current.end());
  EXPECT_NE((first + 1)->find("oldest file deleted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LoggerRetention,
    testing::Values(Retention{"full_count", 720, 10, 719}, Retention{"one_below_count", 719, 10, 719},
                    Retention{"bytes", 3, 33333330, 2}),
    [](const testing::TestParamInfo<Retention>& info) { return std::string(info.param.name); });

// An hour that passes the folder's byte limit on its own keeps its newest
// lines. Before that the earlier hour stays while the folder is under the
// limit, and goes first, as the oldest, once it is over. Each drop is said
// in the hour's file itself, with the times of the lines cut off; what is
// kept is whole lines of valid UTF-8.
TEST(LoggerFiles, AnHourAloneOverTheLimitKeepsItsNewestLinesAndSaysWhatWent) {
  const std::string hour = HourFileName();
  station_test::LogFolder folder(20000);
  station_test::LogCapture log;
  int logged = 0;
  // About 90 bytes a line in the file.
  auto logUntil = [&](const std::string& said, int most) {
    for (int i = 0; i < most && !log.Contains(said); ++i)
      VLOG_300("测站", "第 %05d 行 from a board that never stops talking, 北斗 and GLONASS", logged++);
    return log.Contains(said);
  };

  logUntil("no line says this", 100);  // about 9,000 bytes
  EXPECT_TRUE(folder.EarlierKept());
  ASSERT_TRUE(logUntil("oldest file deleted", 500));
  EXPECT_FALSE(folder.EarlierKept());
  EXPECT_EQ(folder.Count("over its limit of 20000 bytes and 720 files: 1 oldest file deleted ("), 1);

  ASSERT_TRUE(logUntil("cut off", 500));
  if (HourFileName() != hour) GTEST_SKIP() << "the hour changed during the test";
  const std::vector<std::string> lines = folder.Lines();
  ASSERT_GE(lines.size(), 2u);
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 1;
  EXPECT_LE(bytes, 10000 + lines.back().size() + 1);

  // The newest lines, each whole, numbered on to the last one logged.
  const std::regex whole(R"(^\d\d-\d\d:\d\d:\d\d\.\d\d\d \[[^\]]+\] .+$)");
  int expected = -1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
    EXPECT_EQ(Vandra::Utilities_String::EscapeControlBytes(lines[i]), lines[i]);
    if (lines[i].find(" [Warning] ") != std::string::npos) continue;  // the earlier hour's deletion
    int n = 0;
    ASSERT_EQ(std::sscanf(Unstamped(lines[i]).c_str(), "[测站] 第 %d 行", &n), 1) << lines[i];
    if (expected >= 0) EXPECT_EQ(n, expected) << lines[i];
    expected = n + 1;
  }
  EXPECT_EQ(expected, logged);
  EXPECT_GT(std::stoi(Unstamped(lines[0]).substr(std::string("[测站] 第 ").size())), 0);

  // The line that says so comes right after the write that made room.
  const std::string said = Unstamped(lines.back());
  EXPECT_EQ(said.rfind("[Warning] " + folder.Path() + " over its limit of 20000 bytes and 720 files: the oldest ", 0),
            0u)
      << said;
  EXPECT_NE(said.find(" bytes of " + hour + " cut off, its newest "), std::string::npos) << said;
  const std::regex times(R"(\(its lines from \d\d-\d\d:\d\d:\d\d\.\d\d\d to before (.{15})\)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(said, match, times)) << said;
  EXPECT_EQ(match[1].str(), lines[0].substr(0, 15));
}

// ---- splitting while several threads log ----

TEST(LoggerFiles, SplitsAtAlignedSecondsWhileThreadsLog) {
  station_test::TempDir dir("logger-split");
  const std::string logDir = dir.file("Log");
  StartLogger(dir, logDir);
  Logger::LogWriter::LogFileRecorder& recorder = TheLogger()->logwriter.recorder;
  {
    // The same recorder with one-second files.
    std::lock_guard<std::recursive_mutex> guard(recorder.Lock);
    recorder.Set(logDir, 1, 100000000, 720, true, Vandra::AsyncStream::File::Write_Buffered_Flush, 60);
  }

  // Worker threads log a few lines at every tick of the loop, so their lines
  // meet the splits without any sleeping.
  std::mutex m;
  std::condition_variable cv;
  long tick = 0;
  bool stop = false;
  Vandra::V2::AsyncStream::Timer ticker;
  ticker.ExpireEvent_Callback = [&](int) {
    VLOG_300("Loop", "tick");
    std::lock_guard<std::mutex> g(m);
    ++tick;
    cv.notify_all();
  };
  ticker.Set(0.05, false, false, true);
  ticker.open();

  constexpr int kWorkers = 4;
  std::vector<std::thread> workers;
  std::vector<int> logged(kWorkers, 0);
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      long seen = 0;
      for (;;) {
        {
          std::unique_lock<std::mutex> g(m);
          cv.wait(g, [&] { return stop || tick > seen; });
          if (stop) return;
          seen = tick;
        }
        for (int k = 0; k < 5; ++k) VLOG_300("W", "worker %d line %d", w, logged[w]++);
      }
    });

  const bool split = Vandra::AsyncStream::RunUntil([&] { return Entries(logDir).size() >= 4; }, 30);
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
    cv.notify_all();
  }
  for (std::thread& t : workers) t.join();
  ticker.close();
  recorder.BufferFlush();
  ASSERT_TRUE(split) << "no three splits within 30 s";

  const std::vector<std::string> names = Entries(logDir);
  EXPECT_EQ(recorder.Files.size(), names.size()) << "a split file was counted twice";
  const std::regex oneSecondName(R"(^\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.txt$)");
  const std::regex whole(R"(^\d\d-\d\d:\d\d:\d\d\.\d\d\d \[[^\]]+\] .+$)");
  std::map<int, int> next;  // worker -> next line number expected
  for (size_t f = 0; f < names.size(); ++f) {
    SCOPED_TRACE(names[f]);
    EXPECT_TRUE(std::regex_match(names[f], oneSecondName));
    const std::vector<std::string> lines = Lines(station_test::ReadFileBytes(logDir + "/" + names[f]));
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      ASSERT_TRUE(std::regex_match(line, whole)) << line;
      int w = 0, n = 0;
      if (std::sscanf(Unstamped(line).c_str(), "[W] worker %d line %d", &w, &n) == 2) {
        EXPECT_EQ(n, next[w]) << line;
        next[w] = n + 1;
      }
    }
    // A split closes the file after saying so, and the next file begins with
    // the opening and the split of the recorder itself.
    if (f + 1 < names.size()) EXPECT_NE(lines.back().find("] FileRecorder FileClose"), std::string::npos);
    if (f > 0) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_NE(lines[0].find("] FileRecorder FileOpen"), std::string::npos) << lines[0];
      EXPECT_NE(lines[1].find("] FileRecorder Split " + logDir + "/" + names[f]), std::string::npos) << lines[1];
    }
  }
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(next[w], logged[w]) << "worker " << w;
}

// ---- console printer ----

namespace {

// Queues lines the way Print does, all at once, while the printer thread
// cannot take any: the thread then finds them together.
void QueueAtOnce(Logger::Printer& printer, int count, const std::string& prefix) {
  {
    std::lock_guard<std::mutex> guard(printer.PrintLock);
    for (int i = 0; i < count; ++i) printer.PrintList.push_back(prefix + std::to_string(i) + "\n");
  }
  printer.PrintSignal.signal();
}

// Polls a condition that no event announces, up to a deadline.
template <typename Pred>
bool Eventually(Pred done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Numbered(int count, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

}  // namespace

// The printer thread finds `queued` lines at its start; after its first
// write, queued - 1 are waiting.
struct Overflow {
  const char* name;
  int queued;
  std::string printed;  // then the test's closing line
};

void PrintTo(const Overflow& o, std::ostream* os) { *os << o.name; }

class LoggerPrinterQueue : public testing::TestWithParam<Overflow> {};

TEST_P(LoggerPrinterQueue, MoreThan500WaitingAfterAWriteDropsThemAllAfterAPause) {
  const Overflow& c = GetParam();
  Logger::Printer& printer = TheLogger()->printer;
  std::atomic<int> pauses{0};
  printer.OverflowPause = [&] {
    // Other threads keep queuing during the pause; these go too.
    for (int i = 0; i < 3; ++i) printer.Print("queued during the pause\n");
    ++pauses;
  };
  printer.Enable = true;
  printer.Started = true;
  QueueAtOnce(printer, c.queued, "q");

  std::string printed;
  bool settled = false;
  {
    station_test::StdoutPipe out;
    printer.StartWork();
    // Done with the queue: every line printed, or the pause over and the
    // queue cleared (the pause queued lines, so empty means cleared).
    settled = Eventually([&] {
      std::lock_guard<std::mutex> guard(printer.PrintLock);
      return printer.PrintList.empty() && (pauses == 1 || out.Text().size() >= c.printed.size());
    });
    printer.Print("end\n");
    printed = out.ReadUntil("end\n");
  }
  EXPECT_TRUE(settled);
  EXPECT_EQ(printed, c.printed + "end\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LoggerPrinterQueue,
    testing::Values(Overflow{"500_waiting", 501, Numbered(501, "q")},
                    Overflow{"501_waiting", 502, "q0\n\r\nDebugPrint Error! PrintList.size:501\r\n"}),
    [](const testing::TestParamInfo<Overflow>& info) { return std::string(info.param.name); });

TEST(LoggerPrinter, SwitchedOffLinesAreDroppedUnprinted) {
  Logger::Printer& printer = TheLogger()->printer;
  printer.Enable = true;
  printer.Started = true;
  auto out = std::make_unique<station_test::StdoutPipe>();
  QueueAtOnce(printer, 5, "c");
  printer.Enable = false;
  printer.Print("refused\n");
  {
    std::lock_guard<std::mutex> guard(printer.PrintLock);
    EXPECT_EQ(printer.PrintList.size(), 5u);
  }

  // One turn of the printer thread, here on a thread of the test: it drains
  // the queue, then waits for the next line, which the test keeps offering.
  std::atomic<bool> turned{false};
  std::thread turn([&] {
    printer.Work();
    turned = true;
  });
  ASSERT_TRUE(Eventually([&] {
    if (!turned) QueueAtOnce(printer, 1, "wake");
    return turned.load();
  }));
  turn.join();
  const std::string printed = out->Text();
  out.reset();
  EXPECT_EQ(printed, "");
}

TEST(LoggerPrinter, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  Logger* logger = TheLogger();
  logger->printer.Enable = true;
  logger->printer.Started = true;
  auto out = std::make_unique<station_test::StdoutPipe>();
  logger->printer.StartWork();

  constexpr int kThreads = 8, kLines = 50;  // fewer than the overflow limit in all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) VLOG_200("P", "thread %d line %d", t, i);
    });
  for (std::thread& th : threads) th.join();
  VLOG_200("P", "done");

  const std::string text = out->ReadUntil("\33[0mdone\n");
  out.reset();
  const std::regex whole(R"(^\d\d-\d\d:\d\d:\d\d\.\d\d\d \x1b\[92m\[P\]\x1b\[0m(thread \d line \d+|done)$)");
  std::map<int, int> next;
  int count = 0;
  for (const std::string& line : Lines(text)) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    int t = 0, i = 0;
    const size_t at = line.find("thread");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "thread %d line %d", &t, &i) == 2) {
      EXPECT_EQ(i, next[t]++);
      ++count;
    }
  }
  EXPECT_EQ(count, kThreads * kLines);
}

