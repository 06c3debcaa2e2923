#pragma once
// The older code base's NTRIP upload: up to five server threads, one per
// configured upload (NtripServerUsr block of the configuration segment),
// each forwarding the bytes queued in its own 1 MiB ring to an NTRIP caster
// as a data source, with NTRIP 1 (SOURCE) or NTRIP 2 (POST, chunked), and
// reconnecting when the link ends. Beside it: socket keep-alive options,
// hexadecimal text decoding, opening a serial port, process-wide signal
// flags with their handlers and a help text. Linked into stationd; nothing
// in the station starts a thread or fills a ring.
//
// Contract:
// - The starter calls InitNtripServerTransInfo once, then starts
//   NtripServerTrans_Thread per upload with a pointer to a block it keeps
//   alive for the thread's life. Producers on any thread append to the ring
//   of an upload's index; only that upload's thread reads it. Every ring
//   access holds the ring's mutex; sends happen outside it.
// - A ring keeps a count of its pending bytes and never overwrites them: a
//   message that does not fit its free space is refused whole (-1) and
//   counted in `refused`.
// - A thread ends when it finds sigint_received set, or after its 20th
//   failed look-up of the caster: it then clears the enable byte of its
//   upload in the configuration segment (only that byte) and in its block.
// - A refused login (bad password, bad request, unauthorised, not
//   implemented), a missing socket or an over-long request waits a pause
//   that doubles after each such failure in a row, up to 120 s; an accepted
//   login brings it back to 5 s.
// - Console output is plain lines on standard output or standard error;
//   user name and password are never printed.
// - Process-wide effects of each thread start: unbuffered standard streams,
//   SIGPIPE ignored, `inputmode` 3.

#include <pthread.h>
#include <signal.h>

#include <cstdint>

#include "frame_header.h"
#include "shm.h"

constexpr unsigned NTRIP_SERVER_COUNT = 5;
constexpr uint32_t NTRIP_SERVER_BUF_SIZE = 1048576;
constexpr int NTRIP_SERVER_BLOCK = 1024;

// One upload's ring.
struct NtripServerTransInfo {
  unsigned char data[NTRIP_SERVER_BUF_SIZE];
  uint32_t write_index;  // next position to write
  uint32_t read_index;   // next position to read
  pthread_mutex_t mutex;
  uint8_t connected;     // 1 once the thread has connected to its caster
  int socket;            // the thread's latest caster connection
  uint32_t pending;      // bytes written and not yet read
  uint32_t refused;      // messages refused for want of room
};

extern NtripServerTransInfo NtripServerTrans[NTRIP_SERVER_COUNT];

// Output modes, numbered as the help text's -O option.
enum NtripOutputMode { NtripOut_HTTP = 1, NtripOut_RTSP = 2, NtripOut_NTRIP1 = 3, NtripOut_UDP = 4 };

// Process-wide flags, set by the handlers below; every server thread polls
// them. 0 or 1.
extern volatile sig_atomic_t sigint_received;
extern volatile sig_atomic_t sigalarm_received;
extern volatile sig_atomic_t sigpipe_received;
// 3 once a server thread has started: the data come from the rings.
extern int inputmode;
// The descriptor opened by openserial, -1 when none.
extern int gps_serial;

// The length in milliseconds of each second the threads pause (reconnect,
// look-up and socket retries, connect retries, a missing reply). Tests
// shorten it; printed texts still count seconds.
extern int NtripServerSecondMs;

// Zeroes the five rings and initialises their mutexes.
void InitNtripServerTransInfo();
// Empties ring `index` (0 to 4) and clears its connected flag and socket;
// another index changes nothing.
void ClearNtripServerBuf(unsigned index);
// Appends `length` text bytes. 0; -1 when the length is below 1 or the
// message does not fit the free space (nothing appended).
int NmeaMessageToNtripServerTransInfo(const unsigned char* text, NtripServerTransInfo* ring, int length);
// Appends header->frameLength bytes of the frame. 0 (also for a length of
// 0); -1 when it does not fit the free space (nothing appended).
int BinaryMessageToNtripTransInfo(const unsigned char* frame, const FrameHeader* header, NtripServerTransInfo* ring);
// Copies up to 1,024 pending bytes into `out` (never across the end of the
// data area) and consumes them: the count, 0 when the ring is empty.
int GetNtripServerTransData(NtripServerTransInfo* ring, unsigned char* out);

// Thread body; `arg` is the upload's NtripServerUsr block. Returns null.
void* NtripServerTrans_Thread(void* arg);
// Sends the ring's bytes to the logged-in caster until the link fails or a
// flag is set. failureLimit 0: no limit on unanswered chunks or blocked sends.
void send_receive_loop(int sock, NtripOutputMode mode, int index, uint8_t failureLimit);
// One send of the whole request: the count sent, or -1.
int send_to_caster(const char* request, int sock, int length);
// Prints the pause, waits it, clears the alarm and broken-pipe flags;
// returns the seconds waited.
int reconnect(int seconds = 5);
// Closes the socket when it is one (not -1).
void close_session(int sock);

// Linger 0, minimal send buffer, keep-alive 30 s / 15 s / 4 probes, no
// delay. The result of the last option call.
int SetSockAliveAtrribute(int sock);
// The bytes of a text of hexadecimal digit pairs, in a malloc'ed buffer the
// caller frees; null for a null text, an odd length or a character that is
// no hexadecimal digit.
unsigned char* str2hex(const char* text);
// Opens a serial device raw at the baud rate (19200 for an unknown one)
// with VMIN = blocksize and VTIME 0.2 s: the blocking descriptor, also in
// gps_serial; -1 on failure.
int openserial(const char* device, int blocksize, int baud);

void handle_sigint(int sig);
void handle_alarm(int sig);
void handle_sigpipe(int sig);
// Installs `handler` for `sig`, blocking only `sig` meanwhile, no flags.
int setup_signal_handler(int sig, void (*handler)(int));
// The help text, on standard error.
void usage(const char* prog);
