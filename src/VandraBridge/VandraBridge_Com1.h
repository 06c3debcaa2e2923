#pragma once
// The board's COM1 configurator: one serial-port block of the configuration
// record becomes the board command sequence that sets up the board's COM1,
// queued on the published GNSS module (partly through the board-command
// seam, VandraBridge_Command.h). It keeps no state; the one-second poll decides
// when a block is applied and calls it on the event-loop thread.

struct tag_SerialPortConfig;

// Applies one serial-port block to the board's COM1: 0 for a null block,
// 1 after the weather-instrument sequence, 2 after the baud-rate-only
// command, 3 after a full configuration.
int JudgeWetherCom1ConfigChange_new(const tag_SerialPortConfig* config);
