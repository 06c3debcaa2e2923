// The source-table fetch thread against a scripted caster of the test's own
// on loopback, with the shared records in the sandbox's IPC namespace and a
// stand-in of the start-up's source-table manager (start on 1, end on 4 and
// answer 2). Each case checks the monitor list and the saved file; the
// stream mode's bytes arrive on a pty standing for the board port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "LoopbackTools.h"
#include "PtyPair.h"
#include "SandboxRoot.h"
#include "ScriptedCaster.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_JSON.h"
#include "ntrip_sourcetable.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "uart.h"

using station_test::PutFile;
using station_test::ReadFileBytes;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

namespace {

using Step = station_test::ScriptedCaster::Step;
using CasterScript = station_test::ScriptedCaster::Script;
// The caster: plays one script per connection and logs what it received.
using Caster = station_test::ScriptedCaster;

// The condition is tested before the clock, so one that already holds returns true without a
// sleep. A time-out gives false and raises no test failure here; the caller has to assert on the
// result.
template <typename F>
bool Await(F done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The CAS and NET lines must give no list entry: from this table the list holds MP1, MP2 and
// MP3_LONG-NAME.x alone. The third name carries an underscore, a hyphen and a dot, and its line
// has an empty fifth field.
const char kTable3[] =
    "SOURCETABLE 200 OK\r\nServer: test caster\r\nContent-Type: text/plain\r\n\r\n"
    "CAS;caster.example;2101;Test;Org;0;DEU;50.0;8.0;0.0.0.0;0;http://example\r\n"
    "STR;MP1;Frankfurt;RTCM 3.2;1004(1);2;GPS;NET;DEU;50.1;8.6;0;0;sNTRIP;none;B;N;9600;\r\n"
    "NET;NET1;Org;B;N;http://a;http://b;mail;\r\n"
    "STR;MP2;Mainz;RTCM 3.2;1004(1);2;GPS;NET;DEU;50.0;8.3;0;0;sNTRIP;none;B;N;9600;\r\n"
    "STR;MP3_LONG-NAME.x;Wiesbaden;RTCM 3.3;;2;GPS+GLO;NET;DEU;50.1;8.2;0;0;sNTRIP;none;B;N;9600;\r\n"
    "ENDSOURCETABLE\r\n";

std::string StrLine(const std::string& name) {
  return "STR;" + name + ";Somewhere;RTCM 3.2;;2;GPS;NET;DEU;0;0;0;0;x;none;B;N;0;\r\n";
}

// A fetch runs on a real thread that gets the address of the fixture's client record and reports
// through a shared flag. A test therefore fills client before Start, leaves it alone while the
// thread runs, and ends the thread through Finish or DestroyNtripClientThread before it changes
// client again.
class SourceTableFetch : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    PutFile(At("/brimlab/test/.keep"), "");
    // The settings are a global that outlives a test. Without the reset the 60 s time-out of the
    // cancel test, or RecordWait from the retry test, would carry over into whatever runs next.
    NtripFetch_Settings = NtripFetchSettings{};
    // One second is well above the 0.2 s pauses in the scripts, so a pause is not taken for the
    // end, and well below the 10 s that Await allows, so the silence case still finishes in time.
    NtripFetch_Settings.ReceiveTimeoutMs = 1000;
    NtripFetch_Settings.PassLimitMs = 10000;
    NtripFetch_Settings.IdleStepMs = 20;
    std::memset(&client, 0, sizeof client);
    SetText(client.CasterAddr, "127.0.0.1");
    PutOldList();
    FirmwareSetNtripGetSourceTableFlag(0);
  }
  // A list from an earlier fetch.
  static void PutOldList() {
    char old[SourceTable_Lines][SourceTable_LineWidth] = {};
    std::strcpy(old[0], "OLD1");
    std::strcpy(old[1], "OLD2");
    FirmwareSetNtripSourceTable(old);
  }
  void TearDown() override {
    // A failed ASSERT can leave a test with the thread still running. It has to end before the
    // sandbox goes and before client, which it was given by pointer, is destroyed.
    if (ntrip_client_thread != 0) DestroyNtripClientThread();
    SandboxRootTest::TearDown();
  }

  // The array length is deduced from the field, so the copy stays inside it. A text as long as the
  // field or longer leaves no terminating zero; a shorter one is followed by zeros, so nothing of
  // an earlier value remains.
  template <std::size_t N>
  static void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
  }

  // The manager's part: start the thread on 1 ...
  void Start(int flag = 1) {
    FirmwareSetNtripGetSourceTableFlag(flag);
    ASSERT_EQ(ntrip_client_thread, pthread_t{});
    ASSERT_EQ(pthread_create(&ntrip_client_thread, nullptr, NtripClientRecv_Thread, &client), 0);
  }
  // ... and on 4 end it and answer 2.
  void Finish() {
    // Ending the thread earlier could cut the pass off before its list and file are complete. If
    // the wait fails, ASSERT_TRUE returns from Finish alone, and the calling test goes on with its
    // own checks.
    ASSERT_TRUE(Await([] { return FirmwareReadNtripGetSourceTableFlag() == 4; })) << "the fetch never finished";
    EXPECT_EQ(DestroyNtripClientThread(), 0);
    EXPECT_EQ(ntrip_client_thread, pthread_t{});
    EXPECT_EQ(sockfd, -1);
    FirmwareSetNtripGetSourceTableFlag(2);
  }
  void Fetch() {
    Start();
    Finish();
  }

  // One string comes back per slot, empty slots included, so a comparison with this list also
  // proves that nothing follows the last expected name. strnlen stops at the slot's width, so an
  // entry without a terminating zero is not read into its neighbour.
  static Lines MonitorList() {
    CorsMonitorPara monitor;
    std::memcpy(&monitor, shared_monitor, sizeof monitor);
    Lines names;
    for (const auto& entry : monitor.SourceTable) names.emplace_back(entry, strnlen(entry, SourceTable_LineWidth));
    return names;
  }
  static Lines Names(const Lines& first, size_t total = SourceTable_Lines) {
    Lines out = first;
    out.resize(total);
    return out;
  }
  std::string Saved() const { return ReadFileBytes(At(NtripSourceTable_File)); }

  std::string Request(bool version2) const {
    return std::string("GET / HTTP/1.1\r\nHost: ") + client.CasterAddr + "\r\n" +
           (version2 ? "Ntrip-Version: Ntrip/2.0\r\n" : "") +
           "User-Agent: NTRIP NtripClientPOSIX/1.50\r\nConnection: close\r\n\r\n";
  }

  station_test::TempDir dir;
  NtripClientUsr client;
};

}  // namespace

TEST_F(SourceTableFetch, AnswersBecomeTheSavedFileAndTheMonitorList) {
  std::string many = "SOURCETABLE 200 OK\r\n\r\n";
  Lines first200;
  // One line more than the list is expected to keep: M0 to M199 go into the list and M200 is left
  // out, yet the saved file must contain all 201 lines.
  for (int i = 0; i < 201; ++i) {
    many += StrLine("M" + std::to_string(i));
    if (i < 200) first200.push_back("M" + std::to_string(i));
  }
  many += "ENDSOURCETABLE\r\n";
  // The name is expected back as its first 63 characters. NEXT behind it shows that the rest of
  // the long name does not spill into the second slot.
  const std::string seventy(70, 'L');
  const std::string longName = "SOURCETABLE 200 OK\r\n\r\n" + StrLine(seventy) + StrLine("NEXT") + "ENDSOURCETABLE\r\n";
  const std::string table3 = kTable3;
  const size_t cut = table3.find("ENDSOURCE") + 6;  // "ENDSOU" | "RCETABLE"
  struct Case {
    const char* what;
    CasterScript script;
    std::string saved;
    Lines names;
  } cases[] = {
      {"three STR lines", {{"send", table3}, {"hold"}}, table3, Names({"MP1", "MP2", "MP3_LONG-NAME.x"})},
      {"201 STR lines", {{"send", many}, {"hold"}}, many, first200},
      {"a 70-character name", {{"send", longName}, {"hold"}}, longName, Names({seventy.substr(0, 63), "NEXT"})},
      // Not seen in either block: the fetch ends when the caster closes.
      {"ENDSOURCETABLE split over two blocks",
       {{"send", table3.substr(0, cut)}, {"sleep", "0.2"}, {"send", table3.substr(cut)}},
       table3,
       Names({"MP1", "MP2", "MP3_LONG-NAME.x"})},
      // No end and no close: the receive time-out ends it with what came.
      {"silence",
       {{"send", "SOURCETABLE 200 OK\r\n\r\n" + StrLine("S1") + StrLine("S2")}, {"hold"}},
       "SOURCETABLE 200 OK\r\n\r\n" + StrLine("S1") + StrLine("S2"),
       Names({"S1", "S2"})},
      {"a block beginning with a blank",
       {{"send", "SOURCETABLE 200 OK\r\n\r\n"},
        {"sleep", "0.2"},
        {"send", "  \r\n" + StrLine("B1") + "ENDSOURCETABLE\r\n"},
        {"hold"}},
       "SOURCETABLE 200 OK\r\n\r\n  \r\n" + StrLine("B1") + "ENDSOURCETABLE\r\n",
       Names({"B1"})},
  };
  // The cases share one sandbox, so each has to replace what the one before left. After the
  // silence case the list holds S1 and S2, and the next case expects B1 followed by empty slots.
  for (const Case& c : cases) {
    station_test::TempDir logs;
    Caster caster(logs, {c.script});
    ASSERT_GT(caster.port(), 0);
    client.ServerPort = caster.port();
    Fetch();
    EXPECT_EQ(Saved(), c.saved) << c.what;
    EXPECT_EQ(MonitorList(), c.names) << c.what;
    EXPECT_EQ(caster.Received(0), Request(false)) << c.what;
    EXPECT_TRUE(Await([&] { return caster.Ended(0); })) << c.what << ": the socket stayed open";
  }
}

TEST_F(SourceTableFetch, RequestsAreByteExactAndCarryNoCredentials) {
  // Request contains neither these credentials nor the mount point, so any use of them in a
  // source-table request shows up as a difference.
  SetText(client.UserName, "alice");
  SetText(client.UserPwd, "s3cret");
  SetText(client.MountPoint, "MP1");
  for (bool version2 : {false, true}) {
    for (const char* address : {"127.0.0.1", "localhost"}) {
      station_test::TempDir logs;
      Caster caster(logs, {{{"send", kTable3}}});
      client.ServerPort = caster.port();
      client.ClientVersion = version2 ? 1 : 0;
      SetText(client.CasterAddr, address);
      station_test::LogCapture log;
      Fetch();
      EXPECT_EQ(caster.Received(0), Request(version2)) << address;
      EXPECT_EQ(MonitorList(), Names({"MP1", "MP2", "MP3_LONG-NAME.x"}));
    }
  }
}

// A pass that fails treats its two outputs differently: the monitor list is emptied, while the
// file keeps the last good answer. It must still set the flag to 4, or Finish would run into its
// time-out.
TEST_F(SourceTableFetch, AFailedPassEmptiesTheListKeepsTheFileAndStillAcknowledges) {
  PutFile(At(NtripSourceTable_File), "the last answer\r\n");
  // A port bound but not listening: connections are refused.
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is 0, so the kernel picks a free port and BoundPort reads it back. The socket stays
  // open until the end of the test, which keeps the number from going to another program while
  // refusals are expected on it.
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  const int unused = station_test::BoundPort(bound);
  struct Case {
    const char* what;
    const char* address;
    int port;
    const char* logged;
  } cases[] = {
      {"unresolvable name", "caster.invalid", 2101, "server name lookup failed for 'caster.invalid'"},
      {"refused port", "127.0.0.1", unused, "Connection refused"},
      {"port 0", "127.0.0.1", 0, "port 0 cannot be resolved"},
  };
  for (const Case& c : cases) {
    // The pass before has already emptied the list, so it is filled again; otherwise the check
    // below would hold even if this pass did nothing.
    PutOldList();
    SetText(client.CasterAddr, c.address);
    client.ServerPort = c.port;
    station_test::LogCapture log;
    Fetch();
    EXPECT_EQ(MonitorList(), Names({})) << c.what;
    EXPECT_EQ(Saved(), "the last answer\r\n") << c.what;
    EXPECT_TRUE(log.Contains(c.logged)) << c.what;
  }
  // The failure of the last request does not hold up the next one.
  station_test::TempDir logs;
  Caster caster(logs, {{{"send", kTable3}}});
  client.ServerPort = caster.port();
  Fetch();
  EXPECT_EQ(MonitorList(), Names({"MP1", "MP2", "MP3_LONG-NAME.x"}));
  close(bound);
}

TEST_F(SourceTableFetch, OnlyAControlByteThatWouldStandInTheRequestStopsIt) {
  // User name and mount point end at a line end; the source-table request
  // carries neither, and the stream mode sends the user name in Base64.
  // What stands in a request line as text must hold no control byte.
  struct Case {
    const char* what;
    void (*spoil)(NtripClientUsr&);
    const char* refused;  // null: the fetch goes through
    bool streamMode;
  } cases[] = {
      {"address", [](NtripClientUsr& c) { SetText(c.CasterAddr, "127.0.0.1\r\nX-Evil: 1"); }, "caster address", false},
      {"user name ended by CR LF", [](NtripClientUsr& c) { SetText(c.UserName, "alice\r\n"); }, nullptr, false},
      {"user name with a line break", [](NtripClientUsr& c) { SetText(c.UserName, "al\nice"); }, nullptr, false},
      {"user name with a tab", [](NtripClientUsr& c) { SetText(c.UserName, "al\tice"); }, nullptr, false},
      {"mount point with a CR", [](NtripClientUsr& c) { SetText(c.MountPoint, "MP\r1"); }, nullptr, false},
      {"mount point with a tab", [](NtripClientUsr& c) { SetText(c.MountPoint, "M\tP1"); }, nullptr, false},
      {"stream mode, mount point with a tab", [](NtripClientUsr& c) { SetText(c.MountPoint, "M\tP1"); },
       "mount point", true},
  };
  for (const Case& c : cases) {
    station_test::TempDir logs;
    Caster caster(logs, {{{"send", kTable3}}});
    client.ServerPort = caster.port();
    // Copied before the spoiling and put back after Finish, when the thread has ended, so that the
    // bad field of one case does not reach the next.
    NtripClientUsr saved = client;
    c.spoil(client);
    client.ClientEnable = c.streamMode ? 1 : 0;
    station_test::LogCapture log;
    if (c.streamMode) {
      Start(0);
      Finish();
    } else {
      Fetch();
    }
    client = saved;
    if (c.refused != nullptr) {
      if (!c.streamMode) EXPECT_EQ(MonitorList(), Names({})) << c.what;
      EXPECT_TRUE(log.Contains(std::string("the ") + c.refused + " holds a control byte")) << c.what;
      // The text has to be checked before the connection is made: the caster is listening, but
      // must not have been reached.
      EXPECT_FALSE(caster.Connected(0)) << c.what;
    } else {
      EXPECT_EQ(MonitorList(), Names({"MP1", "MP2", "MP3_LONG-NAME.x"})) << c.what;
      EXPECT_EQ(caster.Received(0), Request(false)) << c.what;
      EXPECT_FALSE(log.Contains("control byte")) << c.what;
    }
  }
}

// The console shows the caster's answer and the names it lists with their
// control bytes escaped: a line break in the answer starts no line there.
// The saved file and the list keep the bytes as they came.
TEST_F(SourceTableFetch, TheCastersTextsReachTheConsoleEscaped) {
  const std::string table = "SOURCETABLE 200 OK\r\n\r\n" + StrLine("M\x1b[2JP") +
                            "\r\n01-00:00:00.000 [X] forged\r\nENDSOURCETABLE\r\n";
  station_test::TempDir logs;
  Caster caster(logs, {{{"send", table}, {"hold"}}});
  client.ServerPort = caster.port();
  std::string printed;
  Lines listed;
  {
    station_test::StdoutPipe out;
    Fetch();
    // Read between the two fetches, since the second one is refused and empties the list. The
    // saved file can wait, because a failed pass leaves it as the first fetch wrote it.
    listed = MonitorList();
    // An address that is refused is still shown, escaped.
    SetText(client.CasterAddr, "127.0.0.1\r\n01-00:00:00.000 [X] forged");
    Fetch();
    printed = out.Text();
  }
  EXPECT_EQ(Saved(), table);
  EXPECT_EQ(listed, Names({"M\x1b[2JP"}));
  EXPECT_NE(printed.find("\\x0d\\x0a\\x0d\\x0a01-00:00:00.000 [X] forged\\x0d\\x0aENDSOURCETABLE"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("SourceTable[0]:M\\x1b[2JP\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("server:127.0.0.1\\x0d\\x0a01-00:00:00.000 [X] forged\r\n"), std::string::npos) << printed;
  // The console's own line ends are real bytes, as the two searches above expect, so the search is
  // for a line feed directly before the forged time.
  EXPECT_EQ(printed.find("\n01-00:00:00.000"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
}

TEST_F(SourceTableFetch, StreamModeRequestsTheMountPointWithoutItsLineEnd) {
  client.ClientEnable = 1;
  // The line end is cut off before the path is formed, so the request asks for /MP1. The user name
  // is cut before the Base64 step too: the board test further down expects the same Authorization
  // text from a name without a line end.
  SetText(client.MountPoint, "MP1\r\n");
  SetText(client.UserName, "alice\r\n");
  SetText(client.UserPwd, "s3cret");
  station_test::TempDir logs;
  Caster caster(logs, {{{"send", "ICY 200 OK\r\n"}, {"hold"}}});
  client.ServerPort = caster.port();
  Start(0);
  const std::string request =
      "GET /MP1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: NTRIP NtripClientPOSIX/1.50\r\nConnection: close"
      "\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n";
  EXPECT_TRUE(Await([&] { return caster.Received(0).size() >= request.size(); }));
  EXPECT_EQ(caster.Received(0).substr(0, request.size()), request);
  EXPECT_EQ(DestroyNtripClientThread(), 0);
  FirmwareSetNtripGetSourceTableFlag(0);
}

TEST_F(SourceTableFetch, CancellingAThreadBlockedInAReceiveClosesItsSocketOnce) {
  // With the fixture's 1 s the receive could time out by itself and the pass end normally. 60 s
  // makes sure that the thread is still inside it when it is cancelled.
  NtripFetch_Settings.ReceiveTimeoutMs = 60000;
  station_test::TempDir logs;
  Caster caster(logs, {{{"send", "SOURCETABLE 200 OK\r\n\r\n" + StrLine("X1")}, {"hold"}}});
  client.ServerPort = caster.port();
  Start();
  ASSERT_TRUE(Await([&] { return caster.Received(0) == Request(false); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the receive
  // Still 1: the pass has not acknowledged, so what follows is a real cancellation and not the
  // clean-up of a finished thread.
  EXPECT_EQ(FirmwareReadNtripGetSourceTableFlag(), 1);
  EXPECT_EQ(DestroyNtripClientThread(), 0);
  EXPECT_EQ(sockfd, -1);
  EXPECT_EQ(ntrip_client_thread, pthread_t{});
  EXPECT_TRUE(Await([&] { return caster.Ended(0); }));
  // A descriptor opened now takes the freed number and stays open: nothing
  // closes the old socket a second time.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
  EXPECT_EQ(DestroyNtripClientThread(), ESRCH) << "no thread";
}

namespace {

// The board's port: a pty whose station side is raw, so the bytes arrive as
// they were written.
class BoardPort {
 public:
  BoardPort() {
    fd_ = open(pty_.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    tcgetattr(fd_, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
    fd_GnssPortB = fd_;
  }
  ~BoardPort() {
    fd_GnssPortB = -1;
    close(fd_);
  }
  // What the board received, waiting until `size` bytes came.
  std::string Read(size_t size) {
    std::string out;
    Await([&] {
      char buffer[4096];
      pollfd p{pty_.board, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        const ssize_t n = read(pty_.board, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
      }
      return out.size() >= size;
    });
    return out;
  }

 private:
  station_test::PtyPair pty_;
  int fd_ = -1;
};

std::vector<unsigned> waits;
std::mutex waits_lock;

// Takes the place of the real wait, so steps of 1, 2 and 4 s cost about a millisecond each while
// the requested lengths are kept. The inner block releases the lock before usleep, so a thread
// cancelled there does not hold it and the test can read the list meanwhile.
void RecordWait(unsigned milliseconds) {
  {
    std::lock_guard<std::mutex> hold(waits_lock);
    waits.push_back(milliseconds);
  }
  usleep(1000);  // a cancellation point, as the real wait is
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(SourceTableFetch, StreamModePassesTheCastersBytesToTheBoardAndSendsTheGga) {
  const std::string gga = "$GPGGA,120000.00,3015.0000,N,12030.0000,E,1,08,1.0,10.0,M,0.0,M,,*5B\r\n";
  FirmwareSetNmeaGgaMsg(gga.c_str());
  client.ClientEnable = 1;
  SetText(client.MountPoint, "MP1/extra");
  SetText(client.UserName, "alice");
  SetText(client.UserPwd, "s3cret\r\nrest");
  const std::string authorization = "\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n";
  struct Case {
    const char* what;
    bool version2;
    CasterScript script;
    // In the chunked case the second size line says 6 and carries an extension that must be
    // ignored. The sixth payload byte is itself a CR, directly before the CR LF that closes the
    // chunk, so the data has to be cut by count and not at the first CR. The s suffix keeps the
    // zero bytes in the literals.
    std::string board;
  } cases[] = {
      {"NTRIP 2.0, chunked",
       true,
       {{"send", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
        {"sleep", "0.2"},
        {"send", "6;ext=1\r\n\xd3\x00\x13\x3e\xd7\r\r\n"s},
        {"sleep", "0.2"},
        {"send", "0\r\n\r\n"},
        {"hold"}},
       "hello\xd3\x00\x13\x3e\xd7\r"s},
      {"NTRIP 2.0, plain",
       true,
       {{"send", "HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n"},
        {"sleep", "0.2"},
        {"send", "\xd3\x00\x01\x02"s},
        {"hold"}},
       "\xd3\x00\x01\x02"s},
      {"NTRIP 1.0",
       false,
       {{"send", "ICY 200 OK\r\n"}, {"sleep", "0.2"}, {"send", "RTCM bytes"}, {"hold"}},
       "RTCM bytes"},
  };
  for (const Case& c : cases) {
    BoardPort board;
    station_test::TempDir logs;
    Caster caster(logs, {c.script});
    client.ServerPort = caster.port();
    client.ClientVersion = c.version2 ? 1 : 0;
    Start(0);
    EXPECT_EQ(board.Read(c.board.size()), c.board) << c.what;
    // Two copies are demanded to show that the sentence is sent again during the stream, not just
    // once behind the request.
    ASSERT_TRUE(Await([&] { return Count(caster.Received(0), gga) >= 2; })) << c.what;
    const std::string request = "GET /MP1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                std::string(c.version2 ? "Ntrip-Version: Ntrip/2.0\r\n" : "") +
                                "User-Agent: NTRIP NtripClientPOSIX/1.50\r\nConnection: close" + authorization;
    EXPECT_EQ(caster.Received(0).substr(0, request.size() + gga.size()), request + gga) << c.what;
    // Cancelled while blocked in a receive of the held connection.
    EXPECT_EQ(DestroyNtripClientThread(), 0) << c.what;
    EXPECT_EQ(sockfd, -1);
    EXPECT_TRUE(Await([&] { return caster.Ended(0); })) << c.what;
    FirmwareSetNtripGetSourceTableFlag(0);
  }
}

TEST_F(SourceTableFetch, StreamModeRefusalsEndThePassAndRetriesWaitLonger) {
  client.ClientEnable = 1;
  SetText(client.MountPoint, "MP1");
  NtripFetch_Settings.Wait = RecordWait;
  struct Case {
    const char* what;
    bool version2;
    std::string answer;
    // Connections and waits belong together: three waits lie between four connections, so seeing
    // the fourth connection, index 3, guarantees that the three waits were recorded.
    size_t connections;  // before the thread gives up or the test ends it
    std::vector<unsigned> delays;
  } cases[] = {
      {"nothing at all", false, "", 4, {1000, 2000, 4000}},
      {"a source table", false, kTable3, 4, {1000, 2000, 4000}},
      {"no gnss/data", true, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ndata", 4, {1000, 2000, 4000}},
      {"NTRIP 2.0 answered in 1.0", true, "ICY 200 OK\r\ndata", 1, {}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(waits_lock);
      waits.clear();
    }
    BoardPort board;
    station_test::TempDir logs;
    Caster caster(logs, {{{"send", c.answer}}});
    client.ServerPort = caster.port();
    client.ClientVersion = c.version2 ? 1 : 0;
    Start(0);
    if (c.delays.empty()) {
      // The failure flag ends the retries: the thread acknowledges.
      ASSERT_TRUE(Await([] { return FirmwareReadNtripGetSourceTableFlag() == 4; })) << c.what;
    } else {
      ASSERT_TRUE(Await([&] { return caster.Connected(static_cast<int>(c.connections) - 1); })) << c.what;
    }
    EXPECT_EQ(DestroyNtripClientThread(), 0);
    std::lock_guard<std::mutex> hold(waits_lock);
    // Doubling steps, each moved by at most a fifth.
    ASSERT_GE(waits.size(), c.delays.size()) << c.what;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      // For 1000, 2000 and 4000 the allowed ranges are 800 to 1200, 1600 to 2400 and 3200 to 4800.
      // They do not touch, so a wait that failed to double falls outside.
      EXPECT_GE(waits[i], c.delays[i] * 4 / 5) << c.what << " wait " << i;
      EXPECT_LE(waits[i], c.delays[i] * 6 / 5) << c.what << " wait " << i;
    }
    // Connections count from 0, so index 1 would be a second attempt. The retrying cases are left
    // out, since a further connection is normal there.
    if (c.delays.empty()) EXPECT_FALSE(caster.Connected(static_cast<int>(c.connections))) << c.what;
    EXPECT_EQ(board.Read(0), "") << c.what;
    FirmwareSetNtripGetSourceTableFlag(0);
  }
}
