#pragma once
// Fixture of the upgrade runner's tests: a temporary system root with a
// package folder "/pkg" that the test fills, signs with the build's test key
// (through tools/upgrade_sign, as a package maker would) and then tampers
// with; a runner wired as the start-up wires it, with a recorder of every
// state and progress report and two step methods of the test's own: "mark"
// (records its argument) and "fail" (fails with its argument as the reason).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FileTree.h"
#include "TestSupport.h"
#include "Upgrade.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

namespace station_test {

class PackageRoot : public ::testing::Test {
 protected:
  using Upgrade = Vandra_Module::Upgrade;

  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    pkg = Vandra::SysPath("/pkg");
    runner.Init();
    runner.onProcessChange = [this] {
      std::lock_guard<std::mutex> guard(lock_);
      reports.emplace_back(runner.GetState(), runner.GetProcess());
    };
    runner.Upgrade_Method_Register("mark", [this](Vandra::JSON arg) -> Upgrade::Result {
      std::lock_guard<std::mutex> guard(lock_);
      ran.push_back(arg.dumpMinify());
      return Vandra::VandraResult::Ok<void>();
    });
    runner.Upgrade_Method_Register("fail", [](Vandra::JSON arg) -> Upgrade::Result {
      return arg.To<std::string>().c_str();
    });
  }
  void TearDown() override {
    EXPECT_TRUE(runner.WaitForEnd(30));
    Vandra::Sysroot().clear();
  }

  // A file of the package.
  void Put(const std::string& relative, const std::string& content) { PutFile(pkg + "/" + relative, content); }
  // A manifest of version "1.0" whose "process" section holds these steps.
  void Process(const std::string& steps) {
    Put("upgrade_manifest.json", "{\"version\": \"1.0\", \"process\": " + steps + "}");
  }
  // Lists the files and signs the manifest with the test key.
  static bool Sign(const std::string& folder) {
    return Vandra::SystemCommand::Succeeded(
        Vandra::SystemCommand::Spawn({STATION_UPGRADE_SIGN_TOOL, STATION_UPGRADE_TEST_KEY, folder}, true));
  }
  bool Sign() { return Sign(pkg); }
  // Signs the manifest's bytes as they are, with the given private key.
  bool SignBytes(const std::string& key) {
    return Vandra::SystemCommand::Succeeded(Vandra::SystemCommand::Spawn(
        {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", pkg + "/upgrade_manifest.json", "-out",
         pkg + "/upgrade_manifest.sig"},
        true));
  }

  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> guard(lock_);
    return ran;
  }
  std::vector<std::pair<int, double>> Reports() {
    std::lock_guard<std::mutex> guard(lock_);
    return reports;
  }

  TempDir root_{"upgrade-root"};
  std::string pkg;
  Upgrade runner;
  std::mutex lock_;
  std::vector<std::string> ran;
  std::vector<std::pair<int, double>> reports;
};

}  // namespace station_test
