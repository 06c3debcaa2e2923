// Settings files on storage that fails: a full disk, a read-only folder and
// a file that cannot be replaced. Each case mounts a small tmpfs in the
// sandbox's private mount namespace; outside the sandbox the cases skip.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "SmallStorage.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "config_file.h"
#include "ini.h"

using station_test::BlankConfig;
using station_test::FileExists;
using station_test::ReadFileBytes;
using station_test::WriteFileBytes;

namespace {

// A tmpfs of the given size on the settings folder of the sandbox's root,
// unmounted again at the end of the case.
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("STATIOND_SYSROOT");
    if (std::getenv("STATION_IN_SANDBOX") == nullptr || root == nullptr) {
      GTEST_SKIP() << "needs tests/sandbox/run-in-sandbox (private mount namespace)";
    }
    Vandra::Sysroot() = root;
    folder_ = Vandra::SysPath("/brimlab/test");
    ASSERT_EQ(mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
    mounted_.push_back(folder_);
    path_ = Vandra::SysPath(ConfigSys_File);
    temp_ = path_.substr(0, path_.size() - 1) + "~";
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    Vandra::Sysroot().clear();
  }

  void MakeReadOnly() {
    ASSERT_EQ(mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
  }

  // Fills the folder until a write fails for lack of space.
  void FillUp() { ASSERT_TRUE(station_test::FillUp(folder_ + "/filler")); }

  static std::unique_ptr<CorsConfigPara> Record() {
    auto c = BlankConfig();
    config_GetSysConfig(c.get());
    ShmSetText(c->SerialNum, "SN0001");
    c->IPAddr[0] = 192;
    return c;
  }

  std::string folder_;
  std::string path_;
  std::string temp_;
  std::vector<std::string> mounted_;
};

TEST_F(SettingsFolder, FullDiskKeepsTheOldFile) {
  ASSERT_EQ(ini_puts("Station", "StationID", "OLD", path_.c_str()), 1);
  const std::string before = ReadFileBytes(path_);
  FillUp();

  EXPECT_EQ(ini_puts("Station", "StationID", "NEW", path_.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path_), before);
  EXPECT_FALSE(FileExists(temp_));
  // The value is still there to read, and a save of a changed record says so.
  char buf[16];
  ini_gets("Station", "StationID", "", buf, sizeof buf, path_.c_str());
  EXPECT_STREQ(buf, "OLD");
  testing::internal::CaptureStdout();
  EXPECT_EQ(config_SetSysConfig(Record().get()), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileBytes(path_), before);

  // With room again the change goes through.
  ASSERT_EQ(unlink((folder_ + "/filler").c_str()), 0);
  EXPECT_EQ(ini_puts("Station", "StationID", "NEW", path_.c_str()), 1);
  ini_gets("Station", "StationID", "", buf, sizeof buf, path_.c_str());
  EXPECT_STREQ(buf, "NEW");
}

TEST_F(SettingsFolder, ReadOnlyFolderKeepsTheOldFile) {
  auto record = Record();
  ASSERT_EQ(config_SetSysConfig(record.get()), 0);
  const std::string before = ReadFileBytes(path_);
  MakeReadOnly();

  // Unchanged values need no write and succeed; a change fails and says so.
  EXPECT_EQ(config_SetSysConfig(record.get()), 0);
  record->MTU = 1280;
  testing::internal::CaptureStdout();
  EXPECT_EQ(config_SetSysConfig(record.get()), -1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("ConfigSys.ini"), std::string::npos) << console;
  EXPECT_EQ(ReadFileBytes(path_), before);

  auto loaded = BlankConfig();
  config_GetSysConfig(loaded.get());
  EXPECT_EQ(loaded->MTU, 1500);
  EXPECT_STREQ(loaded->SerialNum, "SN0001");
}

TEST_F(SettingsFolder, FailedReplacementIsReportedAndTheFileStaysWhole) {
  // A file mounted over the settings file cannot be renamed over.
  const std::string other = folder_ + "/other.ini";
  ASSERT_TRUE(WriteFileBytes(other, "[S]\nk=bound\n"));
  ASSERT_TRUE(WriteFileBytes(path_, ""));
  ASSERT_EQ(mount(other.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  mounted_.push_back(path_);

  EXPECT_EQ(ini_puts("S", "k", "new", path_.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path_), "[S]\nk=bound\n");
  EXPECT_FALSE(FileExists(temp_));
  EXPECT_EQ(ini_puts("S", "k", "bound", path_.c_str()), 1);  // nothing to change
}

}  // namespace
