#pragma once
// Seam `power`: every way the station ends. Reboot, shutdown and factory
// restore flush the log and the recording files, tell the front panel,
// pause and end in the host's "reboot"; the older code base (control loop,
// upgrades, data call) and the REST API ask for them by these unmangled
// names, from any thread. The pauses go through the pause seam
// (VandraBridge_Pause.h).
//
// A test program of those callers replaces all three with the recording
// stand-in of tests/support (PowerBridgeRecorder): each call is recorded and
// returns at once, so a test can see that a reboot was asked for, and why,
// without rebooting the host it runs on. The stand-in takes their place at
// link time, so VandraBridge_Power.cpp defines these three functions and
// nothing else.

extern "C" {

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

}  // extern "C"
