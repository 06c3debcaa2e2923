#include "storage.h"

#include <dirent.h>
#include <mntent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

unsigned int StorageFormat_SettleSeconds = 5;

namespace {

const char* const kCardDevice = "/dev/mmcblk0";
const char* const kUsbMountPoint = "/mnt/usb/sda";
// The USB disk's device nodes: "/dev/sda", "/dev/sdb1", ...
const char* const kUsbDevicePrefix = "/dev/sd";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

struct MountEntry {
  std::string source;
  std::string target;
};

// The kernel's mount table as the board sees it (board paths).
std::vector<MountEntry> MountTable() {
  std::vector<MountEntry> table;
  FILE* file = setmntent(Vandra::SysPath("/proc/mounts").c_str(), "r");
  if (file == nullptr) return table;
  mntent entry{};
  char text[1024];
  while (getmntent_r(file, &entry, text, sizeof text) != nullptr) table.push_back({entry.mnt_fsname, entry.mnt_dir});
  endmntent(file);
  return table;
}

// The card itself or one of its partitions ("/dev/mmcblk0p1").
bool IsCardDevice(const std::string& source) {
  const std::string card = kCardDevice;
  return source == card || StartsWith(source, card + "p");
}

// Unmounts every mount of the devices that `match` picks. False when one of
// them stays mounted: formatting a mounted file system destroys it under the
// station's feet.
template <class Match>
bool UnmountDevices(const std::vector<MountEntry>& table, Match match) {
  for (const MountEntry& m : table) {
    if (!match(m.source)) continue;
    // A mount point may carry a disk's label.
    const std::string shown = Vandra::Utilities_String::EscapeControlBytes(m.target);
    std::printf("umount %s\n", shown.c_str());
    if (umount2(Vandra::SysPath(m.target).c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT) {
      std::printf("umount %s failed: %s\n", shown.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// The device node mounted at the USB disk's mount point; "" without one.
std::string UsbDiskDevice(const std::vector<MountEntry>& table) {
  for (const MountEntry& m : table)
    if (m.target == kUsbMountPoint && StartsWith(m.source, kUsbDevicePrefix) && m.source.find("..") == std::string::npos)
      return m.source;
  return "";
}

// Runs the formatter on one device node; true when it exited with status 0.
bool MakeFat32(const std::string& device) {
  const int status = Vandra::SystemCommand::Exec("mkfs.vfat -F 32 -I %s",
                                                 Vandra::SystemCommand::Quote(Vandra::SysPath(device)).c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Query(const char* path, struct statfs& info) {
  if (path == nullptr) return false;
  if (statfs(Vandra::SysPath(path).c_str(), &info) == 0) return true;
  std::printf("statfs failed\n%s: %s\n", path, std::strerror(errno));
  return false;
}

// floor(count / 1024) * floor(block size / 1024): both truncate, so a file
// system of 4 KiB blocks is counted in steps of 4 MiB.
float WholeMiB(std::uint64_t count, std::uint64_t block_size) {
  return static_cast<float>((count / 1024u) * (block_size / 1024u));
}

}  // namespace

int StorageDeviceFormat(unsigned char device) {
  if (device != 0 && device != 1) return device;
  const std::vector<MountEntry> table = MountTable();
  std::string target;
  if (device == 0) {
    target = kCardDevice;
    if (!UnmountDevices(table, IsCardDevice)) return 0;
  } else {
    target = UsbDiskDevice(table);
    if (target.empty()) {
      std::printf("No USB disk mounted at %s, nothing formatted\n", kUsbMountPoint);
      return 0;
    }
    if (!UnmountDevices(table, [&](const std::string& source) { return source == target; })) return 0;
  }
  if (!MakeFat32(target)) {
    std::printf("Format of %s failed\n", target.c_str());
    return 0;
  }
  ::sleep(StorageFormat_SettleSeconds);
  return 1;
}

int DetectUSBMassStorageState() {
  DIR* dir = opendir(Vandra::SysPath("/proc/scsi/usb-storage").c_str());
  if (dir == nullptr) return -1;
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  return entries > 2 ? 0 : -1;
}

bool is_file(const char* path) {
  if (path == nullptr) return false;
  struct stat st {};
  return lstat(Vandra::SysPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

float GetMMCCapacity(const char* path) {
  struct statfs info {};
  if (!Query(path, info)) return 0;
  return WholeMiB(info.f_blocks, static_cast<std::uint64_t>(info.f_bsize));
}

float GetMMCFreeSpace(const char* path) {
  struct statfs info {};
  if (!Query(path, info)) return 0;
  return WholeMiB(info.f_bavail, static_cast<std::uint64_t>(info.f_bsize));
}

std::uint64_t GetMMCCapacity_Bytes(const char* path) {
  return path == nullptr ? 0 : Vandra::FileSystem(Vandra::SysPath(path)).Capacity();
}

std::uint64_t GetMMCFreeSpace_Bytes(const char* path) {
  return path == nullptr ? 0 : Vandra::FileSystem(Vandra::SysPath(path)).Available();
}

SD_Info* Get_SD_Info(const char* path) {
  static SD_Info record;
  struct statfs info {};
  if (!Query(path, info)) return nullptr;
  record.Total = WholeMiB(info.f_blocks, static_cast<std::uint64_t>(info.f_bsize));
  record.Available = WholeMiB(info.f_bavail, static_cast<std::uint64_t>(info.f_bsize));
  return &record;
}
