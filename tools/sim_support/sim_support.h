#pragma once
// What the project's device simulators (tools/board_simulator,
// tools/panel_simulator) share: the pseudo-terminal that stands in for the
// device's serial port, the link that puts it where the station looks, the
// clocks, and the line format of their records. Plain functions; each
// simulator is one thread and owns what these return.

#include <cstdio>
#include <string>

namespace sim_support {

double MonotonicNow();  // seconds, CLOCK_MONOTONIC
double UtcNow();        // seconds since the epoch

// A pty pair: the simulator reads and writes `master` (non-blocking) and
// keeps `slave` open itself, raw (no echo, no translation), so that the
// station may open and close the port without the pair hanging up. `path`
// is the slave's device. False with `error` when no pair can be made.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
};
bool OpenPty(Pty& pty, std::string& error);

// Makes `link` a symbolic link to `path`, replacing an older link there.
bool LinkPort(const std::string& path, const std::string& link, std::string& error);

// One record line, written out at once: monotonic seconds, UTC time with
// milliseconds, the kind and the text.
void RecordLine(std::FILE* record, const char* kind, const std::string& text);

}  // namespace sim_support
