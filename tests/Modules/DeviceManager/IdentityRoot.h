#pragma once
// Fixture of the device-identity tests: a system root whose configuration
// file and kernel UUID the test controls, and the identity as the start-up
// builds it ("Mainline", "V4.0.0.0"). A "restart" forgets the cached
// configuration document, as a new process would.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceManager.h"
#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"

namespace station_test {

class IdentityRoot : public ::testing::Test {
 protected:
  static constexpr const char* kUuid = "0b4f6a1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b";

  void SetUp() override {
    if (UseRoot().empty()) GTEST_SKIP() << skip_;
    Vandra::Sysroot() = UseRoot();
    configFile = Vandra::SysPath("/home/root/Vandra/Config/Config.json");
    Vandra::Module_Config::Dafault_Filename() = configFile;
    PutFile(Vandra::SysPath("/proc/sys/kernel/random/uuid"), std::string(kUuid) + "\n");
  }
  void TearDown() override {
    Vandra::Module_Config::Configs().clear();
    Vandra::Sysroot().clear();
  }

  // The root the test runs in ("" skips it with skip_ as the reason).
  virtual std::string UseRoot() { return root_.path(); }

  std::unique_ptr<Vandra_Module::T820Pro_DeviceManager> Start() {
    Vandra::Module_Config::Configs().clear();
    auto identity = std::make_unique<Vandra_Module::T820Pro_DeviceManager>("Mainline", "V4.0.0.0");
    identity->Init();
    return identity;
  }

  std::string ConfigText() const { return ReadFileBytes(configFile); }

  std::string configFile;
  std::string skip_;
  TempDir root_{"device-identity"};
};

}  // namespace station_test
