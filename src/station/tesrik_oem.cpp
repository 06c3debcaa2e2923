/*
 * Turns raw output of the board into station state and answers small questions about that state. A
 * binary frame passes one shared check, is copied field by field into a local record and then goes
 * to the shared store through the Firmware accessors; the time helpers read the satellite block's
 * week and milliseconds back from there. NMEA text is handled in place: the index pass must cut a
 * sentence before fields are extracted, and the checksum must be taken before that cut, because it
 * looks for the '*' the cut overwrites. The rest starts threads and resolves stream paths.
 */
#include "tesrik_oem.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "GNSS_NovatelMessage.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"
#include "rinex_gpstime.h"
#include "shm_accessors.h"

using Vandra_Module::GNSS_NovatelMessage;

// ---------------------------------------------------------------------------
// Binary frames
// ---------------------------------------------------------------------------

uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header) {
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(frame, header->frameLength);
}

uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header, std::size_t held) {
  // The null tests stand first because the length test already dereferences `header`.
  if (frame == nullptr || header == nullptr || header->frameLength > held) return kBinMsgRefused;
  return Calc_BinMsg_CRC(frame, header);
}

namespace {

constexpr std::size_t kHeader = GNSS_NovatelMessage::HeaderLength;
constexpr std::size_t kCrc = GNSS_NovatelMessage::CrcLength;

template <typename T>
T Read(const unsigned char* at) {
  // Copying avoids a misaligned access: the azimuth, for example, sits one byte into its entry.
  T value;
  std::memcpy(&value, at, sizeof value);  // little-endian, unaligned
  return value;
}

// The message of a frame that passed the checks every decoder makes.
struct Message {
  // Points into the caller's frame and owns nothing, so it is valid only while that buffer is.
  const unsigned char* bytes;
  std::size_t length;
};

bool CheckFrame(const unsigned char* frame, const FrameHeader* header, std::size_t held, Message* message) {
  if (frame == nullptr || header == nullptr) return false;
  const std::size_t total = header->frameLength;
  // Both bounds hold before the first byte is read, and the lower one keeps the subtraction below
  // from wrapping. A frame of exactly header plus CRC passes with a message length of 0, so
  // decoders must cope with an empty message.
  if (total > held || total < kHeader + kCrc) return false;
  if (frame[0] != GNSS_NovatelMessage::Sync[0]) return false;
  const std::size_t length = total - kHeader - kCrc;
  if (Read<uint16_t>(frame + GNSS_NovatelMessage::BodyLengthAt) != length) return false;
  // Comes last because it walks the whole frame, while the tests above cost a few bytes.
  if (Calc_BinMsg_CRC(frame, header, held) != 0) return false;
  message->bytes = frame + kHeader;
  message->length = length;
  return true;
}

// Offsets within the frame header, counted from the start of the frame and not of the message.
constexpr std::size_t kWeekAt = 14;
constexpr std::size_t kMillisecondsAt = 16;

}  // namespace

int Decode_M925(const unsigned char* frame, const FrameHeader* header, std::size_t held) {
  Message m{};
  if (!CheckFrame(frame, header, held, &m)) return 1;

  M925Message block;
  // Satellite records the walk does not reach, and signal groups the mask leaves out, are stored
  // as zeros.
  std::memset(&block, 0, sizeof block);
  block.GpsWeek = Read<uint16_t>(frame + kWeekAt);
  block.GpsMs = Read<uint32_t>(frame + kMillisecondsAt);

  // The leading block: its first byte is its length. The record keeps its
  // first 64 bytes; the board's is longer, and the rest would otherwise land
  // in the first satellite record.
  const std::size_t leading = m.length > 0 ? m.bytes[0] : 0;
  // With a first byte of 80 and a message of 500 bytes, 64 bytes are kept, yet the satellite walk
  // below still starts at 80.
  std::size_t kept = leading < sizeof block.Header ? leading : sizeof block.Header;
  if (kept > m.length) kept = m.length;
  std::memcpy(&block.Header, m.bytes, kept);
  // The count comes from the message and bounds the index into block.Sat, so it is capped before
  // the loop.
  if (block.Header.UsedSatNum > M925_MaxSatellites) block.Header.UsedSatNum = M925_MaxSatellites;

  // Each set bit among the low five adds a 4-byte group to every entry. A mask of 0x15 has three
  // bits set, so an entry takes 4 + 4 * 3 = 16 bytes.
  const unsigned mask = block.Header.SignalMask & 0x1Fu;
  int groups = 0;
  for (int k = 0; k < 5; ++k) groups += (mask >> k) & 1u;
  const std::size_t entry = 4 + 4 * static_cast<std::size_t>(groups);
  const bool codeFlag = m.length > 15 && (m.bytes[15] & 0x40) != 0;

  std::size_t cursor = leading;
  for (int i = 0; i < block.Header.UsedSatNum; ++i) {
    // The first test guards the unsigned subtraction in the second: `leading` may already exceed
    // the message length, and the difference would wrap to a huge value.
    if (cursor > m.length || m.length - cursor < entry) break;  // never into the CRC
    const unsigned char* e = m.bytes + cursor;
    M925SatInfo& sat = block.Sat[i];
    sat.Prn = e[0];
    sat.Azimuth = Read<uint16_t>(e + 1);
    sat.Elevation = e[3];
    uint8_t* groupBytes[5] = {sat.Sig1, sat.Sig2, sat.Sig3, sat.Sig4, sat.Sig5};
    std::size_t at = 4;
    // Groups are packed without gaps, so `at` advances only for those present. With mask 0x05,
    // Sig1 comes from entry bytes 4 to 7 and Sig3 from bytes 8 to 11.
    for (int k = 0; k < 5; ++k) {
      if (!((mask >> k) & 1u)) continue;
      std::memcpy(groupBytes[k], e + at, 4);
      at += 4;
    }
    sat.CodeType = codeFlag ? 0 : 2;
    // Must follow the group copy, as it reads Sig1; without the first group the value is 0.
    if (sat.Prn >= 71 && sat.Prn <= 106) sat.AltBoc = sat.Sig1[2];
    cursor += entry;
  }

  PSRDOPParameter dop{};
  FirmwareReadPSRDOPParameter(&dop);
  FirmwareSetM925MessageParameter(&block);
  // The negated comparison also holds for a NaN PDOP, so the counts are cleared in that case too.
  if (!(dop.Pdop > 1000)) {
    const uint8_t none[6] = {};
    FirmwareSetVisibleSatNum(none);
  }
  return 0;
}

int PSRDOPBinaryMessageDecode(const unsigned char* frame, const FrameHeader* header, std::size_t held) {
  Message m{};
  // Five 4-byte floats make the 20 bytes.
  if (!CheckFrame(frame, header, held, &m) || m.length < 20) return 1;
  PSRDOPParameter dop;
  dop.Gdop = Read<float>(m.bytes);
  dop.Pdop = Read<float>(m.bytes + 4);
  dop.Hdop = Read<float>(m.bytes + 8);
  dop.Htdop = Read<float>(m.bytes + 12);
  dop.Tdop = Read<float>(m.bytes + 16);
  if (dop.Pdop > 1000) {
    dop.Vdop = 9999;
  } else {
    // PDOP 2.5 and HDOP 1.5 give sqrt(6.25 - 2.25) = 2.0.
    const double p = dop.Pdop, h = dop.Hdop;
    dop.Vdop = static_cast<float>(std::sqrt(p * p - h * h));
  }
  FirmwareSetPSRDOPParameter(&dop);
  return 0;
}

int BESTXYZBinaryMessageDecode(const unsigned char* frame, const FrameHeader* header, std::size_t held) {
  Message m{};
  // The three 8-byte coordinates start at byte 8, so the last one ends at byte 32.
  if (!CheckFrame(frame, header, held, &m) || m.length < 32) return 1;
  XYZCoordinate xyz;
  std::memset(&xyz, 0, sizeof xyz);
  xyz.X = Read<double>(m.bytes + 8);
  xyz.Y = Read<double>(m.bytes + 16);
  xyz.Z = Read<double>(m.bytes + 24);
  xyz.Available = 1;
  FirmwareSetXYZCoordinate(&xyz);
  return 0;
}

int getRtcmSatNum(const unsigned char* frame) {
  if (frame == nullptr) return 0;
  // Shifts bind tighter than '|'. Bytes 0x03 and 0x40 give 12 | 1 = 13 satellites.
  return (frame[4] & 0x0F) << 2 | frame[5] >> 6;
}

// ---------------------------------------------------------------------------
// NMEA sentences
// ---------------------------------------------------------------------------

int Creat_NmeaComma_Index(char* sentence, unsigned char* positions) {
  if (positions != nullptr) std::memset(positions, 0, NmeaFieldPositions);
  if (sentence == nullptr || positions == nullptr) return 0;
  // Looking one character past the limit tells a 256-character sentence from a longer one. Within
  // the limit the highest index is 255, which still fits an unsigned char.
  const std::size_t length = strnlen(sentence, NmeaMaxSentence + 1);
  if (length > NmeaMaxSentence) return 0;
  int stored = 0;
  for (std::size_t j = 0; j < length; ++j) {
    if (sentence[j] != ',' && sentence[j] != '*') continue;
    // Separators after the 32nd are still cut, but their positions are not recorded.
    if (stored < NmeaFieldPositions) positions[stored++] = static_cast<unsigned char>(j);
    sentence[j] = '\0';
  }
  return static_cast<int>(length);
}

char* NmeaMsg_Parameter_Extract(char* sentence, const unsigned char* positions, int n) {
  if (sentence == nullptr || positions == nullptr || n < 1 || n >= NmeaFieldPositions) return sentence;
  // In "$GPGGA,123519" the first comma is at 6, so field 1 starts at index 7.
  if (positions[n - 1] != 0) return sentence + positions[n - 1] + 1;
  // The sentence has fewer fields (position 0 is its '$'): the end of its
  // last field is an empty text.
  int last = -1;
  // Positions are filled from the front, so the first zero ends the list.
  for (int i = 0; i < NmeaFieldPositions && positions[i] != 0; ++i) last = i;
  char* field = last < 0 ? sentence : sentence + positions[last] + 1;
  return field + std::strlen(field);
}

namespace {

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return c;
}

}  // namespace

int Calc_NmeaMsg_CheckSum(const char* sentence) {
  if (sentence == nullptr) return 255;
  if (sentence[0] == '\0') return 1;
  unsigned char sum = 0;
  // Starts past the '$', which is not part of the sum. For "$A*41" the sum is 0x41, and the digits
  // give 4 * 16 + 1 = 65, the same value.
  int i = 1;
  for (; i <= 254 && sentence[i] != '\0' && sentence[i] != '*'; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  if (sentence[i] != '*') return 1;
  const unsigned char high = static_cast<unsigned char>(sentence[i + 1]);
  // The second digit is read only once the first is known not to be the terminator.
  if (high == '\0') return 1;
  const unsigned char low = static_cast<unsigned char>(sentence[i + 2]);
  if (low == '\0') return 1;
  return static_cast<unsigned char>(HexDigit(high) * 16 + HexDigit(low)) == sum ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

namespace {

struct GpsTime {
  uint16_t week;
  uint32_t milliseconds;
};

GpsTime SatelliteBlockTime() {
  unsigned char bytes[8] = {};
  FirmwareReadM925MessageGpsTime(bytes);
  // The week is taken from bytes 0 and 1 and the milliseconds from bytes 4 to 7; the two between
  // are not used.
  return {Read<uint16_t>(bytes), Read<uint32_t>(bytes + 4)};
}

// Null selects SystemUptime.
long (*uptimeSource)() = nullptr;

long SystemUptime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return info.uptime;
}

}  // namespace

int GetCurSec() {
  const GpsTime t = SatelliteBlockTime();
  CCalendarTime c{};
  HMS_WEEK(t.week, &c, static_cast<double>(t.milliseconds / 1000));
  // The seconds are whole; the conversion may hand them back a hair below.
  return c.iHour * 3600 + c.iMinute * 60 + static_cast<int>(c.dSecond + 1e-6);
}

std::int64_t GetCurTimeStamp() {
  const GpsTime t = SatelliteBlockTime();
  // Widened before the multiplication so that large weeks do not overflow. Week 2 with 5000 ms
  // gives 604800 + 5 = 604805.
  return (static_cast<std::int64_t>(t.week) - 1) * 604800 + t.milliseconds / 1000;
}

std::time_t zda2TimeStamp(tga_Zda_Info zda) {
  const float t = zda.Utc;
  // Written so that a NaN, which fails both comparisons, is refused as well.
  if (!(t >= 0 && t < 1000000)) return static_cast<std::time_t>(-1);
  // 123456 splits into 56 seconds, 34 minutes and 12 hours.
  const int whole = static_cast<int>(t);
  struct tm tm {};
  tm.tm_sec = whole % 100;
  tm.tm_min = whole / 100 % 100;
  tm.tm_hour = whole / 10000;
  tm.tm_mday = zda.Day;
  // struct tm counts months from 0 and years from 1900.
  tm.tm_mon = zda.Month - 1;
  tm.tm_year = zda.Year - 1900;
  return std::mktime(&tm);
}

std::int64_t GetReceiverOnlineTime() {
  const long u = uptimeSource != nullptr ? uptimeSource() : SystemUptime();
  const std::int64_t uptime = u < 0 ? 0 : u;
  // An uptime of 93784 s is 1 day, 2 h, 3 min and 4 s, and comes out as 1020304.
  const uint16_t days = static_cast<uint16_t>(uptime / 86400);
  const std::int64_t hours = uptime % 86400 / 3600;
  const std::int64_t minutes = uptime % 3600 / 60;
  const std::int64_t seconds = uptime % 60;
  return days * static_cast<std::int64_t>(1000000) + hours * 10000 + minutes * 100 + seconds;
}

void SetReceiverUptimeSource(long (*source)()) { uptimeSource = source; }

// ---------------------------------------------------------------------------
// Threads and streams
// ---------------------------------------------------------------------------

pthread_t Thread_Create3(void* (*start)(void*), int stackMiB, void* argument) {
  pthread_attr_t attr;
  // The pthread calls return their error number instead of setting errno, so `rc` goes straight to
  // strerror.
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    VLOG_ERROR("Thread not started: attributes: %s", std::strerror(rc));
    return 0;
  }
  pthread_t thread = 0;
  // The upper limit keeps the shift to bytes below from overflowing size_t.
  if (start == nullptr || stackMiB <= 0 || static_cast<std::size_t>(stackMiB) > (SIZE_MAX >> 20)) {
    rc = EINVAL;
  } else {
    rc = pthread_attr_setstacksize(&attr, static_cast<std::size_t>(stackMiB) << 20);
    if (rc == 0) rc = pthread_create(&thread, &attr, start, argument);
  }
  // Reached on success and failure alike; a thread already created does not depend on the
  // attributes.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    VLOG_ERROR("Thread not started (stack %d MiB): %s", stackMiB, std::strerror(rc));
    return 0;
  }
  return thread;
}

pthread_t Thread_Create2(void* (*start)(void*), int stackMiB) { return Thread_Create3(start, stackMiB, nullptr); }

pthread_t Thread_Create(void* (*start)(void*)) { return Thread_Create3(start, 4, nullptr); }

int getFilenameFromFp(FILE* stream, char* buffer) {
  if (stream == nullptr || buffer == nullptr) return -1;
  const int fd = fileno(stream);
  if (fd < 0) return -1;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminator, so one byte of the 1024 is held back for it. For a pipe or
  // socket the link text is a label, not a file path.
  const ssize_t n = readlink(link, buffer, 1023);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}
