#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "shm_accessors.h"

namespace {

bool ExitedWithZero(int status) { return Vandra::SystemCommand::Succeeded(status); }

// Starts a program found on PATH with its arguments as they are (no shell)
// and waits for it; its output is discarded when quiet. True when it exited
// with status 0.
bool RunProgram(const std::vector<std::string>& arguments, bool quiet) {
  return ExitedWithZero(Vandra::SystemCommand::Spawn(arguments, quiet));
}

// A value that a program would take for one of its options.
bool UsableArgument(const char* value) { return value != nullptr && value[0] != '\0' && value[0] != '-'; }

int Ping(const char* address, const char* interface_name) {
  if (!UsableArgument(address)) return 0;
  std::vector<std::string> arguments = {"ping", "-c", "1", "-W", "2"};
  if (interface_name != nullptr) {
    if (!UsableArgument(interface_name)) return 0;
    arguments.insert(arguments.end(), {"-I", interface_name});
  }
  arguments.push_back(address);
  return RunProgram(arguments, true) ? 1 : 0;
}

// A ZDA time of day (hhmmss.ss) as whole hhmmss; a value that is no time of
// day counts as 0.
long ZdaClock(float utc) {
  const double t = utc;
  if (!std::isfinite(t) || t < 0 || t >= 1e6) return 0;
  return static_cast<long>(t);
}

bool CalendarDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

struct Reroute {
  bool active = false;
  int saved_out = -1;
  int saved_err = -1;
};

Reroute& Redirection() {
  static Reroute state;
  return state;
}

}  // namespace

pid_t SpawnDirect(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                  bool ownGroup) {
  return Vandra::SystemCommand::Start(arguments, actions, ownGroup);
}

int SpawnDirectOutput(const std::vector<std::string>& arguments, std::string* output, std::size_t limit) {
  if (output != nullptr) output->clear();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const pid_t pid = SpawnDirect(arguments, &actions, false);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output != nullptr && output->size() < limit)
      output->append(buffer, std::min(static_cast<std::size_t>(n), limit - output->size()));
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int SystemCallExe(const char* command) {
  if (command == nullptr) return 0;
  return ExitedWithZero(Vandra::SystemCommand("%s", command).Exec()) ? 2 : 0;
}

int JudgeWetherSystemCallSuccess(const char* command) { return SystemCallExe(command); }

int SystemCallResult(const char* command, char* buffer) {
  if (buffer == nullptr) return -1;
  buffer[0] = '\0';
  if (command == nullptr) return -1;
  std::fflush(stdout);
  // Not popen(): its shell would keep the calling thread's signal mask, in
  // which the station blocks SIGTERM and SIGINT. One byte stays for the
  // terminator: callers print and search the text.
  std::string output;
  if (SpawnDirectOutput({"/bin/sh", "-c", command}, &output, 4095) == -1) return -1;
  std::memcpy(buffer, output.data(), output.size());
  buffer[output.size()] = '\0';
  return static_cast<int>(output.size());
}

int UpdateFileFunc(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  const std::string from = Vandra::SysPath(source);
  const std::string to = Vandra::SysPath(destination);
  struct stat st {};
  if (stat(from.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return -1;

  std::printf("mv %s %s\n", source, destination);
  if (!RunProgram({"mv", "--", from, to}, false)) {
    std::printf("mv %s %s failed\n", source, destination);
    return -1;
  }
  std::printf("chmod 777 %s\n", destination);
  if (chmod(to.c_str(), 0777) != 0) std::printf("chmod 777 %s: %s\n", destination, std::strerror(errno));
  return 0;
}

int pingSuccess(const char* address) { return Ping(address, nullptr); }

int pingISuccess(const char* address, const char* interface_name) {
  if (interface_name == nullptr) return 0;
  return Ping(address, interface_name);
}

int SetDup(int fd) {
  Reroute& r = Redirection();
  if (r.active) ResetDup(fd);
  std::fflush(stdout);
  std::fflush(stderr);
  r.saved_out = dup(STDOUT_FILENO);
  r.saved_err = dup(STDERR_FILENO);
  dup2(fd, STDOUT_FILENO);
  const int result = dup2(fd, STDERR_FILENO);
  r.active = true;
  return result;
}

int ResetDup(int fd) {
  Reroute& r = Redirection();
  if (!r.active) return fd;
  r.active = false;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(r.saved_out, STDOUT_FILENO);
  const int result = dup2(r.saved_err, STDERR_FILENO);
  close(r.saved_out);
  close(r.saved_err);
  r.saved_out = r.saved_err = -1;
  return result;
}

std::int64_t GetTimeStamp() { return static_cast<std::int64_t>(std::time(nullptr)); }

char* GetCurrentTime(char* buffer) {
  tga_Zda_Info zda{};
  FirmwareReadNmeaZdaMsg(&zda);
  const long t = ZdaClock(zda.Utc);
  std::tm tm{};
  tm.tm_year = zda.Year - 1900;
  tm.tm_mon = zda.Month - 1;
  tm.tm_mday = zda.Day;
  tm.tm_hour = static_cast<int>(t / 10000);
  tm.tm_min = static_cast<int>(t % 10000 / 100);
  tm.tm_sec = static_cast<int>(t % 100);
  if (CalendarDate(zda.Year, zda.Month, zda.Day)) {
    // The whole time moves: 16:30 UTC is 00:30 of the next local day.
    const std::time_t local = timegm(&tm) + static_cast<std::time_t>(LocalTimeOffsetHours) * 3600;
    gmtime_r(&local, &tm);
  } else {
    tm.tm_hour += LocalTimeOffsetHours;
    if (tm.tm_hour > 23) tm.tm_hour -= 24;
  }
  // The caller's buffer holds 20 bytes: the 19 of the text and its end,
  // whatever a field that the board sent out of range would print.
  char text[80];
  std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(buffer, text, 19);
  buffer[19] = '\0';
  return buffer;
}

char* ReplaceSpaceByUnderline(const char* text) {
  static char out[21];
  size_t length = text == nullptr ? 0 : strnlen(text, 20);
  for (size_t i = 0; i < length; ++i) out[i] = text[i] == ' ' ? '*' : text[i];
  out[length] = '\0';
  return out;
}
