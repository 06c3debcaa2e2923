#pragma once
// The station's own behaviour behind the hooks of two modules the start-up
// builds: the device identity's Reboot, Shutdown and Restore lead to the
// station's full reboot, shutdown and factory-restore procedures, and the
// upgrade runner gets the package check (product and no rollback), the
// progress mirror into shared memory and the step methods "reboot" and
// "Setup".
//
// The start-up installs both once, on the main thread, before the REST API
// and the shared-memory poll exist; they stay for the life of the process.
// The identity's hooks run on their caller's thread (the event loop for the
// REST API and the delayed "reboot" step); the upgrade hooks run on the
// thread that runs the package.

#include "DeviceManager.h"
#include "Upgrade.h"
#include "Vandra_JSON.h"

namespace Startup {

// Replaces the identity's three power hooks: each logs "Reboot!!! <reason>",
// "Shutdown!!! <reason>" or "Restore!!! <reason>" at level 400, then runs
// Vandra_Bridge_Reboot, Vandra_Bridge_Shutdown or VandraBridge_Restore.
void Install_DeviceHooks(Vandra_Module::DeviceManager& identity);

// The package check behind the manifest's "check" step: "型号不匹配" unless
// the argument's "DeviceModel" is the text "T820Pro"; then "禁止回退升级"
// when its "Monotony" orders before the integer 1 (missing, a text, any
// floating number, an integer below 1); else Ok.
Vandra_Module::Upgrade::Result Check_Package(Vandra::JSON arg);

// Installs Check_Package, the progress mirror into the monitor record, and
// the steps "reboot" (the identity's Reboot hook with the reason "Upgrade",
// `rebootDelay` seconds later on the event loop; the step itself is done at
// once) and "Setup" (the identity's Setup with the argument's "SN" and
// "BranchID", "" when absent). The delay is 5 s on the board; tests shorten
// it.
void Install_UpgradeHooks(Vandra_Module::Upgrade& upgrade, Vandra_Module::T820Pro_DeviceManager& identity,
                          double rebootDelay = 5.0);

}  // namespace Startup
