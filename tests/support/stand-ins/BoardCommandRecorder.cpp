/*
 * Collects the commands sent through the bridge's C function in one mutex-guarded list that a test
 * drains.
 */
#include "BoardCommandRecorder.h"

#include <mutex>

#include "VandraBridge_Command.h"

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

extern "C" void VandraBridge_gnssModule_SendCommand(const char* command) {
  std::lock_guard<std::mutex> guard(Lock());
  // A null command is kept as an empty line, so the call still shows in the list.
  Lines().emplace_back(command == nullptr ? "" : command);
}

namespace station_test {

std::vector<std::string> BoardCommands::Take() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<std::string> taken;
  taken.swap(Lines());
  return taken;
}

}  // namespace station_test
