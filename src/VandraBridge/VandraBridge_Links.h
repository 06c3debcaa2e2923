#pragma once
// The bridge's translators of the host links and the connectivity services:
// eth0/eth1 settings into the network module, the Wi-Fi block into the
// access point, the dial block into the data call (and the call's live state
// back), the monitoring-platform settings into the MQTT reporter, and the
// NTRIP client and caster 1 blocks into their modules.
//
// The one-second poll calls them on the event-loop thread, which owns the
// modules; each reads its block again from the configuration record (not the
// poll's copy) and keeps no state between calls. A null module does nothing.
// The modules run their own commands (DHCP client, ifconfig, hostapd, the
// connection manager) on their own threads where they say so.

#include <string>

namespace Vandra_Module {
class T820Pro_NetworkInterface;
class WifiModule;
class Datacall;
class MQTT_Platform_DidEvozazo;
class NtripClient;
class NtripCaster;
}  // namespace Vandra_Module

// eth0's DHCP switch, then (manual only) its address, gateway, DNS and MTU;
// eth0's IPv6 address; on a model with a Fiber link the same for eth1 (no
// resolver rewrite); then the module saves its section.
void VandraBridge_ShareMemoryChange_Network_ConfigChange(Vandra_Module::T820Pro_NetworkInterface* network);

// The Wi-Fi block into the access point: wanted state (workMode 1), SSID
// (kept when the field is empty or starts with a space), passphrase (never
// logged) and address. On a thread of its own under the toggle's mutex the
// access point is started or stopped to match, and restarted when it runs
// and its SSID, passphrase or address changed, so an edit reaches clients.
void VandraBridge_ShareMemoryChange_T860Wifi_ConfigChange(Vandra_Module::WifiModule* wifi);

// Compares the module with the record's platform block and, at the first
// difference, takes all six settings and calls the module's Change.
void VandraBridge_CheckShareMemoryChange_MQTT_Platform_DidEvozazo(Vandra_Module::MQTT_Platform_DidEvozazo* monitor);

// The client block (or caster block 1) into the module, then its Change.
void VandraBridge_ShareMemoryChange_NtripClient_ConfigChange(Vandra_Module::NtripClient* client);
void VandraBridge_ShareMemoryChange_NtripCaster_ConfigChange(Vandra_Module::NtripCaster* caster);

// The dial block into the data call, then its Change (which saves and
// switches the call on its own thread).
void VandraBridge_ShareMemoryChange_datacall_ConfigChange(Vandra_Module::Datacall* datacall);
// Every tick: the module's APN texts and auto-reboot back into the dial
// block, and its signal quality, SIM state, dial state and address into the
// modem status block of the monitor record.
void VandraBridge_SetToShareMemoryChange_Datacall(Vandra_Module::Datacall* datacall);

namespace VandraBridge_Links {
// Four octets as "%d.%d.%d.%d".
std::string IPv4Text(const int* octets);
// Eight groups as upper-case hexadecimal, four digits each, ':'-joined.
std::string IPv6Text(const unsigned short* groups);
// "%d.%d.%d.%d" with every number 0..255 and nothing after it; false
// (octets untouched) otherwise.
bool ParseIPv4(const std::string& text, int* octets);
}  // namespace VandraBridge_Links
