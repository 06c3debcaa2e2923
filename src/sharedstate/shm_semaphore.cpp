/*
 * Gives the station its semaphore calls: setup, removal and mode changes act on the System V set,
 * while the lock brackets only return 0.
 */
#include "shm_semaphore.h"

#include <sys/sem.h>

#include <cstdio>

#include "shm_ipc.h"

int init_semaphore(int semid, int value) { return ShmSetSemaphore(semid, value); }

int del_semaphore(int semid) { return ShmRemoveSemaphoreSet(semid); }

int restrict_semaphore_mode(int semid, int mode) {
  semid_ds ds{};
  ShmSemun arg{};
  arg.buf = &ds;
  // IPC_SET writes owner and group along with the mode, so ds must first hold the current values.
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
