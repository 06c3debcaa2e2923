#pragma once
// Firmware upload of the older code base: new firmware for the OEM board
// (one image, or the two images of the dual-processor board) over the board
// UART, and for the front-panel controller over the panel UART.
//
// The web side puts the image files into "/brimlab/test/tmp/" and writes 1
// into the monitor record's OEM-board or panel update byte; CorsUpdateThread
// (one thread, started once by the start-up, never ending) answers 2 or 3 in
// that byte and reports progress in percent (255: the panel upload failed).
// Every image is checked (present, readable, not empty, within its buffer)
// before anything is sent or switched, so a refused request leaves the board
// link alone. Once the board port is handed over (upgrade state), every end
// of an OEM upload is a host reboot: a completed one after the board's reset,
// a failed one at once, so that the board link comes back either way.
//
// Board replies reach this thread through the reply path of the start-up,
// which runs on the event loop and hands each chunk to CollectOemReply: under
// mut_TesrikBinary it appends the chunk to Tesrik_UartInfo_OEM, stores
// CheckOemResMsg() in get_OemValidRes and signals GET_UPDATE_RES for a valid
// reply. This thread holds the mutex only
// to test or reset the code and the buffer, or while it waits on the
// condition. Panel replies are read from the panel ring that the panel
// receive thread fills (under mut_panelMsg); the control loop leaves the
// ring alone while the panel update byte reads 1.
//
// Frames (both targets): the handshake "SS" (11 bytes), the start frame
// "AT" (9), data frames "SX" (142: 128 data bytes at 11..138) of type 0x15
// (board) or 0x20 (panel) and the end frame, an SX frame of type 0x11 that
// carries the image's CRC at 11..14. The check byte of a frame is the XOR of
// its bytes from offset 2 up to the byte before it.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Timing and limits. The board runs with the defaults; tests shorten the
// pauses before the upload runs.
struct CorsUpdateSettings {
  // Every fixed pause (the waits around the board's reset, after the
  // commands, the 70 s the board takes to start its new firmware, the 5 s
  // after a panel upload, the 1 s cycle) lasts this percentage of its time.
  // Reply time limits are not scaled.
  unsigned PausePercent = 100;
  // Handshakes sent after the board's reset before the upload gives up, one
  // every HandshakeSpacingMicroseconds (an 11-byte frame's time on the wire
  // at 115200 baud), so that they cover the loader's 2 s window on any port.
  unsigned HandshakeLimit = 2000;
  unsigned HandshakeSpacingMicroseconds = 1000;
  // Time limits for the board's valid reply to the start and end frames,
  // and to one data frame.
  unsigned StartReplyMilliseconds = 10000;
  unsigned EndReplyMilliseconds = 10000;
  unsigned BlockReplyMilliseconds = 1000;
  // A frame answered with a wrong check byte (or a data frame not answered
  // in time) is sent again at most this many times.
  unsigned ResendLimit = 10;
};
extern CorsUpdateSettings CorsUpdate_Settings;

// Board paths of the images and of the two-image sequence's copies.
extern const char* const OemImageOne;       // "/brimlab/test/tmp/gnss.bin"
extern const char* const OemImageArm;       // "/brimlab/test/tmp/gnss_arm.bin"
extern const char* const OemImageW6;        // "/brimlab/test/tmp/gnss_w6.bin"
extern const char* const OemImageArmCopy;   // "/brimlab/test/gnss_arm.bin"
extern const char* const OemImageW6Copy;    // "/brimlab/test/gnss_w6.bin"
extern const char* const PanelImage;        // "/brimlab/test/tmp/panel.bin"

// An image of the two-image sequence is held whole in memory.
constexpr std::size_t OemImageBufferSize = 5u * 1024u * 1024u;
// The panel image: a header that is not sent, then at most this much data.
constexpr std::size_t PanelImageHeaderLength = 8192;
constexpr std::size_t PanelImageDataLimit = 1024u * 1024u - 128u;

// Frame lengths and the data bytes of one SX frame.
constexpr std::size_t UpdateHandshakeLength = 11;
constexpr std::size_t UpdateStartLength = 9;
constexpr std::size_t UpdateFrameLength = 142;
constexpr std::size_t UpdateBlockLength = 128;
constexpr std::size_t UpdateDataOffset = 11;
constexpr std::size_t UpdateCheckOffset = 139;

// SX frame types.
constexpr unsigned char UpdateTypeBoardData = 0x15;
constexpr unsigned char UpdateTypePanelData = 0x20;
constexpr unsigned char UpdateTypeEnd = 0x11;

// Destinations of the frame senders.
constexpr int UpdateToPanel = 1;
constexpr int UpdateToBoard = 2;
constexpr int UpdateToBoardBS = 3;

// Reply codes of CheckOemResMsg and CheckPanelResMsg.
enum UpdateReplyCode : int {
  UpdateRes_None = 0,        // nothing yet (set by the upload)
  UpdateRes_Incomplete = 1,  // no complete reply
  UpdateRes_BadCheck = 2,    // a complete reply with a wrong check byte
  UpdateRes_Valid = 3,
  UpdateRes_W6Handshake = 4,  // the second image's loader accepted the handshake
};

// The board's reply code, under mut_TesrikBinary (with Tesrik_UartInfo_OEM
// and GET_UPDATE_RES, uart.h).
extern int get_OemValidRes;

// Handles of the threads an OEM upload stops (0: not running). The start-up
// stores them when it starts the OEM ring drain thread and the e-mail
// manager; both must be cancellable only outside their locks.
extern pthread_t GnssTesrikBinaryThreadID;
extern pthread_t CorsNetServiceManageThreadID;

// The thread: blocks the signals the event loop reads, then serves requests
// forever (CorsUpdatePass). The argument is not used.
void* CorsUpdateThread(void* unused = nullptr);

// One cycle: waits 5 s first while the web application has not started,
// serves an OEM-board request, then a panel request (and waits 5 s after
// it), then waits 1 s.
void CorsUpdatePass();

// Cancels and joins the e-mail manager, the e-mail alert thread and the OEM
// ring drain thread, each only when it runs, so that nothing else touches
// the reply buffer or the board during an upload. None is restarted.
void CleanDirtyData();

// Classifies the bytes in Tesrik_UartInfo_OEM (from its read index, at most
// 512): 1 fewer than 8 bytes, no "$$", no CR LF after it or a reply shorter
// than 8 bytes; 2 a wrong check byte (the buffer is kept); otherwise 3 ("SX",
// "SS" with anything but '0' at byte 6, any other type) or 4 ("SS" with '0'
// at byte 6), and the buffer is emptied. Replies other than "SX" are printed
// in hexadecimal. The caller holds mut_TesrikBinary.
int CheckOemResMsg();

// One chunk the board sent during an upload: under mut_TesrikBinary it joins
// Tesrik_UartInfo_OEM (waking the ring's drain thread) and, while the OEM
// update byte reads 1, is classified by CheckOemResMsg into get_OemValidRes;
// a valid reply signals GET_UPDATE_RES. The event loop's thread.
void CollectOemReply(const char* data, int length);

// The panel's reply in data[0..count): 1 fewer than 4 bytes; 3 starting with
// '$', ending in CR LF and with a valid check byte before it; 2 otherwise.
int CheckPanelResMsg(const unsigned char* data, int count);

// A reply checker on a caller's buffer (unused by the upload): 0 no "$$"; 3
// begun but not ended by CR LF; 2 a wrong check byte; else 1 for a handshake
// reply ("SS") and 2 for any other type.
int WaitGnssResMsg(const unsigned char* data, int count);

// XOR of bytes 2..138 of a 142-byte SX frame.
unsigned char CalCheckSum(const unsigned char* frame);

// One step of the board image CRC: the reflected CRC-32 (0xEDB88320, no
// inversions) of the block continued from `seed`, returned with its four
// bytes reversed (the next block's seed).
std::uint32_t crc32_calc(const unsigned char* data, std::uint32_t length, std::uint32_t seed);

// The panel image CRC (GetCRC) over `length` data bytes: the length rounded
// down to a multiple of 128 plus 128, the bytes beyond the data as zeros.
std::uint32_t PanelImageCRC(const unsigned char* data, std::size_t length);

// Frame builders; each returns the frame's length. A data frame takes at
// most 128 bytes and zero-pads them; the end frame holds `crc` least
// significant byte first.
std::size_t BuildHandshakeFrame(unsigned char* frame);
// Destination 2: "AT"; 3: "BS" 0x18 (board); 1: "BS" 0x20 (panel); else 0.
std::size_t BuildStartFrame(int destination, unsigned char* frame);
std::size_t BuildDataFrame(unsigned char type, const unsigned char* data, std::size_t length, unsigned char* frame);
std::size_t BuildEndFrame(std::uint32_t crc, unsigned char* frame);

// Frame senders to destination 1 (panel UART) or 2 (board UART): the bytes
// written, -1 when the frame did not go out whole.
int SendBsCommand(int destination);
int SendGnssUpdateCommand(int destination);
int SendUpdateData(const unsigned char* data, int length, int destination);
// The end frame with the panel CRC of the image at `imagePath` (a board
// path, its first 8192 bytes skipped); an image that can't be read sends
// the end frame with CRC 0 and returns -1.
int SendMsgEndCommand(const char* imagePath, int destination);
