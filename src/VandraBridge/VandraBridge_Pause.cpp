// The pauses of reboot, restore and the board reset, behind a test seam.
#include "VandraBridge_Pause.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<void (*)(double)> sleeper{nullptr};
std::atomic<double> flushWait{5.0};
}  // namespace

void VandraBridge_Pause(double seconds) {
  if (auto* replaced = sleeper.load()) {
    replaced(seconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double VandraBridge_FlushWaitSeconds() { return flushWait.load(); }

namespace VandraBridge_Seams {
void SetSleep(void (*replacement)(double seconds)) { sleeper.store(replacement); }
void SetFlushWait(double seconds) { flushWait.store(seconds); }
}  // namespace VandraBridge_Seams
