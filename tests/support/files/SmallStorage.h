#pragma once
// A small storage for tests of full and failing cards: a tmpfs mounted over
// a folder of the sandbox's system root (in the sandbox's private mount
// namespace, so the host never sees it), and a way to fill it up.
// Header-only; link `vandra` for the system root.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"

namespace station_test {

// Mounts a tmpfs of `size` ("1m", "64k") over the root's `absolute` folder
// and returns that folder's path; "" (with the reason in `why`) outside the
// sandbox or when the mount fails.
inline std::string MountSmallStorage(const std::string& absolute, const std::string& size, std::string& why) {
  const char* root = std::getenv("STATIOND_SYSROOT");
  if (std::getenv("STATION_IN_SANDBOX") == nullptr || root == nullptr || *root == '\0') {
    why = "needs tests/sandbox/run-in-sandbox (private mount namespace and system root)";
    return "";
  }
  Vandra::Sysroot() = root;
  const std::string folder = Vandra::SysPath(absolute);
  const std::string options = "size=" + size + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = std::string("tmpfs mount failed: ") + std::strerror(errno);
    return "";
  }
  return folder;
}

// Writes to `path` until the storage refuses more; true when it stopped
// for lack of space.
inline bool FillUp(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  const int err = errno;
  close(fd);
  return err == ENOSPC;
}

}  // namespace station_test
