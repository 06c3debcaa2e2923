#pragma once
// A stream of the event loop over a descriptor that the test made: records
// each handler call ("ERR", "IN", "OUT", "HUP") and then runs on_event.
// It owns the descriptor: close() deregisters and closes it. Loop thread only.

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Vandra_AsyncStream_IO.h"

namespace station_test {

class ProbeStream final : public Vandra::AsyncStream::IO {
 public:
  explicit ProbeStream(int descriptor, std::string stream_name = "Probe") : IO(std::move(stream_name)) {
    fd = descriptor;
  }
  ~ProbeStream() { close(); }

  std::vector<std::string> calls;
  std::function<void(const std::string&)> on_event;

  void open() override { Register(); }
  void close() override {
    if (fd > 0) {
      Deregister();
      ::close(fd);
      fd = -1;
    }
  }
  bool isOpened() override { return registered; }
  std::string read() override {
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  int write(std::string data) override { return static_cast<int>(::write(fd, data.data(), data.size())); }
  void EPOLLIN_Event() override { Note("IN"); }
  void EPOLLOUT_Event() override { Note("OUT"); }
  void EPOLLHUP_Event() override { Note("HUP"); }
  void EPOLLERR_Event() override { Note("ERR"); }

 private:
  void Note(const std::string& event) {
    calls.push_back(event);
    if (on_event) on_event(event);
  }
};

}  // namespace station_test
