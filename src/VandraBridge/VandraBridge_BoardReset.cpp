// The OEM board's reset pulse, once at start-up.
#include "VandraBridge_BoardReset.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_StationHooks.h"

void Vandra_Bridge_Reboot_QBoard() {
  VandraBridge_Hook::GPIO_Init(7, 1);
  VandraBridge_Hook::GPIO_Low(7, 1);
  VandraBridge_Pause(2);
  VandraBridge_Hook::GPIO_High(7, 1);
}
