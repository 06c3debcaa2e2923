// The board-command door of the older code base. Alone in its unit: it is
// the seam `board_command` (see the header).
#include "VandraBridge_Command.h"

#include <string>

#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "Vandra_Logger.h"

extern "C" void VandraBridge_gnssModule_SendCommand(const char* command) {
  if (command == nullptr) return;
  if (glo_gnss == nullptr) {
    VLOG_WARNING("Board command before the receiver module exists, dropped: %s",
                 Vandra::Utilities_String::EscapeControlBytes(command).c_str());
    return;
  }
  // The module's queue takes its lock, strips a trailing line end and
  // refuses a text with a line break inside, so this may run on any thread.
  glo_gnss->SendCommand(std::string(command));
}
