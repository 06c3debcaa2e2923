#include "Startup_StationHooks.h"

#include <pthread.h>

#include <cstdint>

#include "VandraBridge_StationHooks.h"
#include "corsprocess.h"
#include "corsprocess_update.h"
#include "gpio.h"
#include "panel.h"
#include "shm_accessors.h"
#include "storage.h"
#include "system.h"
#include "tesrik_oem.h"
#include "uart.h"

namespace Startup {

namespace {

// The board-reply path of an OEM firmware upload: the chunk joins the
// upload's reply ring and, while the upload runs, is checked for a complete
// reply, which wakes the upload thread.
void CollectUploadReply(const char* data, int length) {
  pthread_mutex_lock(&mut_TesrikBinary);
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(data), static_cast<std::uint32_t>(length),
                      &Tesrik_UartInfo_OEM);
  pthread_cond_signal(&OemRingFilled);
  if (FirmwareReadCorsUpdateOEMState() == 1) {
    get_OemValidRes = CheckOemResMsg();
    if (get_OemValidRes == 3) pthread_cond_signal(&GET_UPDATE_RES);
  }
  pthread_mutex_unlock(&mut_TesrikBinary);
}

}  // namespace

void Install_StationHooks() {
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
  hooks.CollectUploadReply = CollectUploadReply;
  hooks.SpawnDirect = SpawnDirect;
}

}  // namespace Startup
