// stationd: the station program. It never returns: after the wiring the
// event loop runs until the board reboots.

#include <cstdlib>

#include "Vandra.h"
#include "Vandra_Logger.h"
#include "Work_Integrate.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("STATIOND_SYSROOT");
  Vandra::Init(root != nullptr ? root : "", "/mnt/mmc/mmcblk0/Log_Vandra", 60);
  VLOG_200("", "Program Start");
  Work_Integrate(argc, argv);
  VLOG_200("", "Program Init Finished");
  Vandra::Work();
  return 0;
}
