/*
 * Backs the bridge's C getter and setter with one atomic flag, and logs what the setter stores.
 */
#include "FtpErrorFlagRecorder.h"

#include <atomic>
#include <mutex>

#include "VandraBridge_FtpFlag.h"

namespace {

std::atomic<int>& Flag() {
  static std::atomic<int> flag{0};
  return flag;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<int>& Stored() {
  static std::vector<int> stored;
  return stored;
}

}  // namespace

extern "C" int Vandra_Bridge_FTP_Error_Flag_Get(void) { return Flag().load(); }

extern "C" void Vandra_Bridge_FTP_Error_Flag_Set(int value) {
  // Held across both steps, so when setters race, the last value logged is also the last one they
  // stored.
  std::lock_guard<std::mutex> guard(Lock());
  Stored().push_back(value);
  Flag().store(value);
}

namespace station_test {

// Skips the log: Raise(1) makes the getter return 1 but adds nothing to Sets().
void FtpErrorFlag::Raise(int value) { Flag().store(value); }

int FtpErrorFlag::Value() { return Flag().load(); }

std::vector<int> FtpErrorFlag::Sets() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<int> taken;
  taken.swap(Stored());
  return taken;
}

}  // namespace station_test
