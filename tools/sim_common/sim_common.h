#pragma once
// Plumbing shared by the device simulators (board, modem): the record they
// keep of what the station sent, the pseudo-terminal they serve it on, and
// their option and control-line handling. Single-threaded programs; the
// caller owns every descriptor and file.

#include <cstdio>
#include <string>
#include <vector>

namespace sim_common {

// Clocks of the simulators, in seconds.
double MonotonicNow();
double UtcNow();

// Printable text for the record: bytes outside 0x20-0x7E and the backslash
// as \xNN.
std::string Escaped(const std::string& bytes);
// The bytes behind Escaped text.
std::string Unescaped(const std::string& text);

// One record line: monotonic seconds, UTC time, the kind and the escaped
// text ("12.345678 2024-05-01T10:00:00.123Z CMD AT+CSQ"), flushed at once.
void WriteRecord(std::FILE* record, const char* kind, const std::string& text);

// A pseudo-terminal pair for the station's port. The program keeps a
// descriptor of the slave open itself (set raw), so the station may close
// and reopen the port without the pair hanging up. The master is
// non-blocking.
class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Opens the pair; false with `error` set.
  bool Open(std::string& error);
  // Makes `link` a symbolic link to the slave (an old link there is
  // replaced); it is removed again by Close.
  bool Link(const std::string& link, std::string& error);
  // Closes both sides and removes the link.
  void Close();

  int master = -1;
  int slave = -1;
  std::string path;  // the slave device
  std::string link;
};

// Takes the value of option argv[i] into `out` (complaining as `program`
// when there is none).
bool OptionValue(int& i, int argc, char** argv, std::string& out, const char* program);
// Opens `path` for appending; null (complaining as `program`) on failure.
std::FILE* OpenAppend(const std::string& path, const char* program);

// Collects control lines from a descriptor (standard input).
class ControlInput {
 public:
  // Reads what is there; false once the descriptor reached its end. Whole
  // lines (without their line feed) are appended to `lines`.
  bool Read(int fd, std::vector<std::string>& lines);

 private:
  std::string pending_;
};

}  // namespace sim_common
