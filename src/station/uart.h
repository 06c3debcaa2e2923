#pragma once
// Serial ports of the older code base: opening a port by its type, raw 8N1
// setting, the writers bound to the process-wide port descriptors, the 1 MiB
// receive ring buffers, the mutexes shared by the older code base's threads,
// and the panel receive thread that moves the front panel's bytes into its
// ring buffer.
//
// Everything here is process-wide and static, lives as long as the process
// and is never freed: descriptors start at -1 (not open), buffers empty,
// mutexes and the condition are statically initialised (default
// attributes). The start-up opens the panel and auxiliary ports, copies the
// board port's descriptor from the GNSS module, then starts the panel
// receive thread, which never ends. The writers take no lock: callers hold
// the mutex the table below names (mut_UartB around Write_Port_GnssUartB).
// Failures are -1 with a perror line.

#include <pthread.h>
#include <sys/select.h>

#include <cstdint>

// Size of a receive ring buffer.
constexpr std::uint32_t UartBufferSize = 1024u * 1024u;

// A receive ring buffer. Empty when both indexes are equal; both wrap from
// UartBufferSize - 1 to 0. Only the writer moves WriteIndex, only the
// consumer ReadIndex; a consumer empties it by zeroing both (under the
// buffer's mutex). There is no full state: a writer that laps its consumer
// overwrites unread bytes.
struct UartInfo {
  std::uint32_t WriteIndex;
  std::uint32_t ReadIndex;
  std::uint8_t Data[UartBufferSize];
};

// Filled by the panel receive thread, under mut_panelMsg; read by the
// front-panel frame handler and the panel firmware upload.
extern UartInfo Tesrik_UartInfo_Panel;
// Filled with the board's replies while an OEM firmware upload runs, under
// mut_TesrikBinary; read by the upload's reply checker and the drain thread.
extern UartInfo Tesrik_UartInfo_OEM;

// Port descriptors (-1: not open).
extern int fd_GnssPortB;     // the OEM board's UART, the GNSS module's descriptor; written, never read, here
extern int fd_GnssPortC;     // front panel, "/dev/ttyS2"
extern int fd_GnssPortD;     // auxiliary port, "/dev/ttyS6"
extern int fd_USB2UARTPort;  // a USB-serial adapter; nothing opens it

extern pthread_mutex_t mut_UartB;         // direct writes of board commands to fd_GnssPortB
extern pthread_mutex_t mut_TesrikBinary;  // Tesrik_UartInfo_OEM and GET_UPDATE_RES
extern pthread_mutex_t mut_panelMsg;      // Tesrik_UartInfo_Panel
extern pthread_mutex_t mut_UartC;
extern pthread_mutex_t mut_TesrikNmea;
extern pthread_mutex_t mut_TesrikUSB1;
extern pthread_mutex_t mut_USB2UART;
extern pthread_mutex_t mut_GeoCOMASCII;
// Signalled (under mut_TesrikBinary) when a checked board reply has come
// during an OEM firmware upload.
extern pthread_cond_t GET_UPDATE_RES;
// Signalled (under mut_TesrikBinary) by every writer of Tesrik_UartInfo_OEM
// after it appended bytes: the ring's drain sleeps on it instead of polling.
extern pthread_cond_t OemRingFilled;

// Opens the device of a port type read-write and returns its descriptor:
// 1 "/dev/ttyS5", 2 "/dev/ttyS3" (non-blocking, no controlling terminal),
// 3 "/dev/ttyS2" (non-blocking), 4 "/dev/ttyS6", 5 "/dev/ttyUSB0",
// -2 "/dev/chn/2". -1 with a perror line when the open fails; any other type
// opens nothing and returns fd unchanged.
int open_port(int fd, int type);

// Raw mode: receiver on, modem lines ignored, 8 data bits without parity
// (whatever bits and parity ask), one stop bit unless stop is 2, reads of at
// least 1 byte with a 0.1 s inter-byte timer, unread input discarded.
// Speeds 9600 to 921600 of the usual series as asked, any other 9600.
// 0, or -1 with "setup serial" / "com set" on perror.
int set_port(int fd, int speed, int bits, char parity, int stop);

// One write each, no retry of a short write, nothing written for a null
// text or buffer (-1). The result of write.
int Write_UartPort_BinMsg(int fd, const unsigned char* bytes, int length);
int Write_UartPort_Msg(int fd, const char* text);
int Write_Port_GnssUartB(const char* text);  // prints "Cmd:<text>" first; caller holds mut_UartB
int Write_PortGnss_BinMSG(const unsigned char* bytes, int length);  // prints "Length:<written>, Data: " after
int Write_Port_BinMSG(const unsigned char* bytes, int length);      // front panel
int Write_Port_UartB_BinMsg(const unsigned char* bytes, int length);
int Write_Port_GnssUartC(const char* text);
int Write_Port_UartD_BinMsg(const unsigned char* bytes, int length);
int Write_Port_USB2UART(const char* text);

// Appends length bytes at the buffer's write index, wrapping at its end.
// The caller holds the buffer's mutex. A null buffer or bytes change
// nothing; of more than UartBufferSize bytes only the last UartBufferSize
// are kept, as if appended one by one.
void MessageToUartBuffer(const unsigned char* bytes, std::uint32_t length, UartInfo* buffer);

// One receive pass of the panel receive thread: waits up to timeout for
// fd_GnssPortC to become readable (readset and nfds as select takes them),
// then reads at most 2047 bytes and appends them to Tesrik_UartInfo_Panel
// under mut_panelMsg. Without an open panel port it only sleeps for the
// time-out. The number of bytes appended; 0 on time-out or error.
int Read_Port_GnssUart(int nfds, fd_set* readset, struct timeval* timeout);

// One pass of the panel receive thread: Read_Port_GnssUart on fd_GnssPortC
// with a time-out of waitMicroseconds (5 ms unless said), then, only when
// bytes came, a 5 ms pause that lets the rest of a frame arrive. A quiet
// pass takes the time-out, with or without a port. GnssUartRecv_UntilBytes
// waits with no time-out on an open port (until bytes come or the line
// hangs up) and 1 s without one.
constexpr long GnssUartRecv_UntilBytes = -1;
void GnssUartRecv_Pass(long waitMicroseconds = 5000);

// The panel receive thread's body: blocks the signals the event loop reads,
// then passes forever with GnssUartRecv_UntilBytes: bytes from the panel
// wake it at once, and a quiet port never does.
void* GnssUartRecv_thread(void* unused = nullptr);
