// The station's hooks in the device identity and the upgrade runner, run
// through a real runner on signed packages: which packages the check lets
// through, the delayed "reboot" step, the "Setup" step's new identity, and
// the power hooks reaching the station's procedures (recording stand-ins).

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "../Modules/Upgrade/PackageRoot.h"
#include "DeviceManager.h"
#include "LogCapture.h"
#include "NetPeer.h"
#include "PowerBridgeRecorder.h"
#include "Startup_Hooks.h"
#include "TempConfigFile.h"
#include "Vandra_JSON.h"

namespace {

using station_test::PowerBridge;
using Vandra_Module::Upgrade;

// Fixture that gives each test its own runner and identity with the station's hooks installed. A
// test writes and signs a package, runs it with RunPackage, then compares the runner's status, the
// steps that left a mark, and the power calls that PowerBridge recorded. No real reboot happens,
// since the recorder stands in for the procedures.
class Hooks : public station_test::PackageRoot {
 protected:
  void SetUp() override {
    PackageRoot::SetUp();
    // Drops calls left by an earlier test, so a later Take shows this test's calls alone.
    PowerBridge::Take();
    Startup::Install_DeviceHooks(identity);
    // Both installs get the same identity object, which is how a "Setup" step run by the runner
    // shows up in the member the tests read.
    Startup::Install_UpgradeHooks(runner, identity, 0.2);
  }

  // A manifest of these steps signed byte for byte: the signing tool prints
  // the manifest anew, which would write 1.0 as 1.
  bool SignedAsWritten(const std::string& steps) {
    // The steps go in as raw text, so the caller must pass a complete JSON array; the last brace
    // closes the manifest object.
    Put("upgrade_manifest.json", R"({"version": "1.0", "files": {}, "process": )" + steps + "}");
    return SignBytes(STATION_UPGRADE_TEST_KEY);
  }

  // Runs the package off the loop thread, as the poll and the REST API do.
  Upgrade::Status RunPackage() {
    // Waiting here blocks the test's thread, which also drives the loop, so work queued for the
    // loop stays pending until the run is over. The result is read from the status afterwards.
    auto run = std::async(std::launch::async, [this] { return runner.Exec("/pkg", "process"); });
    run.wait();
    return runner.GetStatus();
  }

  station_test::TempConfigFile config;
  Vandra_Module::T820Pro_DeviceManager identity{"Mainline", "V4.0.0.0"};
};

TEST_F(Hooks, PackageCheckOnProductAndRollback) {
  struct Case {
    const char* arg;
    const char* refusal;  // "" : the package runs
  };
  // An integer from 1 up or either boolean gets through, while 1.0 is refused although it equals
  // 1. The row with the model in an array and Monotony 0 fails on both counts and expects the
  // model's refusal, which pins the model check as the first one.
  const Case cases[] = {
      {R"({"DeviceModel": "T820Pro", "Monotony": 1})", ""},
      {R"({"DeviceModel": "T820Pro", "Monotony": 7})", ""},
      {R"({"DeviceModel": "T820Pro", "Monotony": true})", ""},
      {R"({"DeviceModel": "T820Pro", "Monotony": false})", ""},
      {R"({"DeviceModel": "T820Pro"})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": 0})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": -3})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": 1.0})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": 2.5})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": "1"})", "禁止回退升级"},
      {R"({"DeviceModel": "T820Pro", "Monotony": null})", "禁止回退升级"},
      {R"({"DeviceModel": "T860Pro", "Monotony": 1})", "型号不匹配"},
      {R"({"DeviceModel": "t820pro", "Monotony": 1})", "型号不匹配"},
      {R"({"Monotony": 1})", "型号不匹配"},
      {R"({"DeviceModel": ["T820Pro"], "Monotony": 0})", "型号不匹配"},
      {R"("T820Pro")", "型号不匹配"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // The "mark" step after the check tells whether the run went on: it must leave its entry when
    // the check passes and nothing when it refuses.
    ASSERT_TRUE(
        SignedAsWritten(std::string(R"([{"method": "check", "arg": )") + c.arg + R"(}, {"method": "mark", "arg": "ran"}])"));
    // Marks add up over runs; without this the second accepted case would find two entries instead
    // of one.
    ran.clear();
    const Upgrade::Status status = RunPackage();
    if (*c.refusal == '\0') {
      EXPECT_EQ(status.state, Upgrade::Finished);
      // The mark keeps its argument as JSON text, hence the quotes inside the string.
      EXPECT_EQ(Ran(), std::vector<std::string>{"\"ran\""});
    } else {
      EXPECT_EQ(status.state, Upgrade::Failed);
      EXPECT_EQ(status.failedStep, "check");
      EXPECT_EQ(status.reason, c.refusal);
      EXPECT_TRUE(Ran().empty());
    }
  }
}

TEST_F(Hooks, RebootStepIsDoneAtOnceAndRebootsLater) {
  station_test::LoopTicker ticker;
  Process(R"([{"method": "reboot"}, {"method": "mark", "arg": "after"}])");
  ASSERT_TRUE(Sign());
  // Capturing starts before the run, so the warning is caught whenever the delayed reboot logs it.
  station_test::LogCapture log;

  // The run ends before the loop has had a chance to reboot anything.
  const Upgrade::Status status = RunPackage();
  EXPECT_EQ(status.state, Upgrade::Finished);
  EXPECT_EQ(Ran(), std::vector<std::string>{"\"after\""});
  EXPECT_TRUE(PowerBridge::Take().empty());

  std::vector<std::string> calls;
  // Take empties the recorder, so the condition moves what it finds into calls; otherwise the call
  // that ends the wait would be lost to the check below.
  EXPECT_TRUE(station_test::RunLoopUntil([&] {
    for (auto& call : PowerBridge::Take()) calls.push_back(call);
    return !calls.empty();
  }));
  EXPECT_EQ(calls, std::vector<std::string>{"reboot Upgrade"});
  bool warned = false;
  for (const auto& line : log.Lines())
    warned |= line.level == 400 && line.file.find("[Warning] Reboot!!! Upgrade\n") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(Hooks, SetupStepGivesANewIdentity) {
  struct Case {
    const char* arg;
    const char* sn;
    const char* branchID;
    const char* product;
  };
  // The cases share one identity, so the empty argument also shows that a missing SN or BranchID
  // clears the value set by the case before, here SN2024002 and B15. A null product means the
  // product is not compared.
  const Case cases[] = {
      {R"({"SN": "SN2024001", "BranchID": "R04"})", "SN2024001", "R04", "T860Pro"},
      {R"({"SN": "SN2024002", "BranchID": "B15"})", "SN2024002", "B15", "BD-T820ProII"},
      {R"({})", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Process(std::string(R"([{"method": "Setup", "arg": )") + c.arg + "}]");
    ASSERT_TRUE(Sign());
    EXPECT_EQ(RunPackage().state, Upgrade::Finished);
    EXPECT_EQ(identity.SN, c.sn);
    EXPECT_EQ(identity.BranchID(), c.branchID);
    if (c.product != nullptr) EXPECT_EQ(identity.Product, c.product);
    // Saved: the module file holds the new identity.
    Vandra::Module_Config::Configs().clear();
    // A second object, loaded after the configs in memory were cleared, shows what was saved
    // rather than what the first object still holds.
    Vandra_Module::T820Pro_DeviceManager reread("Mainline", "V4.0.0.0");
    reread.Load();
    EXPECT_EQ(reread.SN, c.sn);
  }
}

TEST_F(Hooks, PowerHooksRunTheStationsProcedures) {
  struct Case {
    // Pointer to a member: each row picks one hook of the identity, which the loop selects with .*
    // and then calls with the reason.
    Vandra_Module::DeviceManager::Hook Vandra_Module::DeviceManager::*hook;
    const char* reason;
    const char* logged;
    const char* call;
  };
  const Case cases[] = {
      {&Vandra_Module::DeviceManager::Reboot, "Web Reboot", "[Warning] Reboot!!! Web Reboot\n", "reboot Web Reboot"},
      {&Vandra_Module::DeviceManager::Shutdown, "Web Shutdown", "[Warning] Shutdown!!! Web Shutdown\n",
       "shutdown Web Shutdown"},
      {&Vandra_Module::DeviceManager::Restore, "Web Restore", "[Warning] Restore!!! Web Restore\n",
       "restore Web Restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    station_test::LogCapture log;
    (identity.*c.hook)(c.reason);
    // The call is already recorded when the hook returns, with no turn of the loop between, unlike
    // the upgrade's delayed "reboot" step.
    EXPECT_EQ(PowerBridge::Take(), std::vector<std::string>{c.call});
    int warnings = 0;
    // The level is tested first, so just the level 400 lines are cut. The first 16 characters are
    // skipped and the rest must match whole, which makes this stricter than a search for the text.
    for (const auto& line : log.Lines()) warnings += line.level == 400 && line.file.substr(16) == c.logged;
    EXPECT_EQ(warnings, 1);
  }
}

}  // namespace
