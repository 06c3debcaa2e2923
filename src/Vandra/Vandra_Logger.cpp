#include "Vandra_Logger.h"

#include <cstdio>
#include <cstring>
#include <mutex>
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

void ToSink(int level, const std::string& consoleLine, const std::string& fileLine) {
  SinkSlot& slot = Sink();
  if (!slot.set.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  if (slot.sink) slot.sink(level, consoleLine, fileLine);
}

}  // namespace

bool Logger::Printer::isEnable(const std::string&, int) const { return Enable; }

void Logger::Printer::Print(const std::string& line) {
  if (!Started || !Enable) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
}

bool Logger::LogWriter::isEnable(const std::string&, int level) const { return Enable && level > 299; }

void Logger::LogWriter::Log(const std::string&) {
  // Without a started log-file recorder the line goes nowhere.
  if (!Started) return;
}

void Logger::SetTestSink(TestSink sink) {
  SinkSlot& slot = Sink();
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  slot.sink = std::move(sink);
  slot.set.store(static_cast<bool>(slot.sink), std::memory_order_release);
}

Logger::Logger() : Module("Logger", 0) {}

std::string Logger::PackHead(const std::string& tag, const std::string& colour) {
  std::string head = TimePoint::Now().Format("dd-HH:mm:ss.SSS", UTC::Get_System_TimeZone_Hour());
  head += ' ';
  if (!colour.empty()) head += colour;
  head += '[';
  head += tag;
  head += ']';
  if (!colour.empty()) head += "\33[0m";
  return head;
}

void Logger::Route(int level, const std::string& tag, const std::string& consoleLine, const std::string& fileLine) {
  ToSink(level, consoleLine, fileLine);
  if (printer.isEnable(tag, level)) printer.Print(consoleLine);
  if (logwriter.isEnable(tag, level)) logwriter.Log(fileLine);
}

void Logger::RouteConcise(int level, const std::string& text) {
  ToSink(level, text, text);
  if (printer.isEnable("", level)) printer.Print(text);
  if (logwriter.isEnable("", level)) logwriter.Log(text);
}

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
  std::memcpy(text + std::strlen(text), out.c_str(), out.size() + 1);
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
  ConsoleLine = logger->PackHead(tag, colour);
  FileLine = logger->PackHead(tag, std::string()) + " ";
}

DebugPrint_Cout::~DebugPrint_Cout() {
  std::string text = Text.str();
  if (text.empty() || text.back() != '\n') text += '\n';
  ConsoleLine += text;
  FileLine += text;
  Vandra_Logger::getInstance()->Route(Level, Tag, ConsoleLine, FileLine);
}

}  // namespace Vandra
