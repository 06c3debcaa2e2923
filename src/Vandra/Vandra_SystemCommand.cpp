#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "Vandra_Module.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

extern char** environ;

namespace Vandra {

int SystemCommand::Exec() {
  // An upgrade package's step and a settings value may stand in the text.
  std::printf("system(\"%s\")\r\n", Utilities_String::EscapeControlBytes(command).c_str());
  std::fflush(stdout);
  // Not system(): its shell would keep the calling thread's mask, and every
  // thread of the station blocks SIGTERM and SIGINT (they end the station
  // in order through the loop), so a daemon started in the background could
  // then never be stopped with them.
  return Spawn({"/bin/sh", "-c", command});
}

pid_t SystemCommand::Start(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                           bool ownGroup) {
  if (arguments.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The calling thread may block most signals (every framework thread and
  // every thread of the older code base does); the program gets them all
  // back at their defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  std::fflush(stdout);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

int SystemCommand::Spawn(const std::vector<std::string>& arguments, bool quiet) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  const pid_t pid = Start(arguments, &actions, false);
  const int error = errno;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    std::printf("%s: %s\n", arguments.empty() ? "" : arguments[0].c_str(), std::strerror(error));
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool SystemCommand::Succeeded(int status) { return ExitCode(status) == 0; }

int SystemCommand::ExitCode(int status) {
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string SystemCommand::Quote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\0') break;
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void SystemCommand::FTPPut(std::string host, int port, std::string user, std::string password, std::string local,
                           std::string remote) {
  Thread::Creat([host, port, user, password, local, remote] {
    SyncStream::FTPClient::UploadFile(host, port, user, password, local, remote);
  });
}

void TimePoint::SetToSystem() {
  const UTC u = ToLocal();
  SystemCommand::Exec("date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", static_cast<int>(u.year), static_cast<int>(u.month),
                      static_cast<int>(u.day), static_cast<int>(u.hour), static_cast<int>(u.minute),
                      static_cast<int>(u.second));
}

}  // namespace Vandra
