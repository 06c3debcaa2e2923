/*
 * Loads the library under test, runs a station process beside it and gives tests a direct view of
 * the three shared segments and their semaphores. Tests talk to the station in text lines over two
 * pipes, one reply to a command. Segment pointers and semaphore ids are read from the library's
 * own globals at each call, so AttachAll has to come before Take, Scribble or
 * ForgetSemaphoreUsers. Two snapshots taken around a library call give Changes the offsets that
 * differ.
 */
#include "webshm_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace webshm_test {

// The initialiser of a static local opens the library on the first call. A load failure aborts the
// process, while an unknown name records a test failure and still returns null.
void* Symbol(const char* name) {
  static void* library = [] {
    void* handle = dlopen(WEBSHM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", WEBSHM_LIBRARY_PATH, dlerror());
      std::abort();
    }
    return handle;
  }();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) ADD_FAILURE() << "webshm.so does not export " << name;
  return symbol;
}

// ---------------------------------------------------------------------------

StationStandin::StationStandin() {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    execl(STATION_STANDIN_PATH, STATION_STANDIN_PATH, static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the child's ends closed here, the station's exit shows up as end of file on out_. A write
  // end left open in this process would hide it until the deadline.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  EXPECT_EQ(Command(""), "ready");
}

StationStandin::~StationStandin() {
  // Closing the command pipe comes before the wait, because the station takes the end of its input
  // as the sign to finish.
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    EXPECT_EQ(WaitExit(pid_), 0) << "stand-in station";
  }
}

std::string StationStandin::Command(const std::string& line) {
  // An empty line reads the greeting only.
  if (!line.empty()) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "cannot write to the stand-in station";
      return "";
    }
  }
  // One deadline covers the whole reply, however many reads it takes. Bytes after the newline stay
  // in pending_: if "ready\nok\n" arrives at once, this call returns "ready" and the next finds
  // "ok".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    // The remaining time is tested first because a negative timeout would make poll wait without
    // limit.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no answer from the stand-in station to '" << line << "'";
      return "";
    }
    char buffer[65536];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) {
      ADD_FAILURE() << "the stand-in station ended";
      return "";
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void StationStandin::Set(const std::string& field, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(Command("set " + field + " " + Hex(bytes)), "ok") << field;
}

std::vector<uint8_t> StationStandin::Get(const std::string& field) {
  const std::string reply = Command("get " + field);
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < reply.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
  if (reply.rfind("error", 0) == 0) ADD_FAILURE() << reply;
  return bytes;
}

// ---------------------------------------------------------------------------

void AttachAll() {
  // A failed ASSERT returns from AttachAll only, so the calling test runs on unless it checks for
  // the failure itself.
  ASSERT_EQ(WEBSHM(CreatConfigShareMemory)(), 0);
  ASSERT_EQ(WEBSHM(CreatMonitorShareMemory)(), 0);
  ASSERT_EQ(WEBSHM(CreatNmeaInfoShareMemory)(), 0);
}

uint8_t* Bytes(Seg seg) {
  switch (seg) {
    case Seg::Config: return reinterpret_cast<uint8_t*>(Global<CorsConfigPara*>("shared_config"));
    case Seg::Monitor: return reinterpret_cast<uint8_t*>(Global<CorsMonitorPara*>("shared_monitor"));
    case Seg::Nmea: return reinterpret_cast<uint8_t*>(Global<NmeaInfo*>("shared_nmea"));
  }
  return nullptr;
}

std::size_t SizeOf(Seg seg) {
  switch (seg) {
    case Seg::Config: return ConfigShareMemory_Size;
    case Seg::Monitor: return MonitorShareMemory_Size;
    case Seg::Nmea: return NmeaInfoShareMemory_Size;
  }
  return 0;
}

int SemId(Seg seg) {
  switch (seg) {
    case Seg::Config: return Global<int>("sem_config_id");
    case Seg::Monitor: return Global<int>("sem_monitor_id");
    case Seg::Nmea: return Global<int>("sem_nmea_id");
  }
  return -1;
}

const char* NameOf(Seg seg) {
  switch (seg) {
    case Seg::Config: return "config";
    case Seg::Monitor: return "monitor";
    case Seg::Nmea: return "nmea";
  }
  return "?";
}

constexpr Seg AllSegs[] = {Seg::Config, Seg::Monitor, Seg::Nmea};

// Copies without taking a semaphore, so a process writing meanwhile can leave a half-updated
// record in the snapshot.
Snapshot Take() {
  Snapshot s;
  for (Seg seg : AllSegs) {
    const uint8_t* b = Bytes(seg);
    s.bytes[static_cast<int>(seg)].assign(b, b + SizeOf(seg));
  }
  return s;
}

std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changes;
  for (Seg seg : AllSegs) {
    const auto& a = before.bytes[static_cast<int>(seg)];
    const auto& b = after.bytes[static_cast<int>(seg)];
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) changes.push_back(std::string(NameOf(seg)) + "+" + std::to_string(i));
  }
  return changes;
}

void Scribble(uint32_t seed) {
  // Adding 1 keeps seed 0 from starting at zero, a state the shifts below could never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (Seg seg : AllSegs) {
    uint8_t* b = Bytes(seg);
    for (std::size_t i = 0; i < SizeOf(seg); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The remainder is 0 to 254, so the stored byte is 1 to 255. Seed 0 starts x at 1, the first
      // round makes it 270369, the remainder is 69 and the first byte is 70.
      b[i] = static_cast<uint8_t>(x % 255 + 1);
    }
  }
}

int SemValue(int semid) { return semctl(semid, 0, GETVAL); }

// Counts the processes blocked until the value rises, which are those waiting to take the
// semaphore.
int SemWaiters(int semid) { return semctl(semid, 0, GETNCNT); }

pid_t SemLastPid(int semid) { return semctl(semid, 0, GETPID); }

namespace {

// Another process that takes and gives back every set on request. It stays
// for the whole run: forking a sanitised test process per call costs its
// whole mapping each time, and the accessor tables make hundreds of calls.
class SemaphoreUser {
 public:
  SemaphoreUser() {
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      // Nothing else stays open here: a stand-in station waiting for the end
      // of its command pipe must not wait for this process too.
      close_range(3, ~0U, 0);
      int ids[3];
      while (read(0, ids, sizeof ids) == static_cast<ssize_t>(sizeof ids)) {
        char ok = 1;
        for (int id : ids) {
          // Both operations happen as one atomic step that leaves the value as it was but records
          // this child as the last user. At value 0 semop blocks, and the caller of Use blocks
          // with it.
          sembuf ops[2] = {{0, -1, 0}, {0, 1, 0}};
          if (semop(id, ops, 2) != 0) ok = 0;
        }
        if (write(1, &ok, 1) != 1) break;
      }
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    request_ = to[1];
    reply_ = from[0];
    EXPECT_GT(pid_, 0) << std::strerror(errno);
  }
  ~SemaphoreUser() {
    close(request_);
    close(reply_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Waiting for the reply byte ensures the child has finished with all three sets before the
  // caller goes on.
  bool Use(const int (&ids)[3]) {
    char ok = 0;
    return write(request_, ids, sizeof ids) == static_cast<ssize_t>(sizeof ids) && read(reply_, &ok, 1) == 1 &&
           ok == 1;
  }

 private:
  pid_t pid_ = -1;
  int request_ = -1;
  int reply_ = -1;
};

}  // namespace

void ForgetSemaphoreUsers() {
  static SemaphoreUser user;
  // The ids travel with each request because the child's memory is a copy from the time of its
  // fork.
  const int ids[3] = {SemId(Seg::Config), SemId(Seg::Monitor), SemId(Seg::Nmea)};
  ASSERT_TRUE(user.Use(ids)) << "the other semaphore user failed";
}

pid_t Spawn(const std::function<int()>& body) {
  // Text still buffered at the fork would be printed twice, as the child flushes its own copy
  // before it ends.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only the low 8 bits of the result reach WaitExit, so 256 would read as 0. Test failures
    // recorded inside body stay in the child.
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  // This reaps the child, so a second call for the same pid gives -1.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Running(pid_t pid) {
  // Zeroed so that si_pid stays 0 when waitid finds no ended child.
  siginfo_t info{};
  // WNOWAIT leaves an ended child for WaitExit.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace webshm_test
