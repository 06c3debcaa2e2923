#pragma once
// The start-up's plain functions that the older code base calls by their
// unmangled names to reach the modules. Declarations only: the start-up
// defines them once it has published its module pointers, and every thread
// of the older code base may call them after that.

extern "C" {

// Queues `command` (a zero-terminated text, taken literally, never as a
// format) as one board command on the GNSS module, which appends "\r\n" and
// sends its queued commands to the board one at a time. A line end at the
// very end of the text is taken off; a text holding a CR, LF or other
// control byte inside is refused whole (logged), so it never reaches the
// board as several commands. Safe from any thread; no failure is reported.
void VandraBridge_gnssModule_SendCommand(const char* command);

// Hands the GNSS module's board port to the board firmware upload: the link
// puts the board in command mode, then stops writing queued commands and
// corrections, and every chunk it reads goes to the upload's reply path.
// Nothing sets the port back (the host reboots after an upload). Called
// from the upload thread; returns once the mode command is on its way.
void Vandra_Bridge_GNSSModule_SetUpgradePort(void);

// The process-wide FTP push error flag: the recording channels' push raises
// it to 1 when the upload of a closed file fails; the e-mail alerts read it
// and, once they have reported the failure, store 0. One atomic integer,
// safe from any thread.
int Vandra_Bridge_FTP_Error_Flag_Get(void);
void Vandra_Bridge_FTP_Error_Flag_Set(int value);

// The front panel's status message (message 512), a minified JSON text:
// on entry *length is the room in `buffer`; the text is copied whole,
// without terminator, and *length becomes its length. A text longer than
// the room is not copied at all (*length 0, logged): a cut object would be
// no JSON. Runs on the calling thread (the station control loop's).
void C_Vandra_Bridge_FrontPanel_GetMessage(char* buffer, int* length);

// Applies the front panel's settings message (message 513): exactly
// `length` bytes of `data`, no terminator needed. Runs on the calling thread
// (the station control loop's).
void C_Vandra_Bridge_FrontPanel_201(const char* data, int length);

// The front-panel PIN kept in the device identity's "Parameters": member
// "PanelSupervisorPIN" when `supervisor` is non-zero, else "PanelUserPIN".
// Copies its text with a terminating zero into `buffer` (`room` bytes) and
// returns its length; 0 when the member is absent or not a text, -1 when it
// does not fit. Any thread. The PIN is a secret: never logged.
int C_Vandra_Bridge_DeviceManager_GetPanelPIN(int supervisor, char* buffer, int room);

// Reboot of the host: logs "Reboot!!! <reason>", has the log and the
// recording files flushed (at once on the event-loop thread, else handed to
// the loop and awaited up to 5 s), sends the front panel its reboot frame,
// waits 5 s on the calling thread, syncs the disks and starts the host's
// reboot (a failed "reboot" is logged); then returns, and the caller goes on
// until the reboot ends the process. Any thread.
void Vandra_Bridge_Reboot(const char* reason);

// The same for a shutdown request ("Shutdown!!! <reason>", the panel's
// shutdown frame); it too ends in the host's reboot. Any thread.
void Vandra_Bridge_Shutdown(const char* reason);

// Factory restore: resets the settings files and the board's station
// settings (the device identity survives), writes 2 into the monitor
// record's restore byte and reboots with the reason "Web Resume Config".
// Any thread.
void VandraBridge_Restore(const char* reason);

// The descriptor of the GNSS module's board link (-1 without one).
int VandraBridge_GNSSModule_Get_Uart_fd(void);

// Hands the board port to the OEM firmware upload (port state "upgrade"):
// the link stops sending commands and corrections. Any thread.
void Vandra_Bridge_GNSSModule_SetUpgradePort(void);

// Re-adds the default route through "RJ45", "Fiber" or "Mobile". Any thread.
void Vandra_Bridge_NetworkInterface_ForceTo(const char* link);

// Blocks, in the calling thread, every signal but SIGINT, SIGKILL, SIGTERM
// and SIGCONT; every thread of the older code base calls it first.
void Vandra_Bridge_Signal_Block(void);

// 1 when the latest reachability check over the Mobile link succeeded.
int Vandra_Bridge_MobileMonitor_Connected(void);

// 1 on the newer model (product "T860Pro" or "BD-T860Pro").
int VandraBridge_isT860Pro(void);

// Does nothing; kept for the older code base's name table.
void C_Vandra_Bridge_GNSS_Upgrade(void);

}  // extern "C"
