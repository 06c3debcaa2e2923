#include "Vandra_SyncStream_FTP.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "Vandra_Backoff.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {
namespace SyncStream {

using Utilities_String::EscapeControlBytes;

namespace {

constexpr std::size_t kChunk = 4096;
// A reply that has not ended by then is taken as it is (and judged bad).
constexpr std::size_t kReplyMax = 65536;
const char* const kColour = "\33[94m";

// A log line that carries text from the server, which never goes through a
// format pattern; its control bytes (line ends included) and bytes from
// 0x80 up are escaped, so a reply stays one line of plain text whatever the
// server puts in it.
// Routine (once per command): level 200; the caller's failure run logs
// what failed.
void LogText(const std::string& tag, const char* head, const std::string& text) {
  DebugPrint_Cout(200, tag, kColour) << head << Utilities_String::EscapePeerBytes(text);
}

bool StartsWithCode(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// Length of the first complete reply at the front of `text`, through the
// line feed of its final line; 0 while it has not all arrived. A reply whose
// first line is "ddd-" runs to the first later line that starts "ddd " (or
// is "ddd" alone); any other first line is a reply by itself.
std::size_t CompleteReplyLength(const std::string& text) {
  std::size_t start = 0;
  std::string code;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return 0;
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t end = lf + 1;
    if (code.empty()) {
      if (!(StartsWithCode(line) && line.size() > 3 && line[3] == '-')) return end;
      code = line.substr(0, 3);
    } else if (line.compare(0, 3, code) == 0 && (line.size() == 3 || line[3] == ' ')) {
      return end;
    }
    start = end;
  }
}

// A command is one line: the text before its closing CR LF holds no CR, LF
// or NUL, so a value from the settings can never add a command of its own.
bool IsOneCommandLine(const std::string& command) {
  if (command.size() < 2 || command.compare(command.size() - 2, 2, "\r\n") != 0) return false;
  return command.find_first_of(std::string("\r\n\0", 3)) == command.size() - 2;
}

// The control connection's peer as a numeric address, "" when unknown.
std::string PeerAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return "";
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  return host;
}

// "h1,h2,h3,h4,p1,p2" with blanks allowed around each number; every number
// 0..255.
bool ParsePassiveNumbers(const std::string& text, int (&values)[6]) {
  const std::vector<std::string> fields = Utilities_String::split(text, ",");
  if (fields.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string& f = fields[i];
    const std::size_t from = f.find_first_not_of(' ');
    const std::size_t to = f.find_last_not_of(' ');
    if (from == std::string::npos) return false;
    const std::string digits = f.substr(from, to - from + 1);
    if (digits.size() > 3) return false;
    int v = 0;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    values[i] = v;
  }
  return true;
}

// A passive reply's six numbers: 0 parsed; -1 when the reply is no 227 or
// has no parentheses; -2 when the numbers between them don't parse or name
// port 0.
int ParsePassive(const std::string& reply, int (&v)[6]) {
  const std::size_t open_paren = reply.find('(');
  const std::size_t close_paren = reply.find(')');
  if (FTPClient::ReplyCode(reply) != 227 || open_paren == std::string::npos || close_paren == std::string::npos)
    return -1;
  if (close_paren < open_paren || !ParsePassiveNumbers(reply.substr(open_paren + 1, close_paren - open_paren - 1), v) ||
      v[4] * 256 + v[5] == 0)
    return -2;
  return 0;
}

// Closes a data connection that is still open (closing a closed one only
// logs a complaint).
void CloseIfOpen(TCPClient& connection) {
  if (connection.isOpened()) connection.close();
}

}  // namespace

std::atomic<std::int64_t> FTPClient::ReplyDeadline_ms{10000};
std::atomic<std::int64_t> FTPClient::TransferDeadline_ms{60000};
std::atomic<std::int64_t> FTPClient::TransferFloorRate{2048};

int FTPClient::ReplyCode(const std::string& reply) {
  if (reply.empty() || CompleteReplyLength(reply) != reply.size()) return -1;
  if (!StartsWithCode(reply) ||
      !(reply.size() == 3 || reply[3] == ' ' || reply[3] == '-' || reply[3] == '\r' || reply[3] == '\n'))
    return -1;
  return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

void FTPClient::Fail(const char* head, const std::string& reply) {
  LogText(name, head, reply);
  failure = std::string(head) + FailureRun::Answer(reply);
  const int code = ReplyCode(reply);
  refused = code >= 500 && code <= 599;
}

bool FTPClient::sendCommand(std::string command) {
  const std::string word = command.substr(0, command.find_first_of(std::string(" \r\n\0", 4)));
  // The password is never written anywhere but to the server; the rest
  // carries names from the settings.
  const std::string shown = word == "PASS" ? word : EscapeControlBytes(command);
  if (!IsOneCommandLine(command)) {
    VLOG_300(name, "拒绝发送FTP命令 %s：参数含有回车、换行或空字符", word.c_str());
    return false;
  }
  VLOG_200(name, "发送FTP命令 %s", shown.c_str());
  if (write(command) < 0) {
    VLOG_300(name, "发送FTP命令失败 %s", shown.c_str());
    return false;
  }
  return true;
}

std::string FTPClient::receiveResponse() {
  using Clock = std::chrono::steady_clock;
  const std::int64_t allowed = ReplyDeadline_ms.load();
  deadline = Clock::now() + std::chrono::milliseconds(allowed);
  std::string reply;
  for (;;) {
    const std::size_t n = CompleteReplyLength(pending);
    if (n > 0) {
      reply = pending.substr(0, n);
      pending.erase(0, n);
      break;
    }
    if (pending.size() > kReplyMax) {
      reply.swap(pending);
      break;
    }
    const std::string got = read();
    if (got.empty()) {
      if (isOpened() && Clock::now() >= deadline) {
        VLOG_300(name, "FTP reply not whole within %lld ms: the control connection is closed",
                 static_cast<long long>(allowed));
        close();
      }
      reply.swap(pending);
      break;
    }
    pending += got;
  }
  deadline = Clock::time_point::max();
  LogText(name, "接收FTP命令响应 ", reply);
  return reply;
}

int FTPClient::sendData(TCPClient& data, std::string bytes) {
  const int n = data.write(bytes);
  if (n < 0) VLOG_300(name, "发送数据失败");
  return n;
}

bool FTPClient::login(std::string user, std::string password) {
  if (!sendCommand("USER " + user + "\r\n")) return false;
  std::string reply;
  bool asked_for_password = false;
  for (int i = 0; i < 5; ++i) {
    reply = receiveResponse();
    const int code = ReplyCode(reply);
    if (code == 331) {
      asked_for_password = true;
      break;
    }
    if (code >= 500 && code <= 599) {
      Fail("USER 命令返回错误: ", reply);
      return false;
    }
  }
  if (!asked_for_password) {
    Fail("未收到 331 响应: ", reply);
    return false;
  }
  if (!sendCommand("PASS " + password + "\r\n")) return false;
  reply = receiveResponse();
  if (ReplyCode(reply) == 230) {
    VLOG_300(name, "登录成功！");
    return true;
  }
  Fail("登录失败: ", reply);
  return false;
}

bool FTPClient::logout() {
  if (!sendCommand("QUIT\r\n")) return false;
  const std::string reply = receiveResponse();
  if (ReplyCode(reply) == 221) {
    close();
    VLOG_300(name, "已登出并关闭连接。");
    return true;
  }
  Fail("登出失败: ", reply);
  return false;
}

bool FTPClient::createRemoteDirectory(std::string path) {
  if (!sendCommand("MKD " + path + "\r\n")) return false;
  const std::string reply = receiveResponse();
  if (ReplyCode(reply) == 257) {
    VLOG_300(name, "目录创建成功！");
    return true;
  }
  Fail("创建目录失败: ", reply);
  return false;
}

bool FTPClient::setupDataConnection(TCPClient& data) {
  if (!sendCommand("PASV\r\n")) return false;
  const std::string reply = receiveResponse();
  int v[6] = {0, 0, 0, 0, 0, 0};
  const int parsed = ParsePassive(reply, v);
  if (parsed == -1) {
    Fail("PASV 响应解析失败: ", reply);
    return false;
  }
  if (parsed != 0) {
    Fail("PASV 响应解析出错: ", reply);
    return false;
  }
  const std::string named = Utilities_String::format("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  const int data_port = v[4] * 256 + v[5];
  // The data goes only where the control connection goes: a server that
  // names another host (a NAT address, or a third party) is not followed.
  std::string address = PeerAddress(fd);
  if (address.empty()) address = host;
  if (address != named)
    VLOG_300(name, "PASV 响应中的地址 %s 不是控制连接的对端，改用 %s", named.c_str(),
             EscapeControlBytes(address).c_str());
  VLOG_300(name, "被动模式数据连接: %s:%d", EscapeControlBytes(address).c_str(), data_port);
  data.Set(address, data_port);
  data.open();
  if (!data.isOpened()) {
    VLOG_300(name, "数据连接建立失败");
    return false;
  }
  return true;
}

bool FTPClient::uploadFile(std::string local, std::string remote) {
  TCPClient data;
  data.SetName(name + "_Data");

  // The local file is opened before anything is asked of the server, so
  // that a missing file leaves no empty file behind on it.
  std::FILE* file = std::fopen(local.c_str(), "rbe");
  if (file == nullptr) {
    VLOG_300(name, "无法打开本地文件: %s", EscapeControlBytes(local).c_str());
    return false;
  }
  // The server's default type is ASCII, in which it may rewrite line ends
  // of a binary recording.
  if (!sendCommand("TYPE I\r\n")) {
    std::fclose(file);
    return false;
  }
  const std::string type_reply = receiveResponse();
  if (ReplyCode(type_reply) != 200) {
    Fail("设置二进制传输失败: ", type_reply);
    std::fclose(file);
    return false;
  }
  if (!setupDataConnection(data)) {
    std::fclose(file);
    CloseIfOpen(data);
    return false;
  }
  if (!sendCommand("STOR " + remote + "\r\n")) {
    std::fclose(file);
    data.close();
    return false;
  }
  const std::string ready = receiveResponse();
  const int ready_code = ReplyCode(ready);
  if (ready_code != 150 && ready_code != 125) {
    Fail("服务器未准备好上传: ", ready);
    std::fclose(file);
    data.close();
    return false;
  }

  // The whole file has a deadline, not only each chunk: a server that takes
  // a few bytes now and then would hold the thread for ever.
  struct stat st {};
  const std::int64_t size = ::fstat(::fileno(file), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  const std::int64_t rate = std::max<std::int64_t>(TransferFloorRate.load(), 1);
  const std::int64_t allowed = TransferDeadline_ms.load() + size / rate * 1000 + size % rate * 1000 / rate;
  data.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(allowed);
  char buffer[kChunk];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) break;
    if (sendData(data, std::string(buffer, n)) < 0) {
      VLOG_300(name, "数据发送失败");
      if (std::chrono::steady_clock::now() >= data.deadline)
        VLOG_300(name, "FTP transfer of %s not done within %lld ms", EscapeControlBytes(local).c_str(),
                 static_cast<long long>(allowed));
      std::fclose(file);
      data.close();
      return false;
    }
  }
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  // Closing the data connection tells the server that the file is complete.
  data.close();
  if (read_failed) {
    VLOG_300(name, "读取本地文件失败: %s", EscapeControlBytes(local).c_str());
    return false;
  }

  const std::string done = receiveResponse();
  if (ReplyCode(done) == 226) {
    VLOG_300(name, "文件上传成功！");
    return true;
  }
  Fail("上传未成功完成: ", done);
  return false;
}

int FTPClient::PassivePort(const std::string& reply) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  const int parsed = ParsePassive(reply, v);
  return parsed == 0 ? v[4] * 256 + v[5] : parsed;
}

bool FTPClient::openRetrying(int attempts, int pause_ms) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    open();
    if (isOpened()) return true;
    if (attempt < attempts && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return false;
}

int FTPClient::exchange(const std::string& command) {
  if (!command.empty() && !sendCommand(command + "\r\n")) {
    lastReply.clear();
    return -1;
  }
  lastReply = receiveResponse();
  return ReplyCode(lastReply);
}

FTPClient::Session FTPClient::openSession(const std::string& user, const std::string& password) {
  if (exchange("") != 220) return Session::NoGreeting;
  const int code = exchange("USER " + user);
  if (code == 331) {
    if (exchange("PASS " + password) != 230) return Session::PasswordRefused;
  } else if (code != 230) {
    return Session::UserRefused;
  }
  // Without it the server may rewrite the line ends of a recording.
  const std::string decided = lastReply;
  exchange("TYPE I");
  lastReply = decided;
  return Session::Open;
}

bool FTPClient::allocate(std::uint64_t bytes) {
  const int code = exchange("ALLO " + std::to_string(bytes));
  return code == 200 || code == 202;
}

std::int64_t FTPClient::remoteSize(const std::string& path) {
  if (exchange("SIZE " + path) != 213) return -1;
  // "213 <digits>", blanks allowed before the digits.
  std::size_t at = 3;
  while (at < lastReply.size() && lastReply[at] == ' ') ++at;
  std::int64_t size = 0;
  std::size_t digits = 0;
  for (; at < lastReply.size() && std::isdigit(static_cast<unsigned char>(lastReply[at])); ++at, ++digits) {
    if (size > (INT64_MAX - 9) / 10) return -1;
    size = size * 10 + (lastReply[at] - '0');
  }
  if (digits == 0) return -1;
  return size;
}

int FTPClient::retrieve(const std::string& path) { return exchange("RETR " + path); }

FTPClient::LoginTest FTPClient::TestLogin(const std::string& host, int port, const std::string& user,
                                          const std::string& password) {
  FTPClient client;
  client.SetName("FTP_Test");
  client.Set(host, port);
  if (!client.openRetrying(1, 0)) return LoginTest::NoConnection;
  const Session session = client.openSession(user, password);
  client.close();
  switch (session) {
    case Session::Open:
      return LoginTest::LoggedIn;
    case Session::NoGreeting:
      return LoginTest::NoGreeting;
    default:
      return LoginTest::Refused;
  }
}

bool FTPClient::SplitAddress(std::string& host, int& port) {
  const std::size_t colon = host.find(':');
  if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return true;
  const std::string digits = host.substr(colon + 1);
  long value = 0;
  bool ok = colon > 0 && !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + (c - '0');
  }
  if (!ok || value < 1 || value > 65535) return false;
  host.erase(colon);
  port = static_cast<int>(value);
  return true;
}

bool FTPClient::UploadFile(std::string host, int port, std::string user, std::string password, std::string local,
                           std::string remote, std::string* failure, bool* refused) {
  VLOG(200, "", "\33[92m", "FTPClient::UploadFile(%s, int %d, %s, %s, %s) START", EscapeControlBytes(host).c_str(),
       port, EscapeControlBytes(user).c_str(), EscapeControlBytes(local).c_str(), EscapeControlBytes(remote).c_str());
  if (!SplitAddress(host, port)) {
    VLOG_ERROR("FTP upload of %s: the server address %s names no port", EscapeControlBytes(local).c_str(),
               EscapeControlBytes(host).c_str());
    if (failure) *failure = "the server address names no port";
    return false;
  }
  FTPClient client;
  client.SetName("FTP_" + std::to_string(Random::Get(1000, 9999, 1)));
  client.Set(host, port);
  client.open();
  const bool reached = client.isOpened();
  client.receiveResponse();  // the greeting, whatever it says

  if (!client.login(user, password)) {
    if (client.isOpened()) client.close();
    if (refused) *refused = reached && client.refused;
    if (failure) {
      if (!reached)
        *failure = "no connection to " + EscapeControlBytes(host) + ":" + std::to_string(port);
      else
        *failure = client.failure.empty() ? "login failed" : client.failure;
    }
    return false;
  }
  const std::size_t last_slash = remote.rfind('/');
  if (last_slash != std::string::npos) {
    std::string running;
    for (const std::string& piece : Utilities_String::split(remote.substr(0, last_slash), "/")) {
      if (piece.empty()) continue;
      running = running.empty() ? piece : running + "/" + piece;
      client.createRemoteDirectory(running);
    }
  }
  const bool stored = client.uploadFile(local, remote);
  const bool left = client.logout();
  if (client.isOpened()) client.close();
  if (failure && !(stored && left)) *failure = client.failure.empty() ? "upload failed" : client.failure;
  if (refused) *refused = !(stored && left) && client.refused;
  return stored && left;
}

}  // namespace SyncStream
}  // namespace Vandra
