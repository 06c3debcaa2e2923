// The three shared segments with their fixed keys, in the private IPC
// namespace of the sandbox: creation, reuse across a restart, refusal of a
// segment that is too small, removal, and a second process that sees the
// same bytes at the offsets the web side reads.

#include "sharememory.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// One row per segment, so a test can loop over all three. The last three members point at the
// library's globals instead of holding copies, so a row read after a create call shows the ids and
// attachment of that call.
struct Pair {
  const char* name;
  int (*creat)();
  int (*remove)();
  int semKey;
  int shmKey;
  std::size_t size;
  int* semId;
  int* shmId;
  void** attach;
};

// The keys and sizes are written out as plain numbers, so a record that grows or a key that moves
// shows up as a failed comparison instead of being followed silently.
const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = {
      {"config", FirmwareCreatConfigShareMemory, FirmwareDeleteConfigShareMemory, 3000, 3456, 13168,
       &sem_config_id, &shm_config_id, &shm_config},
      {"monitor", FirmwareCreatMonitorShareMemory, FirmwareDeleteMonitorShareMemory, 4000, 4567, 13448,
       &sem_monitor_id, &shm_monitor_id, &shm_monitor},
      {"nmea", FirmwareCreatNmeaInfoShareMemory, FirmwareDeleteNmeaInfoShareMemory, 2000, 2345, 4568,
       &sem_nmea_id, &shm_nmea_id, &shm_nmea},
  };
  return pairs;
}

// A failed ASSERT returns only from this helper; the calling test runs on and fails at its own
// checks.
void CreateAll() {
  for (const Pair& p : Pairs()) ASSERT_EQ(p.creat(), 0) << p.name;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// shmctl the caller gets an all-zero structure.
shmid_ds SegmentInfo(int shmid) {
  shmid_ds ds{};
  EXPECT_EQ(shmctl(shmid, IPC_STAT, &ds), 0) << std::strerror(errno);
  return ds;
}

unsigned SemaphoreMode(int semid) {
  semid_ds ds{};
  EXPECT_EQ(semctl(semid, 0, IPC_STAT, &ds), 0) << std::strerror(errno);
  // The mask keeps the nine permission bits, the only ones the tests compare with 0660.
  return ds.sem_perm.mode & 0777u;
}

bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

template <class T>
T At(const void* base, std::size_t offset) {
  T value;
  // Copies the bytes instead of casting the pointer, so the read does not depend on the alignment
  // of the offset or on the type the other process stored there.
  std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
  return value;
}

std::string TextAt(const void* base, std::size_t offset) {
  // Reads up to the first zero byte, so the field at this offset must hold one.
  return std::string(static_cast<const char*>(base) + offset);
}

// What the web side does when it starts before the station: create the
// pair open to everybody, semaphore left at 0.
void CreateAsOldWebSide(const Pair& p, std::size_t size) {
  // A new semaphore starts at 0 on Linux, so a lock taken on it would wait until someone raises
  // it. The size is a parameter so that a case can also make a segment that is too short.
  ASSERT_NE(semget(p.semKey, 1, IPC_CREAT | 0666), -1) << std::strerror(errno);
  ASSERT_NE(shmget(p.shmKey, size, IPC_CREAT | 0666), -1) << std::strerror(errno);
}

}  // namespace

// Needs the three keys to be unused at the start, since an existing segment would be reused with
// its contents.
TEST(ShareMemory, CreatesEachPairZeroFilledWithSemaphoreAtOneForOwnerAndGroup) {
  CreateAll();
  for (const Pair& p : Pairs()) {
    SCOPED_TRACE(p.name);
    // Size 0 and no IPC_CREAT make this a pure lookup: it finds the id now behind the key, or
    // gives -1, and never makes a segment.
    EXPECT_EQ(shmget(p.shmKey, 0, 0), *p.shmId);
    EXPECT_EQ(semget(p.semKey, 0, 0), *p.semId);
    shmid_ds seg = SegmentInfo(*p.shmId);
    EXPECT_EQ(seg.shm_segsz, p.size);
    EXPECT_EQ(seg.shm_perm.mode & 0777u, 0660u);
    EXPECT_EQ(SemaphoreMode(*p.semId), 0660u);
    EXPECT_EQ(semctl(*p.semId, 0, GETVAL), 1);
    ASSERT_NE(*p.attach, nullptr);
    EXPECT_TRUE(AllZero(*p.attach, p.size));
  }
  EXPECT_EQ(static_cast<void*>(shared_config), shm_config);
  EXPECT_EQ(static_cast<void*>(shared_monitor), shm_monitor);
  EXPECT_EQ(static_cast<void*>(shared_nmea), shm_nmea);
}

TEST(ShareMemory, RestartReusesPairsWithContentsResetsSemaphoreAndNarrowsAccess) {
  for (const Pair& p : Pairs()) CreateAsOldWebSide(p, p.size);
  // Left by a previous run: a pending save request and a source-table line.
  {
    int id = shmget(4567, 0, 0);
    void* mon = shmat(id, nullptr, 0);
    ASSERT_NE(mon, reinterpret_cast<void*>(-1));
    // Byte 36 is read back below as ConfigIsSave. The text goes to 124 + 64 * 3 = 316, the start
    // of SourceTable[3] with 64 bytes per line.
    static_cast<unsigned char*>(mon)[36] = 1;
    std::strcpy(static_cast<char*>(mon) + 124 + 64 * 3, "MOUNT3");
    ASSERT_EQ(shmdt(mon), 0);
  }
  // The first run meets semaphores that are new and at 0, the second a config semaphore left at 0
  // by the take below. Both must end at 1, with the contents kept.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    CreateAll();
    for (const Pair& p : Pairs()) {
      SCOPED_TRACE(p.name);
      EXPECT_EQ(*p.shmId, shmget(p.shmKey, 0, 0));
      EXPECT_EQ(semctl(*p.semId, 0, GETVAL), 1);
      EXPECT_EQ(SegmentInfo(*p.shmId).shm_perm.mode & 0777u, 0660u);
      EXPECT_EQ(SemaphoreMode(*p.semId), 0660u);
    }
    EXPECT_EQ(shared_monitor->ConfigIsSave, 1);
    EXPECT_STREQ(shared_monitor->SourceTable[3], "MOUNT3");
    // The web side may hold its lock at the moment of the restart.
    struct sembuf take = {0, -1, 0};
    // Taken without SEM_UNDO and not given back, so the value stays 0 until the next create call
    // sets it.
    ASSERT_EQ(semop(sem_config_id, &take, 1), 0);
  }
}

TEST(ShareMemory, SegmentSmallerThanItsRecordEndsStartWithStatus1) {
  for (const Pair& p : Pairs()) {
    SCOPED_TRACE(p.name);
    CreateAsOldWebSide(p, p.size / 2);
    // The create call runs in a child process of the death test, so its exit does not end the
    // loop. The segments hold 6584, 6724 and 2284 bytes here, and the anchored pattern allows no
    // other output on stderr.
    EXPECT_EXIT(p.creat(), testing::ExitedWithCode(1), "^shmget failed\n$");
  }
}

TEST(ShareMemory, SecondProcessSeesTheSameBytesAtTheSameOffsets) {
  CreateAll();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child inherits the parent's attachments through fork, but calls the create functions again
  // to attach on its own. It leaves with _exit so that it does not run the rest of the test
  // program; 3 means a create call failed, 4 that shared_config and shm_config differ.
  if (child == 0) {
    // A separate attachment of its own, as stationd after a restart or the
    // web side would have.
    if (FirmwareCreatConfigShareMemory() != 0 || FirmwareCreatMonitorShareMemory() != 0 ||
        FirmwareCreatNmeaInfoShareMemory() != 0)
      _exit(3);
    CorsConfigPara* c = shared_config;
    ShmSetText(c->MQTTHost, "broker.example.org");
    c->MQTTPort = 8883;
    ShmSetText(c->RecUsr[2].rinexInfo.AgencyName, "Survey Office");
    ShmSetText(c->PPPDial.APN, "cmnet");
    c->NtripServerUsr[4].transCfg.Iono[3] = 2.5f;
    c->PDXP[3].xyzInterval = 0.25;
    ShmSetText(c->FEP.EndTime, "23:59:59");
    c->SateFreqTrack = 0x7FFFF;
    CorsMonitorPara* m = shared_monitor;
    m->FTPTestPort = 21;
    m->EC20Status.EC20IpAddr[3] = 77;
    m->RunTime = 123456;
    ShmSetText(m->SourceTable[199], "LAST");
    m->NtripServerState[4] = 1;
    NmeaInfo* n = shared_nmea;
    n->Gga.Altitude = 1234.5;
    n->M925.Header.UsedSatNum = 64;
    n->M925.Sat[63].Prn = 203;
    n->M925.Sat[63].CodeType = 2;
    n->ObsData.CarrierPhase[63] = -1.5e7;
    _exit(c == shm_config ? 0 : 4);
  }
  int status = 0;
  // Waiting for the child puts all its writes before the reads below, so no semaphore is needed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Offsets as the web side and the INI code know them.
  EXPECT_EQ(TextAt(shm_config, 11729), "broker.example.org");
  EXPECT_EQ(At<int32_t>(shm_config, 11796), 8883);
  // Start of the array, plus index times entry size, plus the offsets inside the entry: 508 + 928
  // + 213 + 21 = 1670.
  EXPECT_EQ(TextAt(shm_config, 508 + 464 * 2 + 213 + 21), "Survey Office");
  EXPECT_EQ(TextAt(shm_config, 10940 + 3), "cmnet");
  EXPECT_EQ(At<float>(shm_config, 6348 + 760 * 4 + 136 + 608 + 12), 2.5f);
  // 12152 + 504 + 152 = 12808. Entry 3 ends at 12152 + 4 * 168 = 12824, where the FEP block of the
  // next check begins.
  EXPECT_EQ(At<double>(shm_config, 12152 + 168 * 3 + 152), 0.25);
  EXPECT_EQ(TextAt(shm_config, 12824 + 317), "23:59:59");
  EXPECT_EQ(At<uint32_t>(shm_config, 504), 0x7FFFFu);
  EXPECT_EQ(At<uint8_t>(shm_monitor, 13185), 21);
  EXPECT_EQ(At<int32_t>(shm_monitor, 12980 + 72), 77);
  EXPECT_EQ(At<int32_t>(shm_monitor, 12960), 123456);
  EXPECT_EQ(TextAt(shm_monitor, 124 + 64 * 199), "LAST");
  EXPECT_EQ(At<uint8_t>(shm_monitor, 12923 + 5), 1);
  EXPECT_EQ(At<double>(shm_nmea, 40), 1234.5);
  EXPECT_EQ(At<uint8_t>(shm_nmea, 1065), 64);
  EXPECT_EQ(At<uint8_t>(shm_nmea, 1056 + 72 + 36 * 63), 203);
  EXPECT_EQ(At<int32_t>(shm_nmea, 1056 + 72 + 36 * 63 + 32), 2);
  // 3544 + 512 + 504 = 4560, so this double fills the last eight bytes of the 4568-byte segment.
  EXPECT_EQ(At<double>(shm_nmea, 3544 + 512 + 8 * 63), -1.5e7);
}

TEST(ShareMemory, WebLockWaitingOnANewSemaphoreProceedsOnceTheStationStarts) {
  // The web side came first: its semaphore is new and holds 0.
  int semid = semget(3000, 1, IPC_CREAT | 0660);
  ASSERT_NE(semid, -1);
  ASSERT_EQ(semctl(semid, 0, GETVAL), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // SEM_UNDO gives the lock back when the child exits. The time limit turns a wake-up that never
    // comes into exit status 1 instead of a hang.
    struct sembuf take = {0, -1, SEM_UNDO};
    struct timespec limit = {60, 0};
    _exit(semtimedop(semid, &take, 1, &limit) == 0 ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // GETNCNT counts the processes waiting for the value to rise. Without this wait the station
  // could set the semaphore to 1 before the child blocks, and the case would no longer test the
  // wake-up.
  while (semctl(semid, 0, GETNCNT) < 1 && std::chrono::steady_clock::now() < deadline) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  ASSERT_EQ(semctl(semid, 0, GETNCNT), 1) << "the web-side lock never started waiting";
  ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
  // The same id shows that the semaphore was reused; removing it would have made the child's wait
  // fail.
  EXPECT_EQ(sem_config_id, semid);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ShareMemory, RemovalEndsTheProcessAndTheNextStartIsFresh) {
  for (const Pair& p : Pairs()) {
    SCOPED_TRACE(p.name);
    CreateAll();
    // Marks the last byte, so that a later segment which still had the old contents would fail the
    // AllZero check.
    static_cast<unsigned char*>(*p.attach)[p.size - 1] = 0xA5;
    const int oldShm = *p.shmId;
    // The removal happens in the death test's child, but the IPC objects belong to the whole
    // namespace, so the lookups below see them gone. This process stays attached to the removed
    // segment.
    EXPECT_EXIT(p.remove(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(shmget(p.shmKey, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(semget(p.semKey, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Removing one pair must leave the other two reachable under their keys.
    for (const Pair& other : Pairs()) {
      if (other.shmKey != p.shmKey) {
        EXPECT_NE(shmget(other.shmKey, 0, 0), -1) << other.name;
      }
    }

    ASSERT_EQ(p.creat(), 0);
    EXPECT_NE(*p.shmId, oldShm);
    EXPECT_TRUE(AllZero(*p.attach, p.size));
    EXPECT_EQ(semctl(*p.semId, 0, GETVAL), 1);
  }
}

TEST(ShareMemory, RemovalBeforeCreationEndsWithStatus1) {
  // Nothing has been attached in this process, so the detach is the step that fails. The pattern
  // is not anchored and may match within longer output.
  EXPECT_EXIT(FirmwareDeleteNmeaInfoShareMemory(), testing::ExitedWithCode(1), "shmdt failed\n");
}

// A pair that another user made, or made and handed over, is not trusted
// with the station's records: it is removed and made anew by the station,
// empty, and that user's attachment no longer sees what the station writes.
TEST(ShareMemory, APairOfAnotherUserIsMadeAnewByTheStation) {
  const uid_t stranger = 65534;
  for (bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over ? "made by another user, owned by the station's" : "made by another user");
    std::vector<int> old_ids;
    for (const Pair& p : Pairs()) {
      pid_t child = fork();
      if (child == 0) {
        // The group goes first, because after setuid the process may no longer have the right to
        // change it.
        if (setgid(stranger) != 0 || setuid(stranger) != 0) _exit(2);
        const int sem = semget(p.semKey, 1, IPC_CREAT | 0666);
        const int shm = shmget(p.shmKey, p.size, IPC_CREAT | 0666);
        if (sem == -1 || shm == -1) _exit(3);
        void* at = shmat(shm, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) _exit(4);
        // A non-zero filling, so that contents carried over into the station's new segment would
        // fail the AllZero check.
        std::memset(at, 0x5a, p.size);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const int shm = shmget(p.shmKey, 0, 0);
      old_ids.push_back(shm);
      if (handed_over) {
        shmid_ds ds = SegmentInfo(shm);
        // IPC_SET changes the owner but not the creator: uid becomes the station's while cuid
        // stays 65534. A check of uid alone would accept this segment, so the second round covers
        // the creator.
        ds.shm_perm.uid = geteuid();
        ASSERT_EQ(shmctl(shm, IPC_SET, &ds), 0);
      }
    }
    testing::internal::CaptureStderr();
    CreateAll();
    const std::string said = testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < Pairs().size(); ++i) {
      const Pair& p = Pairs()[i];
      SCOPED_TRACE(p.name);
      EXPECT_NE(said.find("shared memory " + std::to_string(p.shmKey)), std::string::npos) << said;
      EXPECT_NE(*p.shmId, old_ids[i]);
      const shmid_ds seg = SegmentInfo(*p.shmId);
      EXPECT_EQ(seg.shm_perm.uid, geteuid());
      EXPECT_EQ(seg.shm_perm.cuid, geteuid());
      EXPECT_EQ(seg.shm_perm.mode & 0777u, 0660u);
      semid_ds sem{};
      ASSERT_EQ(semctl(*p.semId, 0, IPC_STAT, &sem), 0);
      EXPECT_EQ(sem.sem_perm.cuid, geteuid());
      EXPECT_EQ(semctl(*p.semId, 0, GETVAL), 1);
      EXPECT_TRUE(AllZero(*p.attach, p.size));
      // Without this detach the segment would outlive its removal below, as the kernel keeps it
      // while a process is attached.
      ASSERT_EQ(shmdt(*p.attach), 0);
    }
    // Gone for the next round.
    for (const Pair& p : Pairs()) {
      // The next round's child must be able to create the keys itself; on the station's 0660
      // objects its semget and shmget would be refused and it would exit with 3.
      shmctl(*p.shmId, IPC_RMID, nullptr);
      semctl(*p.semId, 0, IPC_RMID);
    }
  }
}
