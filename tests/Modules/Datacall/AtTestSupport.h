#pragma once
// Helpers of the AT channel and modem query tests: clocks the test moves,
// a record of the unsolicited lines, and the station's end of a simulator
// port. The channel is process-wide and every test case runs in a process
// of its own, so the helpers are process-wide too.

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AtChannel.h"
#include "AtChannelSeams.h"

namespace at_test {

// Polls `done` until it holds; false after `seconds`.
inline bool Eventually(const std::function<bool()>& done, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A monotonic clock and a wall clock that move only when the test moves
// them; the channel's pauses move both (and take a millisecond of real time).
struct FakeClock {
  std::atomic<std::int64_t> mono{7 * 86400 * 1000LL};
  std::atomic<std::int64_t> wallMs{1709634030123LL};  // 2024-03-05 10:20:30.123 UTC
  std::atomic<int> pauses{0};
  std::function<void()> onPause;  // runs after each pause has moved the clocks

  void Install() {
    AtSeams seams;
    seams.monotonicMs = [this] { return mono.load(); };
    seams.wallClock = [this] {
      const std::int64_t ms = wallMs.load();
      return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    };
    seams.sleepMs = [this](std::int64_t ms) {
      mono += ms;
      wallMs += ms;
      ++pauses;
      if (onPause) onPause();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    at_set_seams(seams);
  }
};

// The one clock of the process: threads of the channel may read it until
// the process ends.
inline FakeClock& Clock() {
  static FakeClock* clock = new FakeClock();
  return *clock;
}

// Real clocks, with the channel's pauses skipped.
inline void InstallNoPauses() {
  AtSeams seams;
  seams.sleepMs = [](std::int64_t) {};
  at_set_seams(seams);
}

// The unsolicited lines, "line" or "line / second" for two-line reports.
class Unsolicited {
 public:
  static void Handler(const char* line, const char* second) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(second != nullptr ? std::string(line) + " / " + second : std::string(line));
  }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  static bool WaitFor(std::size_t count, double seconds = 10) {
    return Eventually([count] { return Lines().size() >= count; }, seconds);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string>* l = new std::vector<std::string>();
    return *l;
  }
};

// The station's end of a pty port: raw, as serial_open leaves it.
inline int OpenPort(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tty{};
  if (fd >= 0 && tcgetattr(fd, &tty) == 0) {
    cfmakeraw(&tty);
    tcsetattr(fd, TCSANOW, &tty);
  }
  return fd;
}

// A command sent on a thread of its own, so that the test can move the
// clocks, close the channel or hang up the modem while it waits.
class Pending {
 public:
  explicit Pending(std::function<int()> send) : thread_([this, send] { result_ = send(); }) {}
  ~Pending() {
    if (thread_.joinable()) thread_.join();
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // True when the command still waits a moment later.
  bool Waiting() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return result_.load() == kWaiting;
  }
  // The command's result, once it has ended.
  int Result() {
    if (thread_.joinable()) thread_.join();
    return result_.load();
  }

 private:
  static constexpr int kWaiting = 1;  // no sender returns it
  std::atomic<int> result_{kWaiting};
  std::thread thread_;
};

// The intermediate lines of a reply, in order.
inline std::vector<std::string> ReplyLines(const AtReply* reply) {
  std::vector<std::string> out;
  for (const AtReplyLine* line = reply != nullptr ? reply->lines : nullptr; line != nullptr; line = line->next)
    out.push_back(line->text);
  return out;
}

}  // namespace at_test
