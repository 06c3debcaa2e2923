// Translators of the host links (eth0, eth1, Wi-Fi) and of the connectivity
// services (data call, monitoring platform, NTRIP client and caster).
#include "VandraBridge_Links.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "Datacall.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "NetworkInterface.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "T820Pro_NetworkInterface.h"
#include "VandraBridge_TransRows.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "WifiModule.h"
#include "shm.h"
#include "shm_accessors.h"

using Vandra_Module::NetworkInterface;
using VandraBridge_Trans::FieldText;

namespace VandraBridge_Links {

std::string IPv4Text(const int* octets) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  return text;
}

// Zero groups are written out, never shortened to "::", so the text always has 39 characters:
// 0x2001, 0xDB8 begin as "2001:0DB8:".
std::string IPv6Text(const unsigned short* groups) {
  char text[64];
  std::snprintf(text, sizeof text, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", groups[0], groups[1], groups[2],
                groups[3], groups[4], groups[5], groups[6], groups[7]);
  return text;
}

bool ParseIPv4(const std::string& text, int* octets) {
  int value[4];
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &value[0], &value[1], &value[2], &value[3], &rest) != 4) return false;
  for (int v : value)
    if (v < 0 || v > 255) return false;
  std::memcpy(octets, value, sizeof value);
  return true;
}

}  // namespace VandraBridge_Links

namespace {

using VandraBridge_Links::IPv4Text;
using VandraBridge_Links::IPv6Text;

// Whether an IPv6 field holds an address: an unset one is all zeros.
bool IPv6Set(const unsigned short* groups) {
  for (int i = 0; i < 8; ++i)
    if (groups[i] != 0) return true;
  return false;
}

// Cuts a text to 31 characters into a 32-byte field, NUL-filled.
void PutText(char (&field)[32], const std::string& text) {
  // Clearing the whole field first removes the tail of a longer earlier text, and the last byte
  // stays NUL even when the text is cut.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() < sizeof field - 1 ? text.size() : sizeof field - 1);
}

}  // namespace

void VandraBridge_ShareMemoryChange_Network_ConfigChange(Vandra_Module::T820Pro_NetworkInterface* network) {
  if (network == nullptr) return;
  VLOG_200("", "cAutoSwitchInterface_Sharememory2Modules 111");
  std::unique_ptr<CorsConfigPara> config(new CorsConfigPara());
  FirmwareReadCorsConfigPara(config.get());
  VLOG_200("", "cAutoSwitchInterface_Sharememory2Modules 222");
  {
    // Both links are edited under one hold of the table lock, so another holder of it never sees
    // eth0 updated and eth1 not yet. The scope ends before Change is called.
    std::lock_guard<std::recursive_mutex> guard(NetworkInterface::TableLock());
    if (NetworkInterface* rj45 = network->RJ45) {
      // Must come before the test of IPv4.Method: the record's static address, gateway, DNS and
      // MTU are applied only if the link is manual after this call.
      rj45->SetDHCP(config->AutoGetIP != 0);
      if (rj45->IPv4.Method == NetworkInterface::Manual) {
        const std::string netmask = IPv4Text(config->SubNetMask);
        rj45->SetIPv4Address(IPv4Text(config->IPAddr), netmask);
        rj45->SetIPv4Gateway(IPv4Text(config->GateWay), netmask);
        VLOG_200("", "cAutoSwitchInterface_Sharememory2Modules 333");
        rj45->SetIPv4DNS(IPv4Text(config->DnsServer1));
        rj45->IPv4.DNSServer2 = IPv4Text(config->DnsServer2);
        rj45->SetMTU(config->MTU);
      }
      rj45->IPv6.Method = config->AutoGetIPV6 != 0 ? NetworkInterface::DHCP : NetworkInterface::Manual;
      // An unset record (every group 0) asks for no address: nothing runs,
      // and the link keeps what it has.
      if (IPv6Set(config->LocalNet6.IPV6Addr))
        rj45->SetIPv6Address(IPv6Text(config->LocalNet6.IPV6Addr), config->LocalNet6.MaskLen);
      // Stored even when the address is unset; an empty record then gives eight groups of "0000".
      rj45->IPv6.Gateway = IPv6Text(config->LocalNet6.GateWay);
    }
    if (NetworkInterface* fiber = network->Fiber) {
      fiber->SetDHCP(config->Eth1AutoGetIP != 0);
      if (fiber->IPv4.Method == NetworkInterface::Manual) {
        const std::string netmask = IPv4Text(config->Eth1SubNetMask);
        fiber->SetIPv4Address(IPv4Text(config->Eth1IPAddr), netmask);
        fiber->SetIPv4Gateway(IPv4Text(config->Eth1GateWay), netmask);
        // The Fiber link's servers are only stored in its fields. SetIPv4DNS is called for eth0
        // alone, which leaves the resolver to that link.
        fiber->IPv4.DNSServer1 = IPv4Text(config->Eth1DnsServer1);
        fiber->IPv4.DNSServer2 = IPv4Text(config->Eth1DnsServer2);
      }
    }
  }
  network->Change();
}

// The block is read and turned into texts on the calling thread; the new thread works on copies,
// since the block is gone once this function returns. It does keep a pointer to the access point,
// so the module must outlive that thread.
void VandraBridge_ShareMemoryChange_T860Wifi_ConfigChange(Vandra_Module::WifiModule* wifi) {
  if (wifi == nullptr) return;
  WifiCfg block;
  std::memset(&block, 0, sizeof block);
  FirmwareReadCorsWifiCfg(&block);
  const bool wanted = block.workMode == 1;
  VLOG_200("", "wifi->Enable == %d", wanted ? 1 : 0);
  const bool newSSID = block.localSSID[0] != 0 && block.localSSID[0] != ' ';
  const std::string ssid = FieldText(block.localSSID);
  const std::string address = IPv4Text(block.ipAddr);
  const std::string passphrase = FieldText(block.passWord);
  Vandra_Module::WifiModule::AP* ap = &wifi->ap;
  // The access point is driven only under the toggle's mutex; its settings
  // are read and written through their own lock, as the panel does.
  Vandra::Thread::Creat([ap, wanted, newSSID, ssid, address, passphrase] {
    std::lock_guard<std::mutex> guard(ap->mutex);
    // Starts from the current settings, so a value not assigned here, such as the SSID when the
    // field is blank, goes back unchanged. The result of Replace decides below whether a running
    // access point must restart.
    Vandra_Module::WifiModule::AP::Values values = ap->Read();
    if (newSSID) values.SSID = ssid;
    values.IPv4Address = address;
    values.Passphrase = passphrase;
    const bool edited = ap->Replace(values);
    // The SSID comes from the record, so control bytes are escaped before they reach the log.
    VLOG_200("", "wifi->ssid == %s", Vandra::Utilities_String::EscapeControlBytes(values.SSID).c_str());
    VLOG_200("", "wifi->IP == %s", address.c_str());
    ap->target = wanted;
    // Wanted and stopped starts it; wanted, running and edited restarts it; wanted, running and
    // unchanged does nothing. The flag takes the result of AP_Start, so after a failed start the
    // next call with the access point wanted tries again.
    if (wanted && (!ap->current || edited)) {
      ap->current = ap->owner->AP_Start();  // stops what runs first
    } else if (!wanted && ap->current) {
      ap->owner->AP_Stop();
      ap->current = false;
    }
  });
}

void VandraBridge_CheckShareMemoryChange_MQTT_Platform_DidEvozazo(Vandra_Module::MQTT_Platform_DidEvozazo* monitor) {
  if (monitor == nullptr) return;
  std::unique_ptr<CorsConfigPara> config(new CorsConfigPara());
  FirmwareReadCorsConfigPara(config.get());
  const bool enable = config->MQTTEnable != 0;
  // Both sides go through the same FieldText conversion that the assignments below use, so values
  // taken once compare equal on the next call. Without this test Change would run on every call.
  const bool changed = monitor->Enable != enable || monitor->Host != FieldText(config->MQTTHost) ||
                       monitor->Port != config->MQTTPort || monitor->ClientID != FieldText(config->MQTTClientID) ||
                       monitor->Username != FieldText(config->MQTTUsername) ||
                       monitor->Password != FieldText(config->MQTTPassword);
  if (!changed) return;
  VLOG_200("", "VandraBridge geomqtt Config Change!");
  monitor->Enable = enable;
  monitor->Host = FieldText(config->MQTTHost);
  monitor->Port = config->MQTTPort;
  monitor->ClientID = FieldText(config->MQTTClientID);
  monitor->Username = FieldText(config->MQTTUsername);
  monitor->Password = FieldText(config->MQTTPassword);
  monitor->Change();
}

// Unlike the monitoring platform's translator, this one compares nothing: each call overwrites the
// settings and runs Change, so it should be called only when the block has changed.
void VandraBridge_ShareMemoryChange_NtripClient_ConfigChange(Vandra_Module::NtripClient* client) {
  if (client == nullptr) return;
  VLOG_200("", "VandraBridge_ShareMemoryChange_NtripClient_ConfigChange");
  NtripClientUsr block;
  // Zeroed first, so whatever the read does not fill counts as disabled, port 0 and empty text.
  std::memset(&block, 0, sizeof block);
  FirmwareReadCorsNtripClientUsr(&block);
  client->Enable = block.ClientEnable != 0;
  client->Host = FieldText(block.CasterAddr);
  client->Port = block.ServerPort;
  client->MountPoint = FieldText(block.MountPoint);
  client->Username = FieldText(block.UserName);
  client->Password = FieldText(block.UserPwd);
  client->Change();
}

void VandraBridge_ShareMemoryChange_NtripCaster_ConfigChange(Vandra_Module::NtripCaster* caster) {
  if (caster == nullptr) return;
  NtripCasterUsr block;
  std::memset(&block, 0, sizeof block);
  // The second argument picks the caster block; only block 1 is carried into this module.
  FirmwareReadCorsNtripCasterUsr(&block, 1);
  caster->Enable = block.ClientEnable != 0;
  caster->Port = block.CasterPort;
  caster->Username = FieldText(block.UserName);
  caster->Password = FieldText(block.UserPwd);
  caster->Change();
}

void VandraBridge_ShareMemoryChange_datacall_ConfigChange(Vandra_Module::Datacall* datacall) {
  if (datacall == nullptr) return;
  PPPDialConfig block;
  std::memset(&block, 0, sizeof block);
  FirmwareReadCorsPPPDialConfig(&block);
  datacall->Enable = block.Enable != 0;
  datacall->APN_Name = FieldText(block.APN);
  datacall->APN_Username = FieldText(block.UserName);
  datacall->APN_Password = FieldText(block.PassWord);
  datacall->AutoReboot = block.AutoReboot != 0;
  datacall->Change();
}

// The opposite direction to the translator above: here the module is the source and the record the
// target.
void VandraBridge_SetToShareMemoryChange_Datacall(Vandra_Module::Datacall* datacall) {
  if (datacall == nullptr) return;
  PPPDialConfig dial;
  std::memset(&dial, 0, sizeof dial);
  // The block is read before it is changed, so fields not set below go back as they were read.
  // Enable is one of them: the record's switch is not overwritten from the module.
  FirmwareReadCorsPPPDialConfig(&dial);
  PutText(dial.APN, datacall->APN_Name);
  PutText(dial.UserName, datacall->APN_Username);
  PutText(dial.PassWord, datacall->APN_Password);
  dial.AutoReboot = datacall->AutoReboot ? 1 : 0;
  FirmwareSetCorsPPPDialConfig(&dial);

  EC20Status status;
  std::memset(&status, 0, sizeof status);
  FirmwareReadCorsEC20Status(&status);
  // Only the low byte is kept: 31 stays 31, while -1 would be stored as 255.
  status.EC20sqValue = static_cast<uint8_t>(datacall->CSQ.load() & 0xff);
  status.EC20simStatus = datacall->SIM_OK ? 1 : 0;
  // A disabled call gives 0 whatever the other flags say, and switching (1) outranks connected
  // (2). An enabled call that is neither keeps the state just read from the record.
  if (!datacall->Enable)
    status.EC20dialStatus = 0;
  else if (datacall->Switching)
    status.EC20dialStatus = 1;
  else if (datacall->Connected)
    status.EC20dialStatus = 2;
  int address[4] = {0, 0, 0, 0};
  if (!VandraBridge_Links::ParseIPv4(datacall->GetIP(), address)) std::memset(address, 0, sizeof address);
  std::memcpy(status.EC20IpAddr, address, sizeof address);
  FirmwareSetCorsEC20Status(&status);
}
