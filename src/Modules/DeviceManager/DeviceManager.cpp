/*
 * Moves the receiver's identity between its fields and a JSON section, fills in what is missing,
 * and answers model questions from the Product text. At start, Init loads the section and saves it
 * straight back, so a value made up while loading is kept; the T820Pro class then detects the
 * model if Product is still empty and saves again. Setup later replaces the identity from an
 * edition code. The record's fields are shared under Lock, which is re-entrant because its holders
 * call other locking methods.
 */
#include "DeviceManager.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "NetworkInterface.h"
#include "Vandra.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "WifiDriverModule.h"

namespace Vandra_Module {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A default power hook: says what was asked, pauses, reboots the board.
DeviceManager::Hook DefaultHook(DeviceManager* self, const char* action) {
  // The hook keeps a pointer to its object and reads HookPause when it runs, so a pause set after
  // construction counts. The object must outlive each copy of the hook.
  return [self, action](const std::string& reason) {
    VLOG_200("", "%s: %s", action, reason.c_str());
    std::this_thread::sleep_for(std::chrono::duration<double>(self->HookPause));
    Vandra::SystemCommand::Exec("reboot");
  };
}

}  // namespace

DeviceManager::DeviceManager(std::string productBranch, std::string firmwareVersion)
    : Vandra::Module("DeviceManager", 0),
      Product_Branch(std::move(productBranch)),
      Firmware_Version(std::move(firmwareVersion)),
      Reboot(DefaultHook(this, "Reboot")),
      Shutdown(DefaultHook(this, "Shutdown")),
      Restore(DefaultHook(this, "Restore")) {}

// Also changes the record: without an edition code, Product and Parameters are completed here and
// the section is brought into line.
void DeviceManager::SaveJson(Vandra::JSON& section) {
  Guard guard(Lock);
  section["SN"] = SN;
  section["UUID"] = UUID;
  // Saved as set: nothing reads a "BD-" form of it, and a prefix added here
  // would have to be kept from doubling on every later save.
  section["Platform"] = Platform;
  section["Product"] = Product;
  section["Hardware_Version"] = Hardware_Version;
  section["Product_Branch"] = Product_Branch;
  section["Firmware_Version"] = Firmware_Version;
  section["Compatibility_Monotony_Version"] = Compatibility_Monotony_Version;
  section["Parameters"] = Parameters;

  // A record without an edition code predates them: such boards were
  // shipped as BeiDou-only editions.
  if (Parameters["BranchID"].IsNull()) {
    std::printf("Parameters[BranchID] is NULL \n");
    std::fflush(stdout);
    // For example, "T820ProII" becomes "BD-T820ProII" with code B15. An empty Product matches no
    // branch and leaves the code null, so a later save, once the model is known, comes through
    // here again.
    if (Product == "T820ProII") {
      Parameters["BranchID"] = "B15";
      Product = "BD-T820ProII";
    } else if (Product == "T820ProIII") {
      Parameters["BranchID"] = "B17";
      Product = "BD-T820ProIII";
    } else if (Product == "T860Pro") {
      Parameters["BranchID"] = "B18";
      Product = "BD-T860Pro";
    }
    // The section received the old Product and Parameters above, so both are written again.
    section["Product"] = Product;
    Parameters["BeiDouOnly"] = true;
    section["Parameters"] = Parameters;
  }
}

void DeviceManager::LoadJson(Vandra::JSON& section) {
  Guard guard(Lock);
  SN = section["SN"].Def(std::string("NULL"));
  const Vandra::JSON& uuid = section["UUID"];
  // A UUID generated here lasts only once it is saved, which Init does right after loading.
  UUID = uuid.IsNull() ? Vandra::UUID::Get() : uuid.To<std::string>();
  Platform = section["Platform"].Def(std::string());
  Product = section["Product"].Def(std::string());
  Hardware_Version = section["Hardware_Version"].Def(std::string());
  Product_Branch = section["Product_Branch"].Def(std::string());
  // Firmware_Version is the running program's, never the stored one.
  Compatibility_Monotony_Version = section["Compatibility_Monotony_Version"].Def(0);
  // Without stored Parameters this stays null, and the next save takes the path for a missing
  // edition code.
  Parameters = section["Parameters"];
}

std::string DeviceManager::Get_Firmware_Version() {
  Guard guard(Lock);
  return Firmware_Version;
}

void DeviceManager::Init() {
  Load();
  Change();
}

void DeviceManager::Change() { Save(); }

std::string DeviceManager::BranchID() {
  Guard guard(Lock);
  Vandra::JSON copy = Parameters;  // looking a member up would add it
  return copy["BranchID"].To<std::string>();
}

void DeviceManager::Print() {
  Guard guard(Lock);
  VLOG_200("", "Device ID:");
  VLOG_200("", "  SN: \t%s", SN.c_str());
  VLOG_200("", "  UUID: \t%s", UUID.c_str());
  VLOG_200("", "Model Info:");
  VLOG_200("", "  Platform: \t%s", Platform.c_str());
  VLOG_200("", "  Product: \t%s", Product.c_str());
  VLOG_200("", "  Hardware_Version: \t%s", Hardware_Version.c_str());
  VLOG_200("", "  Product_Branch: \t%s", Product_Branch.c_str());
  VLOG_200("", "  Firmware_Version: \t%s", Firmware_Version.c_str());
  VLOG_200("", "  Parameters: \r\n%s\r\n", Parameters.dump(1, "  ", "\n").c_str());
  // BranchID takes Lock again while it is held here; a plain mutex would deadlock.
  std::printf("RECEIVER %s %s END \n", BranchID().c_str(), SN.c_str());
  std::fflush(stdout);
}

void DeviceManager::Read_SN_Branch_ID() {
  Guard guard(Lock);
  std::printf("SN:%s*HWV:%s\n", SN.c_str(), BranchID().c_str());
  std::fflush(stdout);
}

// ---- T820Pro_DeviceManager ----

const T820Pro_DeviceManager::Edition T820Pro_DeviceManager::Editions[] = {
    {"R01", "T820ProII", "MainLine", false},   {"B15", "BD-T820ProII", "MainLine", true},
    {"R02", "T820ProII", "MainLine", false},   {"B16", "BD-T820ProII", "MainLine", true},
    {"R03", "T820ProIII", "MainLine", false},  {"B17", "BD-T820ProIII", "MainLine", true},
    {"R04", "T860Pro", "MainLine", false},     {"B18", "BD-T860Pro", "MainLine", true},
    {"R08", "T860Pro", "Zudadi", false},       {"R09", "T860Pro", "ostrane", false},
    {"R11", "T820ProIII", "WP57", false},
};
// Has to stay below the table in this file: the header declares the array without a size, so
// sizeof works only here.
const std::size_t T820Pro_DeviceManager::EditionCount = sizeof Editions / sizeof Editions[0];

const char* const T820Pro_DeviceManager::WifiDriverModule = WifiDriverModuleFile;

// Module is a virtual base, so the most derived class constructs it; the arguments in
// DeviceManager's own initializer are not used for this object.
T820Pro_DeviceManager::T820Pro_DeviceManager(std::string productBranch, std::string firmwareVersion)
    : Vandra::Module("DeviceManager", 0), DeviceManager(std::move(productBranch), std::move(firmwareVersion)) {}

void T820Pro_DeviceManager::Init() {
  DeviceManager::Init();
  {
    // The inner block releases Lock before Change, because a save takes the configuration file's
    // lock first and Lock second.
    Guard guard(Lock);
    if (Product.empty()) {
      // The order matters: eth1 decides for T860Pro before the driver file is looked at. On a new
      // board with eth1, the save below then turns "T860Pro" into "BD-T860Pro" with code B18.
      if (NetworkInterface::Present("eth1"))
        Product = "T860Pro";
      else if (!Vandra::AsyncStream::File::Exist(Vandra::SysPath(WifiDriverModule)))
        Product = "T820ProII";
      else
        Product = "T820ProIII";
    }
  }
  Change();
}

namespace {
bool IsModel(const std::string& product, const std::string& model) {
  return product == model || product == "BD-" + model;
}
}  // namespace

bool T820Pro_DeviceManager::is_T860Pro() {
  Guard guard(Lock);
  return IsModel(Product, "T860Pro");
}

bool T820Pro_DeviceManager::is_T820ProIII() {
  Guard guard(Lock);
  return IsModel(Product, "T820ProIII");
}

bool T820Pro_DeviceManager::is_T820ProII() {
  Guard guard(Lock);
  return IsModel(Product, "T820ProII");
}

std::string T820Pro_DeviceManager::Get_Product() {
  Guard guard(Lock);
  return Product;
}

std::string T820Pro_DeviceManager::Get_Product_Branch() {
  Guard guard(Lock);
  return Product_Branch;
}

T820Pro_NetworkInterface::Model T820Pro_DeviceManager::NetworkModel() {
  if (is_T820ProII()) return T820Pro_NetworkInterface::Model::T820ProII;
  if (is_T820ProIII()) return T820Pro_NetworkInterface::Model::T820ProIII;
  if (is_T860Pro()) return T820Pro_NetworkInterface::Model::T860Pro;
  return T820Pro_NetworkInterface::Model::Other;
}

void T820Pro_DeviceManager::Setup(const std::string& sn, const std::string& branchID) {
  // The file's lock first, as every save takes it: the record and the
  // section it saves change as one.
  std::lock_guard<std::recursive_mutex> file(Vandra::Module_Config::ConfigLock());
  Guard guard(Lock);
  SN = sn;
  Platform = "EC20";
  Product_Branch = "MainLine";
  // Set before Change, so the save finds a code and leaves Product alone.
  Parameters["BranchID"] = branchID;
  // B16, for example, gives "BD-T820ProII", "MainLine" and true. A code outside the table keeps
  // the previous Product and BeiDou-only flag, with the "MainLine" set above.
  for (const Edition& row : Editions) {
    if (branchID != row.BranchID) continue;
    Product = row.Product;
    Product_Branch = row.Product_Branch;
    Parameters["BeiDouOnly"] = row.BeiDouOnly;
    break;
  }
  Change();
}

void T820Pro_DeviceManager::Setup(const std::string& sn, const std::string& branchID, const std::string& third) {
  Setup(sn, branchID);
  // Runs after the two-argument Setup has returned, so the record is saved and its locks are
  // released before the program starts.
  Vandra::SystemCommand::Spawn({Vandra::SysPath("/home/root/config"), third, sn});
}

}  // namespace Vandra_Module
