// The front panel's status and settings messages, and the panel PINs kept
// by the device identity.
#include "VandraBridge_FrontPanel.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "Datacall.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "NetworkInterface.h"
#include "NetworkValues.h"
#include "T820Pro_NetworkInterface.h"
#include "Tool.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_PollCopies.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"
#include "WifiModule.h"
#include "config_file_value.h"
#include "load_figures.h"
#include "shm_accessors.h"

// Builds the panel's status JSON from the station record and the live modules, applies the
// settings JSON the panel sends back, and hands out the stored panel PINs. Network, GNSS,
// data-call and WiFi objects are touched on the event loop through OnLoop, which waits at most
// this many seconds; the record is read and written on the caller's thread. A settings message is
// first checked into a Plan, then applied to the modules, and only what a module took is written
// to the record, so the order of those steps matters. The PINs come from the device manager under
// its own lock.
double PanelLoopWaitSeconds = 10.0;

namespace {

using Vandra_Module::NetworkInterface;
using Vandra_Module::NetworkValues::IsIPv4;
using Vandra_Module::NetworkValues::Printable;

// Runs `work` on the event-loop thread and waits for it. The work may
// outlive a wait that gave up, so it holds its own state (shared pointers
// captured by value), never the caller's locals.
bool OnLoop(std::function<void()> work) {
  // Already on the loop thread the work must run in place: queued and awaited from here, it could
  // not start until this wait had given up.
  if (Vandra::AsyncStream::IO::Get_Golbal_Epoll()->InLoopThread()) {
    work();
    return true;
  }
  // Shared with the queued event, because the loop may fulfil the promise after this call has
  // timed out and returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> served = done->get_future();
  Vandra::V2::AsyncStream::Event::Creat([work, done] {
    work();
    done->set_value();
  });
  // False says only that the wait ended. Nothing withdraws the queued event, so the work may still
  // run later.
  if (served.wait_for(std::chrono::duration<double>(PanelLoopWaitSeconds)) != std::future_status::ready) {
    VLOG_WARNING("Front panel: the event loop did not answer within %.0f s", PanelLoopWaitSeconds);
    return false;
  }
  return true;
}

// A link without a module object keeps these defaults. The status message then leaves Fiber out,
// but still sends RJ45 with state false and empty texts.
struct LinkState {
  bool present = false;
  bool reachable = false;
  std::string address, netmask, gateway;
};

// Module state for the status message, gathered on the loop in one pass.
struct Snapshot {
  int csq = 0;
  double longitude = 0, latitude = 0, altitude = 0;
  int satellites = 0;
  LinkState rj45, fiber;
  bool dataCallEnable = false;
  std::string dataCallIp = "0.0.0.0";
  std::string wifiIp, wifiName;
  bool wifiSwitch = false;
  bool record = false, trans = false;
};

// The table lock is held across the three copies so that address, netmask and gateway belong
// together and no string is read while ApplyLink rewrites it. A null link leaves `out` as it was.
void ReadLink(NetworkInterface* link, const std::atomic<bool>& reachable, LinkState& out) {
  if (link == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
  out.present = true;
  out.reachable = reachable.load();
  out.address = link->IPv4.Address;
  out.netmask = link->IPv4.Netmask;
  out.gateway = link->IPv4.Gateway;
}

// Fills in only the fields whose module exists; each global pointer is tested because the others
// keep their Snapshot defaults. Runs as OnLoop work for the status message.
void Gather(Snapshot& s) {
  if (glo_datacall != nullptr) {
    s.csq = glo_datacall->CSQ.load();
    s.dataCallEnable = glo_datacall->Enable.load();
    s.dataCallIp = glo_datacall->GetIP();
  }
  if (glo_gnss != nullptr) {
    s.longitude = glo_gnss->GGA.LongitudeDegree;
    s.latitude = glo_gnss->GGA.LatitudeDegree;
    s.altitude = glo_gnss->GGA.Altitude;
    s.satellites = glo_gnss->GGA.SatelliteNum;
  }
  if (glo_NetworkInterface != nullptr) {
    ReadLink(glo_NetworkInterface->RJ45, glo_NetworkInterface->RJ45_Reachable, s.rj45);
    ReadLink(glo_NetworkInterface->Fiber, glo_NetworkInterface->Fiber_Reachable, s.fiber);
  }
  if (glo_wifi != nullptr) {
    // One read supplies both the address and the name, so they come from the same set of values.
    const Vandra_Module::WifiModule::AP::Values wifi = glo_wifi->ap.Read();
    s.wifiIp = wifi.IPv4Address;
    s.wifiName = wifi.SSID;
    // The target is what ApplyModules sets from the panel's switch, so this reports the state
    // asked for, not whether the access point has come up.
    s.wifiSwitch = glo_wifi->ap.target.load();
  }
  // Only the value 1 counts as running; any other status is shown as false.
  s.record = RecordStatus == 1;
  s.trans = TransStaus == 1;
}

// A zero-terminated field of the record, at most `width` bytes.
std::string FieldText(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// Mixes two sources: the DHCP flag comes from the stored record, the rest from the live link.
// `logAddress` is true only for the Fiber call, since the log text names that link.
void AddLink(cJSON* parent, const char* name, bool dhcp, const LinkState& link, bool logAddress) {
  cJSON* item = cJSON_CreateObject();
  cJSON_AddBoolToObject(item, "DHCP", dhcp);
  cJSON_AddBoolToObject(item, "state", link.reachable);
  cJSON_AddStringToObject(item, "address", link.address.c_str());
  if (logAddress) VLOG_200("", "Fiber->IPv4 %s", link.address.c_str());
  cJSON_AddStringToObject(item, "netmask", link.netmask.c_str());
  cJSON_AddStringToObject(item, "gateway", link.gateway.c_str());
  // From here the parent owns the item, so it is freed together with the whole tree.
  cJSON_AddItemToObject(parent, name, item);
}

// ---------------------------------------------------------------------------
// Settings

// A port as the panel sends it: a decimal text 1 to 65535; -1 otherwise.
int PanelPort(const std::string& text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow an int. Leading zeros
  // count as digits: "00080" gives 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // "443" builds up as 4, 44, 443. A sign, a space or a decimal point has already ended the
    // parse with -1.
    value = value * 10 + (c - '0');
  }
  // The digits alone do not bound the range: "0" and "70000" get this far and become -1.
  return value >= 1 && value <= 65535 ? value : -1;
}

// What one settings message asks, checked before anything changes.
struct Plan {
  // Filled by the caller's thread from the message, then completed on the loop by ApplyLink, which
  // sets `applied` and `addressAfter` for WriteLink to use.
  struct Link {
    std::string address, netmask, gateway;  // "" : not asked
    int dhcp = -1;                          // -1 not asked, 1 DHCP, 0 manual
    std::string addressAfter;               // the link's stored address after the change (manual only)
    bool applied = false;
  };
  Link rj45, fiber;
  // -1 means not asked. For the switches 0 is a real request for off, so they are tested with >=
  // 0, while a port is tested with > 0.
  int httpPort = -1, ftpPort = -1;
  int dataCall = -1;  // -1 not asked
  int wifiSwitch = -1;
  std::string wifiIp;
  bool wifiApplied = false;
};

// The member `key` when it holds a string; a member of another type is
// logged and ignored.
bool StringMember(const cJSON* message, const char* key, std::string& out) {
  // cJSON matches member names without regard to letter case, so "rj45address" is found as
  // "RJ45Address" too.
  const cJSON* item = cJSON_GetObjectItem(message, key);
  if (item == nullptr) return false;
  if (!cJSON_IsString(item) || item->valuestring == nullptr) {
    VLOG_WARNING("Front panel: %s is not a text, ignored", key);
    return false;
  }
  // Copied out of the tree, because the message is deleted before the plan is carried out.
  out = item->valuestring;
  return true;
}

// `out` changes only for a valid address. A refused one leaves the plan's field empty, which reads
// as not asked, so the other members of the message still take effect.
bool AddressMember(const cJSON* message, const char* key, std::string& out) {
  std::string text;
  if (!StringMember(message, key, text)) return false;
  if (!IsIPv4(text)) {
    VLOG_WARNING("Front panel: %s \"%s\" is not an IPv4 address, ignored", key, Printable(text).c_str());
    return false;
  }
  out = text;
  return true;
}

// Absent and refused both give -1, but only a refused value is logged. The port must arrive as a
// text; a JSON number is ignored by StringMember.
int PortMember(const cJSON* message, const char* key) {
  std::string text;
  if (!StringMember(message, key, text)) return -1;
  const int port = PanelPort(text);
  if (port < 0) VLOG_WARNING("Front panel: %s \"%s\" is not a port 1-65535, ignored", key, Printable(text).c_str());
  return port;
}

// -1 when absent; a value that is not a boolean is logged and ignored.
int SwitchMember(const cJSON* message, const char* key) {
  const cJSON* item = cJSON_GetObjectItem(message, key);
  if (item == nullptr) return -1;
  // Strict, unlike the DHCP member of a link: the number 1 or the text "true" is ignored here
  // rather than taken as on or off.
  if (!cJSON_IsBool(item)) {
    VLOG_WARNING("Front panel: %s is not a boolean, ignored", key);
    return -1;
  }
  return cJSON_IsTrue(item) ? 1 : 0;
}

// The prefix selects the link: "RJ45" reads RJ45Address, RJ45Netmask, RJ45Gateway and RJ45DHCP.
// Each member is judged alone.
void ReadLinkMembers(const cJSON* message, const char* prefix, Plan::Link& link) {
  const std::string p = prefix;
  AddressMember(message, (p + "Address").c_str(), link.address);
  AddressMember(message, (p + "Netmask").c_str(), link.netmask);
  AddressMember(message, (p + "Gateway").c_str(), link.gateway);
  // Every value but true means manual addressing.
  if (const cJSON* dhcp = cJSON_GetObjectItem(message, (p + "DHCP").c_str())) link.dhcp = cJSON_IsTrue(dhcp) ? 1 : 0;
}

// The test is >= 0 because dhcp 0, a change to manual addressing, is a request as well.
bool Asked(const Plan::Link& link) {
  return !link.address.empty() || !link.netmask.empty() || !link.gateway.empty() || link.dhcp >= 0;
}

// Module side of one link, on the loop. The address comes first, so an
// address sent together with a netmask is applied with the old netmask.
void ApplyLink(Vandra_Module::T820Pro_NetworkInterface& network, NetworkInterface* link, Plan::Link& asked) {
  // Leaves `applied` false, so WriteLink writes nothing to the record for a link that does not
  // exist.
  if (link == nullptr) return;
  asked.applied = true;
  if (!asked.address.empty()) link->SetIPv4Address(asked.address);
  if (!asked.netmask.empty()) {
    {
      std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
      link->IPv4.Netmask = asked.netmask;
    }
    network.Change();
  }
  if (!asked.gateway.empty()) {
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    link->IPv4.Gateway = asked.gateway;
  }
  // The addressing mode comes last, after any address, netmask and gateway from the same message
  // have been set on the link.
  if (asked.dhcp == 1) {
    link->SetDHCP();
  } else if (asked.dhcp == 0) {
    {
      // The address is noted before SetManual, and after any new address was set, so that
      // WriteLink can store it along with the manual flag.
      std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
      asked.addressAfter = link->IPv4.Address;
    }
    link->SetManual();
  }
}

// OnLoop work for a settings message. A link nobody asked about is skipped and stays not applied;
// WiFi counts as applied once its module exists and a switch or an address was asked.
void ApplyModules(Plan& plan) {
  if (glo_NetworkInterface != nullptr) {
    if (Asked(plan.rj45)) ApplyLink(*glo_NetworkInterface, glo_NetworkInterface->RJ45, plan.rj45);
    if (Asked(plan.fiber)) ApplyLink(*glo_NetworkInterface, glo_NetworkInterface->Fiber, plan.fiber);
  }
  if (glo_wifi != nullptr && (plan.wifiSwitch >= 0 || !plan.wifiIp.empty())) {
    plan.wifiApplied = true;
    if (plan.wifiSwitch >= 0) {
      glo_wifi->ap.target = plan.wifiSwitch == 1;
      glo_wifi->ap.Change();
    }
    if (!plan.wifiIp.empty()) {
      // A switch just asked may already be starting on its worker, which
      // reads the address: it is written under the settings' lock.
      glo_wifi->ap.SetIPv4Address(plan.wifiIp);
      glo_wifi->ap.Change();
    }
  }
}

// Callers fill `out` with the stored octets first, so any octet the conversion does not write
// keeps its stored value.
void Octets(const std::string& text, int32_t (&out)[4]) { str2intarr_ipv4(text.c_str(), out); }

// Record side of one link, after the module took it.
void WriteLink(const Plan::Link& link, int (*setAddress)(const int32_t*), int (*setNetmask)(const int32_t*),
               int (*setGateway)(const int32_t*), int (*setDhcp)(int), const int32_t (&address)[4],
               const int32_t (&netmask)[4], const int32_t (&gateway)[4]) {
  // Keeps the record from claiming a change that the module never took.
  if (!link.applied) return;
  int32_t octets[4];
  if (!link.address.empty()) {
    std::memcpy(octets, address, sizeof octets);
    Octets(link.address, octets);
    setAddress(octets);
  }
  if (!link.netmask.empty()) {
    std::memcpy(octets, netmask, sizeof octets);
    Octets(link.netmask, octets);
    setNetmask(octets);
  }
  if (!link.gateway.empty()) {
    std::memcpy(octets, gateway, sizeof octets);
    Octets(link.gateway, octets);
    setGateway(octets);
  }
  // Turning DHCP on writes only the flag here; the stored address stays unless the message also
  // carried one. Turning it off stores the address before the flag.
  if (link.dhcp == 1) {
    setDhcp(1);
  } else if (link.dhcp == 0) {
    // The link's own address after the change: the new one when it took.
    std::memcpy(octets, address, sizeof octets);
    Octets(link.addressAfter, octets);
    setAddress(octets);
    setDhcp(0);
  }
}

}  // namespace

// Combines record copies read on the calling thread with a module snapshot taken on the loop, so a
// call from another thread may block for up to PanelLoopWaitSeconds.
std::string Vandra_Bridge_FrontPanel_GetMessage() {
  VLOG_200("", "Vandra_Bridge_FrontPanel_GetMessage");
  CorsConfigPara config;
  PSRDOPParameter dop;
  CorsMonitorPara monitor;
  FirmwareReadCorsConfigPara(&config);
  FirmwareReadPSRDOPParameter(&dop);
  FirmwareReadCorsMonitorPara(&monitor);
  auto snapshot = std::make_shared<Snapshot>();
  if (!OnLoop([snapshot] { Gather(*snapshot); })) *snapshot = Snapshot();
  const Snapshot& s = *snapshot;

  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "Version", "1");
  cJSON* home = cJSON_AddObjectToObject(root, "Home");
  cJSON_AddStringToObject(home, "time", Vandra::TimePoint::Now().Format_Local("yyyy-MM-dd HH:mm").c_str());
  cJSON_AddNumberToObject(home, "signalStrength", s.csq);

  cJSON* position = cJSON_AddObjectToObject(root, "Position");
  cJSON_AddStringToObject(position, "longitude", Vandra::Utilities::toString(s.longitude, 8).c_str());
  cJSON_AddStringToObject(position, "latitude", Vandra::Utilities::toString(s.latitude, 8).c_str());
  cJSON_AddStringToObject(position, "altitude", Vandra::Utilities::toString(s.altitude, 4).c_str());
  cJSON_AddStringToObject(position, "PDOP", Vandra::Utilities::toString(dop.Pdop).c_str());
  cJSON_AddStringToObject(position, "HDOP", Vandra::Utilities::toString(dop.Hdop).c_str());
  cJSON_AddNumberToObject(position, "SatCount", s.satellites);

  cJSON* network = cJSON_AddObjectToObject(root, "NetworkInterface");
  AddLink(network, "RJ45", config.AutoGetIP != 0, s.rj45, false);
  if (s.fiber.present) AddLink(network, "Fiber", config.Eth1AutoGetIP != 0, s.fiber, true);
  // Ports go out as texts, the same form PortMember requires when the panel sends them back.
  cJSON_AddStringToObject(network, "httpPort", toString(static_cast<int>(config.HttpPort)).c_str());
  cJSON_AddStringToObject(network, "ftpPort", toString(static_cast<int>(config.FtpPort)).c_str());

  cJSON* dataCall = cJSON_AddObjectToObject(root, "_4GState");
  cJSON_AddBoolToObject(dataCall, "_4gSwitch", s.dataCallEnable);
  cJSON_AddStringToObject(dataCall, "_4gIp", s.dataCallIp.c_str());

  cJSON* wireless = cJSON_AddObjectToObject(root, "WifiBtState");
  cJSON_AddBoolToObject(wireless, "workState", true);
  cJSON_AddStringToObject(wireless, "wifiIp", s.wifiIp.c_str());
  cJSON_AddBoolToObject(wireless, "wifiSwitch", s.wifiSwitch);
  cJSON_AddStringToObject(wireless, "wifiName", s.wifiName.c_str());
  cJSON_AddBoolToObject(wireless, "bltSwitch", false);
  cJSON_AddStringToObject(wireless, "bltName", "Reserved");

  cJSON* running = cJSON_AddObjectToObject(root, "RunningState");
  // Every work mode other than 1 is reported as station mode.
  cJSON_AddBoolToObject(running, "stationMode", config.WorkMode != 1);
  cJSON_AddStringToObject(running, "cpu", toString(GetCpuload()).c_str());
  cJSON_AddStringToObject(running, "sdFreeCapacity", toString(static_cast<double>(monitor.IntFreeSpace)).c_str());
  cJSON_AddBoolToObject(running, "record", s.record);
  cJSON_AddBoolToObject(running, "trans", s.trans);

  cJSON* device = cJSON_AddObjectToObject(root, "deviceInfo");
  cJSON_AddNumberToObject(device, "model", 1);
  // The record's character fields are read with their size as a limit, since a completely filled
  // field has no terminating zero.
  cJSON_AddStringToObject(device, "devicesSN", FieldText(config.SerialNum, sizeof config.SerialNum).c_str());
  cJSON_AddStringToObject(device, "sysFirmware", FieldText(config.SWVersion, sizeof config.SWVersion).c_str());

  return GetcJsonStringAndFree(root);
}

void Vandra_Bridge_FrontPanel_201(const std::string& text) {
  CorsConfigPara config;
  // Read before any change: its addresses are the starting octets that WriteLink and the WiFi
  // branch overwrite.
  FirmwareReadCorsConfigPara(&config);
  cJSON* message = cJSON_ParseWithLength(text.data(), text.size());
  if (message == nullptr) {
    VLOG_WARNING("Front panel: settings message (%zu bytes) is not JSON, ignored", text.size());
    return;
  }
  auto plan = std::make_shared<Plan>();
  // Valid JSON that is not an object leaves the plan empty, so no module or setting is touched,
  // yet the save call at the end still runs.
  if (cJSON_IsObject(message)) {
    ReadLinkMembers(message, "RJ45", plan->rj45);
    ReadLinkMembers(message, "Fiber", plan->fiber);
    plan->httpPort = PortMember(message, "httpPort");
    plan->ftpPort = PortMember(message, "ftpPort");
    plan->dataCall = SwitchMember(message, "_4gSwitch");
    plan->wifiSwitch = SwitchMember(message, "wifiSwitch");
    AddressMember(message, "wifiIP", plan->wifiIp);
  }
  cJSON_Delete(message);

  // Ports and the data-call switch are not part of this test: they are written only to the record
  // here, so a message with nothing else never waits for the loop.
  const bool modules = Asked(plan->rj45) || Asked(plan->fiber) || plan->wifiSwitch >= 0 || !plan->wifiIp.empty();
  if (modules && !OnLoop([plan] { ApplyModules(*plan); })) {
    // The loop may still run the change later; the record then follows at
    // the next settings message or the poll's write-back.
    plan->rj45.applied = plan->fiber.applied = plan->wifiApplied = false;
  }

  // The setters are passed in so that both links share one write path; each call must pair them
  // with the stored octets of the same link.
  WriteLink(plan->rj45, FirmwareSetCorsIPAddr, FirmwareSetCorsSubNetMask, FirmwareSetCorsGateWay,
            FirmwareSetCorsAutoGetIP, config.IPAddr, config.SubNetMask, config.GateWay);
  WriteLink(plan->fiber, FirmwareSetCorsEth1IPAddr, FirmwareSetCorsSubEth1NetMask, FirmwareSetCorsEth1GateWay,
            FirmwareSetCorsEth1AutoGetIP, config.Eth1IPAddr, config.Eth1SubNetMask, config.Eth1GateWay);
  if (plan->httpPort > 0) FirmwareSetCorsHttpPort(plan->httpPort);
  if (plan->ftpPort > 0) FirmwareSetCorsFtpPort(plan->ftpPort);
  if (plan->dataCall >= 0) FirmwareSetCorsPPPDialEnable(plan->dataCall);
  if (plan->wifiApplied) {
    if (plan->wifiSwitch >= 0) FirmwareSetCorsWifiWorkMode(plan->wifiSwitch);
    if (!plan->wifiIp.empty()) {
      int32_t octets[4];
      std::memcpy(octets, config.Wifi.ipAddr, sizeof octets);
      Octets(plan->wifiIp, octets);
      FirmwareSetCorsWifiIPAddr(octets);
    }
  }
  // Comes after all the setters, so one call covers everything the message changed.
  FirmwareSetCorsConfigSave(1);
}

// `length` carries the buffer's room in and the bytes written out. The text gets no terminating
// zero, so the caller must go by the length.
extern "C" void C_Vandra_Bridge_FrontPanel_GetMessage(char* buffer, int* length) {
  if (length == nullptr) return;
  // A null buffer or a room of zero or less counts as no room, so any non-empty text is refused
  // before the copy.
  const int room = buffer != nullptr && *length > 0 ? *length : 0;
  const std::string text = Vandra_Bridge_FrontPanel_GetMessage();
  // A cut object would be no JSON at all: the panel gets nothing instead.
  if (text.size() > static_cast<std::size_t>(room)) {
    VLOG_WARNING("Front panel: status message of %zu bytes does not fit in %d, not sent", text.size(), room);
    *length = 0;
    return;
  }
  std::memcpy(buffer, text.data(), text.size());
  *length = static_cast<int>(text.size());
}

// The data needs no terminating zero; the length alone marks its end, and the text is copied
// before it is parsed.
extern "C" void C_Vandra_Bridge_FrontPanel_201(const char* data, int length) {
  if (data == nullptr || length <= 0) return;
  Vandra_Bridge_FrontPanel_201(std::string(data, static_cast<std::size_t>(length)));
}

// Returns the PIN's length, 0 when there is none or it is not stored as a text, and -1 when a PIN
// exists but the buffer is null or too small. `room` must include the terminating zero: a PIN of 4
// characters needs 5, and with 4 the result is -1 and nothing is written.
extern "C" int C_Vandra_Bridge_DeviceManager_GetPanelPIN(int supervisor, char* buffer, int room) {
  if (glo_deviceManager == nullptr) return 0;
  const char* key = supervisor != 0 ? "PanelSupervisorPIN" : "PanelUserPIN";
  std::string pin;
  {
    // Held while the members are walked and the PIN is copied; the block releases it before the
    // caller's buffer is touched.
    std::lock_guard<std::recursive_mutex> guard(glo_deviceManager->Lock);
    for (const auto& member : glo_deviceManager->Parameters.Members()) {
      if (member.first != key) continue;
      if (member.second.Kind() != Vandra::JSON::String) return 0;
      pin = member.second.To<std::string>();
    }
  }
  // Both outcomes go through this variable instead of returning early, so that the wipe below runs
  // for a refused copy too.
  int result = 0;
  if (buffer == nullptr || static_cast<int>(pin.size()) + 1 > room) {
    result = pin.empty() ? 0 : -1;
  } else {
    std::memcpy(buffer, pin.c_str(), pin.size() + 1);
    result = static_cast<int>(pin.size());
  }
  // The copy is wiped before its memory goes back.
  volatile char* wipe = pin.empty() ? nullptr : &pin[0];
  // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
  // just before the string is destroyed.
  for (std::size_t i = 0; wipe != nullptr && i < pin.size(); ++i) wipe[i] = 0;
  return result;
}
