// board_simulator: the station's OEM GNSS board on a pseudo-terminal, for
// tests, the run script and by hand. See --help.
//
// The program owns the pty pair. It keeps a descriptor of the slave side
// open itself (set raw), so the station may close and reopen the port (as
// it does at each probe rate) without the pair hanging up. Output to a port
// nobody reads is dropped once the pty and a backlog of some seconds of it
// are full, as on a serial line. One thread: poll on the pty and standard
// input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sim_board.h"
#include "sim_logs.h"
#include "sim_support.h"

namespace {

const char* const kProgram = "board_simulator";

// The backlog at the board's own rate; output made faster (a fast clock, a
// shorter period) keeps the same seconds of it, up to kLargestBacklog, so
// that a station held back for some seconds by a busy host loses nothing.
constexpr std::size_t kBacklog = 256 * 1024;
constexpr double kLargestBacklog = 64.0 * 1024 * 1024;

const char kHelp[] =
    "Usage: board_simulator [options]\n"
    "The station's OEM GNSS board on a pseudo-terminal: it answers the board's\n"
    "command language (probe, log/unlog, interface modes, station and antenna\n"
    "settings) and outputs the logs asked for, at the present. It is a receiver\n"
    "under a sky of its own: from a binary capture's range logs, ephemerides\n"
    "and position it makes an observation epoch at every moment asked, along\n"
    "the capture's orbits, with the ephemerides of what it observes, so that\n"
    "positions computed from its output are where the capture was made; every\n"
    "hour its sky starts again at the capture's (each satellite loses lock and\n"
    "gets a new ephemeris issue). After \"fix position\" its reference station\n"
    "messages and position logs carry that position, after \"fix none\" it\n"
    "sends no reference station message. A capture without range logs and raw\n"
    "ephemerides (RTCM 3 alone) is replayed instead, moved by one shift, in\n"
    "passes at its capture moments (a short gap between them).\n"
    "\n"
    "Options:\n"
    "  --link PATH         make PATH a symbolic link to the board port (for\n"
    "                      example <root>/dev/ttyS3); removed at exit\n"
    "  --record FILE       append every command, correction chunk and control\n"
    "                      action, one line each: monotonic seconds, UTC time,\n"
    "                      CMD|DATA|CTRL and the text (other bytes as \\xNN)\n"
    "  --data FILE         append the correction bytes received in data mode\n"
    "  --capture FILE      make the outputs from this capture (repeatable);\n"
    "                      without it from the bundled binary capture\n"
    "  --port-name NAME    the board port the station is wired to (COM2)\n"
    "  --serial TEXT       serial number in the VERSION reply (WQPH90817263)\n"
    "  --firmware TEXT     firmware version in the VERSION reply\n"
    "  --reply-delay S     answer every command S seconds late\n"
    "  --period-scale F    multiply every log period by F (tests: 0.05)\n"
    "  --clock-rate R      the board's clock starts at the present and runs R\n"
    "                      times as fast as the wall clock; log periods are\n"
    "                      periods of its clock (under its own sky only)\n"
    "  --capture-time      keep the capture's own time of week: the board's clock\n"
    "                      starts at the first capture's first observation epoch,\n"
    "                      whole weeks later (the last such moment before now), runs\n"
    "                      1/F times as fast as the wall clock, and starts the\n"
    "                      capture again a week later when it is over; positions\n"
    "                      computed from the board's output are the capture's\n"
    "  --position          print where the captures' observations were made\n"
    "                      (latitude, longitude in degrees, height above the\n"
    "                      ellipsoid in metres) and exit\n"
    "  --silent            start silent (no reply, no log)\n"
    "  --help              this text\n"
    "\n"
    "Once ready it prints \"port <pty path>\" on standard output. Lines on\n"
    "standard input control it: \"silent on\", \"silent off\", \"delay S\",\n"
    "\"reset\" (forget every log and the fixed position, back to command mode),\n"
    "\"logs off\", \"logs on\" (hold back or let out the scheduled logs),\n"
    "\"play FILE\" (send the file's bytes once, as they stand), \"status\",\n"
    "\"quit\".\n"
    "SIGINT or SIGTERM end it.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string link, recordPath, dataPath;
  std::vector<std::string> captures;
  board_sim::BoardOptions options;
  bool captureTime = false, printPosition = false;
  double clockRate = 1;
  const int exitCode = sim_support::ReadOptions(
      argc, argv, kProgram,
      {sim_support::Text("--link", link), sim_support::Text("--record", recordPath),
       sim_support::Text("--data", dataPath), sim_support::Texts("--capture", captures),
       sim_support::Text("--port-name", options.portName), sim_support::Text("--serial", options.serial),
       sim_support::Text("--firmware", options.firmware),
       sim_support::Number("--reply-delay", "takes a number of seconds",
                           [&](double v) {
                             if (!(v >= 0)) return false;
                             options.replyDelay = v;
                             return true;
                           }),
       sim_support::Number("--period-scale", "takes a factor above 0",
                           [&](double v) {
                             if (!(v > 0)) return false;
                             options.periodScale = v;
                             return true;
                           }),
       sim_support::Number("--clock-rate", "takes a factor above 0",
                           [&](double v) {
                             if (!(v > 0)) return false;
                             clockRate = v;
                             return true;
                           }),
       sim_support::Flag("--silent", options.silent), sim_support::Flag("--capture-time", captureTime),
       sim_support::Flag("--position", printPosition)},
      [] { std::fputs(kHelp, stdout); });
  if (exitCode >= 0) return exitCode;
  // One station by default: every output from one capture, as a board
  // makes all of them from its own measurements.
  if (captures.empty()) captures.push_back(BOARD_SIMULATOR_DATA "/oemv_200911218.gps");

  board_sim::LogSource logs;
  std::string error;
  if (!logs.Load(captures, error)) {
    std::fprintf(stderr, "board_simulator: %s\n", error.c_str());
    return 1;
  }
  if (printPosition) {
    double where[3];
    if (!logs.Where(where)) {
      std::fprintf(stderr, "board_simulator: no capture says where its observations were made\n");
      return 1;
    }
    std::printf("%.9f %.9f %.4f\n", where[0], where[1], where[2]);
    return 0;
  }
  std::string why;
  if (captureTime) {
    if (!logs.KeepCaptureTime(board_sim::UtcNow(), options.periodScale))
      std::fprintf(stderr, "board_simulator: no capture holds observations; the board's clock is the present\n");
  } else if (logs.SynthesiseSky(why)) {
    if (clockRate != 1) {
      logs.RunClock(board_sim::UtcNow(), clockRate);
      options.periodScale /= clockRate;
    }
  } else if (options.periodScale == 1 && !logs.ReplayAtCaptureMoments()) {
    // A scaled period outputs more often than the capture has epochs: the
    // observations then go out in turn instead.
    std::fprintf(stderr, "board_simulator: no capture holds dated observations; they are replayed in turn\n");
  }
  if (clockRate != 1 && (captureTime || !why.empty())) {
    std::fprintf(stderr, "board_simulator: --clock-rate needs a sky of the board's own (%s)\n",
                 captureTime ? "not with --capture-time" : why.c_str());
    return 2;
  }

  sim_support::Pty pty;
  if (!sim_support::OpenLinkedPty(pty, link, kProgram)) return 1;
  const int master = pty.master;

  std::FILE* record = sim_support::OpenAppend(recordPath, kProgram);
  std::FILE* data = sim_support::OpenAppend(dataPath, kProgram);
  if ((!recordPath.empty() && record == nullptr) || (!dataPath.empty() && data == nullptr)) return 1;
  board_sim::Board board(options, logs, record, data);
  const auto backlog = static_cast<std::size_t>(
      std::min(kLargestBacklog, kBacklog * std::max(1.0, 1.0 / options.periodScale)));

  volatile std::sig_atomic_t& stop = sim_support::CatchStopSignals();

  std::printf("port %s\n", pty.path.c_str());
  std::fflush(stdout);

  std::string out;       // output the pty has not taken yet
  sim_support::ControlInput control;
  bool stdinOpen = true;
  char buffer[65536];
  while (!stop) {
    board.Poll(out);
    sim_support::WritePending(master, out, backlog);
    pollfd fds[2] = {{master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    const int timeout = static_cast<int>(board.NextDue(1.0) * 1000.0) + 1;
    if (poll(fds, stdinOpen ? 2 : 1, timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) board.Receive(buffer, static_cast<std::size_t>(n));
    }
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      std::vector<std::string> lines;
      stdinOpen = control.Read(STDIN_FILENO, lines);  // without a controller it runs on
      for (const std::string& line : lines) {
        if (line == "quit") stop = 1;
        std::string answer;
        if (line != "quit" && !board.Control(line, answer) && answer.empty()) answer = "unknown control: " + line;
        if (!answer.empty()) sim_support::PrintLine(answer);
      }
    }
  }
  if (!link.empty()) unlink(link.c_str());
  if (record != nullptr) std::fclose(record);
  if (data != nullptr) std::fclose(data);
  close(pty.slave);
  close(master);
  return 0;
}
