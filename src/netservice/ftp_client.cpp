/*
 * Uploads, downloads and login checks over FTP, with the small socket, file and copy helpers they
 * share. str2sockaddr turns a host text into an address, ftp_login makes a logged-in control
 * stream from it, and each transfer then asks for PASV and opens a separate data socket. ftp_put
 * runs a whole upload, while a download can be split: ftp_get_head fetches the first bytes, then
 * ftp_recv_to_file or ftp_recv_to_ram takes over the open socket and stream and finishes. The data
 * socket is closed before the closing 226 reply is awaited, and without that reply a transfer does
 * not count as complete. Addresses from str2sockaddr are released with std::free, streams with
 * ftp_close.
 */
#include "ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_String.h"

using Vandra::SyncStream::FTPClient;

// Read at each ftp_login and handed to openRetrying, so a changed value applies from the next
// login on.
int FtpConnectPauseMs = 1000;

namespace {

// Both the prefix of the printed lines and the name given to each control stream.
const char kSource[] = "ftp_client";
// Upper limit of a single read in the copy loops and in uploads; the buffers of this size live on
// the heap, not on the stack.
constexpr std::size_t kChunk = 102400;
// 510 characters and the closing NUL fit the 512-byte reply buffers used throughout; a larger
// value must grow all of them.
constexpr std::size_t kReplyLine = 510;
constexpr int kConnectAttempts = 15;
// Chunks sent between two short pauses of an upload.
constexpr long kChunksPerPause = 513;
// A data connection waits this long for each read or write, as the
// framework client's control connection does.
constexpr int kDataTimeoutSeconds = 10;

// "ftp_client( line): text" on standard output.
__attribute__((format(printf, 2, 3))) void Say(int line, const char* format, ...) {
  std::printf("%s( %d): ", kSource, line);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// Null texts become empty ones, because building a std::string from null or printing null with %s
// is undefined.
const char* Text(const char* value) { return value != nullptr ? value : ""; }

// Length of the printable ASCII prefix of a text.
int PrintableLength(const char* text) {
  // Stops at the first control or non-ASCII byte, so the line end kept in a reply buffer, or stray
  // bytes from a server, never reach the console.
  int n = 0;
  if (text == nullptr) return 0;
  while (text[n] >= 0x20 && text[n] <= 0x7E) ++n;
  return n;
}

// The last line of a whole reply into the 512-byte buffer, at most 510
// characters, the CR of its CR LF made a blank.
void CopyLastLine(const std::string& reply, char* buffer) {
  if (buffer == nullptr) return;
  std::size_t start = 0;
  if (!reply.empty()) {
    // The search starts before the final LF, otherwise it would find that one and yield an empty
    // line. "226-a\r\n226 ok\r\n" gives "226 ok \n": the CR becomes a blank and the LF stays.
    const std::size_t before_end = reply.back() == '\n' ? reply.size() - 1 : reply.size();
    const std::size_t lf = before_end == 0 ? std::string::npos : reply.rfind('\n', before_end - 1);
    if (lf != std::string::npos) start = lf + 1;
  }
  std::string line = reply.substr(start, kReplyLine);
  const std::size_t crlf = line.find("\r\n");
  // A line cut at 510 characters may have lost its CR LF; then nothing is replaced.
  if (crlf != std::string::npos) line[crlf] = ' ';
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
}

std::string Dotted(const SockAddrLen* addr) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr->sin.sin_addr, text, sizeof text);
  return text;
}

// The board path of a local file under the system root; "-" stays.
std::string LocalPath(const char* path) { return Vandra::SysPath(path); }

void CloseLocal(int fd) {
  // Standard input and output stand in for "-" and must stay open for the process; a failed open
  // (-1) is also passed over here.
  if (fd > 2) ::close(fd);
}

// Reads the reply that ends a transfer: its code (226 wanted, otherwise
// reported with the command named).
int FinalReply(FtpStream* stream, const char* command) {
  char reply[512];
  // The null command makes ftpcmd hand over an empty line, so this only waits for a reply. Call it
  // after closing the data socket: in an upload that close is what marks the end of the file for
  // the server.
  const int code = ftpcmd(nullptr, nullptr, stream, reply);
  if (code != 226) ftp_die(command, reply);
  return code;
}

void Quit(FtpStream* stream) {
  char reply[512];
  // The reply is ignored, and the stream object stays alive; its owner still has to call
  // ftp_close.
  ftpcmd("QUIT", nullptr, stream, reply);
}

// RETR's reply code: anything but a preliminary or completion reply means
// that no data will come.
bool RetrieveRefused(int code) { return code < 100 || code >= 400; }

// The remote name of an upload: the folder followed by the local file's
// last "/"-element with its "/".
std::string StoreName(const std::string& dir, const char* local) {
  // With the folder "data/rinex", "/tmp/a.bin" becomes "data/rinex/a.bin", since the slash found
  // here is copied along with the name.
  const char* slash = std::strrchr(local, '/');
  if (slash != nullptr) return dir + slash;
  // A bare local name still goes into the folder, not beside it.
  if (!dir.empty() && dir.back() != '/') return dir + "/" + local;
  return dir + local;
}

// MKD for every level of the folder: "data/rinex" makes "data" then
// "data/rinex"; a leading "/" belongs to its element. Replies are not
// judged: a folder that exists is fine.
void MakeRemoteFolders(FtpStream* stream, const std::string& dir) {
  if (dir.empty()) return;
  // The added "/" lets the loop treat the last level like the others.
  const std::string with_slash = dir.back() == '/' ? dir : dir + "/";
  std::string prefix;
  char reply[512];
  std::size_t at = 0;
  while (prefix != dir && at < with_slash.size()) {
    // Searching from at + 1 steps over the slash that begins the current element. "/data/rinex"
    // thus gives "/data" first, then "/data/rinex", where prefix equals dir and the loop ends.
    std::size_t next = with_slash.find('/', at + 1);
    if (next == std::string::npos) next = with_slash.size();
    prefix += with_slash.substr(at, next - at);
    ftpcmd("MKD", prefix.c_str(), stream, reply);
    at = next;
  }
}

}  // namespace

// Returns an IPv4 address the caller must release with std::free, or null after printing the
// reason. A port written in the host text wins over the argument: "host:2121" with port 21 gives
// 2121.
SockAddrLen* str2sockaddr(const char* host, int port, int flags) {
  if (host == nullptr) {
    Say(__LINE__, "bad address '%s'", "(null)");
    return nullptr;
  }
  std::string name = host;
  const std::size_t colon = name.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = name.substr(colon + 1);
    long value = 0;
    // At most five digits keep value far from overflow; the range check below then rejects numbers
    // such as 70000.
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      value = value * 10 + (c - '0');
    }
    if (!ok || value < 1 || value > 65535) {
      Say(__LINE__, "bad address '%s'", Vandra::Utilities_String::EscapeControlBytes(host).c_str());
      return nullptr;
    }
    port = static_cast<int>(value);
    name.erase(colon);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Bit 2, which the callers here pass, is taken out before the flags reach getaddrinfo.
  hints.ai_flags = flags & ~2;
  addrinfo* found = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    Say(__LINE__, "bad address '%s'", Vandra::Utilities_String::EscapeControlBytes(host).c_str());
    return nullptr;
  }
  auto* addr = static_cast<SockAddrLen*>(std::calloc(1, sizeof(SockAddrLen)));
  if (addr != nullptr) {
    // Only the first address found is used; the AF_INET hint guarantees that it fits a
    // sockaddr_in.
    std::memcpy(&addr->sin, found->ai_addr, sizeof(sockaddr_in));
    addr->len = sizeof(sockaddr_in);
    set_nport(addr, htons(static_cast<uint16_t>(port)));
  }
  freeaddrinfo(found);
  return addr;
}

// The port must already be in network byte order; callers apply htons first.
void set_nport(SockAddrLen* addr, int port) {
  if (addr != nullptr) addr->sin.sin_port = static_cast<in_port_t>(port);
}

int xsocket(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) Say(__LINE__, "socket");
  return fd;
}

// On failure the socket is closed and *fd becomes -1, so the caller must not close it again.
int xconnect(int* fd, const sockaddr* addr, socklen_t len) {
  if (::connect(*fd, addr, len) == 0) return 0;
  ::close(*fd);
  char text[INET_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  Say(__LINE__, "%s (%s)", "cannot connect to remote host", text);
  *fd = -1;
  return -1;
}

int xconnect_stream(const SockAddrLen* addr) {
  if (addr == nullptr) return -1;
  int fd = xsocket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // The result can be ignored because a failed connect has set fd to -1, which is what gets
  // returned.
  xconnect(&fd, reinterpret_cast<const sockaddr*>(&addr->sin), addr->len);
  return fd;
}

int xopen(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_CLOEXEC, mode);
  if (fd < 0) Say(__LINE__, "can't open '%s'", path);
  return fd;
}

// A read interrupted by a signal is repeated. Other errors come back as -1, including a timeout on
// a data socket, so 0 still means a real end of data.
ssize_t safe_read(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t safe_write(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t full_write(int fd, const void* buffer, size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const ssize_t n = safe_write(fd, bytes + total, count - total);
    // An error after some bytes were written is reported as a short count, not as -1. Callers
    // therefore compare the result with the count they asked for.
    if (n < 0) return total > 0 ? static_cast<ssize_t>(total) : n;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

// A size of 0 copies until the source ends, and a negative dst reads without writing. If the
// source ends before size bytes, the smaller total is returned and not an error; -1 means a failed
// read or an incomplete write.
std::int64_t bb_full_fd_action(int src, int dst, std::int64_t size) {
  std::vector<char> chunk(kChunk);
  const bool until_end = size == 0;
  std::int64_t total = 0;
  while (until_end || size > 0) {
    std::size_t want = kChunk;
    // The last read is cut to what is left, so nothing beyond size is taken from src: with full
    // reads, 250000 bytes go as 102400, 102400 and 45200.
    if (!until_end && static_cast<std::uint64_t>(size) < want) want = static_cast<std::size_t>(size);
    const ssize_t n = safe_read(src, chunk.data(), want);
    if (n < 0) return -1;
    if (n == 0) break;
    if (dst >= 0 && full_write(dst, chunk.data(), static_cast<size_t>(n)) != n) return -1;
    total += n;
    if (!until_end) size -= n;
  }
  return total;
}

std::int64_t bb_copyfd_size(int src, int dst, std::int64_t size) {
  // Zero must stop here, since bb_full_fd_action would take it as "until the end".
  if (size == 0) return 0;
  return bb_full_fd_action(src, dst, size);
}

std::int64_t bb_copyfd_eof(int src, int dst) { return bb_full_fd_action(src, dst, 0); }

// Sends one command line and returns the reply code, leaving the last reply line in reply, which
// must be null or hold 512 bytes. A null stream gives -1 and an empty reply, so callers can go on
// to print it.
int ftpcmd(const char* command, const char* argument, FtpStream* stream, char* reply) {
  if (stream == nullptr) {
    if (reply != nullptr) reply[0] = '\0';
    return -1;
  }
  std::string line;
  if (command != nullptr) {
    line = command;
    if (argument != nullptr) {
      line += ' ';
      line += argument;
    }
  }
  const int code = stream->exchange(line);
  CopyLastLine(stream->lastReply, reply);
  return code;
}

void ftp_die(const char* command, const char* reply) {
  // Despite the name this only prints and returns; each caller must clean up and choose its own
  // result. A null command leaves out the " to ..." part.
  Say(__LINE__, "unexpected server response%s%s: %.*s", command != nullptr ? " to " : "", Text(command),
      PrintableLength(reply), Text(reply));
}

int xconnect_ftpdata(FtpServerInfo* info, const char* reply) {
  if (info == nullptr || info->addr == nullptr || reply == nullptr) return -1;
  // The port only: data goes to the host of the control connection.
  const int port = FTPClient::PassivePort(reply);
  if (port < 0) return -1;
  // This overwrites the control port in info->addr, so ftp_login has to read the address first. In
  // a passive reply the port is the last two numbers, high byte first: 195,80 is 195 * 256 + 80 =
  // 50000.
  set_nport(info->addr, htons(static_cast<uint16_t>(port)));
  const int fd = xconnect_stream(info->addr);
  if (fd >= 0) {
    // Without these limits a silent server would block a transfer forever; with them the stalled
    // read or write fails and the transfer ends as an error.
    const timeval limit{kDataTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  return fd;
}

// The returned stream is logged in and belongs to the caller, who releases it with ftp_close; null
// means that no connection or no login was obtained.
FtpStream* ftp_login(FtpServerInfo* info) {
  if (info == nullptr || info->addr == nullptr) return nullptr;
  auto* stream = new FtpStream();
  stream->SetName(kSource);
  stream->Set(Dotted(info->addr), ntohs(info->addr->sin.sin_port));
  if (!stream->openRetrying(kConnectAttempts, FtpConnectPauseMs)) {
    delete stream;
    return nullptr;
  }
  const FTPClient::Session session = stream->openSession(Text(info->user), Text(info->password));
  if (session == FTPClient::Session::Open) return stream;
  char reply[512];
  // The reply is copied out before ftp_close deletes the stream that holds it.
  CopyLastLine(stream->lastReply, reply);
  ftp_die(session == FTPClient::Session::NoGreeting ? nullptr
          : session == FTPClient::Session::UserRefused ? "USER"
                                                      : "PASS",
          reply);
  ftp_close(stream);
  return nullptr;
}

void ftp_close(FtpStream* stream) {
  if (stream == nullptr) return;
  if (stream->isOpened()) stream->close();
  delete stream;
}

// The order is PASV and data connection, folders, ALLO, STOR, then the bytes. The stream stays the
// caller's on each return, and the early returns send no QUIT, so ftp_close must follow.
int ftp_send(FtpServerInfo* info, FtpStream* stream, const char* remoteDir, const char* localPath) {
  if (info == nullptr || stream == nullptr || localPath == nullptr) return FTP_SEND_NO_DATA_CONNECTION;
  char reply[512];
  if (ftpcmd("PASV", nullptr, stream, reply) != 227) {
    ftp_die("PASV", reply);
    return FTP_SEND_NO_DATA_CONNECTION;
  }
  const int data = xconnect_ftpdata(info, reply);
  if (data < 0) return FTP_SEND_NO_DATA_CONNECTION;

  const std::string dir = Text(remoteDir);
  MakeRemoteFolders(stream, dir);

  int local = STDIN_FILENO;
  // Standard input has no size known in advance, so "-" skips both the open and ALLO.
  if (std::strcmp(localPath, "-") != 0) {
    local = xopen(LocalPath(localPath).c_str(), O_RDONLY, 0);
    if (local < 0) {
      ::close(data);
      return FTP_SEND_NO_LOCAL_FILE;
    }
    struct stat st {};
    fstat(local, &st);
    if (!stream->allocate(static_cast<std::uint64_t>(st.st_size))) {
      CopyLastLine(stream->lastReply, reply);
      CloseLocal(local);
      ::close(data);
      ftp_die("ALLO", reply);
      return FTP_SEND_ALLO_REFUSED;
    }
  }

  const int ready = ftpcmd("STOR", StoreName(dir, localPath).c_str(), stream, reply);
  // Only 125 and 150 announce that the server is ready for data; any other code ends the upload
  // before a byte is sent.
  if (ready != 125 && ready != 150) {
    CloseLocal(local);
    ::close(data);
    ftp_die("STOR", reply);
    return FTP_SEND_STOR_REFUSED;
  }

  std::vector<char> chunk(kChunk);
  long chunks = 0;
  for (;;) {
    const ssize_t n = safe_read(local, chunk.data(), chunk.size());
    if (n < 0) {
      std::printf("\r\nFtp-Read message error\r");
      CloseLocal(local);
      ::close(data);
      FinalReply(stream, "close");
      Quit(stream);
      return FTP_SEND_READ_ERROR;
    }
    if (n == 0) break;
    // A short write counts as a failure too, as the remote file would have a gap.
    if (full_write(data, chunk.data(), static_cast<size_t>(n)) != n) {
      std::printf("\r\nTransfer data error!\r");
      CloseLocal(local);
      ::close(data);
      return FTP_SEND_WRITE_ERROR;
    }
    // With full chunks this is a pause of one millisecond after every 513 * 102400 = 52531200
    // bytes.
    if (++chunks % kChunksPerPause == 0) usleep(1000);
  }
  std::printf("\r\nFtp-File read done!\r");
  CloseLocal(local);
  // The close tells the server that the file is complete.
  ::close(data);
  const int done = FinalReply(stream, "close");
  Quit(stream);
  // All bytes may have been sent and the result still be FTP_SEND_NOT_CONFIRMED: only the server's
  // 226 shows that it kept the file.
  return done == 226 ? FTP_SEND_DONE : FTP_SEND_NOT_CONFIRMED;
}

// Returns -1 for missing parameters, -2 when the address or the login fails, and otherwise the
// result of ftp_send. A null host is caught by str2sockaddr.
int ftp_put(const char* user, const char* password, const char* host, int port, const char* localPath,
            const char* remoteDir) {
  if (user == nullptr || password == nullptr || localPath == nullptr) {
    std::fputs("\nParams error\n", stderr);
    return -1;
  }
  FtpServerInfo info{user, password, str2sockaddr(host, port, 2)};
  if (info.addr == nullptr) return -2;
  FtpStream* stream = ftp_login(&info);
  if (stream == nullptr) {
    std::fputs("ftp login failed!\n", stderr);
    std::free(info.addr);
    return -2;
  }
  const int result = ftp_send(&info, stream, remoteDir, localPath);
  ftp_close(stream);
  std::free(info.addr);
  return result;
}

// Tells the stages of a failed login apart: 1 is logged in, -31 no address or connection, -33 no
// greeting, -34 a refused login.
int ftp_loginOnly(FtpServerInfo* info) {
  if (info == nullptr || info->addr == nullptr) return -31;
  switch (FTPClient::TestLogin(Dotted(info->addr), ntohs(info->addr->sin.sin_port), Text(info->user),
                               Text(info->password))) {
    case FTPClient::LoginTest::LoggedIn:
      return 1;
    case FTPClient::LoginTest::NoConnection:
      return -31;
    case FTPClient::LoginTest::NoGreeting:
      return -33;
    case FTPClient::LoginTest::Refused:
      break;
  }
  return -34;
}

int ftp_loginTry(const char* user, const char* password, const char* host, int port) {
  if (user == nullptr || password == nullptr) return -1;
  FtpServerInfo info{user, password, str2sockaddr(host, port, 2)};
  if (info.addr == nullptr) return -2;
  const int result = ftp_loginOnly(&info);
  std::free(info.addr);
  return result;
}

// Returns 0 when done, -1 for bad arguments or no data connection, -2 when RETR is refused, and 1
// when the local copy fails or 226 is missing. The caller keeps the stream.
int ftp_receive(FtpServerInfo* info, FtpStream* stream, const char* localPath, const char* remotePath) {
  if (stream == nullptr || localPath == nullptr || remotePath == nullptr) return -1;
  char reply[512];
  if (ftpcmd("PASV", nullptr, stream, reply) != 227) ftp_die("PASV", reply);
  const int data = xconnect_ftpdata(info, reply);
  if (data < 0) return -1;
  stream->remoteSize(remotePath);
  const int code = stream->retrieve(remotePath);
  // Reporting and refusing differ: a code from 151 to 399 is printed as unexpected, yet the
  // transfer goes on.
  if (code > 150 || code < 0) {
    CopyLastLine(stream->lastReply, reply);
    ftp_die("RETR", reply);
  }
  if (RetrieveRefused(code)) {
    ::close(data);
    return -2;
  }

  int result = 0;
  const bool to_stdout = std::strcmp(localPath, "-") == 0;
  // Opened only after RETR was accepted, because O_TRUNC empties an existing file; a refused
  // download leaves it as it was.
  const int local = to_stdout ? STDOUT_FILENO : xopen(LocalPath(localPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (local < 0 || bb_copyfd_eof(data, local) < 0) result = 1;
  if (to_stdout) std::fflush(stdout);
  CloseLocal(local);
  ::close(data);
  if (FinalReply(stream, nullptr) != 226) result = 1;
  Quit(stream);
  return result;
}

// Starts a download and reads its first bytes into head, which must hold 512. On success *fd is
// the open data socket, positioned after those bytes, and the caller must finish or close it; on
// failure *fd stays -1.
int ftp_receive_head(FtpStream* stream, int* fd, std::int64_t* size, FtpServerInfo* info, const char* remotePath,
                     char* head) {
  if (fd != nullptr) *fd = -1;
  if (size != nullptr) *size = -1;
  if (stream == nullptr || fd == nullptr || remotePath == nullptr || head == nullptr) return -1;
  char reply[512];
  ftpcmd("PASV", nullptr, stream, reply);
  std::printf("Get PASV reply is %.*s\n", PrintableLength(reply), reply);
  const int data = xconnect_ftpdata(info, reply);
  if (data < 0) return -1;
  const std::int64_t known = stream->remoteSize(remotePath);
  // Code 213 means that SIZE was answered but gave no usable number. Other replies pass silently,
  // and the download continues with a size of -1.
  if (known < 0 && FTPClient::ReplyCode(stream->lastReply) == 213) {
    CopyLastLine(stream->lastReply, reply);
    ftp_die("SIZE", reply);
  }
  if (size != nullptr) *size = known;
  const int code = stream->retrieve(remotePath);
  if (code > 150 || code < 0) {
    CopyLastLine(stream->lastReply, reply);
    ftp_die("RETR", reply);
  }
  if (RetrieveRefused(code)) {
    ::close(data);
    return -1;
  }
  // A single read, so fewer than 512 bytes may arrive even from a large file; 0 means that the
  // file is empty.
  const ssize_t n = safe_read(data, head, 512);
  if (n < 0) {
    ::close(data);
    return -1;
  }
  *fd = data;
  return static_cast<int>(n);
}

// A non-null stream only proves the login: if the head could not be read, *count and *fd are -1
// and the stream must still be released. Either ftp_recv function does that, even when it rejects
// those values.
FtpStream* ftp_get_head(const char* host, int port, const char* user, const char* password, const char* remotePath,
                        char* head, int* count, int* fd, std::int64_t* size) {
  if (count != nullptr) *count = -1;
  if (fd != nullptr) *fd = -1;
  FtpServerInfo info{user, password, str2sockaddr(host, port, 2)};
  if (info.addr == nullptr) return nullptr;
  FtpStream* stream = ftp_login(&info);
  if (stream != nullptr) {
    const int n = ftp_receive_head(stream, fd, size, &info, remotePath, head);
    if (count != nullptr) *count = n;
  }
  std::free(info.addr);
  return stream;
}

// Takes over fd and stream and closes both on each path, so the caller must not touch them
// afterwards. Returns the full length or -1.
std::int64_t ftp_recv_to_file(int fd, FtpStream* stream, const char* head, int count, const char* localPath) {
  if (fd < 0 || count < 0 || (count > 0 && head == nullptr) || localPath == nullptr) {
    if (fd >= 0) ::close(fd);
    ftp_close(stream);
    return -1;
  }
  const bool to_stdout = std::strcmp(localPath, "-") == 0;
  const int local = to_stdout ? STDOUT_FILENO : xopen(LocalPath(localPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (local < 0) {
    ::close(fd);
    ftp_close(stream);
    return -1;
  }
  // The head bytes have already left the socket and must be written first. A head of 512 and a
  // rest of 1488 make a total of 2000.
  bool ok = full_write(local, head, static_cast<size_t>(count)) == count;
  std::int64_t total = count;
  if (ok) {
    const std::int64_t rest = bb_copyfd_eof(fd, local);
    ok = rest >= 0;
    if (ok) total += rest;
  }
  if (to_stdout) std::fflush(stdout);
  CloseLocal(local);
  ::close(fd);
  if (FinalReply(stream, nullptr) != 226) ok = false;
  Quit(stream);
  ftp_close(stream);
  return ok ? total : -1;
}

// Also consumes fd and stream on each path. A file larger than capacity gives -1, although
// destination then holds its first part.
std::int64_t ftp_recv_to_ram(int fd, FtpStream* stream, const char* head, int count, char* destination,
                             std::size_t capacity) {
  if (fd < 0 || count < 0 || (count > 0 && head == nullptr) || (destination == nullptr && capacity > 0)) {
    if (fd >= 0) ::close(fd);
    ftp_close(stream);
    return -1;
  }
  // With a count of 512 and a capacity of 300, 300 bytes are copied, ok becomes false and the loop
  // is skipped.
  const std::size_t from_head = std::min(static_cast<std::size_t>(count), capacity);
  if (from_head > 0) std::memcpy(destination, head, from_head);
  std::size_t total = from_head;
  bool ok = from_head == static_cast<std::size_t>(count);
  while (ok) {
    if (total == capacity) {
      // Full: the file fits only if nothing more comes.
      char probe;
      const ssize_t n = safe_read(fd, &probe, 1);
      // One more byte means that the file is too large, and a read error leaves its end unproved;
      // both fail. A file of exactly capacity bytes passes.
      ok = n == 0;
      break;
    }
    const ssize_t n = safe_read(fd, destination + total, std::min(capacity - total, kChunk));
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (!ok) Say(__LINE__, "receive into memory stopped at %zu of %zu bytes", total, capacity);
  ::close(fd);
  // Still awaited after a failure, so that the session ends with its reply read and QUIT sent; a
  // null stream yields -1 here and fails the call.
  if (FinalReply(stream, nullptr) != 226) ok = false;
  Quit(stream);
  ftp_close(stream);
  return ok ? static_cast<std::int64_t>(total) : -1;
}
