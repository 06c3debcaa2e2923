#pragma once
// The modem status queries on top of the AT channel: opening the modem's
// command port, and one standard 3GPP query each for the SIM, the signal,
// the radio, the packet-domain registration, the operator and the context
// address, each returning the one number its caller needs and logging what
// it read (through the channel's logd, console only).
//
// Contract:
// - Plain functions over the one channel of the process. Queries run on any
//   thread but the channel's reader; one that meets another thread's
//   pending command fails for that round (the channel refuses it with -2).
// - Every query frees its reply on every path and reports failure as -1
//   (getSimState: 2; getOperator: 0 with its message).
// - The close-on-failure callbacks (installed only by Rild_Test1) close the
//   channel and wake waitForClose.

#include <cstddef>

// Opens `path` (through the system root) for reading and writing, retrying
// once a second without limit, makes it a raw 115200-baud port, attaches
// the channel with onUnsolicited and returns the descriptor.
int serial_open(const char* path);

// "AT+CPIN?": 1 when the SIM reports READY; 2 for any other state and on failure.
int getSimState();
// "AT+CSQ": the signal quality as the modem reports it (99: not known), or -1.
int getSignalStrength();
// "AT+CFUN?": the functionality level, or -1.
int getRadioState();
// "AT+CGREG?": the registration state (stat) from any of its five forms, or -1.
int getRegistrationState();
// The long, short and numeric operator names, logged; always 0.
int getOperator();
// "AT+CGPADDR=1": the context number, with the address text in `buffer`
// (of `size` bytes: 46 hold an IPv6 text); -1 with `buffer` empty on
// failure, also when the address would not fit.
int getRemoteIP(char* buffer, std::size_t size);

// The channel's unsolicited handler: logs the line (and the second one).
void onUnsolicited(const char* line, const char* second);
// Close-on-failure callbacks: log, at_close, mark closed, wake waitForClose.
void onATReaderClosed();
void onATTimeout();
// Blocks until a close-on-failure callback closed the channel.
void waitForClose();
// SIGCHLD handler: reaps every finished child without blocking.
void clean_up_child_process(int signal);
// Diagnostic sequence on "/dev/ttyUSB2": installs the callbacks (15 s
// time-out), opens the port, sends the probe commands and queries, then
// waits for the channel to close.
void Rild_Test1();
int Rild_Test2(int value);
