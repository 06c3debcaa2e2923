#include "Work_Integrate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CommandLine.h"
#include "DataRecord.h"
#include "Datacall.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "Housekeeping.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "NetworkInterface.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "Startup_Hooks.h"
#include "Startup_StationHooks.h"
#include "Stop.h"
#include "T820Pro_HTTPServer.h"
#include "TCPTransmission.h"
#include "USB.h"
#include "Upgrade.h"
#include "Vandra_GetOpt.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "VandraBridge.h"
#include "VandraBridge_BoardReset.h"
#include "VandraBridge_DataRecord.h"
#include "VandraBridge_Java.h"
#include "VandraBridge_Plain.h"
#include "VandraBridge_Poll.h"
#include "VandraBridge_Publish.h"
#include "VandraBridge_Station.h"
#include "WifiModule.h"

using namespace Vandra_Module;

namespace Startup {

namespace {

// Off the board (a system root is set) the countdown's second may be
// shortened for tests: STATIOND_TEST_SECOND_MS milliseconds. The board
// always waits whole seconds. SIGTERM or SIGINT ends the wait and the
// station at once.
std::function<void()> CountdownSecond() {
  const char* text = std::getenv("STATIOND_TEST_SECOND_MS");
  long ms = 1000;
  if (!Vandra::Sysroot().empty() && text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && value >= 0 && value <= 1000) ms = value;
  }
  return [ms] { Wait_Or_Stop(static_cast<double>(ms) / 1000.0); };
}

// Off the board (a system root is set) the board may be a simulator that
// tests run faster (or slower) than real time: STATIOND_TEST_BOARD_PACE is
// the seconds of the host one second of its time takes (0.1: ten times as
// fast). Its outputs' filters follow its epochs at that pace.
void BoardPaceForTests() {
  const char* text = std::getenv("STATIOND_TEST_BOARD_PACE");
  if (Vandra::Sysroot().empty() || text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const double pace = std::strtod(text, &end);
  if (end != nullptr && *end == '\0' && pace > 0) GNSSMessage_Filter::SetBoardPace(pace);
}

// A background shell line on a path under the system root: the root is
// quoted, the board path after it is a literal of this program (globs in it
// stay globs).
void RemoveInBackground(const std::string& boardPattern) {
  Vandra::SystemCommand::Exec("rm %s%s -rf &", Vandra::SystemCommand::Quote(Vandra::Sysroot()).c_str(),
                              boardPattern.c_str());
}

void MountInBackground(const std::string& device, const std::string& where) {
  Vandra::SystemCommand::Exec("mount %s %s &", Vandra::SystemCommand::Quote(Vandra::SysPath(device)).c_str(),
                              Vandra::SystemCommand::Quote(Vandra::SysPath(where)).c_str());
}

}  // namespace

Model Model_Of(T820Pro_DeviceManager& identity) {
  Model model;
  std::string product, branch;
  {
    std::lock_guard<std::recursive_mutex> guard(identity.Lock);
    product = identity.Product;
    branch = identity.Product_Branch;
  }
  model.branch = branch == "WP57" ? 1 : 0;
  model.dbd = product.find("BD") != std::string::npos ? 1 : 0;
  if (identity.is_T820ProII())
    model.product = 1;
  else if (identity.is_T820ProIII())
    model.product = 2;
  else if (identity.is_T860Pro())
    model.product = 3;
  model.wireless = model.product == 2 || model.product == 3;
  model.links = T820Pro_NetworkInterface::LinkNamesFor(identity.NetworkModel());
  return model;
}

void Print_Model(const Model& model) {
  std::printf("Product_Branch : %d Product : %d DBD : %d\n", model.branch, model.product, model.dbd);
  std::fflush(stdout);
}

void Java_Pause(const std::function<void()>& second) {
  for (int left = 30; left > 0; --left) {
    VLOG_200("", "避让java启动CPU占用，程序等待%d秒", left);
    second();
  }
}

}  // namespace Startup

void Work_Integrate(int argc, char** argv) {
  // The bridge reaches station control through hooks: filled before any
  // code below, and any thread, can call through them.
  Startup::Install_StationHooks();

  // 1. The command line; a one-shot option ends the process here, before
  // anything below exists.
  auto options = std::make_unique<Vandra::GetOpt>(argc, argv);
  Startup::Bind_Options(*options);
  const std::string fault = options->Run();
  if (!fault.empty()) {
    // Nothing exists yet: a command line that can't be taken starts nothing.
    std::fprintf(stderr, "stationd: %s\n", fault.c_str());
    Startup::Startup_Exit(2);
  }

  // 2. Shared records.
  VandraBridge_InitShareMemory();

  // 3. Left-overs of earlier runs and the SD card, in the background.
  Startup::RemoveInBackground("/mnt/mmc/mmcblk0/AirMonitoring");
  Startup::RemoveInBackground("/mnt/mmc/mmcblk0/GNSS");
  Startup::RemoveInBackground("/ntripcaster-*.log");
  Startup::RemoveInBackground("/access-*.log");
  Startup::RemoveInBackground("/usage-*.log");
  Startup::MountInBackground("/dev/mmcblk0", "/brimlab/test/pub/data/");
  Startup::MountInBackground("/dev/mmcblk0", "/mnt/mmc/mmcblk0");

  // 4. The OEM board starts from reset.
  Vandra_Bridge_Reboot_QBoard();

  // 5. The identity's model detection looks for eth1 in this table.
  NetworkInterface::GetAllFromSystem();

  // 6. Device identity.
  static T820Pro_DeviceManager t820("Mainline", "V4.0.0.0");
  t820.Init();
  t820.Print();
  // Every reboot, shutdown and restore asked of the identity runs the
  // station's own procedure.
  Startup::Install_DeviceHooks(t820);
  const Startup::Model model = Startup::Model_Of(t820);

  // 7. Network links named by the model.
  static T820Pro_NetworkInterface nif;
  nif.Init(model.links.RJ45, model.links.Fiber, model.links.Mobile);

  // 8. Wi-Fi and 9. the 4G data call, on the models that have them.
  static T860Pro_WifiModule t860_wifi;
  WifiModule* ptr_wifi = nullptr;
  if (model.wireless) {
    ptr_wifi = &t860_wifi;
    t860_wifi.Init();
  }
  static T860_Datacall t860_datacall(&nif);
  Datacall* ptr_datacall = nullptr;
  if (model.wireless) {
    t860_datacall.Init();
    ptr_datacall = &t860_datacall;
  }

  // 10. The web application gets the CPU for its start.
  Vandra_Bridge_Init_Java();
  Startup::Java_Pause(Startup::CountdownSecond());

  // 11. The web payload was taken from the temporary folder; an upgrade
  // package left there from before the restart goes with it.
  Vandra::SystemCommand::Exec("rm %s/* -rf", Vandra::SystemCommand::Quote(Vandra::SysPath("/brimlab/test/tmp")).c_str());

  // 12. Monitoring platform.
  static MQTT_Platform_DidEvozazo geomqtt;
  geomqtt.Init();

  // 13. The GNSS receiver on the board's COM2.
  Startup::BoardPaceForTests();
  static GNSS_Module gnss;
  gnss.OwnFilter.want(GNSS_Message_Name::Log(174, "psrdop"), 1.0);
  gnss.Init_Uart(Vandra::SysPath("/dev/ttyS3"), 2, 921600);

  // 14. TCP/UDP channels and 15. NTRIP uploads, 1 to 5.
  static std::vector<TCPTransmission*> tcps;
  for (int index = 1; index <= 5; ++index) {
    tcps.push_back(new TCPTransmission(index, &gnss));
    tcps.back()->Init();
  }
  static std::vector<NtripServer*> ntripServers;
  for (int index = 1; index <= 5; ++index) {
    ntripServers.push_back(new NtripServer(index, &gnss));
    ntripServers.back()->Init();
  }

  // 16. NTRIP client and 17. the caster.
  static NtripClient ntripClient(&gnss);
  ntripClient.Init();
  static NtripCaster ntripCaster;
  ntripCaster.uploads = ntripServers;
  ntripCaster.gnss = &gnss;
  ntripCaster.Init();

  // 18. The model flags.
  Startup::Print_Model(model);

  // 19. Recording channels; each takes its storage root from its settings.
  static std::vector<T820Pro_DataRecord*> dataRecords;
  for (int index = 1; index <= 5; ++index) {
    dataRecords.push_back(new T820Pro_DataRecord(index, &gnss));
    dataRecords.back()->Init("", model.branch, model.product, model.dbd);
  }
  // A failed push of a closed file raises the e-mail alert.
  VandraBridge_InstallFTPPutAlert(dataRecords);

  // 20. Upgrade runner.
  static Upgrade upgrade;
  upgrade.Init();
  // The station's package check, progress mirror and its "reboot" and
  // "Setup" steps.
  Startup::Install_UpgradeHooks(upgrade, t820);

  // 21. REST API; the station has no storage-quota allocator. An upgrade
  // cut short (a stop or power loss while it unpacked or ran) left its
  // package in the upload's folder: it goes before uploads are taken.
  static T820Pro_HTTPServerModule httpd;
  httpd.ClearUpgradeFolder();
  httpd.Init(&gnss, &nif, &tcps, &dataRecords, nullptr, &upgrade, &ntripServers, &ntripClient, &t820);
  // What the REST API changes is mirrored into the web side's records.
  httpd.bridge.SetStation = [] { VandraBridge_SetToShareMemory_SetStation(); };
  httpd.bridge.StationID = [] { VandraBridge_SetShareMemory_StationID(); };
  httpd.bridge.MaskAngle = [] { VandraBridge_SetToShareMemoryChange_MaskAngel(); };
  httpd.bridge.Antenna = [](int type, double height) { VandraBridge_SetToShareMemory_Antenna(type, height); };
  httpd.bridge.AntennaMeasurementType = [] { return VandraBridge_Antenna_Get_MeasurementType(); };
  httpd.bridge.RecordChannel = [](T820Pro_DataRecord* channel) {
    VandraBridge_SetShareMemory_DataRecord_ConfigChange(channel);
  };
  // What the web side's record takes beside the other channels, and what
  // the storage can really hold for the records: the smaller decides.
  httpd.bridge.RecordSpaceMB = [](T820Pro_DataRecord* channel) {
    return std::min<int64_t>(VandraBridge_DataRecord_SpaceLeftMB(channel), channel->RoomMB(dataRecords));
  };

  // 22. Start-up publication.
  VandraBridge_SetToShareMemory(&geomqtt, tcps, ntripServers, &ntripClient, &ntripCaster, &gnss, dataRecords, &nif,
                                ptr_wifi, &t820, ptr_datacall, &upgrade);

  // 23. Housekeeping, in this order; none of it is ever stopped. Failed FTP
  // pushes already raise the e-mail alert (step 19).
  Startup::Start_OldCodeBase(argc, argv);
  Startup::Subscribe_Upgrade_Replies(gnss);
  // What the web side wrote reaches the modules within a second; live status
  // goes back the same way.
  static Vandra::V2::AsyncStream::Timer t;
  t.ExpireEvent_Callback = [ptr_wifi, ptr_datacall](int) {
    VandraBridge_CheckShareMemoryChange(&geomqtt, tcps, ntripServers, &ntripClient, &ntripCaster, &gnss, dataRecords,
                                        &nif, ptr_wifi, &t820, ptr_datacall, &upgrade);
  };
  t.Set(1.0, false, true, true);
  t.open();
  Startup::Start_StorageCleaner();
  static Startup::Heartbeat heartbeat(gnss);
  heartbeat.Open();
  static Startup::JavaWebWatchdog watchdog;
  watchdog.Open();
  Startup::Subscribe_RTCM_To_Platform(gnss);
  static Startup::Rs485Line rs485;
  rs485.Open();
  static Vandra::V2::AsyncStream::Timer tt;
  tt.ExpireEvent_Callback = [](int) {};
  tt.Set(1.0, false, true, true);
  tt.open();

  // SIGTERM and SIGINT end the station in order (once the loop runs).
  Startup::StopTargets stopTargets;
  stopTargets.records = dataRecords;
  stopTargets.channels = tcps;
  stopTargets.uploads = ntripServers;
  stopTargets.ntripClient = &ntripClient;
  stopTargets.caster = &ntripCaster;
  stopTargets.platform = &geomqtt;
  stopTargets.rest = &httpd;
  stopTargets.heartbeat = &heartbeat;
  Startup::Install_Stop(stopTargets);

  // 24. The command line is done with.
  options.reset();
}

void Work_GNSS_USB_Test() { Work_GNSS_USB_Test(USB::Libusb()); }

void Work_GNSS_USB_Test(USB::Backend& backend) {
  USB::Init(backend);
  static GNSS_Module gnss;
  gnss.Init_USB(0x10C4, 3, backend);
}
