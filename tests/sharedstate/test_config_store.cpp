// Load, save and factory default of the configuration record between the
// configuration segment and the settings files, with the older text file
// as the source of a first start.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "config_file.h"
#include "config_file_usr.h"
#include "config_old.h"
#include "config_store.h"
#include "ini.h"
#include "sharememory.h"

using station_test::BlankConfig;
using station_test::FileExists;
using station_test::FileInode;
using station_test::ReadFileBytes;
using station_test::SourceFileBytes;
using station_test::WriteFileBytes;

namespace {

// The record stands in for the configuration segment.
class ConfigStore : public station_test::SettingsRootTest {
 protected:
  void SetUp() override {
    SettingsRootTest::SetUp();
    record_ = BlankConfig();
    std::memset(record_.get(), 0xaa, sizeof *record_);  // what a previous run may have left
    shared_config = record_.get();
  }
  void TearDown() override {
    shared_config = nullptr;
    SettingsRootTest::TearDown();
  }

  std::string Sys() const { return Board(ConfigSys_File); }
  std::string Usr() const { return Board(ConfigUsr_File); }

  std::string SysValue(const char* section, const char* key) const {
    char value[128];
    ini_gets(section, key, "<missing>", value, sizeof value, Sys().c_str());
    return value;
  }

  // config_Read with its console output.
  std::string Read() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(config_Read(), 0);
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<CorsConfigPara> record_;
};

// An older installation's text file with a few lines of each kind.
std::string OldTextFile(const char* serial, const char* address, const char* caster_user) {
  std::string text;
  for (int n = 1; n <= 375; ++n) {
    std::string line = "Reserved:0";
    if (n == 1) line = std::string("SerialNumber:") + serial;
    if (n == 6) line = std::string("IPAddr:") + address;
    if (n == 26) line = "HttpPort:8080";
    if (n == 83) line = std::string("NtripCasterUsr-UserName:") + caster_user;
    if (n == 260) line = "DeviceName:eth0";
    text += line + "\n";
  }
  return text;
}

TEST_F(ConfigStore, NothingHappensWithoutASegment) {
  shared_config = nullptr;
  EXPECT_EQ(config_Read(), -1);
  EXPECT_EQ(config_Write(), -1);
  EXPECT_EQ(config_SetFactoryDefault(), -1);
  EXPECT_FALSE(FileExists(Sys()));
  EXPECT_FALSE(FileExists(Usr()));
}

TEST_F(ConfigStore, FirstStartInAnEmptyFolderWritesTheDefaults) {
  const std::string console = Read();
  EXPECT_EQ(console, "config_GetAll start\nconfig_GetAll end\nconfig_SetAll start\nconfig_SetAll end\n");

  EXPECT_EQ(SysValue("NetConfig", "______MTU"), "1500");
  EXPECT_EQ(SysValue("Station", "______StationID"), "PemuGnss");
  EXPECT_EQ(SysValue("SystemInfo", "______SWVersion"), "V4.0.2");
  EXPECT_EQ(SysValue("NetConfig", "______IPAddr"), "0.0.0.0");
  EXPECT_EQ(ReadFileBytes(Usr()), SourceFileBytes("tests/sharedstate/data/ConfigUsr.defaults.ini"));

  // Whatever the segment held before is gone: bytes without a key are zero.
  EXPECT_EQ(record_->MQTTEnable, 0);
  EXPECT_EQ(record_->Reserved_260[0], 0);
  EXPECT_EQ(record_->NtripServerUsr[0].transCfg.rtcmMSM4[5], 0.0f);
  EXPECT_EQ(record_->RecUsr[4].index, 5);

  // The address the defaults gave now sends the next start to the files
  // alone, which it leaves as they are.
  const ino_t sys = FileInode(Sys());
  const ino_t usr = FileInode(Usr());
  EXPECT_EQ(Read(), "config_GetAll start\nconfig_GetAll end\n");
  EXPECT_EQ(FileInode(Sys()), sys);
  EXPECT_EQ(FileInode(Usr()), usr);
}

TEST_F(ConfigStore, SettingsFilesWithAnAddressAreReadAndNotRewritten) {
  Read();
  shared_config->HttpPort = 81;
  ShmSetText(shared_config->NtripCasterUsr[0].UserName, "saved");
  ASSERT_EQ(config_Write(), 0);
  ASSERT_TRUE(WriteFileBytes(Board(ConfigFile_Txt), OldTextFile("OLD", "10.1.1.1", "older")));
  const ino_t sys = FileInode(Sys());
  const ino_t usr = FileInode(Usr());

  std::memset(record_.get(), 0xaa, sizeof *record_);
  Read();
  EXPECT_EQ(shared_config->HttpPort, 81);
  EXPECT_STREQ(shared_config->NtripCasterUsr[0].UserName, "saved");
  EXPECT_STREQ(shared_config->SerialNum, "");  // not the text file's

  // A save right after the load rewrites nothing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(config_Write(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "config_SetAll start\nconfig_SetAll end\n");
  EXPECT_EQ(FileInode(Sys()), sys);
  EXPECT_EQ(FileInode(Usr()), usr);
}

TEST_F(ConfigStore, OlderTextFileFillsTheSettingsFilesWhenTheSystemFileHasNoAddress) {
  const char* system_files[] = {
      nullptr,                                       // no ConfigSys.ini
      "[NetConfig]\n______MTU=1400\n",               // no address key
      "[NetConfig]\n______IPAddr=\n",                // an empty one
      "[Other]\n______IPAddr=192.168.1.1\n",         // in another section
  };
  for (const char* system : system_files) {
    std::remove(Sys().c_str());
    if (system != nullptr) ASSERT_TRUE(WriteFileBytes(Sys(), system));
    // The user file's own values stay where the text file has no line.
    ASSERT_TRUE(WriteFileBytes(Usr(), "[Record-1]\n......Available=1\n[NtripCaster_Transport-1]\n"
                                      "......UserName=usr\n......CasterPort=2200\n"));
    ASSERT_TRUE(WriteFileBytes(Board(ConfigFile_Txt), OldTextFile("SN-OLD", "192.168.7.7", "older")));

    Read();
    const std::string name = system != nullptr ? system : "(no ConfigSys.ini)";
    EXPECT_STREQ(shared_config->SerialNum, "SN-OLD") << name;
    EXPECT_EQ(shared_config->IPAddr[3], 7) << name;
    EXPECT_EQ(shared_config->HttpPort, 8080) << name;
    EXPECT_STREQ(shared_config->NtripCasterUsr[0].UserName, "older") << name;
    EXPECT_EQ(shared_config->NtripCasterUsr[0].CasterPort, 2200) << name;
    EXPECT_EQ(shared_config->RecUsr[0].Available, 1) << name;
    EXPECT_EQ(shared_config->MTU, system != nullptr && std::strstr(system, "1400") ? 1400 : 1500) << name;

    // Both files now hold the result, so the next start reads them alone.
    EXPECT_EQ(SysValue("NetConfig", "______IPAddr"), "192.168.7.7") << name;
    EXPECT_EQ(SysValue("SystemInfo", "______SerialNum"), "SN-OLD") << name;
    char user[32];
    ini_gets("NtripCaster_Transport-1", "......UserName", "", user, sizeof user, Usr().c_str());
    EXPECT_STREQ(user, "older") << name;
    ASSERT_TRUE(WriteFileBytes(Board(ConfigFile_Txt), OldTextFile("SN-NEWER", "192.168.7.8", "newer")));
    Read();
    EXPECT_STREQ(shared_config->SerialNum, "SN-OLD") << name;
  }
}

TEST_F(ConfigStore, TheSystemFileHasAnAddressWhenItsKeyHoldsText) {
  const std::map<std::string, int> cases = {
      {"[NetConfig]\n______IPAddr=192.168.1.1\n", 1},
      {"[NetConfig]\n______IPAddr=0.0.0.0\n", 1},  // any text counts
      {"[NetConfig]\n______IPAddr=\n", 0},
      {"[NetConfig]\n______SubNetMask=255.0.0.0\n", 0},
      {"______IPAddr=192.168.1.1\n[NetConfig]\n", 0},
      {"", 0},
  };
  EXPECT_EQ(config_tryRead(), 0);  // no file
  for (const auto& k : cases) {
    ASSERT_TRUE(WriteFileBytes(Sys(), k.first));
    EXPECT_EQ(config_tryRead(), k.second) << k.first;
  }
}

TEST_F(ConfigStore, FactoryDefaultKeepsIdentityAndAddressOnly) {
  Read();
  ShmSetText(shared_config->SerialNum, "SN0042");
  const int32_t mac[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(shared_config->MACAddr, mac, sizeof mac);
  const int32_t ip[4] = {192, 168, 1, 20};
  std::memcpy(shared_config->IPAddr, ip, sizeof ip);
  shared_config->SubNetMask[0] = 255;
  shared_config->GateWay[0] = 192;
  shared_config->LocalNet6.IPV6Addr[0] = 0xfe80;
  shared_config->LocalNet6.IPV6Addr[7] = 1;
  shared_config->RecUsr[0].RecMaxSpace = 5;
  ShmSetText(shared_config->StationID, "BASE7");

  // The restore has deleted both files.
  std::remove(Sys().c_str());
  std::remove(Usr().c_str());
  ASSERT_EQ(config_SetFactoryDefault(), 0);
  EXPECT_EQ(ReadFileBytes(Sys()),
            "[SystemInfo]\n"
            "______SerialNum=SN0042\n"
            "[NetConfig]\n"
            "______MACAddr=00:1a:2b:3c:4d:5e\n"
            "______IPAddr=192.168.1.20\n"
            "______SubNetMask=255.0.0.0\n"
            "______GateWay=192.0.0.0\n"
            "______HttpPort=80\n"
            "______FtpPort=21\n"
            "[IPv6Config]\n"
            "______IPV6Addr=fe80:0:0:0:0:0:0:1\n"
            "[Other]\n"
            "______SbasType=1\n");
  EXPECT_FALSE(FileExists(Usr()));

  // The next start finds the address: an older text file is not read, and
  // every setting the system file lacks takes its default.
  ASSERT_TRUE(WriteFileBytes(Board(ConfigFile_Txt), OldTextFile("OLD", "10.1.1.1", "older")));
  Read();
  EXPECT_STREQ(shared_config->SerialNum, "SN0042");
  EXPECT_EQ(shared_config->IPAddr[3], 20);
  EXPECT_EQ(shared_config->HttpPort, 80);
  EXPECT_STREQ(shared_config->StationID, "PemuGnss");
  EXPECT_EQ(shared_config->RecUsr[0].RecMaxSpace, 1000.0f);
  EXPECT_EQ(shared_config->Halvacore.ServerPort, 9036);
  EXPECT_STREQ(shared_config->NtripCasterUsr[0].UserName, "");
  EXPECT_FALSE(FileExists(Usr()));
}

// A settings folder that turns read-only: the save says so and both files
// stay as they were. Needs a private mount namespace.
TEST_F(ConfigStore, ASaveThatCannotBeWrittenIsReportedAndKeepsTheFiles) {
  if (std::getenv("STATION_IN_SANDBOX") == nullptr) {
    GTEST_SKIP() << "needs tests/sandbox/run-in-sandbox (private mount namespace)";
  }
  const std::string folder = Board("/brimlab/test");
  ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << std::strerror(errno);
  Read();
  const std::string sys = ReadFileBytes(Sys());
  const std::string usr = ReadFileBytes(Usr());
  ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k"), 0) << std::strerror(errno);

  shared_config->MTU = 1280;
  shared_config->FEP.ServerPort4 = 9;
  testing::internal::CaptureStdout();
  const int result = config_Write();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -2);
  EXPECT_NE(console.find("ConfigSys.ini"), std::string::npos) << console;
  EXPECT_NE(console.find("config_SetFEPCfgInfo: 1 keys not written to " + Usr()), std::string::npos) << console;
  EXPECT_EQ(ReadFileBytes(Sys()), sys);
  EXPECT_EQ(ReadFileBytes(Usr()), usr);
  umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
