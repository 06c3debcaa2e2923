// The FTP push of closed recording files: remote names by the data time,
// one queue per server worked by one thread, files tried with the settings
// of the moment until the server confirmed all of each, a wait between
// attempts that is the one the log names, files deleted by the folder's
// size limit leaving the queue, and settings with control bytes never sent.
// Against pyftpdlib on loopback (tests/support/peers/ftp_test_server.py).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "FileTestSupport.h"
#include "FileTree.h"
#include "FilterClock.h"
#include "FtpTestServer.h"
#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "ReceiverFrames.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_Utilities_Dir.h"

using namespace Vandra_Module;
using namespace station_test;
using Vandra::TimePoint;

namespace {

template <typename Condition>
bool Await(Condition done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool AwaitPushesDone(double seconds = 30) { return Await([] { return DataRecord::PushesRunning() == 0; }, seconds); }

std::string Bytes(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

// The queue of one server port, as it stands (empty when there is none).
DataRecord::PushServer ServerAt(int port) {
  for (const DataRecord::PushServer& s : DataRecord::PushServers())
    if (s.port == port) return s;
  return DataRecord::PushServer();
}

// A loopback port where nothing listens.
int DeadPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int Threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return n;
}

int Count(const std::vector<std::string>& commands, const std::string& prefix) {
  int n = 0;
  for (const std::string& c : commands) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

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

// The waits shortened, the queues' clock the test's own (frozen unless the
// test moves it), all restored after; every push has ended by then.
class PushQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    rule_ = DataRecord::PushBackoffRule;
    limit_ = DataRecord::PushQueueLimit;
    sweep_ = DataRecord::PushSweepSeconds;
    DataRecord::SetPushClock([this] { return now_.load(); });
  }
  void TearDown() override {
    EXPECT_TRUE(AwaitPushesDone());
    DataRecord::SetPushClock(nullptr);
    DataRecord::PushBackoffRule = rule_;
    DataRecord::PushQueueLimit = limit_;
    DataRecord::PushSweepSeconds = sweep_;
  }
  // Moves the queues' clock and lets them look at it.
  void Advance(double seconds) {
    now_ = now_ + seconds;
    DataRecord::WakePushes();
  }
  // A channel of its own (no receiver), pushing to `port` of loopback.
  static void PushTo(DataRecord& ch, int port, const std::string& password = "secret") {
    ch.FTPPut = {true, "127.0.0.1", port, "station", password, "data"};
  }

  std::atomic<double> now_{1000};
  Vandra::Backoff::Rule rule_;
  std::size_t limit_ = 0;
  double sweep_ = 0;
};

// A recording channel on a receiver fed frame by frame: 08:MM:SS of
// 2026-09-27 (GPS week 2438, day 270).
class PushChannel : public PushQueue {
 protected:
  void SetUp() override {
    PushQueue::SetUp();
    Vandra::Sysroot() = root.path();
    GNSS_Message_Type::Init();
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
    ArriveOnTheirOwnTime(module);  // the test feeds the board's minutes in a blink
    ASSERT_EQ(ch.Init("", 0, 0, 0), 0);
    ch.filter = GNSSMessage_Filter::Prase(Vandra::JSON::Parse(R"({"list":[{"ID":"BESTXYZ.B","interval":1}]})"));
    ch.Enable = true;
  }
  void TearDown() override {
    ch.FTPPut.Enable = false;  // what still waits leaves the queues
    ch.Change();
    PushQueue::TearDown();
    Vandra::Sysroot().clear();
  }
  static std::string Frame(int minute, int second) {
    return NovatelFrame(241, 2438, ((8 * 60 + minute) * 60 + second) * 1000,
                        BestXyzBody(-2267749.0, 5009154.0, 3221290.5));
  }
  void Feed(int minute, int second) {
    for (char c : Frame(minute, second)) module.Decode_Optimized(static_cast<unsigned char>(c));
  }
  // Every 5 s of minute m, from `from` on.
  void FeedMinute(int m, int from = 0) {
    for (int s = from; s < 60; s += 5) Feed(m, s);
  }
  std::string Local(int m) const { return ch.Path + "/2026270/RTCM/" + Name(m); }
  static std::string Name(int m) { return "PemuGnss27008" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ".rtcm"; }

  TempConfigFile config;
  TempDir root{"push-channel"};
  GNSS_Module module;
  T820Pro_DataRecord ch{1, &module};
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

// A password that was wrong while three files closed, then corrected: the
// files wait in the queue (one attempt, then the wait the failure earned),
// and the correction sends them at once with the new password, each once
// and whole, in their order, though each name was closed three times (20 s
// periods).
TEST_F(PushChannel, FilesRecordedWhileThePasswordWasWrongArriveOnceAndWholeWithTheCorrectedOne) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  PushTo(ch, server.port(), "wrong");
  ch.schedule.File_Interval = 20;
  ASSERT_EQ(ch.Change(), 0);
  std::atomic<int> alerts{0};
  ch.FTP_Put_Error_Callback = [&] { ++alerts; };

  for (int m = 0; m < 3; ++m) FeedMinute(m);
  Feed(3, 0);  // 08:02 is final now
  // The alert is raised once the failure is counted, outside the queue's
  // lock: it is waited for too.
  ASSERT_TRUE(Await([&] {
    return ServerAt(server.port()).waiting == 3 && ServerAt(server.port()).failures == 1 && alerts == 1;
  })) << ServerAt(server.port()).waiting << " waiting, " << alerts << " alerts";
  EXPECT_EQ(ServerAt(server.port()).attempts, 1u) << "the next attempt waits for the clock";

  Feed(3, 5);
  ch.FTPPut.Password = "secret";
  ASSERT_EQ(ch.Change(), 0);
  ASSERT_TRUE(AwaitPushesDone());
  FeedMinute(3, 10);
  Feed(4, 0);  // 08:03 is final now
  ASSERT_TRUE(AwaitPushesDone());

  // In the order they were recorded, though the failed one had gone to the
  // back of the queue.
  const std::vector<std::string> commands = server.Commands();
  std::vector<std::string> stores, expected;
  for (const std::string& c : commands)
    if (c.rfind("STOR ", 0) == 0) stores.push_back(c);
  for (int m = 0; m < 4; ++m) {
    expected.push_back("STOR data/2026_09_27/" + Name(m));
    EXPECT_EQ(ReadFileBytes(server.file("data/2026_09_27/" + Name(m))), ReadFileBytes(Local(m))) << Name(m);
  }
  EXPECT_EQ(stores, expected);
  EXPECT_EQ(Count(commands, "PASS"), 1 + 4) << "one refusal, then one login per file";
  EXPECT_EQ(alerts, 1);
}

// The push target changed while a minute's file is written: the file
// that waited for the old server goes to the new one at once, the
// recording goes on in its open file, which is not opened again, and that
// file reaches the new server once its minute is over, whole and once.
TEST_F(PushChannel, ANewTargetTakesTheWaitingFilesAndLeavesTheOpenOneWriting) {
  const int dead = DeadPort();
  PushTo(ch, dead);
  ASSERT_EQ(ch.Change(), 0);
  FeedMinute(0);
  Feed(1, 0);  // 08:00 is final: it waits for a server that is down
  ASSERT_TRUE(Await([&] { return ServerAt(dead).failures == 1; }));
  Feed(1, 5);

  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  LogCapture log;
  PushTo(ch, server.port());
  ASSERT_EQ(ch.Change(), 0);
  ASSERT_TRUE(AwaitPushesDone());
  EXPECT_EQ(ReadFileBytes(server.file("data/2026_09_27/" + Name(0))), ReadFileBytes(Local(0)));
  FeedMinute(1, 10);
  Feed(2, 0);
  ASSERT_TRUE(AwaitPushesDone());

  EXPECT_FALSE(log.Contains("FileRecorder Open"));
  EXPECT_EQ(ReadFileBytes(Local(1)).size(), 12 * Frame(0, 0).size());
  EXPECT_EQ(ReadFileBytes(server.file("data/2026_09_27/" + Name(1))), ReadFileBytes(Local(1)));
  EXPECT_EQ(Count(server.Commands(), "STOR data/2026_09_27/" + Name(1)), 1);
  EXPECT_EQ(ServerAt(dead).waiting, 0u);
}

// A server that is down while forty files close: one thread works the
// queue however many files wait, the queue keeps at most its limit (the
// oldest leave it, logged), and once the channel is set to a server that
// works, the files still waiting move there and arrive.
TEST_F(PushChannel, WhileTheServerIsDownThreadsAndQueueStayFlat) {
  DataRecord::PushQueueLimit = 6;
  const int dead = DeadPort();
  PushTo(ch, dead);
  ASSERT_EQ(ch.Change(), 0);
  LogCapture log;
  const int before = Threads();
  // The first file fails, and waits at the back of the queue.
  Feed(0, 0);
  Feed(0, 30);
  Feed(1, 0);
  ASSERT_TRUE(Await([&] { return ServerAt(dead).failures == 1; }));
  int most = 0;
  for (int m = 1; m < 40; ++m) {
    Feed(m, 0);
    Feed(m, 30);
    most = std::max(most, Threads());
    ASSERT_LE(ServerAt(dead).waiting, 6u) << m;
  }
  Feed(40, 0);
  EXPECT_LE(most, before + 1);
  EXPECT_EQ(ServerAt(dead).attempts, 1u);
  EXPECT_EQ(ServerAt(dead).waiting, 6u);
  EXPECT_EQ(CountLines(log, "dropped: 6 files wait for 127.0.0.1:" + std::to_string(dead) + " already"), 40 - 6);
  EXPECT_TRUE(log.Contains("FTP push of " + Local(0) + " dropped"));

  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  PushTo(ch, server.port());
  ASSERT_EQ(ch.Change(), 0);
  ASSERT_TRUE(AwaitPushesDone());
  EXPECT_EQ(ServerAt(dead).waiting, 0u);
  const std::vector<std::string> stored = Vandra::Utilities_Dir::ListDirFile(server.file("data/2026_09_27"));
  EXPECT_EQ(stored.size(), 6u);
  for (int m = 34; m < 40; ++m) EXPECT_EQ(ReadFileBytes(server.file("data/2026_09_27/" + Name(m))), ReadFileBytes(Local(m)));
}

// Files the folder's size limit deletes while they wait leave the queue,
// each with a line; the ones still on storage wait on.
TEST_F(PushChannel, AFileDeletedByTheSizeLimitLeavesTheQueueLogged) {
  DataRecord::PushSweepSeconds = 0.02;
  const int dead = DeadPort();
  PushTo(ch, dead);
  ch.MaxSize = 3 * 12 * Frame(0, 0).size() + 100;  // three minutes of the feed
  ASSERT_EQ(ch.Change(), 0);
  LogCapture log;
  for (int m = 0; m < 6; ++m) FeedMinute(m);
  Feed(6, 0);
  ASSERT_TRUE(Await([&] { return log.Contains("FTP push of " + Local(2) + " dropped: the file was deleted"); }))
      << "waiting " << ServerAt(dead).waiting;
  std::size_t left = 0;
  for (int m = 0; m < 6; ++m) left += FileExists(Local(m)) ? 1 : 0;
  EXPECT_LT(left, 6u);
  EXPECT_TRUE(Await([&] { return ServerAt(dead).waiting == left; })) << ServerAt(dead).waiting << " " << left;
  for (int m = 0; m < 6; ++m)
    EXPECT_EQ(log.Contains("FTP push of " + Local(m) + " dropped"), !FileExists(Local(m))) << Name(m);
}

// The wait the log names is the wait: no attempt before it is over, one
// as soon as it is, by the queues' own clock; the next wait is longer, and
// the run of refusals is logged once.
TEST_F(PushQueue, TheLoggedNextAttemptIsTheRealOne) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  DataRecord::PushBackoffRule.first = 4;
  TempDir local("push-next");
  ASSERT_TRUE(WriteFileBytes(local.file("a.rtcm"), "a"));
  DataRecord ch(1, nullptr);
  PushTo(ch, server.port(), "wrong");
  LogCapture log;
  ch.StartPush({local.file("a.rtcm")}, TimePoint(1700000000LL));
  ASSERT_TRUE(Await([&] { return ServerAt(server.port()).failures == 1; }));
  const std::string head = "530 Authentication failed.\\x0d\\x0a; next attempt in ";
  std::string said;
  for (const std::string& body : log.Bodies())
    if (body.find(head) != std::string::npos) said = body.substr(body.find(head) + head.size());
  ASSERT_FALSE(said.empty()) << "no failure line";
  const double wait = std::atof(said.c_str());
  EXPECT_NEAR(ServerAt(server.port()).nextAttempt - now_, wait, 0.05);
  EXPECT_GE(wait, 4 * 0.8);

  const std::uint64_t wakes = ServerAt(server.port()).wakes;
  Advance(wait - 0.1);
  ASSERT_TRUE(Await([&] { return ServerAt(server.port()).wakes > wakes; }));
  EXPECT_EQ(ServerAt(server.port()).attempts, 1u);
  Advance(0.15);
  ASSERT_TRUE(Await([&] { return ServerAt(server.port()).failures == 2; }));
  EXPECT_EQ(ServerAt(server.port()).attempts, 2u);
  // The same refusal again is counted, not logged; the wait grew.
  EXPECT_EQ(FileLines(log, "[FTPPush]"), 1);
  EXPECT_GT(ServerAt(server.port()).nextAttempt - now_, 8 * 0.8 - 0.01);

  // Push off: the file leaves the queue.
  ch.FTPPut.Enable = false;
  ch.ApplyPushSettings();
  EXPECT_TRUE(log.Contains("DataRecord-1: FTP push off: 1 closed files are no longer pushed"));
}

// A server that is away is asked again at least every 5 s, so that the
// push goes on within seconds of its return; one that says no (530, a
// wrong password) is asked less and less often, up to a minute apart.
TEST_F(PushQueue, AServerAwayIsAskedEveryFiveSecondsAtMostOneThatSaysNoLessOften) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  struct Case {
    const char* what;
    int port;
    const char* password;
    bool refused;
  };
  const Case cases[] = {{"away", DeadPort(), "secret", false}, {"says no", server.port(), "wrong", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir local("push-waits");
    ASSERT_TRUE(WriteFileBytes(local.file("a.rtcm"), "a"));
    DataRecord ch(1, nullptr);
    PushTo(ch, c.port, c.password);
    ch.StartPush({local.file("a.rtcm")}, TimePoint(1700000000LL));
    double longest = 0;
    for (int failures = 1; failures <= 7; ++failures) {
      ASSERT_TRUE(Await([&] { return ServerAt(c.port).failures == failures; })) << failures;
      const double wait = ServerAt(c.port).nextAttempt - now_;
      longest = std::max(longest, wait);
      Advance(wait + 0.01);
    }
    if (c.refused)
      EXPECT_GE(longest, 0.8 * 60) << "the seventh refusal in a row";
    else
      EXPECT_LE(longest, 5.0 + 1e-6);  // the wait is read back as next - now
    ch.FTPPut.Enable = false;
    ch.ApplyPushSettings();
  }
}

// The files of a set go in their order; a file gone from local storage is
// not tried, and leaves the queue with a line, not an alert.
TEST_F(PushQueue, EveryFileOfASetIsTriedInOrder) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local("push-set");
  const char letters[] = {'O', 'N', 'G', 'L', 'C', 'J'};
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(local.file(std::string("PemuGnss0312330.24") + letters[i]));
    if (i != 1) ASSERT_TRUE(WriteFileBytes(paths.back(), Bytes(5000 + i, i)));  // N: gone
  }
  DataRecord ch(1, nullptr);
  PushTo(ch, server.port());
  std::atomic<int> alerts{0};
  ch.FTP_Put_Error_Callback = [&] { ++alerts; };
  LogCapture log;
  ch.StartPush(paths, TimePoint::FromUTC(2024, 2, 1, 0, 29, 59, 0));
  ASSERT_TRUE(AwaitPushesDone());

  EXPECT_EQ(alerts.load(), 0);
  EXPECT_TRUE(log.Contains("FTP push of " + paths[1] + " dropped: the file was deleted from local storage"));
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

// A server that breaks a transfer off: the failure alerts once and the
// file is tried again once the wait it earned is over, until the server
// confirms all of it; the local copy stays.
TEST_F(PushQueue, AnUploadBrokenOffIsTriedAgainUntilTheServerConfirmsIt) {
  const std::string bytes = Bytes(256 * 1024, 3);
  HangUpServer server(10000);
  TempDir local("push-retry");
  ASSERT_TRUE(WriteFileBytes(local.file("f.rtcm"), bytes));
  DataRecord ch(1, nullptr);
  PushTo(ch, server.port());
  std::atomic<int> alerts{0};
  ch.FTP_Put_Error_Callback = [&] { ++alerts; };
  ch.StartPush({local.file("f.rtcm")}, TimePoint(1700000000LL));
  // The alert follows the counted failure, outside the queue's lock.
  ASSERT_TRUE(Await([&] { return ServerAt(server.port()).failures == 1 && alerts == 1; })) << alerts << " alerts";
  Advance(60);
  ASSERT_TRUE(AwaitPushesDone());
  EXPECT_EQ(alerts.load(), 1);
  EXPECT_EQ(server.sessions(), 2);
  EXPECT_EQ(server.stored(), bytes);
  EXPECT_TRUE(FileExists(local.file("f.rtcm")));
}

// A server that stores the file and then never finishes its confirmation:
// the reply's deadline (the test's own) fails the upload, which is tried
// again as any failed upload.
TEST_F(PushQueue, AServerThatStallsAfterTheFileIsTriedAgain) {
  FtpTestServer::Options options;
  options.trickle = "226";
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local("push-stall");
  ASSERT_TRUE(WriteFileBytes(local.file("f.rtcm"), Bytes(5000, 1)));
  const std::int64_t deadline = Vandra::SyncStream::FTPClient::ReplyDeadline_ms;
  Vandra::SyncStream::FTPClient::ReplyDeadline_ms = 1000;
  {
    DataRecord ch(1, nullptr);
    PushTo(ch, server.port());
    ch.StartPush({local.file("f.rtcm")}, TimePoint(1700000000LL));
    ASSERT_TRUE(Await([&] { return ServerAt(server.port()).failures == 1; }));
    Advance(60);
    EXPECT_TRUE(Await([&] { return ServerAt(server.port()).failures == 2; }));
  }
  Vandra::SyncStream::FTPClient::ReplyDeadline_ms = deadline;
  EXPECT_EQ(Count(server.Commands(), "STOR "), 2);
}

TEST_F(PushQueue, SettingsWithControlBytesAreNeverSent) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempConfigFile config;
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
    DataRecord ch(1, nullptr);
    ch.FTPPut = {true, "127.0.0.1", server.port(), c.user, c.password, c.remote};
    std::atomic<int> alerts{0};
    ch.FTP_Put_Error_Callback = [&] { ++alerts; };
    ch.StartPush({local.file("f.dat")}, TimePoint(1700000000LL));
    EXPECT_TRUE(Await([&] { return alerts == 1; })) << c.user << " " << c.remote;
  }  // each channel takes its file out of the queue as it goes
  EXPECT_TRUE(server.Commands().empty());
}
