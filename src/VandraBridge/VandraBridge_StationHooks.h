#pragma once
// The station control process's functions that the bridge calls: the OEM
// board's reset line, the storage figures of the live status, the front
// panel's power frames and host-file writers of reboot and restore, the
// upload's board-reply ring and the direct program start of the web
// application's install. Station control sits above the bridge (it calls the
// bridge's plain functions), so the bridge does not link it: it calls
// through these hooks, which the start-up fills once
// (Startup::Install_StationHooks), on the main thread, before the event
// loop, the shared-memory poll and the older code base's threads start; they
// are only read afterwards, from any thread.
//
// A hook left empty does the safe thing said at each wrapper below (nothing
// happens on the host or the board) and logs that it is missing, once per
// hook.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct VandraBridge_StationHooks {
  // A GPIO line through sysfs: export it as an output, drive it low or high.
  int (*GPIO_Init)(unsigned int gpio, int naming) = nullptr;
  int (*GPIO_Low)(unsigned int gpio, int naming) = nullptr;
  int (*GPIO_High)(unsigned int gpio, int naming) = nullptr;

  // 0 when a USB mass-storage device is attached, -1 otherwise.
  int (*USBMassStorageState)() = nullptr;
  // Capacity and free space of the file system holding a board path, MiB.
  float (*Capacity)(const char* path) = nullptr;
  float (*FreeSpace)(const char* path) = nullptr;

  // The front panel's reboot, shutdown and factory-restore frames.
  int (*PanelReboot)() = nullptr;
  int (*PanelShutdown)() = nullptr;
  int (*PanelResume)() = nullptr;

  // Host files and the board's station settings that a factory restore
  // resets: the work mode, the board's fixed position, the web and FTP
  // server ports.
  int (*SetWorkMode)(unsigned char mode) = nullptr;
  void (*ClearStationCoordinate)() = nullptr;
  int (*SetHttpPort)(int port) = nullptr;
  int (*SetFtpPort)(int oldPort, int newPort) = nullptr;

  // Appends a raw chunk the board sent to the firmware upload's reply ring
  // and checks it for a complete reply (the upload thread waits on it).
  void (*CollectUploadReply)(const char* data, int length) = nullptr;

  // Starts a program directly (no shell): the child's process id, or -1.
  pid_t (*SpawnDirect)(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                       bool ownGroup) = nullptr;
};

// The hooks in use; filled by the start-up (tests fill them the same way).
VandraBridge_StationHooks& VandraBridge_Station();

// The bridge's calls through the hooks, each with its safe default.
namespace VandraBridge_Hook {
// The reset line is left as it is: -1.
int GPIO_Init(unsigned int gpio, int naming);
int GPIO_Low(unsigned int gpio, int naming);
int GPIO_High(unsigned int gpio, int naming);
// No USB disk (-1), and 0 MiB.
int USBMassStorageState();
float Capacity(const char* path);
float FreeSpace(const char* path);
// No frame is sent: -1.
int PanelReboot();
int PanelShutdown();
int PanelResume();
// Nothing is changed: -1 (or nothing).
int SetWorkMode(unsigned char mode);
void ClearStationCoordinate();
int SetHttpPort(int port);
int SetFtpPort(int oldPort, int newPort);
// The chunk is dropped.
void CollectUploadReply(const char* data, int length);
// Nothing is started: -1.
pid_t SpawnDirect(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                  bool ownGroup);
}  // namespace VandraBridge_Hook
