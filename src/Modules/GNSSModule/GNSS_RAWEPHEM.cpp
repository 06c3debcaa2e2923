#include "GNSS_RAWEPHEM.h"

#include <cmath>
#include <string>

#include "Vandra_BinaryCoder.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kSubframeOffset = 12;  // subframe 1 in the body; 2 and 3 follow
constexpr int kSubframeBytes = 30;   // ten words of 24 data bits
constexpr int kBodyBytes = kSubframeOffset + 3 * kSubframeBytes;

bool IsQzssPrn(int32_t prn) { return (prn >= 193 && prn <= 202) || (prn >= 131 && prn <= 140); }

// One subframe with its parity removed: word w (1-10), bits numbered 1-24
// from the most significant, as IS-GPS-200 numbers them.
class Subframe {
 public:
  explicit Subframe(const uint8_t* bytes) : bytes_(bytes) {}
  uint32_t U(int word, int firstBit, int len) const {
    return EphemerisBits::Field(bytes_, kSubframeBytes, 24 * (word - 1) + firstBit - 1, len);
  }
  int32_t S(int word, int firstBit, int len) const { return EphemerisBits::Signed(U(word, firstBit, len), len); }
  // A 32-bit value: bits 17-24 of `word`, then all 24 bits of the next word.
  uint32_t U32(int word) const { return (U(word, 17, 8) << 24) | U(word + 1, 1, 24); }
  int32_t S32(int word) const { return static_cast<int32_t>(U32(word)); }

 private:
  const uint8_t* bytes_;
};

}  // namespace

GNSS_RAWEPHEM::GNSS_RAWEPHEM(const GNSS_NovatelMessage& frame) : GNSS_Ephemeris_Message(frame) { decode(); }

uint16_t GNSS_RAWEPHEM::UraMetres(unsigned index) {
  static const uint16_t metres[16] = {2, 3, 4, 6, 8, 12, 20, 36, 72, 150, 300, 600, 1200, 2200, 4500, 9000};
  return metres[index & 15];
}

int GNSS_RAWEPHEM::decode() {
  Decoded = false;
  const std::string body = Body();
  Vandra::BinaryDecoder reader(body, Vandra::LittleEndian);
  PRN = static_cast<int32_t>(reader.Decode_UnsignedInt(0));
  if (reader.overrun) return Decode_BadFrame;
  if (IsQZSS = IsQzssPrn(PRN); IsQZSS) VLOG_200("", "Get qzss RAWEPHEM!\r\n");
  if (PRN < 1 || (PRN > 32 && PRN < 131) || PRN > 202) return Decode_BadFrame;
  // A body cut short cannot hold the three subframes.
  if (body.size() < static_cast<size_t>(kBodyBytes)) return Decode_BadFrame;
  DecodeSubframes(reinterpret_cast<const uint8_t*>(body.data()) + kSubframeOffset);
  return Decode_Complete;
}

void GNSS_RAWEPHEM::DecodeSubframes(const uint8_t* base) {
  const Subframe sf1(base), sf2(base + kSubframeBytes), sf3(base + 2 * kSubframeBytes);
  const double p31 = std::ldexp(1.0, -31), p43 = std::ldexp(1.0, -43);

  // Subframe 1: clock, week, accuracy, health.
  Week = static_cast<uint16_t>(sf1.U(3, 1, 10));
  URA = UraMetres(sf1.U(3, 13, 4));
  Health = static_cast<uint8_t>(sf1.U(3, 17, 6));
  IODC = static_cast<uint16_t>((sf1.U(3, 23, 2) << 8) | sf1.U(8, 1, 8));
  TGD = sf1.S(7, 17, 8) * p31;
  Toc = sf1.U(8, 9, 16) * 16.0;
  Af2 = sf1.S(9, 1, 8) * std::ldexp(1.0, -55);
  Af1 = sf1.S(9, 9, 16) * p43;
  Af0 = sf1.S(10, 1, 22) * p31;

  // Subframe 2: first half of the orbit.
  IODE = static_cast<int32_t>(sf2.U(3, 1, 8));
  Crs = sf2.S(3, 9, 16) * std::ldexp(1.0, -5);
  DeltaN = sf2.S(4, 1, 16) * p43 * kPi;
  M0 = sf2.S32(4) * p31 * kPi;
  Cuc = sf2.S(6, 1, 16) * std::ldexp(1.0, -29);
  Ecc = sf2.U32(6) * std::ldexp(1.0, -33);
  Cus = sf2.S(8, 1, 16) * std::ldexp(1.0, -29);
  SqrtA = sf2.U32(8) * std::ldexp(1.0, -19);
  ToeSeconds = static_cast<int32_t>(sf2.U(10, 1, 16) * 16);
  Toe = ToeSeconds;

  // Subframe 3: second half of the orbit; its IODE replaces subframe 2's.
  Cic = sf3.S(3, 1, 16) * std::ldexp(1.0, -29);
  Omega0 = sf3.S32(3) * p31 * kPi;
  Cis = sf3.S(5, 1, 16) * std::ldexp(1.0, -29);
  I0 = sf3.S32(5) * p31 * kPi;
  Crc = sf3.S(7, 1, 16) * std::ldexp(1.0, -5);
  Omega = sf3.S32(7) * p31 * kPi;
  OmegaDot = sf3.S(9, 1, 24) * p43 * kPi;
  IODE = static_cast<int32_t>(sf3.U(10, 1, 8));
  IDot = sf3.S(10, 9, 14) * p43 * kPi;

  Healthy = Health == 0;
  FitInterval = 0;
  Decoded = true;
}

}  // namespace Vandra_Module
