#pragma once
// The simulated OEM board behind one port: its command language, its two
// input modes and its log schedule.
//
// In command ("compass") mode every CR/LF-ended line is a command: accepted
// ones are answered "OK!\r\nCommand accepted!\r\n", refused ones
// "Error! Invalid key word!\r\n" followed by a blank line, and the version
// request by a VERSION reply built the way the station reads it. In data
// ("auto") mode the board answers nothing: every byte is a correction,
// except the command that switches the port back to compass mode.
//
// Logs asked for with "log <port> <name> ontime <s>" come out at multiples
// of their period (scaled by `periodScale`) from the LogSource, stamped with
// the LogSource's board clock; "once" logs come out at once. Logs for other
// ports are accepted and not output. "DGPSTXID <type> <id>" sets the
// station id of the RTCM 3 messages.
//
// Every received command line, correction chunk and control action is
// written to the record with its time (monotonic seconds, then UTC). Single
// thread; the caller owns the port and the files.

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim_logs.h"

namespace board_sim {

struct BoardOptions {
  std::string portName = "COM2";
  std::string serial = "WQPH90817263";
  std::string firmware = "3.2.13.2020-05-06";
  double replyDelay = 0;    // seconds every reply waits
  double periodScale = 1;   // multiplies every log period
  bool silent = false;      // nothing goes out
  double (*clock)() = nullptr;  // UTC seconds the schedule runs on; the system's when null
};

class Board {
 public:
  Board(BoardOptions options, LogSource& logs, std::FILE* record, std::FILE* data);

  // Bytes from the station.
  void Receive(const char* bytes, std::size_t count);
  // Everything due by now: replies and logs, appended to `out`.
  void Poll(std::string& out);
  // Seconds until the next reply or log is due (at most `limit`).
  double NextDue(double limit);
  // A control line: "silent on|off", "delay <s>", "reset", "status",
  // "logs on|off" (scheduled logs go out or not; replies always do),
  // "play <file>" (the file's bytes go out as they stand, once, paced by
  // what the port takes). Returns false for a line it does not know (and
  // for a file it cannot read, with `answer` saying so).
  bool Control(const std::string& line, std::string& answer);

  bool compassMode = true;
  bool logsOn = true;

 private:
  struct Scheduled {
    double period;  // seconds, already scaled
    double due;     // UTC seconds of the next output
    bool once;
    // Which multiple of the period `due` is: each due is made from it, as
    // adding a period that no double holds exactly (0.1 s) to the time
    // drifts off the multiples over a long run.
    double multiple = 0;
  };
  struct Reply {
    double due;  // monotonic seconds
    std::string text;
  };

  void Command(const std::string& line);
  void LogCommand(const std::vector<std::string>& words, bool unlog);
  void Answer(bool accepted);
  void Queue(std::string text);
  std::string VersionReply() const;
  // The frames of log `name` at the moment `due`, added to that moment's.
  void Produce(const std::string& name, double due, std::map<double, std::vector<std::string>>& moments);
  void Record(const char* kind, const std::string& text);
  void ScanData();
  double Now() const;

  BoardOptions options;
  LogSource& logs;
  std::FILE* record;
  std::FILE* data;
  std::string line;        // command text so far
  std::string corrections; // data-mode bytes that may start a mode command
  double heldSince = 0;    // monotonic time they were kept back
  std::map<std::string, Scheduled> schedule;
  std::deque<Reply> replies;
  std::string playback;  // bytes of played files not yet handed out
};

// Clocks of the simulator.
double MonotonicNow();
double UtcNow();

}  // namespace board_sim
