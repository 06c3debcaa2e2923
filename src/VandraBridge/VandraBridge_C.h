#pragma once
// The start-up's plain functions that the older code base calls by their
// unmangled names to reach the modules. Declarations only: the start-up
// defines them once it has published its module pointers, and every thread
// of the older code base may call them after that.

extern "C" {

// Queues `command` (a zero-terminated text, taken literally, never as a
// format) as one board command on the GNSS module, which appends "\r\n" and
// sends its queued commands to the board one at a time. Safe from any
// thread; no failure is reported.
void VandraBridge_gnssModule_SendCommand(const char* command);

}  // extern "C"
