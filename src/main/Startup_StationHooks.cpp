/*
 * Fills the bridge's hook table with this process's GPIO, storage, panel, settings, upload and
 * program-start functions, so that code using the table reaches them through it.
 */
#include "Startup_StationHooks.h"

#include "VandraBridge_StationHooks.h"
#include "corsprocess.h"
#include "corsprocess_update.h"
#include "gpio.h"
#include "panel.h"
#include "storage.h"
#include "system.h"
#include "tesrik_oem.h"

namespace Startup {

void Install_StationHooks() {
  // Must stay a reference: assignments to a copy would leave the bridge's own table unchanged.
  // Nothing is called through the hooks here.
  VandraBridge_StationHooks& hooks = VandraBridge_Station();
  hooks.GPIO_Init = Tesrik_GPIO_Init;
  hooks.GPIO_Low = Tesrik_SetGPIO_Low;
  hooks.GPIO_High = Tesrik_SetGPIO_High;
  hooks.USBMassStorageState = DetectUSBMassStorageState;
  hooks.Capacity = GetMMCCapacity;
  hooks.FreeSpace = GetMMCFreeSpace;
  hooks.PanelReboot = SendRebootCommand;
  hooks.PanelShutdown = SendShutdownCommand;
  hooks.PanelResume = SendResumeCommand;
  hooks.SetWorkMode = SetCorsWorkMode;
  hooks.ClearStationCoordinate = Tesrik_CleanStationCoordinateCmd_Send;
  hooks.SetHttpPort = SetHttpPort;
  hooks.SetFtpPort = SetFtpPort;
  hooks.CollectUploadReply = CollectOemReply;
  hooks.SpawnDirect = SpawnDirect;
}

}  // namespace Startup
