#include "shm_semaphore.h"

#include <sys/sem.h>

#include <cstdio>

namespace {
// The caller defines this union for semctl on Linux.
union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};
}  // namespace

int init_semaphore(int semid, int value) {
  semun arg{};
  arg.val = value;
  if (semctl(semid, 0, SETVAL, arg) == -1) {
    std::perror("Initialize semaphore");
    return 1;
  }
  return 0;
}

int del_semaphore(int semid) {
  if (semctl(semid, 0, IPC_RMID) == -1) {
    std::perror("Delete smaphore");
    return -1;
  }
  return 0;
}

int restrict_semaphore_mode(int semid, int mode) {
  semid_ds ds{};
  semun arg{};
  arg.buf = &ds;
  if (semctl(semid, 0, IPC_STAT, arg) == -1) {
    std::perror("Restrict semaphore permissions");
    return -1;
  }
  const unsigned bits = static_cast<unsigned>(mode) & 0777u;
  if ((ds.sem_perm.mode & 0777u) == bits) return 0;
  ds.sem_perm.mode = static_cast<unsigned short>((ds.sem_perm.mode & ~0777u) | bits);
  if (semctl(semid, 0, IPC_SET, arg) == -1) {
    std::perror("Restrict semaphore permissions");
    return -1;
  }
  return 0;
}

int semaphore_p(int /*semid*/) { return 0; }

int semaphore_v(int /*semid*/) { return 0; }
