#pragma once
// What the project's device simulators (tools/board_simulator,
// tools/panel_simulator, tools/modem_simulator and the two firmware
// loaders, tools/oem_loader_simulator and tools/panel_loader_simulator)
// share: the pseudo-terminal that stands in for the device's serial port,
// the link that puts it where the station looks, the writes to it, the
// clocks, the line format of their records, and their option reading and
// control-line plumbing; and the word splitting of their command lines,
// which tools/shmdump shares too. Plain functions; each program is one
// thread and owns what these return.

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim_support {

double MonotonicNow();  // seconds, CLOCK_MONOTONIC
double UtcNow();        // seconds since the epoch

// A pty pair: the simulator reads and writes `master` (non-blocking) and
// keeps `slave` open itself, raw (no echo, no translation), so that the
// station may open and close the port without the pair hanging up. `path`
// is the slave's device. False with `error` when no pair can be made.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
};
bool OpenPty(Pty& pty, std::string& error);

// Hands `out` to the non-blocking descriptor `fd` as far as it takes it
// now; what was written leaves `out`. First the oldest bytes beyond
// `backlog` are dropped, as a serial line loses what nobody reads.
void WritePending(int fd, std::string& out, std::size_t backlog = static_cast<std::size_t>(-1));

// The words of `text` between runs of the `blanks` characters (by default
// any white space).
std::vector<std::string> Words(const std::string& text, const char* blanks = " \t\n\v\f\r");

// Makes `link` a symbolic link to `path`, replacing an older link there.
bool LinkPort(const std::string& path, const std::string& link, std::string& error);
// OpenPty, then LinkPort to `link` unless it is empty; false after
// complaining as `program` on standard error.
bool OpenLinkedPty(Pty& pty, const std::string& link, const char* program);

// One record line, written out at once: monotonic seconds, UTC time with
// milliseconds, the kind and the text.
void RecordLine(std::FILE* record, const char* kind, const std::string& text);

// Printable text for a record: bytes outside 0x20-0x7E and the backslash
// as \xNN.
std::string Escaped(const std::string& bytes);
// The bytes behind Escaped text (tests read records back with it).
std::string Unescaped(const std::string& text);

// Takes the value of option argv[i] into `out` (complaining as `program`
// when there is none).
bool OptionValue(int& i, int argc, char** argv, std::string& out, const char* program);

// One command-line option of a simulator. A value option hands its value
// to `take`, which refuses it by returning false; a flag's `take` gets an
// empty text. When the value is missing or refused, the line
// "<program>: <name> <complaint>" goes to standard error (none for an
// empty complaint: `take` then says itself what is wrong).
struct Option {
  std::string name;
  bool hasValue = false;
  std::function<bool(const std::string&)> take;
  std::string complaint;
};
Option Flag(const char* name, bool& target);                  // sets true
Option Text(const char* name, std::string& target);
Option Texts(const char* name, std::vector<std::string>& target);  // repeatable
Option Checked(const char* name, std::function<bool(const std::string&)> take);
// A number (strtod's whole text) that `take` accepts or refuses.
Option Number(const char* name, const char* complaint, std::function<bool(double)> take);

// Reads argv[1..] by `table`. --help or -h calls `help` and gives 0; an
// unknown option, a missing or refused value complains as `program` and
// gives 2; -1 once every option is taken and the program runs on.
int ReadOptions(int argc, char** argv, const char* program, const std::vector<Option>& table,
                const std::function<void()>& help);
// Opens `path` for appending; null (complaining as `program`) on failure or
// for an empty path.
std::FILE* OpenAppend(const std::string& path, const char* program);

// One answer line on standard output, flushed at once (tests wait for it).
void PrintLine(const std::string& line);

// SIGINT and SIGTERM raise the returned flag (the program's loop ends when
// it reads non-zero); SIGPIPE is ignored.
volatile std::sig_atomic_t& CatchStopSignals();

// Collects control lines from a descriptor (standard input); a line may end
// in CR LF.
class ControlInput {
 public:
  // Reads what is there; false once the descriptor reached its end. Whole
  // lines (without their line feed) are appended to `lines`.
  bool Read(int fd, std::vector<std::string>& lines);

 private:
  std::string pending_;
};

}  // namespace sim_support
