/*
 * Asks the modem for its status with AT commands and reduces each answer to one number. A query
 * sends its command through the channel, lets the tokenizer cut the answer up in place, copies out
 * what it needs and then frees the reply, because the text pointers lead into that reply. Opening
 * the port clears a closed flag, which the close callbacks set again under a mutex to wake
 * waitForClose.
 */
#include "ModemQueries.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "AtChannel.h"
#include "AtChannelSeams.h"
#include "AtTok.h"
#include "Vandra_Sysroot.h"

namespace {

// Guarded by s_state_mutex: 1 once a callback has closed the channel, 0 again after serial_open.
int s_closed = 0;
std::mutex s_state_mutex;
std::condition_variable s_state_cond;

// The answer line of a query that ended with success, or null.
char* AnswerLine(int err, const AtReply* reply) {
  // Callers do not test for this null themselves; they pass it on and at_tok_start reports the
  // failure.
  if (err != AT_OK || reply == nullptr || reply->ok == 0 || reply->lines == nullptr) return nullptr;
  return reply->lines->text;
}

void MarkClosed() {
  std::lock_guard<std::mutex> lock(s_state_mutex);
  s_closed = 1;
  s_state_cond.notify_all();
}

// The first `count` numbers (1 or 2) of a single-line answer, or -1.
int FirstNumber(const char* function, const char* command, const char* prefix, int count) {
  AtReply* reply = nullptr;
  const int err = at_send_command_singleline(command, prefix, &reply);
  char* cursor = AnswerLine(err, reply);
  int first = -1, second = -1;
  // With a count of 2 the second number must read as well, although it is only logged: "+CSQ:
  // 20,99" gives 20, while "+CSQ: 20" gives -1.
  const bool ok = at_tok_start(&cursor) == 0 && at_tok_nextint(&cursor, &first) == 0 &&
                  (count < 2 || at_tok_nextint(&cursor, &second) == 0);
  at_response_free(reply);
  if (!ok) {
    logd("%s return error", function);
    return -1;
  }
  if (count < 2)
    logd("%s %d", function, first);
  else
    logd("%s %d, %d", function, first, second);
  return first;
}

}  // namespace

int serial_open(const char* path) {
  if (path == nullptr) return -1;
  const std::string device = Vandra::SysPath(path);
  int fd;
  // The port of a modem that is still starting appears later.
  while ((fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    logd("open device %s error for %s", path, std::strerror(errno));
    at_sleep_ms(1000);
  }
  termios tty{};
  // A path that is not a terminal fails here and is used with its settings unchanged.
  if (tcgetattr(fd, &tty) == 0) {
    cfmakeraw(&tty);
    tty.c_lflag = 0;
    cfsetispeed(&tty, B115200);
    cfsetospeed(&tty, B115200);
    tcsetattr(fd, TCSANOW, &tty);
  }
  logd("open device %s correctly", path);
  // Drops bytes queued before the channel attaches, so that old text is not taken for an answer.
  tcflush(fd, TCIOFLUSH);
  const int err = at_open(fd, onUnsolicited);
  if (err < 0) logd("AT error %d on at_open", err);
  std::lock_guard<std::mutex> lock(s_state_mutex);
  // Without this reset, waitForClose would return at once because of an earlier close.
  s_closed = 0;
  return fd;
}

int getSimState() {
  AtReply* reply = nullptr;
  const int err = at_send_command_singleline("AT+CPIN?", "+CPIN:", &reply);
  char* line = AnswerLine(err, reply);
  char* cursor = line;
  if (at_tok_start(&cursor) < 0) {
    logd("%s return error", __func__);
    at_response_free(reply);
    return 2;
  }
  std::printf("line: %s\n", line);
  std::fflush(stdout);
  while (*cursor == ' ') ++cursor;
  // The whole rest of the line must match: "+CPIN: READY" gives 1, "+CPIN: SIM PIN" gives 2.
  const int state = std::strcmp(cursor, "READY") == 0 ? 1 : 2;
  at_response_free(reply);
  logd("%s %d", __func__, state);
  return state;
}

int getSignalStrength() { return FirstNumber(__func__, "AT+CSQ", "+CSQ:", 2); }

int getRadioState() { return FirstNumber(__func__, "AT+CFUN?", "+CFUN:", 1); }

int getRegistrationState() {
  AtReply* reply = nullptr;
  const int err = at_send_command_singleline("AT+CGREG?", "+CGREG:", &reply);
  char* cursor = AnswerLine(err, reply);
  int commas = -1;
  int mode = -1, stat = -1, lac = -1, cid = -1, networkType = -1;
  // The commas are counted before a field is read, because the tokenizer overwrites them with zero
  // bytes as it goes.
  bool ok = at_tok_start(&cursor) == 0 && at_tok_charcounter(cursor, ",", &commas) == 0;
  if (ok) {
    // The fields by the form the modem chose (its "+CGREG=" mode).
    switch (commas) {
      case 0:
        ok = at_tok_nextint(&cursor, &stat) == 0;
        break;
      case 1:
        ok = at_tok_nextint(&cursor, &mode) == 0 && at_tok_nextint(&cursor, &stat) == 0;
        break;
      // Two commas mean the form without the mode: stat, lac and cid.
      case 2:
        ok = at_tok_nextint(&cursor, &stat) == 0 && at_tok_nexthexint(&cursor, &lac) == 0 &&
             at_tok_nexthexint(&cursor, &cid) == 0;
        break;
      // For 2,1,"1A2B","01C3D4E5" there are three commas: mode 2, stat 1, lac 0x1A2B (logged as
      // 6699) and cid 0x1C3D4E5. A fourth comma adds the network type.
      case 3:
      case 4:
        ok = at_tok_nextint(&cursor, &mode) == 0 && at_tok_nextint(&cursor, &stat) == 0 &&
             at_tok_nexthexint(&cursor, &lac) == 0 && at_tok_nexthexint(&cursor, &cid) == 0 &&
             (commas == 3 || at_tok_nexthexint(&cursor, &networkType) == 0);
        break;
      default:
        ok = false;
        break;
    }
  }
  at_response_free(reply);
  if (!ok) {
    logd("%s return error", __func__);
    return -1;
  }
  logd("%s stat=%d, lac=%d, cid=%X, networkType=%X", __func__, stat, lac, static_cast<unsigned>(cid),
       static_cast<unsigned>(networkType));
  return stat;
}

int getOperator() {
  AtReply* reply = nullptr;
  const int err =
      at_send_command_multiline("AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?", "+COPS:", &reply);
  // These point into the reply's lines, so they must be logged before the reply is freed.
  const char* names[3] = {nullptr, nullptr, nullptr};
  int lines = 0;
  bool ok = err == AT_OK && reply != nullptr && reply->ok != 0;
  for (AtReplyLine* line = ok ? reply->lines : nullptr; line != nullptr; line = line->next, ++lines) {
    // Further lines are still counted, so a fourth one makes the final test for exactly three
    // fail.
    if (lines >= 3) continue;
    char* cursor = line->text;
    int skip;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &skip) < 0) {
      ok = false;
      break;
    }
    // A line such as "+COPS: 0" ends after the mode. That is no error; the name stays null and is
    // logged as empty text.
    if (!at_tok_hasmore(&cursor)) continue;
    if (at_tok_nextint(&cursor, &skip) < 0) {
      ok = false;
      break;
    }
    if (!at_tok_hasmore(&cursor)) continue;
    char* name = nullptr;
    if (at_tok_nextstr(&cursor, &name) < 0) {
      ok = false;
      break;
    }
    names[lines] = name;
  }
  if (ok && lines == 3)
    logd("%s %s, %s, %s", __func__, names[0] ? names[0] : "", names[1] ? names[1] : "", names[2] ? names[2] : "");
  else
    logd("requestOperator must not return error when radio is on");
  at_response_free(reply);
  return 0;
}

int getRemoteIP(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    logd("%s return error", __func__);
    return -1;
  }
  // Emptied first, so that each later failure leaves an empty text behind.
  buffer[0] = '\0';
  AtReply* reply = nullptr;
  const int err = at_send_command_singleline("AT+CGPADDR=1", "+CGPADDR:", &reply);
  char* cursor = AnswerLine(err, reply);
  int context = -1;
  char* address = nullptr;
  const bool ok = at_tok_start(&cursor) == 0 && at_tok_nextint(&cursor, &context) == 0 &&
                  at_tok_nextstr(&cursor, &address) == 0 && address != nullptr && std::strlen(address) < size;
  if (ok) {
    std::memcpy(buffer, address, std::strlen(address) + 1);
    logd("%s %s", __func__, buffer);
  } else {
    logd("%s return error", __func__);
  }
  at_response_free(reply);
  return ok ? context : -1;
}

void onUnsolicited(const char* line, const char* second) {
  logd("%s %s", __func__, line);
  if (second != nullptr) logd("%s %s", __func__, second);
}

void onATReaderClosed() {
  logd("AT channel closed");
  // The channel is closed before the flag is set, so a thread woken from waitForClose finds
  // at_close already done.
  at_close();
  MarkClosed();
}

void onATTimeout() {
  logd("AT channel timeout; closing");
  at_close();
  MarkClosed();
}

void waitForClose() {
  std::unique_lock<std::mutex> lock(s_state_mutex);
  // The condition covers a close that came before the wait as well as a spurious wake-up.
  s_state_cond.wait(lock, [] { return s_closed != 0; });
}

void clean_up_child_process(int) {
  const int saved = errno;
  // Several children that finish close together may raise a single signal, hence the loop.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  // Restored so that the code the signal interrupted still sees its own errno.
  errno = saved;
}

void Rild_Test1() {
  struct sigaction action {};
  action.sa_handler = clean_up_child_process;
  // Interrupted system calls are restarted where the system allows it, and a child that merely
  // stops raises no signal.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);

  // Installed before the port opens, so that a failure of the first command already reaches them.
  at_set_on_reader_closed(onATReaderClosed);
  at_set_on_timeout(onATTimeout, 15000);
  serial_open("/dev/ttyUSB2");

  // Turns the echo off and textual result codes on before the queries that parse answers.
  at_send_command("ATE0Q0V1", nullptr);
  AtReply* reply = nullptr;
  // The identity lines appear in the channel's log; nothing keeps them.
  at_send_command_multiline("ATI;+CSUB;+CVERSION", "", &reply);
  at_response_free(reply);
  // Mode 2 makes the modem add the location fields, which getRegistrationState then reads as lac
  // and cid.
  at_send_command("AT+CGREG=2", nullptr);
  at_send_command("AT+CREG=2", nullptr);

  getRadioState();
  getSignalStrength();
  getRegistrationState();
  getOperator();
  waitForClose();
}

int Rild_Test2(int value) { return value; }
