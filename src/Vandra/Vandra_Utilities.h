#pragma once
// Number and text conversions, the system's uptime, the pseudo-random
// numbers of the framework and its shell commands. No state of their own;
// any thread may call them (Random uses the system library's process-wide
// generator).

#include <spawn.h>
#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Vandra_Utilities_String.h"

namespace Vandra {

namespace Utilities {

// What atoi reads: blanks skipped, an optional sign, the digits up to the
// first other character; 0 when no digit follows. Values beyond int are
// clamped to its range instead of being undefined.
int toInt(const std::string& text);

// x cut toward zero to the integer type; values beyond its range saturate
// and NaN gives 0 (a plain conversion of such values is undefined, and
// settings and received fields may hold any number).
template <typename I>
I Truncate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  if (x <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  return static_cast<I>(x);
}

// Seconds since the system started, as sysinfo reports them; 0 on failure.
std::int64_t GetSystemUptime();

// As a string stream writes the number with precision 16 (general notation).
std::string toString(int value);
std::string toString(long long value);
std::string toString(double value);
// A number kept in single precision: the shortest general text that reads
// back as the same float (1.6f gives 1.6, where its double expansion would
// show 1.600000023841858).
std::string toString(float value);
// The double that a single-precision value stands for: the one its shortest
// text reads as (1.6f gives 1.6). For values taken out of float fields.
double FromSingle(float value);
// Fixed notation with exactly `decimals` decimals.
std::string toString(double value, int decimals);
// At most `decimals` decimals: rounded there, trailing zeros and a bare
// point dropped (964.40830000000005 with 4 gives 964.4083, 10.0 gives 10).
// For display texts, which show what the value is known to.
std::string DisplayText(double value, int decimals);

}  // namespace Utilities

// The file system that holds a path: its capacity, the space left to
// ordinary users (blocks kept for the superuser count as used) and the space
// used. Each figure is measured afresh; 0 when the query fails. Any thread.
class FileSystem {
 public:
  explicit FileSystem(std::string path);

  std::uint64_t Capacity();
  std::uint64_t Available();
  std::uint64_t Used();
  // Four log lines: path, capacity, available, used with its percentage.
  void Print();

  std::string path;
};

class Random {
 public:
  // Seeds the generator from the clock (milliseconds, low 32 bits).
  static void Init();
  // One of min, min + step, min + 2 * step, ... not above max.
  // Needs step >= 1 and max >= min; other arguments give min.
  static int Get(int min, int max, int step);
};

}  // namespace Vandra

namespace Vandra {

// Shell commands of the station: ifconfig, route, killall, hostapd, reboot,
// "date -s" and the rest. A command text is formatted printf-style, echoed
// on standard output as system("<text>") and run by /bin/sh, with every
// signal unblocked and at its default; the result is the shell's wait status,
// as system() gives it (-1 when no shell could be run). Nothing is logged.
//
// The format is the program's own shell text. A value from outside the
// program (a setting, a form field, an API argument) enters it only as
// Quote(value).c_str() in the place of one word:
//   SystemCommand::Exec("ifconfig %s %s", SystemCommand::Quote(name).c_str(), ...);
//
// Runs on the calling thread and blocks it until the shell returns
// (ExecNowait only until the shell has put the command in the background).
class SystemCommand {
 public:
  template <typename... Args>
  explicit SystemCommand(const std::string& format, Args... args)
      : command(Utilities_String::format(format, args...)) {}

  // Echoes and runs the command text; the shell's wait status.
  int Exec();

  template <typename... Args>
  static int Exec(const std::string& format, Args... args) {
    return SystemCommand(format, args...).Exec();
  }
  // The command with " &" appended: the shell's status, returned as soon as
  // the command runs in the background.
  template <typename... Args>
  static int ExecNowait(const std::string& format, Args... args) {
    return SystemCommand(format + " &", args...).Exec();
  }

  // Uploads one local file to host:port in the background, on a detached
  // thread of its own, with the station's FTP client (no program is started,
  // so the password never appears in the process list). The outcome is not
  // reported; the client's log lines never hold the password.
  static void FTPPut(std::string host, int port, std::string user, std::string password, std::string local,
                     std::string remote);

  // Starts arguments[0] with the arguments as they are (no shell reads them),
  // found on PATH unless it holds a '/', every signal unblocked and at its
  // default, the file actions given (null for none) and, when ownGroup, in a
  // process group of its own (its id the child's). Returns at once: the
  // child's process id, which the caller waits for, or -1 with errno set when
  // it could not be started.
  static pid_t Start(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                     bool ownGroup);
  // Starts a program directly with its arguments as they are (no shell reads
  // them: blanks, quotes and option-like texts stay one argument each), found
  // on PATH unless the first argument holds a '/', with every signal at its
  // default and unblocked, and waits for it. Its output is discarded when
  // `quiet`. The wait status, or -1 when it could not be started (the reason
  // is printed). Nothing is echoed.
  static int Spawn(const std::vector<std::string>& arguments, bool quiet = false);
  // True for a wait status of a normal exit with status 0.
  static bool Succeeded(int status);
  // The exit code of a wait status; -1 when the program did not exit normally.
  static int ExitCode(int status);

  // The value as one word of the shell: single-quoted, every ' written '\''.
  // The text ends at its first NUL byte, as a C string would.
  static std::string Quote(const std::string& value);

  const std::string command;
};

}  // namespace Vandra
