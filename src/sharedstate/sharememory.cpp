#include "sharememory.h"

#include "shm_ipc.h"
#include "shm_semaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int sem_config_id = 0;
int sem_monitor_id = 0;
int sem_nmea_id = 0;

int shm_config_id = 0;
int shm_monitor_id = 0;
int shm_nmea_id = 0;

void* shm_config = nullptr;
void* shm_monitor = nullptr;
void* shm_nmea = nullptr;

CorsConfigPara* shared_config = nullptr;
CorsMonitorPara* shared_monitor = nullptr;
NmeaInfo* shared_nmea = nullptr;

namespace {

void RestrictSegmentMode(int shmid) {
  shmid_ds ds{};
  if (shmctl(shmid, IPC_STAT, &ds) == -1) {
    std::perror("Restrict segment permissions");
    return;
  }
  if ((ds.shm_perm.mode & 0777) == ShareMemory_Mode) return;
  ds.shm_perm.mode = static_cast<unsigned short>((ds.shm_perm.mode & ~0777u) | ShareMemory_Mode);
  if (shmctl(shmid, IPC_SET, &ds) == -1) std::perror("Restrict segment permissions");
}

// True when the object's owner or creator is another user than the
// station's: that user may widen its access again whenever it likes.
bool Foreign(const ipc_perm& perm) { return perm.uid != geteuid() || perm.cuid != geteuid(); }

// A pair of which another user owns or made either object is removed whole,
// so that the station's records and their passwords live only in objects
// the station made. Returns true when it removed the pair; a pair it may not
// remove ends the start.
bool RemoveForeignPair(const ShmPair& pair) {
  const int sem = semget(pair.semKey, 0, 0);
  semid_ds sem_ds{};
  ShmSemun arg{};
  arg.buf = &sem_ds;
  const bool sem_foreign = sem != -1 && semctl(sem, 0, IPC_STAT, arg) == 0 && Foreign(sem_ds.sem_perm);
  const int shm = shmget(pair.shmKey, 0, 0);
  shmid_ds shm_ds{};
  const bool shm_foreign = shm != -1 && shmctl(shm, IPC_STAT, &shm_ds) == 0 && Foreign(shm_ds.shm_perm);
  if (!sem_foreign && !shm_foreign) return false;
  std::fprintf(stderr, "shared memory %d and semaphores %d of user %u: made anew\n", pair.shmKey, pair.semKey,
               static_cast<unsigned>(shm_foreign ? shm_ds.shm_perm.uid : sem_ds.sem_perm.uid));
  if (sem != -1 && semctl(sem, 0, IPC_RMID) == -1) ShmFail("semget failed.\n");
  if (shm != -1 && shmctl(shm, IPC_RMID, nullptr) == -1) ShmFail("shmget failed\n");
  return true;
}

void* CreatePair(const ShmPair& pair) {
  // Made anew, exclusively, when another user owns or made it: no one else
  // may create it again in between.
  const bool anew = RemoveForeignPair(pair);
  // A pair created earlier by a web-side process, or by an older station
  // build, may still be open to every local user: each object is narrowed to
  // owner and group. Not being allowed to is reported and start-up goes on.
  ShmGetSemaphoreSet(pair, anew);
  restrict_semaphore_mode(*pair.semId, ShareMemory_Mode);
  // A failure here has been reported by init_semaphore; start-up goes on.
  init_semaphore(*pair.semId, 1);

  ShmGetSegment(pair, anew);
  RestrictSegmentMode(*pair.shmId);
  return ShmAttachSegment(pair);
}

[[noreturn]] void DeletePair(int semId, int shmId, void* attach) {
  del_semaphore(semId);
  ShmDetachSegment(attach);
  ShmRemoveSegment(shmId);
  std::exit(0);
}

}  // namespace

int FirmwareCreatConfigShareMemory() {
  void* address = CreatePair({ConfigSemaphore_Key, ConfigShareMemory_Key, sizeof(CorsConfigPara),
                              &sem_config_id, &shm_config_id, &shm_config});
  shared_config = static_cast<CorsConfigPara*>(address);
  return 0;
}

int FirmwareCreatMonitorShareMemory() {
  void* address = CreatePair({MonitorSemaphore_Key, MonitorShareMemory_Key, sizeof(CorsMonitorPara),
                              &sem_monitor_id, &shm_monitor_id, &shm_monitor});
  shared_monitor = static_cast<CorsMonitorPara*>(address);
  return 0;
}

int FirmwareCreatNmeaInfoShareMemory() {
  void* address = CreatePair({NmeaInfoSemaphore_Key, NmeaInfoShareMemory_Key, sizeof(NmeaInfo),
                              &sem_nmea_id, &shm_nmea_id, &shm_nmea});
  shared_nmea = static_cast<NmeaInfo*>(address);
  return 0;
}

int FirmwareDeleteConfigShareMemory() { DeletePair(sem_config_id, shm_config_id, shm_config); }

int FirmwareDeleteMonitorShareMemory() { DeletePair(sem_monitor_id, shm_monitor_id, shm_monitor); }

int FirmwareDeleteNmeaInfoShareMemory() { DeletePair(sem_nmea_id, shm_nmea_id, shm_nmea); }
