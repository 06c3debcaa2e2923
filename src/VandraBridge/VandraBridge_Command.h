#pragma once
// Seam `board_command`: the board-command door of the older code base. The
// older code base's threads (control loop, firmware upload, start-up, the
// network loop) and the loop thread's board configurators queue their board
// commands through this one function, which hands them to the GNSS module.
//
// A test program of the older code base replaces it with the recording
// stand-in of tests/support (BoardCommandRecorder): the test reads back the
// exact lines the code under test asked for, without a GNSS module, a board
// link or an event loop. The stand-in takes its place at link time, so
// VandraBridge_Command.cpp defines this function and nothing else.

extern "C" {

// Queues `command` (a zero-terminated text, taken literally, never as a
// format) as one board command on the GNSS module, which appends "\r\n" and
// sends its queued commands to the board one at a time. A line end at the
// very end of the text is taken off; a text holding a CR, LF or other
// control byte inside is refused whole (logged), so it never reaches the
// board as several commands. Before the GNSS module is published the
// command is logged and dropped. Safe from any thread; no failure is
// reported.
void VandraBridge_gnssModule_SendCommand(const char* command);

}  // extern "C"
