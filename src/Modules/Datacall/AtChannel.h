#pragma once
// The one AT command channel of the process: the station's conversation
// with the command port of its cellular modem ("/dev/ttyUSB2").
//
// Contract:
// - at_open takes an opened descriptor (the channel owns it from then on;
//   at_close closes it) and starts the reader thread, which cuts the port's
//   bytes into lines and matches each to the pending command or hands it to
//   the unsolicited handler.
// - Any thread but the reader sends one command at a time and blocks until
//   the final result line, the time-out or the channel's close. A second
//   sender meanwhile is refused with -2, never queued; a send from the
//   reader thread (from a callback) is refused with -5.
// - The unsolicited handler and the reader-closed callback run on the reader
//   thread, the handler with the command lock held: it must not send. The
//   time-out callback runs on the sender's thread after the lock is
//   released. The texts handed to the handler live only during the call.
// - A reply stored in the caller's place is the caller's: at_response_free.
// - Deadlines run on the monotonic clock: the station sets the system clock
//   from the GNSS board, and a step of it must neither end a wait at once
//   nor stretch it.
// - Results are integer codes (AtResult); nothing throws.

#include <cstddef>
#include <cstdint>

// Result codes of the sending operations.
enum AtResult {
  AT_OK = 0,                       // the final line arrived; success or error is in `ok`
  AT_ERROR_WRITE = -1,             // writing to the port failed
  AT_ERROR_COMMAND_PENDING = -2,   // another command is still pending
  AT_ERROR_CHANNEL_CLOSED = -3,    // no descriptor, or the channel was closed
  AT_ERROR_TIMEOUT = -4,           // no final line before the deadline
  AT_ERROR_INVALID_THREAD = -5,    // called on the reader thread
  AT_ERROR_INVALID_RESPONSE = -6,  // success, but no line of the kind asked for
};

// Which received lines a command collects as intermediate lines.
enum AtCommandKind {
  AT_KIND_NO_RESULT = 0,   // none: every line before the final one is unsolicited
  AT_KIND_NUMERIC = 1,     // the first line that begins with a decimal digit
  AT_KIND_SINGLELINE = 2,  // the first line that begins with the prefix
  AT_KIND_MULTILINE = 3,   // every line that begins with the prefix
};

// One intermediate line of a reply (a copy, without its line end).
struct AtReplyLine {
  AtReplyLine* next;
  char* text;
};

// The reply to one command. `lines` are in arrival order once handed over.
struct AtReply {
  int ok;                // 1: the final line was a success line; 0: an error line
  char* final_line;      // the whole final line; null if none arrived
  AtReplyLine* lines;
};

// (line, second line): the second is null except for the two-line reports
// ("+CMT:", "+CDS:", "+CBM:", "+CMTI:" and the line after them).
using AtUnsolHandler = void (*)(const char* line, const char* second);
using AtCallback = void (*)();

// Attaches the channel to `fd` and starts the reader thread. 0, or -1 when
// the reader cannot be started (the descriptor is then not taken).
int at_open(int fd, AtUnsolHandler handler);
// Closes the descriptor, marks the channel closed, wakes a waiting sender
// (its result is -3) and ends the reader without its reader-closed callback.
void at_close();

// The senders. `reply` may be null (the reply is then freed here); on
// results other than 0 and -3 nothing is stored in it.
int at_send_command(const char* command, AtReply** reply);
int at_send_command_singleline(const char* command, const char* prefix, AtReply** reply);
int at_send_command_numeric(const char* command, AtReply** reply);
int at_send_command_multiline(const char* command, const char* prefix, AtReply** reply);
// Single-line kind; `pdu` is written, followed by Ctrl-Z, at the "> " prompt.
int at_send_command_sms(const char* command, const char* pdu, const char* prefix, AtReply** reply);
// Single-line kind; `data` is written after a "CONNECT" line (which ends
// nothing: the command still waits for its final line).
int at_send_command_raw(const char* command, const void* data, std::size_t length, const char* prefix,
                        AtReply** reply);
// Every sender ends here. `timeoutMsec` 0 means the default (5000 ms unless
// at_set_on_timeout changed it); the wait lasts timeout / 1000 + 1 whole
// seconds (5000 ms waits 6 s).
int at_send_command_full(const char* command, int kind, const char* prefix, const char* pdu,
                         std::int64_t timeoutMsec, AtReply** reply);

// Frees every line, the final line and the reply; null is accepted.
void at_response_free(AtReply* reply);

// `callback` runs after a command timed out (null: none); `ms`, when not 0,
// becomes the default time-out.
void at_set_on_timeout(AtCallback callback, std::int64_t ms);
// `callback` runs when the reader ends on its own (end of file, read error);
// it then marks the channel closed first. Null: none, and a reader that
// ends leaves the channel open (commands end by their time-out).
void at_set_on_reader_closed(AtCallback callback);

// The channel's log (and the modem queries'): "[MM-DD_hh:mm:ss:mmm] " and
// the message, one line on standard output, cut at 4096 bytes.
void logd(const char* format, ...) __attribute__((format(printf, 1, 2)));
