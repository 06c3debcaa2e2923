#pragma once
// The recording stand-in of the bridge's seam `panel_messages`
// (VandraBridge_FrontPanel.h): the status text of message 512
// (C_Vandra_Bridge_FrontPanel_GetMessage), the settings of message 513
// (C_Vandra_Bridge_FrontPanel_201) and the panel PINs of the device identity
// (C_Vandra_Bridge_DeviceManager_GetPanelPIN). A test program takes it by
// naming the seam in TEST_STANDINS; any thread may call them.

#include <string>
#include <vector>

namespace station_test {

class PanelBridge {
 public:
  // The status text the next status requests get ("" at start).
  static void SetStatusText(const std::string& text);
  // The room the last status request offered (-1 before the first).
  static int LastStatusRoom();
  // The settings texts handed over since the last Take(), which forgets them.
  static std::vector<std::string> TakeSettings();
  // The PINs the identity holds; `present` false: no such member.
  static void SetPins(const std::string& supervisor, const std::string& user, bool present = true);
};

}  // namespace station_test
