/*
 * Speaks a framed binary protocol with the front panel. Bytes from the panel's receive ring are
 * assembled into frames, checked by CRC and dispatched by message number, which changes settings,
 * reads status or checks a login. Most replies reuse the request's header, while commands and
 * login results are sent in a frame built from scratch; both get a fresh CRC. The assembly and
 * login state belong to the control loop's thread. A format request is answered later, when its
 * outcome is reported, so its header is kept under a lock.
 */
#include "panel.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"
#include "shm_accessors.h"
#include "storage.h"
#include "tesrik_oem.h"
#include "uart.h"

namespace {

// The first sync byte does not occur again in the pattern. Feed relies on this: after a mismatch
// only the current byte can start a new sync.
constexpr unsigned char kSync[3] = {0xAA, 0x44, 0x12};
constexpr std::uint32_t kIdAt = 4;
constexpr std::uint32_t kLengthAt = 8;
// Status replies set this header byte to tell the panel how wide the free-space field is; see
// WrapResMsg.
constexpr std::uint32_t kFlagAt = 20;
// A frame's length field has been read once this many bytes are held.
constexpr std::uint32_t kLengthKnown = kLengthAt + 2;
// The bytes a frame has besides its payload; a frame without payload is exactly this long.
constexpr std::uint32_t kFrameOverhead = PanelHeaderLength + PanelCrcLength;
// Room for the status text in the reply to message 512.
constexpr std::uint32_t kStatusJsonRoom = PanelStatusJsonBufferSize - kFrameOverhead;

// Multi-byte values are low byte first: 0x00 0x02 reads as 512.
std::uint16_t U16(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

void PutU16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Low half first, so 70000 (0x00011170) is stored as 70 11 01 00.
void PutU32(unsigned char* at, std::uint32_t value) {
  PutU16(at, value & 0xFFFF);
  PutU16(at + 2, value >> 16);
}

// Puts the CRC of the first `length` bytes behind them; the frame's length.
std::uint32_t Seal(unsigned char* frame, std::uint32_t length) {
  // The CRC covers header and payload, so every header change must be made before this call. The
  // buffer needs PanelCrcLength bytes of room behind `length`.
  PutU32(frame + length, GetCRC(frame, length));
  return length + PanelCrcLength;
}

void Send(const unsigned char* frame, std::uint32_t length) {
  Write_Port_BinMSG(frame, static_cast<int>(length));
}

// The frame being assembled (control loop's thread only). It survives the
// end of a call: the panel's bytes arrive in pieces at any time.
struct Assembly {
  unsigned char frame[PanelFrameBufferSize];
  std::uint32_t held;  // bytes of the frame so far
  PanelMsgHeader header;
};
// While held is below the sync length, the bytes held are a correct start of the sync; the
// header's fields are filled in as the bytes that carry them arrive.
Assembly g_rx;

// The header of the panel's format request, kept until the control loop
// reports the format's outcome.
std::mutex g_formatLock;
bool g_formatWaiting = false;
unsigned char g_formatRequest[PanelHeaderLength];

// Logins (control loop's thread only).
int g_loginFailures = 0;
bool g_loginLocked = false;
// Compared with NowMilliseconds, so it is a time on that clock and not a date. It has a meaning
// only while g_loginLocked is true.
std::int64_t g_loginLockedUntil = 0;

std::atomic<std::int64_t (*)()> g_clock{nullptr};

std::int64_t NowMilliseconds() {
  // The pointer is loaded once, so the test and the call use the same source even if it is
  // replaced in between.
  if (auto source = g_clock.load()) return source();
  // A steady clock does not follow changes of the system time, so setting the clock can neither
  // shorten nor extend a login lock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Feed(unsigned char byte);

// The frame held so far cannot be one: look for a sync in what followed its
// first byte.
void Resync() {
  // Called once the length field is complete, with 10 bytes held, so 9 are fed again. They are
  // copied out first because Feed writes into the same frame buffer. Nine bytes cannot complete a
  // length field, so Feed cannot come back here from this loop.
  unsigned char rest[kLengthKnown];
  const std::uint32_t count = g_rx.held - 1;
  std::memcpy(rest, g_rx.frame + 1, count);
  g_rx.held = 0;
  g_rx.header = PanelMsgHeader{};
  for (std::uint32_t i = 0; i < count; ++i) Feed(rest[i]);
}

void Feed(unsigned char byte) {
  Assembly& a = g_rx;
  // With AA 44 held, another AA drops both bytes and is itself kept as the first byte of a new
  // sync, so a frame directly behind a broken sync is still found.
  if (a.held < sizeof kSync) {
    if (byte == kSync[a.held]) {
      a.frame[a.held++] = byte;
    } else {
      // A broken sync: this byte may itself start the next one.
      a.held = 0;
      if (byte == kSync[0]) a.frame[a.held++] = byte;
    }
    return;
  }
  a.frame[a.held++] = byte;
  if (a.held == kIdAt + 2) {
    a.header.messageNumber = U16(a.frame + kIdAt);
  } else if (a.held == kLengthKnown) {
    const std::uint16_t length = U16(a.frame + kLengthAt);
    // Tested before any further byte is stored, because the announced length decides how far held
    // may grow in the frame buffer.
    if (length > PanelMaxPayload) {
      VLOG_WARNING("Panel frame refused: message %u announces %u payload bytes (at most %u)",
                   static_cast<unsigned>(a.header.messageNumber), static_cast<unsigned>(length),
                   static_cast<unsigned>(PanelMaxPayload));
      Resync();
      // Resync has already rebuilt the assembly from the remaining bytes, so the code below must
      // not run on it.
      return;
    }
    a.header.length = length;
    a.header.frameLength = static_cast<std::uint16_t>(length + kFrameOverhead);
  }
  // Until the length field is read, frameLength is not yet known; the first condition keeps it
  // from being compared too early. ResPanelMsg reads the frame from g_rx, so the assembly is
  // cleared only after it returns.
  if (a.held >= kLengthKnown && a.held == a.header.frameLength) {
    ResPanelMsg();
    a.held = 0;
    a.header = PanelMsgHeader{};
  }
}

bool AllDigits(const char* text, int count) {
  for (int i = 0; i < count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// 1 when the PIN digits behind the user type match the configured PIN.
// The digits are compared in constant time and never printed or logged.
int Login(const unsigned char* payload, std::uint32_t length) {
  std::printf("\r\nGet user login message!\r");
  // An empty payload becomes type -1 and is refused like an unknown type. PayloadNeeded asks
  // nothing for logins, so this length check is the one that counts.
  const int type = length >= 1 ? payload[0] : -1;
  int digits = 0;
  switch (type) {
    case 1:
      std::printf("\r\nIt maybe supervisor request login\r");
      digits = 6;
      break;
    case 2:
      std::printf("\r\nIt maybe auditor user request login\r");
      digits = 4;
      break;
    case 3:
      std::printf("\r\nIt maybe guest user!\r");
      digits = 4;
      break;
    default:
      return 0;
  }
  // Types 2 and 3 share the one user PIN of 4 digits; only type 1 is compared with the supervisor
  // PIN of 6.
  const bool supervisor = type == 1;

  const std::int64_t now = NowMilliseconds();
  // During the lock the PIN is not looked at, so a correct one is refused too and further tries do
  // not prolong the wait. Once the time is reached, counting starts again from 0.
  if (g_loginLocked) {
    if (now - g_loginLockedUntil < 0) return 0;
    g_loginLocked = false;
    g_loginFailures = 0;
  }

  char pin[16];
  const int stored = C_Vandra_Bridge_DeviceManager_GetPanelPIN(supervisor ? 1 : 0, pin, sizeof pin);
  // A missing or malformed PIN refuses the login without counting as a wrong try, so an
  // unconfigured station does not lock the panel out.
  if (stored != digits || !AllDigits(pin, digits)) {
    explicit_bzero(pin, sizeof pin);
    VLOG_WARNING("Panel login refused: no %d-digit %s PIN is configured", digits, supervisor ? "supervisor" : "user");
    return 0;
  }
  // A payload that is too short starts with a difference and can never match. A supervisor login
  // needs 7 bytes: with 5, the last two digits are compared as 0, and the loop still runs over all
  // 6.
  unsigned difference = length < 1u + static_cast<std::uint32_t>(digits) ? 1u : 0u;
  for (int i = 0; i < digits; ++i) {
    const std::uint32_t at = 1u + static_cast<std::uint32_t>(i);
    const unsigned char given = at < length ? payload[at] : 0;
    difference |= static_cast<unsigned>(given ^ static_cast<unsigned char>(pin[i]));
  }
  // Unlike a plain memset before the end of a buffer's use, explicit_bzero is not optimised away.
  explicit_bzero(pin, sizeof pin);
  if (difference != 0) {
    std::printf("\r\nPassword error\r");
    // The count covers supervisor and user logins together, and a successful login sets it back to
    // 0.
    if (++g_loginFailures >= PanelLoginAttempts) {
      g_loginLocked = true;
      g_loginLockedUntil = now + PanelLoginLockMilliseconds;
      VLOG_WARNING("Panel logins refused for %lld s after %d wrong PINs",
                   static_cast<long long>(PanelLoginLockMilliseconds / 1000), g_loginFailures);
    }
    return 0;
  }
  g_loginFailures = 0;
  return 1;
}

// The payload bytes a message's values take; a shorter one is refused
// (acknowledged 0 where the message is acknowledged).
std::uint32_t PayloadNeeded(std::uint16_t id) {
  switch (id) {
    case PanelMsg_IPAddress:
    case PanelMsg_Netmask:
    case PanelMsg_Gateway:
    case PanelMsg_Power:
      return 4;
    case PanelMsg_HttpPort:
    case PanelMsg_FtpPort:
      return 2;
    case PanelMsg_Restore:
    case PanelMsg_Restart:
    case PanelMsg_DHCP:
    case PanelMsg_RecordDevice:
    case PanelMsg_FormatCard:
    case PanelMsg_Shutdown:
      return 1;
    default:
      return 0;
  }
}

void Acknowledge(const unsigned char* request, bool accepted) {
  unsigned char reply[PanelAckLength];
  ResSetMsg(reply, request, accepted ? 1 : 0);
}

// Sets one of eth0's addresses from four octets and asks for a save.
void SetAddress(const unsigned char* payload, int (*setter)(const std::int32_t*)) {
  const std::int32_t octets[4] = {payload[0], payload[1], payload[2], payload[3]};
  setter(octets);
  FirmwareSetCorsConfigSave(1);
}

void PutOctets(unsigned char* at, int (*reader)(std::int32_t*)) {
  // Starts as zeros, so an octet the reader leaves unset goes out as 0.
  std::int32_t octets[4] = {0, 0, 0, 0};
  reader(octets);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(octets[i]);
}

// A number as text ("%<minimum>.<decimals>f") in a zeroed field of `width`
// bytes, cut to the field.
void PutNumber(unsigned char* at, std::size_t width, int minimum, int decimals, double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%*.*f", minimum, decimals, value);
  // snprintf returns the length the full text would have, which can exceed the buffer for a huge
  // value, so it is limited to what was really written. A text that fills the field has no
  // terminator: 100.5 in 4 bytes becomes "100.".
  std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (length > sizeof text - 1) length = sizeof text - 1;
  std::memset(at, 0, width);
  std::memcpy(at, text, length < width ? length : width);
}

// The internal card's free space in whole MiB; a value that is not a
// number or below 0 counts as 0.
std::uint32_t FreeMiB() {
  const float free = FirmwareReadCorsIntFreeSpace();
  // Written as a negated comparison because a NaN fails every comparison and so ends here as well.
  if (!(free >= 0.0f)) return 0;
  // This is 2 to the power of 32; converting a float of that size or more to 32 bits is undefined,
  // so the value is held at the maximum.
  if (free >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(free);
}

void StatusReply(const unsigned char* request) {
  unsigned char reply[PanelStatusWideLength];
  std::memcpy(reply, request, PanelHeaderLength);
  Send(reply, static_cast<std::uint32_t>(WrapResMsg(reply)));
}

void StatusJsonReply(const unsigned char* request) {
  static unsigned char reply[PanelStatusJsonBufferSize];
  std::memcpy(reply, request, PanelHeaderLength);
  // Goes in as the room available and comes back as the text's length. It is limited at both ends
  // before Seal uses it, so that the CRC stays inside the buffer.
  int length = static_cast<int>(kStatusJsonRoom);
  C_Vandra_Bridge_FrontPanel_GetMessage(reinterpret_cast<char*>(reply + PanelHeaderLength), &length);
  if (length < 0) length = 0;
  if (length > static_cast<int>(kStatusJsonRoom)) length = static_cast<int>(kStatusJsonRoom);
  Send(reply, Seal(reply, PanelHeaderLength + static_cast<std::uint32_t>(length)));
}

void EchoReply(const unsigned char* request) {
  unsigned char reply[kFrameOverhead];
  std::memcpy(reply, request, PanelHeaderLength);
  Send(reply, Seal(reply, PanelHeaderLength));
}

void FormatRequest(const unsigned char* request, unsigned char value) {
  // Held over both the state change and the stored header, so a report of the outcome cannot fall
  // between them. A second request before the outcome replaces the first header, and only the
  // newer one is answered.
  std::lock_guard<std::mutex> guard(g_formatLock);
  if (value != 0) {
    // Answered once the control loop has run the format.
    FirmwareSetCorsFormatIntState(1);
    std::memcpy(g_formatRequest, request, PanelHeaderLength);
    g_formatWaiting = true;
    return;
  }
  // A value of 0 withdraws the request: the pending reply is dropped and this message is
  // acknowledged at once.
  FirmwareSetCorsFormatIntState(0);
  g_formatWaiting = false;
  Acknowledge(request, true);
}

int SendFixed(std::uint16_t id, unsigned char value) {
  // Header fields not set below stay 0 and are covered by the CRC as such.
  unsigned char frame[PanelAckLength] = {};
  std::memcpy(frame, kSync, sizeof kSync);
  PutU16(frame + kIdAt, id);
  PutU16(frame + kLengthAt, 1);
  frame[PanelHeaderLength] = value;
  Send(frame, Seal(frame, PanelHeaderLength + 1));
  return 0;
}

}  // namespace

std::uint32_t GetCRC(const unsigned char* data, std::uint32_t length) {
  if (data == nullptr) return 0;
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(data, length);
}

// Takes a snapshot of the ring's indexes, feeds the bytes between them and then publishes the new
// read index. The lock is not held while feeding, since Feed may run a whole message handler with
// its replies. Equal indexes mean there is nothing to read.
void Tesrik_PanelMsg_Handle() {
  UartInfo& ring = Tesrik_UartInfo_Panel;
  pthread_mutex_lock(&mut_panelMsg);
  const std::uint32_t start = ring.ReadIndex % UartBufferSize;
  const std::uint32_t end = ring.WriteIndex % UartBufferSize;
  pthread_mutex_unlock(&mut_panelMsg);

  // The receive thread only appends behind `end`, far from these bytes
  // between two calls at the panel's rate, so they are read without the lock.
  std::uint32_t read = start;
  while (read != end) {
    Feed(ring.Data[read]);
    // Wraps at the ring's end: from UartBufferSize - 2 to 3, five bytes are read.
    read = (read + 1) % UartBufferSize;
  }

  pthread_mutex_lock(&mut_panelMsg);
  if (ring.ReadIndex == start) ring.ReadIndex = read;  // unless emptied meanwhile
  pthread_mutex_unlock(&mut_panelMsg);
}

// Drops only a partly received frame; login counters and a waiting format request stay.
void Tesrik_PanelMsg_Reset() {
  g_rx.held = 0;
  g_rx.header = PanelMsgHeader{};
}

// Runs from Feed with the complete frame still in g_rx. The CRC is checked first, then the payload
// length, so the cases below may read the bytes PayloadNeeded lists without further checks.
void ResPanelMsg() {
  const unsigned char* frame = g_rx.frame;
  const PanelMsgHeader& header = g_rx.header;
  if (Calc_BinMsg_CRC(frame, &header, g_rx.held) != 0) {
    Acknowledge(frame, false);
    return;
  }
  const unsigned char* payload = frame + PanelHeaderLength;
  const std::uint32_t length = header.length;
  const std::uint16_t id = header.messageNumber;
  const std::uint32_t needed = PayloadNeeded(id);
  if (length < needed) {
    VLOG_WARNING("Panel message %u refused: %u payload bytes, %u needed", static_cast<unsigned>(id),
                 static_cast<unsigned>(length), static_cast<unsigned>(needed));
    // Only message numbers in this range get a refusal; other short messages end with the log
    // line.
    if (id >= PanelMsg_IPAddress && id <= PanelMsg_FormatCard) Acknowledge(frame, false);
    return;
  }
  switch (id) {
    case PanelMsg_Restore:
      FirmwareSetCorsResumeState(payload[0]);
      break;
    case PanelMsg_Restart:
      if (payload[0] != 0) FirmwareSetCorsRestart();
      break;
    case PanelMsg_IPAddress:
    case PanelMsg_Netmask:
    case PanelMsg_Gateway:
      SetAddress(payload, id == PanelMsg_IPAddress ? FirmwareSetCorsIPAddr
                          : id == PanelMsg_Netmask ? FirmwareSetCorsSubNetMask
                                                   : FirmwareSetCorsGateWay);
      Acknowledge(frame, true);
      break;
    case PanelMsg_HttpPort:
    case PanelMsg_FtpPort:
      (id == PanelMsg_HttpPort ? FirmwareSetCorsHttpPort : FirmwareSetCorsFtpPort)(U16(payload));
      Acknowledge(frame, true);
      break;
    case PanelMsg_DHCP:
      FirmwareSetCorsAutoGetIP(payload[0]);
      FirmwareSetCorsConfigSave(1);
      Acknowledge(frame, true);
      break;
    case PanelMsg_RecordDevice:
      // Value 1 asks for the USB disk and is accepted only when the detection answers 0, taken
      // here as present. Any other value selects device 0 without a check.
      if (payload[0] != 1) {
        FirmwareSetCorsRecUsrRecDevice(1, 0);
        Acknowledge(frame, true);
      } else if (DetectUSBMassStorageState() == 0) {
        FirmwareSetCorsRecUsrRecDevice(1, 1);
        Acknowledge(frame, true);
      } else {
        VLOG_WARNING("Panel: recording to the USB disk refused, no USB disk is present");
        Acknowledge(frame, false);
      }
      break;
    case PanelMsg_FormatCard:
      FormatRequest(frame, payload[0]);
      break;
    case PanelMsg_Shutdown:
      FirmwareSetCorsShutdownConfig(payload[0]);
      break;
    case PanelMsg_Power:
      // The first byte is the sign and the second the magnitude: '+' with 25 gives 25, '-' with 5
      // gives -5. Any byte other than '+' counts as minus.
      FirmwareSetCorsTemperature(payload[0] == '+' ? payload[1] : -static_cast<int>(payload[1]));
      FirmwareSetCorsPowerSupply(payload[2]);
      FirmwareSetCorsBatteryPower(payload[3]);
      break;
    case PanelMsg_Sync:
      SendSynCommand();
      break;
    case PanelMsg_Login:
      SendVerifyResult(Login(payload, length));
      break;
    case PanelMsg_Status:
      StatusReply(frame);
      break;
    case PanelMsg_StatusJson:
      StatusJsonReply(frame);
      break;
    case PanelMsg_Settings:
      C_Vandra_Bridge_FrontPanel_201(reinterpret_cast<const char*>(payload), static_cast<int>(length));
      break;
    case PanelMsg_Echo:
      EchoReply(frame);
      break;
    default:
      break;
  }
}

// Builds the status frame behind a header the caller has already copied in, and returns its full
// length with CRC. The offsets are fixed up to byte 118; from there they depend on the width of
// the free-space value.
int WrapResMsg(unsigned char* reply) {
  std::memset(reply + PanelHeaderLength, 0, PanelStatusWideLength - PanelHeaderLength);
  PutOctets(reply + 28, FirmwareReadCorsIPAddr);
  PutOctets(reply + 32, FirmwareReadCorsGateWay);
  PutOctets(reply + 36, FirmwareReadCorsSubNetMask);
  PutU16(reply + 40, static_cast<std::uint32_t>(FirmwareReadCorsHttpPort()));
  reply[42] = static_cast<unsigned char>(FirmwareReadCorsIsAutoGetIP());
  reply[43] = static_cast<unsigned char>(FirmwareReadCorsRecUsrRecDevice(1));
  reply[44] = static_cast<unsigned char>(FirmwareReadCorsFormatIntState());
  reply[45] = static_cast<unsigned char>(FirmwareReadM925UsedSatNum());
  PutNumber(reply + 46, 13, 0, 7, FirmwareReadNmeaGgaLongitude());
  reply[59] = static_cast<unsigned char>(FirmwareReadNmeaGgaLondir());
  PutNumber(reply + 60, 13, 0, 7, FirmwareReadNmeaGgaLatitude());
  reply[73] = static_cast<unsigned char>(FirmwareReadNmeaGgaLatdir());
  PutNumber(reply + 74, 8, 0, 4, FirmwareReadNmeaGgaAltitude());
  PutNumber(reply + 82, 4, 3, 1, FirmwareReadM925MessagePDOP() / 10.0);  // the record holds PDOP x 10
  // One byte longer than the field, leaving room for a terminator that is not sent. The zero fill
  // pads whatever the reader leaves unwritten; the hardware version is handled the same way.
  char serial[15] = {};
  FirmwareReadCorsSerialNum(serial);
  std::memcpy(reply + 96, serial, 14);
  char hardware[9] = {};
  FirmwareReadCorsHWVersion(hardware);
  std::memcpy(reply + 110, hardware, 8);

  std::uint32_t at = 118;
  const std::uint32_t free = FreeMiB();
  reply[kFlagAt + 1] = 0;
  // With 30000 MiB the value takes bytes 118 and 119 and the FTP port follows at 120. With 70000
  // it needs four bytes, the flag is 1 and the port moves to 122.
  if (free < 65536) {
    reply[kFlagAt] = 0;
    PutU16(reply + at, free);
    at += 2;
  } else {
    reply[kFlagAt] = 1;
    PutU32(reply + at, free);
    at += 4;
  }
  PutU16(reply + at, static_cast<std::uint32_t>(FirmwareReadCorsFtpPort()));
  at += 2;
  return static_cast<int>(Seal(reply, at));
}

int ResSetMsg(unsigned char* reply, const unsigned char* request, int accepted) {
  std::memcpy(reply, request, PanelHeaderLength);
  reply[PanelHeaderLength] = accepted != 0 ? 1 : 0;
  Send(reply, Seal(reply, PanelHeaderLength + 1));
  return 0;
}

int SendSynCommand() { return SendFixed(PanelMsg_Sync, 1); }
int SendVerifyResult(int result) { return SendFixed(PanelMsg_Login, result != 0 ? 1 : 0); }
int SendShutdownCommand() { return SendFixed(PanelMsg_Shutdown, 1); }
int SendRebootCommand() { return SendFixed(PanelMsg_Restart, 1); }
int SendResumeCommand() { return SendFixed(PanelMsg_Restore, 1); }

// Returns 1 when a waiting request was answered, else 0. The flag is cleared before the reply, so
// each request gets one answer at most; only a result of 1 is reported to the panel as success.
int Tesrik_PanelMsg_FormatDone(int formatResult) {
  std::lock_guard<std::mutex> guard(g_formatLock);
  if (!g_formatWaiting) return 0;
  g_formatWaiting = false;
  Acknowledge(g_formatRequest, formatResult == 1);
  return 1;
}

// A null source brings back the steady clock.
void SetPanelClockSource(std::int64_t (*source)()) { g_clock.store(source); }
