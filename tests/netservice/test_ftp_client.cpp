// The older code base's FTP client: uploads, login tests and receptions
// against a real FTP server on loopback (pyftpdlib), a scripted server where
// the server's wording matters, and the descriptor copies on files.

#include "ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "FtpScripted.h"
#include "FtpTestServer.h"
#include "LogCapture.h"
#include "NetPeer.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Sysroot.h"

using station_test::BinaryBytes;
using station_test::FtpTestServer;
using station_test::PassiveNumbers;
using station_test::ReadFileBytes;
using station_test::ScriptedControl;
using station_test::TempDir;
using station_test::TestListener;
using station_test::WriteFileBytes;

namespace {

// The last component is the name that the STOR commands and the server's files are checked
// against.
const char kRecord[] = "/mnt/mmc/mmcblk0/Rec1/ABCD0341405.24O";

// Keeps the order of the commands, so a result can be compared with a whole expected list as well
// as counted.
std::vector<std::string> Starting(const std::vector<std::string>& commands, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : commands)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// A station root (board paths of local files lie under it) and a short
// pause between connect attempts.
class LegacyFtp : public ::testing::Test {
 protected:
  // Both settings are globals that outlive the test. The pause matters for a put that meets a
  // closed port: it tries 15 times, which would take many seconds at the usual 1000 ms.
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    FtpConnectPauseMs = 1;
  }
  // Puts the globals back, so that later tests in the same process see neither a deleted folder as
  // root nor the short pause.
  void TearDown() override {
    Vandra::Sysroot().clear();
    FtpConnectPauseMs = 1000;
  }
  // Writes a file at a board path under the root.
  void Local(const std::string& board, const std::string& bytes) {
    Vandra::AsyncStream::File::MakeDirs(Vandra::AsyncStream::File::GetPathName(At(board)));
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(WriteFileBytes(At(board), bytes));
  }
  // Plain concatenation, so the board path has to begin with a slash.
  std::string At(const std::string& board) const { return root_.path() + board; }

  TempDir root_;
};

// A logged-in session on the test server, closed when it goes.
struct Session {
  // A constructor cannot report a failed login, so tests check `stream` for null before they use
  // it.
  Session(int port, const char* password = "secret") {
    info.user = "station";
    info.password = password;
    info.addr = str2sockaddr("127.0.0.1", port, 2);
    stream = ftp_login(&info);
  }
  // Runs after a failed ASSERT as well. The address belongs to the caller of str2sockaddr and is
  // released with free, once the session that used it is closed.
  ~Session() {
    ftp_close(stream);
    std::free(info.addr);
  }
  // A copy would close the stream and free the address a second time.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  FtpServerInfo info{};
  FtpStream* stream = nullptr;
};

// A one-connection FTP server that answers from a script on its own thread:
// the first reply at once, then one reply per command line received. A
// reply starting "<drain>" is sent without waiting for a command, once the
// data connection has ended; one starting "<reset>" answers its command
// after the data connection was reset; an empty reply hangs up.
class ScriptServer {
 public:
  ScriptServer() = default;
  // Destroying a thread that is still joinable ends the process, so a test that leaves early
  // through a failed ASSERT must still join here.
  ~ScriptServer() { Finish(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return control_.port(); }
  // Usable before Start, since the data listener has its port from construction. That lets a test
  // put the reply into the script it is about to hand over.
  std::string PassiveReply() const {
    return "227 Entering Passive Mode (" + PassiveNumbers("127.0.0.1", data_.port()) + ")\r\n";
  }
  // The script is stored before the thread exists. From then on the thread alone touches the
  // members it shares with the test until Finish has joined it, which is why there is no lock.
  void Start(std::vector<std::string> replies) {
    replies_ = std::move(replies);
    thread_ = std::thread([this] { Run(); });
  }
  // Waits for the session's end; the command lines it got.
  std::vector<std::string> Finish() {
    // The check allows a second call: the destructor calls Finish again after a test has already
    // done so.
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  // Read it only after Finish, because the server thread fills it.
  const std::string& data() const { return data_bytes_; }

 private:
  // The 10 s limit keeps a client that never connects from blocking the thread, and with it the
  // join in Finish, for ever. Returns -1 when the time runs out.
  static int AcceptWithin(TestListener& listener) {
    pollfd p{listener.fd(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    return listener.TryAccept();
  }
  // One command line (without CR LF); false when the client closed or was
  // silent for 10 s.
  bool ReadLine(int fd, std::string& line) {
    for (;;) {
      // Looks in the buffer before reading, since one read may bring several lines. With "TYPE
      // I\r\nPASV\r\n" pending, the first call returns "TYPE I" and the next returns "PASV"
      // without touching the socket.
      const std::size_t lf = pending_.find("\r\n");
      if (lf != std::string::npos) {
        line = pending_.substr(0, lf);
        pending_.erase(0, lf + 2);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      bool closed = false;
      pending_ += station_test::ReadAll(fd, &closed);
      // A complete line that arrived together with the close is still delivered by the next pass;
      // an unfinished one is dropped.
      if (closed && pending_.find("\r\n") == std::string::npos) return false;
    }
  }
  // Closes with a reset, the way a server that gives up on a transfer does.
  static void Reset(int fd) {
    // AcceptWithin gives -1 when no data connection came.
    if (fd < 0) return;
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of an orderly end, so the peer's later writes fail.
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
  }
  void Run() {
    const int fd = AcceptWithin(control_);
    if (fd < 0) return;
    // Reply 0 is the greeting and waits for nothing. Each later reply first takes one command
    // line, unless it is a drain, so a script must hold exactly one entry for every command the
    // client will send up to its end.
    for (std::size_t i = 0; i < replies_.size(); ++i) {
      std::string reply = replies_[i];
      if (reply.compare(0, 7, "<drain>") == 0) {
        // Blocks until the client has ended the data connection. No command is read here, because
        // the final reply of a transfer answers the end of the data and not a new command.
        data_bytes_ = station_test::ReceiveData(data_);
        reply.erase(0, 7);
      } else if (i > 0) {
        std::string line;
        if (!ReadLine(fd, line)) break;
        received_.push_back(line);
      }
      // Tested after the command was read: the STOR is recorded, the data connection is reset, and
      // only then does the 150 go out.
      if (reply.compare(0, 7, "<reset>") == 0) {
        Reset(AcceptWithin(data_));
        reply.erase(0, 7);
      }
      // Tested after the prefixes are removed, so a bare "<drain>" takes the data and then hangs
      // up without a final reply.
      if (reply.empty()) break;
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    // The sending side is shut down by now, so the client sees the end of the session. Reading
    // goes on until the client closes or falls silent, so that commands sent after the script's
    // end, such as an unexpected QUIT, still show up in the record.
    std::string line;
    while (ReadLine(fd, line)) received_.push_back(line);
    ::close(fd);
  }

  TestListener control_;
  TestListener data_;
  std::vector<std::string> replies_;
  std::vector<std::string> received_;
  // Bytes received but not yet handed out as a line; they carry over from one ReadLine to the
  // next.
  std::string pending_;
  std::string data_bytes_;
  std::thread thread_;
};

}  // namespace

// --- uploads to a real server ---------------------------------------------

TEST_F(LegacyFtp, PutCreatesEveryLevelOfTheRemoteFolderAndStoresTheRecord) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  const std::string bytes = BinaryBytes(250000);  // two whole chunks and a part
  Local(kRecord, bytes);
  struct Case {
    const char* remote;
    std::vector<std::string> mkd;
    std::string stor;
    std::string stored;
  };
  // One MKD goes out for each slash after the first character, holding the path up to that slash,
  // and a last one for the whole folder: "/a//b" gives "/a", "/a/" and "/a//b". The file name is
  // joined on with one more slash, hence "//" for the root and a leading "/" for the empty folder,
  // which needs no MKD.
  const std::vector<Case> cases = {
      {"data/rinex", {"MKD data", "MKD data/rinex"}, "STOR data/rinex/ABCD0341405.24O", "data/rinex/ABCD0341405.24O"},
      {"/", {"MKD /"}, "STOR //ABCD0341405.24O", "ABCD0341405.24O"},
      {"/a//b", {"MKD /a", "MKD /a/", "MKD /a//b"}, "STOR /a//b/ABCD0341405.24O", "a/b/ABCD0341405.24O"},
      {"", {}, "STOR /ABCD0341405.24O", "ABCD0341405.24O"},
  };
  std::size_t seen = 0, sessions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    ::unlink(server.file(c.stored).c_str());
    EXPECT_EQ(ftp_put("station", "secret", "127.0.0.1", server.port(), kRecord, c.remote), 0);
    // The "/" and "" cases end in the same server file. It is removed before each upload, so a
    // leftover from the case before cannot satisfy this check.
    EXPECT_EQ(ReadFileBytes(server.file(c.stored)), bytes);
    // The expected list ends with DISCONNECT, so the log may be read only once this session,
    // counted from 1, has ended.
    ASSERT_TRUE(server.AwaitDisconnect(30, ++sessions));
    std::vector<std::string> session = server.Commands();
    // The server's log grows over all sessions; the entries already checked are cut off the front.
    session.erase(session.begin(), session.begin() + static_cast<long>(seen));
    seen += session.size();
    std::vector<std::string> expected = {"USER station", "PASS secret", "TYPE I", "PASV"};
    expected.insert(expected.end(), c.mkd.begin(), c.mkd.end());
    // ALLO announces the size of the local file, 250000 bytes, before STOR. The passive connection
    // was asked for earlier, ahead of the folders.
    expected.insert(expected.end(), {"ALLO 250000", c.stor, "QUIT", "DISCONNECT"});
    EXPECT_EQ(session, expected);
  }
}

TEST_F(LegacyFtp, PutReachesTheServerWhateverTheGreetingAddressAndPortSay) {
  const std::string bytes = BinaryBytes(5000);
  Local(kRecord, bytes);
  struct Case {
    const char* what;
    FtpTestServer::Options options;
    bool port_in_host;
  };
  FtpTestServer::Options plain;
  FtpTestServer::Options noisy;  // every reply multi-line, the greeting too
  noisy.noisy = true;
  FtpTestServer::Options elsewhere;  // PASV names 127.0.0.2; only 127.0.0.1 listens
  elsewhere.masquerade = "127.0.0.2";
  const std::vector<Case> cases = {
      {"host:port beats the port argument", plain, true},
      {"multi-line replies", noisy, false},
      {"passive reply naming another host", elsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtpTestServer server(c.options);
    ASSERT_TRUE(server.ok()) << server.Diagnostics();
    const std::string host = c.port_in_host ? "127.0.0.1:" + std::to_string(server.port()) : "127.0.0.1";
    // With the port in the host text, the argument is deliberately a different one (21), so the
    // upload can succeed only if the host text wins.
    const int port = c.port_in_host ? 21 : server.port();
    EXPECT_EQ(ftp_put("station", "secret", host.c_str(), port, kRecord, "d"), 0);
    EXPECT_EQ(ReadFileBytes(server.file("d/ABCD0341405.24O")), bytes);
  }
}

TEST_F(LegacyFtp, AUserAnswered230IsNeverAskedForThePassword) {
  FtpTestServer::Options options;
  options.no_password = true;
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  Local(kRecord, "record");
  EXPECT_EQ(ftp_put("station", "unused", "127.0.0.1", server.port(), kRecord, "d"), 0);
  EXPECT_EQ(ReadFileBytes(server.file("d/ABCD0341405.24O")), "record");
  EXPECT_EQ(ftp_loginTry("station", "unused", "127.0.0.1", server.port()), 1);
  ASSERT_TRUE(server.AwaitDisconnect());
  // The log covers both the put and the login test, so neither may have sent a PASS. The two USER
  // lines below show that both sessions really took place.
  EXPECT_EQ(Starting(server.Commands(), "PASS"), std::vector<std::string>{});
  EXPECT_EQ(Starting(server.Commands(), "USER").size(), 2u);
}

TEST_F(LegacyFtp, PutGivesEachFailureItsOwnResult) {
  Local(kRecord, "record");
  struct Case {
    const char* what;
    std::vector<std::string> refuse;
    const char* user;
    const char* password;
    const char* host;  // null: the server's address
    const char* local;
    const char* remote;
    int result;
    bool stor_sent;
  };
  // Missing arguments give -1; an address that cannot be used or a login that fails gives -2; the
  // later steps have their own codes. The two line-break cases would smuggle a DELE command into
  // the session if the text were sent as it stands. The folder case reports STOR as refused
  // although no STOR ever reached the server, which is why its last field is false.
  const std::vector<Case> cases = {
      {"ALLO refused", {"ALLO"}, "station", "secret", nullptr, kRecord, "d", FTP_SEND_ALLO_REFUSED, false},
      {"STOR refused", {"STOR"}, "station", "secret", nullptr, kRecord, "d", FTP_SEND_STOR_REFUSED, true},
      {"missing local file", {}, "station", "secret", nullptr, "/mnt/none.dat", "d", FTP_SEND_NO_LOCAL_FILE, false},
      {"wrong password", {}, "station", "wrong", nullptr, kRecord, "d", -2, false},
      {"line break in the user", {}, "station\r\nDELE keep.dat", "secret", nullptr, kRecord, "d", -2, false},
      {"line break in the folder", {}, "station", "secret", nullptr, kRecord, "d\r\nDELE keep.dat", FTP_SEND_STOR_REFUSED,
       false},
      {"no user", {}, nullptr, "secret", nullptr, kRecord, "d", -1, false},
      {"no password", {}, "station", nullptr, nullptr, kRecord, "d", -1, false},
      {"no local path", {}, "station", "secret", nullptr, nullptr, "d", -1, false},
      {"empty port after the colon", {}, "station", "secret", "127.0.0.1:", kRecord, "d", -2, false},
      {"empty host", {}, "station", "secret", "", kRecord, "d", -2, false},
  };
  // One server for each set of refused commands, shared by its cases.
  std::map<std::vector<std::string>, std::unique_ptr<FtpTestServer>> servers;
  std::map<FtpTestServer*, std::size_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Looking up a new key creates an empty pointer, which the block below fills. Binding by
    // reference stores the server in the map, where later cases with the same refusals find it.
    std::unique_ptr<FtpTestServer>& server = servers[c.refuse];
    if (!server) {
      FtpTestServer::Options options;
      options.refuse = c.refuse;
      server.reset(new FtpTestServer(options));
      ASSERT_TRUE(server->ok()) << server->Diagnostics();
      WriteFileBytes(server->file("keep.dat"), "keep");
    }
    EXPECT_EQ(ftp_put(c.user, c.password, c.host != nullptr ? c.host : "127.0.0.1", server->port(), c.local, c.remote),
              c.result);
    // The local record is not empty, so an empty result means that nothing of it was stored.
    EXPECT_EQ(ReadFileBytes(server->file("d/ABCD0341405.24O")), "");
    // Would fail if the DELE hidden in a user or folder name had been carried out.
    EXPECT_EQ(ReadFileBytes(server->file("keep.dat")), "keep");
    std::vector<std::string> commands = server->Commands();
    // A server seen for the first time starts with a count of 0, which the map supplies.
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(seen[server.get()]));
    seen[server.get()] += commands.size();
    EXPECT_EQ(Starting(commands, "STOR").size(), c.stor_sent ? 1u : 0u);
    EXPECT_EQ(Starting(commands, "DELE"), std::vector<std::string>{});
  }
}

TEST_F(LegacyFtp, FifteenRefusedConnectionsEndThePutWithMinusTwo) {
  Local(kRecord, "record");
  const int port = station_test::FreePort();
  // The space at the end closes the port number, so that port 4000 does not also match a line
  // about port 40001.
  const std::string refused = "连接失败 tcp://127.0.0.1:" + std::to_string(port) + " ";
  auto attempts = [&](station_test::LogCapture& log) {
    int n = 0;
    for (const auto& line : log.Lines())
      if (line.file.find(refused) != std::string::npos) ++n;
    return n;
  };
  {
    // The inner block ends this capture before the second one starts, so the attempts of the two
    // calls are counted apart.
    station_test::LogCapture log;
    EXPECT_EQ(ftp_put("station", "secret", "127.0.0.1", port, kRecord, "d"), -2);
    EXPECT_EQ(attempts(log), 15);
  }
  station_test::LogCapture log;
  // The login test reports a refused connection after a single attempt, while the put keeps
  // trying.
  EXPECT_EQ(ftp_loginTry("station", "secret", "127.0.0.1", port), -31);
  EXPECT_EQ(attempts(log), 1);
}

// --- replies that only a scripted server gives ------------------------------

TEST_F(LegacyFtp, AnUploadCountsOnlyWhenTheServerConfirmsIt) {
  const std::string bytes = BinaryBytes(2000);
  Local(kRecord, bytes);
  struct Case {
    const char* what;
    std::string final_reply;
    int result;
  };
  const std::vector<Case> cases = {
      {"226", "<drain>226 Transfer complete\r\n", FTP_SEND_DONE},
      {"451 after the data", "<drain>451 Local error\r\n", FTP_SEND_NOT_CONFIRMED},
      {"hung up after the data", "<drain>", FTP_SEND_NOT_CONFIRMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server;
    // The replies answer, in order: the connection, USER, PASS, TYPE I, PASV, ALLO and STOR; then
    // come the end of the data and QUIT. The 202 to ALLO has to count as acceptance for the upload
    // to go on.
    server.Start({"220 Ready\r\n", "331 Password\r\n", "230 In\r\n", "200 Type I\r\n", server.PassiveReply(),
                  "202 ok\r\n", "150 Go\r\n", c.final_reply, "221 Bye\r\n"});
    // The empty folder keeps MKD commands out of the session; each of them would use up a reply
    // and shift the script.
    EXPECT_EQ(ftp_put("station", "secret", "127.0.0.1", server.port(), kRecord, ""), c.result);
    const std::vector<std::string> received = server.Finish();
    // The data arrived whole in all three cases, so the differing results come from the final
    // reply alone.
    EXPECT_EQ(server.data(), bytes);
    ASSERT_GE(received.size(), 6u);
    EXPECT_EQ(received[4], "ALLO 2000");
    EXPECT_EQ(received[5], "STOR /ABCD0341405.24O");
  }
}

TEST_F(LegacyFtp, AServerThatResetsTheDataConnectionMidFileFailsTheUpload) {
  // Far more than the socket buffers hold: some writes must meet the reset.
  Local(kRecord, BinaryBytes(8 << 20));
  ScriptServer server;
  // The 226 would answer a further command. It is there to show that a client whose write failed
  // does not go on to collect a success.
  server.Start({"220 Ready\r\n", "331 Password\r\n", "230 In\r\n", "200 Type I\r\n", server.PassiveReply(),
                "202 ok\r\n", "<reset>150 Go\r\n", "226 Transfer complete\r\n"});
  station_test::StdoutPipe out;
  EXPECT_EQ(ftp_put("station", "secret", "127.0.0.1", server.port(), kRecord, ""), FTP_SEND_WRITE_ERROR);
  EXPECT_NE(out.Text().find("Transfer data error!"), std::string::npos);
  const std::vector<std::string> received = server.Finish();
  // After a failed transfer the client closes without saying goodbye.
  EXPECT_EQ(std::find(received.begin(), received.end(), "QUIT"), received.end());
}

TEST_F(LegacyFtp, LoginTryAnswersForTheStepThatFailed) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    std::string host;
    int port;
    int result;
  };
  // The code tells the step: -1 for a missing argument, -2 for an unusable address, -31 for a
  // refused connection and -34 for a refused login. Success is 1, not 0 as for the put.
  const std::vector<Case> cases = {
      {"logged in", "station", "secret", "127.0.0.1", server.port(), 1},
      {"password refused", "station", "wrong", "127.0.0.1", server.port(), -34},
      {"no user", nullptr, "secret", "127.0.0.1", server.port(), -1},
      {"no password", "station", nullptr, "127.0.0.1", server.port(), -1},
      {"bad port text", "station", "secret", "127.0.0.1:x", server.port(), -2},
      {"nobody listening", "station", "secret", "127.0.0.1", station_test::FreePort(), -31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ftp_loginTry(c.user, c.password, c.host.c_str(), c.port), c.result);
  }

  struct Scripted {
    const char* what;
    std::vector<std::string> replies;
    int result;
    std::vector<std::string> received;
  };
  // A 421 greeting gives -33 before any command is sent. A refusal of USER and a hang-up after it
  // both give -34. A 230 to USER skips PASS and goes straight to TYPE I.
  const std::vector<Scripted> scripted = {
      {"busy server", {"421 Too many users\r\n"}, -33, {}},
      {"USER refused", {"220 Ready\r\n", "530 Not allowed\r\n"}, -34, {"USER station"}},
      {"hung up after USER", {"220 Ready\r\n", ""}, -34, {"USER station"}},
      {"USER alone", {"220 Ready\r\n", "230 In\r\n", "200 Type I\r\n"}, 1, {"USER station", "TYPE I"}},
  };
  for (const Scripted& c : scripted) {
    SCOPED_TRACE(c.what);
    ScriptServer script;
    script.Start(c.replies);
    EXPECT_EQ(ftp_loginTry("station", "secret", "127.0.0.1", script.port()), c.result);
    // Compares the complete record, so it also proves that no QUIT or other command followed.
    EXPECT_EQ(script.Finish(), c.received);
  }
}

TEST(LegacyFtpCommand, ReturnsTheFinalLinesCodeAndKeepsThatLine) {
  struct Case {
    const char* what;
    const char* command;
    const char* argument;
    std::string replies;
    int code;
    std::string line;
    std::string sent;
  };
  const std::string long_text(600, 'x');
  // The kept line has its CR turned into a space, hence " \n" at the end. The long reply is cut to
  // 510 characters, 4 for "200 " and 506 of the 600 x's, and so loses its line end. A null command
  // sends nothing and only reads, as for a greeting. A reply that breaks off gives -1 but keeps
  // the last line read. A line break in the argument gives -1 with nothing sent, even though a 257
  // is waiting.
  const std::vector<Case> cases = {
      {"multi-line greeting", nullptr, nullptr, "220-Welcome\r\n220-to the test\r\n220 Ready\r\n", 220, "220 Ready \n",
       ""},
      {"command and argument", "USER", "station", "331 Password required\r\n", 331, "331 Password required \n",
       "USER station\r\n"},
      {"command alone", "TYPE I", nullptr, "200 Type set to I\r\n", 200, "200 Type set to I \n", "TYPE I\r\n"},
      {"line of 510 characters at most", "NOOP", nullptr, "200 " + long_text + "\r\n", 200,
       "200 " + long_text.substr(0, 506), "NOOP\r\n"},
      {"hung up before the reply", "NOOP", nullptr, "", -1, "", "NOOP\r\n"},
      {"hung up inside a multi-line reply", "NOOP", nullptr, "230-Welcome\r\n", -1, "230-Welcome \n", "NOOP\r\n"},
      {"line break in the argument", "MKD", "a\r\nDELE x", "257 made\r\n", -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedControl control;
    // The replies are queued before the command is sent, so the test needs no second thread.
    control.Reply(c.replies);
    control.HangUp();
    char reply[512];
    // Leaves no zero byte in the buffer, so the comparison below holds only if ftpcmd ends the
    // text itself, also when there was no reply.
    std::memset(reply, '#', sizeof reply);
    EXPECT_EQ(ftpcmd(c.command, c.argument, &control.client, reply), c.code);
    EXPECT_EQ(std::string(reply), c.line);
    EXPECT_EQ(control.Sent(), c.sent);
  }

  station_test::StdoutPipe out;
  // The message is cut at the escape character, so server text cannot drive the terminal: only
  // "550 Denied" is printed. Without a command, the " to STOR" part is left out.
  ftp_die("STOR", "550 Denied\x1b[2J and more");
  ftp_die(nullptr, "421 Busy \n");
  const std::string printed = out.Text();
  EXPECT_NE(printed.find("): unexpected server response to STOR: 550 Denied\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("): unexpected server response: 421 Busy \n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos);
}

TEST(LegacyFtpAddress, TheHostTextMayCarryThePortAndPassiveRepliesOnlyThePort) {
  struct Case {
    const char* host;
    int port;
    const char* address;  // null: refused
    int expected_port;
  };
  // A port in the text replaces the argument and must be a whole number from 1 to 65535. An empty
  // one, 0, 65536 or "21x" refuses the address altogether instead of falling back to the argument.
  const std::vector<Case> cases = {
      {"127.0.0.1", 21, "127.0.0.1", 21},
      {"127.0.0.1:2121", 21, "127.0.0.1", 2121},
      {"10.1.2.3:65535", 1, "10.1.2.3", 65535},
      {"127.0.0.1:", 21, nullptr, 0},
      {"127.0.0.1:0", 21, nullptr, 0},
      {"127.0.0.1:65536", 21, nullptr, 0},
      {"127.0.0.1:21x", 21, nullptr, 0},
      {"", 21, nullptr, 0},
      {nullptr, 21, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
    SockAddrLen* addr = str2sockaddr(c.host, c.port, 2 | AI_NUMERICHOST);  // never asks a resolver
    // Stops the test if only one side is null; the next line then skips the cases in which both
    // are.
    ASSERT_EQ(addr != nullptr, c.address != nullptr);
    if (addr == nullptr) continue;
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &addr->sin.sin_addr, text, sizeof text), c.address);
    EXPECT_EQ(ntohs(addr->sin.sin_port), c.expected_port);
    EXPECT_EQ(addr->len, sizeof(sockaddr_in));
    std::free(addr);
  }

  // The data connection keeps the control host and takes the reply's port.
  TestListener data;
  ASSERT_TRUE(data.ok());
  FtpServerInfo info{"u", "p", str2sockaddr("127.0.0.1", 21, 2)};
  ASSERT_NE(info.addr, nullptr);
  const std::string reply = "227 Entering Passive Mode (" + PassiveNumbers("10.0.0.5", data.port()) + ") \n";
  const int fd = xconnect_ftpdata(&info, reply.c_str());
  EXPECT_GE(fd, 0);
  // The port is written into the caller's own address, so after this call `info` no longer holds
  // the control port.
  EXPECT_EQ(ntohs(info.addr->sin.sin_port), data.port());
  // The connect has already succeeded, so the connection is waiting in the listener's queue and
  // can be taken at once.
  const int accepted = data.TryAccept();
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) ::close(accepted);
  if (fd >= 0) ::close(fd);
  // A 227 without the numbers in parentheses offers no port to connect to.
  EXPECT_EQ(xconnect_ftpdata(&info, "227 Entering Passive Mode\r\n"), -1);
  std::free(info.addr);
}

// --- receptions -------------------------------------------------------------

class LegacyFtpReceive : public LegacyFtp {
 protected:
  void SetUp() override {
    // Must come first: it sets the root that the board path in the last line resolves against for
    // the code under test.
    LegacyFtp::SetUp();
    ASSERT_TRUE(server_.ok()) << server_.Diagnostics();
    ::mkdir(server_.file("logs").c_str(), 0755);
    ASSERT_TRUE(WriteFileBytes(server_.file("logs/big.bin"), big_));
    ASSERT_TRUE(WriteFileBytes(server_.file("small.txt"), small_));
    ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(At("/mnt/usb")));
  }

  // A member of the fixture, so every test gets a fresh server with an empty command log.
  FtpTestServer server_;
  const std::string big_ = BinaryBytes(300000);
  const std::string small_ = BinaryBytes(100);
};

TEST_F(LegacyFtpReceive, AFileArrivesWholeAndARefusedOneLeavesTheLocalFileAlone) {
  {
    Session session(server_.port());
    ASSERT_NE(session.stream, nullptr);
    // The block closes the session before the next one opens and before the log is read.
    EXPECT_EQ(ftp_receive(&session.info, session.stream, "/mnt/usb/big.bin", "logs/big.bin"), 0);
  }
  EXPECT_EQ(ReadFileBytes(At("/mnt/usb/big.bin")), big_);

  Local("/mnt/usb/kept.bin", "keep");
  {
    Session session(server_.port());
    ASSERT_NE(session.stream, nullptr);
    // The local file must not be opened for writing until the server has accepted RETR; opening it
    // earlier would empty it, and the check below would find "" instead of "keep".
    EXPECT_EQ(ftp_receive(&session.info, session.stream, "/mnt/usb/kept.bin", "missing.bin"), -2);
  }
  EXPECT_EQ(ReadFileBytes(At("/mnt/usb/kept.bin")), "keep");
  ASSERT_TRUE(server_.AwaitDisconnect());
  const std::vector<std::string> commands = server_.Commands();
  EXPECT_EQ(Starting(commands, "SIZE"), (std::vector<std::string>{"SIZE logs/big.bin", "SIZE missing.bin"}));
  // RETR is sent for the missing file too, so a refused SIZE alone does not end a reception.
  EXPECT_EQ(Starting(commands, "RETR"), (std::vector<std::string>{"RETR logs/big.bin", "RETR missing.bin"}));
}

TEST_F(LegacyFtpReceive, AHeadThenTheRestGoIntoAFile) {
  struct Case {
    const char* remote;
    // A reference to the fixture's bytes, which outlive the table, so the 300000 bytes are not
    // copied.
    const std::string& bytes;
    int head;
  };
  const std::vector<Case> cases = {{"logs/big.bin", big_, 512}, {"small.txt", small_, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    char head[512];
    int count = 0;
    int fd = -1;
    std::int64_t size = 0;
    FtpStream* stream = ftp_get_head("127.0.0.1", server_.port(), "station", "secret", c.remote, head, &count, &fd, &size);
    ASSERT_NE(stream, nullptr);
    // One read: at most 512 bytes, fewer when the first segment was short.
    EXPECT_GT(count, 0);
    EXPECT_LE(count, c.head);
    EXPECT_EQ(size, static_cast<std::int64_t>(c.bytes.size()));
    // The checks above do not stop the test, so a negative count could get here; converted to an
    // unsigned size it would become a huge length.
    EXPECT_EQ(std::string(head, static_cast<size_t>(std::max(count, 0))),
              c.bytes.substr(0, static_cast<size_t>(std::max(count, 0))));
    // The head has already left the socket, so it is passed back in to be written first. The
    // result counts it together with the rest, giving the full file size.
    EXPECT_EQ(ftp_recv_to_file(fd, stream, head, count, "/mnt/usb/got.bin"),
              static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(ReadFileBytes(At("/mnt/usb/got.bin")), c.bytes);
  }

  char head[512];
  int count = 0;
  // Starts at 0, unlike in the loop, so that the -1 checked below must have been written by the
  // failed call.
  int fd = 0;
  std::int64_t size = 0;
  EXPECT_EQ(ftp_get_head("127.0.0.1", server_.port(), "station", "wrong", "small.txt", head, &count, &fd, &size),
            nullptr);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(fd, -1);
}

TEST_F(LegacyFtpReceive, MemoryTakesNoMoreThanItsCapacity) {
  struct Case {
    const char* remote;
    const std::string& bytes;
    std::size_t capacity;
    std::int64_t result;
  };
  // A file larger than the memory gives -1, yet the bytes that fit are still stored: 1000 of the
  // 300000 in the third case. In the last case the head alone can already exceed the 50 bytes, so
  // the limit has to hold for the head as well as for the rest.
  const std::vector<Case> cases = {
      {"logs/big.bin", big_, 300000, 300000},  // exactly fits
      {"logs/big.bin", big_, 300001, 300000},
      {"logs/big.bin", big_, 1000, -1},
      {"small.txt", small_, 100, 100},
      {"small.txt", small_, 50, -1},  // smaller than the head
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " into " + std::to_string(c.capacity));
    char head[512];
    int count = 0;
    int fd = -1;
    std::int64_t size = 0;
    FtpStream* stream = ftp_get_head("127.0.0.1", server_.port(), "station", "secret", c.remote, head, &count, &fd, &size);
    ASSERT_NE(stream, nullptr);
    std::vector<char> memory(c.capacity);  // exactly the capacity: a byte beyond it is an overflow
    EXPECT_EQ(ftp_recv_to_ram(fd, stream, head, count, memory.data(), memory.size()), c.result);
    // The smaller of the two sizes: 1000 for the failing big file, 300000 when one byte is left
    // over.
    const std::size_t kept = std::min(c.capacity, c.bytes.size());
    EXPECT_EQ(std::string(memory.data(), kept), c.bytes.substr(0, kept));
  }
}

// --- descriptor copies ------------------------------------------------------

TEST(LegacyFtpDescriptors, CopiesStopAtTheSizeTheEndOrAFailure) {
  TempDir dir;
  const std::string bytes = BinaryBytes(250000);
  ASSERT_TRUE(WriteFileBytes(dir.file("src"), bytes));
  struct Case {
    const char* what;
    std::function<std::int64_t(int, int)> copy;
    std::int64_t result;
    std::size_t written;
  };
  // 102401 is 100 * 1024 + 1. A size of 0 means different things: bb_copyfd_size copies nothing,
  // while bb_full_fd_action takes it as no limit and runs to the end, as the last case shows with
  // 250000 bytes read. Its negative destination counts the bytes without writing them.
  const std::vector<Case> cases = {
      {"until the end", [](int s, int d) { return bb_copyfd_eof(s, d); }, 250000, 250000},
      {"a size across chunks", [](int s, int d) { return bb_copyfd_size(s, d, 102401); }, 102401, 102401},
      {"size 0 copies nothing", [](int s, int d) { return bb_copyfd_size(s, d, 0); }, 0, 0},
      {"a size beyond the end", [](int s, int d) { return bb_full_fd_action(s, d, 300000); }, 250000, 250000},
      {"a negative destination discards", [](int s, int) { return bb_full_fd_action(s, -1, 0); }, 250000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are opened anew for every case, so reading starts at byte 0 and the output of the
    // case before is truncated.
    const int src = ::open(dir.file("src").c_str(), O_RDONLY | O_CLOEXEC);
    const int dst = ::open(dir.file("dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(c.copy(src, dst), c.result);
    ::close(src);
    ::close(dst);
    EXPECT_EQ(ReadFileBytes(dir.file("dst")), bytes.substr(0, c.written));
  }
  // A read error (a folder) and a write that fails (a full device).
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dst = ::open(dir.file("dst").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // A folder can be opened for reading, but read on it fails, so the copy meets an error rather
  // than an end.
  EXPECT_EQ(bb_copyfd_eof(folder, dst), -1);
  ::close(folder);
  ::close(dst);
  const int src = ::open(dir.file("src").c_str(), O_RDONLY | O_CLOEXEC);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  // Has to stop the test: with -1 as the destination a copy may simply discard the bytes, so a
  // failed open would not test a write error. Every write to /dev/full fails for lack of space.
  ASSERT_GE(full, 0);
  EXPECT_EQ(bb_copyfd_eof(src, full), -1);
  ::close(src);
  ::close(full);
}
