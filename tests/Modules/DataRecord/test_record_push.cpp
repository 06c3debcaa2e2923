// The FTP push of closed recording files: remote names by the data time,
// every file of a set tried in order, one alert per failed file, a file
// broken off mid-transfer tried again until the server confirms all of it,
// and settings with control bytes never sent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "FileTestSupport.h"
#include "FtpTestServer.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "TestSupport.h"
#include "Vandra_SyncStream_FTP.h"

using namespace Vandra_Module;
using namespace station_test;
using Vandra::TimePoint;

namespace {

bool AwaitPushesDone(double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (DataRecord::PushesRunning() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Bytes(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

// Retries shortened for the test, restored after.
class PushSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    retries_ = DataRecord::PushRetries;
    pause_ = DataRecord::PushRetryPause_ms;
    DataRecord::PushRetries = 0;
    DataRecord::PushRetryPause_ms = 20;
    rule_ = DataRecord::PushBackoffRule;
    DataRecord::PushBackoffRule.first = 0.02;
    DataRecord::PushBackoffRule.longest = 0.2;
  }
  void TearDown() override {
    EXPECT_TRUE(AwaitPushesDone());
    DataRecord::PushRetries = retries_;
    DataRecord::PushRetryPause_ms = pause_;
    DataRecord::PushBackoffRule = rule_;
  }
  int retries_ = 0;
  int pause_ = 0;
  Vandra::Backoff::Rule rule_;
};

// A one-port FTP server whose first session breaks the data connection off
// after `cut` bytes and hangs up without a 226; later sessions store the
// whole file and confirm it.
class HangUpServer {
 public:
  explicit HangUpServer(std::size_t cut) : cut_(cut) {
    control_ = Listen(&port_);
    data_ = Listen(&dataPort_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HangUpServer() {
    stop_ = true;
    ::shutdown(control_, SHUT_RDWR);
    ::shutdown(data_, SHUT_RDWR);
    thread_.join();
    ::close(control_);
    ::close(data_);
  }
  int port() const { return port_; }
  int sessions() const { return sessions_; }
  std::string stored() const { return done_ ? stored_ : std::string(); }

 private:
  static int Listen(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }
  static void Say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  static bool Line(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return true;
      if (c != '\r') line += c;
    }
    return false;
  }
  void Serve() {
    while (!stop_) {
      const int c = ::accept(control_, nullptr, nullptr);
      if (c < 0) return;
      const int session = ++sessions_;
      Say(c, "220 ready\r\n");
      std::string line;
      while (Line(c, line)) {
        const std::string word = line.substr(0, line.find(' '));
        if (word == "USER") {
          Say(c, "331 password\r\n");
        } else if (word == "PASS") {
          Say(c, "230 in\r\n");
        } else if (word == "MKD") {
          Say(c, "257 made\r\n");
        } else if (word == "PASV") {
          Say(c, "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort_ / 256) + "," +
                     std::to_string(dataPort_ % 256) + ")\r\n");
        } else if (word == "STOR") {
          Say(c, "150 go\r\n");
          const int d = ::accept(data_, nullptr, nullptr);
          if (d < 0) break;
          std::string got;
          char buf[4096];
          for (;;) {
            const std::size_t want = session == 1 ? std::min(sizeof buf, cut_ - got.size()) : sizeof buf;
            if (want == 0) break;
            const ssize_t n = ::recv(d, buf, want, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
          }
          ::close(d);
          if (session == 1) break;  // gone mid-transfer: no 226
          stored_ = got;
          Say(c, "226 stored\r\n");
        } else if (word == "QUIT") {
          done_ = session > 1;
          Say(c, "221 bye\r\n");
          break;
        } else {
          Say(c, "200 ok\r\n");
        }
      }
      ::close(c);
    }
  }

  std::size_t cut_;
  int control_ = -1, data_ = -1, port_ = 0, dataPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::atomic<bool> done_{false};
  std::string stored_;
  std::thread thread_;
};

}  // namespace

TEST(RecordPushName, RemoteNameIsFolderDataDateAndBaseName) {
  // The last update inside a window that began 23:30 on 31 January.
  const TimePoint lastData = TimePoint::FromUTC(2024, 2, 1, 0, 29, 59, 0);
  const struct {
    const char* remote;
    const char* local;
    const char* expected;
  } cases[] = {
      {"data", "/mnt/mmc/mmcblk0/1-Rec/2024031/RINEX3/PemuGnss0312330.24O", "data/2024_02_01/PemuGnss0312330.24O"},
      {"", "/a/b.rtcm", "/2024_02_01/b.rtcm"},
      {"x/y", "C:\\rec\\f.dat", "x/y/2024_02_01/f.dat"},
      {"x", "bare.dat", "x/2024_02_01/bare.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataRecord::RemoteFileName(c.remote, lastData, c.local), c.expected) << c.local;
}

TEST_F(PushSettings, EveryFileOfASetIsTriedInOrderAndEachFailureAlertsOnce) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local("push-set");
  const char letters[] = {'O', 'N', 'G', 'L', 'C', 'J'};
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(local.file(std::string("PemuGnss0312330.24") + letters[i]));
    if (i != 1) ASSERT_TRUE(WriteFileBytes(paths.back(), Bytes(5000 + i, i)));  // N unreadable: missing
  }
  std::atomic<int> alerts{0};
  DataRecord::FTPPushJob job;
  job.paths = paths;
  job.ftp.Host = "127.0.0.1";
  job.ftp.Port = server.port();
  job.ftp.Username = "station";
  job.ftp.Password = "secret";
  job.ftp.RemotePath = "data";
  job.dataTime = TimePoint::FromUTC(2024, 2, 1, 0, 29, 59, 0);
  job.onError = [&] { ++alerts; };
  DataRecord::RunPush(job);

  EXPECT_EQ(alerts.load(), 1);
  std::vector<std::string> stores;
  for (const std::string& c : server.Commands())
    if (c.rfind("STOR ", 0) == 0) stores.push_back(c);
  const std::vector<std::string> expected = {
      "STOR data/2024_02_01/PemuGnss0312330.24O", "STOR data/2024_02_01/PemuGnss0312330.24G",
      "STOR data/2024_02_01/PemuGnss0312330.24L", "STOR data/2024_02_01/PemuGnss0312330.24C",
      "STOR data/2024_02_01/PemuGnss0312330.24J"};
  EXPECT_EQ(stores, expected);
  for (int i : {0, 2, 3, 4, 5})
    EXPECT_EQ(ReadFileBytes(server.file(std::string("data/2024_02_01/PemuGnss0312330.24") + letters[i])),
              Bytes(5000 + i, i));
}

TEST_F(PushSettings, AnUploadBrokenOffMidTransferIsRetriedUntilTheServerConfirmsIt) {
  const std::string bytes = Bytes(256 * 1024, 3);
  HangUpServer server(10000);
  TempDir local("push-retry");
  ASSERT_TRUE(WriteFileBytes(local.file("f.rtcm"), bytes));
  DataRecord::PushRetries = 2;
  std::atomic<int> alerts{0};
  DataRecord::FTPPushJob job;
  job.paths = {local.file("f.rtcm")};
  job.ftp.Port = server.port();
  job.ftp.Username = "u";
  job.ftp.RemotePath = "r";
  job.dataTime = TimePoint(1700000000LL);
  job.onError = [&] { ++alerts; };
  DataRecord::RunPush(job);

  EXPECT_EQ(alerts.load(), 1);  // the break is reported at once
  EXPECT_EQ(server.sessions(), 2);
  EXPECT_EQ(server.stored(), bytes);
  EXPECT_TRUE(FileExists(local.file("f.rtcm")));  // pushing never deletes the local copy
}

TEST_F(PushSettings, AGoneServerAlertsOncePerFileWhateverTheRetries) {
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);  // nothing listens there now
  }
  TempDir local("push-gone");
  ASSERT_TRUE(WriteFileBytes(local.file("a.24O"), "a"));
  ASSERT_TRUE(WriteFileBytes(local.file("a.24C"), "c"));
  DataRecord::PushRetries = 2;
  std::atomic<int> alerts{0};
  DataRecord::FTPPushJob job;
  job.paths = {local.file("a.24O"), local.file("a.24C")};
  job.ftp.Port = port;
  job.onError = [&] { ++alerts; };
  DataRecord::RunPush(job);
  EXPECT_EQ(alerts.load(), 2);
}

// A server that stores the file and then never finishes its confirmation:
// the reply's deadline (the test's own) fails the upload, which alerts and
// is tried again as any failed upload.
TEST_F(PushSettings, AServerThatStallsAfterTheFileIsRetriedAsAFailedUpload) {
  FtpTestServer::Options options;
  options.trickle = "226";
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local("push-stall");
  ASSERT_TRUE(WriteFileBytes(local.file("f.rtcm"), Bytes(5000, 1)));
  const std::int64_t deadline = Vandra::SyncStream::FTPClient::ReplyDeadline_ms;
  Vandra::SyncStream::FTPClient::ReplyDeadline_ms = 1000;
  DataRecord::PushRetries = 1;
  std::atomic<int> alerts{0};
  DataRecord::FTPPushJob job;
  job.paths = {local.file("f.rtcm")};
  job.ftp.Port = server.port();
  job.ftp.Username = "station";
  job.ftp.Password = "secret";
  job.ftp.RemotePath = "r";
  job.dataTime = TimePoint(1700000000LL);
  job.onError = [&] { ++alerts; };
  DataRecord::RunPush(job);
  Vandra::SyncStream::FTPClient::ReplyDeadline_ms = deadline;

  EXPECT_EQ(alerts.load(), 1);
  int stores = 0;
  for (const std::string& c : server.Commands())
    if (c.rfind("STOR ", 0) == 0) ++stores;
  EXPECT_EQ(stores, 2);
  EXPECT_TRUE(FileExists(local.file("f.rtcm")));
}

TEST_F(PushSettings, SettingsWithControlBytesAreNeverSent) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local("push-control");
  ASSERT_TRUE(WriteFileBytes(local.file("f.dat"), "x"));
  const struct {
    const char* user;
    const char* password;
    const char* remote;
  } cases[] = {{"station\r\nDELE f", "secret", "d"},
               {"station", "sec\nret", "d"},
               {"station", "secret", "d\x01x"},
               {"station", "secret", "d\r\nRMD /"}};
  for (const auto& c : cases) {
    std::atomic<int> alerts{0};
    DataRecord::FTPPushJob job;
    job.paths = {local.file("f.dat")};
    job.ftp.Port = server.port();
    job.ftp.Username = c.user;
    job.ftp.Password = c.password;
    job.ftp.RemotePath = c.remote;
    job.onError = [&] { ++alerts; };
    DataRecord::RunPush(job);
    EXPECT_EQ(alerts.load(), 1) << c.user << " " << c.remote;
  }
  EXPECT_TRUE(server.Commands().empty());
}

// A server refusing the login: every push to it waits longer than the one
// before (the waits a tenth of the station's here), and the log tells the
// run once, with the server's answer, however many files fail.
TEST_F(PushSettings, AServerRefusingTheLoginIsAskedLessAndLessOftenAndLoggedOnce) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  DataRecord::PushBackoffRule.first = 0.1;
  DataRecord::PushBackoffRule.longest = 6;
  DataRecord::PushRetries = 2;
  TempDir local("push-refused");
  DataRecord::FTPPushJob job;
  for (const char* name : {"a.dat", "b.dat"}) {
    job.paths.push_back(local.file(name));
    ASSERT_TRUE(WriteFileBytes(job.paths.back(), Bytes(100, 1)));
  }
  job.ftp.Host = "127.0.0.1";
  job.ftp.Port = server.port();
  job.ftp.Username = "station";
  job.ftp.Password = "wrong";
  job.ftp.RemotePath = "data";
  std::atomic<int> alerts{0};
  job.onError = [&] { ++alerts; };
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  DataRecord::RunPush(job);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Six logins (two files, three tries each), 0.1 + 0.2 + 0.4 + 0.8 + 1.6 s
  // apart at the least: at once before, now 2.5 s at the least.
  int logins = 0;
  for (const std::string& c : server.Commands()) logins += c.rfind("USER ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(logins, 6);
  EXPECT_GE(took, 0.8 * 3.1);
  EXPECT_EQ(alerts, 2);
  EXPECT_EQ(CountLines(log, "[FTPPush] upload to 127.0.0.1:" + std::to_string(server.port()) +
                                " failed: 登录失败: 530"),
            1);
  EXPECT_LE(FileLines(log), 3) << "the run's first line and one \"given up\" a file";
}

// Pushes that wait for a failing server try it one after the other, each
// after the wait the attempt before it earned, never all at the same moment.
TEST_F(PushSettings, PushesWaitingForAFailingServerTryItOneAtATime) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  DataRecord::PushBackoffRule.first = 0.3;
  DataRecord::PushBackoffRule.longest = 0.3;
  DataRecord::PushBackoffRule.jitter = 0;
  DataRecord::PushRetries = 0;
  TempDir local("push-one-at-a-time");
  auto job = [&](const std::string& name) {
    DataRecord::FTPPushJob j;
    j.paths = {local.file(name)};
    EXPECT_TRUE(WriteFileBytes(j.paths[0], Bytes(100, 1)));
    j.ftp.Host = "127.0.0.1";
    j.ftp.Port = server.port();
    j.ftp.Username = "station";
    j.ftp.Password = "wrong";
    j.ftp.RemotePath = "data";
    return j;
  };
  LogCapture log;
  DataRecord::RunPush(job("first.dat"));  // the server's first failure
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pushes;
  for (int i = 0; i < 4; ++i)
    pushes.emplace_back([&, i] { DataRecord::RunPush(job("f" + std::to_string(i) + ".dat")); });
  for (std::thread& t : pushes) t.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int logins = 0;
  for (const std::string& c : server.Commands()) logins += c.rfind("USER ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(logins, 5);
  // Four attempts, each 0.3 s after the one before failed; side by side
  // they would all have come once the first wait was over.
  EXPECT_GE(took, 4 * 0.3);
}
