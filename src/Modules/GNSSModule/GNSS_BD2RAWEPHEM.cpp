#include "GNSS_BD2RAWEPHEM.h"

#include <cmath>
#include <string>

#include "Vandra_BinaryCoder.h"

// Field positions below are those of the BeiDou open-service B1I interface
// document, written as (word 1-10, first bit 1-30 within the word, width).
// Word 1 of every subframe holds the preamble, subframe id and the high
// bits of SOW; the low SOW bits open word 2 (followed in D2 by the page
// number, so D2 data in word 2 start at bit 17). Data bits of words 2-10
// are 1-22; 23-30 are parity and never read.

namespace Vandra_Module {

namespace {

constexpr double kPi = 3.1415926535898;  // the document's value for semicircles
constexpr int kWordsOffset = 12;

using Words = unsigned int[10];

// Bits `first`..`first + len - 1` (1 = first transmitted) of word `w` (1-10).
uint32_t U(const Words& row, int w, int first, int len) {
  return (row[w - 1] >> (30 - first - len + 1)) & ((len >= 32) ? 0xFFFFFFFFu : ((1u << len) - 1));
}
// `hi` followed by the `loBits` bits of `lo`.
uint32_t Cat(uint32_t hi, int loBits, uint32_t lo) { return (hi << loBits) | lo; }
int32_t S(uint32_t v, int bits) { return EphemerisBits::Signed(v, bits); }

double P2(int e) { return std::ldexp(1.0, e); }

}  // namespace

GNSS_BD2RAWEPHEM::GNSS_BD2RAWEPHEM(const GNSS_NovatelMessage& frame) : GNSS_Ephemeris_Message(frame) { decode(); }

bool GNSS_BD2RAWEPHEM::IsGeo(unsigned prn) {
  prn &= 0xFF;
  return (prn >= 1 && prn <= 5) || prn == 17 || prn == 59 || prn == 60 || prn == 61;
}

int GNSS_BD2RAWEPHEM::decode() {
  Decoded = false;
  const std::string body = Body();
  Vandra::BinaryDecoder reader(body, Vandra::LittleEndian);
  const uint32_t prnField = reader.Decode_UnsignedInt(0);
  if (reader.overrun) return Decode_BadFrame;
  PRN = static_cast<uint8_t>(prnField & 0xFF);
  if (body.size() < static_cast<size_t>(BodyLength)) return Decode_BadFrame;

  unsigned int words[10][10];
  ReadWords(reinterpret_cast<const uint8_t*>(body.data()) + kWordsOffset, words);
  if (IsGeo(PRN)) {
    decode_GEO_eph(words, PRN);
  } else {
    decode_IGSO_MEO_eph(words, PRN);
  }
  AODC = static_cast<uint16_t>(AODE & 0xFFFF);
  Toe = std::trunc(Toe);
  MessageId = LogId;
  Accuracy = 2;
  Decoded = true;
  return Decode_Complete;
}

void GNSS_BD2RAWEPHEM::ReadWords(const uint8_t* bytes, unsigned int (*words)[10]) {
  for (int s = 0; s < 10; ++s) {
    for (int w = 0; w < 10; ++w) {
      const uint8_t* at = bytes + 40 * s + 4 * w;
      // Most significant byte first; the word is in the low 30 bits.
      words[s][w] = ((static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                     (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3])) &
                    0x3FFFFFFFu;
    }
  }
}

void GNSS_BD2RAWEPHEM::decode_IGSO_MEO_eph(unsigned int (*words)[10], int /*prn*/) {
  const Words& sf1 = words[0];
  const Words& sf2 = words[1];
  const Words& sf3 = words[2];

  // Subframe 1: clock, group delays, ionosphere. AODC (word 2, 14-18), URAI
  // (word 2, 19-22) and AODE (word 10, 18-22) are not taken.
  SatH1 = static_cast<uint8_t>(U(sf1, 2, 13, 1));                                  // SatH1
  WN = static_cast<int32_t>(U(sf1, 3, 1, 13));                                     // WN
  Toc = static_cast<int32_t>(Cat(U(sf1, 3, 14, 9), 8, U(sf1, 4, 1, 8)) * 8);       // toc
  TGD1 = S(U(sf1, 4, 9, 10), 10) * 0.1e-9;                                          // TGD1
  TGD2 = S(Cat(U(sf1, 4, 19, 4), 6, U(sf1, 5, 1, 6)), 10) * 0.1e-9;                 // TGD2
  Alpha0 = S(U(sf1, 5, 7, 8), 8) * P2(-30);                                         // alpha0
  Alpha1 = S(U(sf1, 5, 15, 8), 8) * P2(-27);                                        // alpha1
  Alpha2 = S(U(sf1, 6, 1, 8), 8) * P2(-24);                                         // alpha2
  Alpha3 = S(U(sf1, 6, 9, 8), 8) * P2(-24);                                         // alpha3
  Beta0 = S(Cat(U(sf1, 6, 17, 6), 2, U(sf1, 7, 1, 2)), 8) * P2(11);                 // beta0
  Beta1 = S(U(sf1, 7, 3, 8), 8) * P2(14);                                           // beta1
  Beta2 = S(U(sf1, 7, 11, 8), 8) * P2(16);                                          // beta2
  Beta3 = S(Cat(U(sf1, 7, 19, 4), 4, U(sf1, 8, 1, 4)), 8) * P2(16);                 // beta3
  A2 = S(U(sf1, 8, 5, 11), 11) * P2(-66);                                           // a2
  A0 = S(Cat(U(sf1, 8, 16, 7), 17, U(sf1, 9, 1, 17)), 24) * P2(-33);                // a0
  A1 = S(Cat(U(sf1, 9, 18, 5), 17, U(sf1, 10, 1, 17)), 22) * P2(-50);               // a1
  HasIonosphere = true;

  // Subframe 2: first half of the orbit.
  DeltaN = S(Cat(U(sf2, 2, 13, 10), 6, U(sf2, 3, 1, 6)), 16) * P2(-43) * kPi;       // delta n
  Cuc = S(Cat(U(sf2, 3, 7, 16), 2, U(sf2, 4, 1, 2)), 18) * P2(-31);                 // Cuc
  M0 = S(Cat(U(sf2, 4, 3, 20), 12, U(sf2, 5, 1, 12)), 32) * P2(-31) * kPi;          // M0
  Ecc = Cat(U(sf2, 5, 13, 10), 22, U(sf2, 6, 1, 22)) * P2(-33);                     // e
  Cus = S(U(sf2, 7, 1, 18), 18) * P2(-31);                                          // Cus
  Crc = S(Cat(U(sf2, 7, 19, 4), 14, U(sf2, 8, 1, 14)), 18) * P2(-6);                // Crc
  Crs = S(Cat(U(sf2, 8, 15, 8), 10, U(sf2, 9, 1, 10)), 18) * P2(-6);                // Crs
  SqrtA = Cat(U(sf2, 9, 11, 12), 20, U(sf2, 10, 1, 20)) * P2(-19);                  // sqrt(A)
  const uint32_t toeHigh = U(sf2, 10, 21, 2);                                       // toe, 2 MSBs

  // Subframe 3: the rest of toe and the orbit.
  Toe = Cat(Cat(toeHigh, 10, U(sf3, 2, 13, 10)), 5, U(sf3, 3, 1, 5)) * 8.0;         // toe
  I0 = S(Cat(U(sf3, 3, 6, 17), 15, U(sf3, 4, 1, 15)), 32) * P2(-31) * kPi;          // i0
  Cic = S(Cat(U(sf3, 4, 16, 7), 11, U(sf3, 5, 1, 11)), 18) * P2(-31);               // Cic
  OmegaDot = S(Cat(U(sf3, 5, 12, 11), 13, U(sf3, 6, 1, 13)), 24) * P2(-43) * kPi;   // OMEGA dot
  Cis = S(Cat(U(sf3, 6, 14, 9), 9, U(sf3, 7, 1, 9)), 18) * P2(-31);                 // Cis
  IDot = S(Cat(U(sf3, 7, 10, 13), 1, U(sf3, 8, 1, 1)), 14) * P2(-43) * kPi;         // IDOT
  Omega0 = S(Cat(U(sf3, 8, 2, 21), 11, U(sf3, 9, 1, 11)), 32) * P2(-31) * kPi;      // OMEGA0
  Omega = S(Cat(U(sf3, 9, 12, 11), 21, U(sf3, 10, 1, 21)), 32) * P2(-31) * kPi;     // omega
}

void GNSS_BD2RAWEPHEM::decode_GEO_eph(unsigned int (*words)[10], int /*prn*/) {
  const Words& p1 = words[0];
  const Words& p3 = words[2];
  const Words& p4 = words[3];
  const Words& p5 = words[4];
  const Words& p6 = words[5];
  const Words& p7 = words[6];
  const Words& p8 = words[7];
  const Words& p9 = words[8];
  const Words& p10 = words[9];

  // Page 1: health, week, clock time and group delays. AODC (word 2, 18-22)
  // and URAI (word 3, 1-4) are not taken. Page 2 (ionosphere) is not kept.
  SatH1 = static_cast<uint8_t>(U(p1, 2, 17, 1));                                    // SatH1
  WN = static_cast<int32_t>(U(p1, 3, 5, 13));                                       // WN
  Toc = static_cast<int32_t>(Cat(U(p1, 3, 18, 5), 12, U(p1, 4, 1, 12)) * 8);        // toc
  TGD1 = S(U(p1, 4, 13, 10), 10) * 0.1e-9;                                           // TGD1
  TGD2 = S(U(p1, 5, 1, 10), 10) * 0.1e-9;                                            // TGD2

  // Pages 3-4: clock polynomial; page 4 also carries AODE (word 4, 2-6),
  // which is not taken.
  A0 = S(Cat(U(p3, 4, 11, 12), 12, U(p3, 5, 1, 12)), 24) * P2(-33);                  // a0
  const uint32_t a1 = Cat(Cat(U(p3, 5, 13, 4), 6, U(p4, 2, 17, 6)), 12, U(p4, 3, 1, 12));
  A1 = S(a1, 22) * P2(-50);                                                          // a1
  A2 = S(Cat(U(p4, 3, 13, 10), 1, U(p4, 4, 1, 1)), 11) * P2(-66);                    // a2
  DeltaN = S(U(p4, 4, 7, 16), 16) * P2(-43) * kPi;                                   // delta n

  // Pages 4-10: the orbit, each field continuing where the page before
  // stopped.
  Cuc = S(Cat(U(p4, 5, 1, 14), 4, U(p5, 2, 17, 4)), 18) * P2(-31);                   // Cuc
  const uint32_t m0 = Cat(Cat(U(p5, 2, 21, 2), 22, U(p5, 3, 1, 22)), 8, U(p5, 4, 1, 8));
  M0 = S(m0, 32) * P2(-31) * kPi;                                                    // M0
  Cus = S(Cat(U(p5, 4, 9, 14), 4, U(p5, 5, 1, 4)), 18) * P2(-31);                    // Cus
  Ecc = Cat(Cat(U(p5, 5, 5, 10), 6, U(p6, 2, 17, 6)), 16, U(p6, 3, 1, 16)) * P2(-33);  // e
  SqrtA = Cat(Cat(U(p6, 3, 17, 6), 22, U(p6, 4, 1, 22)), 4, U(p6, 5, 1, 4)) * P2(-19);  // sqrt(A)
  Cic = S(Cat(Cat(U(p6, 5, 5, 10), 6, U(p7, 2, 17, 6)), 2, U(p7, 3, 1, 2)), 18) * P2(-31);  // Cic
  Cis = S(U(p7, 3, 3, 18), 18) * P2(-31);                                            // Cis
  Toe = Cat(U(p7, 3, 21, 2), 15, U(p7, 4, 1, 15)) * 8.0;                             // toe
  const uint32_t i0 = Cat(Cat(Cat(U(p7, 4, 16, 7), 14, U(p7, 5, 1, 14)), 6, U(p8, 2, 17, 6)), 5, U(p8, 3, 1, 5));
  I0 = S(i0, 32) * P2(-31) * kPi;                                                    // i0
  Crc = S(Cat(U(p8, 3, 6, 17), 1, U(p8, 4, 1, 1)), 18) * P2(-6);                     // Crc
  Crs = S(U(p8, 4, 2, 18), 18) * P2(-6);                                             // Crs
  const uint32_t omegaDot = Cat(Cat(U(p8, 4, 20, 3), 16, U(p8, 5, 1, 16)), 5, U(p9, 2, 17, 5));
  OmegaDot = S(omegaDot, 24) * P2(-43) * kPi;                                        // OMEGA dot
  const uint32_t omega0 = Cat(Cat(U(p9, 2, 22, 1), 22, U(p9, 3, 1, 22)), 9, U(p9, 4, 1, 9));
  Omega0 = S(omega0, 32) * P2(-31) * kPi;                                            // OMEGA0
  const uint32_t omega = Cat(Cat(U(p9, 4, 10, 13), 14, U(p9, 5, 1, 14)), 5, U(p10, 2, 17, 5));
  Omega = S(omega, 32) * P2(-31) * kPi;                                              // omega
  IDot = S(Cat(U(p10, 2, 22, 1), 13, U(p10, 3, 1, 13)), 14) * P2(-43) * kPi;        // IDOT
  HasIonosphere = false;
}

}  // namespace Vandra_Module
