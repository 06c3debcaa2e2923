#include "Vandra_Logger.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Vandra {

namespace {

// Recursive: a sink may log again itself (tests of code whose log lines come
// back into it, as the log files' recorder's do).
struct SinkSlot {
  std::atomic<bool> set{false};
  std::recursive_mutex lock;
  Logger::TestSink sink;
};

SinkSlot& Sink() {
  static SinkSlot slot;
  return slot;
}

// The peer whose event the thread handles now (PeerLines), and whether the
// thread is doing the logger's own work (writing a file, logging the
// strangers' count): what that work logs is never a stranger's.
thread_local const bool* t_peer = nullptr;
thread_local LogBudget* t_peer_budget = nullptr;
thread_local LineKind t_kind = LineKind::Peer;
thread_local bool t_own_work = false;
const bool kNeverAuthorised = false;

// Marks the logger's own work on this thread while it lives.
class OwnWork {
 public:
  OwnWork() : previous_(t_own_work) { t_own_work = true; }
  ~OwnWork() { t_own_work = previous_; }
  OwnWork(const OwnWork&) = delete;
  OwnWork& operator=(const OwnWork&) = delete;

 private:
  bool previous_;
};

void ToSink(int level, const std::string& consoleLine, const std::string& fileLine) {
  SinkSlot& slot = Sink();
  if (!slot.set.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  if (slot.sink) slot.sink(level, consoleLine, fileLine);
}

}  // namespace

// ---- console printer ----

Logger::Printer::Printer() : Module("DEBUG", 0) {
  OverflowPause = [] { std::this_thread::sleep_for(std::chrono::seconds(3)); };
}

bool Logger::Printer::isEnable(const std::string&, int) const { return Enable; }

void Logger::Printer::Print(const std::string& line) {
  if (!Started || !Enable) return;
  if (!ThreadMode) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(PrintLock);
    PrintList.push_back(line);
  }
  PrintSignal.signal();
}

void Logger::Printer::Work() {
  for (;;) {
    std::string line;
    {
      std::lock_guard<std::mutex> guard(PrintLock);
      if (PrintList.empty()) break;
      line = std::move(PrintList.front());
      PrintList.pop_front();
      ++Writing;
    }
    // The terminal is written outside the lock: loggers never wait for it.
    if (Enable) std::fwrite(line.data(), 1, line.size(), stdout);
    std::size_t waiting;
    {
      std::lock_guard<std::mutex> guard(PrintLock);
      --Writing;
      waiting = PrintList.size();
    }
    if (waiting > 500) {
      std::printf("\r\nDebugPrint Error! PrintList.size:%d\r\n", static_cast<int>(waiting));
      OverflowPause();
      std::lock_guard<std::mutex> guard(PrintLock);
      PrintList.clear();
    }
  }
  // The emptiness test is made under the signal's mutex, which Print's
  // signal() also takes: a line queued after the test wakes the wait.
  pthread_mutex_lock(&PrintSignal.mutex);
  bool empty;
  {
    std::lock_guard<std::mutex> guard(PrintLock);
    empty = PrintList.empty();
  }
  if (empty) pthread_cond_wait(&PrintSignal.cond, &PrintSignal.mutex);
  pthread_mutex_unlock(&PrintSignal.mutex);
}

bool Logger::Printer::Drain(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool drained = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(PrintLock);
      drained = !Started || !ThreadMode || (PrintList.empty() && Writing == 0);
    }
    if (drained || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fflush(stdout);
  return drained;
}

// ---- log files ----

Logger::LogWriter::LogFileRecorder::LogFileRecorder() {
  TimerGuard = [this](const std::function<void()>& work) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    work();
  };
}

int Logger::LogWriter::LogFileRecorder::write(std::string line) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (!isOpened()) return 0;
  // Only the thread holding the lock gets here, so a write in progress means
  // the recorder's own work is logging from inside it.
  bool idle = true;
  if (!Idle.compare_exchange_strong(idle, false)) return 0;
  const int result = V4::FileRecorder::write(std::move(line));
  Idle = true;
  SayDropped();
  return result;
}

void Logger::LogWriter::LogFileRecorder::DroppedEvent(const Dropped& dropped) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  dropped_lines_.push_back(DroppedLine(dropped));
}

void Logger::LogWriter::LogFileRecorder::SayDropped() {
  if (saying_) return;
  saying_ = true;
  // Such a line may itself take the hour over the limit (a cut right after
  // files went): its line follows in the next round. A limit smaller than
  // the lines themselves would go on for ever: what is left after a few
  // rounds waits for the next write.
  for (int round = 0; round < 3 && !dropped_lines_.empty(); ++round) {
    std::vector<std::string> lines;
    lines.swap(dropped_lines_);
    for (const std::string& line : lines) VLOG_WARNING("%s", line.c_str());
  }
  saying_ = false;
}

namespace {
// "dd-HH:mm:ss.SSS" at the start of a log-file line, or "".
std::string LineStamp(const std::string& line) {
  static const char kShape[] = "00-00:00:00.000";
  const std::size_t size = sizeof kShape - 1;
  if (line.size() < size) return "";
  for (std::size_t i = 0; i < size; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return "";
  }
  return line.substr(0, size);
}
}  // namespace

std::string Logger::LogWriter::LogFileRecorder::DroppedLine(const Dropped& dropped) const {
  std::string text = DroppedText(dropped);
  const std::string from = LineStamp(dropped.first_cut_line);
  const std::string until = LineStamp(dropped.first_kept_line);
  if (!from.empty() && !until.empty()) text += " (its lines from " + from + " to before " + until + ")";
  return text;
}

void Logger::LogWriter::LogFileRecorder::BufferFlush() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  file.BufferFlush();
}

bool Logger::LogWriter::isEnable(const std::string&, int level) const { return Enable && level > 299; }

void Logger::LogWriter::Log(const std::string& line) {
  if (!Started) return;
  recorder.write(line);
}

// ---- settings and start ----

void Logger::LoadJson(JSON& section) {
  printer.Enable = section["Printer"]["Enable"].Def(false);
  printer.ThreadMode = section["Printer"]["ThreadMode"].Def(true);
  // Log files are always written, whatever the file says.
  logwriter.Enable = section["FileWriter"]["Enable"].Def(false);
  logwriter.Enable = true;
}

void Logger::SaveJson(JSON& section) {
  section["Printer"]["Enable"] = static_cast<bool>(printer.Enable);
  section["Printer"]["ThreadMode"] = static_cast<bool>(printer.ThreadMode);
  section["FileWriter"]["Enable"] = static_cast<bool>(logwriter.Enable);
}

void Logger::Init(std::string directory, int flushPeriod) {
  // Built before start-up named the configuration file (a line logged
  // early): take the name now.
  if (filename.empty()) filename = Dafault_Filename();
  Load();
  Save();
  printer.StartWork();
  if (logwriter.Enable) {
    std::lock_guard<std::recursive_mutex> guard(logwriter.recorder.Lock);
    logwriter.recorder.Set(std::move(directory), 3600, 100000000, 720, true, AsyncStream::File::Write_Buffered_Flush,
                           flushPeriod);
    logwriter.recorder.open();
  }
  printer.Started = true;
  logwriter.Started = true;
  // A damaged configuration file was found before any output ran.
  if (!LoadFault.empty()) VLOG_ERROR("%s", LoadFault.c_str());
}

void Logger::SetTestSink(TestSink sink) {
  SinkSlot& slot = Sink();
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  slot.sink = std::move(sink);
  slot.set.store(static_cast<bool>(slot.sink), std::memory_order_release);
}

Logger::Logger() : Module("Logger", 0) {}

std::string Logger::Stamp() {
  return TimePoint::Now().Format("dd-HH:mm:ss.SSS", UTC::Get_System_TimeZone_Hour());
}

std::string Logger::PackHead(const std::string& tag, const std::string& colour) {
  return PackHead(Stamp(), tag, colour);
}

std::string Logger::PackHead(const std::string& stamp, const std::string& tag, const std::string& colour) {
  std::string head = stamp;
  head += ' ';
  if (!colour.empty()) head += colour;
  head += '[';
  head += tag;
  head += ']';
  if (!colour.empty()) head += "\33[0m";
  return head;
}

bool Logger::Wants(int level) const {
  return Sink().set.load(std::memory_order_acquire) || (printer.Started && printer.Enable) ||
         (logwriter.Started && logwriter.Enable && level > 299);
}

void Logger::Route(int level, const std::string& tag, const std::string& consoleLine, const std::string& fileLine) {
  ToSink(level, consoleLine, fileLine);
  if (!BudgetedLineLogged(level)) return;
  if (printer.isEnable(tag, level)) printer.Print(consoleLine);
  if (logwriter.isEnable(tag, level)) {
    OwnWork own;
    logwriter.Log(fileLine);
  }
}

void Logger::RouteConcise(int level, const std::string& text) {
  ToSink(level, text, text);
  if (!BudgetedLineLogged(level)) return;
  if (printer.isEnable("", level)) printer.Print(text);
  if (logwriter.isEnable("", level)) {
    OwnWork own;
    logwriter.Log(text);
  }
}

bool Logger::BudgetedLineLogged(int level) {
  if (level < 300 || t_own_work) return true;
  // The address's own share first; what it holds back its owner counts.
  if (t_peer_budget != nullptr && (t_kind == LineKind::Peer || t_kind == LineKind::Refusal) &&
      !t_peer_budget->Take())
    return false;
  LogBudget* budget = nullptr;
  if (t_kind == LineKind::Refusal)
    budget = &refusals;
  else if (t_kind == LineKind::Send)
    budget = &sends;
  else if (t_kind == LineKind::Peer && PeerLines::Now())
    budget = &strangers;
  bool logged = true;
  if (budget != nullptr) {
    std::lock_guard<std::mutex> guard(strangers_lock);
    logged = budget->Take();
    if (!logged) lines_held = true;
  }
  // Any line may carry the counts out: a flood that stopped still gets
  // them logged with the station's next line.
  if (lines_held.load(std::memory_order_relaxed)) ReportHeld();
  return logged;
}

void Logger::ReportHeld() {
  struct Count {
    const char* what;
    std::size_t held = 0;
    std::size_t lines = 0;
    double interval = 0;
  };
  Count counts[] = {{"lines of peers that have not authenticated"},
                    {"lines of refused, evicted and given-way peers"},
                    {"lines of writes to readers"}};
  LogBudget* budgets[] = {&strangers, &refusals, &sends};
  {
    std::lock_guard<std::mutex> guard(strangers_lock);
    bool waiting = false;
    for (std::size_t i = 0; i < 3; ++i) {
      counts[i].held = budgets[i]->Held();
      counts[i].lines = budgets[i]->lines;
      counts[i].interval = budgets[i]->interval;
      // A count not due yet is still held: the flag stays for it.
      waiting = waiting || budgets[i]->Pending() > 0;
    }
    lines_held = waiting;
  }
  OwnWork own;
  for (const Count& c : counts)
    if (c.held > 0)
      Log(300, "Logger", "\33[94m", "%s not logged: %zu (the first %zu of every %.0f s are logged)", c.what, c.held,
          c.lines, c.interval);
}

// ---- lines of peers ----

PeerLines::PeerLines(const bool* authorised, LogBudget* budget)
    : previous_(t_peer), previous_budget_(t_peer_budget) {
  t_peer = authorised;
  t_peer_budget = budget;
}

PeerLines::~PeerLines() {
  t_peer = previous_;
  t_peer_budget = previous_budget_;
}

const bool* PeerLines::Stranger() { return &kNeverAuthorised; }

bool PeerLines::Now() { return t_peer != nullptr && !*t_peer; }

LineKindScope::LineKindScope(LineKind kind) : previous_(t_kind) { t_kind = kind; }

LineKindScope::~LineKindScope() { t_kind = previous_; }

LineKind LineKindScope::Now() { return t_kind; }

void Logger::Log(int level, const std::string& data) {
  std::vector<char> text(65536, '\0');
  DEBUG_OUTPUT_BINS(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), text.data());
  const std::string dump(text.data());
  ToSink(level, dump, std::string());
  if (printer.isEnable("", level)) printer.Print(dump);
}

std::string Logger::lineinfo(const std::string& file, int line) {
  const std::size_t slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  return name + ":" + std::to_string(line);
}

void Logger::DEBUG_OUTPUT_BINS(const unsigned char* data, int length, char* text) {
  const std::string out = HexDump(data, length);
  std::memcpy(text + std::strlen(text), out.c_str(), out.size() + 1);
}

std::string Logger::HexDump(const unsigned char* data, int length) {
  const int n = length < 10000 ? length : 10000;
  std::string out;
  if (n > 10) out += "  Addr   Hex                              Dump\n";
  char cell[16];
  for (int row = 0; row < n; row += 10) {
    if (n > 10) {
      std::snprintf(cell, sizeof cell, "  %04d   ", row);
      out += cell;
    }
    for (int i = row; i < row + 10; ++i) {
      if (i < n) {
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(data[i]));
        out += cell;
      } else {
        out += "   ";
      }
    }
    out += "   ";
    for (int i = row; i < row + 10; ++i) {
      if (i >= n)
        out += ' ';
      else if (data[i] >= 0x21 && data[i] <= 0x7E)
        out += static_cast<char>(data[i]);
      else
        out += '.';
    }
    out += '\n';
  }
  return out;
}

Logger* Vandra_Logger::getInstance() {
  // Built once, safely against concurrent first calls, and never destroyed:
  // threads may still log while the process exits.
  static Logger* const instance = new Logger();
  return instance;
}

DebugPrint_Cout::DebugPrint_Cout(int level, const std::string& tag, const std::string& colour)
    : Tag(tag), Level(level) {
  Logger* logger = Vandra_Logger::getInstance();
  const std::string stamp = Logger::Stamp();
  ConsoleLine = logger->PackHead(stamp, tag, colour);
  FileLine = logger->PackHead(stamp, tag, std::string()) + " ";
}

DebugPrint_Cout::~DebugPrint_Cout() {
  std::string text = Text.str();
  if (text.empty() || text.back() != '\n') text += '\n';
  ConsoleLine += text;
  FileLine += text;
  Vandra_Logger::getInstance()->Route(Level, Tag, ConsoleLine, FileLine);
}

}  // namespace Vandra
