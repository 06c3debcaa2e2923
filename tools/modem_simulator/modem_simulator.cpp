// modem_simulator: the station's cellular modem on a pseudo-terminal, for
// tests, the sandbox and by hand. See --help.
//
// One thread: poll on the port and standard input. The program owns the
// pty pair (its slave held open, so the station may close and reopen the
// port) or, with --fd, the descriptor it inherited.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_support.h"
#include "sim_modem.h"

namespace {

constexpr std::size_t kBacklog = 1024 * 1024;
const char kProgram[] = "modem_simulator";

const char kHelp[] =
    "Usage: modem_simulator [options]\n"
    "The station's cellular modem on a pseudo-terminal. It answers the AT commands\n"
    "the station sends (AT, ATE0Q0V1, ATI;+CSUB;+CVERSION, +CPIN?, +CSQ, +CFUN?,\n"
    "+CIMI, +CGREG?/=, +CREG?/=, +COPS=3,<f>;+COPS?, +CGPADDR=1, +QGMR,\n"
    "+QENG=\"SERVINGCELL\", +CMGF, +CMGS (\"> \" prompt, body up to Ctrl-Z), +IPR?/=,\n"
    "&W, +QNVFR, +QNVFW, +CGDCONT) with \"\\r\\n<line>\\r\\n\" answers and a final\n"
    "OK, ERROR or +CME ERROR: <n>; unknown commands get ERROR.\n"
    "\n"
    "Options:\n"
    "  --link PATH      make PATH a symbolic link to the modem's port (for example\n"
    "                   <root>/dev/ttyUSB2); removed at exit\n"
    "  --record FILE    append what happens, one line each: monotonic seconds, UTC\n"
    "                   time, a kind and the text (bytes outside 0x20-0x7E as\n"
    "                   \\xNN): RX (each chunk read from the port), CMD, BODY (a\n"
    "                   message body), DATA (raw data), TX (what was sent), CTRL\n"
    "  --raw            raw byte mode, the older model's serial line (for example\n"
    "                   <root>/dev/ttyS5): the modem hears only while the port's\n"
    "                   speed equals its own rate (AT+IPR=<rate> changes it)\n"
    "  --baud N         raw mode: the modem's rate at start (115200)\n"
    "  --fd N           speak on the inherited descriptor N instead of a pty; on a\n"
    "                   SOCK_SEQPACKET socket each RX record is one write\n"
    "  --echo           echo the command bytes (ATE1; ATE0 turns it off)\n"
    "  --delay S        answer every command S seconds late\n"
    "  --silent         record commands, answer none\n"
    "  --control LINE   run a control line at start (repeatable)\n"
    "  --help           this text\n"
    "\n"
    "Once ready it prints \"port <path>\" on standard output. Control lines on\n"
    "standard input:\n"
    "  silent on|off, echo on|off, delay S, baud N\n"
    "  sim ready|pin|absent           +CPIN: READY, +CPIN: SIM PIN, +CME ERROR: 10\n"
    "  csq RSSI BER, cfun N, address TEXT, imsi TEXT, nv TEXT (+QNVFR value)\n"
    "  cgreg FORM [STAT]              +CGREG? form 1 stat; 2 mode,stat; 3 stat,lac,ci;\n"
    "                                 4 mode,stat,lac,ci; 5 mode,stat,lac,ci,act\n"
    "  operator LONG SHORT NUMERIC    the three +COPS names (\\x20 for a blank)\n"
    "  send SCRIPT                    send now, after what is being sent\n"
    "  answer COMMAND SCRIPT          answer COMMAND (exact text) with SCRIPT\n"
    "  forget [COMMAND]               drop one answer or all\n"
    "  close                          hang up the port\n"
    "  status, quit\n"
    "A SCRIPT is items separated by '|': a line to send, or @raw TEXT (no line\n"
    "end), @fill N (N bytes, no line end), @sleep S, @prompt (\"\\r\\n> \", then read\n"
    "a body up to Ctrl-Z), @data N (read N raw bytes), @close. Escapes: \\r \\n \\t\n"
    "\\\\ \\| \\xNN. Example: send +CMTI: \"SM\",3|message body\n"
    "SIGINT or SIGTERM end it.\n";

// The port's speed in baud, as the station set it on its side.
int LineSpeed(int master) {
  termios tty{};
  // 0 tells Modem::Receive to skip the speed check, so a port whose settings can't be read is
  // heard at any rate. The -1 below matches no modem rate, so bytes sent at an unlisted speed are
  // lost.
  if (tcgetattr(master, &tty) != 0) return 0;
  static const struct {
    speed_t code;
    int baud;
  } speeds[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  const speed_t code = cfgetospeed(&tty);
  for (const auto& s : speeds)
    if (s.code == code) return s.baud;
  return -1;  // a rate the modem never runs at
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, recordPath;
  std::vector<std::string> controls;
  modem_sim::ModemOptions options;
  int inherited = -1;
  // Counts, descriptors and seconds alike: any number from zero up.
  auto number = [](const char* name, std::function<void(double)> set) {
    return sim_support::Number(name, "takes a number", [set](double v) {
      // The negated test also turns away NaN.
      if (!(v >= 0)) return false;
      set(v);
      return true;
    });
  };
  const int exitCode = sim_support::ReadOptions(
      argc, argv, kProgram,
      {sim_support::Text("--link", link), sim_support::Text("--record", recordPath),
       sim_support::Texts("--control", controls),
       number("--baud", [&](double v) { options.baud = static_cast<int>(v); }),
       number("--fd", [&](double v) { inherited = static_cast<int>(v); }),
       number("--delay", [&](double v) { options.delay = v; }), sim_support::Flag("--raw", options.raw),
       sim_support::Flag("--echo", options.echo), sim_support::Flag("--silent", options.silent)},
      [] { std::fputs(kHelp, stdout); });
  if (exitCode >= 0) return exitCode;

  std::FILE* record = sim_support::OpenAppend(recordPath, kProgram);
  // A null record is an error only when a path was given; without one the modem runs unrecorded.
  if (!recordPath.empty() && record == nullptr) return 1;
  modem_sim::Modem modem(options, record);
  // Run before the port is opened, so a bad line ends the program with status 2 before any link is
  // made, and a `send` waits in the queue until the first Poll.
  for (const std::string& line : controls) {
    std::string answer;
    if (!modem.Control(line, answer)) {
      std::fprintf(stderr, "%s: unknown control: %s %s\n", kProgram, line.c_str(), answer.c_str());
      return 2;
    }
  }

  sim_support::Pty pty;
  std::string name;
  int port = inherited;
  if (inherited >= 0) {
    // Non-blocking, so that a read or write on the inherited descriptor can't hold up the single
    // thread.
    fcntl(port, F_SETFL, fcntl(port, F_GETFL) | O_NONBLOCK);
    name = "fd " + std::to_string(inherited);
  } else {
    if (!sim_support::OpenLinkedPty(pty, link, kProgram)) return 1;
    port = pty.master;
    name = pty.path;
  }

  // Caught before the port line is printed, so whoever waits for that line can send a signal at
  // once and still get the link removed. The line `quit` sets the same flag.
  volatile std::sig_atomic_t& stop = sim_support::CatchStopSignals();

  std::printf("port %s\n", name.c_str());
  // Standard output is fully buffered on a pipe, so without the flush a waiting program would not
  // see the line.
  std::fflush(stdout);

  // May be called repeatedly: port is -1 after the first time, which makes later calls return at
  // once. The loop relies on this, as closeRequested stays set once a close was asked for.
  auto hangUp = [&] {
    if (port < 0) return;
    close(port);
    if (inherited < 0) {
      // The link goes with the modem, as the device node would.
      if (!link.empty()) unlink(link.c_str());
      close(pty.slave);
    }
    port = -1;
    std::printf("closed\n");
    std::fflush(stdout);
  };

  std::string out;  // output the port has not taken yet
  sim_support::ControlInput control;
  bool stdinOpen = true;
  static char buffer[65536];
  while (!stop) {
    // Poll comes first so that its output is offered to the port before a requested close takes
    // effect in the same round. Once the port is gone, output is dropped.
    modem.Poll(out);
    if (port >= 0)
      sim_support::WritePending(port, out, kBacklog);
    else
      out.clear();
    if (modem.closeRequested) hangUp();

    // POLLOUT is asked for only while output waits; a port ready to write would otherwise wake the
    // loop at once each time.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {port, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0}};
    // The cast cuts fractions off, so 1 ms is added to avoid waking just before a step is due:
    // 0.0004 s becomes 1 ms, 1 s becomes 1001.
    const int timeout = static_cast<int>(modem.NextDue(1.0) * 1000.0) + 1;
    // Closed inputs are left out by starting past fds[0] or shortening the count; their revents
    // stay 0 from the initializer. With both closed, poll just sleeps. A signal makes it fail, and
    // the loop then tests stop.
    if (poll(fds + (stdinOpen ? 0 : 1), (stdinOpen ? 1 : 0) + (port >= 0 ? 1 : 0), timeout) < 0) continue;
    if (port >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(port, buffer, sizeof buffer);
      if (n > 0) {
        // The speed is compared only for a pty in raw mode; 0 switches the check off.
        modem.Receive(buffer, static_cast<std::size_t>(n), options.raw && inherited < 0 ? LineSpeed(port) : 0);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        sim_support::RecordLine(record, "CTRL", "the station closed the port");
        hangUp();
      }
    }
    if (stdinOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      std::vector<std::string> lines;
      stdinOpen = control.Read(STDIN_FILENO, lines);  // without a controller it runs on
      for (const std::string& line : lines) {
        // Handled here since Modem::Control doesn't know it. Lines read together with it are still
        // carried out before the loop ends.
        if (line == "quit") {
          stop = 1;
          continue;
        }
        std::string answer;
        if (!modem.Control(line, answer)) answer = "unknown control: " + line + (answer.empty() ? "" : " (" + answer + ")");
        if (!answer.empty()) {
          std::printf("%s\n", answer.c_str());
          std::fflush(stdout);
        }
      }
    }
  }
  // Covers an end by signal or `quit`, where the port may still be open and the link still there.
  hangUp();
  if (record != nullptr) std::fclose(record);
  return 0;
}
