#pragma once
// Framework start-up: the one call a program makes before it builds any
// module, and the one call that hands its main thread to the event loop.
//
//   int main() {
//     Vandra::Init(getenv("STATIOND_SYSROOT") ?: "", "/mnt/mmc/mmcblk0/Log_Vandra", 60);
//     ... build and wire the modules ...
//     Vandra::Work();  // never returns
//   }
//
// Init stores the system root (Vandra_Sysroot.h), names the module
// configuration file (<root>/home/root/Vandra/Config/Config.json unless the
// program named one before), starts the logger with its log directory (as on
// the board; the root is put in front of it; empty means
// <root>/home/root/Vandra/Log), seeds the random generator, sets up the
// signal descriptor, blocks signals in the calling thread and installs the
// child reaper. Both run once, on the main thread. Nothing fails here: what a
// failing system call does is the business of the part that made it.
//
// UUID::Get may be called from any thread.

#include <string>

namespace Vandra {

// Start-up and the event loop; Vandra::Init and Vandra::Work forward here.
class VandraInit {
 public:
  static void Init(std::string sysroot, std::string logDirectory, int flushPeriod);
  static void Work();
};

void Init(std::string sysroot, std::string logDirectory, int flushPeriod);
void Work();

class UUID {
 public:
  // A fresh random UUID in the kernel's 36-character form, without the
  // kernel's newline. Made here from the random source when the kernel file
  // cannot be read.
  static std::string Get();
};

}  // namespace Vandra
