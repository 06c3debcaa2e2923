#pragma once
// The configuration bridge's start-up half and the module pointers it
// publishes, with the plain functions of the start-up that carry ordinary
// (C++) names. The unmangled ones the older code base calls by name are in
// VandraBridge_C.h.
//
// The start-up wiring runs on the main thread, before the event loop starts:
// VandraBridge_InitShareMemory first of all (segments created, configuration
// record loaded), then, once every module is built, VandraBridge_SetToShareMemory
// (identity and monitoring settings merged, pointers published). The
// pointers are written there once and only read afterwards, from the loop
// thread and from the older code base's threads; a module the model lacks is
// published as null and every function here checks for it.

#include <string>
#include <vector>

namespace Vandra_Module {
class MQTT_Platform_DidEvozazo;
class TCPTransmission;
class NtripServer;
class NtripClient;
class NtripCaster;
class GNSS_Module;
class T820Pro_DataRecord;
class T820Pro_NetworkInterface;
class WifiModule;
class T820Pro_DeviceManager;
class Datacall;
class Upgrade;
}  // namespace Vandra_Module

// Published module pointers (null until the merge, and for a module the
// model lacks).
extern Vandra_Module::MQTT_Platform_DidEvozazo* glo_geomqtt;
extern Vandra_Module::GNSS_Module* glo_gnss;
extern Vandra_Module::T820Pro_NetworkInterface* glo_NetworkInterface;
extern std::vector<Vandra_Module::T820Pro_DataRecord*> glo_dataRecords;
extern Vandra_Module::WifiModule* glo_wifi;
extern Vandra_Module::T820Pro_DeviceManager* glo_deviceManager;
extern Vandra_Module::Datacall* glo_datacall;
extern Vandra_Module::Upgrade* glo_upgrade;

// Creates or attaches the configuration, monitor and NMEA segments, in this
// order (a failure ends the process), then loads the configuration record
// from the settings files: config_Read's result.
int VandraBridge_InitShareMemory();

// The start-up merge, once, after every module is built and before the poll
// is armed: the device identity takes its serial number and version from the
// configuration record; the record takes the monitoring platform's settings
// and the product, edition and BeiDou-only flag of the identity; on the
// "Zudadi" and "WP57" editions the default station id and the recording
// channels' observer and agency names are blanked. The record is written
// back whole and the module pointers published. Lists hold channel i+1 at
// index i.
void VandraBridge_SetToShareMemory(Vandra_Module::MQTT_Platform_DidEvozazo* geomqtt,
                                   const std::vector<Vandra_Module::TCPTransmission*>& tcp,
                                   const std::vector<Vandra_Module::NtripServer*>& ntripServers,
                                   Vandra_Module::NtripClient* ntripClient, Vandra_Module::NtripCaster* ntripCaster,
                                   Vandra_Module::GNSS_Module* gnss,
                                   const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords,
                                   Vandra_Module::T820Pro_NetworkInterface* network, Vandra_Module::WifiModule* wifi,
                                   Vandra_Module::T820Pro_DeviceManager* deviceManager,
                                   Vandra_Module::Datacall* datacall, Vandra_Module::Upgrade* upgrade);

// The data records' failed-push callback: raises the FTP error flag to 1.
void VandraBridge_FTP_Error_Flag_Set_Error();
// Start-up: every channel's failed push prints "FTP推送失败邮件报警" and
// raises the flag, which the e-mail thread reports and clears. Runs on the
// push threads, so it touches nothing of the event loop.
void VandraBridge_InstallFTPPutAlert(const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords);

// One complete RTCM 3 frame to the monitoring platform, dropped when no
// platform module is published or it is disabled. Loop thread.
void Vandra_Bridge_MQTT_Send_RTCM(const std::string& frame);

// A raw chunk read from the board, for the OEM firmware upload's reply ring:
// taken only while the board link is handed to the upload and the monitor
// record's OEM update byte is 1. A chunk longer than 10 bytes is also logged
// and dumped to the console. Loop thread (the raw-data subscription).
void Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(const char* data, int length);
// The same without the port-state condition; nothing calls it.
void Vandra_Bridge_GNSSModule_RecvUartMessage(const char* data, int length);

// Web-application start, once, from the start-up wiring before the loop: a
// waiting payload ("/brimlab/test/tmp/root", else "/brimlab/test/root") is
// installed as the web application (owner-writable only), then
// "/etc/init.d/web" is started in a child process.
void Vandra_Bridge_Init_Java();

// Pulse on the OEM board's reset line (GPIO 7): output, low, 2 s, high.
void Vandra_Bridge_Reboot_QBoard();

// Test seams of reboot, shutdown, restore and the board reset.
namespace VandraBridge_Seams {
// Every pause of those functions goes through this (seconds); null restores
// the real sleep.
void SetSleep(void (*sleeper)(double seconds));
// How long a reboot from another thread waits for the loop to run its file
// flush (5 s by default).
void SetFlushWait(double seconds);
}  // namespace VandraBridge_Seams
