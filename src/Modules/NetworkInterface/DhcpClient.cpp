#include "DhcpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "NetworkValues.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace {

// Appends what the pipe holds now, without waiting.
void DrainReady(int fd, std::string& output) {
  char buffer[256];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & (POLLIN | POLLHUP))) return;
    const ssize_t n = read(fd, buffer, 255);
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

DhcpClient::DhcpClient(const std::string& interface_) : interface(interface_) {}

bool DhcpClient::acquire(int timeoutSeconds) {
  if (!Vandra_Module::NetworkValues::IsInterfaceName(interface)) {
    std::cerr << "DhcpClient: interface name \"" << Vandra_Module::NetworkValues::Printable(interface)
              << "\" is not valid" << std::endl;
    return false;
  }
  const std::string command = "udhcpc -i " + Vandra::SystemCommand::Quote(interface) + " -n";
  std::cout << command << std::endl;
  const std::string output = runCommandWithTimeout(command, timeoutSeconds);
  std::cout << output << std::endl;
  if (output.empty()) {
    std::cerr << "Failed to run udhcpc or timeout occurred." << std::endl;
    return false;
  }
  parseOutput(output);
  return !ipAddress.empty();
}

std::string DhcpClient::runCommandWithTimeout(const std::string& command, int timeoutSeconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "";
  }
  if (pid == 0) {
    // A group of its own, so that the time-out reaches what the shell
    // started (udhcpc) and not only the shell.
    setpgid(0, 0);
    if (dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0) _exit(1);
    // The station's threads block SIGTERM among others: a later pkill must
    // still reach the client.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(1);
  }
  setpgid(pid, pid);  // also here: no race with the kill below
  close(fds[1]);
  const int fd = fds[0];

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string output;
  bool open = true;  // until the pipe reports its end
  char buffer[256];
  for (;;) {
    if (open) {
      pollfd ready{fd, POLLIN, 0};
      const int n = poll(&ready, 1, 1000);
      if (n > 0) {
        const ssize_t got = read(fd, buffer, 255);
        if (got > 0)
          output.append(buffer, static_cast<size_t>(got));
        else
          open = false;
      } else if (n < 0 && errno != EINTR) {
        open = false;
      }
    } else {
      // Nothing more to read, but the command has not ended yet.
      usleep(10 * 1000);
    }
    if (Clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fd);
      return "";
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
  }
  // The client may have printed more than one read took before it ended,
  // and one that holds a lease goes on in the background with the pipe
  // still open: take what is there without waiting for its end.
  if (open) DrainReady(fd, output);
  close(fd);
  return output;
}

void DhcpClient::parseOutput(const std::string& output) {
  for (const std::string& line : Vandra::Utilities_String::split(output, "\n")) {
    static const std::string kAddress = "Setting IP address ";
    static const std::string kNetmask = "NETMASK: netmask ";
    static const std::string kRouter = "Adding router ";
    static const std::string kDns = "Adding DNS server ";
    size_t at;
    if ((at = line.find(kAddress)) != std::string::npos) {
      const size_t from = at + kAddress.size();
      const size_t slash = line.find('/', from);
      if (slash != std::string::npos && slash > from) ipAddress = line.substr(from, slash - from);
    } else if ((at = line.find(kNetmask)) != std::string::npos) {
      netmask = line.substr(at + kNetmask.size());
    } else if ((at = line.find(kRouter)) != std::string::npos) {
      gateway = line.substr(at + kRouter.size());
    } else if ((at = line.find(kDns)) != std::string::npos) {
      dns = line.substr(at + kDns.size());
    }
  }
}
