// panel_simulator: the station's front panel on a pseudo-terminal, for
// tests and by hand. See --help.
//
// The program owns the pty pair and keeps a descriptor of the slave side
// open itself (set raw), so the station may open and close the port without
// the pair hanging up. One thread: poll on the pty, standard input and the
// control FIFO.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_panel.h"
#include "sim_support.h"

namespace {

const char* const kProgram = "panel_simulator";

// Null until main points it at the flag from CatchStopSignals, just before the loop. A signal and
// the control line "quit" both end the loop through this flag, so ReadControl must not run before
// it is set.
volatile std::sig_atomic_t* g_stop = nullptr;

constexpr std::size_t kBacklog = 256 * 1024;

// The defaults in brackets are only text: the values used come from PanelOptions, so a change
// there needs one here too.
const char kHelp[] =
    "Usage: panel_simulator [options]\n"
    "The station's front panel on a pseudo-terminal: it sends the panel's\n"
    "request frames (AA 44 12 header, payload, CRC-32), whole or in paced\n"
    "pieces, cuts the station's answers into frames and checks each one\n"
    "against the request it answers.\n"
    "\n"
    "Options:\n"
    "  --link PATH            make PATH a symbolic link to the panel port (for\n"
    "                         example <root>/dev/ttyS2); removed at exit\n"
    "  --record FILE          append one line per event: monotonic seconds, UTC\n"
    "                         time, a kind and its text (\"-\": standard output):\n"
    "                           CTRL <control line>\n"
    "                           TX <hex of the bytes written at once>\n"
    "                           RX <hex of a frame from the station>\n"
    "                           CHECK ok <answer> to <id> | fail <why> |\n"
    "                                 unsolicited sync|reboot|shutdown|restore\n"
    "  --control FIFO         also read control lines from this named pipe\n"
    "                         (made when absent)\n"
    "  --reply-timeout S      seconds an answer may take (1)\n"
    "  --format-timeout S     the same for a format request, message 9 (60)\n"
    "  --help                 this text\n"
    "\n"
    "Once ready it prints \"port <pty path>\" on standard output. Control lines\n"
    "(standard input or the FIFO):\n"
    "  send ID [HEX]          a request frame with this id and payload\n"
    "  text ID TEXT           the same with the rest of the line as payload\n"
    "                         (a settings text for message 513)\n"
    "  login TYPE [DIGITS]    message 13: user type byte, then the PIN digits\n"
    "  badcrc ID [HEX]        a request whose CRC is wrong (answer: acknowledge 0)\n"
    "  raw HEX                bytes as they stand (garbage, a frame's piece)\n"
    "  pace BYTES MS          from now on writes of at most BYTES bytes, MS\n"
    "                         milliseconds apart (pace 0 0: each frame at once)\n"
    "  wait S                 answer the counts once every answer has come or\n"
    "                         failed, or after S seconds\n"
    "  status                 answer \"sent N received N ok N fail N\n"
    "                         unsolicited N pending N\"\n"
    "  quit\n"
    "Answers expected: acknowledges to 2-9 and to a bad CRC, the sync frame to\n"
    "12, the verify frame to 13, the status reply to 256, the status text to\n"
    "512, the echo to 514. SIGINT or SIGTERM end it.\n";

// Control lines gathered from one descriptor.
struct ControlInput {
  int fd = -1;
  // Bytes after the last newline stay here until a later read completes the line.
  std::string text;
};

// Does a single read, so it must follow a poll that reported input, or a blocking console would
// hold up the loop. `open` goes false at the end of input or on a lasting error, and main then
// stops polling the descriptor.
void ReadControl(ControlInput& in, panel_sim::Panel& panel, bool& open) {
  char buffer[4096];
  const ssize_t n = read(in.fd, buffer, sizeof buffer);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
    return;
  }
  in.text.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = in.text.find('\n')) != std::string::npos;) {
    const std::string line = in.text.substr(0, nl);
    in.text.erase(0, nl + 1);
    // Handled before Panel::Control, so "quit" leaves no CTRL line in the record, and lines behind
    // it in the buffer are not run.
    if (line == "quit") {
      *g_stop = 1;
      return;
    }
    std::string answer;
    // False means an unrecognised line; bad arguments return true with an error text in `answer`.
    if (!panel.Control(line, answer)) answer = "unknown control: " + line;
    if (!answer.empty()) sim_support::PrintLine(answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, recordPath, controlPath;
  panel_sim::PanelOptions options;
  auto seconds = [](const char* name, double& target) {
    return sim_support::Number(name, "takes a number of seconds", [&target](double v) {
      // Written as a negation so that NaN is refused along with zero and negative numbers.
      if (!(v > 0)) return false;
      target = v;
      return true;
    });
  };
  const int exitCode = sim_support::ReadOptions(
      argc, argv, kProgram,
      {sim_support::Text("--link", link), sim_support::Text("--record", recordPath),
       sim_support::Text("--control", controlPath), seconds("--reply-timeout", options.replyTimeout),
       seconds("--format-timeout", options.formatTimeout)},
      [] { std::fputs(kHelp, stdout); });
  // A negative code means carry on; any other is the exit status.
  if (exitCode >= 0) return exitCode;

  sim_support::Pty pty;
  if (!sim_support::OpenLinkedPty(pty, link, kProgram)) return 1;
  const int master = pty.master;

  ControlInput console{STDIN_FILENO, ""};
  ControlInput fifo;
  bool madeFifo = false;
  if (!controlPath.empty()) {
    // Only a pipe made by this run is removed at exit; one that was there before is used and left
    // in place.
    if (mkfifo(controlPath.c_str(), 0600) == 0) madeFifo = true;
    else if (errno != EEXIST) {
      std::fprintf(stderr, "panel_simulator: cannot make %s: %s\n", controlPath.c_str(), std::strerror(errno));
      return 1;
    }
    // Open for writing as well, so that the pipe never reports an end when a
    // writer goes.
    fifo.fd = open(controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo.fd < 0) {
      std::fprintf(stderr, "panel_simulator: cannot open %s: %s\n", controlPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  std::FILE* record = nullptr;
  if (recordPath == "-") {
    record = stdout;
  } else if (!recordPath.empty()) {
    record = std::fopen(recordPath.c_str(), "ab");
    if (record == nullptr) {
      std::fprintf(stderr, "panel_simulator: cannot open %s: %s\n", recordPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  panel_sim::Panel panel(options, record);

  // Signals are caught before the port line goes out, so a script that waits for that line may
  // stop the program at once and still have the link and the pipe removed.
  g_stop = &sim_support::CatchStopSignals();
  sim_support::PrintLine("port " + pty.path);

  std::string out;  // bytes the pty has not taken yet
  bool consoleOpen = true;
  bool fifoOpen = fifo.fd >= 0;
  char buffer[65536];
  // Each turn moves what is due into `out`, writes what the pty takes, then sleeps until there is
  // input or something is due.
  while (!*g_stop) {
    std::string answer;
    panel.Poll(out, answer);
    if (!answer.empty()) sim_support::PrintLine(answer);
    sim_support::WritePending(master, out, kBacklog);
    // POLLOUT is asked for only while bytes wait, or a writable pty would wake poll at once on
    // every turn. poll skips a descriptor of -1, which is how a closed console drops out.
    pollfd fds[3] = {{master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                     {consoleOpen ? console.fd : -1, POLLIN, 0},
                     {fifoOpen ? fifo.fd : -1, POLLIN, 0}};
    // The cast drops the fraction and the extra millisecond makes up for it: 0.0124 s gives 12 + 1
    // = 13 ms. Without it the loop would wake just too early and spin with a timeout of 0.
    const int timeout = static_cast<int>(panel.NextDue(1.0) * 1000.0) + 1;
    // A signal interrupts poll; going back to the top tests the stop flag.
    if (poll(fds, 3, timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) panel.Receive(buffer, static_cast<std::size_t>(n));
    }
    // A console pipe whose writer has gone can report POLLHUP without POLLIN. The read then
    // returns 0 and closes the console; if the event were ignored, poll would return at once on
    // every turn.
    if (consoleOpen && (fds[1].revents & (POLLIN | POLLHUP))) ReadControl(console, panel, consoleOpen);
    if (fifoOpen && (fds[2].revents & POLLIN)) ReadControl(fifo, panel, fifoOpen);
  }
  if (!link.empty()) unlink(link.c_str());
  if (madeFifo) unlink(controlPath.c_str());
  if (record != nullptr && record != stdout) std::fclose(record);
  if (fifo.fd >= 0) close(fifo.fd);
  close(pty.slave);
  close(master);
  return 0;
}
