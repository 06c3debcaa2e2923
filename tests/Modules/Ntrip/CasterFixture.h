// A caster on loopback with plain sockets as its peers: the fixture of the
// caster's tests (a fresh caster per test on a free port, the loop run by
// the test) and the requests they make of it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CasterStart.h"
#include "LoopTestSupport.h"
#include "NtripCaster.h"
#include "TempConfigFile.h"
#include "Vandra_Utilities_Calc.h"

namespace station_test {

inline std::string Basic(const std::string& user, const std::string& pass) {
  return "Authorization: Basic " + Vandra::Utilities_Calc::Base64_Encode(user + ":" + pass) + "\r\n";
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

class CasterFixture : public ClientLoopTest {
 protected:
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    caster.Enable = false;
    caster.Change();
  }

  void Start(const std::string& user = "", const std::string& pass = "") {
    ASSERT_TRUE(StartCaster(caster, user, pass));
  }

  int Connect(const std::string& address = "127.0.0.1", int rcvbuf = 0) {
    sockaddr_storage addr{};
    const socklen_t len = MakeAddress(address, caster.Port, addr);
    const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    fds.push_back(fd);
    return fd;
  }

  void SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    ASSERT_TRUE(RunLoopUntil([&] {
      at += WriteSome(fd, bytes.substr(at));
      return at == bytes.size();
    }, 10));
  }

  // Runs the loop until `fd` has given `want` bytes (or ended); what came.
  std::string Read(int fd, size_t want, double seconds = 5, bool* closed = nullptr) {
    std::string got;
    bool ended = false;
    RunLoopUntil([&] {
      got += ReadAll(fd, &ended);
      return got.size() >= want || ended;
    }, seconds);
    if (closed != nullptr) *closed = ended;
    return got;
  }


  // A logged-in source of `mount` (NTRIP 1.0, the caster's password).
  int Source(const std::string& mount, const std::string& pass = "") {
    const int fd = Connect();
    SendAll(fd, "SOURCE " + pass + " /" + mount + "\r\nSource-Agent: NTRIP test\r\n\r\n");
    EXPECT_EQ(Read(fd, 17), "HTTP/1.1 200 OK\r\n");
    return fd;
  }

  int Client(const std::string& mount, const std::string& auth = "", int rcvbuf = 0) {
    const int fd = Connect("127.0.0.1", rcvbuf);
    SendAll(fd, "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n" + auth + "\r\n");
    EXPECT_EQ(Read(fd, 12), "ICY 200 OK\r\n");
    return fd;
  }

  // The answer to a source-table request (`extra`: header lines), read to
  // the end of the connection, which the caster must close behind it.
  std::string Table(const std::string& extra = "") {
    const int fd = Connect();
    SendAll(fd, "GET / HTTP/1.1\r\nUser-Agent: NTRIP test\r\n" + extra + "\r\n");
    bool ended = false;
    const std::string got = ReadToEnd(fd, ended);
    EXPECT_TRUE(ended) << "the connection stays open behind the table";
    return got;
  }

  TempConfigFile config;
  Vandra_Module::NtripCaster caster;
  std::vector<int> fds;
};

}  // namespace station_test
