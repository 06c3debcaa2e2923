#include "Startup_Hooks.h"

#include <string>

#include "VandraBridge_C.h"
#include "VandraBridge_Poll.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"

namespace Startup {

using Vandra_Module::Upgrade;

void Install_DeviceHooks(Vandra_Module::DeviceManager& identity) {
  identity.Reboot = [](const std::string& reason) {
    VLOG_WARNING("Reboot!!! %s", reason.c_str());
    Vandra_Bridge_Reboot(reason.c_str());
  };
  identity.Shutdown = [](const std::string& reason) {
    VLOG_WARNING("Shutdown!!! %s", reason.c_str());
    Vandra_Bridge_Shutdown(reason.c_str());
  };
  identity.Restore = [](const std::string& reason) {
    VLOG_WARNING("Restore!!! %s", reason.c_str());
    VandraBridge_Restore(reason.c_str());
  };
}

Upgrade::Result Check_Package(Vandra::JSON arg) {
  // Kind and value both count: the product as a number, or a release
  // counter written as 1.0 or "1", is not what a package for this station
  // carries.
  if (arg["DeviceModel"] != Vandra::JSON("T820Pro")) return "型号不匹配";
  if (arg["Monotony"] < Vandra::JSON(1)) return "禁止回退升级";
  return Vandra::VandraResult::Ok<void>();
}

void Install_UpgradeHooks(Upgrade& upgrade, Vandra_Module::T820Pro_DeviceManager& identity, double rebootDelay) {
  upgrade.Check = Check_Package;
  // The runner's state and progress go into the web side's monitor record.
  upgrade.onProcessChange = [] { VandraBridge_SetUpgradeProcess(); };
  // The step is done as soon as the reboot is scheduled, so the run can
  // finish (and report) in the seconds before the board goes down.
  upgrade.Upgrade_Method_Register("reboot", [&identity, rebootDelay](Vandra::JSON) -> Upgrade::Result {
    Vandra::V2::AsyncStream::Event::Creat(rebootDelay, [&identity] {
      Vandra_Module::DeviceManager::Hook reboot;
      {
        std::lock_guard<std::recursive_mutex> guard(identity.Lock);
        reboot = identity.Reboot;
      }
      if (reboot) reboot("Upgrade");
    });
    return Vandra::VandraResult::Ok<void>();
  });
  upgrade.Upgrade_Method_Register("Setup", [&identity](Vandra::JSON arg) -> Upgrade::Result {
    identity.Setup(arg["SN"].Def<std::string>(""), arg["BranchID"].Def<std::string>(""));
    return Vandra::VandraResult::Ok<void>();
  });
}

}  // namespace Startup
