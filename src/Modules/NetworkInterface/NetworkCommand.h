#pragma once
// How the network layer runs its commands: through the framework's shell
// command (which prints the line first), judged by the exit status. Values
// in the line are validated and quoted by the caller. Any thread; blocks
// until the command ends.

#include <string>

#include "Vandra_Utilities.h"

namespace Vandra_Module {
namespace NetworkCommand {

// The exit code of a shell status; -1 when the shell did not exit normally.
int ExitCode(int status);

// Runs the command; true when it exited with status 0, else logs
// "Command failed (exit N): <line>" as a warning.
bool Run(Vandra::SystemCommand command);

template <typename... Args>
bool Run(const std::string& format, Args... args) {
  return Run(Vandra::SystemCommand(format, args...));
}

}  // namespace NetworkCommand
}  // namespace Vandra_Module
