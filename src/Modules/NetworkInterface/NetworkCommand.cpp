/*
 * Executes a shell command, blocking the caller, and reduces its status to success or failure,
 * logging the exit code when it fails.
 */
#include "NetworkCommand.h"

#include "Vandra_Logger.h"

namespace Vandra_Module {
namespace NetworkCommand {

int ExitCode(int status) { return Vandra::SystemCommand::ExitCode(status); }

bool Run(Vandra::SystemCommand command) {
  const int status = command.Exec();
  if (status == 0) return true;
  VLOG_WARNING("Command failed (exit %d): %s", ExitCode(status), command.command.c_str());
  return false;
}

}  // namespace NetworkCommand
}  // namespace Vandra_Module
