/*
 * Turns each power call into one line of text in a mutex-guarded list, which a test empties with
 * Take().
 */
#include "PowerBridgeRecorder.h"

#include <mutex>

#include "VandraBridge_Power.h"

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

void Record(const char* what, const char* reason) {
  std::lock_guard<std::mutex> guard(Lock());
  // A null reason is kept as an empty one, so the entry still ends in the space: "reboot ".
  Calls().push_back(std::string(what) + " " + (reason == nullptr ? "" : reason));
}

}  // namespace

extern "C" void Vandra_Bridge_Reboot(const char* reason) { Record("reboot", reason); }
extern "C" void Vandra_Bridge_Shutdown(const char* reason) { Record("shutdown", reason); }
extern "C" void VandraBridge_Restore(const char* reason) { Record("restore", reason); }

namespace station_test {

std::vector<std::string> PowerBridge::Take() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<std::string> taken;
  // Swapping under the lock loses no call made meanwhile: it lands in this batch or in the next.
  taken.swap(Calls());
  return taken;
}

}  // namespace station_test
