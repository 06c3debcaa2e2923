// stationd: the station program. It never returns: after the wiring the
// event loop runs until the board reboots.

#include <cstdio>
#include <cstdlib>

#include "Vandra.h"
#include "Vandra_Logger.h"
#include "VandraBridge_C.h"
#include "Work_Integrate.h"

// The front panel's JSON messages and its PINs are not built yet: until
// they are, the panel's status request gets no text, its settings messages
// are logged and left alone, and no PIN is configured (every panel login is
// refused). The unit that builds them removes these three.
extern "C" void C_Vandra_Bridge_FrontPanel_GetMessage(char*, int* length) { *length = 0; }
extern "C" void C_Vandra_Bridge_FrontPanel_201(const char*, int length) {
  VLOG_WARNING("Front-panel settings (%d bytes) not applied: the panel's settings messages are not built", length);
}
extern "C" int C_Vandra_Bridge_DeviceManager_GetPanelPIN(int, char* buffer, int room) {
  if (room > 0) buffer[0] = '\0';
  return 0;
}

int main(int argc, char** argv) {
  // Console lines go out as they are printed, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* root = std::getenv("STATIOND_SYSROOT");
  Vandra::Init(root != nullptr ? root : "", "/mnt/mmc/mmcblk0/Log_Vandra", 60);
  VLOG_200("", "Program Start");
  Work_Integrate(argc, argv);
  VLOG_200("", "Program Init Finished");
  Vandra::Work();
  return 0;
}
