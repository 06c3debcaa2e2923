#pragma once
// The simulated cellular modem behind one port: the AT commands the
// station's modem code sends, answered as a modem of that class answers
// them, and a small script language for everything else a test needs.
//
// Commands end at CR (a LF is ignored); "AT" commands may chain extended
// ones with ';' ("AT+COPS=3,0;+COPS?"). Answer lines go out as
// "\r\n<line>\r\n"; the final line is "OK", "ERROR" or "+CME ERROR: <n>".
// In raw mode (a plain serial line) the modem listens only while the
// port's speed equals its own rate ("AT+IPR=<rate>" changes it after the OK).
//
// Scripts (answers of "answer", the "send" control): items separated by
// '|', each a line to send, or one of
//   @raw TEXT   TEXT exactly, no line end      @fill N   N bytes, no line end
//   @sleep S    pause S seconds                 @prompt   "\r\n> ", then read a
//   @data N     read N bytes of raw data                  message body up to Ctrl-Z
//   @close      hang up the port
// with the escapes \r \n \t \\ \| \xNN in any text.
//
// Every received chunk (RX), command (CMD), message body (BODY), raw data
// (DATA), output (TX) and control action (CTRL) goes to the record with
// its time. Single thread; the caller owns the port and the record file.

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace modem_sim {

struct ModemOptions {
  bool raw = false;     // a plain serial line: the line speed matters
  bool echo = false;    // echo received command bytes
  int baud = 115200;    // raw mode: the modem's own rate
  double delay = 0;     // seconds before every answer
  bool silent = false;  // record commands, answer none
};

class Modem {
 public:
  Modem(ModemOptions options, std::FILE* record);

  // Bytes from the station; `lineSpeed` is the port's speed in baud (0 when
  // the port has none, as a socket).
  void Receive(const char* bytes, std::size_t count, int lineSpeed);
  // Everything due by now, appended to `out`.
  void Poll(std::string& out);
  // Seconds until something is due (at most `limit`).
  double NextDue(double limit) const;
  // A control line (see the program's --help). False for one it does not
  // know; `answer` gets what to print.
  bool Control(const std::string& line, std::string& answer);

  bool closeRequested = false;

 private:
  struct Step {
    enum Kind { Line, Raw, Fill, Sleep, Prompt, Data, Close, Rate } kind;
    std::string text;
    double value = 0;
  };
  enum class Await { Nothing, Body, RawData };

  void Command(const std::string& command);
  bool Basic(const std::string& body, std::size_t& pos, std::vector<Step>& steps, std::string& final);
  bool Extended(const std::string& command, std::vector<Step>& steps, std::string& final);
  bool Script(const std::string& text, std::vector<Step>& steps, std::string& error) const;
  std::string RegistrationLine() const;
  void Record(const char* kind, const std::string& text);

  ModemOptions options;
  std::FILE* record;
  std::map<std::string, std::string> overrides;  // command -> script
  std::deque<Step> steps;                        // what is being sent
  std::deque<std::string> commands;              // commands waiting for the running script
  std::string line;                              // command bytes so far
  std::string echoed;                            // echo not yet sent
  double wakeAt = 0;                             // end of a running @sleep (monotonic)
  Await await = Await::Nothing;
  std::size_t awaitCount = 0;
  std::string awaited;

  // The modem's state.
  std::string sim = "ready";  // ready, pin, absent
  int rssi = 23, ber = 99;
  int cfun = 1;
  int cgregForm = 2;  // 1 stat; 2 mode,stat; 3 stat,lac,ci; 4 mode,stat,lac,ci; 5 ... ,act
  int cgregMode = 0;
  int cgregStat = 1;
  int cregMode = 0;
  int copsFormat = 0;
  std::string operatorNames[3] = {"Simulated Mobile", "SimMobile", "00101"};
  std::string address = "10.64.1.2";
  std::string imsi = "001010123456789";
  std::string operatorNv = "01";
  int messages = 0;
};

}  // namespace modem_sim
