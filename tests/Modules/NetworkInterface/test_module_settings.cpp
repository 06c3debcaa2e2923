// The network module's section when its links name interfaces the system
// has not reported (a board whose eth0 did not come up): nothing can be
// applied, and the stored settings must survive the save that follows, so
// that the next start with the interface present applies them. No command
// runs here: every setter refuses a record without an interface.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NetworkInterface.h"
#include "T820Pro_NetworkInterface.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"

using station_test::ReadFileBytes;
using station_test::TempDir;
using Vandra::JSON;
using Vandra_Module::T820Pro_NetworkInterface;

namespace {

class AbsentLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root.path();
    ASSERT_TRUE(Vandra::AsyncStream::File::MakeDirs(root.file("etc")));
    Vandra::Module_Config::Dafault_Filename() = root.file("Config.json");
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // Built here: a module takes the configuration file named when it is made.
  void Start() {
    module = std::make_unique<T820Pro_NetworkInterface>();
    module->MonitorPeriod = 3600;
    module->Init("absent-rj45", "absent-fiber", "");
  }
  JSON Section() { return JSON::Parse(ReadFileBytes(root.file("Config.json")))["NetworkInterface"]; }

  TempDir root{"absent-links"};
  std::unique_ptr<T820Pro_NetworkInterface> module;
};

}  // namespace

TEST_F(AbsentLinks, KeepTheStoredSettings) {
  const std::string stored =
      R"({"RJ45": {"IPv4": {"Method": 2, "Address": "10.1.2.3", "Netmask": "255.255.0.0", "Gateway": "10.1.0.1",)"
      R"( "DNSServer1": "10.1.0.2"}}, "Fiber": {"IPv4": {"Method": 3, "Address": "10.7.0.5"}}})";
  ASSERT_TRUE(Vandra::AsyncStream::File::WriteTo(root.file("Config.json"), "{\"NetworkInterface\": " + stored + "}",
                                                 0600));
  Start();
  EXPECT_EQ(Section(), JSON::Parse(stored));
}

TEST_F(AbsentLinks, WriteNothingOnAFirstStart) {
  Start();
  JSON section = Section();
  EXPECT_TRUE(section["RJ45"].IsNull());
  EXPECT_TRUE(section["Fiber"].IsNull());
}
