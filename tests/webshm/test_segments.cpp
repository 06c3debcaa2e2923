// Attaching the station's three pairs from web-side processes, the fatal
// paths, removal, the semaphore operations and the locking between several
// web-side processes, all against real segments and semaphores in the
// sandbox's private IPC namespace.

#include "webshm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace webshm_test;

namespace {

// One row per semaphore and segment pair, with the names of the four webshm globals that attaching
// fills. The tests look the globals up by these names, so they must match exactly.
struct PairKeys {
  const char* name;
  int semKey;
  int shmKey;
  std::size_t size;
  const char* semGlobal;
  const char* shmGlobal;
  const char* attachGlobal;
  const char* sharedGlobal;
};

const PairKeys Pairs[] = {
    {"config", 3000, 3456, 13168, "sem_config_id", "shm_config_id", "shm_config", "shared_config"},
    {"monitor", 4000, 4567, 13448, "sem_monitor_id", "shm_monitor_id", "shm_monitor", "shared_monitor"},
    {"nmea", 2000, 2345, 4568, "sem_nmea_id", "shm_nmea_id", "shm_nmea", "shared_nmea"},
};

// Answers 0 when the segment cannot be queried, which cannot pass for the expected 0660. The mask
// drops status flags that the system keeps in the same field above the permission bits.
unsigned ModeOfSegment(int shmid) {
  shmid_ds ds{};
  return shmctl(shmid, IPC_STAT, &ds) == 0 ? ds.shm_perm.mode & 0777u : 0;
}

unsigned ModeOfSemaphores(int semid) {
  semid_ds ds{};
  return semctl(semid, 0, IPC_STAT, &ds) == 0 ? ds.sem_perm.mode & 0777u : 0;
}

// The system reports the size asked for at creation, not rounded up to whole pages, so it can be
// compared with the record size exactly.
std::size_t SizeOfSegment(int shmid) {
  shmid_ds ds{};
  return shmctl(shmid, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
}

// Everything a child process writes on one of its standard streams.
class Capture {
 public:
  // The reading end must not block: Text is called while the child is still running and has to
  // return with whatever has arrived.
  Capture() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Capture() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // In the child: the stream now goes into the pipe.
  void Redirect(int stream) const { dup2(fds_[1], stream); }
  int WriteEnd() const { return fds_[1]; }
  // In the parent, after forking: only the child keeps the writing end.
  void Parent() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Adds what has arrived since the last call and returns everything so far, so it can be polled.
  // The loop also ends when the pipe is merely empty; a short answer does not mean the child has
  // finished.
  const std::string& Text() {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(got));
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string text_;
};

// The globals must still be zero at the start, so nothing may have attached in this process
// before. The expected output is built in the order of Pairs, which AttachAll has to follow.
TEST(Attach, FindsTheStationsPairsAndSharesTheirBytes) {
  for (const PairKeys& p : Pairs) {
    EXPECT_EQ(Global<int>(p.semGlobal), 0) << p.name;
    EXPECT_EQ(Global<int>(p.shmGlobal), 0) << p.name;
    EXPECT_EQ(Global<void*>(p.attachGlobal), nullptr) << p.name;
    EXPECT_EQ(Global<void*>(p.sharedGlobal), nullptr) << p.name;
  }
  StationStandin station;
  testing::internal::CaptureStdout();
  AttachAll();
  const std::string out = testing::internal::GetCapturedStdout();

  std::string expectedOut;
  for (const PairKeys& p : Pairs) {
    SCOPED_TRACE(p.name);
    // A lookup with size and flags 0 finds an existing set or segment and never creates one, so
    // comparing ids does not disturb the state.
    EXPECT_EQ(Global<int>(p.semGlobal), semget(p.semKey, 0, 0));
    EXPECT_EQ(Global<int>(p.shmGlobal), shmget(p.shmKey, 0, 0));
    EXPECT_NE(Global<void*>(p.attachGlobal), nullptr);
    EXPECT_EQ(Global<void*>(p.attachGlobal), Global<void*>(p.sharedGlobal));
    EXPECT_EQ(SemValue(Global<int>(p.semGlobal)), 1);
    char line[64];
    std::snprintf(line, sizeof line, "\nMemory attached at %" PRIXPTR "\n",
                  reinterpret_cast<uintptr_t>(Global<void*>(p.attachGlobal)));
    expectedOut += line;
  }
  EXPECT_EQ(out, expectedOut);

  // What the station writes is what this process sees, and back.
  station.Set("c.HttpPort", {0x90, 0x1f, 0, 0});
  // The bytes 90 1f 00 00 are 0x1f90 in little-endian order, which is 8080.
  EXPECT_EQ(Global<CorsConfigPara*>("shared_config")->HttpPort, 8080);
  Global<CorsMonitorPara*>("shared_monitor")->StationState = 3;
  EXPECT_EQ(station.Get("m.StationState"), std::vector<uint8_t>{3});
}

TEST(Attach, BeforeTheStationCreatesThePairsAndTheFirstAccessWaitsForIt) {
  Capture out;
  // The child reports by exit code: 1 for a failed call, 2 for a copy that is not all zero. The
  // buffer starts as 0xEE, so the zeros must have been copied in.
  const pid_t web = Spawn([&] {
    out.Redirect(1);
    AttachAll();
    std::vector<uint8_t> nmea(NmeaInfoShareMemory_Size, 0xEE);
    if (WEBSHM(ReadNmeaInfoShareMemory)(nmea.data()) != 0) return 1;
    return std::count(nmea.begin(), nmea.end(), 0) == static_cast<long>(nmea.size()) ? 0 : 2;
  });
  out.Parent();

  // The web-side process made the pairs, owner and group only, and left
  // every semaphore at 0; it announces its read, then waits.
  ASSERT_TRUE(WaitFor([&] { return semget(2000, 0, 0) != -1 && SemWaiters(semget(2000, 0, 0)) == 1; }));
  EXPECT_NE(out.Text().find("read nmea from share memory!\r\n"), std::string::npos) << out.Text();
  for (const PairKeys& p : Pairs) {
    SCOPED_TRACE(p.name);
    const int semid = semget(p.semKey, 0, 0);
    const int shmid = shmget(p.shmKey, 0, 0);
    EXPECT_EQ(SemValue(semid), 0);
    EXPECT_EQ(ModeOfSemaphores(semid), 0660u);
    EXPECT_EQ(ModeOfSegment(shmid), 0660u);
    EXPECT_EQ(SizeOfSegment(shmid), p.size);
  }
  EXPECT_TRUE(Running(web));

  // Raising the semaphores from 0 is what lets the waiting child go on; without it the child would
  // not end.
  StationStandin station;  // sets every semaphore to 1
  EXPECT_EQ(WaitExit(web), 0);
}

TEST(Attach, FatalFailuresEndTheProcessWithTheirLine) {
  // A segment left by something else, smaller than the record.
  const int small = shmget(3456, 100, IPC_CREAT | 0660);
  ASSERT_NE(small, -1);
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the tests. The
  // call needs 13168 bytes under a key whose segment has 100, which shmget refuses.
  EXPECT_EXIT(WEBSHM(CreatConfigShareMemory)(), testing::ExitedWithCode(1), "^shmget failed\n$");
  // The small segment has to go before the station is created, or key 3456 would still lead to it.
  ASSERT_EQ(shmctl(small, IPC_RMID, nullptr), 0);

  StationStandin station;
  EXPECT_EXIT(
      {
        WEBSHM(CreatMonitorShareMemory)();
        WEBSHM(DetachMonitorShareMemory)();
        WEBSHM(DetachMonitorShareMemory)();
      },
      testing::ExitedWithCode(1), "^shmdt failed\n$");
  // Removing detaches first, so the second call already fails at shmdt and ends the process before
  // it gets to the segment's removal.
  EXPECT_EXIT(
      {
        WEBSHM(CreatNmeaInfoShareMemory)();
        WEBSHM(RemoveNmeaInfoShareMemory)();
        WEBSHM(RemoveNmeaInfoShareMemory)();
      },
      testing::ExitedWithCode(1), "^shmdt failed\n$");
}

TEST(Attach, RemoveMarksOnlyItsOwnSegmentAndLeavesTheSemaphores) {
  StationStandin station;
  AttachAll();
  const int monitorId = Global<int>("shm_monitor_id");
  ASSERT_EQ(WEBSHM(RemoveMonitorShareMemory)(), 0);
  EXPECT_EQ(shmget(4567, 0, 0), -1) << "the key no longer finds the segment";
  EXPECT_EQ(Global<int>("shm_monitor_id"), monitorId) << "globals keep their values";
  EXPECT_NE(shmget(3456, 0, 0), -1);
  EXPECT_NE(shmget(2345, 0, 0), -1);
  for (const PairKeys& p : Pairs) EXPECT_NE(semget(p.semKey, 0, 0), -1) << p.name;
  // Detach and remove leave the other segments attached and usable.
  EXPECT_EQ(WEBSHM(WebSetCorsHttpPort)(81), 0);
  EXPECT_EQ(station.Get("c.HttpPort"), (std::vector<uint8_t>{81, 0, 0, 0}));
}

// ---------------------------------------------------------------------------

TEST(Semaphore, OperationsOnASetAndTheirFailureLines) {
  const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  EXPECT_EQ(WEBSHM(init_semaphore)(id, 1), 0);
  EXPECT_EQ(SemValue(id), 1);
  EXPECT_EQ(WEBSHM(semaphore_p)(id), 0);
  EXPECT_EQ(SemValue(id), 0);
  EXPECT_EQ(WEBSHM(semaphore_v)(id), 0);
  EXPECT_EQ(SemValue(id), 1);

  // A process that dies holding the lock gives it back.
  const pid_t holder = Spawn([&] { return WEBSHM(semaphore_p)(id) == 0 ? 0 : 1; });
  EXPECT_EQ(WaitExit(holder), 0);
  EXPECT_EQ(SemValue(id), 1);

  EXPECT_EQ(WEBSHM(del_semaphore)(id), 0);
  EXPECT_EQ(semctl(id, 0, GETVAL), -1) << "the set is gone";

  struct Case {
    const char* what;
    int (*call)(int);
    int result;
    const char* line;
  };
  // These calls use the id deleted above, on which no operation can succeed. Initialising answers
  // 1 on failure and the others -1, so callers cannot test for one common value.
  const Case cases[] = {
      {"init", [](int s) { return WEBSHM(init_semaphore)(s, 1); }, 1, "Initialize semaphore: "},
      {"delete", [](int s) { return WEBSHM(del_semaphore)(s); }, -1, "Delete smaphore: "},
      {"P", [](int s) { return WEBSHM(semaphore_p)(s); }, -1, "P operation: "},
      {"V", [](int s) { return WEBSHM(semaphore_v)(s); }, -1, "V operation: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(id), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix, which leaves the rest of the line open to the
    // system's own error text.
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
  }
}

TEST(Semaphore, AccessIsGivenUpWhenItsSemaphoreCannotBeTaken) {
  StationStandin station;
  AttachAll();
  Scribble(9);
  const Snapshot before = Take();
  // With the set deleted, taking the semaphore fails at once instead of waiting. The accessors
  // must then answer their error value, -1 or -1.0f for the float reader, without touching segment
  // or buffer.
  ASSERT_EQ(WEBSHM(del_semaphore)(Global<int>("sem_config_id")), 0);

  testing::internal::CaptureStderr();
  std::vector<uint8_t> dst(ConfigShareMemory_Size, 0);
  EXPECT_EQ(WEBSHM(WebReadConfig)(dst.data()), -1);
  EXPECT_EQ(WEBSHM(WebSetConfig)(dst.data()), -1);
  EXPECT_EQ(WEBSHM(WebSetCorsStationMode)(5), -1);
  EXPECT_EQ(WEBSHM(WebReadCorsPDOPLimit)(), -1.0f);
  EXPECT_EQ(WEBSHM(WebReadCorsEthUsr)(dst.data(), 1), -1);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(dst, std::vector<uint8_t>(ConfigShareMemory_Size, 0)) << "nothing copied";
  EXPECT_TRUE(Changes(before, Take()).empty()) << "nothing written";
  EXPECT_NE(err.find("P operation: "), std::string::npos) << err;
  EXPECT_EQ(SemValue(Global<int>("sem_monitor_id")), 1);
  EXPECT_EQ(SemValue(Global<int>("sem_nmea_id")), 1);
}

// Where the child's signal handler reports that it ran.
int signalNote = -1;

// The parent holds the configuration lock so that the child's read has to wait, and the signal
// arrives during that wait. The child must go back to waiting and succeed later, with nothing on
// its error stream.
TEST(Semaphore, AWaitCutShortByASignalIsResumed) {
  StationStandin station;
  AttachAll();
  const int config = Global<int>("sem_config_id");
  ASSERT_EQ(WEBSHM(semaphore_p)(config), 0);  // this process holds the lock

  Capture err;
  Capture note;
  const pid_t web = Spawn([&] {
    err.Redirect(2);
    signalNote = note.WriteEnd();
    struct sigaction sa {};
    // A signal handler is a plain function and cannot capture, so it gets the pipe through
    // signalNote. write is among the calls allowed inside a handler.
    sa.sa_handler = [](int) {
      const char seen = 's';
      (void)!write(signalNote, &seen, 1);
    };
    sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the wait returns EINTR
    std::vector<uint8_t> copy(ConfigShareMemory_Size);
    if (WEBSHM(WebReadConfig)(copy.data()) != 0) return 1;
    return copy[0] == 'Z' ? 0 : 3;
  });
  err.Parent();
  note.Parent();
  ASSERT_TRUE(WaitFor([&] { return SemWaiters(config) == 1; }));
  kill(web, SIGUSR1);
  // The handler ran, so the wait was cut short; the process waits again.
  ASSERT_TRUE(WaitFor([&] { return note.Text() == "s"; }));
  // The second condition ends the polling early if the child stopped instead of waiting again; the
  // next check then shows its error output.
  ASSERT_TRUE(WaitFor([&] { return SemWaiters(config) == 1 || !Running(web); }));
  ASSERT_TRUE(Running(web)) << "the child gave up: " << err.Text();

  // Written before the lock is released, so a child that finds Z in its copy has read after being
  // let in.
  Global<CorsConfigPara*>("shared_config")->SerialNum[0] = 'Z';
  ASSERT_EQ(WEBSHM(semaphore_v)(config), 0);
  EXPECT_EQ(WaitExit(web), 0);
  EXPECT_EQ(err.Text(), "") << "an interrupted wait is no failure";
}

// ---------------------------------------------------------------------------

TEST(Locking, AHeldSemaphoreHoldsBackOnlyItsOwnAccessors) {
  StationStandin station;
  AttachAll();
  const int config = Global<int>("sem_config_id");
  ASSERT_EQ(WEBSHM(semaphore_p)(config), 0);

  const pid_t configWriter = Spawn([] {
    AttachAll();
    return WEBSHM(WebSetCorsStationMode)(7);
  });
  const pid_t wholeCopy = Spawn([] {
    AttachAll();
    std::vector<uint8_t> monitor(MonitorShareMemory_Size);
    return WEBSHM(WebReadMonitor)(monitor.data());  // whole copies take the configuration semaphore
  });
  const pid_t monitorWriter = Spawn([] {
    AttachAll();
    return WEBSHM(WebSetCorsCleanEphState)(2);
  });
  EXPECT_EQ(WaitExit(monitorWriter), 0) << "the monitor semaphore is free";
  EXPECT_EQ(Global<CorsMonitorPara*>("shared_monitor")->CleanEphState, 2);

  // Both processes must be seen waiting before the next checks mean anything: until then an
  // unchanged StationMode could just mean that the child has not started.
  ASSERT_TRUE(WaitFor([&] { return SemWaiters(config) == 2; }));
  EXPECT_TRUE(Running(configWriter));
  EXPECT_TRUE(Running(wholeCopy));
  EXPECT_NE(Global<CorsConfigPara*>("shared_config")->StationMode, 7);

  ASSERT_EQ(WEBSHM(semaphore_v)(config), 0);
  EXPECT_EQ(WaitExit(configWriter), 0);
  EXPECT_EQ(WaitExit(wholeCopy), 0);
  EXPECT_EQ(Global<CorsConfigPara*>("shared_config")->StationMode, 7);
  EXPECT_EQ(SemValue(config), 1);
}

// Several web-side processes write records of one repeated byte and read
// them back at the same time: under the lock no copy is ever half of one
// write and half of another.
TEST(Locking, ConcurrentWebProcessesNeverSeeAHalfWrittenRecord) {
  StationStandin station;
  constexpr int Writers = 3;
  constexpr int Readers = 3;
  constexpr int Rounds = 3000;
  // Every process attaches, then waits here until all are ready, so that
  // their rounds overlap.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  // The read answers 0 only once every copy of the writing end is closed, the parent's and those
  // of all children. Each child therefore closes its own after attaching, and the last close
  // releases them together. No byte is ever sent.
  auto startTogether = [&gate] {
    AttachAll();
    close(gate[1]);
    char c;
    return read(gate[0], &c, 1) == 0;
  };
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    children.push_back(Spawn([w, &startTogether] {
      if (!startTogether()) return 1;
      std::vector<uint8_t> config(ConfigShareMemory_Size);
      std::vector<uint8_t> modem(sizeof(EC20Status));
      for (int i = 0; i < Rounds; ++i) {
        // Writer 0 alternates between 1 and 2, writer 1 between 3 and 4, writer 2 between 5 and 6.
        // Two successive writes thus always differ, and a copy mixed from both holds two different
        // bytes.
        const uint8_t value = static_cast<uint8_t>(1 + w * 2 + i % 2);
        std::fill(config.begin(), config.end(), value);
        std::fill(modem.begin(), modem.end(), value);
        if (WEBSHM(WebSetConfig)(config.data()) != 0 || WEBSHM(WebSetCorsEC20Status)(modem.data()) != 0) return 1;
      }
      return 0;
    }));
  }
  for (int r = 0; r < Readers; ++r) {
    children.push_back(Spawn([&startTogether] {
      if (!startTogether()) return 100;
      std::vector<uint8_t> config(ConfigShareMemory_Size);
      std::vector<uint8_t> modem(sizeof(EC20Status));
      int torn = 0;
      for (int i = 0; i < Rounds; ++i) {
        if (WEBSHM(WebReadConfig)(config.data()) != 0 || WEBSHM(WebReadCorsEC20Status)(modem.data()) != 0) return 100;
        if (std::count(config.begin(), config.end(), config[0]) != static_cast<long>(config.size())) ++torn;
        if (std::count(modem.begin(), modem.end(), modem[0]) != static_cast<long>(modem.size())) ++torn;
      }
      // An exit code keeps 8 bits, so 256 torn copies would read as 0. The cap of 99 prevents that
      // and stays clear of 100, which means a failed call.
      return std::min(torn, 99);
    }));
  }
  // The parent closes its ends after the last fork, since every child has to inherit the pipe.
  // Closing the writing end is its share in opening the gate.
  close(gate[0]);
  close(gate[1]);
  for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0) << "torn copies (100: a call failed)";
}

}  // namespace
