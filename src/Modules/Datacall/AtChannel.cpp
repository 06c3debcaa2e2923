#include "AtChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "AtChannelSeams.h"
#include "Vandra_Module.h"

namespace {

constexpr std::size_t kMaxAtResponse = 8192;  // text bytes the receive buffer holds
constexpr std::size_t kShortCommand = 62;     // longest command written with its CR at once
constexpr ssize_t kReaderStopped = -2;        // byte source: at_close woke the reader

const char* const s_finalResponsesSuccess[] = {"OK", "+QIND: \"FOTA\",\"END\",0", "CONNECT"};
const char* const s_finalResponsesError[] = {"ERROR",      "+CMS ERROR:", "+CME ERROR:",
                                             "NO CARRIER", "NO ANSWER",   "NO DIALTONE"};
// Reports whose next line (the message body) belongs to them.
const char* const s_smsUnsoliciteds[] = {"+CMT:", "+CDS:", "+CBM:", "+CMTI:"};

AtSeams s_seams;

// Wakes a reader out of its wait for the port. Shared by the reader and
// the channel, so the descriptor outlives whichever lets go last.
struct ReaderWake {
  ReaderWake() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ReaderWake() {
    if (fd >= 0) close(fd);
  }
  ReaderWake(const ReaderWake&) = delete;
  ReaderWake& operator=(const ReaderWake&) = delete;
  void Signal() const {
    const std::uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
      // a counter already raised wakes the reader just the same
    }
  }
  const int fd;
};

// Everything below is guarded by s_commandmutex.
std::mutex s_commandmutex;
std::condition_variable s_commandcond;
int s_fd = -1;
int s_readerClosed = 0;
// Raised by every at_open: a reader or a sender of an earlier opening sees
// that the channel it served is gone.
std::uint64_t s_generation = 0;
std::shared_ptr<ReaderWake> s_readerWake;
int s_type = AT_KIND_NO_RESULT;
const char* s_responsePrefix = nullptr;
const char* s_smsPDU = nullptr;
const unsigned char* s_raw_data = nullptr;
std::size_t s_raw_len = 0;
AtReply* sp_response = nullptr;
char at_command[64];

std::atomic<std::int64_t> s_timeoutMsec{5000};
std::atomic<AtCallback> s_onTimeout{nullptr};
std::atomic<AtCallback> s_onReaderClosed{nullptr};

thread_local bool t_readerThread = false;
// True while this thread classifies a line, so that at_close called from
// the unsolicited handler does not lock the command mutex a second time.
thread_local bool t_holdsCommandLock = false;

std::mutex s_log_mutex;
char s_log_line[4096];

std::int64_t NowMs() {
  if (s_seams.monotonicMs) return s_seams.monotonicMs();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool strStartsWith(const char* line, const char* prefix) {
  if (prefix == nullptr) return true;
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

template <std::size_t N>
bool StartsWithAny(const char* line, const char* const (&table)[N]) {
  for (const char* entry : table)
    if (strStartsWith(line, entry)) return true;
  return false;
}

void ReverseLines(AtReply* reply) {
  AtReplyLine* reversed = nullptr;
  AtReplyLine* line = reply->lines;
  while (line != nullptr) {
    AtReplyLine* next = line->next;
    line->next = reversed;
    reversed = line;
    line = next;
  }
  reply->lines = reversed;
}

// ---- writing (under the command mutex) ----

bool ChannelClosed() { return s_fd < 0 || s_readerClosed != 0; }

int WriteAll(const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(s_fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AT_ERROR_WRITE;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int writeline(const char* command) {
  if (ChannelClosed()) return AT_ERROR_CHANNEL_CLOSED;
  logd("AT> %s", command);
  const std::size_t length = std::strlen(command);
  if (length <= kShortCommand) {
    std::memcpy(at_command, command, length);
    at_command[length] = '\r';
    at_command[length + 1] = '\0';
    return WriteAll(at_command, length + 1);
  }
  const int err = WriteAll(command, length);
  return err != 0 ? err : WriteAll("\r", 1);
}

int writeCtrlZ(const char* body) {
  if (ChannelClosed()) return AT_ERROR_CHANNEL_CLOSED;
  logd("AT> %s^Z", body);
  const int err = WriteAll(body, std::strlen(body));
  return err != 0 ? err : WriteAll("\032", 1);
}

int writeraw(const unsigned char* data, std::size_t length) {
  if (ChannelClosed()) return AT_ERROR_CHANNEL_CLOSED;
  return WriteAll(data, length);
}

// ---- reading ----

// Cuts the port's bytes into lines in one fixed buffer of 8192 text bytes
// and a terminating zero, compacted in place. A line returned stays valid
// until the next call.
class LineCutter {
 public:
  LineCutter() : buffer_(new char[kMaxAtResponse + 1]) {
    buffer_[0] = '\0';
    cur_ = buffer_.get();
  }

  const char* readline(const AtByteSource& source) {
    char* const start = buffer_.get();
    char* readPos = nullptr;
    char* eol = nullptr;
    if (*cur_ == '\0') {
      cur_ = start;
      *cur_ = '\0';
      readPos = start;
    } else {
      SkipLineEnds();
      eol = findNextEOL(cur_);
      if (eol == nullptr) {
        const std::size_t length = std::strlen(cur_);
        std::memmove(start, cur_, length + 1);
        readPos = start + length;
        cur_ = start;
      }
    }
    while (eol == nullptr) {
      std::size_t used = static_cast<std::size_t>(readPos - start);
      if (used >= kMaxAtResponse) {
        logd("ERROR: Input line exceeded buffer");
        cur_ = start;
        *cur_ = '\0';
        readPos = start;
        used = 0;
      }
      ssize_t count;
      do {
        count = source(readPos, kMaxAtResponse - used);
      } while (count < 0 && count != kReaderStopped && errno == EINTR);
      if (count > 0) {
        // The text ends at a zero byte, so a zero byte from the port would
        // hide every line end behind it until the buffer overflowed: drop it.
        const std::size_t got = DropZeros(readPos, std::min(static_cast<std::size_t>(count), kMaxAtResponse - used));
        readPos[got] = '\0';
        SkipLineEnds();
        eol = findNextEOL(cur_);
        readPos += got;
      } else if (count == 0) {
        logd("atchannel: EOF reached");
        return nullptr;
      } else if (count == kReaderStopped) {
        return nullptr;
      } else {
        logd("atchannel: read error %s", std::strerror(errno));
        return nullptr;
      }
    }
    char* line = cur_;
    // After a bare "> " the end is the text's own zero: the cursor stays on
    // it, so the buffer counts as consumed (a step further would reach old
    // bytes behind the text).
    const bool prompt = *eol == '\0';
    *eol = '\0';
    cur_ = prompt ? eol : eol + 1;
    logd("AT< %s", line);
    return line;
  }

 private:
  void SkipLineEnds() {
    while (*cur_ == '\r' || *cur_ == '\n') ++cur_;
  }

  static std::size_t DropZeros(char* bytes, std::size_t count) {
    char* end = std::remove(bytes, bytes + count, '\0');
    return static_cast<std::size_t>(end - bytes);
  }

  // The end of the line at `cur`: just behind the blank of a bare "> "
  // prompt (which has no line end), else the first CR or LF; null when the
  // line is not complete yet.
  static char* findNextEOL(char* cur) {
    if (cur[0] == '>' && cur[1] == ' ' && cur[2] == '\0') return cur + 2;
    while (*cur != '\0' && *cur != '\r' && *cur != '\n') ++cur;
    return *cur == '\0' ? nullptr : cur;
  }

  std::unique_ptr<char[]> buffer_;
  char* cur_;
};

void handleUnsolicited(const char* line, AtUnsolHandler handler) {
  if (handler != nullptr) handler(line, nullptr);
}

void addIntermediate(const char* line) {
  auto* node = static_cast<AtReplyLine*>(std::malloc(sizeof(AtReplyLine)));
  if (node == nullptr) return;
  node->text = strdup(line);
  if (node->text == nullptr) {
    std::free(node);
    return;
  }
  // At the head while pending; the list is reversed once, when handed over.
  node->next = sp_response->lines;
  sp_response->lines = node;
}

void handleFinalResponse(const char* line, int ok) {
  sp_response->ok = ok;
  sp_response->final_line = strdup(line);
  s_commandcond.notify_all();
}

// Marks the calling thread as holding the command mutex while in scope.
struct CommandLockHeld {
  CommandLockHeld() { t_holdsCommandLock = true; }
  ~CommandLockHeld() { t_holdsCommandLock = false; }
};

void processLine(const char* line, AtUnsolHandler handler) {
  std::lock_guard<std::mutex> lock(s_commandmutex);
  CommandLockHeld held;
  // A final line already stored ends the command even before its sender
  // wakes: whatever follows is unsolicited.
  if (sp_response == nullptr || sp_response->final_line != nullptr) {
    handleUnsolicited(line, handler);
  } else if (s_raw_data != nullptr && std::strcmp(line, "CONNECT") == 0) {
    at_sleep_ms(1000);
    writeraw(s_raw_data, s_raw_len);
    s_raw_data = nullptr;
    s_raw_len = 0;
  } else if (StartsWithAny(line, s_finalResponsesSuccess)) {
    handleFinalResponse(line, 1);
  } else if (StartsWithAny(line, s_finalResponsesError)) {
    handleFinalResponse(line, 0);
  } else if (s_smsPDU != nullptr && std::strcmp(line, "> ") == 0) {
    writeCtrlZ(s_smsPDU);
    s_smsPDU = nullptr;
  } else {
    switch (s_type) {
      case AT_KIND_NO_RESULT:
        handleUnsolicited(line, handler);
        break;
      case AT_KIND_NUMERIC:
        if (sp_response->lines == nullptr && std::isdigit(static_cast<unsigned char>(line[0])))
          addIntermediate(line);
        else
          handleUnsolicited(line, handler);
        break;
      case AT_KIND_SINGLELINE:
      case AT_KIND_MULTILINE:
        if ((s_type == AT_KIND_MULTILINE || sp_response->lines == nullptr) && strStartsWith(line, s_responsePrefix))
          addIntermediate(line);
        else
          handleUnsolicited(line, handler);
        break;
      default:
        logd("Unsupported AT command type %d", s_type);
        handleUnsolicited(line, handler);
        break;
    }
  }
}

// The reader's loop over one byte source, then its closing steps.
void RunReader(const AtByteSource& source, AtUnsolHandler handler, std::uint64_t generation) {
  LineCutter cutter;
  for (;;) {
    const char* line = cutter.readline(source);
    if (line == nullptr) break;
    if (StartsWithAny(line, s_smsUnsoliciteds)) {
      char* copy = strdup(line);
      const char* second = cutter.readline(source);
      if (second == nullptr) {
        std::free(copy);
        break;
      }
      if (handler != nullptr && copy != nullptr) handler(copy, second);
      std::free(copy);
    } else {
      processLine(line, handler);
    }
  }
  logd("onReaderClosed");
  const AtCallback callback = s_onReaderClosed.load();
  bool call = false;
  {
    std::lock_guard<std::mutex> lock(s_commandmutex);
    if (callback != nullptr && s_readerClosed == 0 && generation == s_generation) {
      s_readerClosed = 1;
      s_commandcond.notify_all();
      call = true;
    }
  }
  if (call) callback();
}

struct ReaderArgs {
  int fd;  // the reader's own duplicate of the port
  std::shared_ptr<ReaderWake> wake;
  std::uint64_t generation;
  AtUnsolHandler handler;
};

void* readerLoop(void* arg) {
  std::unique_ptr<ReaderArgs> args(static_cast<ReaderArgs*>(arg));
  Vandra::AsyncStream::Signal::Block();
  t_readerThread = true;
  const int fd = args->fd;
  const int wake = args->wake->fd;
  RunReader(
      [fd, wake](char* buffer, std::size_t size) -> ssize_t {
        for (;;) {
          pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
          if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
          }
          if (fds[1].revents != 0) return kReaderStopped;
          return read(fd, buffer, size);
        }
      },
      args->handler, args->generation);
  close(fd);
  return nullptr;
}

void ClearPendingState() {
  sp_response = nullptr;
  s_responsePrefix = nullptr;
  s_smsPDU = nullptr;
  s_raw_data = nullptr;
  s_raw_len = 0;
}

// Waits, with the command mutex held by `lock`, until `done` or the
// deadline on the monotonic clock (-1: none). False on a time-out.
template <typename Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::int64_t deadline, Done done) {
  while (!done()) {
    if (deadline < 0) {
      s_commandcond.wait(lock);
      continue;
    }
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // A replaced clock moves by itself: look at it again every millisecond.
    const std::int64_t slice = s_seams.monotonicMs ? 1 : left;
    s_commandcond.wait_for(lock, std::chrono::milliseconds(slice));
  }
  return true;
}

int at_send_command_full_nolock(std::unique_lock<std::mutex>& lock, const char* command, int kind,
                                const char* prefix, const char* pdu, const unsigned char* raw, std::size_t rawLength,
                                std::int64_t timeoutMsec, AtReply** reply) {
  if (sp_response != nullptr) return AT_ERROR_COMMAND_PENDING;
  // The wait counts from the moment the command goes out, not from when the
  // write returned: the modem may have it (and a test may step the clock)
  // before this thread runs again.
  const std::int64_t sent = NowMs();
  const int err = writeline(command);
  if (err < 0) return err;

  auto* mine = static_cast<AtReply*>(std::calloc(1, sizeof(AtReply)));
  if (mine == nullptr) return AT_ERROR_WRITE;
  s_type = kind;
  s_responsePrefix = prefix;
  s_smsPDU = pdu;
  s_raw_data = raw;
  s_raw_len = rawLength;
  sp_response = mine;
  const std::uint64_t generation = s_generation;

  const std::int64_t timeout = timeoutMsec != 0 ? timeoutMsec : s_timeoutMsec.load();
  const std::int64_t deadline = timeout == 0 ? -1 : sent + (timeout / 1000 + 1) * 1000;
  auto closed = [&] { return s_readerClosed != 0 || generation != s_generation; };
  const bool ended = WaitUntil(lock, deadline, [&] { return mine->final_line != nullptr || closed(); });

  int result = AT_ERROR_TIMEOUT;
  const bool wasClosed = closed();
  if (sp_response == mine) ClearPendingState();
  if (ended) {
    ReverseLines(mine);
    if (reply != nullptr) {
      *reply = mine;
      mine = nullptr;
    }
    result = wasClosed ? AT_ERROR_CHANNEL_CLOSED : AT_OK;
  }
  at_response_free(mine);
  return result;
}

int SendFull(const char* command, int kind, const char* prefix, const char* pdu, const unsigned char* raw,
             std::size_t rawLength, std::int64_t timeoutMsec, AtReply** reply) {
  if (t_readerThread) return AT_ERROR_INVALID_THREAD;
  int err;
  {
    std::unique_lock<std::mutex> lock(s_commandmutex);
    err = at_send_command_full_nolock(lock, command, kind, prefix, pdu, raw, rawLength, timeoutMsec, reply);
  }
  if (err == AT_ERROR_TIMEOUT) {
    const AtCallback callback = s_onTimeout.load();
    if (callback != nullptr) callback();
  }
  return err;
}

// Single-line, numeric and message-sending commands need their line.
int RequireLine(int err, AtReply** reply) {
  if (err == AT_OK && reply != nullptr && *reply != nullptr && (*reply)->ok != 0 && (*reply)->lines == nullptr) {
    at_response_free(*reply);
    *reply = nullptr;
    return AT_ERROR_INVALID_RESPONSE;
  }
  return err;
}

}  // namespace

int at_open(int fd, AtUnsolHandler handler) {
  auto wake = std::make_shared<ReaderWake>();
  const int readerFd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(s_commandmutex);
    // A reader of an earlier opening stops: its port is no longer ours.
    if (s_readerWake) s_readerWake->Signal();
    s_fd = fd;
    s_readerClosed = 0;
    ClearPendingState();
    generation = ++s_generation;
    s_readerWake = wake;
    s_commandcond.notify_all();
  }
  auto* args = new ReaderArgs{readerFd, wake, generation, handler};
  int rc = EBADF;
  if (readerFd >= 0 && wake->fd >= 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    rc = s_seams.startThread ? s_seams.startThread(&tid, &attr, readerLoop, args)
                             : pthread_create(&tid, &attr, readerLoop, args);
    pthread_attr_destroy(&attr);
  }
  if (rc == 0) return 0;

  logd("readerLoop create fail!");
  errno = rc;
  std::perror("pthread_create");
  if (readerFd >= 0) close(readerFd);
  delete args;
  std::lock_guard<std::mutex> lock(s_commandmutex);
  if (s_generation == generation) {
    s_fd = -1;
    s_readerWake.reset();
  }
  return -1;
}

void at_close() {
  logd("at_close");
  std::unique_lock<std::mutex> lock(s_commandmutex, std::defer_lock);
  if (!t_holdsCommandLock) lock.lock();
  if (s_fd >= 0) close(s_fd);
  s_fd = -1;
  s_readerClosed = 1;
  s_commandcond.notify_all();
  if (s_readerWake) {
    s_readerWake->Signal();
    s_readerWake.reset();
  }
}

int at_send_command_full(const char* command, int kind, const char* prefix, const char* pdu,
                         std::int64_t timeoutMsec, AtReply** reply) {
  return SendFull(command, kind, prefix, pdu, nullptr, 0, timeoutMsec, reply);
}

int at_send_command(const char* command, AtReply** reply) {
  return at_send_command_full(command, AT_KIND_NO_RESULT, nullptr, nullptr, 0, reply);
}

int at_send_command_singleline(const char* command, const char* prefix, AtReply** reply) {
  return RequireLine(at_send_command_full(command, AT_KIND_SINGLELINE, prefix, nullptr, 0, reply), reply);
}

int at_send_command_numeric(const char* command, AtReply** reply) {
  return RequireLine(at_send_command_full(command, AT_KIND_NUMERIC, nullptr, nullptr, 0, reply), reply);
}

int at_send_command_multiline(const char* command, const char* prefix, AtReply** reply) {
  return at_send_command_full(command, AT_KIND_MULTILINE, prefix, nullptr, 0, reply);
}

int at_send_command_sms(const char* command, const char* pdu, const char* prefix, AtReply** reply) {
  return RequireLine(at_send_command_full(command, AT_KIND_SINGLELINE, prefix, pdu, 0, reply), reply);
}

int at_send_command_raw(const char* command, const void* data, std::size_t length, const char* prefix,
                        AtReply** reply) {
  return SendFull(command, AT_KIND_SINGLELINE, prefix, nullptr, static_cast<const unsigned char*>(data), length, 0,
                  reply);
}

void at_response_free(AtReply* reply) {
  if (reply == nullptr) return;
  AtReplyLine* line = reply->lines;
  while (line != nullptr) {
    AtReplyLine* next = line->next;
    std::free(line->text);
    std::free(line);
    line = next;
  }
  std::free(reply->final_line);
  std::free(reply);
}

void at_set_on_timeout(AtCallback callback, std::int64_t ms) {
  s_onTimeout.store(callback);
  if (ms != 0) s_timeoutMsec.store(ms);
}

void at_set_on_reader_closed(AtCallback callback) { s_onReaderClosed.store(callback); }

void logd(const char* format, ...) {
  const timespec now = at_wall_clock();
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  std::lock_guard<std::mutex> lock(s_log_mutex);
  int head = std::snprintf(s_log_line, sizeof s_log_line, "[%02d-%02d_%02d:%02d:%02d:%03d] ", local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                           static_cast<int>(now.tv_nsec / 1000000));
  if (head < 0) head = 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_log_line + head, sizeof s_log_line - static_cast<std::size_t>(head), format, args);
  va_end(args);
  std::fputs(s_log_line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- seams ----

void at_set_seams(AtSeams seams) { s_seams = std::move(seams); }

void at_sleep_ms(std::int64_t ms) {
  if (s_seams.sleepMs) {
    s_seams.sleepMs(ms);
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

timespec at_wall_clock() {
  if (s_seams.wallClock) return s_seams.wallClock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

void at_feed_begin(int kind, const char* prefix, const char* pdu, const void* raw, std::size_t rawLength) {
  std::lock_guard<std::mutex> lock(s_commandmutex);
  at_response_free(sp_response);
  ClearPendingState();
  sp_response = static_cast<AtReply*>(std::calloc(1, sizeof(AtReply)));
  s_type = kind;
  s_responsePrefix = prefix;
  s_smsPDU = pdu;
  s_raw_data = static_cast<const unsigned char*>(raw);
  s_raw_len = rawLength;
}

void at_feed(const AtByteSource& source, AtUnsolHandler handler) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(s_commandmutex);
    generation = s_generation;
  }
  t_readerThread = true;
  RunReader(source, handler, generation);
  t_readerThread = false;
}

AtReply* at_feed_end() {
  std::lock_guard<std::mutex> lock(s_commandmutex);
  AtReply* reply = sp_response;
  ClearPendingState();
  if (reply != nullptr) ReverseLines(reply);
  return reply;
}
