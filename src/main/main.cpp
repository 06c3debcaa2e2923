// stationd: the station program. It never returns: after the wiring the
// event loop runs until the board reboots, or until SIGTERM or SIGINT ends
// the station in order (Stop.h).

#include <cstdio>
#include <cstdlib>

#include "Vandra.h"
#include "Stop.h"
#include "Vandra_Logger.h"
#include "Work_Integrate.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the block and
  // the stop runs on the event loop.
  Startup::Block_StopSignals();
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
