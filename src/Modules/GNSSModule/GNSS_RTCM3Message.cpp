#include "GNSS_RTCM3Message.h"

#include <algorithm>

#include "Vandra_Utilities_Calc.h"

namespace Vandra_Module {

uint64_t GNSS_RTCM3Message::getbitu(const std::string& bytes, int pos, int len) {
  if (pos < 0 || len < 0 || len > 32) return 0;
  if (static_cast<uint64_t>(pos) + static_cast<uint64_t>(len) > 8ull * bytes.size()) return 0;
  // A byte at a time: every consumer's filter reads MSM headers per frame.
  uint64_t bits = 0;
  for (int i = pos, end = pos + len; i < end;) {
    const unsigned byte = static_cast<unsigned char>(bytes[static_cast<size_t>(i) / 8]);
    const int offset = i % 8;
    const int take = std::min(8 - offset, end - i);
    bits = (bits << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1u));
    i += take;
  }
  return bits;
}

bool GNSS_RTCM3Message::IsMsm(int number) {
  return number >= 1071 && number <= 1137 && number % 10 >= 1 && number % 10 <= 7;
}

namespace {

// Number, station id, epoch (GLONASS: day of week, time of day) and the
// multiple-message bit end at frame bit 79.
constexpr int kMoreBit = 24 + 12 + 12 + 30;

// The frame holds an MSM header within its message: never the CRC behind a
// short one.
bool HoldsMsmHeader(const std::string& frame) {
  if (frame.size() < 3) return false;
  const size_t payload = (static_cast<size_t>(static_cast<unsigned char>(frame[1]) & 3) << 8) |
                         static_cast<unsigned char>(frame[2]);
  return 8 * std::min(3 + payload, frame.size()) >= kMoreBit + 1;
}

}  // namespace

bool GNSS_RTCM3Message::MsmHeader(const std::string& frame, int32_t& epochMs, bool& more) {
  if (!HoldsMsmHeader(frame)) return false;
  const int number = static_cast<int>(getbitu(frame, 24, 12));
  if (!IsMsm(number)) return false;
  const int system = number / 10;
  const bool glonass = system == 108;
  const int32_t offset = glonass ? 18000 : system == 112 ? 14000 : 0;
  epochMs = static_cast<int32_t>(glonass ? getbitu(frame, 51, 27) : getbitu(frame, 48, 30)) + offset;
  more = MsmMore(frame);
  return true;
}

bool GNSS_RTCM3Message::MsmMore(const std::string& frame) {
  return HoldsMsmHeader(frame) &&
         (static_cast<unsigned char>(frame[kMoreBit / 8]) & (0x80u >> (kMoreBit % 8))) != 0;
}

Vandra::TimePoint GNSS_RTCM3Message::EpochTimePoint(int64_t ms) {
  // Whole milliseconds, not a sum of floating seconds: the filters compare
  // these stamps for equality.
  timespec t{};
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return Vandra::TimePoint(t);
}

size_t GNSS_RTCM3Message::BodyRun(const char*, size_t size) const {
  const size_t n = raw.size();
  if (n < 3) return 0;
  const size_t total = static_cast<size_t>(length) + 6;
  return n + 1 < total ? std::min(size, total - 1 - n) : 0;
}

int GNSS_RTCM3Message::decode(unsigned char b) {
  const size_t n = raw.size();
  if (n == 1) return b == Preamble ? Decode_More : Decode_NoStart;
  if (n == 2) return (b & ReservedBits) == 0 ? Decode_More : Decode_NoStart;
  if (n == 3) length = (static_cast<unsigned char>(raw[1]) & 3) * 256 + b;
  const size_t total = static_cast<size_t>(length) + 6;
  if (n < total) return Decode_More;
  const uint64_t number = getbitu(raw, 24, 12);
  messageType = GNSS_Message_Type(GNSS_Message_Type::RTCM3, static_cast<int>(number));
  const int crc = Vandra::Utilities_Calc::CalculateCRC24(reinterpret_cast<const unsigned char*>(raw.data()),
                                                         static_cast<unsigned>(raw.size()));
  return crc == 0 ? Decode_Complete : Decode_BadChecksum;
}

}  // namespace Vandra_Module
