// The FTP client: uploads to a real FTP server on loopback (pyftpdlib),
// and exchanges scripted byte for byte on a socket pair where the server's
// wording matters (split and multi-line replies, PASV texts, refusals).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FtpScripted.h"
#include "FtpTestServer.h"
#include "LogCapture.h"
#include "NetPeer.h"
#include "TestSupport.h"
#include "Vandra_SyncStream_FTP.h"

using station_test::BinaryBytes;
using station_test::FtpTestServer;
using station_test::PassiveNumbers;
using station_test::ReceiveData;
using station_test::ScriptedControl;
using station_test::LogCapture;
using station_test::ReadFileBytes;
using station_test::TempDir;
using station_test::TestListener;
using Vandra::SyncStream::FTPClient;

namespace {

// The space and both kinds of quote in the password would show any step that splits or quotes it
// wrongly on its way to the server.
const char kPassword[] = "pa ss'w\"ord";

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the function returns and an upload started right after reads all of it. Binary
// mode keeps the bytes untranslated.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An upload of a local file to the test server with its default account.
bool Upload(const FtpTestServer& server, const std::string& local, const std::string& remote) {
  return FTPClient::UploadFile("127.0.0.1", server.port(), "station", "secret", local, remote);
}

// Keeps the commands that begin with the prefix, in the order received and with repeats, so
// comparing the result with a list also checks order and count. A command shorter than the prefix
// does not match.
std::vector<std::string> Only(const std::vector<std::string>& commands, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : commands)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// True when at least one command begins with the prefix; "STOR" therefore matches whatever path
// follows it.
bool Has(const std::vector<std::string>& commands, const std::string& prefix) {
  return !Only(commands, prefix).empty();
}

// Looks at both the console text and the file text of each captured line. A false result thus
// means that the text reached neither output, which is what the password checks rely on.
bool AnyLineHas(LogCapture& log, const std::string& text) {
  for (const auto& line : log.Lines())
    if (line.console.find(text) != std::string::npos || line.file.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

// --- a real server -------------------------------------------------------

TEST(FTPUpload, StoresABinaryFileUnderCreatedFoldersAndNeverLogsThePassword) {
  FtpTestServer::Options options;
  options.password = kPassword;
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  // 12305 bytes: three blocks of 4096 and 17 bytes more, so the last block of the file is a
  // partial one.
  const std::string bytes = BinaryBytes(3 * 4096 + 17);
  WriteFile(local.file("rec.dat"), bytes);

  LogCapture log;
  ASSERT_TRUE(FTPClient::UploadFile("127.0.0.1", server.port(), "station", kPassword, local.file("rec.dat"),
                                    "/Rec1/2024_03_05/rec.dat"));
  EXPECT_EQ(ReadFileBytes(server.file("Rec1/2024_03_05/rec.dat")), bytes);
  // Waiting for the session to end first makes sure that the command list read next is complete,
  // QUIT included.
  ASSERT_TRUE(server.AwaitDisconnect());
  const std::vector<std::string> commands = server.Commands();
  // Each folder is made by its whole path from the top, parents first and without the leading
  // slash, while STOR below keeps the remote path exactly as the caller gave it.
  EXPECT_EQ(Only(commands, "MKD"), (std::vector<std::string>{"MKD Rec1", "MKD Rec1/2024_03_05"}));
  EXPECT_TRUE(Has(commands, "TYPE I"));
  EXPECT_TRUE(Has(commands, "STOR /Rec1/2024_03_05/rec.dat"));
  EXPECT_TRUE(Has(commands, "QUIT"));

  EXPECT_FALSE(AnyLineHas(log, kPassword));
  // Searching for the whole password would miss a copy whose quotes had been escaped in the log.
  // Its first characters hold no quote and would still be found.
  EXPECT_FALSE(AnyLineHas(log, "pa ss"));
  // The line break directly after PASS shows that the command is logged by its name alone, with no
  // argument behind it.
  EXPECT_TRUE(log.Contains("发送FTP命令 PASS\n"));
  EXPECT_TRUE(log.Contains("登录成功！"));
  EXPECT_TRUE(log.Contains("文件上传成功！"));
  EXPECT_TRUE(log.Contains("已登出并关闭连接。"));
  EXPECT_TRUE(log.Contains("FTPClient::UploadFile(127.0.0.1, int " + std::to_string(server.port()) + ", station, " +
                           local.file("rec.dat") + ", /Rec1/2024_03_05/rec.dat) START"));
}

// The path is cut at the last slash and empty pieces are dropped. "a//b/g.dat" gives the pieces a
// and b, hence MKD a and MKD a/b; "/h.dat" has only an empty piece before its name, hence no MKD
// at all.
TEST(FTPUpload, FoldersComeFromEveryNonEmptyPieceBeforeTheLastSlash) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  WriteFile(local.file("f.dat"), "data");
  struct Case {
    std::string remote;
    std::vector<std::string> mkd;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"/a/b/f.dat", {"MKD a", "MKD a/b"}, "a/b/f.dat"},
      {"a//b/g.dat", {"MKD a", "MKD a/b"}, "a/b/g.dat"},  // the folders exist by now: only logged
      {"f.dat", {}, "f.dat"},
      {"/h.dat", {}, "h.dat"},
  };
  // How many of the server's commands the earlier rows have already looked at. One server serves
  // all the rows and its command list keeps growing.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // The second row meets folders that the first one made, so its MKD commands are refused and
    // the upload must still succeed.
    EXPECT_TRUE(Upload(server, local.file("f.dat"), c.remote));
    EXPECT_EQ(ReadFileBytes(server.file(c.stored)), "data");
    std::vector<std::string> commands = server.Commands();
    // Cuts off what earlier uploads sent, leaving this row's commands. The size added to seen
    // below is taken after the cut, so seen becomes the length of the full list again.
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(seen));
    seen += commands.size();
    EXPECT_EQ(Only(commands, "MKD"), c.mkd);
  }
}

TEST(FTPUpload, FileSizesAroundTheChunkArriveWhole) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  // An empty file, a single byte, exact multiples of 4096, one byte past 8192, and a size that
  // takes many rounds. An error at a block's edge would lose or repeat bytes in one of these.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{8192}, size_t{8193}, size_t{1000000}}) {
    SCOPED_TRACE(size);
    const std::string name = "s" + std::to_string(size) + ".dat";
    const std::string bytes = BinaryBytes(size);
    WriteFile(local.file(name), bytes);
    EXPECT_TRUE(Upload(server, local.file(name), name));
    EXPECT_EQ(ReadFileBytes(server.file(name)), bytes);
  }
}

TEST(FTPUpload, MultiLineRepliesAreJudgedByTheirFinalLine) {
  FtpTestServer::Options noisy;
  // Makes the server answer with multi-line replies, in which a dash after the code marks a line
  // that is not the last.
  noisy.noisy = true;
  FtpTestServer server(noisy);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  const std::string bytes = BinaryBytes(5000);
  WriteFile(local.file("f.dat"), bytes);
  EXPECT_TRUE(Upload(server, local.file("f.dat"), "/x/f.dat"));
  EXPECT_EQ(ReadFileBytes(server.file("x/f.dat")), bytes);

  // Refusals whose earlier lines name the success codes are still refusals.
  LogCapture log;
  // The log check below expects "530-", with the dash: the message quotes the reply from its first
  // line, although the final line decides the outcome.
  EXPECT_FALSE(FTPClient::UploadFile("127.0.0.1", server.port(), "station", "wrong", local.file("f.dat"), "y.dat"));
  EXPECT_TRUE(log.Contains("登录失败: 530-"));
}

// Each row fails at a different step, and quits and stores tell how far the session got. A refused
// login ends without QUIT, a failure after login still logs out, and an unreadable local file is
// noticed before STOR is sent.
TEST(FTPUpload, RefusalsFailTheUpload) {
  TempDir local;
  WriteFile(local.file("f.dat"), "data");
  struct Case {
    const char* what;
    std::string perm;
    std::string password;
    std::string local;
    const char* log;
    bool quits;
    bool stores;
  };
  // In pyftpdlib's permission letters "elr" allows changing folder, listing and reading, but
  // neither making folders (m) nor storing (w). MKD is refused too in that row, yet the client
  // goes on, and it is the 550 to STOR that ends the upload.
  const std::vector<Case> cases = {
      {"wrong password", "elradfmw", "wrong", local.file("f.dat"), "登录失败: 530", false, false},
      {"read-only account", "elr", "secret", local.file("f.dat"), "服务器未准备好上传: 550", true, true},
      {"missing local file", "elradfmw", "secret", local.file("none.dat"), "无法打开本地文件: ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtpTestServer::Options options;
    options.perm = c.perm;
    FtpTestServer server(options);
    ASSERT_TRUE(server.ok()) << server.Diagnostics();
    LogCapture log;
    EXPECT_FALSE(FTPClient::UploadFile("127.0.0.1", server.port(), "station", c.password, c.local, "/d/f.dat"));
    EXPECT_TRUE(log.Contains(c.log));
    // A file that does not exist reads as an empty string here, so this holds both when STOR was
    // refused and when it was never sent.
    EXPECT_EQ(ReadFileBytes(server.file("d/f.dat")), "");
    // Two of the expectations below are that a command is absent. They mean something only once
    // the session is over and nothing more can arrive.
    ASSERT_TRUE(server.AwaitDisconnect());
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(Has(commands, "QUIT"), c.quits);
    EXPECT_EQ(Has(commands, "STOR"), c.stores);
  }
}

TEST(FTPUpload, AQuitNotAnsweredWith221FailsTheCallThoughTheFileIsStored) {
  FtpTestServer::Options options;
  options.refuse_quit = true;
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  WriteFile(local.file("f.dat"), "kept");
  LogCapture log;
  // The result covers the logout as well as the transfer, so false does not prove that the file is
  // missing on the server, as the next check shows.
  EXPECT_FALSE(Upload(server, local.file("f.dat"), "f.dat"));
  EXPECT_EQ(ReadFileBytes(server.file("f.dat")), "kept");
  EXPECT_TRUE(log.Contains("登出失败: 500"));
}

TEST(FTPUpload, TheDataConnectionGoesToTheControlPeerWhateverPasvNames) {
  FtpTestServer::Options options;
  options.masquerade = "127.0.0.2";  // listens on 127.0.0.1 only
  FtpTestServer server(options);
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  WriteFile(local.file("f.dat"), "via peer");
  LogCapture log;
  EXPECT_TRUE(Upload(server, local.file("f.dat"), "f.dat"));
  EXPECT_EQ(ReadFileBytes(server.file("f.dat")), "via peer");
  EXPECT_TRUE(log.Contains("被动模式数据连接: 127.0.0.1:"));
}

TEST(FTPUpload, LineBreaksInSettingsAreRefusedNeverSentAsCommands) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  WriteFile(local.file("f.dat"), "data");
  // A file for the injected DELE commands to hit: if any of them reached the server as a command
  // of its own, this file would be gone.
  WriteFile(server.file("keep.dat"), "keep");
  struct Case {
    std::string user, password, remote;
  };
  // The break is tried in the user name, the password and the remote path, as CR LF and as LF
  // alone. The last row passes its length, 21 bytes, because a string built from the bare literal
  // would end at the NUL and lose the part under test.
  const std::vector<Case> cases = {
      {"station\r\nDELE keep.dat", "secret", "f.dat"},
      {"station", std::string("secret\nDELE keep.dat"), "f.dat"},
      {"station", "secret", "a\r\nDELE keep.dat\r\nx/f.dat"},
      {"station", "secret", std::string("f.dat\0\r\nDELE keep.dat", 21)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FTPClient::UploadFile("127.0.0.1", server.port(), c.user, c.password, local.file("f.dat"), c.remote));
  }
  EXPECT_EQ(ReadFileBytes(server.file("keep.dat")), "keep");
  // Checked besides the file itself, because a DELE that the server received but refused would
  // leave the file in place.
  EXPECT_FALSE(Has(server.Commands(), "DELE"));
}

TEST(FTPUpload, AHostWithItsPortTakesThePlaceOfThePortArgument) {
  // A single colon must be followed by a plain decimal port from 1 to 65535, so 0, 65536, "21x",
  // "-21" and an empty port fail, as does an empty host. "fe80::1" has more than one colon and is
  // taken whole as a host, leaving the port as it was.
  const struct {
    const char* given;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"ftp.example", true, "ftp.example", 21},   {"10.0.0.5:2121", true, "10.0.0.5", 2121},
      {"h:1", true, "h", 1},                      {"h:65535", true, "h", 65535},
      {"fe80::1", true, "fe80::1", 21},           {"h:", false, "h:", 21},
      {":2121", false, ":2121", 21},              {"h:0", false, "h:0", 21},
      {"h:65536", false, "h:65536", 21},          {"h:21x", false, "h:21x", 21},
      {"h:-21", false, "h:-21", 21},
  };
  for (const auto& c : cases) {
    std::string host = c.given;
    // The port argument a caller would pass. A row without a port of its own must leave it at 21.
    int port = 21;
    EXPECT_EQ(FTPClient::SplitAddress(host, port), c.ok) << c.given;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.given;
    EXPECT_EQ(port, c.port) << c.given;
  }

  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  WriteFile(local.file("f.dat"), "on its own port");
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // The argument says 21 while the server listens elsewhere, so success proves that the port
  // inside the address wins.
  EXPECT_TRUE(FTPClient::UploadFile(address, 21, "station", "secret", local.file("f.dat"), "p/f.dat"));
  EXPECT_EQ(ReadFileBytes(server.file("p/f.dat")), "on its own port");
  LogCapture log;
  // The reverse case: the argument holds the right port, but a malformed port in the address fails
  // the call instead of falling back to that argument.
  EXPECT_FALSE(FTPClient::UploadFile("127.0.0.1:x", server.port(), "station", "secret", local.file("f.dat"), "f.dat"));
  EXPECT_TRUE(log.Contains("names no port"));
}

TEST(FTPUpload, AnUnreachableServerFailsAtOnce) {
  TempDir local;
  WriteFile(local.file("f.dat"), "data");
  LogCapture log;
  // A port picked as free has no listener, so loopback refuses the connection immediately and no
  // deadline has to run out.
  EXPECT_FALSE(
      FTPClient::UploadFile("127.0.0.1", station_test::FreePort(), "station", "secret", local.file("f.dat"), "f.dat"));
  EXPECT_TRUE(log.Contains("连接失败 tcp://127.0.0.1:"));
  EXPECT_TRUE(log.Contains("未连接！"));
}

TEST(FTPUpload, SeveralUploadsRunAtOnceOnTheirOwnThreads) {
  FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  TempDir local;
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    // Each file has its own length, 20000 to 20003 bytes, so data that crossed from one upload
    // into another would show in the comparison.
    contents.push_back(BinaryBytes(20000 + static_cast<size_t>(i)));
    WriteFile(local.file("c" + std::to_string(i)), contents.back());
  }
  // A plain array gives each thread a separate element to write. A std::vector<bool> packs its
  // values into shared words, and writing those from several threads would be a data race.
  bool results[4] = {false, false, false, false};
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads are starting. The
  // rest is captured by reference, which holds because all threads are joined before those objects
  // go away.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      results[i] = Upload(server, local.file("c" + std::to_string(i)), "/ch" + std::to_string(i) + "/c.dat");
    });
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(results[i]) << i;
    EXPECT_EQ(ReadFileBytes(server.file("ch" + std::to_string(i) + "/c.dat")), contents[static_cast<size_t>(i)]);
  }
}

// The deadlines of a reply and of a transfer, shortened for a test and
// restored after it.
class FTPDeadlines : public ::testing::Test {
 protected:
  // The deadlines are static members shared by every client in the process. GoogleTest calls
  // TearDown even when an ASSERT has left the test body early, so shortened values do not leak
  // into later tests.
  void TearDown() override {
    FTPClient::ReplyDeadline_ms = reply_;
    FTPClient::TransferDeadline_ms = transfer_;
    FTPClient::TransferFloorRate = rate_;
  }
  // These are read while the fixture is constructed, which is before the test body runs, so they
  // hold the values from before any change. GoogleTest builds a fresh fixture for each test.
  const std::int64_t reply_ = FTPClient::ReplyDeadline_ms;
  const std::int64_t transfer_ = FTPClient::TransferDeadline_ms;
  const std::int64_t rate_ = FTPClient::TransferFloorRate;
};

// A server that trickles (a reply that never ends, a file taken a few bytes
// at a time) fails the upload once the deadline the test sets has passed,
// and the session ends: it would otherwise hold the thread for minutes.
TEST_F(FTPDeadlines, AServerThatTricklesFailsTheUploadAtItsDeadline) {
  TempDir local;
  WriteFile(local.file("small.dat"), "data");
  // More than loopback's socket buffers hold, so that the sender waits.
  WriteFile(local.file("large.dat"), BinaryBytes(32u << 20));
  struct Case {
    const char* name;
    FtpTestServer::Options options;
    const char* file;
    std::int64_t reply_ms, transfer_ms;
    const char* logged;
    bool serverSeesTheEnd;  // a slow reader still drains what the kernel took
  };
  FtpTestServer::Options greeting, confirmation, slowData;
  // The trickle option takes the code of the reply to be slowed: 220 is the greeting and 226 the
  // confirmation after the data. One row thus stalls before login and the other after the file has
  // been sent.
  greeting.trickle = "220";
  confirmation.trickle = "226";
  slowData.read_limit = 65536;
  // In each row only the deadline under test is short; the other is long enough not to fire first.
  // The reply rows also pin the limit in the message, 1000 ms, while the transfer row checks only
  // the file name and the wording before the time.
  const Case cases[] = {
      {"the greeting trickles", greeting, "small.dat", 1000, 60000, "FTP reply not whole within 1000 ms", true},
      {"the end of the transfer trickles", confirmation, "small.dat", 1000, 60000,
       "FTP reply not whole within 1000 ms", true},
      {"the data is taken slowly", slowData, "large.dat", 10000, 300, "large.dat not done within", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpTestServer server(c.options);
    ASSERT_TRUE(server.ok()) << server.Diagnostics();
    FTPClient::ReplyDeadline_ms = c.reply_ms;
    FTPClient::TransferDeadline_ms = c.transfer_ms;
    FTPClient::TransferFloorRate = 1 << 30;
    LogCapture log;
    EXPECT_FALSE(Upload(server, local.file(c.file), "/in/" + std::string(c.file)));
    EXPECT_TRUE(AnyLineHas(log, c.logged));
    // Waits only where the server is expected to notice the end promptly. The slow reader would
    // first have to work through the data already buffered for it.
    if (c.serverSeesTheEnd) EXPECT_TRUE(server.AwaitDisconnect());
  }
}

// --- scripted replies ------------------------------------------------------

TEST(FTPScripted, LoginWantsA331ThenA230) {
  struct Case {
    const char* what;
    std::string replies;
    bool ok;
    bool sends_password;
    std::string log;
  };
  // Refusals whose text mentions 230 or 331 show that only the code at the start of a line counts.
  // Replies ahead of the 331 are skipped. A 230 straight after USER fails here, whereas
  // openSession accepts it. A reply that stops at "230-" has no final line and is no success.
  const std::vector<Case> cases = {
      {"plain", "331 Password required\r\n230 Logged in\r\n", true, true, "登录成功！"},
      {"other replies first", "220 late greeting\r\n331 Password\r\n230 ok\r\n", true, true, "登录成功！"},
      {"multi-line", "331-Password for station\r\n331-needed\r\n331 go on\r\n230-Welcome\r\n230 Logged in\r\n", true,
       true, "登录成功！"},
      {"530 to USER", "530 Not allowed\r\n", false, false, "USER 命令返回错误: 530 Not allowed\\x0d\\x0a\n"},
      {"5xx to USER", "501 Syntax error\r\n", false, false, "USER 命令返回错误: 501"},
      {"230 to USER", "230 No password needed\r\n", false, false, "未收到 331 响应: "},
      {"530 to PASS", "331 Password\r\n530 Login incorrect\r\n", false, true, "登录失败: 530 Login incorrect"},
      {"230 only in the text", "331 Password\r\n530-Users with 230 in their name\r\n530 Login incorrect\r\n", false,
       true, "登录失败: 530-"},
      {"331 only in the text", "530-Not 331 today\r\n530 Go away\r\n", false, false, "USER 命令返回错误: 530-"},
      {"unfinished reply", "331 Password\r\n230-Welcome\r\n", false, true, "登录失败: 230-Welcome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedControl control;
    // All replies are queued before the client starts, so one thread can play both sides. Hanging
    // up afterwards gives the client an end of input, so a row with too few replies fails instead
    // of waiting for more.
    control.Reply(c.replies);
    control.HangUp();
    LogCapture log;
    EXPECT_EQ(control.client.login("station", "secret"), c.ok);
    // PASS may follow only a 331. After any other answer to USER the password must not leave the
    // client at all.
    EXPECT_EQ(control.Sent(), c.sends_password ? "USER station\r\nPASS secret\r\n" : "USER station\r\n");
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_FALSE(AnyLineHas(log, "secret"));
  }
}

TEST(FTPScripted, ARepliesSplitOverSeveralReadsStaysWithItsCommand) {
  ScriptedControl control;
  // Written by the server thread and read here only after join, so it needs no lock.
  bool script_ok = false;
  std::thread server([&] {
    // Once one wait fails, the && skips the later waits, but the replies are still sent. The
    // client therefore gets its answers and the test can reach join.
    script_ok = control.AwaitCommand("USER station\r\n");
    control.Reply("331 Password\r\n");
    script_ok = script_ok && control.AwaitCommand("PASS secret\r\n");
    control.Reply("230-Welcome\r\n230-The disk is nearly full\r\n");
    // Holds back the final line until the client has read the first two, so the reply really is
    // split over reads. A client that stopped at "230-" would send MKD and then take "230 Logged
    // in" as the answer to it.
    script_ok = script_ok && control.AwaitClientRead();
    control.Reply("230 Logged in\r\n");
    script_ok = script_ok && control.AwaitCommand("MKD Rec\r\n");
    control.Reply("257 \"Rec\" created\r\n");
  });
  const bool logged_in = control.client.login("station", "secret");
  const bool made = control.client.createRemoteDirectory("Rec");
  server.join();
  // Asserted only after join: leaving the function while the thread is still joinable would end
  // the whole process.
  ASSERT_TRUE(script_ok);
  EXPECT_TRUE(logged_in);
  EXPECT_TRUE(made) << "the MKD reply was taken for the rest of the PASS reply";
}

TEST(FTPScripted, PassiveRepliesNameThePortAndTheControlPeerIsUsed) {
  // A real listener, so that the rows with a usable reply can open a data connection and not
  // merely parse the text.
  TestListener data_listener;
  ASSERT_TRUE(data_listener.ok());
  const int port = data_listener.port();
  struct Case {
    std::string reply;
    bool ok;
    std::string log;
  };
  // Ends with the line break, so a longer number that merely begins with the right port does not
  // match.
  const std::string here = "被动模式数据连接: 127.0.0.1:" + std::to_string(port) + "\n";
  // The two failure messages mark different stages. "解析失败" means that the reply is not a 227 or
  // has no parentheses. "解析出错" means that what they hold gives no port: too few numbers, one above
  // 255, a letter, port 0, or parentheses in the wrong order.
  const std::vector<Case> cases = {
      {"227 Entering Passive Mode (" + PassiveNumbers("127.0.0.1", port) + ").\r\n", true, here},
      {"227 Entering Passive Mode ( " + PassiveNumbers("127.0.0.1", port) + " )\r\n", true, here},
      {"227 Entering Passive Mode (" + PassiveNumbers("127.0.0.2", port) + ")\r\n", true, here},
      {"227 Entering Passive Mode " + PassiveNumbers("127.0.0.1", port) + "\r\n", false, "PASV 响应解析失败: 227"},
      {"500 Unknown command (" + PassiveNumbers("127.0.0.1", port) + ")\r\n", false, "PASV 响应解析失败: 500"},
      {"227 Entering Passive Mode (127,0,0,1,19)\r\n", false, "PASV 响应解析出错: 227"},
      {"227 Entering Passive Mode (127,0,0,1,300,1)\r\n", false, "PASV 响应解析出错: 227"},
      {"227 Entering Passive Mode (127,0,0,1,x,1)\r\n", false, "PASV 响应解析出错: 227"},
      {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n", false, "PASV 响应解析出错: 227"},
      {"227 Entering Passive Mode )127,0,0,1,19,137(\r\n", false, "PASV 响应解析出错: 227"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedControl control;
    control.Reply(c.reply);
    LogCapture log;
    Vandra::SyncStream::TCPClient data;
    EXPECT_EQ(control.client.setupDataConnection(data), c.ok);
    EXPECT_EQ(data.isOpened(), c.ok);
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_EQ(control.Sent(), "PASV\r\n");
    if (data.isOpened()) data.close();
    // Takes this row's connection off the listener's queue so that it does not wait there into the
    // next rows. A refused reply leaves nothing to accept, and the result is then negative.
    const int accepted = data_listener.TryAccept();
    if (accepted >= 0) ::close(accepted);
  }
  // 19 * 256 + 137: the port that the last two numbers make.
  ScriptedControl control;
  control.Reply("227 Entering Passive Mode (127,0,0,1,19,137)\r\n");
  LogCapture log;
  Vandra::SyncStream::TCPClient data;
  // The result is ignored because nothing is known to listen on port 5001. The log line naming the
  // port is what matters, and the socket is closed below if it did open.
  control.client.setupDataConnection(data);
  EXPECT_TRUE(log.Contains("被动模式数据连接: 127.0.0.1:5001\n"));
  if (data.isOpened()) data.close();
}

TEST(FTPScripted, StoreSendsTheFileAfterBinaryTypeAndWantsA226) {
  TempDir local;
  const std::string bytes = BinaryBytes(8193);
  WriteFile(local.file("f.dat"), bytes);
  struct Case {
    const char* what;
    std::string type_reply, stor_reply, done_reply;
    bool ok;
    std::string sent;  // after TYPE I and PASV
    std::string data;
    std::string log;
  };
  // The code at the start of the reply decides, not codes quoted in its text. In the last row the
  // server has received all the data, and the 451 still makes the upload a failure.
  const std::vector<Case> cases = {
      {"150", "200 Type set to I\r\n", "150 Opening data connection\r\n", "226 Transfer complete\r\n", true,
       "STOR /a/f.dat\r\n", bytes, "文件上传成功！"},
      {"125", "200 ok\r\n", "125 Data connection already open\r\n", "226 Done\r\n", true, "STOR /a/f.dat\r\n", bytes,
       "文件上传成功！"},
      {"STOR refused, success codes in the text", "200 ok\r\n", "550-Not 150 and not 125\r\n550 Permission denied\r\n",
       "", false, "STOR /a/f.dat\r\n", "", "服务器未准备好上传: 550-"},
      {"no 226", "200 ok\r\n", "150 go\r\n", "451-226 was planned\r\n451 Local error\r\n", false, "STOR /a/f.dat\r\n",
       bytes, "上传未成功完成: 451-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestListener data_listener;
    ScriptedControl control;
    // The replies lie ready in the order in which the client should ask for them: TYPE, PASV,
    // STOR, then the end of the transfer. If a step read too little or too much, each later step
    // would be judged by the wrong reply.
    control.Reply(c.type_reply + "227 Entering Passive Mode (" + PassiveNumbers("127.0.0.1", data_listener.port()) +
                  ")\r\n" + c.stor_reply + c.done_reply);
    LogCapture log;
    EXPECT_EQ(control.client.uploadFile(local.file("f.dat"), "/a/f.dat"), c.ok);
    EXPECT_EQ(control.Sent(), "TYPE I\r\nPASV\r\n" + c.sent);
    // Nobody accepts while uploadFile runs. The kernel completes the connection in the listener's
    // queue and buffers the 8193 bytes, so they can be read afterwards on the same thread. A file
    // larger than the socket buffers would need a second thread.
    EXPECT_EQ(ReceiveData(data_listener), c.data);
    EXPECT_TRUE(log.Contains(c.log));
  }

  // A server that keeps ASCII type gets no data at all.
  TestListener data_listener;
  ScriptedControl control;
  control.Reply("504 Type not implemented\r\n");
  LogCapture log;
  EXPECT_FALSE(control.client.uploadFile(local.file("f.dat"), "/a/f.dat"));
  // The client stops before PASV, so no data connection is asked for.
  EXPECT_EQ(control.Sent(), "TYPE I\r\n");
  EXPECT_TRUE(log.Contains("设置二进制传输失败: 504"));
}

TEST(FTPScripted, LogoutClosesTheControlConnectionOnlyOn221) {
  for (const std::string reply : {"221 Goodbye\r\n", "500 Not now\r\n"}) {
    SCOPED_TRACE(reply);
    ScriptedControl control;
    control.Reply(reply);
    // The reply's first digit stands for the expected outcome: 2 for the 221, 5 for the refusal.
    const bool ok = reply[0] == '2';
    EXPECT_EQ(control.client.logout(), ok);
    // After a refused QUIT the control connection stays open, so the caller still has it to close.
    EXPECT_EQ(control.client.isOpened(), !ok);
    EXPECT_EQ(control.Sent(), "QUIT\r\n");
  }
}

TEST(FTPScripted, ACommandWithALineBreakOrNulInsideIsNeverSent) {
  // The only line break allowed is the CR LF that closes the command, and that one is required.
  // The row with a NUL gives its length, 15 bytes, to keep the part after the NUL in the string.
  const std::vector<std::string> refused = {
      "USER a\r\nDELE x\r\n",
      "USER a\nDELE x\r\n",
      "USER a\rDELE x\r\n",
      std::string("USER a\0DELE x\r\n", 15),
      "USER a",  // no closing CR LF
  };
  for (const std::string& command : refused) {
    SCOPED_TRACE(command);
    ScriptedControl control;
    LogCapture log;
    EXPECT_FALSE(control.client.sendCommand(command));
    EXPECT_EQ(control.Sent(), "");
    EXPECT_TRUE(log.Contains("拒绝发送FTP命令 USER"));
  }
  ScriptedControl control;
  LogCapture log;
  // Looks for the part after the break, since the whole password with its break inside could not
  // match a single log line. The refusal message must name the command without its argument.
  EXPECT_FALSE(control.client.sendCommand("PASS se\r\ncret\r\n"));
  EXPECT_FALSE(AnyLineHas(log, "cret"));
}

// A server's reply and the names from the settings are logged with their
// control bytes escaped, a reply's bytes from 0x80 up too: whatever they
// hold, each stays one line of plain text in the log and none can set the
// console's colours.
TEST(FTPScripted, RepliesAndSettingsTextsStayOneLogLineEach) {
  // Imitates the start of a genuine log entry on a new line. Unescaped, it would read as an entry
  // of its own.
  const std::string forged = "\r\n01-00:00:00.000 [X] forged";
  const std::string shown = "\\x0d\\x0a01-00:00:00.000 [X] forged";
  {
    ScriptedControl control;
    // The literal is split before "2J" because a hex escape takes every hex digit that follows,
    // and the 2 would become part of it. The same reason splits "\x07" from "file" further down.
    control.Reply("530-Not allowed" + forged + "\r\n530 \xb2\xbb\xd4\xca\xd0\xed \xc2\x9b" "2J\r\n");
    control.HangUp();
    LogCapture log;
    EXPECT_FALSE(control.client.login("st\x1b[2Jation", "secret"));
    // Escaping applies to the log only. The server gets the user name with its raw escape byte,
    // which, unlike CR, LF and NUL, does not stop a command from being sent.
    EXPECT_EQ(control.Sent(), "USER st\x1b[2Jation\r\n");
    EXPECT_TRUE(log.ContainsOneLine("USER 命令返回错误: 530-Not allowed" + shown +
                                    "\\x0d\\x0a530 \\xb2\\xbb\\xd4\\xca\\xd0\\xed \\xc2\\x9b2J\\x0d\\x0a\n"));
    EXPECT_TRUE(log.ContainsOneLine("接收FTP命令响应 530-Not allowed" + shown +
                                    "\\x0d\\x0a530 \\xb2\\xbb\\xd4\\xca\\xd0\\xed \\xc2\\x9b2J\\x0d\\x0a\n"));
    EXPECT_TRUE(log.ContainsOneLine("发送FTP命令 USER st\\x1b[2Jation\\x0d\\x0a\n"));
    for (const auto& line : log.Lines()) EXPECT_EQ(line.file.find('\x1b'), std::string::npos) << line.file;
  }
  // The upload's opening lines carry every name it was given (an address
  // with a port that is none ends it before any connection).
  LogCapture log;
  EXPECT_FALSE(FTPClient::UploadFile("ftp\x1b[2J:x", 21, "us" + forged, "secret", "/no/such\x07" "file", "/in" + forged));
  EXPECT_TRUE(log.ContainsOneLine("FTPClient::UploadFile(ftp\\x1b[2J:x, int 21, us" + shown +
                                  ", /no/such\\x07file, /in" + shown + ") START\n"));
  EXPECT_TRUE(log.ContainsOneLine("FTP upload of /no/such\\x07file: the server address ftp\\x1b[2J:x names no port\n"));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.file.find("\n01-00"), std::string::npos) << line.file;
}

TEST(FTPScripted, SessionOpeningWantsA220ThenUserAlone230OrUserAndPass) {
  using Session = FTPClient::Session;
  struct Case {
    const char* what;
    std::string replies;
    Session result;
    std::string sent;
  };
  // The greeting is read before anything is sent, so a 421 leaves the list of commands empty. A
  // 230 to USER skips PASS. A refused TYPE still gives Open here, although uploadFile fails on it.
  // A hang-up counts as a refusal of the step that was waiting.
  const std::vector<Case> cases = {
      {"password asked", "220 Ready\r\n331 Password\r\n230 Logged in\r\n200 Type I\r\n", Session::Open,
       "USER station\r\nPASS secret\r\nTYPE I\r\n"},
      {"multi-line greeting, no password needed", "220-Welcome\r\n220-to the test\r\n220 Ready\r\n230 In\r\n200 ok\r\n",
       Session::Open, "USER station\r\nTYPE I\r\n"},
      {"TYPE refused is not judged", "220 Ready\r\n230 In\r\n504 No\r\n", Session::Open, "USER station\r\nTYPE I\r\n"},
      {"busy server", "421 Too many users\r\n", Session::NoGreeting, ""},
      {"USER refused", "220 Ready\r\n530 Not you\r\n", Session::UserRefused, "USER station\r\n"},
      {"USER answered otherwise", "220 Ready\r\n500 What\r\n", Session::UserRefused, "USER station\r\n"},
      {"PASS refused", "220 Ready\r\n331 Password\r\n530 Login incorrect\r\n", Session::PasswordRefused,
       "USER station\r\nPASS secret\r\n"},
      {"hung up while USER awaits its reply", "220 Ready\r\n", Session::UserRefused, "USER station\r\n"},
      {"hung up inside the PASS reply", "220 Ready\r\n331 Password\r\n230-Welcome\r\n", Session::PasswordRefused,
       "USER station\r\nPASS secret\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedControl control;
    control.Reply(c.replies);
    control.HangUp();
    EXPECT_EQ(control.client.openSession("station", "secret"), c.result);
    EXPECT_EQ(control.Sent(), c.sent);
  }
}

TEST(FTPScripted, AlloSizeAndRetrReadTheirReplies) {
  struct Case {
    const char* what;
    // One signature for calls that return a truth value, a size and a reply code, so that a single
    // loop can check them all as 64-bit numbers.
    std::function<std::int64_t(FTPClient&)> call;
    std::string reply;
    std::int64_t result;
    std::string sent;
  };
  // 5000000000 is above 4294967296, the reach of 32 bits, so a size cut short on the way would
  // show in the command sent.
  const auto allo = [](FTPClient& c) -> std::int64_t { return c.allocate(5000000000ULL) ? 1 : 0; };
  // A size comes only from a 213 with a number that is not negative. A refusal, an empty number
  // and "-5" all give -1, which therefore cannot be mistaken for a size.
  const auto size = [](FTPClient& c) { return c.remoteSize("data/f.dat"); };
  // Returns the server's reply code itself, 150 or 550, and leaves the judgement to the caller; -1
  // means that no reply came.
  const auto retr = [](FTPClient& c) -> std::int64_t { return c.retrieve("data/f.dat"); };
  const std::vector<Case> cases = {
      {"ALLO 202", allo, "202 No storage allocation necessary.\r\n", 1, "ALLO 5000000000\r\n"},
      {"ALLO 200", allo, "200 ok\r\n", 1, "ALLO 5000000000\r\n"},
      {"ALLO refused", allo, "552 No room\r\n", 0, "ALLO 5000000000\r\n"},
      {"ALLO unanswered", allo, "", 0, "ALLO 5000000000\r\n"},
      {"SIZE", size, "213 1234\r\n", 1234, "SIZE data/f.dat\r\n"},
      {"SIZE beyond 32 bits", size, "213 99999999999\r\n", 99999999999LL, "SIZE data/f.dat\r\n"},
      {"SIZE negative", size, "213 -5\r\n", -1, "SIZE data/f.dat\r\n"},
      {"SIZE without a number", size, "213 \r\n", -1, "SIZE data/f.dat\r\n"},
      {"SIZE refused", size, "550 No such file\r\n", -1, "SIZE data/f.dat\r\n"},
      {"RETR", retr, "150 Opening\r\n", 150, "RETR data/f.dat\r\n"},
      {"RETR refused", retr, "550 No such file\r\n", 550, "RETR data/f.dat\r\n"},
      {"RETR unanswered", retr, "", -1, "RETR data/f.dat\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedControl control;
    control.Reply(c.reply);
    control.HangUp();
    EXPECT_EQ(c.call(control.client), c.result);
    EXPECT_EQ(control.Sent(), c.sent);
  }
  // A path with a line break is never sent.
  ScriptedControl control;
  // No reply is queued and the peer has not hung up, so the -1 must come from refusing the
  // command, before any wait for an answer.
  EXPECT_EQ(control.client.retrieve("f\r\nDELE x"), -1);
  EXPECT_EQ(control.Sent(), "");
}

TEST(FTPScripted, PassivePortComesFromTheLastTwoNumbers) {
  // The port is the fifth number times 256 plus the sixth: 19 and 137 give 5001, 0 and 21 give 21.
  // A reply that is not a 227 or has no parentheses gives -1; one whose parentheses hold too few
  // numbers or port 0 gives -2.
  const std::vector<std::pair<std::string, int>> cases = {
      {"227 Entering Passive Mode (10,0,0,5,19,137)\r\n", 5001},
      {"227 Entering Passive Mode (127,0,0,1,0,21).\r\n", 21},
      {"227 Entering Passive Mode 10,0,0,5,19,137\r\n", -1},
      {"500 Not (10,0,0,5,19,137)\r\n", -1},
      {"227 Entering Passive Mode (10,0,0,5,19)\r\n", -2},
      {"227 Entering Passive Mode (10,0,0,5,0,0)\r\n", -2},
  };
  for (const auto& c : cases) EXPECT_EQ(FTPClient::PassivePort(c.first), c.second) << c.first;
}
