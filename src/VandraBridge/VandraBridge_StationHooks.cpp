/*
 * Keeps the one table of function pointers through which the bridge reaches station control, with
 * a wrapper for each pointer. A wrapper asks its Missing object whether the pointer is set, then
 * either forwards arguments and result unchanged or returns a fixed fallback. The table is plain
 * data without a lock, so it has to be filled before other threads call the wrappers; just the
 * flags that limit the logging are atomic.
 */
#include "VandraBridge_StationHooks.h"

#include <atomic>

#include "Vandra_Logger.h"

namespace {

// The pointers start as null, so a wrapper called before the start-up has filled the table takes
// its fallback.
VandraBridge_StationHooks hooks;

// One line per missing hook, not one per call: the live status asks for the
// storage figures every second.
class Missing {
 public:
  // Keeps the pointer and not a copy of the text, so the name must outlive the object; the string
  // literals below do.
  constexpr explicit Missing(const char* name) : name(name) {}
  // True when the hook is there; otherwise logs its absence once.
  bool Have(bool present) {
    // exchange returns the former value, so when several threads find the hook absent at once, one
    // of them gets false and logs.
    if (!present && !said.exchange(true)) VLOG_WARNING("Station control's %s is not installed: skipped", name);
    return present;
  }

 private:
  const char* name;
  std::atomic<bool> said{false};
};

Missing gpioInit("GPIO export"), gpioLow("GPIO low"), gpioHigh("GPIO high");
Missing usbState("USB storage check"), capacity("storage capacity"), freeSpace("storage free space");
Missing panelReboot("panel reboot frame"), panelShutdown("panel shutdown frame"), panelResume("panel restore frame");
Missing workMode("work mode writer"), clearStation("board position reset"), httpPort("web port writer"),
    ftpPort("FTP port writer");
Missing uploadReply("upload reply ring"), spawnDirect("program start");

}  // namespace

VandraBridge_StationHooks& VandraBridge_Station() { return hooks; }

namespace VandraBridge_Hook {

int GPIO_Init(unsigned int gpio, int naming) {
  return gpioInit.Have(hooks.GPIO_Init != nullptr) ? hooks.GPIO_Init(gpio, naming) : -1;
}

int GPIO_Low(unsigned int gpio, int naming) {
  return gpioLow.Have(hooks.GPIO_Low != nullptr) ? hooks.GPIO_Low(gpio, naming) : -1;
}

int GPIO_High(unsigned int gpio, int naming) {
  return gpioHigh.Have(hooks.GPIO_High != nullptr) ? hooks.GPIO_High(gpio, naming) : -1;
}

// The fallback equals the hook's own answer for no device, so a caller cannot tell the two apart.
int USBMassStorageState() {
  return usbState.Have(hooks.USBMassStorageState != nullptr) ? hooks.USBMassStorageState() : -1;
}

// A caller that divides by this figure must allow for the fallback 0.
float Capacity(const char* path) { return capacity.Have(hooks.Capacity != nullptr) ? hooks.Capacity(path) : 0; }

float FreeSpace(const char* path) { return freeSpace.Have(hooks.FreeSpace != nullptr) ? hooks.FreeSpace(path) : 0; }

int PanelReboot() { return panelReboot.Have(hooks.PanelReboot != nullptr) ? hooks.PanelReboot() : -1; }

int PanelShutdown() { return panelShutdown.Have(hooks.PanelShutdown != nullptr) ? hooks.PanelShutdown() : -1; }

int PanelResume() { return panelResume.Have(hooks.PanelResume != nullptr) ? hooks.PanelResume() : -1; }

int SetWorkMode(unsigned char mode) {
  return workMode.Have(hooks.SetWorkMode != nullptr) ? hooks.SetWorkMode(mode) : -1;
}

void ClearStationCoordinate() {
  if (clearStation.Have(hooks.ClearStationCoordinate != nullptr)) hooks.ClearStationCoordinate();
}

int SetHttpPort(int port) { return httpPort.Have(hooks.SetHttpPort != nullptr) ? hooks.SetHttpPort(port) : -1; }

int SetFtpPort(int oldPort, int newPort) {
  return ftpPort.Have(hooks.SetFtpPort != nullptr) ? hooks.SetFtpPort(oldPort, newPort) : -1;
}

void CollectUploadReply(const char* data, int length) {
  if (uploadReply.Have(hooks.CollectUploadReply != nullptr)) hooks.CollectUploadReply(data, length);
}

// Check the result before using it as a process id: POSIX kill and waitpid take -1 as a whole
// group of processes.
pid_t SpawnDirect(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                  bool ownGroup) {
  return spawnDirect.Have(hooks.SpawnDirect != nullptr) ? hooks.SpawnDirect(arguments, actions, ownGroup) : -1;
}

}  // namespace VandraBridge_Hook
