#include "mail_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "shm_accessors.h"
#include "system.h"

pthread_t MailThreadID = 0;
pthread_mutex_t mut_MailConfig = PTHREAD_MUTEX_INITIALIZER;
unsigned int MailService_StartWaitMs = 40000;
unsigned int MailService_CycleWaitMs = 1000;
unsigned int MailService_SendWaitMs = 5000;
std::atomic<unsigned long> MailService_Cycles{0};

namespace {

constexpr char kAlertFile[] = "/mnt/mmc/mmcblk0/log/email_alart_log.txt";
constexpr char kMailProgram[] = "sendmail";
// The descriptor on which the mail program reads the user name and the
// password, a line each.
constexpr int kCredentialFd = 4;

enum AlertBit : int { kBoot = 1, kPowerLost = 2, kBatteryLow = 4, kFtpFailed = 8 };
// A battery charge at or below this percentage is low.
constexpr int kBatteryLowPercent = 19;

// Open from the thread's start to its end. The thread closes it when it ends
// by itself; after a cancellation DestroyMailServiceThread closes it once
// the thread has ended.
FILE* AlertFile = nullptr;

// Cancellation is off everywhere except inside these scopes (the waits), so
// the thread never ends holding mut_MailConfig or the logger, or between
// writing the alert file and truncating it.
class CancelPoint {
 public:
  CancelPoint() {
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
    pthread_testcancel();
  }
  ~CancelPoint() {
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  }
  CancelPoint(const CancelPoint&) = delete;
  CancelPoint& operator=(const CancelPoint&) = delete;
};

void Wait(unsigned int ms) {
  CancelPoint cancellable;
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string Text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// The cycle's own copy of the settings, taken under the manager's lock.
struct MailSettings {
  std::string server;
  std::string from;
  std::string password;
  std::string to[3];
  int content = 0;
};

MailSettings Snapshot(const MailServiceConfig* shared) {
  MailServiceConfig copy;
  pthread_mutex_lock(&mut_MailConfig);
  std::memcpy(&copy, shared, sizeof copy);
  pthread_mutex_unlock(&mut_MailConfig);
  MailSettings s;
  s.server = Text(copy.MailServerAddress, sizeof copy.MailServerAddress);
  s.from = Text(copy.MailFrom, sizeof copy.MailFrom);
  s.password = Text(copy.MailPwd, sizeof copy.MailPwd);
  s.to[0] = Text(copy.Mail2Usr1, sizeof copy.Mail2Usr1);
  s.to[1] = Text(copy.Mail2Usr2, sizeof copy.Mail2Usr2);
  s.to[2] = Text(copy.Mail2Usr3, sizeof copy.Mail2Usr3);
  s.content = copy.MailContent;
  return s;
}

bool HasControlByte(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Why the settings must not reach the alert file or the mail program, or
// "" when they may. The sender and the copy recipients become header lines,
// the main recipient a word of its own on the mail program's command line
// (where a leading '-' would make it an option), and the login and the
// password lines on its descriptor 4. The values themselves are never named.
std::string Refusal(const MailSettings& s) {
  const struct {
    const char* name;
    const std::string& value;
  } fields[] = {{"MailFrom", s.from},     {"Mail2Usr1", s.to[0]}, {"Mail2Usr2", s.to[1]},
                {"Mail2Usr3", s.to[2]},   {"MailPwd", s.password}};
  for (const auto& f : fields)
    if (HasControlByte(f.value)) return std::string(f.name) + " holds a control byte";
  if (!s.to[0].empty() && s.to[0][0] == '-') return "Mail2Usr1 starts with '-'";
  return "";
}

struct Latches {
  bool bootPending = true;
  bool powerArmed = true;
  bool batteryArmed = true;
};

// Appends this cycle's alert lines, in the order of the alert bits, and
// returns the bits noted.
int CollectAlerts(int wanted, Latches& latches, const std::string& prefix, std::string& lines) {
  int noted = 0;
  if ((wanted & kBoot) != 0 && latches.bootPending) {
    lines += prefix + "设备开机 Boot.\n";
    noted |= kBoot;
  }
  latches.bootPending = false;

  if ((wanted & kPowerLost) != 0) {
    if (FirmwareReadCorsPowerSupply() != 0) {
      latches.powerArmed = true;
    } else if (latches.powerArmed) {
      lines += prefix + "外部电源断开报警 External power supply was disconnected.\n";
      noted |= kPowerLost;
      latches.powerArmed = false;
    }
  }

  if ((wanted & kBatteryLow) != 0) {
    if (FirmwareReadCorsBatteryPower() > kBatteryLowPercent) {
      latches.batteryArmed = true;
    } else if (latches.batteryArmed) {
      lines += prefix + "低电量报警 Internal battery low power.\n";
      noted |= kBatteryLow;
      latches.batteryArmed = false;
    }
  }

  if ((wanted & kFtpFailed) != 0 && Vandra_Bridge_FTP_Error_Flag_Get() == 1) {
    lines += prefix + "FTP推送失败 ftp error.\n";
    noted |= kFtpFailed;
    Vandra_Bridge_FTP_Error_Flag_Set(0);
  }
  return noted;
}

// Empties the alert file and puts its position at the start.
void EmptyAlertFile(FILE* file) {
  std::rewind(file);
  if (ftruncate(fileno(file), 0) != 0) VLOG_WARNING("E-mail alert file not emptied: %s", std::strerror(errno));
}

// Replaces the alert file's content by the text, on the card: false, logged,
// when that fails.
bool WriteAlertFile(FILE* file, const std::string& text) {
  EmptyAlertFile(file);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (!written || std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    VLOG_ERROR("E-mail alert not sent: the alert file cannot be written: %s", std::strerror(errno));
    return false;
  }
  return true;
}

// A descriptor of the pipe's read end numbered 10 or higher, so that moving
// the alert file to 0 and this end to 4 in the child cannot overwrite one
// with the other; the user name and password are already in the pipe.
int CredentialPipe(const std::string& user, const std::string& password) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const std::string lines = user + "\n" + password + "\n";
  // A few dozen bytes: they fit the pipe's buffer, so one write never blocks.
  const bool written = write(ends[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  close(ends[1]);
  const int high = written ? fcntl(ends[0], F_DUPFD_CLOEXEC, 10) : -1;
  close(ends[0]);
  return high;
}

// Kills the mail program's process group and reaps the program unless it
// was waited for; runs also when a cancellation unwinds the send.
class MailProgram {
 public:
  explicit MailProgram(pid_t pid) : pid_(pid) {}
  ~MailProgram() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  MailProgram(const MailProgram&) = delete;
  MailProgram& operator=(const MailProgram&) = delete;

  // Waits (cancellable) for the program to end: its wait status, or -1 when
  // it could not be waited for.
  int Wait() {
    int status = 0;
    pid_t got;
    int error = 0;
    {
      CancelPoint cancellable;
      while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      error = errno;
    }
    // Waited for, or lost to another reaper: either way the id is no longer
    // ours to kill.
    pid_ = -1;
    errno = error;
    return got > 0 ? status : -1;
  }

 private:
  pid_t pid_;
};

// True while a mail program that is not ours runs on the host (a zombie
// does not count).
bool OtherMailProgramRunning() {
  DIR* dir = opendir(Vandra::SysPath("/proc").c_str());
  if (dir == nullptr) return false;
  bool running = false;
  while (!running) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const int fd = open(Vandra::SysPath(std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) continue;
    const std::string stat(buffer, static_cast<std::size_t>(n));
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const std::size_t open_paren = stat.find('(');
    const std::size_t close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren) continue;
    const std::string name = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    const char state = close_paren + 2 < stat.size() ? stat[close_paren + 2] : '?';
    running = name == kMailProgram && state != 'Z' && state != 'X';
  }
  closedir(dir);
  return running;
}

// Runs the mail program on the alert file and waits for it, then for any
// other running instance of it. A failure is logged once; the alerts are not
// sent again.
void SendAlertFile(FILE* file, const MailSettings& s, const std::string& user) {
  std::rewind(file);
  const int credentials = CredentialPipe(user, s.password);
  if (credentials < 0) {
    VLOG_ERROR("E-mail alert not sent: no pipe for the mail program: %s", std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(file), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, credentials, kCredentialFd);
  const std::vector<std::string> arguments = {kMailProgram, "-f", s.from, "-t", s.to[0], "-S", s.server, "-amLOGIN"};
  const pid_t pid = SpawnDirect(arguments, &actions, true);
  const int spawn_error = errno;
  posix_spawn_file_actions_destroy(&actions);
  close(credentials);
  if (pid < 0) {
    VLOG_ERROR("E-mail alert not sent: the mail program could not be started: %s", std::strerror(spawn_error));
    return;
  }
  {
    MailProgram program(pid);
    const int status = program.Wait();
    if (status == -1)
      VLOG_ERROR("E-mail alert not sent: the mail program could not be waited for: %s", std::strerror(errno));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      VLOG_WARNING("E-mail alert not sent: the mail program exited with status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      VLOG_WARNING("E-mail alert not sent: the mail program was ended by signal %d", WTERMSIG(status));
  }
  while (OtherMailProgramRunning()) Wait(MailService_CycleWaitMs);
}

// The part of a cycle that has alerts to send. False when the thread must
// end (a sender without '@'), after closing the alert file.
bool Deliver(const MailSettings& s, const std::string& subject, const std::string& lines) {
  const std::string refusal = Refusal(s);
  if (!refusal.empty()) {
    VLOG_WARNING("E-mail alert not sent: %s", refusal.c_str());
    Wait(MailService_SendWaitMs);
    return true;
  }
  std::string text = subject;
  for (int i = 1; i < 3; ++i)
    if (!s.to[i].empty()) text += "\nCC:" + s.to[i];
  text += "\nFrom:" + s.from + "\n\n" + lines;
  if (!WriteAlertFile(AlertFile, text)) {
    EmptyAlertFile(AlertFile);
    Wait(MailService_SendWaitMs);
    return true;
  }
  Wait(MailService_SendWaitMs);
  const std::size_t at = s.from.find('@');
  if (at == std::string::npos) {
    VLOG_ERROR("E-mail alerts stopped: the sender address (MailFrom) has no '@'");
    std::fclose(AlertFile);
    AlertFile = nullptr;
    return false;
  }
  SendAlertFile(AlertFile, s, s.from.substr(0, at));
  Wait(MailService_SendWaitMs);
  EmptyAlertFile(AlertFile);
  return true;
}

}  // namespace

void* MailService_Thread(void* settings) {
  Vandra::AsyncStream::Signal::Block();
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  Wait(MailService_StartWaitMs);
  const auto* shared = static_cast<const MailServiceConfig*>(settings);
  if (shared == nullptr) return nullptr;

  // The whole record, so that a serial number filling all its 15 bytes
  // comes whole (the text reader keeps 14 and a terminator).
  auto config = std::make_unique<CorsConfigPara>();
  FirmwareReadCorsConfigPara(config.get());
  const std::string branch = Text(config->DeviceInfo.Product_Branch, sizeof config->DeviceInfo.Product_Branch);
  const std::string serial = Text(config->SerialNum, sizeof config->SerialNum);
  config.reset();
  const bool wp57 = branch == "WP57";
  const std::string subject = wp57 ? "Subject:WP57-M Alert Message" : "Subject:T820Pro Alert Message";
  const std::string prefix = std::string(wp57 ? "[ALERT] WP57-Receiver@" : "[ALERT] T820Pro-Receiver@") + serial + ": ";

  // Close-on-exec: the mail program gets it only as its standard input.
  AlertFile = std::fopen(Vandra::SysPath(kAlertFile).c_str(), "w+e");
  if (AlertFile == nullptr) {
    VLOG_ERROR("E-mail alerts stopped: %s cannot be opened: %s", kAlertFile, std::strerror(errno));
    return nullptr;
  }

  Latches latches;
  for (;;) {
    Wait(MailService_CycleWaitMs);
    const MailSettings s = Snapshot(shared);
    std::string lines;
    // The alert file is written (and synced to the card) only in a cycle
    // that sends: quiet cycles leave the card alone.
    if (CollectAlerts(s.content, latches, prefix, lines) == 0) {
      Wait(MailService_SendWaitMs);
    } else if (!Deliver(s, subject, lines)) {
      return nullptr;
    }
    ++MailService_Cycles;
  }
}

int DestroyMailServiceThread() {
  int result = 0;
  if (MailThreadID != 0) {
    pthread_cancel(MailThreadID);  // a thread that already ended is only joined
    result = pthread_join(MailThreadID, nullptr);
  }
  if (AlertFile != nullptr) {
    if (std::fclose(AlertFile) != 0 && result == 0) result = errno;
    AlertFile = nullptr;
  }
  MailThreadID = 0;
  return result;
}
