// Attaching, detaching and removing the three segments from a web-side
// process, and the exported globals that hold their ids and addresses.
//
// The web side attaches with the same access mode the station creates the
// pairs with (owner and group). When the station has not run yet, the pair
// is created here and its semaphore starts at 0: every access then waits
// until the station starts and sets it to 1. The web side never sets a
// semaphore value itself.

#include "webshm.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "shm_ipc.h"

extern "C" {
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
}

namespace {

const ShmPair ConfigSegment{ConfigSemaphore_Key, ConfigShareMemory_Key, sizeof(CorsConfigPara),
                            &sem_config_id, &shm_config_id, &shm_config};
const ShmPair MonitorSegment{MonitorSemaphore_Key, MonitorShareMemory_Key, sizeof(CorsMonitorPara),
                             &sem_monitor_id, &shm_monitor_id, &shm_monitor};
const ShmPair NmeaSegment{NmeaInfoSemaphore_Key, NmeaInfoShareMemory_Key, sizeof(NmeaInfo),
                          &sem_nmea_id, &shm_nmea_id, &shm_nmea};

// The web application cannot work without the records: a failed step ends
// the process.
void* Attach(const ShmPair& segment) {
  ShmGetSemaphoreSet(segment);
  ShmGetSegment(segment);
  void* address = ShmAttachSegment(segment);
  std::printf("\nMemory attached at %" PRIXPTR "\n", reinterpret_cast<uintptr_t>(address));
  return address;
}

void Detach(const ShmPair& segment) { ShmDetachSegment(*segment.attach); }

void Remove(const ShmPair& segment) {
  Detach(segment);
  ShmRemoveSegment(*segment.shmId);
}

}  // namespace

int CreatConfigShareMemory(void) {
  shared_config = static_cast<CorsConfigPara*>(Attach(ConfigSegment));
  return 0;
}

int CreatMonitorShareMemory(void) {
  shared_monitor = static_cast<CorsMonitorPara*>(Attach(MonitorSegment));
  return 0;
}

int CreatNmeaInfoShareMemory(void) {
  shared_nmea = static_cast<NmeaInfo*>(Attach(NmeaSegment));
  return 0;
}

int DetachConfigShareMemory(void) {
  Detach(ConfigSegment);
  return 0;
}

int DetachMonitorShareMemory(void) {
  Detach(MonitorSegment);
  return 0;
}

int DetachNmeaInfoShareMemory(void) {
  Detach(NmeaSegment);
  return 0;
}

int RemoveConfigShareMemory(void) {
  Remove(ConfigSegment);
  return 0;
}

int RemoveMonitorShareMemory(void) {
  Remove(MonitorSegment);
  return 0;
}

int RemoveNmeaInfoShareMemory(void) {
  Remove(NmeaSegment);
  return 0;
}
