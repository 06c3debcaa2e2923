#pragma once
// A pseudo-terminal pair standing in for the board's serial port: the code
// under test opens `port` (the slave device path) as it would "/dev/ttyS3";
// the test plays the board on the master descriptor `board`, which is left
// blocking and raw. The test owns both; Hangup() closes the board's side.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

namespace station_test {

class PtyPair {
 public:
  PtyPair() {
    board = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[PATH_MAX];
    if (board < 0 || grantpt(board) != 0 || unlockpt(board) != 0 || ptsname_r(board, path, sizeof path) != 0) {
      Hangup();
      return;
    }
    port = path;
  }
  ~PtyPair() { Hangup(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return board >= 0 && !port.empty(); }

  // Writes all of `data` as the board (blocking).
  bool Send(const std::string& data) const {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(board, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly `count` bytes as the board (blocking); fewer on an error.
  std::string Receive(size_t count) const {
    std::string out;
    char chunk[4096];
    while (out.size() < count) {
      ssize_t n = ::read(board, chunk, std::min(sizeof chunk, count - out.size()));
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  void Hangup() {
    if (board >= 0) ::close(board);
    board = -1;
  }

  int board = -1;
  std::string port;
};

}  // namespace station_test
