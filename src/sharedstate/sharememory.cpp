#include "sharememory.h"

#include "shm_semaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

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

// One segment with its semaphore set and the globals that hold them.
struct SharePair {
  int semKey;
  int shmKey;
  std::size_t size;
  int* semId;
  int* shmId;
  void** attach;
};

[[noreturn]] void Fail(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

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

void* CreatePair(const SharePair& pair) {
  // A pair created earlier by a web-side process, or by an older station
  // build, may still be open to every local user: each object is narrowed to
  // owner and group. Not being allowed to is reported and start-up goes on.
  *pair.semId = semget(pair.semKey, 1, IPC_CREAT | ShareMemory_Mode);
  if (*pair.semId == -1) Fail("semget failed.\n");
  restrict_semaphore_mode(*pair.semId, ShareMemory_Mode);
  // A failure here has been reported by init_semaphore; start-up goes on.
  init_semaphore(*pair.semId, 1);

  *pair.shmId = shmget(pair.shmKey, pair.size, IPC_CREAT | ShareMemory_Mode);
  if (*pair.shmId == -1) Fail("shmget failed\n");
  RestrictSegmentMode(*pair.shmId);

  void* address = shmat(*pair.shmId, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) Fail("shmat failed\n");
  *pair.attach = address;
  return address;
}

[[noreturn]] void DeletePair(int semId, int shmId, void* attach) {
  del_semaphore(semId);
  if (shmdt(attach) == -1) Fail("shmdt failed\n");
  if (shmctl(shmId, IPC_RMID, nullptr) == -1) Fail("shmctl(IPC_RMID) failed\n");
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
