// The one-second poll of the shared records and the upgrade progress hook.
#include "VandraBridge_Poll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "DataRecord.h"
#include "Datacall.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "NetworkInterface.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "T820Pro_NetworkInterface.h"
#include "TCPTransmission.h"
#include "Upgrade.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Com1.h"
#include "VandraBridge_DataRecord.h"
#include "VandraBridge_Links.h"
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_NtripServer.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_PollCopies.h"
#include "VandraBridge_Station.h"
#include "VandraBridge_TCP.h"
#include "VandraBridge_TransRows.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "WifiModule.h"
#include "shm.h"
#include "shm_accessors.h"

namespace {

using VandraBridge_Trans::FieldText;

constexpr int kChannels = kPollChannels;
constexpr const char* kUpgradeDir = "/brimlab/test/tmp";
constexpr const char* kFtpTree = "/brimlab/test/pub";

PollState& State() { return VandraBridge_PollCopies(); }

template <class T>
bool Differs(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) != 0;
}

template <class T>
void Zero(T& block) {
  std::memset(static_cast<void*>(&block), 0, sizeof(T));
}

// Reads a block compared whole; when it differs from `previous` it becomes
// the previous copy and the answer is true. The translators read the block
// again themselves.
template <class T>
bool BlockChanged(int (*read)(T*), T& previous) {
  T now;
  Zero(now);
  read(&now);
  if (!Differs(now, previous)) return false;
  previous = now;
  return true;
}

// What the constellation settings tell the board.
std::array<int32_t, 7> BoardSystems(const Vandra_Module::GNSS_Module::SatelliteSystemControl& s) {
  return {s.GPS_Enable, s.BD2_Enable, s.BD3_Enable, s.Glonass_Enable, s.Galileo_Enable, s.QZSS_Enable, s.MaskAngle};
}

// The satellite systems and the mask angle into the GNSS module.
void SatelliteSystems(Vandra_Module::GNSS_Module* gnss, Vandra_Module::T820Pro_DeviceManager* deviceManager) {
  PollState& s = State();
  const uint8_t mask = static_cast<uint8_t>(FirmwareReadCorsSatSysCtrlEnable());
  const uint8_t angle = static_cast<uint8_t>(FirmwareReadCorsMaskAngle() & 0xff);
  if (mask == s.OriSysCtrlFlag && angle == s.OriCorsMaskAngle) return;
  VLOG_200("", "VandraBriged 卫星系统启用性修改 %d", mask);
  if (gnss != nullptr) {
    auto& systems = gnss->satelliteSystem;
    const auto before = BoardSystems(systems);
    systems.GPS_Enable = (mask & 0x01) != 0;
    systems.BD2_Enable = (mask & 0x02) != 0;
    systems.BD3_Enable = (mask & 0x02) != 0;
    systems.Glonass_Enable = (mask & 0x04) != 0;
    systems.Galileo_Enable = (mask & 0x08) != 0;
    systems.QZSS_Enable = (mask & 0x10) != 0;
    systems.MaskAngle = angle;
    Vandra::JSON parameters;
    if (deviceManager != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(deviceManager->Lock);
      parameters = deviceManager->Parameters;  // a copy: the look-up below would add the member
    }
    VLOG_200("", "Parameters: %s", parameters.dumpMinify().c_str());
    Vandra::JSON& member = parameters["BeiDouOnly"];
    VLOG_200("", "BeiDouOnly: %s", member.dumpMinify().c_str());
    const bool beiDouOnly = member.To<bool>();
    VLOG_200("", "BeiDouOnly: %d", beiDouOnly ? 1 : 0);
    if (beiDouOnly) {
      VLOG_200("", "VandraBriged 单北斗卫星系统启用性修改 %d", mask);
      systems.GPS_Enable = false;
      systems.Glonass_Enable = false;
      systems.Galileo_Enable = false;
      systems.QZSS_Enable = false;
    }
    // The record saying what the module holds already (the first tick
    // after a start, a web save that left these fields) changes nothing
    // on the board: the module told it at its start or its last change.
    if (BoardSystems(systems) == before) {
      VLOG_200("", "VandraBridge satellite systems and mask as the module holds them: nothing sent");
    } else {
      systems.Change();
    }
  }
  s.OriSysCtrlFlag = mask;
  s.OriCorsMaskAngle = angle;
}

// The data outputs. Returns whether any of them is enabled.
bool Outputs(const std::vector<Vandra_Module::TCPTransmission*>& tcp,
             const std::vector<Vandra_Module::NtripServer*>& ntripServers, Vandra_Module::NtripClient* ntripClient,
             Vandra_Module::NtripCaster* ntripCaster, bool first) {
  PollState& s = State();
  bool transmitting = false;
  for (int i = 0; i < kChannels; ++i) {
    EthUsr block;
    Zero(block);
    FirmwareReadCorsEthUsr(&block, i + 1);
    Vandra_Module::TCPTransmission* channel = i < static_cast<int>(tcp.size()) ? tcp[i] : nullptr;
    // On the first tick, as for the uploads, a block takes the channel over
    // only when it enables a channel that its JSON section leaves off: the
    // REST API changes a channel in its section alone, and a restart must
    // not hand it back the web side's older settings.
    const bool keepSection = first && channel != nullptr && (block.Available != 1 || channel->Enable);
    if (Differs(block, s.OriEthUsrConfig[i])) {
      if (keepSection) {
        VLOG_200("", "VandraBridge TCP[%d]: the channel keeps its JSON settings at start", i);
      } else {
        VLOG_200("", "VandraBridge_ShareMemoryChange_TCP[%d]_ConfigChange", i);
        if (channel != nullptr) VandraBridge_ShareMemoryChange_TCP_ConfigChange(channel);
      }
      s.OriEthUsrConfig[i] = block;
    }
    if (block.Available != 0) transmitting = true;
    if (channel != nullptr && channel->isOpened())
      FirmwareSetCorsEthLinkState(static_cast<unsigned char>(i + 1));
    else
      FirmwareClearCorsEthLinkState(static_cast<unsigned char>(i + 1));
  }

  // On the first tick only the enable byte counts (an upload enabled on
  // both sides keeps its JSON settings); later any edit of the block does.
  for (int k = 0; k < kChannels; ++k) {
    NtripServerUsr block;
    Zero(block);
    FirmwareReadCorsNtripServerUsr(&block, k);
    const bool changed = first ? block.ServerEnable != s.OriNtripServerUsr[k].ServerEnable
                               : Differs(block, s.OriNtripServerUsr[k]);
    if (changed) {
      VLOG_200("", "VandraBridge_ShareMemoryChange_NtripServer[%d]_ConfigChange", k);
      Vandra_Module::NtripServer* upload = k < static_cast<int>(ntripServers.size()) ? ntripServers[k] : nullptr;
      if (upload != nullptr) VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(upload, first);
    }
    s.OriNtripServerUsr[k] = block;
    if (block.ServerEnable != 0) transmitting = true;
  }

  NtripClientUsr client;
  Zero(client);
  FirmwareReadCorsNtripClientUsr(&client);
  if (first ? client.ClientEnable != s.OriNtripClientUsr.ClientEnable : Differs(client, s.OriNtripClientUsr))
    VandraBridge_ShareMemoryChange_NtripClient_ConfigChange(ntripClient);
  s.OriNtripClientUsr = client;
  if (client.ClientEnable != 0) transmitting = true;

  NtripCasterUsr caster;
  Zero(caster);
  FirmwareReadCorsNtripCasterUsr(&caster, 1);
  if (first ? caster.ClientEnable != s.oriNtripCasterConfig.ClientEnable : Differs(caster, s.oriNtripCasterConfig)) {
    VLOG_200("", "ShareMemory NtripCaster Changed");
    VandraBridge_ShareMemoryChange_NtripCaster_ConfigChange(ntripCaster);
  }
  s.oriNtripCasterConfig = caster;
  if (caster.ClientEnable != 0) transmitting = true;
  return transmitting;
}

// The recording channels.
void Recording(const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords, bool first) {
  PollState& s = State();
  char stationID[16] = {};
  FirmwareReadCorsStationID(stationID);
  const bool idChanged = std::strncmp(stationID, s.OriStationID, sizeof stationID) != 0;
  for (int k = 0; k < kChannels; ++k) {
    RecUsrConfig record;
    Zero(record);
    FirmwareReadCorsRecUsrConfig(&record, k);
    RecUsrFtpConfig push;
    Zero(push);
    FirmwareReadCorsRecUsrFtpConfig(&push, static_cast<unsigned char>(k + 1));
    const bool availableChanged = record.Available != s.OriRecUsr[k].Available;
    const bool pushChanged = Differs(push, s.OriftpCfg[k]);
    // After the first tick any other edit of the block counts as well; the
    // push block inside it is looked at on its own.
    RecUsrConfig rest = record, restBefore = s.OriRecUsr[k];
    Zero(rest.RecPushConfig);
    Zero(restBefore.RecPushConfig);
    const bool otherChanged = !first && Differs(rest, restBefore);
    // The push alone: the recording goes on with its open file.
    const bool pushOnly = !first && pushChanged && !availableChanged && !idChanged && !otherChanged;
    Vandra_Module::T820Pro_DataRecord* channel = k < static_cast<int>(dataRecords.size()) ? dataRecords[k] : nullptr;
    // On the first tick, as for the data channels and uploads, a channel
    // enabled in its JSON section keeps it: a REST change made just before
    // a stop may not have reached the web side's record yet.
    const bool keepSection = first && channel != nullptr && channel->Enable;
    if (keepSection && (availableChanged || pushChanged || idChanged)) {
      VLOG_200("", "VandraBridge Record[%d]: the channel keeps its JSON settings at start", k);
    } else if (pushOnly) {
      VLOG_200("", "VandraBridge_ShareMemoryChange_Record[%d]_FTP_ConfigChange", k);
      if (channel != nullptr) VandraBridge_ShareMemoryChange_DataRecord_PushChange(channel);
    } else if (availableChanged || pushChanged || idChanged || otherChanged) {
      if (availableChanged) VLOG_200("", "VandraBridge_ShareMemoryChange_Record[%d]_ConfigChange", k);
      if (pushChanged) VLOG_200("", "VandraBridge_ShareMemoryChange_Record[%d]_FTP_ConfigChange", k);
      if (idChanged) VLOG_200("", "ShareMemory StationID Changed");
      if (channel != nullptr) VandraBridge_ShareMemoryChange_DataRecord_ConfigChange(channel);
    }
    s.OriRecUsr[k] = record;
    s.OriftpCfg[k] = push;
  }
  std::memcpy(s.OriStationID, stationID, sizeof stationID);
}

// Four octets of an address text into the record through `set`; false when
// the text is not a dotted address.
bool AddressOctets(const std::string& text, int32_t (&octets)[4]) {
  int parsed[4];
  if (!VandraBridge_Links::ParseIPv4(text, parsed)) return false;
  for (int i = 0; i < 4; ++i) octets[i] = parsed[i];
  return true;
}

// DHCP write-back: the link's current address, netmask and gateway.
void WriteBackLink(Vandra_Module::NetworkInterface* link, bool fiber) {
  std::string address, netmask, gateway;
  {
    std::lock_guard<std::recursive_mutex> guard(Vandra_Module::NetworkInterface::TableLock());
    address = link->IPv4.Address;
    netmask = link->IPv4.Netmask;
    gateway = link->IPv4.Gateway;
  }
  int32_t a[4], m[4], g[4];
  if (!AddressOctets(address, a) || !AddressOctets(netmask, m) || !AddressOctets(gateway, g)) {
    VLOG_200("", fiber ? "Eth1IPAddr error" : "IPAddr error");
    return;
  }
  if (fiber) {
    FirmwareSetCorsEth1IPAddr(a);
    FirmwareSetCorsSubEth1NetMask(m);
    FirmwareSetCorsEth1GateWay(g);
  } else {
    FirmwareSetCorsIPAddr(a);
    FirmwareSetCorsSubNetMask(m);
    FirmwareSetCorsGateWay(g);
  }
  VLOG_200("", fiber ? "Eth1IPAddr:%d.%d.%d.%d" : "IPAddr:%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  VLOG_200("", fiber ? "Eth1SubNetMask:%d.%d.%d.%d" : "SubNetMask:%d.%d.%d.%d", m[0], m[1], m[2], m[3]);
  VLOG_200("", fiber ? "Eth1GateWay:%d.%d.%d.%d" : "GateWay:%d.%d.%d.%d", g[0], g[1], g[2], g[3]);
}

// DHCP addresses written back, a changed network applied.
void Network(Vandra_Module::T820Pro_NetworkInterface* network) {
  PollState& s = State();
  LocalNetConfig local;
  Zero(local);
  FirmwareReadCorsLocalNetConfig(&local);
  FirmwareReadCorsConfigPara(&s.corsSysConfig);
  const CorsConfigPara& now = s.corsSysConfig;
  const CorsConfigPara& before = s.OriCorsSysConfig;
  const bool hasFiber = network != nullptr && network->Fiber != nullptr;
  if (network != nullptr && network->RJ45 != nullptr && now.AutoGetIP == 1) WriteBackLink(network->RJ45, false);
  if (hasFiber && now.Eth1AutoGetIP == 1) WriteBackLink(network->Fiber, true);

  bool changed = Differs(local, s.OriLocalNetUsr) || now.AutoGetIP != before.AutoGetIP;
  if (hasFiber) {
    changed = changed || now.Eth1AutoGetIP != before.Eth1AutoGetIP ||
              std::memcmp(now.Eth1IPAddr, before.Eth1IPAddr, sizeof now.Eth1IPAddr) != 0 ||
              std::memcmp(now.Eth1SubNetMask, before.Eth1SubNetMask, sizeof now.Eth1SubNetMask) != 0 ||
              std::memcmp(now.Eth1GateWay, before.Eth1GateWay, sizeof now.Eth1GateWay) != 0 ||
              std::memcmp(now.Eth1DnsServer1, before.Eth1DnsServer1, sizeof now.Eth1DnsServer1) != 0;
  }
  if (!changed) return;
  VLOG_200("", "Net Change");
  VandraBridge_ShareMemoryChange_Network_ConfigChange(network);
  s.OriLocalNetUsr = local;
  s.OriCorsSysConfig = s.corsSysConfig;
}

// Base start and stop, rover mode.
void StationMode(Vandra_Module::GNSS_Module* gnss) {
  const int workMode = FirmwareReadCorsWorkMode();
  if (workMode == 1) {
    FirmwareSetCorsRoverState(0);
    const int state = FirmwareReadCorsStationState();
    if (state == 0 || state == 1) {
      VLOG_200("", "VandraBridge 手动基站启动");
      // Without a position the base did not start: the record says stopped.
      const bool base = VandraBridge_SetStation();
      FirmwareSetCorsStationState(base ? 2 : 4);
      FirmwareSetCorsStationMode(base ? 1 : 3);
      FirmwareSetCorsConfigSave(1);
    }
    if (FirmwareReadCorsStationState() == 3) {
      VLOG_200("", "VandraBridge 手动基站停止");
      // A rover already told the board so: nothing is sent twice.
      if (gnss != nullptr && !gnss->station.IsRover()) gnss->station.SetRover();
      FirmwareSetCorsStationState(4);
      FirmwareSetCorsStationMode(3);
      FirmwareSetCorsConfigSave(1);
    }
  }
  if (workMode == 2 && FirmwareReadCorsRoverState() == 0) {
    VLOG_200("", "VandraBriged 手动移动站模式%d", 0);
    if (gnss != nullptr && !gnss->station.IsRover()) gnss->station.SetRover();
    FirmwareSetCorsStationState(0);
    FirmwareSetCorsRoverState(1);
  }
}

// A firmware upgrade asked for by the web side. The package runs
// on the runner's own thread, so board data, outputs and recording go on.
void UpgradeRequest(Vandra_Module::Upgrade* upgrade) {
  if (upgrade == nullptr) return;
  const int request = FirmwareReadCorsUpdateState();
  if (request != 1) return;
  const Vandra_Module::Upgrade::Ticket ticket = upgrade->Claim(Vandra_Module::Upgrade::ClaimRule::IdleOnly);
  if (ticket == 0) return;
  VLOG_200("", "VandraBridge 升级标记 %d", request);
  FirmwareSetCorsCBUProgress(0);
  if (!upgrade->Start(ticket, kUpgradeDir, "process")) upgrade->Release(ticket);
}

// The FTP connection test. The file to send is created afresh
// (exclusively, never through a link) and removed once the upload ended.
void FtpTest() {
  PollState& s = State();
  FirmwareReadCorsMonitorPara(&s.mnt);
  if (s.mnt.FTPTestFlag != 1) return;
  const std::string host = FieldText(s.mnt.FTPTestHost);
  const int port = s.mnt.FTPTestPort;
  const std::string user = FieldText(s.mnt.FTPTestUsername);
  const std::string password = FieldText(s.mnt.FTPTestPassword);
  VLOG_200("", "FTP TEST %s", Vandra::Utilities_String::EscapeControlBytes(host).c_str());
  VLOG_200("", "FTP TEST %d", port);
  VLOG_200("", "FTP TEST %s", Vandra::Utilities_String::EscapeControlBytes(user).c_str());
  std::string local = Vandra::SysPath("/tmp/Test.txt.XXXXXX");
  const int fd = mkstemp(&local[0]);
  bool ready = fd >= 0;
  if (ready) {
    static const char kText[] = "Test\n";
    ready = write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
    close(fd);
    if (!ready) unlink(local.c_str());
  }
  if (ready) {
    Vandra::Thread::Creat([host, port, user, password, local] {
      Vandra::SyncStream::FTPClient::UploadFile(host, port, user, password, local, "/Test.txt");
      unlink(local.c_str());
    });
  } else {
    VLOG_ERROR("FTP TEST: the test file could not be created (%s)", std::strerror(errno));
  }
  FirmwareSetCorsFTPTestFlag(0);
}

// Who may write into the FTP tree. Never world-writable: owner and
// group (the FTP service's) in login mode 0, owner only in mode 1.
void FtpLoginMode() {
  PollState& s = State();
  const int mode = FirmwareReadCorsFtpLoginMode();
  if (mode == s.OldFtpLogin) return;
  s.OldFtpLogin = mode;
  VLOG_200("", "FtpLogin Change! %d", mode);
  Vandra::SystemCommand::Spawn({"chmod", "-R", mode == 1 ? "755" : "775", Vandra::SysPath(kFtpTree)});
}

// The second ping target over the mobile link.
void PingTarget(Vandra_Module::T820Pro_NetworkInterface* network) {
  PollState& s = State();
  int32_t ping[4] = {};
  FirmwareReadCorsPingIPAddr(ping);
  if (std::memcmp(ping, s.OldPingIp, sizeof ping) == 0) return;
  VLOG_200("", "PingIp Change!");
  if (network != nullptr) network->SetPingIp(VandraBridge_Links::IPv4Text(ping));
  std::memcpy(s.OldPingIp, ping, sizeof ping);
}

}  // namespace

void VandraBridge_CheckShareMemoryChange(Vandra_Module::MQTT_Platform_DidEvozazo* geomqtt,
                                         const std::vector<Vandra_Module::TCPTransmission*>& tcp,
                                         const std::vector<Vandra_Module::NtripServer*>& ntripServers,
                                         Vandra_Module::NtripClient* ntripClient,
                                         Vandra_Module::NtripCaster* ntripCaster, Vandra_Module::GNSS_Module* gnss,
                                         const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords,
                                         Vandra_Module::T820Pro_NetworkInterface* network,
                                         Vandra_Module::WifiModule* wifi,
                                         Vandra_Module::T820Pro_DeviceManager* deviceManager,
                                         Vandra_Module::Datacall* datacall, Vandra_Module::Upgrade* upgrade) {
  PollState& s = State();
  const bool first = !s.firstDone;

  VandraBridge_CheckShareMemoryChange_MQTT_Platform_DidEvozazo(geomqtt);
  SatelliteSystems(gnss, deviceManager);
  TransStaus = Outputs(tcp, ntripServers, ntripClient, ntripCaster, first) ? 1 : 0;
  Recording(dataRecords, first);
  VandraBridge_StationIDToBoard();

  FirmwareReadCorsCOM(&s.Com1Config, 2);
  if (Differs(s.Com1Config, s.OriCom1Config)) {
    VLOG_200("", "Com1Config.InterfaceMode :%d OriCom1Config.InterfaceMode :%d", s.Com1Config.InterfaceMode,
             s.OriCom1Config.InterfaceMode);
    JudgeWetherCom1ConfigChange_new(&s.Com1Config);
    s.OriCom1Config = s.Com1Config;
  }

  if (gnss != nullptr && !s.ok && !gnss->VersionLabel.empty()) {
    s.ok = true;
    char label[24] = {};
    std::memcpy(label, gnss->VersionLabel.data(), std::min<std::size_t>(gnss->VersionLabel.size(), sizeof label));
    FirmwareSetCorsQBoardVersion(label);
  }

  VandraBridge_GPGGA();
  VandraBridge_PSRDOP();
  if (gnss != nullptr) VandraBridge_M925(gnss->M925.raw);
  VandraBridge_ObsData();

  Network(network);

  if (BlockChanged(FirmwareReadCorsAntennaConfig, s.oriAntConfig)) VandraBridge_AntennaConfigChange(s.oriAntConfig);

  StationMode(gnss);
  Vandra_Bridge_Record_Refresh();
  Vandra_Bridge_Record_Refresh2();
  FirmwareSetCorsRunTime(static_cast<int>(Vandra::Utilities::GetSystemUptime()));

  if (wifi != nullptr && BlockChanged(FirmwareReadCorsWifiCfg, s.OriWifiCfg))
    VandraBridge_ShareMemoryChange_T860Wifi_ConfigChange(wifi);

  if (datacall != nullptr) {
    if (BlockChanged(FirmwareReadCorsPPPDialConfig, s.oriPPPInfo))
      VandraBridge_ShareMemoryChange_datacall_ConfigChange(datacall);
    // The block the station just wrote from the module is no edit of the
    // web side: a change made to the module elsewhere is not applied back.
    VandraBridge_SetToShareMemoryChange_Datacall(datacall);
    FirmwareReadCorsPPPDialConfig(&s.oriPPPInfo);
  }

  UpgradeRequest(upgrade);
  FtpTest();
  FtpLoginMode();
  PingTarget(network);
  s.firstDone = true;
}

void VandraBridge_SetUpgradeProcess() {
  Vandra_Module::Upgrade* upgrade = glo_upgrade;
  if (upgrade == nullptr) return;
  switch (upgrade->GetState()) {
    case Vandra_Module::Upgrade::Idle:
      FirmwareSetCorsCBUProgress(0);
      break;
    case Vandra_Module::Upgrade::Running: {
      int percent = Vandra::Utilities::Truncate<int>(upgrade->GetProcess() * 100.0);
      FirmwareSetCorsCBUProgress(percent < 0 ? 0 : percent > 100 ? 100 : percent);
      break;
    }
    case Vandra_Module::Upgrade::Finished:
      FirmwareSetCorsCBUProgress(100);
      FirmwareSetCorsUpdateFirmware(2);
      VandraBridge_Pause(5);
      Vandra_Bridge_Reboot("Upgrade Success");
      break;
    case Vandra_Module::Upgrade::Failed:
      FirmwareSetCorsCBUProgress(255);
      FirmwareSetCorsUpdateFirmware(3);
      Vandra_Bridge_Reboot("Upgrade Failed");
      break;
  }
}
