#pragma once
// Recording stand-ins for the start-up's front-panel functions: the status
// text of message 512 (C_Vandra_Bridge_FrontPanel_GetMessage), the settings
// of message 513 (C_Vandra_Bridge_FrontPanel_201) and the panel PINs of the
// device identity (C_Vandra_Bridge_DeviceManager_GetPanelPIN). Link
// PanelBridgeRecorder.cpp into a test program (TEST_SOURCES) in place of the
// start-up; any thread may call them.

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
