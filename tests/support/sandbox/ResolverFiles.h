#pragma once
// The resolver's files of a test's own, for tests inside the sandbox (its
// mount namespace is private): a resolv.conf, hosts file and nsswitch.conf
// written into the test's folder and bind-mounted over those in /etc, so
// that every lookup of the process asks the test's nameserver and hosts
// file, never the machine's.

#include <sys/mount.h>

#include <fstream>
#include <string>

#include "TestSupport.h"

namespace station_test {

// `resolv` and `hosts` are the files' whole texts; names are looked up in
// the hosts file first, then through DNS. False when a mount failed.
inline bool MountResolverFiles(const TempDir& dir, const std::string& resolv, const std::string& hosts) {
  std::ofstream(dir.file("resolv.conf")) << resolv;
  std::ofstream(dir.file("hosts")) << hosts;
  std::ofstream(dir.file("nsswitch.conf")) << "hosts: files dns\n";
  for (const char* name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
    const std::string target = std::string("/etc/") + name;
    if (mount(dir.file(name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace station_test
