#pragma once
// The stand-in of the bridge's seam `upgrade_port` (VandraBridge_Plain.h),
// the start-up's side of the board firmware upload: the switch of the board
// port to its upgrade state (Vandra_Bridge_GNSSModule_SetUpgradePort,
// recorded) and the reply path that the GNSS module's reads take in that
// state. BoardLinkStandIn plays the module's board link on the station's end
// of the board port: a thread reads it, drops what arrives before the switch
// (the module would decode it) and afterwards hands each chunk to the reply
// path as the start-up runs it while the OEM-board update byte reads 1:
// appended to Tesrik_UartInfo_OEM under mut_TesrikBinary, classified by
// CheckOemResMsg into get_OemValidRes, GET_UPDATE_RES signalled for a valid
// reply. A test program takes it by naming the seam in TEST_STANDINS.

#include <atomic>
#include <thread>

namespace station_test {

class UpgradeBridge {
 public:
  // Switches asked for since the last Take(), which forgets them.
  static int TakeSwitches();
  // Whether the port is in its upgrade state (cleared by Reset()).
  static bool Switched();
  static void Reset();
};

class BoardLinkStandIn {
 public:
  explicit BoardLinkStandIn(int fd);
  ~BoardLinkStandIn();
  BoardLinkStandIn(const BoardLinkStandIn&) = delete;
  BoardLinkStandIn& operator=(const BoardLinkStandIn&) = delete;

 private:
  void Run();
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace station_test
