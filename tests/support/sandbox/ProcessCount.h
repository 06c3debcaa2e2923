#pragma once
// Counting and awaiting programs by name inside the sandbox's PID namespace
// (its /proc shows only the sandbox's processes), for tests of modules that
// start long-running programs. Header-only.

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace station_test {

// Processes whose name (comm) is `name`, zombies left out.
inline int CountProcesses(const std::string& name) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    if (std::atoi(entry->d_name) <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    if (line.substr(open + 1, close - open - 1) == name && line[close + 2] != 'Z') ++count;
  }
  closedir(proc);
  return count;
}

// Polls `done` every 10 ms; false when `seconds` passed first. The default
// deadline is generous: it only ever runs out when the test fails, and a
// busy machine can take seconds to start a stand-in.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace station_test
