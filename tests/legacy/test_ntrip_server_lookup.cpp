// An upload whose caster name never resolves gives up after 20 look-ups
// and switches itself off in the configuration segment. Names resolve from
// a hosts file and nsswitch.conf of the test's own, mounted in the
// sandbox's mount namespace: no resolver of the machine is asked.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NtripUploadTest.h"
#include "OwnHosts.h"
#include "TestSupport.h"
#include "ntrip_server.h"
#include "sharememory.h"
#include "shm_accessors.h"

using ntrip_test::Block;
using ntrip_test::UploadThread;

namespace {

class NtripUploadLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(station_test::MountOwnHosts(dir, "127.0.0.1 localhost\n"));
    if (IsSkipped()) return;
    std::memset(&config, 0, sizeof config);
    shared_config = &config;
    InitNtripServerTransInfo();
    ntrip_test::ClearFlags();
    NtripServerSecondMs = 1;
  }
  void TearDown() override {
    shared_config = nullptr;
    NtripServerSecondMs = 1000;
  }

  station_test::TempDir dir{"ntrip-lookup-test"};
  CorsConfigPara config;
};

}  // namespace

TEST_F(NtripUploadLookup, TwentyFailedLookupsDisableOnlyTheEnableByte) {
  const NtripServerUsr started = Block(3, 0, "caster.unknown.test", 2101, "u", "p", "OLD");
  FirmwareSetCorsNtripServerUsr(&started, 3);
  // The web side changed the block after the thread took its settings.
  NtripServerUsr edited = started;
  std::strcpy(edited.MountPoint, "NEW");
  edited.CasterPort = 2102;

  config.NtripServerUsr[2].ServerEnable = 1;
  config.NtripServerUsr[4].ServerEnable = 1;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  UploadThread upload(started);
  FirmwareSetCorsNtripServerUsr(&edited, 3);
  const bool ended = upload.Ended(30);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << err;

  const std::string line = "ERROR: Destination caster or proxy host <caster.unknown.test> unknown\n";
  size_t tries = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + line.size())) ++tries;
  EXPECT_EQ(tries, 20u) << err;
  EXPECT_NE(out.find("\r\nNtripServer-3 will exit\n"), std::string::npos) << out;
  EXPECT_EQ(upload.block().ServerEnable, 0);
  NtripServerUsr now;
  FirmwareReadCorsNtripServerUsr(&now, 3);
  edited.ServerEnable = 0;
  EXPECT_EQ(std::memcmp(&now, &edited, sizeof now), 0) << "mount point now " << now.MountPoint;
  // The other uploads are untouched.
  EXPECT_EQ(config.NtripServerUsr[2].ServerEnable, 1);
  EXPECT_EQ(config.NtripServerUsr[4].ServerEnable, 1);
}
