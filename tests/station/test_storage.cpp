// USB mass-storage detection from "/proc/scsi/usb-storage" fixtures, the
// regular-file test, and the format codes that run nothing.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "storage.h"

namespace {

using station_test::PutFile;

// Points the process-wide system root at an empty temporary directory, so the storage functions
// can be called with board paths and still look at fixtures built for each test. At() gives the
// real location of a board path and is meant for building those fixtures. Paths handed to the
// storage functions stay unprefixed, because the root is put in front of them there. TearDown
// clears the root again so that later tests do not inherit a directory that is gone.
class StorageRoot : public ::testing::Test {
 protected:
  void SetUp() override { Vandra::Sysroot() = root_.path(); }
  void TearDown() override { Vandra::Sysroot().clear(); }
  std::string At(const std::string& board_path) const { return root_.path() + board_path; }

  station_test::TempDir root_{"storage-root"};
};

TEST_F(StorageRoot, UsbDiskIsPresentOnlyWithAHostEntry) {
  EXPECT_EQ(DetectUSBMassStorageState(), -1) << "folder missing";
  ASSERT_EQ(mkdir(At("/proc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("/proc/scsi").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("/proc/scsi/usb-storage").c_str(), 0755), 0);
  EXPECT_EQ(DetectUSBMassStorageState(), -1) << "only . and ..";
  PutFile(At("/proc/scsi/usb-storage/0"), "   Host scsi0: usb-storage\n");
  EXPECT_EQ(DetectUSBMassStorageState(), 0) << "one host";
  // The result is a state and not a count: a second entry, even an empty file, still gives 0.
  PutFile(At("/proc/scsi/usb-storage/1"), "");
  EXPECT_EQ(DetectUSBMassStorageState(), 0) << "two hosts";
}

TEST_F(StorageRoot, OnlyARegularFileIsAFile) {
  // PutFile also creates the missing parent directories, which the directory case below relies on.
  PutFile(At("/brimlab/test/tmp/image.bin"), "firmware");
  // The link's target carries the root, so it resolves to a real regular file; the false result
  // comes from its being a link, not from a dangling target.
  ASSERT_EQ(symlink(At("/brimlab/test/tmp/image.bin").c_str(), At("/brimlab/test/tmp/link.bin").c_str()), 0);
  const struct {
    const char* path;
    bool file;
  } cases[] = {
      {"/brimlab/test/tmp/image.bin", true},
      {"/brimlab/test/tmp", false},
      {"/brimlab/test/tmp/link.bin", false},
      {"/brimlab/test/tmp/missing.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file(c.path), c.file) << c.path;
  EXPECT_FALSE(is_file(nullptr));
  EXPECT_FALSE(is_file(At("/brimlab/test/tmp/image.bin").c_str())) << "paths are the board's, behind the root";
}

TEST_F(StorageRoot, UnknownDeviceCodesRunNothing) {
  // Codes 0 and 1 select the card and the USB disk; 2 is the first value past them and 255 the
  // largest the parameter holds. Such a code comes back unchanged.
  for (unsigned char code : {2, 7, 255}) EXPECT_EQ(StorageDeviceFormat(code), code);
  EXPECT_TRUE(station_test::Entries(root_.path()).empty());
}

TEST_F(StorageRoot, SpaceOfAMissingPathIsZero) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(GetMMCCapacity(nullptr), 0.0f);
  EXPECT_EQ(GetMMCFreeSpace(nullptr), 0.0f);
  EXPECT_EQ(GetMMCCapacity_Bytes(nullptr), 0u);
  EXPECT_EQ(Get_SD_Info(nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a null path is not queried";

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(GetMMCCapacity("/mnt/usb/sda"), 0.0f);
  EXPECT_EQ(GetMMCFreeSpace("/mnt/usb/sda"), 0.0f);
  EXPECT_EQ(Get_SD_Info("/mnt/usb/sda"), nullptr);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("statfs failed\n"), std::string::npos) << printed;

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(GetMMCCapacity_Bytes("/mnt/usb/sda"), 0u);
  EXPECT_EQ(GetMMCFreeSpace_Bytes("/mnt/usb/sda"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the byte figures fail silently";
}

}  // namespace
