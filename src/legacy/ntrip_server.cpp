/*
 * Uploads GNSS data to NTRIP casters, one thread and one ring buffer per upload. Producers append
 * whole messages to a ring; NtripServerTrans_Thread connects, logs in with the version 1 or
 * version 2 request, and send_receive_loop then drains the ring into the socket until the session
 * ends. The thread closes the socket, pauses for a time that depends on how the attempt ended, and
 * tries again. InitNtripServerTransInfo has to run before a ring is used, and the signal flags are
 * shared by all uploads. Serial port, socket option and hex helpers stand beside this path.
 */
#include "ntrip_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Vandra_Backoff.h"
#include "Vandra_Utilities_String.h"
#include "ntrip_sourcetable.h"
#include "sharememory.h"
#include "shm_accessors.h"

// Indexed by the upload's index. Producers and the upload's thread meet here, so the indices and
// the pending count change only under the ring's mutex.
NtripServerTransInfo NtripServerTrans[NTRIP_SERVER_COUNT];

// SIGINT ends the upload threads for good. The other two flags only end the current attempt or
// transfer, and reconnect clears them.
volatile sig_atomic_t sigint_received = 0;
volatile sig_atomic_t sigalarm_received = 0;
volatile sig_atomic_t sigpipe_received = 0;
int inputmode = 0;
// Descriptor of the port openserial opened last, -1 until then.
int gps_serial = -1;
// Milliseconds that Pause takes for one second. A smaller value shortens the reconnect and retry
// pauses together, but not the waits given directly in milliseconds, kReplyWaitMs and kIdlePollMs.
int NtripServerSecondMs = 1000;

using Vandra::Utilities_String::EscapeControlBytes;

namespace {

const char* const kAgent = "NTRIP NtripServerPOSIX";
const char* const kVersion = "1.51";
const char* const kDate = "2026/12/14";
const char* const kSisnetHost = "sisnet.example.net";
const char* const kTtyPort = "/dev/gps";
const char* const kFilePath = "/dev/stdin";

constexpr int kReconnectSeconds = 5;
constexpr int kLongestPauseSeconds = 120;
// Failed lookups after which a thread gives up. Each is followed by a 5-second pause, so this
// takes at least 100 seconds of the threads' clock.
constexpr int kLookupLimit = 20;
constexpr int kReplyWaitMs = 1000;
constexpr int kIdlePollMs = 50;

// The upload's settings, each text cut at its first NUL, CR or LF.
struct ServerSettings {
  int index = 0;
  int version = 0;
  // Each array is larger than the width CopyText is given for it, so a setting that fills its
  // whole field still gets a terminator.
  char casterAddr[65] = {};
  int casterPort = 0;
  char userName[17] = {};
  char userPwd[17] = {};
  char mountPoint[33] = {};
};

template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t width) {
  // Reads no more than width bytes, so a source field without a NUL is fine. Stopping at CR or LF
  // keeps a setting from ending its request line early. "AB", CR, LF, "C" copied into 17 bytes
  // gives "AB" and 15 zero bytes.
  size_t n = 0;
  while (n < width && n < N - 1 && src[n] != '\0' && src[n] != '\r' && src[n] != '\n') ++n;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

bool AnyFlag() { return sigint_received != 0 || sigalarm_received != 0 || sigpipe_received != 0; }

// Waits `seconds` of the threads' clock (NtripServerSecondMs per second).
void Pause(double seconds) {
  // Counted in microseconds so that fractions survive: 0.1 seconds at 1,000 ms per second is
  // 100,000.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * NtripServerSecondMs * 1000)));
}

void ReportErrno(const char* what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

const char* ModeName(NtripOutputMode mode) { return mode == NtripOut_HTTP ? "http" : "ntrip1"; }

// The reply's first line, up to CR, LF or its end, each unprintable byte
// shown as '.', then a newline.
void PrintFirstLine(const char* reply) {
  for (const char* p = reply; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    std::fputc(std::isprint(static_cast<unsigned char>(*p)) ? *p : '.', stderr);
  }
  std::fputc('\n', stderr);
}

bool LookUp(const char* host, in_addr* out) {
  // AF_INET restricts the answer to IPv4, which is what makes the cast to sockaddr_in below valid.
  // The first address is taken, and it is copied out before the list is freed. On failure *out is
  // left alone.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  *out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

// Reads one reply into `buf` (1,024 bytes, terminated); a failed read is an
// empty reply.
void ReadReply(int sock, char* buf, int flags) {
  const ssize_t n = recv(sock, buf, NTRIP_SERVER_BLOCK - 1, flags);
  buf[n > 0 ? n : 0] = '\0';
}

// What the thread does next: Accepted starts the transfer, Ended and Refused close the socket and
// choose between two kinds of pause, and FallBack tries again at once on a new socket with the
// version 1 request.
enum class Login { Accepted, Ended, Refused, FallBack };

Login LoginNtrip1(int sock, const ServerSettings& s) {
  char buf[NTRIP_SERVER_BLOCK];
  // The version 1 request carries the password and mount point but no user name; the empty
  // argument stands before the slash.
  const int n = std::snprintf(buf, sizeof buf, "SOURCE %s %s/%s\r\nSource-Agent: %s/%s\r\n\r\n", s.userPwd, "",
                              s.mountPoint, kAgent, kVersion);
  // snprintf returns the length the full text would have had. A value of sizeof buf or more means
  // the text was cut, and sending n bytes would then read past the buffer.
  if (n < 0 || n >= static_cast<int>(sizeof buf)) {
    std::fprintf(stderr, "ERROR: Destination caster request to long\n");
    return Login::Refused;
  }
  if (send_to_caster(buf, sock, n) <= 0) return Login::Ended;
  // Without O_NONBLOCK the recv below would block when poll runs out of time with nothing
  // received. With it, recv fails at once and the attempt is handled as an empty reply.
  const int fl = fcntl(sock, F_GETFL);
  if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0) ReportErrno("Set sock_rcp nonblock fasiled\n");
  // The reply is read once; it is given up to a second to arrive.
  pollfd p{sock, POLLIN, 0};
  poll(&p, 1, kReplyWaitMs);
  const ssize_t got = recv(sock, buf, NTRIP_SERVER_BLOCK - 1, 0);
  if (got <= 0) {
    // Saved first, since the pause and the output may change errno.
    const int e = errno;
    Pause(2);
    std::fprintf(stderr, "recv source request failed: %s\n", got == 0 ? "connection closed" : std::strerror(e));
    // An empty text can't contain "OK", so a failed read takes the not-OK branch below and comes
    // back as Ended.
    buf[0] = '\0';
  } else {
    buf[got] = '\0';
  }
  if (std::strstr(buf, "OK") == nullptr) {
    std::fprintf(stderr, "ERROR: Destination caster's or Proxy's reply is not OK: ");
    PrintFirstLine(buf);
    // Only these two replies count as the caster's no, which leads to the longer kind of pause.
    // Other text without "OK", or no text at all, is an ordinary failure.
    if (std::strstr(buf, "ERROR - Bad Password") != nullptr || std::strstr(buf, "400 Bad Request") != nullptr) {
      return Login::Refused;
    }
    return Login::Ended;
  }
  std::fprintf(stderr, "Destination caster response:\n%s\n", EscapeControlBytes(buf).c_str());
  return Login::Accepted;
}

Login LoginHttp(int sock, const ServerSettings& s, const char* credentials) {
  char buf[NTRIP_SERVER_BLOCK];
  // The line break before Ntrip-STR is part of an argument: it ends the Authorization line, and
  // the header goes out with an empty value. The blank line at the end closes the request, after
  // which the body follows as chunks from send_receive_loop.
  const int n = std::snprintf(buf, sizeof buf,
                              "POST %s/%s HTTP/1.1\r\nHost: %s\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: %s/%s\r\n"
                              "Connection: keep-alive\r\nAuthorization: Basic %s%s%s\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n",
                              "", s.mountPoint, s.casterAddr, kAgent, kVersion, credentials, "\r\nNtrip-STR: ", "");
  if (n < 0 || n >= static_cast<int>(sizeof buf)) {
    std::fprintf(stderr, "ERROR: Destination caster request to long\n");
    return Login::Refused;
  }
  if (send_to_caster(buf, sock, n) <= 0) {
    std::fprintf(stderr, "\nSend source failed!\r\n");
    return Login::Ended;
  }
  ReadReply(sock, buf, 0);
  if (std::strstr(buf, "HTTP/1.1 200 OK") == nullptr) {
    std::fprintf(stderr, "ERROR: Destination caster's%s reply is not OK: ", "");
    PrintFirstLine(buf);
    // A failure reply that names Ntrip 2.0 comes from a caster that speaks it, so the reply is its
    // real answer: refused for 401 or 501, ended otherwise. Without that header the caster is
    // taken to know only version 1.
    if (std::strstr(buf, "Ntrip-Version: Ntrip/2.0\r\n") != nullptr) {
      if (std::strstr(buf, "HTTP/1.1 401 Unauthorized") != nullptr || std::strstr(buf, "501 Not Implemented") != nullptr) {
        return Login::Refused;
      }
      return Login::Ended;
    }
    std::fprintf(stderr,
                 "       Ntrip Version 2.0 not implemented at Destination caster <%s>%s%s%s\n%s\n"
                 "ntripserver falls back to Ntrip Version 1.0\n\n",
                 EscapeControlBytes(s.casterAddr).c_str(), "", "", "", "");
    return Login::FallBack;
  }
  std::fprintf(stderr, "Destination caster response:\n%s\n", EscapeControlBytes(buf).c_str());
  return Login::Accepted;
}

// Clears the upload's enable byte, in the segment as it stands now: the web
// side may have changed the rest of the block since the thread started.
void GiveUp(NtripServerUsr* usr, int index) {
  // Both copies are cleared: the record the thread was started with and, when it is attached, the
  // shared configuration.
  usr->ServerEnable = 0;
  if (shared_config != nullptr) FirmwareSetCorsNtripServerEnable(0, index);
  std::printf("\r\nNtripServer-%d will exit\n", index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rings
// ---------------------------------------------------------------------------

void InitNtripServerTransInfo() {
  for (NtripServerTransInfo& ring : NtripServerTrans) {
    // This wipes the mutex together with the data, so it must not run while a thread may hold or
    // wait for a ring.
    std::memset(&ring, 0, sizeof ring);
    pthread_mutex_init(&ring.mutex, nullptr);
  }
}

void ClearNtripServerBuf(unsigned index) {
  if (index >= NTRIP_SERVER_COUNT) return;
  NtripServerTransInfo& ring = NtripServerTrans[index];
  pthread_mutex_lock(&ring.mutex);
  // Unsent bytes are dropped. The refused counter and the mutex are kept, and the socket number is
  // only forgotten here, not closed.
  std::memset(ring.data, 0, sizeof ring.data);
  ring.write_index = 0;
  ring.read_index = 0;
  ring.pending = 0;
  ring.connected = 0;
  ring.socket = 0;
  pthread_mutex_unlock(&ring.mutex);
}

namespace {

// Appends whole or not at all: bytes not yet sent are never overwritten.
int Append(NtripServerTransInfo* ring, const unsigned char* bytes, uint32_t length) {
  pthread_mutex_lock(&ring->mutex);
  // pending never exceeds the ring's size, so the subtraction can't wrap, whereas pending + length
  // could for a huge length. A refused message is counted and leaves the data as it was.
  if (length > NTRIP_SERVER_BUF_SIZE - ring->pending) {
    ++ring->refused;
    pthread_mutex_unlock(&ring->mutex);
    return -1;
  }
  const uint32_t room = NTRIP_SERVER_BUF_SIZE - ring->write_index;
  // A message that exactly fills the room takes the other branch, whose second copy is then empty
  // and sets write_index to 0; the index therefore never rests at the buffer's end. With 10 bytes
  // of room, a 25-byte message puts 10 at the end and 15 at the start, and write_index becomes 15.
  if (length < room) {
    std::memcpy(ring->data + ring->write_index, bytes, length);
    ring->write_index += length;
  } else {
    std::memcpy(ring->data + ring->write_index, bytes, room);
    std::memcpy(ring->data, bytes + room, length - room);
    ring->write_index = length - room;
  }
  ring->pending += length;
  pthread_mutex_unlock(&ring->mutex);
  return 0;
}

}  // namespace

int NmeaMessageToNtripServerTransInfo(const unsigned char* text, NtripServerTransInfo* ring, int length) {
  // Checked before the cast, which would turn a negative length into a huge one.
  if (length < 1) return -1;
  return Append(ring, text, static_cast<uint32_t>(length));
}

int BinaryMessageToNtripTransInfo(const unsigned char* frame, const FrameHeader* header, NtripServerTransInfo* ring) {
  // An empty frame is a success with nothing to append, unlike an empty text above.
  if (header->frameLength == 0) return 0;
  return Append(ring, frame, header->frameLength);
}

int GetNtripServerTransData(NtripServerTransInfo* ring, unsigned char* out) {
  pthread_mutex_lock(&ring->mutex);
  // The block is the smallest of what is pending, what lies before the end of the array and
  // NTRIP_SERVER_BLOCK, which `out` must be able to hold. Data that wraps around therefore needs
  // two calls. With 25 bytes pending and 10 before the end, the first call returns 10 and the next
  // 15.
  uint32_t n = ring->pending;
  if (n > NTRIP_SERVER_BUF_SIZE - ring->read_index) n = NTRIP_SERVER_BUF_SIZE - ring->read_index;
  if (n > static_cast<uint32_t>(NTRIP_SERVER_BLOCK)) n = NTRIP_SERVER_BLOCK;
  std::memcpy(out, ring->data + ring->read_index, n);
  ring->read_index += n;
  if (ring->read_index == NTRIP_SERVER_BUF_SIZE) ring->read_index = 0;
  // Bytes leave the ring here, before they are sent: a block in hand when a session breaks off is
  // not sent again in the next one.
  ring->pending -= n;
  pthread_mutex_unlock(&ring->mutex);
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Server thread
// ---------------------------------------------------------------------------

void* NtripServerTrans_Thread(void* arg) {
  // GiveUp writes to this record late in the thread's life, so it has to outlive the thread.
  auto* usr = static_cast<NtripServerUsr*>(arg);
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // Holds for the whole process: writing to a connection the peer has closed then fails with EPIPE
  // instead of ending the program. It also replaces a SIGPIPE handler installed earlier.
  signal(SIGPIPE, SIG_IGN);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);

  // The upload works on its own copy; a change to the record takes effect only when a thread is
  // started again.
  ServerSettings s;
  s.index = usr->index;
  s.version = usr->NtripVersion;
  CopyText(s.casterAddr, usr->CasterAddr, 63);
  s.casterPort = usr->CasterPort;
  CopyText(s.userName, usr->UserName, 16);
  CopyText(s.userPwd, usr->UserPwd, 16);
  CopyText(s.mountPoint, usr->MountPoint, 32);
  // Has to come before the index selects a ring.
  if (s.index < 0 || s.index >= static_cast<int>(NTRIP_SERVER_COUNT)) {
    std::fprintf(stderr, "ERROR: NtripServer index %d out of range\n", s.index);
    return nullptr;
  }
  NtripServerTransInfo& ring = NtripServerTrans[s.index];
  std::printf("mountpoint_msg:%s\n", EscapeControlBytes(s.mountPoint).c_str());
  inputmode = 3;

  // Kept outside the loops, so after a fallback the thread stays with version 1 for all later
  // sessions.
  NtripOutputMode mode;
  if (s.version == 0) {
    std::printf("Enter into ntripVersion1.0 mode\r\n");
    mode = NtripOut_NTRIP1;
  } else {
    std::printf("Enter into ntripVersion2.0 mode\r\n");
    mode = NtripOut_HTTP;
  }
  char credentials[64] = {};
  // Without a password the credentials stay empty, even if a user name is set.
  if (s.userPwd[0] != '\0') {
    encode(credentials, sizeof credentials, s.userName, s.userPwd);
  } else {
    std::fprintf(stderr, "WARNING: Missing password argument for stream upload - are you really sure?\n");
  }

  // A caster that is away is asked again every few seconds; one that keeps
  // saying no is asked less and less often. An accepted login starts over.
  // Seconds of the threads' clock.
  Vandra::Backoff backoff({kReconnectSeconds, kReconnectSeconds, 0.2, 30, kLongestPauseSeconds});
  bool failed = false;   // the attempt that just ended failed
  bool refused = false;  // ... with the caster's no
  int lookupFailures = 0;
  // One pass is one attempt or session, followed by closing the socket and a pause.
  while (sigint_received == 0) {
    int sock = -1;
    bool ended = false;
    // Goes round again only after a failed lookup or a fallback; every other outcome leaves it
    // with `ended` or a break.
    while (!ended && !AnyFlag()) {
      in_addr addr{};
      if (!LookUp(s.casterAddr, &addr)) {
        std::fprintf(stderr, "ERROR: Destination caster or proxy host <%s> unknown\n",
                     EscapeControlBytes(s.casterAddr).c_str());
        Pause(5);
        if (++lookupFailures >= kLookupLimit) {
          GiveUp(usr, s.index);
          return nullptr;
        }
        continue;
      }
      sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (sock < 0) {
        ReportErrno("ERROR: tcp socket");
        // sock is -1 here, which close_session ignores; `failed` selects the pause.
        failed = true;
        break;
      }
      char host[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &addr, host, sizeof host);
      std::fprintf(stderr, "caster output: host = %s, port = %d, mountpoint = %s, mode = %s\n\n", host, s.casterPort,
                   EscapeControlBytes(s.mountPoint).c_str(), ModeName(mode));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr = addr;
      to.sin_port = htons(static_cast<uint16_t>(s.casterPort));
      bool connected = false;
      // Tries the same address until it connects. Of the flags only SIGINT ends this loop, and it
      // is looked at after a failed try, so a pause in progress runs to its end first.
      while (!(connected = connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)) {
        if (sigint_received != 0) break;
        std::fprintf(stderr, "WARNING: can't connect output to %s at port %d\n", host, s.casterPort);
        Pause(backoff.Failed());
      }
      if (!connected) break;
      // Marks the TCP connection, not the login: `connected` is set before the caster has
      // answered.
      pthread_mutex_lock(&ring.mutex);
      ring.connected = 1;
      ring.socket = sock;
      pthread_mutex_unlock(&ring.mutex);

      const Login login = mode == NtripOut_HTTP ? LoginHttp(sock, s, credentials) : LoginNtrip1(sock, s);
      if (login == Login::FallBack) {
        // The caster has already answered the version 2 request on this connection, so version 1
        // starts on a fresh one. sock goes back to -1 so that the same descriptor is not closed
        // twice if a flag ends the loop now.
        close_session(sock);
        sock = -1;
        mode = NtripOut_NTRIP1;
        continue;
      }
      failed = login != Login::Accepted;
      refused = login == Login::Refused;
      if (login == Login::Accepted) {
        backoff.Reset();
        // A failure limit of 0 turns off both the acknowledgement check and the cap on blocked
        // sends.
        send_receive_loop(sock, mode, s.index, 0);
      }
      ended = true;
    }
    close_session(sock);
    if (sigint_received == 0) {
      // After a session that ran, the first pause; after a failure, a
      // longer one each time.
      const double pause = !failed ? backoff.Base(1) : refused ? backoff.Refused() : backoff.Failed();
      // Cleared for the next pass, which can end on a flag before any login has set them.
      failed = refused = false;
      reconnect(static_cast<int>(std::lround(pause)));
    }
  }
  return nullptr;
}

void send_receive_loop(int sock, NtripOutputMode mode, int index, uint8_t failureLimit) {
  // Only needed for HTTP, as LoginNtrip1 has already switched its socket.
  if (mode == NtripOut_HTTP && fcntl(sock, F_SETFL, O_NONBLOCK) < 0) {
    std::fprintf(stderr, "Could not set nonblocking mode\n");
    return;
  }
  std::printf("Server-%d transfering data ...\n", index);
  NtripServerTransInfo& ring = NtripServerTrans[index];
  unsigned char block[NTRIP_SERVER_BLOCK];
  char chunk[NTRIP_SERVER_BLOCK + 16];
  const char* out = nullptr;
  int left = 0;       // bytes of the current block (or chunk) still to send
  int blockLen = 0;   // data bytes of the current block
  int tries = 0;      // failed sends of the current block
  int unanswered = 0; // chunks in a row without an acknowledgement
  int blocked = 0;    // sends that would block, over the whole transfer
  while (!AnyFlag()) {
    // The next block is fetched only when the current one has gone out completely, which keeps the
    // stream in order and each chunk whole. An empty ring is polled again after kIdlePollMs.
    if (left == 0) {
      blockLen = GetNtripServerTransData(&ring, block);
      if (blockLen == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
        continue;
      }
      tries = 0;
      if (mode == NtripOut_HTTP) {
        // A chunk is the data length in hex, CR LF, the data, CR LF. For 300 bytes the head is
        // "12c" and CR LF, 5 bytes, so 5 + 300 + 2 = 307 bytes are to be sent. The 16 spare bytes
        // of `chunk` hold this framing.
        const int head = std::snprintf(chunk, sizeof chunk, "%x\r\n", blockLen);
        std::memcpy(chunk + head, block, static_cast<size_t>(blockLen));
        std::memcpy(chunk + head + blockLen, "\r\n", 2);
        out = chunk;
        left = head + blockLen + 2;
      } else {
        out = reinterpret_cast<const char*>(block);
        left = blockLen;
      }
    }
    const ssize_t sent = send(sock, out, static_cast<size_t>(left), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Taken right after send, before the output below can change errno.
    const int err = errno;
    if (sent == left) {
      left = 0;
      if (mode != NtripOut_HTTP) continue;
      std::printf("Send data:%d to peer\r\n", blockLen + 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
      char reply[NTRIP_SERVER_BLOCK];
      // Looks for a reply without waiting. A result of 0 means the caster has closed the
      // connection; having nothing to read yet is normal, and other errors end the transfer.
      const ssize_t got = recv(sock, reply, sizeof reply, MSG_DONTWAIT);
      if (got == 0) {
        std::printf("\r\n ntrip%d-Socket ERROR, socket will close\n", index);
        break;
      }
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (failureLimit != 0) {
        // The reply isn't zero-terminated, hence memmem with its length. One acknowledgement
        // starts the count over; with a limit of 3, the fourth chunk in a row without one ends the
        // transfer.
        const bool ack = got > 0 && memmem(reply, static_cast<size_t>(got), "HTTP/1.1 100 ACK", 16) != nullptr;
        unanswered = ack ? 0 : unanswered + 1;
        if (unanswered > failureLimit) {
          std::printf("\r\nCannot receive peer response(%d), link will close\n", unanswered);
          break;
        }
      }
      continue;
    }
    if (mode != NtripOut_HTTP) std::printf("%d-send:%d\r\n", index, static_cast<int>(sent));
    if (sent < 0) {
      // Only a full send buffer or an interrupted call is worth another try; any other error ends
      // the session.
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) break;
      // Version 1 gives up at the fifth failed send of one block. The count starts over with a new
      // block, not after a partial send.
      if (mode != NtripOut_HTTP && ++tries >= 5) break;
      if (failureLimit != 0 && ++blocked > failureLimit) {
        std::printf("\r\n Send failed too many times(%d), close\r\n", blocked);
        break;
      }
      Pause(mode == NtripOut_HTTP ? 0.5 : (err == EINTR ? 1.0 : 0.1));
      continue;
    }
    if (sent == 0) break;
    std::printf("\r\n %d-Send %d bytes\n", index, static_cast<int>(sent));
    // A partial send carries on where it stopped: of 307 bytes with 100 sent, the next send offers
    // the 207 that start at byte 100.
    out += sent;
    left -= static_cast<int>(sent);
  }
  if (AnyFlag()) std::printf("\r\nSignal received\n");
}

int send_to_caster(const char* request, int sock, int length) {
  const ssize_t sent = send(sock, request, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent != length) {
    std::fprintf(stderr, "WARNING: could not send full header to Destination caster, errno:%d, %d, %d\n", errno,
                 static_cast<int>(sent), length);
  }
  // A short send is reported but still returns its positive count; the login functions treat only
  // 0 or less as a failure.
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int reconnect(int seconds) {
  std::fprintf(stderr, "reconnect in <%d> seconds\n\n", seconds);
  Pause(seconds);
  // Cleared after the pause, so a signal that came during it doesn't stop the next attempt.
  // sigint_received is left set, because the thread's outer loop ends on it.
  sigalarm_received = 0;
  sigpipe_received = 0;
  return seconds;
}

void close_session(int sock) {
  if (sock == -1) return;
  if (close(sock) == 0) {
    std::fprintf(stderr, "close udp socket: successful\n");
  } else {
    ReportErrno("ERROR: close udp socket");
  }
}

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------

int SetSockAliveAtrribute(int sock) {
  // Lingering for 0 seconds makes close drop unsent data and reset the connection instead of
  // finishing it in the background.
  const linger off{1, 0};
  int r = setsockopt(sock, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  const int zero = 0;
  r = setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero);
  const int on = 1;
  r = setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // The first probe goes out after 30 idle seconds, then one every 15; after 4 without an answer
  // the connection is dropped, about 30 + 4 * 15 = 90 seconds after the peer went silent.
  const int idle = 30;
  r = setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  const int interval = 15;
  r = setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  const int probes = 4;
  r = setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  r = setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return r;
}

unsigned char* str2hex(const char* text) {
  // Null, odd-length and non-hex text all give a null result. Otherwise the caller gets
  // strlen(text) / 2 bytes and has to free them: "1aF0" becomes 0x1a, 0xf0.
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  if (length % 2 != 0) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return nullptr;
  }
  // Empty text still allocates one byte, because malloc(0) may return null and would look like a
  // failure.
  auto* out = static_cast<unsigned char*>(std::malloc(length / 2 > 0 ? length / 2 : 1));
  if (out == nullptr) return nullptr;
  auto nibble = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
  };
  for (size_t i = 0; i < length / 2; ++i) {
    out[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return out;
}

int openserial(const char* device, int blocksize, int baud) {
  // O_NONBLOCK keeps open from waiting for a carrier signal; it is taken off again once the port
  // is set up. O_NOCTTY keeps the device from becoming the controlling terminal.
  const int fd = open(device, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    ReportErrno("ERROR: opening serial connection");
    return -1;
  }
  auto fail = [fd](const char* what) {
    // Reported before close, which may change errno.
    ReportErrno(what);
    close(fd);
    return -1;
  };
  termios t{};
  if (tcgetattr(fd, &t) < 0) return fail("ERROR: get serial attributes");
  // With these flags at zero the bytes pass unchanged: no echo, line editing, character
  // translation or software flow control. The control flags below give 8 data bits, no parity and
  // one stop bit, and ignore the modem lines.
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL;
  std::memset(t.c_cc, 255, sizeof t.c_cc);
  // For a positive blocksize, a blocking read waits for the first byte, then returns once
  // blocksize bytes are in or 0.2 seconds pass without another.
  t.c_cc[VMIN] = static_cast<cc_t>(blocksize);
  t.c_cc[VTIME] = 2;
  speed_t speed;
  switch (baud) {
    case 300: speed = B300; break;
    case 1200: speed = B1200; break;
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    case 230400: speed = B230400; break;
    default:
      std::fprintf(stderr, "WARNING: Baud settings not useful, using 19200\n");
      speed = B19200;
      break;
  }
  if (cfsetispeed(&t, speed) < 0) return fail("ERROR: setting serial speed with cfsetispeed");
  if (cfsetospeed(&t, speed) < 0) return fail("ERROR: setting serial speed with cfsetospeed");
  if (tcsetattr(fd, TCSANOW, &t) < 0) return fail("ERROR: setting serial attributes");
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) ReportErrno("WARNING: setting blocking inputmode failed");
  gps_serial = fd;
  return fd;
}

// ---------------------------------------------------------------------------
// Signals and help
// ---------------------------------------------------------------------------

namespace {

// Handlers print with write: stdio is not safe inside a signal handler.
void SignalSafePrint(const char* text) {
  const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
  (void)n;
}

}  // namespace

void handle_sigint(int) {
  sigint_received = 1;
  SignalSafePrint("WARNING: SIGINT received - ntripserver terminates\n");
}

void handle_alarm(int) {
  sigalarm_received = 1;
  SignalSafePrint("ERROR: more than 120 seconds no activity\n");
}

void handle_sigpipe(int) { sigpipe_received = 1; }

int setup_signal_handler(int sig, void (*handler)(int)) {
  // Flags of 0 leave out SA_RESTART, so a blocking recv returns with EINTR after the handler
  // instead of carrying on.
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, sig);
  action.sa_flags = 0;
  return sigaction(sig, &action, nullptr);
}

void usage(const char* prog) {
  // The arguments at the end follow the order of the %s fields: version, date, program name twice,
  // serial device, input file and SISNeT host. The other defaults are plain text here and have to
  // be edited by hand.
  std::fprintf(stderr,
               "Version %s (%s) %s\n"
               "Usage:\n"
               "  %s -M <input mode> [options]\n"
               "\n"
               "Purpose:\n"
               "  Takes a GNSS data stream from a serial port, an IP server, a file,\n"
               "  a SISNeT data server, a UDP server or an NTRIP 1.0 caster and sends it\n"
               "  to an NTRIP 1.0 caster or an NTRIP 2.0 caster.\n"
               "\n"
               "Options:\n"
               "  -h, -?             this help\n"
               "  -E <host>          proxy host\n"
               "  -F <port>          proxy port\n"
               "  -R <seconds>       longest pause between reconnects (default: no reconnect)\n"
               "  -M <mode>          input: 1 serial port, 2 IP server, 3 file,\n"
               "                     4 SISNeT data server, 5 UDP server, 6 NTRIP caster\n"
               "\n"
               "  Input mode 1 (serial port):\n"
               "  -i <device>        serial device (default: %s)\n"
               "  -b <baud>          baud rate (default: 19200)\n"
               "  -f <file>          initialisation file sent to the device first\n"
               "\n"
               "  Input modes 2 and 5 (IP server, UDP server):\n"
               "  -H <host>          input host (default: 127.0.0.1)\n"
               "  -P <port>          input port (default: 1025)\n"
               "  -f <file>          initialisation file sent to the server\n"
               "  -x <user>          user of the input stream\n"
               "  -y <password>      password of the input stream\n"
               "  -B                 bind to the UDP stream\n"
               "\n"
               "  Input mode 3 (file):\n"
               "  -s <file>          input file (default: %s)\n"
               "\n"
               "  Input mode 4 (SISNeT data server):\n"
               "  -H <host>          server (default: %s)\n"
               "  -P <port>          port (default: 7777)\n"
               "  -u <user>          user\n"
               "  -l <password>      password\n"
               "  -V <version>       2.1, 3.0 or 3.1 (default: 3.1)\n"
               "\n"
               "  Input mode 6 (NTRIP caster):\n"
               "  -H <host>          source caster (default: 127.0.0.1)\n"
               "  -P <port>          port (default: 2101)\n"
               "  -D <mountpoint>    mount point\n"
               "  -U <user>          user\n"
               "  -W <password>      password\n"
               "\n"
               "  -O <mode>          output: 1 http, 2 rtsp, 3 ntrip1, 4 udp (default: NTRIP 1.0)\n"
               "  -a <host>          destination caster (default: 127.0.0.1)\n"
               "  -p <port>          destination port (default: 2101)\n"
               "  -m <mountpoint>    destination mount point\n"
               "  -n <user>          destination user\n"
               "  -c <password>      destination password\n"
               "  -N <STR record>    source-table STR record\n",
               kVersion, kDate, prog, prog, kTtyPort, kFilePath, kSisnetHost);
}
