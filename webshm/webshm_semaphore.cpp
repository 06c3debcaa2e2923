// The semaphore operations of webshm. Each set holds one semaphore used as a
// binary lock (1 free, 0 taken). SEM_UNDO makes the kernel give a lock back
// when the process holding it ends, so a web-side process that dies inside an
// access cannot leave the station's records locked for the others.

#include "webshm_access.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>

#include "shm_ipc.h"

namespace {

int Operate(int semid, short delta) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  return semop(semid, &op, 1);
}

}  // namespace

int init_semaphore(int semid, int value) { return ShmSetSemaphore(semid, value); }

int del_semaphore(int semid) { return ShmRemoveSemaphoreSet(semid); }

int semaphore_p(int semid) {
  if (Operate(semid, -1) == -1) {
    std::perror("P operation");
    return -1;
  }
  return 0;
}

int semaphore_v(int semid) {
  if (Operate(semid, 1) == -1) {
    std::perror("V operation");
    return -1;
  }
  return 0;
}

namespace webshm {

bool Lock(int semid) {
  while (Operate(semid, -1) == -1) {
    // A signal (the Java VM sends its threads several) only cut the wait short.
    if (errno == EINTR) continue;
    std::perror("P operation");
    return false;
  }
  return true;
}

int Unlock(int semid) { return semaphore_v(semid); }

}  // namespace webshm
