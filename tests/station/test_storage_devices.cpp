// Formatting and space figures on real mounts in the sandbox's private mount
// namespace: the format of the card and of the USB disk through the
// recording mkfs.vfat stand-in (unmounted first, only the one device, the
// formatter's exit status deciding), once with the real formatter on an
// image file, and the capacity of tmpfs file systems of known size.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FileTestSupport.h"
#include "FileTree.h"
#include "SandboxRoot.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "storage.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;

// Runs the format and space functions against tmpfs mounts under the sandbox root, with a
// hand-written mount table beside them. The table decides which USB device is formatted, while the
// real mounts show what was unmounted. Calls() then gives the formatter command lines that were
// recorded. IsMountPoint compares the device number of a directory with that of its parent: they
// differ where another file system is mounted, and a path that cannot be read counts as not
// mounted.
bool IsMountPoint(const std::string& dir) {
  struct stat here {}, parent {};
  return stat(dir.c_str(), &here) == 0 && stat((dir + "/..").c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
}

class SandboxStorage : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    StorageFormat_SettleSeconds = 0;
  }

  // A tmpfs of `bytes` mounted at the board path.
  void MountTmpfs(const std::string& board_path, unsigned long bytes) {
    // Writing a file creates the mount directory and its parents, since mount() needs an existing
    // target; the file itself is then removed.
    PutFile(At(board_path + "/.keep"), "");
    unlink(At(board_path + "/.keep").c_str());
    const std::string options = "size=" + std::to_string(bytes);
    // A failed assertion here leaves this helper but not the calling test, which carries on
    // without the mount.
    ASSERT_EQ(mount("tmpfs", At(board_path).c_str(), "tmpfs", 0, options.c_str()), 0) << board_path;
  }
};

TEST_F(SandboxStorage, CardIsUnmountedThenFormattedWhole) {
  MountTmpfs("/mnt/mmc/mmcblk0", 1 << 20);
  MountTmpfs("/mnt/usb/sda", 1 << 20);
  // The table is a plain fixture: it names vfat partitions although tmpfs is what is really
  // mounted there.
  PutFile(At("/proc/mounts"),
          "/dev/root / ext4 rw 0 0\n"
          "/dev/mmcblk0p1 /mnt/mmc/mmcblk0 vfat rw 0 0\n"
          "/dev/sda1 /mnt/usb/sda vfat rw 0 0\n");

  EXPECT_EQ(StorageDeviceFormat(0), 1);
  // The table lists the partition mmcblk0p1, yet the formatter gets the whole card, mmcblk0; -I
  // lets mkfs.vfat write to an unpartitioned whole disk.
  EXPECT_EQ(Calls(), "mkfs.vfat -F 32 -I " + At("/dev/mmcblk0") + "\n");
  EXPECT_FALSE(IsMountPoint(At("/mnt/mmc/mmcblk0")));
  EXPECT_TRUE(IsMountPoint(At("/mnt/usb/sda"))) << "the USB disk is left alone";
}

TEST_F(SandboxStorage, UsbFormatTakesOnlyTheDiskMountedAtItsMountPoint) {
  MountTmpfs("/mnt/usb/sda", 1 << 20);
  MountTmpfs("/mnt/mmc/mmcblk0", 1 << 20);
  // The disk at the mount point is sdb1 even though the directory is called sda, so the device has
  // to come from the table. The sda and sdb nodes created below are decoys.
  PutFile(At("/proc/mounts"),
          "/dev/mmcblk0p1 /mnt/mmc/mmcblk0 vfat rw 0 0\n"
          "/dev/sdb1 /mnt/usb/sda vfat rw,relatime 0 0\n");
  PutFile(At("/dev/sdb"), "");
  PutFile(At("/dev/sdb1"), "");
  PutFile(At("/dev/sda"), "");

  EXPECT_EQ(StorageDeviceFormat(1), 1);
  EXPECT_EQ(Calls(), "mkfs.vfat -F 32 -I " + At("/dev/sdb1") + "\n") << "one device, not every /dev/sd* node";
  EXPECT_FALSE(IsMountPoint(At("/mnt/usb/sda")));
  EXPECT_TRUE(IsMountPoint(At("/mnt/mmc/mmcblk0")));
}

TEST_F(SandboxStorage, NothingIsFormattedWithoutAUsbDiskAtItsMountPoint) {
  // Each table fails for its own reason: no entry at the mount point, a device that is not an sd
  // node, or a name that starts with /dev/sd but goes on with dots and a slash.
  const char* tables[] = {
      "",                                            // no mount table at all
      "/dev/mmcblk0p1 /mnt/mmc/mmcblk0 vfat rw 0 0\n",  // the card only
      "/dev/mmcblk0p1 /mnt/usb/sda vfat rw 0 0\n",       // not a USB disk's node
      "tmpfs /mnt/usb/sda tmpfs rw 0 0\n",
      "/dev/sd../mmcblk0 /mnt/usb/sda vfat rw 0 0\n",
  };
  for (const char* table : tables) {
    PutFile(At("/proc/mounts"), table);
    EXPECT_EQ(StorageDeviceFormat(1), 0) << table;
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(SandboxStorage, ADiskInUseIsNotFormatted) {
  MountTmpfs("/mnt/usb/sda", 1 << 20);
  PutFile(At("/proc/mounts"), "/dev/sda1 /mnt/usb/sda vfat rw 0 0\n");
  PutFile(At("/mnt/usb/sda/open.dat"), "recording");
  // An open descriptor keeps the file system busy, so the unmount fails and the format has to stop
  // before the formatter runs.
  const int busy = open(At("/mnt/usb/sda/open.dat").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);

  EXPECT_EQ(StorageDeviceFormat(1), 0);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(ReadFileBytes(At("/mnt/usb/sda/open.dat")), "recording");
  close(busy);
}

TEST_F(SandboxStorage, AFailingFormatterIsAFailedFormat) {
  FailingFormatter();
  // Nothing is really mounted in this test, and both formats still reach the formatter; the 0
  // therefore comes from its exit status.
  PutFile(At("/proc/mounts"), "/dev/sda1 /mnt/usb/sda vfat rw 0 0\n");
  EXPECT_EQ(StorageDeviceFormat(0), 0);
  EXPECT_EQ(StorageDeviceFormat(1), 0);
  EXPECT_EQ(Calls(), "mkfs.vfat -F 32 -I " + At("/dev/mmcblk0") + "\nmkfs.vfat -F 32 -I " + At("/dev/sda1") + "\n");
}

TEST_F(SandboxStorage, RealFormatterWritesFat32OnTheCardImage) {
  std::string real;
  for (const char* candidate : {"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"})
    if (access(candidate, X_OK) == 0) real = candidate;
  if (real.empty()) GTEST_SKIP() << "mkfs.vfat (Debian's dosfstools) is not installed";
  PutFile(At("/bin/mkfs.vfat"), "#!/bin/sh\nexec " + real + " \"$@\"\n");
  chmod(At("/bin/mkfs.vfat").c_str(), 0755);

  EXPECT_EQ(StorageDeviceFormat(0), 0) << "no card device: the formatter fails";

  PutFile(At("/dev/mmcblk0"), "");
  // Extending the empty file gives a sparse 64 MiB image, so the formatter sees a size without the
  // space being used.
  ASSERT_EQ(truncate(At("/dev/mmcblk0").c_str(), 64L << 20), 0);
  EXPECT_EQ(StorageDeviceFormat(0), 1);
  const std::string sector = ReadFileBytes(At("/dev/mmcblk0")).substr(0, 512);
  ASSERT_EQ(sector.size(), 512u);
  // A FAT32 boot sector holds its eight-character type label at offset 82 and ends with the bytes
  // 55 AA at offset 510.
  EXPECT_EQ(sector.substr(82, 8), "FAT32   ");
  EXPECT_EQ(sector.substr(510, 2), "\x55\xAA");
}

TEST_F(SandboxStorage, SpaceIsCountedInWholeMiB) {
  const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  if (page != 4096) GTEST_SKIP() << "the figures are worked out for tmpfs blocks of 4 KiB";
  // 1023 blocks are one short of a 4 MiB step: 1023 / 1024 is 0 in whole numbers, so the MiB
  // figures are 0 while the byte figures stay exact. The 8 MiB mount has 2048 blocks, two steps,
  // and gives 8.
  MountTmpfs("/mnt/small", 1023 * page);
  MountTmpfs("/mnt/usb/sda", 8ul << 20);

  EXPECT_EQ(GetMMCCapacity("/mnt/small"), 0.0f) << "fewer than 1024 blocks";
  EXPECT_EQ(GetMMCFreeSpace("/mnt/small"), 0.0f);
  EXPECT_EQ(GetMMCCapacity_Bytes("/mnt/small"), 1023 * page);
  EXPECT_EQ(GetMMCFreeSpace_Bytes("/mnt/small"), 1023 * page);

  EXPECT_EQ(GetMMCCapacity("/mnt/usb/sda"), 8.0f);
  EXPECT_EQ(GetMMCFreeSpace("/mnt/usb/sda"), 8.0f);
  PutFile(At("/mnt/usb/sda/rec.dat"), std::string(3u << 20, 'r'));
  // 8 MiB less the 3 MiB file leaves 5 MiB, which the byte figure reports without rounding.
  EXPECT_EQ(GetMMCFreeSpace_Bytes("/mnt/usb/sda"), (5ul << 20));
  // 1280 free blocks of 4 KiB are one whole step of 1024 blocks: 4 MiB.
  EXPECT_EQ(GetMMCFreeSpace("/mnt/usb/sda"), 4.0f);
  EXPECT_EQ(GetMMCCapacity("/mnt/usb/sda"), 8.0f);

  const SD_Info* info = Get_SD_Info("/mnt/usb/sda");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Total, 8.0f);
  // The record follows the same 4 MiB steps, so it shows 4 and not 5.
  EXPECT_EQ(info->Available, 4.0f);
}

}  // namespace
