/*
 * Answers the bridge's connection query with a number the test sets, and queues the link names
 * passed to the force call.
 */
#include "NetworkBridgeRecorder.h"

#include <atomic>
#include <mutex>

#include "VandraBridge_Plain.h"

namespace {

std::atomic<int> g_connected{0};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& Forced() {
  static std::vector<std::string> forced;
  return forced;
}

}  // namespace

extern "C" int Vandra_Bridge_MobileMonitor_Connected(void) { return g_connected; }

extern "C" void Vandra_Bridge_NetworkInterface_ForceTo(const char* link) {
  std::lock_guard<std::mutex> guard(Lock());
  Forced().push_back(link == nullptr ? "" : link);
}

namespace station_test {

void NetworkBridge::SetMobileConnected(int connected) { g_connected = connected; }

std::vector<std::string> NetworkBridge::TakeForced() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<std::string> taken;
  // Swapping with an empty vector under the lock hands each entry out once: after two forced
  // links, the first take returns both, the next none.
  taken.swap(Forced());
  return taken;
}

}  // namespace station_test
