#pragma once
// A real FTP server for tests: tests/support/peers/ftp_test_server.py (Debian's
// python3-pyftpdlib) on a free port of 127.0.0.1, serving a fresh folder.
//
//   station_test::FtpTestServer server;            // user "station", password "secret"
//   ASSERT_TRUE(server.ok()) << server.Diagnostics();
//   ... upload to 127.0.0.1:server.port() ...
//   EXPECT_EQ(station_test::ReadFileBytes(server.file("a/f.dat")), bytes);
//   server.Commands()   // the command lines the server received
//
// The server dies with the test (ScriptPeer.h).

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptPeer.h"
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
    int port = 0;                       // the control port; 0 for a free one
    std::string trickle;                // the reply with this code never ends: a byte every 20 ms
    int read_limit = 0;                 // a stored file's bytes a second; 0 for no limit
  };

  FtpTestServer() : FtpTestServer(Options()) {}
  explicit FtpTestServer(const Options& options) : dir_("ftp-test-server") {
    home_ = dir_.file("home");
    ::mkdir(home_.c_str(), 0755);
    const char* source = std::getenv("STATION_SOURCE_DIR");
    const std::string script = std::string(source != nullptr ? source : ".") + "/tests/support/peers/ftp_test_server.py";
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
    if (!options.trickle.empty()) {
      args.push_back("--trickle");
      args.push_back(options.trickle);
    }
    if (options.read_limit != 0) {
      args.push_back("--read-limit");
      args.push_back(std::to_string(options.read_limit));
    }
    if (options.port != 0) {
      args.push_back("--port");
      args.push_back(std::to_string(options.port));
    }

    peer_ = std::make_unique<ScriptPeer>(args, dir_.file("server.err"));
  }

  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  bool ok() const { return port() > 0; }
  int port() const { return peer_ ? peer_->port() : 0; }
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

  // Waits (up to `seconds`) until `sessions` sessions have ended; true when
  // they have. A test that runs several sessions on one server waits for
  // each by its number: the end of an earlier one is no sign of the next.
  bool AwaitDisconnect(double seconds = 30, std::size_t sessions = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      std::size_t ended = 0;
      for (const std::string& c : Commands())
        if (c == "DISCONNECT") ++ended;
      if (ended >= sessions) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TempDir dir_;
  std::string home_;
  std::unique_ptr<ScriptPeer> peer_;
};

}  // namespace station_test
