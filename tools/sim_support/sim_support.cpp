#include "sim_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace sim_support {

namespace {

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
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return true;
}

bool LinkPort(const std::string& path, const std::string& link, std::string& error) {
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
  if (symlink(path.c_str(), link.c_str()) == 0) return true;
  error = "cannot link " + link + ": " + std::strerror(errno);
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
  std::fprintf(record, "%.6f %s.%03dZ %s %s\n", MonotonicNow(), stamp,
               static_cast<int>((utc - static_cast<double>(whole)) * 1000), kind, text.c_str());
  std::fflush(record);
}

}  // namespace sim_support
