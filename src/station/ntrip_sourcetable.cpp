#include "ntrip_sourcetable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Backoff.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Calc.h"
#include "Vandra_Utilities_String.h"
#include "shm_accessors.h"
#include "uart.h"

char SourceTable[SourceTable_Lines][SourceTable_LineWidth];
pthread_t ntrip_client_thread = 0;
int sockfd = -1;
int stop = 0;
NtripFetchSettings NtripFetch_Settings;

using Vandra::Utilities_String::EscapeControlBytes;
using Vandra::Utilities_String::HasControlByte;

namespace {

constexpr char kUserAgent[] = "NTRIP NtripClientPOSIX";
constexpr char kAgentVersion[] = "1.50";
constexpr int kBufferSize = 1000;
constexpr int kReceiveSize = kBufferSize - 1;

// Guards sockfd between the fetch thread and DestroyNtripClientThread.
std::mutex& SocketLock() {
  static std::mutex lock;
  return lock;
}

// Runs f with cancellation held off, so a cancel never leaves a lock held or
// a descriptor half closed.
template <typename F>
void Uncancellable(F f) {
  int old = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  f();
  pthread_setcancelstate(old, &old);
}

// Runs f with cancellation allowed. The fetch thread runs with it held off
// and allows it only around its blocking calls, so a cancel never lands in
// the middle of its work (a half-built list, a file or a lock in hand).
template <typename F>
auto Cancellable(F f) -> decltype(f()) {
  struct Allow {
    int old = 0;
    Allow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old); }
    ~Allow() { pthread_setcancelstate(old, &old); }
  } allow;
  return f();
}

void CloseFetchSocket() {
  Uncancellable([] {
    std::lock_guard<std::mutex> hold(SocketLock());
    if (sockfd >= 0) close(sockfd);
    sockfd = -1;
  });
}

// Sleeps, a cancellation point.
void SleepMs(unsigned milliseconds) {
  timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  Cancellable([&] {
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  });
}

void RetryWait(unsigned milliseconds) {
  if (NtripFetch_Settings.Wait != nullptr)
    Cancellable([&] { NtripFetch_Settings.Wait(milliseconds); });
  else
    SleepMs(milliseconds);
}

using Clock = std::chrono::steady_clock;

// The client block's fields as one pass uses them.
struct Fields {
  std::string caster;
  std::string port;
  std::string user;
  std::string password;
  std::string mount;
  bool version2 = false;
  bool enabled = false;
};

template <std::size_t N>
std::string FieldText(const char (&text)[N]) {
  return std::string(text, ShmTextLength(text));
}

// Text up to the first of the given end characters.
std::string CutAt(const std::string& text, const char* ends) { return text.substr(0, text.find_first_of(ends)); }

// User name and password end at a line end, the mount point also at a '/':
// a web form's trailing CR LF is not part of the value.
Fields ReadFields(const NtripClientUsr* record) {
  NtripClientUsr copy;
  std::memcpy(&copy, record, sizeof copy);
  Fields f;
  f.enabled = copy.ClientEnable != 0;
  f.version2 = copy.ClientVersion != 0;
  f.caster = FieldText(copy.CasterAddr);
  f.port = std::to_string(copy.ServerPort);
  f.user = CutAt(FieldText(copy.UserName), "\r\n");
  f.password = CutAt(FieldText(copy.UserPwd), "\r\n");
  f.mount = CutAt(FieldText(copy.MountPoint), "\r\n/");
  return f;
}

// The field whose control byte would add lines of its own to the request
// (null when none does). The address stands in the Host line, the mount
// point in the request line of the stream mode; the credential goes in
// Base64 and the source-table request carries none.
const char* RefusedField(const Fields& f, bool streamMode) {
  if (HasControlByte(f.caster)) return "caster address";
  if (streamMode && HasControlByte(f.mount)) return "mount point";
  return nullptr;
}

void PutFlag(int value) { FirmwareSetNtripGetSourceTableFlag(value); }

// The log of failed passes, across fetch threads (one at a time, but one
// after another): a web side asking again and again costs a few lines.
std::mutex fetchRunLock;
Vandra::FailureRun& FetchRun() {
  static auto* const run = new Vandra::FailureRun("NtripSourceTable");
  return *run;
}

// A failed source-table pass: the web side must not take the old list for
// the caster's answer, so it gets none; the saved file stays. The next pass
// comes when the web side asks again, not on a schedule of its own.
void SourceTableFailed(const std::string& reason) {
  {
    // The reason may name the configured address or port.
    std::lock_guard<std::mutex> hold(fetchRunLock);
    FetchRun().Failed("NTRIP source table not fetched from the caster: " + EscapeControlBytes(reason), -1);
  }
  std::memset(SourceTable, 0, sizeof SourceTable);
  FirmwareSetNtripSourceTable(SourceTable);
}

// Connects to the caster; the socket is sockfd. A reason on failure.
std::string Connect(const Fields& f, Clock::time_point deadline) {
  char* end = nullptr;
  const long number = std::strtol(f.port.c_str(), &end, 10);
  int port = 0;
  if (end != f.port.c_str() && *end == '\0' && number > 0 && number <= 65535) {
    port = static_cast<int>(number);
  } else {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r(f.port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) {
      port = ntohs(static_cast<uint16_t>(found->s_port));
    } else {
      std::printf("Can't resolve port %s.", EscapeControlBytes(f.port).c_str());
      stop = 1;
      return "port " + f.port + " cannot be resolved";
    }
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (f.caster.empty() || getaddrinfo(f.caster.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    if (found != nullptr) freeaddrinfo(found);
    std::printf("Server name lookup failed for '%s'.\n", f.caster.c_str());
    return "server name lookup failed for '" + f.caster + "'";
  }
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));

  int fd = -1;
  int error = 0;
  Uncancellable([&] {
    std::lock_guard<std::mutex> hold(SocketLock());
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    error = errno;
    sockfd = fd;
  });
  if (fd < 0) {
    std::printf("socket: %s\n", std::strerror(error));
    return std::string("socket: ") + std::strerror(error);
  }
  // The send time-out also bounds connect.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const long wait =
      std::max(1L, std::min(static_cast<long>(NtripFetch_Settings.ReceiveTimeoutMs), static_cast<long>(left)));
  timeval limit{wait / 1000, (wait % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (Cancellable([&] { return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
    error = errno;
    std::printf("connect: %s\n", std::strerror(error));
    return "connect to " + f.caster + ":" + f.port + ": " + std::strerror(error);
  }
  return "";
}

// Sends all of it; false on a short send.
bool SendAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = Cancellable([&] { return send(fd, data + done, length - done, MSG_NOSIGNAL); });
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Receives one block with a time-out of at most the receive time-out and
// what is left until the deadline (none in stream mode).
int ReceiveBlock(int fd, char* buffer, const Clock::time_point* deadline) {
  long wait = NtripFetch_Settings.ReceiveTimeoutMs;
  if (deadline != nullptr) {
    const long left =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count());
    if (left <= 0) {
      std::printf("no end of the source table within %u s\r\n", NtripFetch_Settings.PassLimitMs / 1000);
      errno = ETIMEDOUT;
      return -1;
    }
    wait = std::min(wait, left);
  }
  timeval limit{wait / 1000, (wait % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ssize_t n;
  do {
    n = Cancellable([&] { return recv(fd, buffer, kReceiveSize, 0); });
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

void UnlockMutex(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

void SourceTablePass(const Fields& f) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(NtripFetch_Settings.PassLimitMs);
  if (const char* refused = RefusedField(f, false)) {
    std::printf("The NTRIP client's %s holds a control byte: no request\r\n", refused);
    SourceTableFailed(std::string("the ") + refused + " holds a control byte");
    return;
  }
  const std::string failed = Connect(f, deadline);
  if (!failed.empty()) {
    SourceTableFailed(failed);
    return;
  }
  char request[kBufferSize];
  const int length = std::snprintf(
      request, sizeof request, "GET %s%s%s%s/ HTTP/1.1\r\nHost: %s\r\n%sUser-Agent: %s/%s\r\nConnection: close\r\n\r\n",
      "", "", "", "", f.caster.c_str(), f.version2 ? "Ntrip-Version: Ntrip/2.0\r\n" : "", kUserAgent, kAgentVersion);
  if (length < 0 || length >= kBufferSize) {
    SourceTableFailed("request too long");
    return;
  }
  std::printf("a-buf:%s", request);
  std::printf("\r\nsend-buf:%s,bytes num==%d", request, length);
  if (!SendAll(sockfd, request, static_cast<size_t>(length))) {
    std::printf("send: %s\n", std::strerror(errno));
    SourceTableFailed(std::string("send: ") + std::strerror(errno));
    return;
  }

  std::printf("Try to open sourcetable\r");
  std::unique_ptr<FILE, FileCloser> file(std::fopen(Vandra::SysPath(NtripSourceTable_File).c_str(), "we"));
  if (!file) {
    VLOG_WARNING("NTRIP source table not saved: %s: %s", NtripSourceTable_File, std::strerror(errno));
    return;  // nothing saved, the list stays
  }
  char buffer[kBufferSize];
  int numbytes = 0;
  for (;;) {
    numbytes = ReceiveBlock(sockfd, buffer, &deadline);
    if (numbytes <= 0) break;
    buffer[numbytes] = '\0';
    std::printf("numbytes:%d\r\n", numbytes);
    // On the console as one line: the caster's line ends and whatever else
    // it sends are escaped.
    std::printf("%s\r\n", EscapeControlBytes(std::string(buffer, static_cast<size_t>(numbytes))).c_str());
    // Every block is saved as received, a block beginning with a blank too.
    if (std::fwrite(buffer, 1, static_cast<size_t>(numbytes), file.get()) != static_cast<size_t>(numbytes))
      VLOG_WARNING("NTRIP source table not saved whole: %s", std::strerror(errno));
    if (memmem(buffer, static_cast<size_t>(numbytes), "ENDSOURCETABLE", 14) != nullptr) break;
  }
  std::printf("\r\nReceive mountpoint message bytes==%d\r\n", numbytes);
  std::printf("\r\nerrno==%d\r\n\r\n", numbytes < 0 ? errno : 0);
  Uncancellable([&] { file.reset(); });
  {
    std::lock_guard<std::mutex> hold(fetchRunLock);
    FetchRun().Recovered();
  }
  GetNtripSourceTableList();
}

void SendGga(int fd) {
  char gga[201] = {0};
  FirmwareReadNmeaGgaMsg(gga);
  std::string line(gga, strnlen(gga, 200));
  if (line.empty()) return;
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  SendAll(fd, line.data(), line.size());
}

void WriteToBoard(const char* data, int length) {
  int done = 0;
  while (done < length) {
    const int n = Cancellable([&] { return SerialWriteMessage(fd_GnssPortB, data + done, length - done); });
    if (n < 0) {
      std::printf("Could not access serial device\n");
      return;
    }
    if (n == 0) {
      pollfd p{fd_GnssPortB, POLLOUT, 0};
      Cancellable([&] { return poll(&p, 1, 100); });
      continue;
    }
    done += n;
  }
}

// Where the answer's header ends in the first block: after its blank line,
// or for an NTRIP 1.0 "ICY" answer without one after its first line.
int HeaderEnd(const char* block, int length, bool icy) {
  const void* blank = memmem(block, static_cast<size_t>(length), "\r\n\r\n", 4);
  if (blank != nullptr) return static_cast<int>(static_cast<const char*>(blank) - block) + 4;
  if (icy) {
    const void* line = memmem(block, static_cast<size_t>(length), "\r\n", 2);
    if (line != nullptr) return static_cast<int>(static_cast<const char*>(line) - block) + 2;
  }
  return length;
}

// One stream-mode pass; true when data arrived after the answer's header.
bool StreamPass(const Fields& f) {
  const std::string failed = Connect(f, Clock::now() + std::chrono::milliseconds(NtripFetch_Settings.ReceiveTimeoutMs));
  if (!failed.empty()) return false;

  char request[kBufferSize];
  const bool credentials = !f.user.empty() || !f.password.empty();
  int length = std::snprintf(
      request, 960, "GET %s%s%s%s/%s HTTP/1.1\r\nHost: %s\r\n%sUser-Agent: %s/%s\r\n%s%s%sConnection: close%s", "", "",
      "", "", f.mount.c_str(), f.caster.c_str(), f.version2 ? "Ntrip-Version: Ntrip/2.0\r\n" : "", kUserAgent,
      kAgentVersion, "", "", "", credentials ? "\r\nAuthorization: Basic " : "");
  if (length < 0 || length >= 960) {
    std::printf("Requested data too long\n");
    return false;
  }
  if (credentials) {
    const int room = kBufferSize - length - 4;
    const int encoded = encode(request + length, room, f.user.c_str(), f.password.c_str());
    if (encoded >= room) {
      std::printf("Username and/or password too long\n");
      return false;
    }
    length += encoded;
  }
  std::memcpy(request + length, "\r\n\r\n", 4);
  length += 4;
  if (!credentials) std::printf("a-buf:%.*s", length, request);
  if (!SendAll(sockfd, request, static_cast<size_t>(length))) {
    std::printf("send: %s\n", std::strerror(errno));
    return false;
  }

  char buffer[kBufferSize];
  int n = ReceiveBlock(sockfd, buffer, nullptr);
  if (n <= 0) return false;
  buffer[n] = '\0';
  bool chunked = false;
  int start = 0;
  if (n >= 10 && std::memcmp(buffer, "ICY 200 OK", 10) == 0) {
    if (f.version2) {
      std::printf("NTRIP version 2 HTTP connection failed%s.\n", ", the caster answered in NTRIP 1.0");
      stop = 1;
      return false;
    }
    start = HeaderEnd(buffer, n, true);
  } else if (n >= 17 && (std::memcmp(buffer, "HTTP/1.1 200 OK\r\n", 17) == 0 ||
                         std::memcmp(buffer, "HTTP/1.0 200 OK\r\n", 17) == 0)) {
    start = HeaderEnd(buffer, n, false);
    const std::string header(buffer, static_cast<size_t>(start));
    if (header.find("Content-Type: gnss/data\r\n") == std::string::npos) {
      std::printf("No 'Content-Type: gnss/data' found\n");
      return false;
    }
    chunked = header.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
  } else {
    std::printf("Could not get the requested data: ");
    for (int i = 0; i < n && buffer[i] != '\r' && buffer[i] != '\n'; ++i)
      std::putchar(std::isprint(static_cast<unsigned char>(buffer[i])) ? buffer[i] : '.');
    std::printf("\n");
    return false;
  }
  SendGga(sockfd);

  NtripChunkDecoder decoder;
  bool received = false;
  // Bytes after the header in the first block are already stream data.
  char* data = buffer + start;
  n -= start;
  for (;;) {
    if (n > 0) {
      received = true;
      const int bytes = chunked ? decoder.Decode(data, n) : n;
      if (bytes < 0) {
        std::printf("Error in chunky transfer encoding\n");
        return received;
      }
      WriteToBoard(data, bytes);
      SendGga(sockfd);
    }
    n = ReceiveBlock(sockfd, buffer, nullptr);
    if (n <= 0) break;
    data = buffer;
  }
  return received;
}

void StreamMode(const NtripClientUsr* record) {
  // A pass that ends before it held for a while failed, whatever came:
  // the waits grow in units of RetryUnitMs (seconds by default), up to a
  // minute, since a pass can't tell a caster away from one that says no.
  Vandra::Backoff backoff({1, 60, 0.2, 30, 60});
  Vandra::FailureRun run("NtripClient");
  for (;;) {
    const Fields f = ReadFields(record);
    if (f.mount.empty() || f.mount[0] == '%' || stop != 0) return;
    if (const char* refused = RefusedField(f, true)) {
      VLOG_WARNING("NTRIP client not started: the %s holds a control byte", refused);
      return;
    }
    std::printf("args.data:%s\r\n", f.mount.c_str());
    backoff.Up();
    const bool received = StreamPass(f);
    CloseFetchSocket();
    if (stop != 0) return;
    const double wait = backoff.Down();
    if (wait <= 0) run.Recovered();
    run.Failed(received ? "the caster's stream ended" : "no stream from the caster", wait);
    if (wait <= 0) continue;
    const unsigned delay = static_cast<unsigned>(wait * NtripFetch_Settings.RetryUnitMs);
    std::printf("sleeptime:%u\r\n", delay);
    RetryWait(delay);
  }
}

}  // namespace

int encode(char* out, int size, const char* user, const char* password) {
  const std::string u = user != nullptr ? user : "";
  const std::string p = password != nullptr ? password : "";
  // No credentials at all stay no credentials, not the encoding of ":".
  const std::string text = u.empty() && p.empty() ? std::string() : Vandra::Utilities_Calc::Base64_Encode(u + ":" + p);
  if (out != nullptr && size > 0) {
    const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(text.size());
}

char* encodeurl(const char* text) {
  static char buffer[128];
  static const char kHex[] = "0123456789abcdef";
  int written = 0;
  for (const char* p = text; p != nullptr && *p != '\0' && written < 125; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      buffer[written++] = static_cast<char>(c);
    } else {
      buffer[written++] = '%';
      buffer[written++] = kHex[c >> 4];
      buffer[written++] = kHex[c & 15];
    }
  }
  buffer[written] = '\0';
  return buffer;
}

void* NtripClientRecv_Thread(void* client) {
  Vandra::AsyncStream::Signal::Block();
  // Cancellation acts only in the blocking calls (Cancellable).
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  // Every request starts afresh: an earlier failure does not stop this one.
  stop = 0;
  const NtripClientUsr* record = static_cast<const NtripClientUsr*>(client);
  if (record != nullptr) {
    const Fields f = ReadFields(record);
    std::printf("server:%s\r\n", EscapeControlBytes(f.caster).c_str());
    std::printf("port:%s\r\n", EscapeControlBytes(f.port).c_str());
    if (FirmwareReadNtripGetSourceTableFlag() == 1)
      SourceTablePass(f);
    else if (f.enabled)
      StreamMode(record);
  }
  CloseFetchSocket();
  PutFlag(4);
  for (;;) {
    SleepMs(NtripFetch_Settings.IdleStepMs);
    std::printf("Thread return-----------------!!\r");
  }
  return nullptr;
}

int DestroyNtripClientThread() {
  const pthread_t thread = ntrip_client_thread;
  int result = ESRCH;
  if (thread != 0) {
    // A thread blocked in connect, a receive or a wait ends there at once;
    // one busy with an answer ends at its next blocking call.
    pthread_cancel(thread);
    result = pthread_join(thread, nullptr);
  }
  // The socket of a pass the thread did not finish.
  CloseFetchSocket();
  ntrip_client_thread = 0;
  return result;
}

int GetNtripSourceTableList() {
  std::memset(SourceTable, 0, sizeof SourceTable);
  FILE* file = std::fopen(Vandra::SysPath(NtripSourceTable_File).c_str(), "re");
  if (file == nullptr) {
    std::printf("open sourc-table file fail!\r");
    return -1;
  }
  char line[1024];
  unsigned char positions[32];
  int entries = 0;
  bool continuation = false;
  while (entries < SourceTable_Lines && std::fgets(line, sizeof line, file) != nullptr) {
    const size_t length = std::strlen(line);
    const bool whole = length > 0 && line[length - 1] == '\n';
    // The rest of an overlong line is no line of its own.
    const bool skip = continuation;
    continuation = !whole && length == sizeof line - 1;
    if (skip) continue;
    if (std::strncmp(line, "END", 3) == 0) break;
    if (std::strncmp(line, "STR", 3) != 0) continue;
    // A name in the last field would otherwise keep the line's end.
    line[std::strcspn(line, "\r\n")] = '\0';
    CreatSourceTableSemicolonsIndex(line, positions);
    const char* name = SourceTableListExtract(line, positions, 1);
    std::snprintf(SourceTable[entries], SourceTable_LineWidth, "%s", name);
    std::printf("SourceTable[%d]:%s\r\n", entries, EscapeControlBytes(SourceTable[entries]).c_str());
    ++entries;
  }
  FirmwareSetNtripSourceTable(SourceTable);
  std::fclose(file);
  return 0;
}

int CreatSourceTableSemicolonsIndex(char* line, unsigned char* positions) {
  std::memset(positions, 0, 32);
  const int length = static_cast<int>(std::strlen(line));
  if (length >= 1024) return length;
  int count = 0;
  for (int j = 0; j < length && count < 32; ++j) {
    if (line[j] != ';') continue;
    if (j > 255) break;  // a position is one byte
    positions[count++] = static_cast<unsigned char>(j);
    line[j] = '\0';
  }
  return length;
}

const char* SourceTableListExtract(const char* line, const unsigned char* positions, int n) {
  if (n < 1 || n > 32) return line;
  const unsigned char at = positions[n - 1];
  // Position 0 is an unused one: a record type always comes first, and an
  // empty line must not be read past its end.
  if (at == 0) return "";
  return line + at + 1;
}

int NtripChunkDecoder::Decode(char* data, int length) {
  int out = 0;
  for (int i = 0; i < length; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::Size:
        if (std::isxdigit(static_cast<unsigned char>(c))) {
          if (++digits_ > 15) {
            state_ = State::Broken;
            return -1;
          }
          size_ = size_ * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                              ? c - '0'
                                                              : (std::tolower(c) - 'a' + 10));
        } else if (c == ';' && digits_ > 0) {
          state_ = State::Extension;
        } else if (c == '\r' && digits_ > 0) {
          state_ = State::SizeLF;
        } else {
          state_ = State::Broken;
          return -1;
        }
        break;
      case State::Extension:
        if (c == '\r') state_ = State::SizeLF;
        break;
      case State::SizeLF:
        if (c != '\n') {
          state_ = State::Broken;
          return -1;
        }
        state_ = size_ == 0 ? State::Done : State::Data;
        break;
      case State::Data: {
        const std::uint64_t take = std::min<std::uint64_t>(size_, static_cast<std::uint64_t>(length - i));
        std::memmove(data + out, data + i, static_cast<size_t>(take));
        out += static_cast<int>(take);
        i += static_cast<int>(take) - 1;
        size_ -= take;
        if (size_ == 0) state_ = State::DataCR;
        break;
      }
      case State::DataCR:
        if (c != '\r') {
          state_ = State::Broken;
          return -1;
        }
        state_ = State::DataLF;
        break;
      case State::DataLF:
        if (c != '\n') {
          state_ = State::Broken;
          return -1;
        }
        state_ = State::Size;
        digits_ = 0;
        break;
      case State::Done:
        return out;  // the trailer after the last chunk carries no data
      case State::Broken:
        return -1;
    }
  }
  return out;
}

int SerialWriteMessage(int fd, const char* bytes, int length) {
  if (bytes == nullptr || length < 0) return -1;
  ssize_t n;
  pthread_mutex_lock(&mut_UartB);
  pthread_cleanup_push(UnlockMutex, &mut_UartB);
  n = write(fd, bytes, static_cast<size_t>(length));
  pthread_cleanup_pop(1);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(n);
}
