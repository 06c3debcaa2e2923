#pragma once
// The receiver's identity: serial number, UUID, model (Product), edition
// (Product_Branch), program version and the edition code with the
// BeiDou-only flag (Parameters), kept as the "DeviceManager" section of the
// module configuration file. The start-up builds one T820Pro_DeviceManager
// before every other module (after the interface table was read from the
// system); its model answers choose the network links, whether Wi-Fi and the
// 4G data call start, and the recording channels' model flags. It also holds
// the three power hooks through which the REST API and the upgrade runner
// ask for a reboot, a shutdown or a factory restore.
//
// Threads: the start-up, the REST API and the configuration bridge use the
// record on the event-loop thread; the upgrade runner's "Setup" step calls
// Setup from the run thread. Every operation here takes `Lock`; code that
// reads or writes the public fields directly holds it too. Saving takes the
// configuration file's lock before `Lock` (never the other way round), so a
// factory restore saving the record on another thread can't deadlock with a
// Setup.

#include <functional>
#include <mutex>
#include <string>

#include "T820Pro_NetworkInterface.h"
#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class DeviceManager : public Vandra::Module_Config {
 public:
  using Hook = std::function<void(const std::string& reason)>;

  DeviceManager(std::string productBranch, std::string firmwareVersion);

  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;
  virtual std::string Get_Firmware_Version();

  // Load, then Change.
  void Init();
  // Saves the section (the whole file is rewritten).
  void Change();

  // Logs the record (level 200) and prints the factory line
  // "RECEIVER <BranchID> <SN> END \n" to standard output.
  void Print();
  // Prints "SN:<SN>*HWV:<BranchID>\n" to standard output.
  void Read_SN_Branch_ID();

  // The edition code ("" when there is none or it is not a text).
  std::string BranchID();

  std::string SN;
  std::string UUID;
  std::string Platform;
  std::string Product;
  std::string Hardware_Version;
  std::string Product_Branch;
  std::string Firmware_Version;
  int Compatibility_Monotony_Version = 0;
  Vandra::JSON Parameters;

  // The power hooks, called with the reason. The defaults log it, wait
  // HookPause seconds and run "reboot" (all three); the start-up replaces them.
  Hook Reboot;
  Hook Shutdown;
  Hook Restore;
  // The defaults' pause before "reboot" (tests shorten it).
  double HookPause = 1.0;

  // Guards every field above; re-entrant.
  std::recursive_mutex Lock;
};

class T820Pro_DeviceManager : public DeviceManager {
 public:
  // One row of the edition table.
  struct Edition {
    const char* BranchID;
    const char* Product;
    const char* Product_Branch;
    bool BeiDouOnly;
  };
  // The edition table, one row per edition code.
  static const Edition Editions[];
  static const std::size_t EditionCount;

  // The Wi-Fi driver module (WifiDriverModuleFile), whose presence tells a
  // T820ProIII from a T820ProII.
  static const char* const WifiDriverModule;

  T820Pro_DeviceManager(std::string productBranch, std::string firmwareVersion);

  // DeviceManager::Init, then model detection when Product is empty, then Change.
  void Init();

  // True when Product is the model name or its "BD-" form (exact case).
  bool is_T860Pro();
  bool is_T820ProIII();
  bool is_T820ProII();
  std::string Get_Product();
  std::string Get_Product_Branch();

  // The model as the network module names its links by it (T820ProII
  // first, then T820ProIII, then T860Pro; Other for any other Product):
  //   T820Pro_NetworkInterface::LinkNamesFor(identity.NetworkModel())
  T820Pro_NetworkInterface::Model NetworkModel();

  // Factory setup from a serial number and an edition code; saves.
  void Setup(const std::string& sn, const std::string& branchID);
  // The same, then runs "/home/root/config" with `third` and the serial
  // number as its two arguments (no shell); its status is not examined.
  void Setup(const std::string& sn, const std::string& branchID, const std::string& third);
};

}  // namespace Vandra_Module
