/*
 * Pins down what the logger produces for each logged line: the console text with colour codes, the
 * file text without them, and the level. Most tests create a capture first, log through the
 * macros, the static calls or the stream object, then check the count before indexing the
 * collected lines. Body cuts off the time stamp so the rest can be compared exactly. The output
 * test works without a capture: it drives the shared logger instance's own switches and reads real
 * stdout, so its settings outlive it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Vandra_Logger.h"

using Vandra::Logger;
using Vandra::Vandra_Logger;

namespace {

using Capture = station_test::LogCapture;

// Matches 16 characters: a 15-character stamp such as "07-12:34:56.789" and the space after it,
// the same 16 that Body cuts off.
const std::regex kStamp(R"(^\d\d-\d\d:\d\d:\d\d\.\d\d\d $)");

// The line without its "dd-HH:mm:ss.SSS " stamp, after checking its shape.
std::string Body(const std::string& line) {
  EXPECT_GE(line.size(), 16u) << line;
  // EXPECT_GE does not end the function, and substr(16) throws on a shorter string, so a short
  // line is handed back whole.
  if (line.size() < 16) return line;
  EXPECT_TRUE(std::regex_match(line.substr(0, 16), kStamp)) << line;
  return line.substr(16);
}

const char* const kGreen = "\33[92m";
const char* const kRed = "\33[91m\33[1m";

}  // namespace

TEST(Logger, LineLayoutWithAndWithoutColour) {
  Capture cap;
  // Must stay directly above the VLOG_200 call: the empty tag there turns into file name and line
  // number, and this computes that number.
  const int line = __LINE__ + 1;
  VLOG_200("", "value %d of %s", 5, "x");
  VLOG_300("GNSS", "Recv %s", "data");
  VLOG_WARNING("disk %d%%", 95);
  VLOG_ERROR("%s", "失败");  // UTF-8 passes through untouched
  VLOG(300, "NoColour", "", "plain");
  ASSERT_EQ(cap.Lines().size(), 5u);
  const std::string tag = "test_logger.cpp:" + std::to_string(line);
  EXPECT_EQ(cap.Lines()[0].level, 200);
  EXPECT_EQ(Body(cap.Lines()[0].console), std::string(kGreen) + "[" + tag + "]\33[0mvalue 5 of x\n");
  EXPECT_EQ(Body(cap.Lines()[0].file), "[" + tag + "] value 5 of x\n");
  EXPECT_EQ(Body(cap.Lines()[1].console), "\33[94m[GNSS]\33[0mRecv data\n");
  EXPECT_EQ(Body(cap.Lines()[1].file), "[GNSS] Recv data\n");
  EXPECT_EQ(cap.Lines()[2].level, 400);
  EXPECT_EQ(Body(cap.Lines()[2].console), std::string(kRed) + "[Warning]\33[0mdisk 95%\n");
  EXPECT_EQ(Body(cap.Lines()[2].file), "[Warning] disk 95%\n");
  EXPECT_EQ(cap.Lines()[3].level, 500);
  EXPECT_EQ(Body(cap.Lines()[3].console), std::string(kRed) + "[ERROR!!]\33[0m失败\n");
  EXPECT_EQ(Body(cap.Lines()[4].console), "[NoColour]plain\n");  // no colour, no reset
  EXPECT_EQ(Body(cap.Lines()[4].file), "[NoColour] plain\n");
}

TEST(Logger, StampIsLocalTimeNow) {
  // POSIX offsets count westwards, so "CST-8" means UTC+8 and agrees with the 8.0 passed to Format
  // below. The setting stays in force for the rest of the process.
  setenv("TZ", "CST-8", 1);
  tzset();
  Capture cap;
  // Taken on both sides of the logging call, so a minute that turns over in between still matches
  // one of the two.
  const std::string before = Vandra::TimePoint::Now().Format("dd-HH:mm", 8.0);
  VLOG_300("T", "x");
  const std::string after = Vandra::TimePoint::Now().Format("dd-HH:mm", 8.0);
  ASSERT_EQ(cap.Lines().size(), 1u);
  // The first 8 characters are "dd-HH:mm"; seconds are left out because they would rarely match.
  const std::string stamp = cap.Lines()[0].console.substr(0, 8);
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " not " << before << " or " << after;
  EXPECT_EQ(cap.Lines()[0].file.substr(0, 8), stamp);
}

TEST(Logger, EmptyTagBecomesSourcePosition) {
  struct Case {
    const char* tag;
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"", "/home/build/src/Vandra/Vandra_TimePoint.cpp", "[Vandra_TimePoint.cpp:449]"},
      {"", "Vandra_TimePoint.cpp", "[Vandra_TimePoint.cpp:449]"},
      {"", "dir/", "[:449]"},
      {"DNS", "/x/y.cpp", "[DNS]"},  // a tag is used unchanged
      {"a[b]", "/x/y.cpp", "[a[b]]"},
  };
  Capture cap;
  // The file position is the same for every case, but it shows only where the tag is empty. The
  // name is what follows the last slash, so "dir/" leaves just ":449".
  for (const Case& c : cases) Vandra_Logger::Log(300, c.tag, c.file, 449, "", "m");
  ASSERT_EQ(cap.Lines().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Body(cap.Lines()[i].file), std::string(cases[i].want) + " m\n") << i;
  EXPECT_EQ(Vandra_Logger::lineinfo("/a/b.cpp", 7), "b.cpp:7");
}

// A line feed is added only when the message does not already end in one: "msg" gains one,
// "msg\n\n" keeps its two, and an empty message becomes a lone feed.
TEST(Logger, ExactlyOneClosingLineFeed) {
  struct Case {
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"msg", "msg\n"},         {"msg\n", "msg\n"}, {"msg\n\n", "msg\n\n"}, {"msg\r\n", "msg\r\n"},
      {"", "\n"},               {"a\nb", "a\nb\n"},
  };
  Capture cap;
  // Passed through "%s" so the message is an argument and not the format itself.
  for (const Case& c : cases) VLOG_300("T", "%s", c.message);
  ASSERT_EQ(cap.Lines().size(), sizeof cases / sizeof cases[0]);
  for (std::size_t i = 0; i < cap.Lines().size(); ++i) {
    EXPECT_EQ(Body(cap.Lines()[i].console), std::string("\33[94m[T]\33[0m") + cases[i].want) << i;
    EXPECT_EQ(Body(cap.Lines()[i].file), std::string("[T] ") + cases[i].want) << i;
  }
}

// Concise lines get no stamp, tag, colour or added line feed, hence the direct comparison without
// Body.
TEST(Logger, ConciseLineIsTheTextAlone) {
  Capture cap;
  Vandra_Logger::LogConcise(300, "\t\tTCP-%d Send %s\n", 2, "abc");
  Vandra_Logger::LogConcise(200, "no feed");
  ASSERT_EQ(cap.Lines().size(), 2u);
  EXPECT_EQ(cap.Lines()[0].console, "\t\tTCP-2 Send abc\n");
  EXPECT_EQ(cap.Lines()[0].file, "\t\tTCP-2 Send abc\n");
  EXPECT_EQ(cap.Lines()[1].console, "no feed");
}

TEST(Logger, HexDumpLayout) {
  Capture cap;
  Vandra_Logger::Log(200, std::string("ABCDEFGHIJ"));
  // The explicit length of 11 makes this one byte longer than a row. Up to 10 bytes print as a
  // bare row; the eleventh brings in the heading and the address column, which counts in decimal,
  // so the second row starts at 0010.
  Vandra_Logger::Log(200, std::string("0123456789\x01", 11));
  Vandra_Logger::Log(200, std::string());
  ASSERT_EQ(cap.Lines().size(), 3u);
  EXPECT_EQ(cap.Lines()[0].console, "41 42 43 44 45 46 47 48 49 4A    ABCDEFGHIJ\n");
  EXPECT_EQ(cap.Lines()[0].file, "");  // never a file line
  EXPECT_EQ(cap.Lines()[1].console,
            "  Addr   Hex                              Dump\n"
            "  0000   30 31 32 33 34 35 36 37 38 39    0123456789\n"
            "  0010   01                               .         \n");
  EXPECT_EQ(cap.Lines()[2].console, "");
}

TEST(Logger, HexDumpCharacterColumnAndLimit) {
  char text[65536] = "prefix|";
  const unsigned char bytes[] = {0x20, 0x21, 0x7E, 0x7F, 0x80, 0xFF, 0x00};
  // The dump is appended after the text already in the buffer. Bytes 0x20 to 0x7E show as
  // themselves and others as dots, and short rows are padded so the character column stays
  // aligned.
  Logger::DEBUG_OUTPUT_BINS(bytes, 7, text);
  EXPECT_STREQ(text, "prefix|20 21 7E 7F 80 FF 00             .!~....   \n");

  Capture cap;
  std::string big(20000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Vandra_Logger::Log(200, big);
  ASSERT_EQ(cap.Lines().size(), 1u);
  const std::string dump = cap.Lines()[0].console;
  // A row is 9 characters of address, 33 of hex, 10 of text and a feed, 53 in all; the heading
  // takes 47, so 1000 * 53 + 47 = 53047.
  EXPECT_EQ(dump.size(), 53047u);  // the first 10000 bytes only: 1000 rows
  // The last row holds bytes 9990 to 9999, so exactly one 53-character row remains from here.
  const std::size_t last = dump.rfind("  9990   ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(dump.size() - last, 53u);
  EXPECT_EQ(dump.find("  10000"), std::string::npos);
}

TEST(Logger, StreamStyleLine) {
  Capture cap;
  Vandra::DebugPrint_Cout(300, "NtripCaster", "\33[94m") << "login " << 3 << " " << 2u << " " << 2.5 << std::string(" %d");
  Vandra::DebugPrint_Cout(500, "ERROR!!", kRed) << "step failed\n";
  // Nothing is streamed, yet a line still comes out. Its empty tag stays "[]" and is not replaced
  // by a source position as it is with the macros.
  Vandra::DebugPrint_Cout(300, "", "");
  ASSERT_EQ(cap.Lines().size(), 3u);
  EXPECT_EQ(cap.Lines()[0].level, 300);
  EXPECT_EQ(Body(cap.Lines()[0].console), "\33[94m[NtripCaster]\33[0mlogin 3 2 2.5 %d\n");  // no printf pass
  EXPECT_EQ(Body(cap.Lines()[0].file), "[NtripCaster] login 3 2 2.5 %d\n");
  EXPECT_EQ(Body(cap.Lines()[1].console), std::string(kRed) + "[ERROR!!]\33[0mstep failed\n");
  EXPECT_EQ(Body(cap.Lines()[2].console), "[]\n");
  EXPECT_EQ(Body(cap.Lines()[2].file), "[] \n");
}

TEST(Logger, OutputsDeliverOnlyWhenEnabledAndStarted) {
  Logger* logger = Vandra_Logger::getInstance();
  EXPECT_EQ(logger->name, "Logger");
  EXPECT_EQ(logger, Vandra_Logger::getInstance());

  // As built: nothing started, every line goes nowhere.
  testing::internal::CaptureStdout();
  // Enable alone is not enough: with Started unset the line is dropped, although isEnable below
  // already answers true.
  logger->printer.Enable = true;
  VLOG_300("T", "before start");
  Vandra_Logger::Log(200, std::string("abc"));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(logger->printer.isEnable("", 0));
  logger->printer.Enable = false;
  EXPECT_FALSE(logger->printer.isEnable("GNSS", 500));
  logger->logwriter.Enable = true;
  // The file output has a level threshold of 300, so 299 is refused even when enabled, while the
  // printer accepts level 0.
  EXPECT_FALSE(logger->logwriter.isEnable("GNSS", 299));
  EXPECT_TRUE(logger->logwriter.isEnable("GNSS", 300));
  logger->logwriter.Enable = false;
  EXPECT_FALSE(logger->logwriter.isEnable("GNSS", 500));

  // Started, enabled, written on the logging thread: every level reaches the console.
  logger->printer.ThreadMode = false;
  logger->printer.Started = true;
  logger->printer.Enable = true;
  testing::internal::CaptureStdout();
  VLOG_200("T", "shown %d", 1);
  logger->printer.Enable = false;
  VLOG_ERROR("hidden");
  // Pushes text still held in the stdio buffer out to the captured descriptor before it is read.
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[T]\33[0mshown 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

TEST(Logger, ManyThreadsLogAtOnce) {
  Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // t is captured by value because the loop changes it while the threads run.
      for (int i = 0; i < 200; ++i) VLOG_300("T", "thread %d line %d", t, i);
    });
  for (std::thread& th : threads) th.join();
  // 8 threads of 200 lines each; a lost or doubled line changes the total. The joins above ensure
  // that nobody is still logging.
  ASSERT_EQ(cap.Lines().size(), 1600u);
  for (const auto& l : cap.Lines()) EXPECT_EQ(l.console.back(), '\n');
}
