#pragma once
// A real FTP server for tests: tests/support/ftp_test_server.py (Debian's
// python3-pyftpdlib) on a free port of 127.0.0.1, serving a fresh folder.
//
//   station_test::FtpTestServer server;            // user "station", password "secret"
//   ASSERT_TRUE(server.ok()) << server.Diagnostics();
//   ... upload to 127.0.0.1:server.port() ...
//   EXPECT_EQ(station_test::ReadFileBytes(server.file("a/f.dat")), bytes);
//   server.Commands()   // the command lines the server received
//
// The server dies with the test: it is killed when the object goes, when
// the test process ends (parent-death signal) and when its standard input
// (a pipe from the test) closes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace station_test {

class FtpTestServer {
 public:
  struct Options {
    std::string user = "station";
    std::string password = "secret";
    std::string perm = "elradfmw";
    std::string masquerade;  // the address PASV replies name, "" for the real one
    bool noisy = false;      // multi-line replies with misleading codes in the text
    bool refuse_quit = false;
    bool no_password = false;           // USER alone logs in (230)
    std::vector<std::string> refuse;    // commands answered 550 ("ALLO", "STOR")
  };

  FtpTestServer() : FtpTestServer(Options()) {}
  explicit FtpTestServer(const Options& options) : dir_("ftp-test-server") {
    home_ = dir_.file("home");
    ::mkdir(home_.c_str(), 0755);
    const char* source = std::getenv("STATION_SOURCE_DIR");
    const std::string script = std::string(source != nullptr ? source : ".") + "/tests/support/ftp_test_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script,       "--home",     home_,
                                     "--user",           options.user, "--password", options.password,
                                     "--perm",           options.perm, "--commands", dir_.file("commands.log")};
    if (!options.masquerade.empty()) {
      args.push_back("--masquerade");
      args.push_back(options.masquerade);
    }
    if (options.noisy) args.push_back("--noisy");
    if (options.refuse_quit) args.push_back("--refuse-quit");
    if (options.no_password) args.push_back("--no-password");
    for (const std::string& command : options.refuse) {
      args.push_back("--refuse");
      args.push_back(command);
    }

    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string errors = dir_.file("server.err");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    // "PORT <n>\n" within 30 s (a loaded machine starts Python slowly).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[64];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
  }

  ~FtpTestServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& home() const { return home_; }
  std::string file(const std::string& relative) const { return home_ + "/" + relative; }
  std::string Diagnostics() const { return "FTP test server did not start: " + ReadFileBytes(dir_.file("server.err")); }

  // Every command line received so far, in order ("DISCONNECT" ends a session).
  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(dir_.file("commands.log"));
    std::size_t from = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
      lines.push_back(text.substr(from, lf - from));
      from = lf + 1;
    }
    return lines;
  }

  // Waits (up to `seconds`) until a session has ended; true when one has.
  bool AwaitDisconnect(double seconds = 30) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      for (const std::string& c : Commands())
        if (c == "DISCONNECT") return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TempDir dir_;
  std::string home_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace station_test
