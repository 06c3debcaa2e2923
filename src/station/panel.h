#pragma once
// The front panel's serial protocol, station side: the frame format of the
// panel line, the search for frames in the panel ring buffer, the handling
// of each message with its reply, the PIN login, and the fixed frames the
// station sends on its own.
//
// A frame (both directions, little-endian) is a 28-byte header (sync
// AA 44 12, message id at 4, payload length at 8, a flag at 20, the rest
// zero), the payload and a CRC-32 (GetCRC) over everything before it, least
// significant byte first. A reply copies the request's header unchanged and
// puts its own payload behind it.
//
// Threads: Tesrik_PanelMsg_Handle and ResPanelMsg run on the station control
// loop's thread only; the frame being assembled is theirs and is kept from
// one call to the next, so a frame that arrives in pieces is still handled.
// The fixed-frame senders may be called from any thread: each builds its
// frame on its own stack and writes it with one write to the panel port.
// Replies go out the same way (Write_Port_BinMSG).

#include <cstdint>

#include "frame_header.h"

constexpr std::uint32_t PanelHeaderLength = 28;
constexpr std::uint32_t PanelCrcLength = 4;
// Frames of up to this many payload bytes are taken; longer ones are
// refused with a log line (settings texts of message 513 run long).
constexpr std::uint32_t PanelMaxPayload = 1024;
constexpr std::uint32_t PanelFrameBufferSize = PanelHeaderLength + PanelMaxPayload + PanelCrcLength;
// The acknowledge reply and the fixed frames: header, one byte, CRC.
constexpr std::uint32_t PanelAckLength = PanelHeaderLength + 1 + PanelCrcLength;
// The status reply, with the free space in 2 or in 4 bytes.
constexpr std::uint32_t PanelStatusLength = 126;
constexpr std::uint32_t PanelStatusWideLength = 128;
// The reply to message 512 is built in a buffer of this size: the status
// text gets what is left after header and CRC (5088 bytes).
constexpr std::uint32_t PanelStatusJsonBufferSize = 5120;

// Message ids of the panel line.
enum PanelMessageId : std::uint16_t {
  PanelMsg_Restore = 0,
  PanelMsg_Restart = 1,
  PanelMsg_IPAddress = 2,
  PanelMsg_Netmask = 3,
  PanelMsg_Gateway = 4,
  PanelMsg_HttpPort = 5,
  PanelMsg_FtpPort = 6,
  PanelMsg_DHCP = 7,
  PanelMsg_RecordDevice = 8,
  PanelMsg_FormatCard = 9,
  PanelMsg_Shutdown = 10,
  PanelMsg_Power = 11,
  PanelMsg_Sync = 12,
  PanelMsg_Login = 13,
  PanelMsg_Status = 256,
  PanelMsg_StatusJson = 512,
  PanelMsg_Settings = 513,
  PanelMsg_Echo = 514,
};

// The header record of the frame being assembled: messageNumber is its id,
// length its payload length and frameLength (the fourth 16-bit word, which
// Calc_BinMsg_CRC reads) its total length, payload length + 32.
using PanelMsgHeader = FrameHeader;

// Reflected CRC-32 of polynomial 0xEDB88320, initial value 0, no final
// inversion, over `length` bytes; 0 for a null buffer. Over a whole intact
// frame, its own CRC included, it gives 0.
std::uint32_t GetCRC(const unsigned char* data, std::uint32_t length);

// Takes every byte the panel receive thread has put into the panel ring
// since the last call and handles each frame completed by them. Bytes that
// are not part of a frame (before a sync AA 44 12, or a frame announcing
// more than PanelMaxPayload bytes, which is logged) are skipped and the
// search goes on with the next sync; a frame still incomplete waits for the
// next call.
void Tesrik_PanelMsg_Handle();

// Handles the frame just assembled: a frame whose CRC does not check gets
// the acknowledge 0; otherwise the message is served by its id.
void ResPanelMsg();

// Fills the status reply behind the request's header copied to `reply`
// (room for PanelStatusWideLength bytes): byte 20 tells whether the free
// space field is 4 bytes wide, then the values and the CRC. Returns the
// reply's length (PanelStatusLength or PanelStatusWideLength).
int WrapResMsg(unsigned char* reply);

// Builds the acknowledge reply in `reply` (PanelAckLength bytes): the
// request's header, 1 when accepted is non-zero else 0, and the CRC; writes
// it to the panel. Returns 0.
int ResSetMsg(unsigned char* reply, const unsigned char* request, int accepted);

// The fixed frames (header of their own with payload length 1, one byte,
// CRC); each is written with one write and returns 0.
int SendSynCommand();              // id 12, 1: the control loop's start and the answer to message 12
int SendVerifyResult(int result);  // id 13, 1 when result is non-zero: the answer to a login
int SendShutdownCommand();         // id 10, 1: before the host shuts down
int SendRebootCommand();           // id 1, 1: before the host reboots
int SendResumeCommand();           // id 0, 1: on a factory restore

// The hand-over of message 9 (format the internal card). The handler only
// raises the format request byte and remembers the panel's request; the
// control loop calls this right after it has run that format, with the
// formatter's result (1 success), and before it reboots. When the panel
// asked for the format, it then gets its acknowledge: 1 for success, 0
// otherwise. Returns 1 when an acknowledge was sent, 0 when no panel request
// was waiting (a format the web side asked for). Any thread.
int Tesrik_PanelMsg_FormatDone(int formatResult);

// Logins: after this many wrong PINs in a row, every login is answered 0
// for PanelLoginLockMilliseconds.
constexpr int PanelLoginAttempts = 5;
constexpr std::int64_t PanelLoginLockMilliseconds = 60000;

// Test seam: the monotonic clock in milliseconds that the login lock-out
// reads instead of the system's; null restores the system's. Call before
// the handler runs.
void SetPanelClockSource(std::int64_t (*source)());

// Forgets the frame being assembled. For a consumer that took the ring's
// bytes itself (the panel firmware upload): a frame begun before it must not
// be completed with what follows. The control loop's thread, or while the
// handler is not called.
void Tesrik_PanelMsg_Reset();
