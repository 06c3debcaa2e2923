#pragma once
// The one channel through which the station reports what it does.
//
// A line has a numeric level, a tag, an optional terminal colour and a
// printf-style message. The logger stamps it with the local time
// ("dd-HH:mm:ss.SSS") and hands a coloured copy to the console printer and an
// uncoloured copy, for levels 300 and above, to the log-file writer:
//   console: <stamp> <colour>[<tag>]\33[0m<message>\n
//   file:    <stamp> [<tag>] <message>\n
// Levels in use: 200 routine (green), 300 traffic and state changes (blue),
// 400 "Warning" and 500 "ERROR!!" (bright red, bold). An empty tag becomes
// the caller's source file name and line ("Vandra_TimePoint.cpp:449").
//
// Logger is the process-wide object (Vandra_Logger::getInstance, built on
// first use, never torn down) and the configurable module "Logger" (section
// "Logger": Printer/Enable, Printer/ThreadMode, FileWriter/Enable). Any
// thread may log: a line is built entirely on the calling thread; the
// outputs' flags are atomic. Until Logger::Init has started the outputs every
// line is silently dropped.
//
// Outputs:
// - Printer: writes each line to standard output, normally from its own
//   thread (module "DEBUG") so that logging threads only append to a queue
//   under a short lock. More than 500 lines waiting after a write is an
//   overflow: a message, a 3 s pause and every queued line dropped.
// - LogWriter: lines of level 300 and above into hourly files
//   ("yyyy_MM_dd_HH.txt") in the log directory, buffered and written out
//   every flush period, the directory held within 720 files and 100,000,000
//   bytes. Every operation on its recorder (write, split, flush, clean-up)
//   runs under one re-enterable lock; a line that the recorder's own work
//   logs while it writes is shown on the console but not written to file,
//   except the one line per clean-up that says what it dropped (older
//   files, or the oldest lines of an hour alone over the byte limit, with
//   the times of those lines): that one is written right after the line
//   whose write made room.
//
// Strangers: lines of level 300 and above that a thread logs inside a
// PeerLines scope of a peer that has not authenticated (REST without its
// key, caster peers without a credential, data-channel readers, newcomers
// being accepted) go through one budget for the whole process
// (Logger::strangers): the first `lines` of each minute are logged, the
// rest only counted, and the count is logged in one line at most once a
// minute. A flood of strangers then costs a few lines a minute and never
// pushes earlier hours out of the log folder.
//
// A peer's address may have a budget of its own besides (PeerLines): its
// lines spend that one first, whatever their kind but the two below.
//
// Two kinds of line have budgets of their own instead (LineKindScope),
// whoever the peer, so that neither crowds out the other nor the
// strangers' lines: refusals, evictions and give-ways of peers
// (Logger::refusals), which an operator needs to see an attack, and the
// station's lines about its writes to readers (Logger::sends): a write
// that went out whole is routine and never reaches the files, but readers
// that keep falling behind could still log many a second. Each budget
// logs its own count line.
//
// Tests capture every line, whatever the outputs' state, with
// Logger::SetTestSink.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Vandra_FileRecorder.h"
#include "Vandra_LogBudget.h"
#include "Vandra_Module.h"
#include "Vandra_Module_Config.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {

class Logger : public Module_Config {
 public:
  // The console printer. Until it is started every line is dropped; once
  // started and enabled it queues each line for its thread (thread mode) or
  // writes it to standard output at once on the logging thread.
  class Printer : public Module_ThreadWork {
   public:
    Printer();

    // Every level goes to the console; tag and level do not matter.
    bool isEnable(const std::string& tag, int level) const;
    void Print(const std::string& line);
    // One turn of the printer thread: drains the queue, then waits until a
    // line is queued.
    void Work() override;
    // Waits until every line queued so far is on standard output (and
    // stdout flushed), at most `seconds`; true when they all are. For a
    // program about to end (a one-shot command-line option).
    bool Drain(double seconds);

    std::atomic<bool> Enable{false};
    std::atomic<bool> ThreadMode{true};
    std::atomic<bool> Started{false};
    ConditionSignal PrintSignal;
    std::list<std::string> PrintList;
    std::mutex PrintLock;
    // Lines taken off PrintList and not yet written (Drain waits for 0).
    std::size_t Writing = 0;
    // The overflow pause (3 s); other threads keep queuing meanwhile.
    std::function<void()> OverflowPause;
  };

  // The log-file writer: lines of level 300 and above, once started.
  class LogWriter {
   public:
    // The recorder of the hourly log files. write, the split and flush
    // timers, BufferFlush and the set-up all take Lock, so logging threads
    // and the loop thread never change it at once.
    class LogFileRecorder : public V4::FileRecorder {
     public:
      LogFileRecorder();
      // 0 when the recorder is not open or a write is already in progress on
      // this thread (the recorder's own messages); otherwise the file
      // stream's result.
      int write(std::string line) override;
      // Writes the buffered lines to disk now (before a reboot).
      void BufferFlush();
      // Keeps the line for the end of the write in progress (or the next
      // write), where it goes to the file like any other.
      void DroppedEvent(const Dropped& dropped) override;
      // DroppedText, and the times of the lines cut off when both the first
      // line cut and the first line kept begin with a time stamp.
      std::string DroppedLine(const Dropped& dropped) const;

      std::atomic<bool> Idle{true};
      std::recursive_mutex Lock;

     private:
      // Logs the kept lines, in a few rounds at most (each may raise another).
      void SayDropped();
      std::vector<std::string> dropped_lines_;
      bool saying_ = false;
    };

    bool isEnable(const std::string& tag, int level) const;
    void Log(const std::string& line);

    std::atomic<bool> Enable{false};
    std::atomic<bool> Started{false};
    LogFileRecorder recorder;
  };

  // Receives every line the logger builds, before the outputs are asked:
  // ordinary and stream-style lines with both copies, concise lines with the
  // text twice, hex dumps with an empty file copy. For tests; pass an empty
  // function to remove it. May be called from any logging thread.
  using TestSink = std::function<void(int level, const std::string& consoleLine, const std::string& fileLine)>;
  static void SetTestSink(TestSink sink);

  Logger();

  // Loads and re-saves the section "Logger", starts the printer thread, opens
  // the log files in `directory` (flushed every `flushPeriod` seconds) and
  // starts both outputs. Once, at start-up, on the main thread.
  void Init(std::string directory, int flushPeriod);
  void SaveJson(JSON& section) override;
  void LoadJson(JSON& section) override;

  // Builds both copies of one line and routes them. The tag is not empty.
  // The time and the message are formatted once for both copies: the data
  // road logs a line per frame it forwards.
  template <typename... Args>
  void Log(int level, const std::string& tag, const std::string& colour, const std::string& format, Args... args) {
    const std::string stamp = Stamp();
    const std::string text = Body(format, args...);
    Route(level, tag, PackHead(stamp, tag, colour) + text, PackHead(stamp, tag, std::string()) + " " + text);
  }

  // Head, formatted message and exactly one closing line feed.
  template <typename... Args>
  std::string Pack(const std::string& tag, const std::string& colour, const std::string& format, Args... args) {
    return PackHead(tag, colour) + Body(format, args...);
  }

  // The formatted message and exactly one closing line feed (a message
  // ending in one line feed keeps only that one).
  template <typename... Args>
  static std::string Body(const std::string& format, Args... args) {
    std::string text = Utilities_String::format(format, args...);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text += '\n';
    return text;
  }

  // Time stamp, blank, colour, "[" tag "]" and the colour reset.
  std::string PackHead(const std::string& tag, const std::string& colour);
  std::string PackHead(const std::string& stamp, const std::string& tag, const std::string& colour);
  // The time stamp of a line head: local day, time and milliseconds.
  static std::string Stamp();

  // The formatted text alone: no time, tag, colour or added line feed.
  template <typename... Args>
  void LogConcise(int level, const std::string& format, Args... args) {
    RouteConcise(level, Utilities_String::format(format, args...));
  }

  // Hex dump of the first 10000 bytes, for the console only.
  void Log(int level, const std::string& data);

  // "<file name after its last '/'>:<line>".
  static std::string lineinfo(const std::string& file, int line);

  // Appends the hex dump of `length` bytes to the zero-terminated text in
  // `text`; the caller's buffer is large enough (65,536 bytes always are).
  static void DEBUG_OUTPUT_BINS(const unsigned char* data, int length, char* text);
  // The hex dump of the first 10000 bytes: ten a row, with an offset column
  // and a title row when there are more than ten.
  static std::string HexDump(const unsigned char* data, int length);

  // Delivers finished lines: the test sink, then (unless the line is over
  // its budget) the console printer, then the log-file writer, each when
  // enabled.
  void Route(int level, const std::string& tag, const std::string& consoleLine, const std::string& fileLine);
  void RouteConcise(int level, const std::string& text);

  // True when some output would take a line of `level`: the test sink, the
  // started and enabled printer, or the started and enabled log files for
  // 300 and above. Asked before anything is formatted, so a line that no
  // output takes costs only this.
  bool Wants(int level) const;

  Printer printer;
  LogWriter logwriter;
  // The budgets of the header's paragraph, 60 lines a minute each. Tests
  // give them their clock and size before lines flow; every use is under
  // strangers_lock.
  LogBudget strangers{60, 60};
  LogBudget refusals{60, 60};
  LogBudget sends{60, 60};
  std::mutex strangers_lock;

 private:
  // False when a line of `level` logged now is beyond the budget its kind
  // goes through (it is counted instead). Logs the counts that are due.
  bool BudgetedLineLogged(int level);
  void ReportHeld();
  std::atomic<bool> lines_held{false};  // lines counted and not reported yet
};

// What a line logged inside a LineKindScope tells, for its budget.
enum class LineKind {
  Peer,     // whatever the peer of the thread's PeerLines scope caused
  Refusal,  // a peer refused, evicted or given way
  Send,     // the station's routine line about one write to a reader
  Own,      // the station's own line about its state, in no budget
};

// While one lives, the lines of level 300 and above its thread logs go
// through the budget of `kind` (Logger::refusals, Logger::sends) whoever
// the peer; LineKind::Peer restores the strangers' rule, and LineKind::Own
// takes a line that an operator must see (a reader's messages dropped) out
// of the budget of the work around it. Scopes nest, the innermost holds.
class LineKindScope {
 public:
  explicit LineKindScope(LineKind kind);
  ~LineKindScope();
  LineKindScope(const LineKindScope&) = delete;
  LineKindScope& operator=(const LineKindScope&) = delete;

  static LineKind Now();

 private:
  LineKind previous_;
};

// While one lives, the lines its thread logs were caused by an outside
// peer: `authorised` points at the peer's own flag (read at every line, so
// lines after the peer proved itself are logged as usual); while it is
// false, lines of level 300 and above go through the strangers' budget. A
// null flag marks no peer: the station's own work. With `budget` (the
// peer's address's own, PeerRecords), its lines of level 300 and above,
// but for the routine ones of writes to readers and the station's own,
// first go through that budget, so that one address that reconnects
// without end spends its own lines, and the budgets of all peers are left
// to the others. Scopes nest, the innermost holds. The event loop opens
// one around every event of a stream (IO::PeerAuthorised, IO::PeerBudget);
// the flag and the budget must outlive the scope, and the budget is used
// on this thread alone.
class PeerLines {
 public:
  explicit PeerLines(const bool* authorised, LogBudget* budget = nullptr);
  ~PeerLines();
  PeerLines(const PeerLines&) = delete;
  PeerLines& operator=(const PeerLines&) = delete;

  // The flag of a peer that has not authenticated and never will (a
  // newcomer being accepted).
  static const bool* Stranger();
  // Whether the lines logged on this thread now are a stranger's.
  static bool Now();

 private:
  const bool* previous_;
  LogBudget* previous_budget_;
};

// The logging calls every component makes.
class Vandra_Logger {
 public:
  static Logger* getInstance();

  static bool Wants(int level) { return getInstance()->Wants(level); }

  template <typename... Args>
  static void Log(int level, const std::string& tag, const std::string& file, int line, const std::string& colour,
                  const std::string& format, Args... args) {
    Logger* logger = getInstance();
    if (!logger->Wants(level)) return;
    if (!tag.empty())
      logger->Log(level, tag, colour, format, args...);
    else
      logger->Log(level, lineinfo(file, line), colour, format, args...);
  }

  template <typename... Args>
  static void LogConcise(int level, const std::string& format, Args... args) {
    if (!Wants(level)) return;
    getInstance()->LogConcise(level, format, args...);
  }

  // A dump is built only when some output takes its level: the board's
  // replies and a caster's reads call this per frame.
  static void Log(int level, const std::string& data) {
    if (Wants(level)) getInstance()->Log(level, data);
  }

  static std::string lineinfo(const std::string& file, int line) { return Logger::lineinfo(file, line); }
};

// One stream-style log line: opened with level, tag and colour, filled with
// <<, emitted when it goes out of scope (used as a temporary in one
// statement). The text is not printf-formatted and gets a line feed only when
// it has none. The tag is used as given.
class DebugPrint_Cout {
 public:
  DebugPrint_Cout(int level, const std::string& tag, const std::string& colour);
  ~DebugPrint_Cout();
  DebugPrint_Cout(const DebugPrint_Cout&) = delete;
  DebugPrint_Cout& operator=(const DebugPrint_Cout&) = delete;

  template <typename T>
  DebugPrint_Cout& operator<<(const T& value) {
    Text << value;
    return *this;
  }

  std::string ConsoleLine;
  std::string FileLine;
  std::stringstream Text;
  std::string Tag;
  int Level;
};

namespace detail {
// Never called: lets the compiler check a literal log format against its
// arguments (-Wformat), as it does for printf.
__attribute__((format(printf, 1, 2))) inline void CheckLogFormat(const char*, ...) {}
inline void CheckLogFormat(const std::string&, ...) {}
}  // namespace detail

}  // namespace Vandra

#define VLOG(level, tag, colour, fmt, ...)                                                                  \
  do {                                                                                                      \
    if (false) ::Vandra::detail::CheckLogFormat(fmt, ##__VA_ARGS__);                                        \
    if (::Vandra::Vandra_Logger::Wants(level))                                                              \
      ::Vandra::Vandra_Logger::Log((level), (tag), __FILE__, __LINE__, (colour), (fmt), ##__VA_ARGS__);    \
  } while (0)
// A concise line (the text alone), its arguments evaluated only when some
// output takes the level: the data road logs each frame it forwards.
#define VLOG_CONCISE(level, fmt, ...)                                        \
  do {                                                                       \
    if (false) ::Vandra::detail::CheckLogFormat(fmt, ##__VA_ARGS__);         \
    if (::Vandra::Vandra_Logger::Wants(level))                               \
      ::Vandra::Vandra_Logger::LogConcise((level), (fmt), ##__VA_ARGS__);    \
  } while (0)
#define VLOG_200(tag, fmt, ...) VLOG(200, tag, "\33[92m", fmt, ##__VA_ARGS__)
#define VLOG_300(tag, fmt, ...) VLOG(300, tag, "\33[94m", fmt, ##__VA_ARGS__)
#define VLOG_WARNING(fmt, ...) VLOG(400, "Warning", "\33[91m\33[1m", fmt, ##__VA_ARGS__)
#define VLOG_ERROR(fmt, ...) VLOG(500, "ERROR!!", "\33[91m\33[1m", fmt, ##__VA_ARGS__)
