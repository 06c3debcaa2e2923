/*
 * Answers the front panel's C calls from values a test sets, and keeps what those calls hand over.
 * The bridge functions and the PanelBridge methods meet in one State, each holding its mutex while
 * it touches the fields. The status text and the PINs last until they are set again, while the
 * settings list empties whenever it is taken.
 */
#include "PanelBridgeRecorder.h"

#include <cstring>
#include <mutex>

#include "VandraBridge_FrontPanel.h"

namespace {

struct State {
  std::mutex lock;
  std::string status;
  int room = -1;
  std::vector<std::string> settings;
  std::string supervisor, user;
  bool present = false;
};

State& Shared() {
  static State state;
  return state;
}

}  // namespace

// `length` brings the buffer's room in and takes the copied count out. A longer text is cut and no
// terminator is added: with "READY" and a room of 3, the buffer gets "REA" and length stays 3.
extern "C" void C_Vandra_Bridge_FrontPanel_GetMessage(char* buffer, int* length) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.room = *length;
  const int n = static_cast<int>(s.status.size()) < *length ? static_cast<int>(s.status.size()) : *length;
  std::memcpy(buffer, s.status.data(), static_cast<std::size_t>(n));
  *length = n;
}

extern "C" void C_Vandra_Bridge_FrontPanel_201(const char* data, int length) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.settings.emplace_back(data, static_cast<std::size_t>(length));
}

extern "C" int C_Vandra_Bridge_DeviceManager_GetPanelPIN(int supervisor, char* buffer, int room) {
  State& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.present) return 0;
  const std::string& pin = supervisor != 0 ? s.supervisor : s.user;
  // The terminator counts towards the room, so "1234" needs 5 and a room of 4 gives -1 with the
  // buffer untouched.
  if (static_cast<int>(pin.size()) + 1 > room) return -1;
  std::memcpy(buffer, pin.c_str(), pin.size() + 1);
  return static_cast<int>(pin.size());
}

namespace station_test {

void PanelBridge::SetStatusText(const std::string& text) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().status = text;
}

int PanelBridge::LastStatusRoom() {
  std::lock_guard<std::mutex> guard(Shared().lock);
  return Shared().room;
}

std::vector<std::string> PanelBridge::TakeSettings() {
  std::lock_guard<std::mutex> guard(Shared().lock);
  std::vector<std::string> taken;
  taken.swap(Shared().settings);
  return taken;
}

void PanelBridge::SetPins(const std::string& supervisor, const std::string& user, bool present) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().supervisor = supervisor;
  Shared().user = user;
  Shared().present = present;
}

}  // namespace station_test
