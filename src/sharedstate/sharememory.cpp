#include "sharememory.h"

#include "shm_ipc.h"
#include "shm_semaphore.h"

#include <sys/ipc.h>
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

void* CreatePair(const ShmPair& pair) {
  // A pair created earlier by a web-side process, or by an older station
  // build, may still be open to every local user: each object is narrowed to
  // owner and group. Not being allowed to is reported and start-up goes on.
  ShmGetSemaphoreSet(pair);
  restrict_semaphore_mode(*pair.semId, ShareMemory_Mode);
  // A failure here has been reported by init_semaphore; start-up goes on.
  init_semaphore(*pair.semId, 1);

  ShmGetSegment(pair);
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
