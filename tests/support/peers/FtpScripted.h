#pragma once
// A scripted FTP control connection for tests of the FTP clients: the
// client's end of a socket pair, marked connected to 127.0.0.1, whose
// server side the test writes and reads byte for byte (split and
// multi-line replies, PASV texts, refusals, a server that hangs up).

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "NetPeer.h"
#include "Vandra_SyncStream_FTP.h"

namespace station_test {

class ScriptedControl {
 public:
  ScriptedControl() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    client.SetName("FTP_T");
    client.host = "127.0.0.1";
    client.port = 21;
    client.fd = sv[0];
    client.opened = true;
    server_ = sv[1];
  }
  ~ScriptedControl() {
    if (client.isOpened()) client.close();
    ::close(server_);
  }
  ScriptedControl(const ScriptedControl&) = delete;
  ScriptedControl& operator=(const ScriptedControl&) = delete;

  void Reply(const std::string& text) { ::send(server_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The server stops talking: every later read of the client ends at once.
  void HangUp() { shutdown(server_, SHUT_WR); }
  // What the client has sent so far.
  std::string Sent() { return station_test::ReadAll(server_); }

  // Waits for the client to send a text ending in `command` (10 s at most).
  bool AwaitCommand(const std::string& command) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received_.size() < command.size() ||
           received_.compare(received_.size() - command.size(), command.size(), command) != 0) {
      pollfd p{server_, POLLIN, 0};
      if (std::chrono::steady_clock::now() >= deadline || poll(&p, 1, 100) < 0) return false;
      received_ += station_test::ReadAll(server_);
    }
    return true;
  }
  // Waits until the client has read everything sent to it (10 s at most).
  bool AwaitClientRead() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int unread = 0;
      if (ioctl(client.fd, FIONREAD, &unread) == 0 && unread == 0) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Vandra::SyncStream::FTPClient client;

 private:
  int server_ = -1;
  std::string received_;
};

// The bytes of the next data connection the listener takes, up to its
// close (10 s at most for each wait).
inline std::string ReceiveData(TestListener& listener) {
  pollfd p{listener.fd(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return "<no data connection>";
  const int fd = listener.TryAccept();
  std::string out;
  for (;;) {
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 10000) != 1) break;
    bool closed = false;
    out += ReadAll(fd, &closed);
    if (closed) break;
  }
  ::close(fd);
  return out;
}

// Bytes that an ASCII-mode transfer or a text-minded client would change.
inline std::string BinaryBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  for (size_t i = 0; i + 1 < n; i += 97) {
    out[i] = '\r';
    out[i + 1] = '\n';
  }
  return out;
}

// "h1,h2,h3,h4,p1,p2" for an address text and a port.
inline std::string PassiveNumbers(const std::string& dotted, int port) {
  std::string out = dotted;
  for (char& c : out)
    if (c == '.') c = ',';
  return out + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

}  // namespace station_test
