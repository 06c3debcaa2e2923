#pragma once
// The plain functions through which the older code base and the start-up's
// subscriptions reach the modules: plain arguments (zero-terminated texts,
// byte buffers, integers), each forwarding to one operation of a published
// module (VandraBridge.h). They are called only after the start-up
// publication; a module the model lacks is null and each function checks
// for it. Most carry unmangled names, so the older code base calls them by
// name (it includes them through VandraBridge_C.h).
//
// Two seams live here, each a group of functions that a test program
// replaces at link time with a recording stand-in of tests/support (so such
// a program needs nothing else of VandraBridge_Plain.cpp):
// - `network_link` (NetworkBridgeRecorder): the Mobile link's reachability
//   and the forced default route, so the data call's tests choose what the
//   network monitor answers and read back which route they asked for,
//   without a network module or a change to the host's routes.
// - `upgrade_port` (UpgradeBridgeRecorder): the switch of the board port to
//   the firmware upload, so the upload's tests run against a loader
//   simulator on a pty without a GNSS module.

#include <string>
#include <vector>

namespace Vandra_Module {
class T820Pro_DataRecord;
}  // namespace Vandra_Module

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

extern "C" {

// The descriptor of the GNSS module's board link (-1 without one).
int VandraBridge_GNSSModule_Get_Uart_fd(void);

// Seam `upgrade_port`. Hands the GNSS module's board port to the board
// firmware upload (port state "upgrade"): the link puts the board in command
// mode, then stops writing queued commands and corrections, and every chunk
// it reads goes to the upload's reply path. Nothing sets the port back (the
// host reboots after an upload). Called from the upload thread; returns
// once the mode command is on its way.
void Vandra_Bridge_GNSSModule_SetUpgradePort(void);

// Seam `network_link`. Re-adds the default route through "RJ45", "Fiber" or
// "Mobile". Any thread.
void Vandra_Bridge_NetworkInterface_ForceTo(const char* link);
// Seam `network_link`. 1 when the latest reachability check over the Mobile
// link succeeded.
int Vandra_Bridge_MobileMonitor_Connected(void);

// Blocks, in the calling thread, every signal but SIGINT, SIGKILL, SIGTERM
// and SIGCONT; every thread of the older code base calls it first.
void Vandra_Bridge_Signal_Block(void);

// 1 on the newer model (product "T860Pro" or "BD-T860Pro").
int VandraBridge_isT860Pro(void);

// Does nothing; kept for the older code base's name table.
void C_Vandra_Bridge_GNSS_Upgrade(void);

}  // extern "C"
