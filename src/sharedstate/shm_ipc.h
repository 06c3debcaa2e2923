#pragma once
// The System V steps that the station and the web side both take on a
// segment pair: getting its semaphore set and its segment, attaching,
// detaching and removing the segment, setting and removing the semaphore.
//
// Header-only with internal linkage: stationd and webshm.so each compile
// their own copy, since the two are never linked into one binary and export
// some of the same names. It uses the C library alone (no C++ runtime, no
// exceptions, no allocation), as webshm must. Plain functions, callable from
// any thread; the pair's globals belong to the caller.
//
// Failure rule of the segment steps: a fixed line on standard error and the
// end of the process with status 1, as both sides have always done.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "shm.h"

// One segment with its semaphore set and the globals that hold them.
struct ShmPair {
  int semKey;
  int shmKey;
  std::size_t size;
  int* semId;
  int* shmId;
  void** attach;
};

// The caller defines this union for semctl on Linux.
union ShmSemun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

[[noreturn]] static inline void ShmFail(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

// Gets (creating when absent) the pair's set of one semaphore into *semId;
// `exclusive`: creates it, failing when it exists.
static inline void ShmGetSemaphoreSet(const ShmPair& pair, bool exclusive = false) {
  *pair.semId = semget(pair.semKey, 1, IPC_CREAT | (exclusive ? IPC_EXCL : 0) | ShareMemory_Mode);
  if (*pair.semId == -1) ShmFail("semget failed.\n");
}

// Gets (creating when absent) the pair's segment into *shmId; an existing
// segment smaller than the record is refused by the system, and so fails.
// `exclusive`: creates it, failing when it exists.
static inline void ShmGetSegment(const ShmPair& pair, bool exclusive = false) {
  *pair.shmId = shmget(pair.shmKey, pair.size, IPC_CREAT | (exclusive ? IPC_EXCL : 0) | ShareMemory_Mode);
  if (*pair.shmId == -1) ShmFail("shmget failed\n");
}

// Attaches the segment got before; the address, also stored in *attach.
static inline void* ShmAttachSegment(const ShmPair& pair) {
  void* address = shmat(*pair.shmId, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) ShmFail("shmat failed\n");
  *pair.attach = address;
  return address;
}

static inline void ShmDetachSegment(void* address) {
  if (shmdt(address) == -1) ShmFail("shmdt failed\n");
}

static inline void ShmRemoveSegment(int shmId) {
  if (shmctl(shmId, IPC_RMID, nullptr) == -1) ShmFail("shmctl(IPC_RMID) failed\n");
}

// Sets semaphore 0 of the set to value: 0, or 1 after reporting the system
// error with the prefix "Initialize semaphore".
static inline int ShmSetSemaphore(int semid, int value) {
  ShmSemun arg{};
  arg.val = value;
  if (semctl(semid, 0, SETVAL, arg) == -1) {
    std::perror("Initialize semaphore");
    return 1;
  }
  return 0;
}

// Removes the set: 0, or -1 after reporting with the prefix "Delete smaphore".
static inline int ShmRemoveSemaphoreSet(int semid) {
  if (semctl(semid, 0, IPC_RMID) == -1) {
    std::perror("Delete smaphore");
    return -1;
  }
  return 0;
}
