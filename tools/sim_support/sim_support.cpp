/*
 * Runs a simulated serial device's side of a pseudo-terminal, plus the start-up and logging around
 * it. A program typically reads its options through a table of Option entries, whose callbacks
 * store into the caller's variables, then opens the pty and links it. Output collects in a
 * caller-held string that WritePending drains, while ControlInput turns raw reads into lines.
 * Apart from the stop flag, state lives in objects the caller passes in, and closing descriptors
 * and files is left to the caller.
 */
#include "sim_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

namespace sim_support {

namespace {

// A double near 1.7e9 seconds still resolves about a quarter of a microsecond, ample for the
// millisecond stamps in RecordLine.
double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double MonotonicNow() { return Seconds(CLOCK_MONOTONIC); }
double UtcNow() { return Seconds(CLOCK_REALTIME); }

bool OpenPty(Pty& pty, std::string& error) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char path[PATH_MAX];
  // The slave can't be opened until grantpt and unlockpt have succeeded on the master, so this
  // order matters.
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, path, sizeof path) != 0) {
    error = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  pty.path = path;
  pty.slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tty{};
  if (pty.slave < 0 || tcgetattr(pty.slave, &tty) != 0) {
    error = "cannot open " + pty.path + ": " + std::strerror(errno);
    return false;
  }
  cfmakeraw(&tty);
  tcsetattr(pty.slave, TCSANOW, &tty);
  // ORs into the flags already set so they survive. Only the master becomes non-blocking.
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return true;
}

void WritePending(int fd, std::string& out, std::size_t backlog) {
  // With 10 bytes waiting and a backlog of 4, the first 6 go and the newest 4 stay. The default
  // backlog is the largest size_t, so nothing is dropped.
  if (out.size() > backlog) out.erase(0, out.size() - backlog);
  while (!out.empty()) {
    const ssize_t n = write(fd, out.data(), out.size());
    // A full pty ends the loop as an error does; the unwritten rest stays in out for the next
    // call.
    if (n <= 0) break;
    out.erase(0, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> Words(const std::string& text, const char* blanks) {
  std::vector<std::string> words;
  for (std::size_t begin = text.find_first_not_of(blanks); begin != std::string::npos;
       begin = text.find_first_not_of(blanks, begin)) {
    const std::size_t end = text.find_first_of(blanks, begin);
    words.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    // At the last word end is npos, and searching from npos finds nothing, which ends the loop.
    begin = end;
  }
  return words;
}

bool LinkPort(const std::string& path, const std::string& link, std::string& error) {
  struct stat st{};
  // lstat looks at the link itself, so a dangling one is replaced too. Anything other than a
  // symbolic link is left alone, and symlink then fails because the name exists.
  if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
  if (symlink(path.c_str(), link.c_str()) == 0) return true;
  error = "cannot link " + link + ": " + std::strerror(errno);
  return false;
}

bool OpenLinkedPty(Pty& pty, const std::string& link, const char* program) {
  std::string error;
  if (OpenPty(pty, error) && (link.empty() || LinkPort(pty.path, link, error))) return true;
  std::fprintf(stderr, "%s: %s\n", program, error.c_str());
  return false;
}

void RecordLine(std::FILE* record, const char* kind, const std::string& text) {
  if (record == nullptr) return;
  const double utc = UtcNow();
  const time_t whole = static_cast<time_t>(utc);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // The milliseconds are cut, not rounded: a fraction of 0.9996 gives 999, so the field never
  // reaches 1000 and disagrees with the whole second.
  std::fprintf(record, "%.6f %s.%03dZ %s %s\n", MonotonicNow(), stamp,
               static_cast<int>((utc - static_cast<double>(whole)) * 1000), kind, text.c_str());
  std::fflush(record);
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9; unsigned
    // keeps it at two digits.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
      // Skips x and the two digits, the loop's own step having covered the backslash: "\x41" is
      // four characters and yields one "A".
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool OptionValue(int& i, int argc, char** argv, std::string& out, const char* program) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s: %s needs a value\n", program, argv[i]);
    return false;
  }
  out = argv[++i];
  return true;
}

// The callback holds a reference, so target must outlive the Option; the same goes for Text and
// Texts.
Option Flag(const char* name, bool& target) {
  auto set = [&target](const std::string&) {
    target = true;
    return true;
  };
  return {name, false, set, ""};
}

Option Text(const char* name, std::string& target) {
  auto take = [&target](const std::string& value) {
    target = value;
    return true;
  };
  return {name, true, take, ""};
}

Option Texts(const char* name, std::vector<std::string>& target) {
  auto take = [&target](const std::string& value) {
    target.push_back(value);
    return true;
  };
  return {name, true, take, ""};
}

Option Checked(const char* name, std::function<bool(const std::string&)> take) {
  return {name, true, std::move(take), ""};
}

Option Number(const char* name, const char* complaint, std::function<bool(double)> take) {
  auto parse = [take = std::move(take)](const std::string& value) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // Trailing characters refuse the value before take sees it: "12x" stops at the x. Range checks
    // belong in take.
    return end != nullptr && *end == '\0' && take(v);
  };
  return {name, true, std::move(parse), complaint};
}

// Options take effect as they are met, so those before a failing one have already been stored.
int ReadOptions(int argc, char** argv, const char* program, const std::vector<Option>& table,
                const std::function<void()>& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help();
      return 0;
    }
    const Option* option = nullptr;
    for (const Option& o : table)
      if (o.name == a) option = &o;
    if (option == nullptr) {
      std::fprintf(stderr, "%s: unknown option %s (see --help)\n", program, a.c_str());
      return 2;
    }
    std::string value;
    // OptionValue moves i onto the value, so the loop doesn't read it as an option, even if it
    // begins with dashes.
    const bool present = !option->hasValue || OptionValue(i, argc, argv, value, program);
    if (!present || !option->take(value)) {
      if (!option->complaint.empty()) std::fprintf(stderr, "%s: %s %s\n", program, a.c_str(), option->complaint.c_str());
      return 2;
    }
  }
  return -1;
}

std::FILE* OpenAppend(const std::string& path, const char* program) {
  if (path.empty()) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) std::fprintf(stderr, "%s: cannot open %s: %s\n", program, path.c_str(), std::strerror(errno));
  return f;
}

// Makes one read of up to 4096 bytes per call, so it waits if fd is blocking and empty. A partial
// line is kept in pending_: "ab" followed by "c\r\nd" gives "abc" and holds "d". Text with no line
// feed at the end of input is not delivered.
bool ControlInput::Read(int fd, std::vector<std::string>& lines) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // An interrupted read counts as still open, so a signal isn't mistaken for the end of input.
  if (n <= 0) return n < 0 && errno == EINTR;
  pending_.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    std::string line = pending_.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pending_.erase(0, nl + 1);
  }
  return true;
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

namespace {
// The handler only sets this flag, as little else is allowed inside a signal handler.
volatile std::sig_atomic_t g_stopSignal = 0;
void OnStopSignal(int) { g_stopSignal = 1; }
}  // namespace

volatile std::sig_atomic_t& CatchStopSignals() {
  // Zeroed flags leave SA_RESTART off, so a blocking read returns with EINTR and the caller's loop
  // gets to test the flag.
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a closed pipe then returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  return g_stopSignal;
}

}  // namespace sim_support
