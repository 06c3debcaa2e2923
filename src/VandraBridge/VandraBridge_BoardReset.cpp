// The OEM board's reset pulse, once at start-up.
#include "VandraBridge_BoardReset.h"
#include "VandraBridge_Pause.h"
#include "gpio.h"

void Vandra_Bridge_Reboot_QBoard() {
  Tesrik_GPIO_Init(7, 1);
  Tesrik_SetGPIO_Low(7, 1);
  VandraBridge_Pause(2);
  Tesrik_SetGPIO_High(7, 1);
}
