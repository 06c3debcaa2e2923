/*
 * Counts the requests to switch the board port and, from a polling thread, passes what the port
 * delivers to the reply collector once the switch is made.
 */
#include "UpgradeBridgeRecorder.h"

#include <poll.h>
#include <unistd.h>

#include "VandraBridge_Plain.h"
#include "corsprocess_update.h"
#include "shm_accessors.h"

namespace {

std::atomic<int> g_switches{0};
std::atomic<bool> g_switched{false};

// The start-up's reply path for one chunk read from the board.
void ReplyPath(const unsigned char* data, int length) {
  if (!g_switched || FirmwareReadCorsUpdateOEMState() != 1) return;
  CollectOemReply(reinterpret_cast<const char*>(data), length);
}

}  // namespace

extern "C" void Vandra_Bridge_GNSSModule_SetUpgradePort(void) {
  ++g_switches;
  g_switched = true;
}

namespace station_test {

int UpgradeBridge::TakeSwitches() { return g_switches.exchange(0); }
bool UpgradeBridge::Switched() { return g_switched; }
void UpgradeBridge::Reset() {
  g_switches = 0;
  g_switched = false;
}

// The thread starts in the initializer list; fd_ and stop_ are declared before thread_, so both
// are set before Run() reads them.
BoardLinkStandIn::BoardLinkStandIn(int fd) : fd_(fd), thread_([this] { Run(); }) {}

BoardLinkStandIn::~BoardLinkStandIn() {
  stop_ = true;
  thread_.join();
}

void BoardLinkStandIn::Run() {
  unsigned char buffer[4096];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a quiet port keeps Run() from seeing stop_, and with it
    // the destructor's join.
    if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) ReplyPath(buffer, static_cast<int>(n));
  }
}

}  // namespace station_test
