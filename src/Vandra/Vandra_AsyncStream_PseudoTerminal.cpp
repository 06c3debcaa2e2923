#include "Vandra_AsyncStream_PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "Vandra_AsyncStream_Descriptor.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_ChildProcess.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// At the child's end, what is read of its output before the terminal closes.
// Only a grandchild still printing could reach it.
constexpr size_t kDrainLimit = 1024 * 1024;

}  // namespace

PseudoTerminal::PseudoTerminal(const std::string& format, const std::string& argument)
    : command(Utilities_String::format(format, SystemCommand::Quote(argument).c_str())),
      self(std::make_shared<PseudoTerminal*>(this)) {
  RecvEvent_Callback = [](std::string& buffer) {
    VLOG(200, "", "\33[92m", "RecvEvent %d Bytes\r\n", static_cast<int>(buffer.size()));
    buffer.clear();
  };
}

PseudoTerminal::~PseudoTerminal() {
  *self = nullptr;
  close();
}

void PseudoTerminal::open() {
  if (Creat()) {
    fd = master_fd;
    Register();
  }
  Fork();
}

bool PseudoTerminal::Creat() {
  master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd < 0) {
    puts("posix_openpt error\r");
    master_fd = -1;
    return false;
  }
  printf("master_fd = %d\r\n", master_fd);
  if (grantpt(master_fd) != 0 || unlockpt(master_fd) != 0) {
    puts("grantpt/unlockpt error\r");
    closefd();
    return false;
  }
  char path[PATH_MAX];
  if (ptsname_r(master_fd, path, sizeof path) != 0) {
    puts("ptsname\r");
    closefd();
    return false;
  }
  slave_name = path;
  printf("slave_name = %s\r\n", slave_name.c_str());
  // The parent keeps the slave open: the master then never reports the end
  // of data while the command runs, and the exit handling reads the rest.
  slave_fd = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_fd < 0) {
    puts("open slave\r");
    slave_fd = -1;
    closefd();
    return false;
  }
  printf("slave_fd = %d\r\n", slave_fd);
  // Reads of the master never wait, also if the loop refused it.
  fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void PseudoTerminal::Fork() {
  printf("command = %s\r\n", command.c_str());
  const int master = master_fd;
  const int slave = slave_fd;
  const std::string line = command;
  auto work = [master, slave, line] {
    // In the child: only its own descriptors, then the shell.
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0) {
      perror("dup2");
      _exit(1);
    }
    if (master > STDERR_FILENO) ::close(master);
    if (slave > STDERR_FILENO) ::close(slave);
    execlp("sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    perror("execlp");
    _exit(1);
  };
  std::shared_ptr<PseudoTerminal*> alive = self;
  auto exited = [alive] {
    if (PseudoTerminal* terminal = *alive) terminal->Finish(false);
  };
  auto killed = [alive] {
    if (PseudoTerminal* terminal = *alive) terminal->Finish(true);
  };
  pid = ChildProcess::Creat(work, exited, timeout, killed)->pid;
  if (pid < 0) {
    // No child, so no exit to report: the owner still gets its end, as for
    // a command that failed, on a later pass of the loop.
    V2::AsyncStream::Event::Creat(exited);
  }
}

void PseudoTerminal::close() {
  if (registered) Deregister();
  closefd();
}

void PseudoTerminal::closefd() {
  if (master_fd >= 0) ::close(master_fd);
  if (slave_fd >= 0) ::close(slave_fd);
  // Both set back, so that a second close never hits a reused descriptor.
  master_fd = -1;
  slave_fd = -1;
  fd = 0;
}

bool PseudoTerminal::isOpened() { return fd > 0; }

ssize_t PseudoTerminal::ReadChunk() {
  if (fd <= 0) return -1;
  if (scratch.size() != static_cast<size_t>(read_size)) scratch.resize(static_cast<size_t>(read_size));
  return Descriptor::ReadAvailable(fd, scratch.data(), scratch.size());
}

std::string PseudoTerminal::read() {
  const ssize_t n = ReadChunk();
  if (n < 0) close();
  return n > 0 ? std::string(scratch.data(), static_cast<size_t>(n)) : std::string();
}

int PseudoTerminal::write(std::string data) {
  if (fd <= 0) return -1;
  return static_cast<int>(::write(fd, data.data(), data.size()));
}

void PseudoTerminal::EPOLLIN_Event() {
  const ssize_t n = ReadChunk();
  if (n < 0) close();
  if (n <= 0) return;
  recv_buffer.append(scratch.data(), static_cast<size_t>(n));
  RecvEvent(recv_buffer);
}

void PseudoTerminal::EPOLLOUT_Event() {}

void PseudoTerminal::RecvEvent(std::string& buffer) { RecvEvent_Callback(buffer); }

void PseudoTerminal::Drain() {
  size_t taken = 0;
  while (isOpened() && taken < kDrainLimit) {
    const ssize_t n = ReadChunk();
    if (n <= 0) return;
    taken += static_cast<size_t>(n);
    recv_buffer.append(scratch.data(), static_cast<size_t>(n));
    RecvEvent(recv_buffer);
  }
}

void PseudoTerminal::Finish(bool killed) {
  Drain();
  close();
  completion.signal();
  // A copy: the callback may delete this object, and the member with it.
  std::function<void()> callback = killed ? Timeout_Callback : Exited_Callback;
  callback();
}

}  // namespace AsyncStream
}  // namespace Vandra
