#pragma once
// The station control's NTRIP source-table fetch. When the web side asks for
// the caster's stream list (source-table byte 1 in the monitor record), the
// start-up's source-table manager starts NtripClientRecv_Thread with its own
// copy of the configured client block; the thread fetches the caster's
// source table over TCP, saves the raw answer in "/brimlab/test/source.txt"
// (under the system root), puts up to 200 stream names into the monitor
// record and writes 4; the manager then ends the thread with
// DestroyNtripClientThread and writes 2. A pass that fails (no port, name
// not resolved, connection refused, nothing sent, a setting holding a
// control byte) still ends in 4, with an empty list and a log line; the
// saved file stays. In its stream mode (client enabled, no list asked for)
// the same thread passes a caster's correction stream to the board port.
//
// Also here: the list extraction, the Base64 and URL encoders, and the
// option, URL and serial-port functions of a stand-alone form of the client,
// which nothing in the station calls.
//
// Threads: the fetch thread is joinable and is created and ended by the
// manager thread only; it can be cancelled at any blocking point. The fetch
// socket is closed exactly once, by whichever side gets to it first. The
// encoders, the extraction and the chunk decoder keep no shared state
// (encodeurl and geturl excepted: process-wide buffers, one thread).
// Credentials are never printed or logged.

#include <pthread.h>
#include <termios.h>

#include <cstdint>

#include "shm.h"

// Base64 (standard alphabet, "=" padding, no line breaks) of user, ':' and
// password into `out`: at most size - 1 characters, then a terminating NUL
// when there is room for it (size > 0). Returns the full encoded length, a
// multiple of 4, also when `out` cut the text. With an empty user and an
// empty password the text is empty (0). Null texts count as empty.
int encode(char* out, int size, const char* user, const char* password);

// Percent-encodes every byte other than letters, digits, '-', '_' and '.'
// (two lower-case hexadecimal digits) into a process-wide 128-byte buffer,
// taking input while fewer than 125 characters have been written; returns
// the buffer, overwritten by the next call.
char* encodeurl(const char* text);

// ---------------------------------------------------------------------------
// The fetch
// ---------------------------------------------------------------------------

// The saved answer of the last fetch (board path).
constexpr char NtripSourceTable_File[] = "/brimlab/test/source.txt";

// The list as it is built before it goes to the monitor record.
extern char SourceTable[SourceTable_Lines][SourceTable_LineWidth];

// The fetch thread (0 when none), its socket (-1 when none) and the unit's
// failure flag (a port that cannot be resolved, an NTRIP 2.0 request
// answered in NTRIP 1.0): it ends stream-mode retries and is cleared when a
// new thread starts.
extern pthread_t ntrip_client_thread;
extern int sockfd;
extern int stop;

// The waits of the fetch, in milliseconds: a receive (20 s), a whole
// source-table pass (120 s), the unit of the stream mode's retry delays
// (1 s: the backoff's waits of 1, 2, 4 ... 60 units, each moved by up to a
// fifth; a pass that held 30 s is followed at once), and the idle step after
// a pass (10 s).
// Wait, when set, is called for the retry delays instead of sleeping. Tests
// change them before a thread starts.
struct NtripFetchSettings {
  unsigned ReceiveTimeoutMs = 20000;
  unsigned PassLimitMs = 120000;
  unsigned RetryUnitMs = 1000;
  unsigned IdleStepMs = 10000;
  void (*Wait)(unsigned milliseconds) = nullptr;
};
extern NtripFetchSettings NtripFetch_Settings;

// Thread body; client points to the manager's NtripClientUsr, read at the
// start of each pass. Ends only by cancellation.
void* NtripClientRecv_Thread(void* client);

// Cancels the fetch thread (at once when it is blocked in connect, a
// receive or a wait; else at its next blocking call), joins it, closes
// its socket if still open, clears ntrip_client_thread; the join result
// (ESRCH when there was no thread).
int DestroyNtripClientThread();

// Builds the list from the saved answer and copies it into the monitor
// record: 0, or -1 (record unchanged) when the file cannot be opened.
int GetNtripSourceTableList();

// Records where the ';'-separated fields of a line end (32 one-byte
// positions) and cuts it into NUL-terminated fields in place; a line of
// 1024 characters or more is left alone. Returns the line's length.
int CreatSourceTableSemicolonsIndex(char* line, unsigned char* positions);

// Field n (1 to 32) of a cut line ("" when the line has no such field), or
// the line itself (its record type) for any other n.
const char* SourceTableListExtract(const char* line, const unsigned char* positions, int n);

// HTTP chunked transfer decoding for the stream mode: hexadecimal size,
// optional ";" extension, CR LF, data, CR LF; a zero size ends the stream.
class NtripChunkDecoder {
 public:
  // Decodes length bytes in place (the data moves to the front of `data`).
  // The number of data bytes, or -1 for a broken encoding (after which
  // every call returns -1).
  int Decode(char* data, int length);
  bool Finished() const { return state_ == State::Done; }

 private:
  enum class State { Size, Extension, SizeLF, Data, DataCR, DataLF, Done, Broken };
  State state_ = State::Size;
  std::uint64_t size_ = 0;
  int digits_ = 0;
};

// Writes to a descriptor while holding mut_UartB, released also when the
// thread is cancelled in the write: the count written, 0 when it would
// block, or -1.
int SerialWriteMessage(int fd, const char* bytes, int length);

// ---------------------------------------------------------------------------
// The stand-alone client (no caller in the station)
// ---------------------------------------------------------------------------

enum SerialParity { SerialParity_None = 'N', SerialParity_Odd = 'O', SerialParity_Even = 'E' };
// RTS/CTS flow control is the value 9999.
enum SerialProtocol { SerialProtocol_None = 0, SerialProtocol_XonXoff = 1, SerialProtocol_RtsCts = 9999 };

// The options of the stand-alone client. Texts point into argv, into the
// URL parse buffer or at built-in defaults.
struct NtripClientArgs {
  const char* server = "";
  const char* port = "8110";
  const char* user = "";
  const char* password = "";
  const char* proxyhost = nullptr;
  const char* proxyport = "2101";
  const char* nmea = nullptr;
  const char* data = nullptr;  // the mount point
  const char* serdevice = nullptr;
  const char* serlogfile = nullptr;
  int bitrate = 0;
  int mode = 4;  // 1 http, 2 rtsp, 3 ntrip1, 4 auto, 5 udp
  int initudp = 0;
  int udpport = 0;
  int baud = 9600;
  int databits = 8;
  int stopbits = 1;
  SerialParity parity = SerialParity_None;
  SerialProtocol protocol = SerialProtocol_None;
};

// Parses the options ("-d:m:bhp:r:s:u:n:S:R:M:IP:D:B:T:C:Y:A:l:" and their
// long names); a bare argument is an "ntrip:" URL. 1 when every option was
// valid, else 0 (the reason printed).
int getargs(int argc, char** argv, NtripClientArgs* args);

// Parses "ntrip:mount[/user[:password]][@server[:port][@proxy[:port]]][;nmea]"
// ("ntrip:?query" percent-encodes the query). Null on success, else the
// reason.
const char* geturl(const char* url, NtripClientArgs* args);

SerialParity SerialGetParity(const char* word, int* ok);
SerialProtocol SerialGetProtocol(const char* word, int* ok);

struct serial {
  struct termios Termios;  // the attributes found, restored by SerialFree
  int Stream = -1;
};

// Opens and sets up a serial device (raw, non-blocking): null on success,
// else the reason. speed in baud, stop_bits 1 or 2, bits 5 to 8.
const char* SerialInit(serial* port, const char* device, int speed, int stop_bits, SerialProtocol flow,
                       SerialParity parity, int bits);
void SerialFree(serial* port);
// One read or write: the count, 0 when it would block, -1 on other errors.
int SerialRead(serial* port, char* buffer, int size);
int SerialWrite(serial* port, const char* bytes, int length);
int SerialRead1(int fd, char* buffer, int size);
