// An NTRIP upload against a caster of the test's own on loopback: the login
// requests byte for byte, answers that accept or refuse, frames queued while
// the caster is away and what of them is still sent after an outage, NTRIP
// 2.0 chunks, settings that may not stand in a request, and the log never
// showing a credential.

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClockedFrames.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "ReceiverFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopTestSupport.h"
#include "ModuleOutputTest.h"
#include "NetPeer.h"
#include "NtripServer.h"
#include "NumberedFrames.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Three epochs of MSM4 a second apart.
const std::string kMsm4[] = {MsmFrame(1074, 200000000, 40), MsmFrame(1074, 200001000, 40), MsmFrame(1074, 200002000, 40)};
const std::string kEph = RTCM3Frame(RTCM3Payload(1077, 30));  // not in the preset

// The bare stream of an HTTP chunked body, decoded as a caster would; false
// when the framing is broken.
bool Dechunk(std::string body, std::string& out) {
  while (!body.empty()) {
    const size_t eol = body.find("\r\n");
    if (eol == std::string::npos) return false;
    const size_t size = std::stoul(body.substr(0, eol), nullptr, 16);
    if (body.size() < eol + 2 + size + 2 || body.compare(eol + 2 + size, 2, "\r\n") != 0) return false;
    out += body.substr(eol + 2, size);
    body.erase(0, eol + 2 + size + 2);
  }
  return true;
}

class UploadTest : public ModuleOutputTest<NtripServer> {
 protected:
  void SetUp() override {
    ModuleOutputTest<NtripServer>::SetUp();
    ArriveOnTheirOwnTime(module);  // the test feeds the board's epochs in a blink
  }
  // Accepts the upload's connection and reads its request (up to the empty line).
  int AcceptRequest(std::string& request) {
    int fd = -1;
    RunLoopUntil([&] {
      if (fd < 0) fd = listener.TryAccept();
      if (fd >= 0) request += ReadAll(fd);
      return request.find("\r\n\r\n") != std::string::npos;
    }, 5);
    fds.push_back(fd);
    return fd;
  }
  std::string ReadFor(int fd, size_t size) {
    std::string got;
    RunLoopUntil([&] {
      got += ReadAll(fd);
      return got.size() >= size;
    }, 5);
    return got;
  }
  void Enable(NtripServer& u, int version, const std::string& mount, const std::string& user,
              const std::string& password) {
    u.Enable = true;
    u.Port = listener.port();
    u.ntripVersion = static_cast<NtripVersion>(version);
    u.MountPoint = mount;
    u.Username = user;
    u.Password = password;
    u.Change();
  }

  TestListener listener;
};

}  // namespace

TEST_F(UploadTest, AnEmptySectionLoadsTheDefaultsAndInitSavesThemInOrder) {
  NtripServer& u = Make(2);
  EXPECT_FALSE(u.Enable);
  EXPECT_EQ(u.Host, "127.0.0.1");
  EXPECT_EQ(u.Port, 25001);
  EXPECT_EQ(u.ntripVersion, NtripVersion_1);
  EXPECT_EQ(u.MountPoint + u.Username + u.Password, "");
  EXPECT_EQ(u.filter.toJSON(), GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0).toJSON());
  Vandra::JSON saved = Vandra::JSON::Parse(ReadFileBytes(config.path()));
  const std::string section = saved["NtripServer-2"].dumpMinify();
  EXPECT_EQ(section.rfind("{\"Enable\" : false,\"Host\" : \"127.0.0.1\",\"Port\" : 25001,\"ntripVersion\" : 1,"
                          "\"MountPoint\" : \"\",\"Username\" : \"\",\"Password\" : \"\",\"filter\" : {",
                          0),
            0u)
      << section;
}

TEST_F(UploadTest, LoginRequestsAreExactAndNeverLogged) {
  struct Case {
    int version;
    std::string mount, user, password, request;
  };
  const std::vector<Case> cases = {
      {1, "MNT1", "", "s3cret", "SOURCE s3cret /MNT1\r\nSource-Agent: NTRIP NtripServerPOSIX/1.51\r\n\r\n"},
      {1, "", "", "s3cret", "SOURCE s3cret /\r\nSource-Agent: NTRIP NtripServerPOSIX/1.51\r\n\r\n"},
      {2, "MNT2", "user", "s3cret",
       "POST /MNT2 HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP "
       "NtripServerPOSIX/1.51\r\nConnection: keep-alive\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\nNtrip-STR:\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      {2, "", "", "",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP "
       "NtripServerPOSIX/1.51\r\nConnection: keep-alive\r\nAuthorization: Basic Og==\r\nNtrip-STR:\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    LogCapture log;
    NtripServer& u = Make(1);
    Enable(u, c.version, c.mount, c.user, c.password);
    std::string request;
    AcceptRequest(request);
    EXPECT_EQ(request, c.request);
    for (const auto& line : log.Lines()) {
      if (!c.password.empty()) EXPECT_EQ(line.console.find(c.password), std::string::npos) << line.console;
      EXPECT_EQ(line.console.find("dXNlcjpzM2NyZXQ="), std::string::npos) << line.console;
    }
    EXPECT_TRUE(log.Contains("******"));
    u.Enable = false;
    u.Change();
    EXPECT_TRUE(std::find(module.Filters.begin(), module.Filters.end(), &u.filter) == module.Filters.end());
  }
}

// Epochs the board skipped are logged as lost by the upload that wanted
// them, named with its mount point, how many and which (a day and time of
// the GPS week).
TEST_F(UploadTest, LostEpochsAreLoggedWithTheUploadsName) {
  NtripServer& u = Make(2);
  Enable(u, 2, "MNT", "u", "p");
  LogCapture log;
  Feed(kMsm4[0] + kMsm4[1] + kMsm4[2] + MsmFrame(1074, 200006000, 40));
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{"[Warning] NTRIP upload 2 (MNT): RTCM1074.B Message lost: 3 epochs of 1 s, "
                                               "Tue 07:33:23 GPS to Tue 07:33:25 GPS\n"});
  u.Enable = false;
  u.Change();
}

TEST_F(UploadTest, FramesQueuedWhileTheCasterIsAwayGoOutAfterTheLoginInChunksUnderVersion2) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    NtripServer& u = Make(1);
    Enable(u, version, "MNT", "u", "p");
    // Before the answer: queued, not sent; the filter picks the frames.
    Feed(kMsm4[0] + kEph + kMsm4[1]);
    std::string request;
    const int fd = AcceptRequest(request);
    RunLoopUntil([] { return false; }, 0.1);
    EXPECT_EQ(ReadAll(fd), "");
    WriteSome(fd, version == 1 ? "ICY 200 OK\r\n" : "HTTP/1.1 200 OK\r\n");
    ASSERT_TRUE(RunLoopUntil([&] { return u.client.logined; }, 5));
    Feed(kMsm4[2]);
    std::string body = ReadFor(fd, 3 * kMsm4[0].size() + (version == 2 ? 3 * 6 : 0));
    std::string stream = body;
    if (version == 2) {
      stream.clear();
      ASSERT_TRUE(Dechunk(body, stream)) << body;
      EXPECT_EQ(body.substr(0, 4), "2e\r\n");  // one frame (46 bytes), one chunk
    }
    EXPECT_EQ(stream, kMsm4[0] + kMsm4[1] + kMsm4[2]);
    u.Enable = false;
    u.Change();
  }
}

// Frames held while the caster is away go out after the next login only
// when they are at most 10 s old at the login (not at the connect: a caster
// may take seconds to answer), oldest first and none missing, then the live
// ones, under NTRIP 2.0 each still a chunk of its own; the older ones are
// dropped and told in one line. After three minutes away the first frame
// is 10 s old; after three seconds every held frame goes out. One frame
// comes each second of the test's clock, which stamps the queue; the
// caster answers the login two seconds after the connection.
TEST_F(UploadTest, AfterAnOutageOnlyFramesAtMostTenSecondsOldAtTheLoginGoOut) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    LogCapture log;
    NtripServer& u = Make(1);
    ClockedFrames frames;
    u.client.queue_clock = [&] { return frames.now; };
    TenthOfTheWaits(u.client.backoff);
    u.filter.clock = EveryUntimedMessagePasses();  // the test frames' epochs read 0
    const int port = FreePort();
    std::unique_ptr<TestListener> caster;
    int fd = -1;
    // The caster comes (again) and takes the login `wait` seconds later.
    auto start = [&](double wait) {
      caster.reset(new TestListener("127.0.0.1", port));
      ASSERT_TRUE(caster->ok());
      std::string request;
      ASSERT_TRUE(RunLoopUntil([&] {
        if (fd < 0) fd = caster->TryAccept();
        if (fd >= 0) request += ReadAll(fd);
        return request.find("\r\n\r\n") != std::string::npos;
      }, 30));
      frames.now += wait;
      WriteSome(fd, version == 1 ? "ICY 200 OK\r\n" : "HTTP/1.1 200 OK\r\n\r\n");
      ASSERT_TRUE(RunLoopUntil([&] { return u.client.logined; }, 5));
    };
    auto feed = [&](int n) { Feed(NumberedFrame(n)); };
    // What arrives until the frame numbered `last`, unchunked.
    auto arrivals = [&](int last) {
      std::string body;
      std::vector<int> numbers;
      RunLoopUntil([&] {
        body += ReadAll(fd);
        std::string stream = body;
        if (version == 2) {
          stream.clear();
          if (!Dechunk(body, stream)) return false;
        }
        numbers = FrameNumbers(stream);
        return !numbers.empty() && numbers.back() == last;
      }, 10);
      return numbers;
    };

    // The caster goes; the upload has seen it go.
    auto stop = [&] {
      ::close(fd);
      fd = -1;
      caster.reset();
      ASSERT_TRUE(RunLoopUntil([&] { return !u.client.connected; }, 10));
    };

    u.Enable = true;
    u.Port = port;
    u.ntripVersion = static_cast<NtripVersion>(version);
    u.MountPoint = "MNT";
    u.Change();
    start(0);
    frames.Feed(3, feed);
    EXPECT_EQ(arrivals(2), (std::vector<int>{0, 1, 2}));
    for (const int outage : {180, 3}) {
      SCOPED_TRACE(std::to_string(outage) + " s away");
      // The upload sends again at the login.
      const OutageSeen seen = frames.Outage(outage, stop, [&] { start(2); }, feed, arrivals);
      EXPECT_EQ(seen.got, frames.Current(seen.first, seen.back));
      ASSERT_FALSE(seen.got.empty());
      if (outage > 10) {
        EXPECT_EQ(frames.Age(seen.got.front(), seen.back), 10) << "the oldest frame sent after the outage";
        EXPECT_EQ(seen.got.front() - seen.first, 172);
        // 172 frames of 25 bytes, under NTRIP 2.0 each in a chunk ("19\r\n" ... "\r\n").
        EXPECT_EQ(CountLines(log, std::string("[NtripServer-1] sending again after an outage: 172 held messages of ") +
                                      (version == 1 ? "4300" : "5332") +
                                      " bytes, 11.0 to 182.0 s old, dropped as older than 10 s"),
                  1);
      } else {
        EXPECT_EQ(seen.got.front(), seen.first) << "nothing dropped";
        EXPECT_EQ(frames.Age(seen.got.front(), seen.back), 5) << "three seconds away, two for the login";
      }
    }
    EXPECT_EQ(CountLines(log, "sending again after an outage"), 1) << "the short outage drops nothing";
    ::close(fd);
    u.Enable = false;
    u.Change();
  }
}

// The caster's status line alone decides, and it must end within the
// first 1000 bytes: "ICY 200 OK", "HTTP/1.x 200", or "OK" alone for a
// version-1 login. A refusal is followed by a pause, and what the caster
// said reaches the log escaped, binary bytes too.
TEST_F(UploadTest, OnlyAStatusLineThatSaysSoIsALoginAndARefusalIsFollowedByAPause) {
  struct Case {
    int version;
    std::string answer;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {1, "ICY 200 OK\r\n", true},
      {1, "HTTP/1.1 200 OK\r\n", true},
      {1, "OK\r\n", true},
      {2, "HTTP/1.0 200\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", true},
      {2, "ICY 200 OK\r\n", true},
      {2, "OK\r\n", false},
      {1, "ERROR - Bad Password\r\n", false},
      {1, "HTTP/1.1 401 Unauthorized ICY 200 OK\r\n", false},
      {1, "ERROR OK\r\n", false},
      {2, "HTTP/1.1 2000 OK\r\n", false},
      {1, std::string(1000, 'x') + "OK\r\n", false},
      {1, "ERROR\n01-00:00:00.000 [NtripServer-1] forged\r\n", false},
      {1, "\xd3\xfe binary\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    LogCapture log;
    NtripServer& u = Make(1);
    Enable(u, c.version, "MNT", "u", "p");
    std::string request;
    const int fd = AcceptRequest(request);
    // The answer in two pieces: judged once its line has ended.
    WriteSome(fd, c.answer.substr(0, 3));
    RunLoopUntil([] { return false; }, 0.05);
    WriteSome(fd, c.answer.substr(3));
    RunLoopUntil([&] { return u.client.logined || u.client.backoff.failures() > 0; }, 5);
    EXPECT_EQ(u.client.logined, c.accepted);
    // The caster's answer is logged, each of its line breaks and binary
    // bytes escaped.
    EXPECT_TRUE(log.Contains("Login Recv " + Vandra::FailureRun::Answer(c.answer.substr(0, 2))));
    for (const LogCapture::Line& line : log.Lines()) {
      if (line.file.find("Login Recv") == std::string::npos && line.file.find("refused") == std::string::npos) continue;
      EXPECT_EQ(line.file.find('\n'), line.file.size() - 1) << line.file;
      for (unsigned char ch : line.file) EXPECT_LT(ch, 0x80) << line.file;
    }
    if (!c.accepted) {
      EXPECT_TRUE(log.Contains("login refused: \""));
      // No new connection at once: the login client waits before asking again.
      RunLoopUntil([] { return false; }, 0.3);
      EXPECT_EQ(listener.TryAccept(), -1);
    }
    u.Enable = false;
    u.Change();
  }
}

// An upload whose caster was away for what stands for 40 s of a station
// (4 s here, its waits a tenth) is back within its longest wait (0.5 s
// here, 5 s on a station) of the caster's return, under either version;
// the caster that is back and refuses the login is asked again only after
// a refusal's longer wait.
TEST_F(UploadTest, AnUploadIsBackWithinItsLongestWaitOfItsCastersReturnARefusalWaitsLonger) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    LogCapture log;
    NtripServer& u = Make(1);
    TenthOfTheWaits(u.client.backoff);
    u.client.backoff.random = [] { return 0.5; };
    auto caster = std::make_unique<TestListener>();
    u.Enable = true;
    u.Port = caster->port();
    u.ntripVersion = static_cast<NtripVersion>(version);
    u.MountPoint = "MNT";
    u.Change();
    int fd = AcceptWhen(*caster, [&] { return u.client.connected; });
    ASSERT_GE(fd, 0);
    WriteSome(fd, version == 1 ? "ICY 200 OK\r\n" : "HTTP/1.1 200 OK\r\n\r\n");
    ASSERT_TRUE(RunLoopUntil([&] { return u.client.logined; }, 5));

    const double late = BackAfterAnOutage(caster, fd, 4.0, [&] { return u.client.connected; });
    fds.push_back(fd);
    ASSERT_GE(late, 0) << "not back within 10 s";
    EXPECT_GE(u.client.backoff.failures(), 6) << "the caster refused it all along";
    EXPECT_LE(late, u.client.backoff.rule.longest + 0.5);  // a busy machine's lag

    std::string request;
    ASSERT_TRUE(RunLoopUntil([&] {
      request += ReadAll(fd);
      return request.find("\r\n\r\n") != std::string::npos;
    }, 5));
    WriteSome(fd, version == 1 ? "ERROR - Bad Password\r\n" : "HTTP/1.1 401 Unauthorized\r\n\r\n");
    const std::string said = "login refused: ";
    ASSERT_TRUE(RunLoopUntil([&] { return log.Contains(said); }, 5));
    for (const std::string& body : log.Bodies()) {
      const size_t next = body.find("; next attempt in ");
      if (body.find(said) == std::string::npos || next == std::string::npos) continue;
      EXPECT_GT(std::atof(body.c_str() + next + 18), u.client.backoff.rule.longest) << body;
    }
    u.Enable = false;
    u.Change();
  }
}

TEST_F(UploadTest, AControlByteInAnyRequestValueKeepsTheUploadFromStarting) {
  const std::vector<std::pair<std::string, std::function<void(NtripServer&)>>> faults = {
      {"mount point", [](NtripServer& u) { u.MountPoint = "MNT\r\nX-Evil: 1"; }},
      {"host", [](NtripServer& u) { u.Host = "127.0.0.1\n"; }},
      {"user name", [](NtripServer& u) { u.Username = "a\x01"; }},
      {"password", [](NtripServer& u) { u.Password = "p\r\n"; }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.first);
    LogCapture log;
    NtripServer& u = Make(1);
    u.Enable = true;
    u.Port = listener.port();
    u.ntripVersion = NtripVersion_2;
    u.Host = "127.0.0.1";  // the section holds the last case's values
    u.MountPoint = "MNT";
    u.Username = "u";
    u.Password = "p";
    f.second(u);
    u.Change();
    EXPECT_FALSE(u.client.isOpened());
    EXPECT_TRUE(log.Contains("not started: the " + f.first + " holds a control byte"));
    EXPECT_TRUE(std::find(module.Filters.begin(), module.Filters.end(), &u.filter) == module.Filters.end());
    RunLoopUntil([] { return false; }, 0.05);
    EXPECT_EQ(listener.TryAccept(), -1);
  }
}

// A caster that takes the login and then sends: a few of its reads a
// period are shown on the console (never in the log file), each cut short,
// the rest counted; past what an HTTP caster's header lines need, the
// caster is given up as failed, logged once, and asked again later.
TEST_F(UploadTest, ACasterThatSendsAfterTheLoginIsShownBrieflyThenGivenUp) {
  LogCapture log;
  NtripServer& u = Make(2);
  double now = 100;
  u.client.dumpLog.clock = [&] { return now; };
  Enable(u, 1, "MNT", "u", "p");
  std::string request;
  const int fd = AcceptRequest(request);
  WriteSome(fd, "ICY 200 OK\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return u.client.logined; }, 5));

  // Each write is one read of the upload's: the loop runs between them.
  const std::string block(12, '\xAB');
  std::size_t sent = 0;
  auto unread = [&] {
    int n = 0;
    ioctl(u.client.fd, FIONREAD, &n);
    return n;
  };
  for (int n = 0; n < 300; ++n) {
    sent += WriteSome(fd, block);
    ASSERT_TRUE(RunLoopUntil([&] { return unread() == 0; }, 5));
  }
  ASSERT_LE(sent, NtripServer::NtripServer_TCPClient::kAfterLoginAllowance);
  int dumps = 0;
  for (const auto& line : log.Lines()) dumps += line.file.empty() ? 1 : 0;  // a hex dump: console only
  EXPECT_LE(CountLines(log, "] Recv "), 10);
  EXPECT_LE(dumps, 10);
  // The first count comes at once, the next a period on; together with the
  // reads shown they account for every byte.
  EXPECT_EQ(CountLines(log, "more reads from the caster"), 1);
  now += 10;
  WriteSome(fd, "x");
  ASSERT_TRUE(RunLoopUntil([&] { return CountLines(log, "more reads from the caster") == 2; }, 5));
  std::size_t shown = 0;
  std::size_t counted = 0;
  for (const std::string& body : log.Bodies()) {
    const std::size_t at = body.find("] Recv ");
    if (at != std::string::npos) shown += std::stoul(body.substr(at + 7));
    const std::size_t open = body.find("more reads from the caster (");
    if (open != std::string::npos) counted += std::stoul(body.substr(open + 28));
  }
  EXPECT_EQ(shown + counted, sent + 1);
  EXPECT_TRUE(u.client.logined && u.client.isConnected());

  // A caster that goes on sending is given up: one line, then a pause.
  const std::string flood(64 * 1024, '\xD3');
  RunLoopUntil([&] {
    WriteSome(fd, flood);
    return !u.client.connected;
  }, 5);
  EXPECT_FALSE(u.client.connected);
  EXPECT_EQ(u.client.backoff.failures(), 1);
  EXPECT_EQ(CountLines(log, "the caster sent more than 4096 bytes after the login; an upload expects none; next attempt in "),
            1);
  EXPECT_EQ(FileLines(log, "[NtripServer-2]") - FileLines(log, "SaveConfig") - FileLines(log, "LoadConfig"), 2)
      << "the login's line and the one of the failure";
  RunLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(listener.TryAccept(), -1);
  u.Enable = false;
  u.Change();
}
