// Several threads on the one AT channel at once, with a modem of the test's
// own on a socket pair: senders race (each gets its reply or -2, never a
// reply of another), unsolicited lines interleave, and a close ends the
// last wait. Also run under ThreadSanitizer in its own build.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AtChannel.h"

namespace {

std::atomic<int> g_unsolicited{0};
void CountUnsolicited(const char*, const char*) { ++g_unsolicited; }

// Answers "AT+N=<k>" with "+N: <k>" and OK, a RING before every third;
// stops answering once `mute` is set.
void Modem(int fd, std::atomic<int>& answered, std::atomic<bool>& mute) {
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
      const std::string command = pending.substr(0, cr);
      pending.erase(0, cr + 1);
      if (mute) continue;
      std::string answer;
      if (answered % 3 == 0) answer += "\r\nRING\r\n";
      answer += "\r\n+N: " + command.substr(5) + "\r\n\r\nOK\r\n";
      ++answered;
      if (write(fd, answer.data(), answer.size()) < 0) return;
    }
  }
}

TEST(AtChannelThreads, SendersRaceAndEachGetsItsOwnReply) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::atomic<int> answered{0};
  std::atomic<bool> mute{false};
  std::thread modem(Modem, sv[1], std::ref(answered), std::ref(mute));
  ASSERT_EQ(at_open(sv[0], CountUnsolicited), 0);

  std::atomic<int> done{0}, refused{0}, wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string value = std::to_string(t * 1000 + i);
        AtReply* reply = nullptr;
        const int rc = at_send_command_singleline(("AT+N=" + value).c_str(), "+N:", &reply);
        if (rc == AT_OK) {
          ++done;
          if (reply->lines == nullptr || std::string(reply->lines->text) != "+N: " + value) ++wrong;
        } else if (rc == AT_ERROR_COMMAND_PENDING) {
          ++refused;
          std::this_thread::yield();
        } else {
          ++wrong;
        }
        at_response_free(reply);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(done.load() + refused.load(), 160);
  EXPECT_EQ(done.load(), answered.load());
  EXPECT_EQ(g_unsolicited.load(), (answered.load() + 2) / 3);

  // A close from another thread ends a wait that no answer would end.
  mute = true;
  std::atomic<int> last{1};
  std::thread waiting([&] { last = at_send_command("AT+N=0", nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  at_close();
  waiting.join();
  EXPECT_EQ(last.load(), AT_ERROR_CHANNEL_CLOSED);
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_CHANNEL_CLOSED);
  shutdown(sv[1], SHUT_RDWR);
  modem.join();
  close(sv[1]);
}

}  // namespace
