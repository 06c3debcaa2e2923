#pragma once
// The station's side of the three shared segments: creation at start-up
// (configuration, monitor, NMEA, in this order, before any module is built)
// and the removal routines, which nothing in the station calls.
//
// The globals below are process-wide, set once by the creators and never
// cleared; every accessor reaches a record through shared_config,
// shared_monitor or shared_nmea. The segments and semaphore sets outlive the
// process: a restart reuses them with their contents.
//
// Failure rule: a creator that cannot get its semaphore set or segment, or
// cannot attach the segment, writes a fixed message to standard error and
// ends the process with status 1 ("semget failed.", "shmget failed",
// "shmat failed"); an existing segment smaller than its record is such a
// failure.

#include "shm.h"

extern int sem_config_id;
extern int sem_monitor_id;
extern int sem_nmea_id;

extern int shm_config_id;
extern int shm_monitor_id;
extern int shm_nmea_id;

extern void* shm_config;
extern void* shm_monitor;
extern void* shm_nmea;

extern CorsConfigPara* shared_config;
extern CorsMonitorPara* shared_monitor;
extern NmeaInfo* shared_nmea;

// Create or reuse the pair, set its semaphore to 1, give both the access mode
// ShareMemory_Mode, attach the segment and store the globals. A pair of which
// another user owns or made either object is removed and made anew,
// exclusively (its contents are lost: that user could have read them or
// could widen the access again). Return 0; on failure they do not return.
int FirmwareCreatConfigShareMemory();
int FirmwareCreatMonitorShareMemory();
int FirmwareCreatNmeaInfoShareMemory();

// Remove the pair's semaphore set, detach and remove the segment, then end
// the process with status 0 (status 1 with "shmdt failed" or
// "shmctl(IPC_RMID) failed" when that fails). They never return.
int FirmwareDeleteConfigShareMemory();
int FirmwareDeleteMonitorShareMemory();
int FirmwareDeleteNmeaInfoShareMemory();
