#pragma once
// Builders of the board's raw ephemeris logs for tests and fuzz seeds: the
// GPS/QZSS subframes, GLONASS strings, Galileo record and BeiDou D1/D2
// words are written here field after field in transmission order, from
// integer counts in broadcast units, so that the decoders (which address
// fields by word and bit) are checked against an independent layout.
// Header-only and free of gtest.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GNSSFrames.h"

namespace station_test {

// Bits written most significant first.
class BitWriter {
 public:
  void put(int64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((static_cast<uint64_t>(value) >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  size_t bits() const { return used_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

inline void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutDoubleLE(std::string& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  PutLE(out, v, 8);
}
// Sign-magnitude form of `v` in `bits` bits.
inline int64_t SignMag(int64_t v, int bits) {
  const int64_t magnitude = v < 0 ? -v : v;
  return (v < 0 ? (int64_t{1} << (bits - 1)) : 0) | magnitude;
}

// ---------------------------------------------------------------- GPS/QZSS
// Subframes 1-3 in broadcast units (the counts of IS-GPS-200).
struct GpsEphemerisCounts {
  uint32_t prn = 1;
  int64_t week = 0, ura = 0, health = 0, iodc = 0, tgd = 0, toc = 0, af2 = 0, af1 = 0, af0 = 0;
  int64_t iode2 = 0, crs = 0, deltaN = 0, m0 = 0, cuc = 0, e = 0, cus = 0, sqrtA = 0, toe = 0;
  int64_t cic = 0, omega0 = 0, cis = 0, i0 = 0, crc = 0, omega = 0, omegaDot = 0, iode3 = 0, idot = 0;
};

// The body of log 41 or 1331: PRN, reference week and time, three
// subframes of ten 24-bit words each.
inline std::string RawEphemBody(const GpsEphemerisCounts& c) {
  BitWriter b;
  auto tlmHow = [&b](int id) {
    b.put(0x8B, 8), b.put(0, 14), b.put(0, 2);        // TLM: preamble, message, reserved
    b.put(1000, 17), b.put(0, 2), b.put(id, 3), b.put(0, 2);  // HOW: TOW, flags, subframe id
  };
  tlmHow(1);
  b.put(c.week, 10), b.put(1, 2), b.put(c.ura, 4), b.put(c.health, 6), b.put(c.iodc >> 8, 2);
  b.put(0, 24), b.put(0, 24), b.put(0, 24);
  b.put(0, 16), b.put(c.tgd, 8);
  b.put(c.iodc & 0xFF, 8), b.put(c.toc, 16);
  b.put(c.af2, 8), b.put(c.af1, 16);
  b.put(c.af0, 22), b.put(0, 2);
  tlmHow(2);
  b.put(c.iode2, 8), b.put(c.crs, 16);
  b.put(c.deltaN, 16), b.put(c.m0 >> 24, 8);
  b.put(c.m0, 24);
  b.put(c.cuc, 16), b.put(c.e >> 24, 8);
  b.put(c.e, 24);
  b.put(c.cus, 16), b.put(c.sqrtA >> 24, 8);
  b.put(c.sqrtA, 24);
  b.put(c.toe, 16), b.put(0, 1), b.put(0, 5), b.put(0, 2);
  tlmHow(3);
  b.put(c.cic, 16), b.put(c.omega0 >> 24, 8);
  b.put(c.omega0, 24);
  b.put(c.cis, 16), b.put(c.i0 >> 24, 8);
  b.put(c.i0, 24);
  b.put(c.crc, 16), b.put(c.omega >> 24, 8);
  b.put(c.omega, 24);
  b.put(c.omegaDot, 24);
  b.put(c.iode3, 8), b.put(c.idot, 14), b.put(0, 2);
  std::string body;
  PutLE(body, c.prn, 4);
  PutLE(body, static_cast<uint64_t>(c.week), 4);
  PutLE(body, 0, 4);
  body.append(b.bytes().begin(), b.bytes().end());
  return body;
}

// J03 (QZSS 195) of 2026-09-27 as the board decoded it into its QZSS
// ephemeris log in satpulse-bynav-m20/raw-obs-nav.excerpt.bin: the values
// in broadcast units, beside the physical values they stand for.
struct PublishedGpsEphemeris {
  GpsEphemerisCounts counts;
  // af0, af1, af2, tgd, toc, Crs, delta n, M0, Cuc, e, Cus, sqrt(A), toe,
  // Cic, OMEGA0, Cis, i0, Crc, omega, OMEGA dot, IDOT
  double af0, af1, af2, tgd, toc, crs, deltaN, m0, cuc, e, cus, sqrtA, toe;
  double cic, omega0, cis, i0, crc, omega, omegaDot, idot;
};

inline PublishedGpsEphemeris PublishedQzssJ03() {
  const double pi = 3.141592653589793;
  auto n = [](double v, double scale) { return static_cast<int64_t>(std::llround(v / scale)); };
  PublishedGpsEphemeris p;
  p.af0 = -4.916451871395111e-06, p.af1 = -1.023181539494544e-12, p.af2 = 0, p.tgd = -4.656612873077393e-10;
  p.toc = 39600, p.toe = 39600;
  p.crs = -962.375, p.deltaN = 6.700279093518548e-10, p.m0 = 1.0428770308714912;
  p.cuc = -3.111734986305237e-05, p.e = 0.07453856302890925, p.cus = 1.276843249797821e-05;
  p.sqrtA = std::sqrt(42166451.01891359);  // the log gives A
  p.cic = 7.80448317527771e-07, p.omega0 = -0.41045124002737493, p.cis = -2.1085143089294434e-06;
  p.i0 = 0.6990213181865669, p.crc = -142.875, p.omega = -1.5754455872438309;
  p.omegaDot = -1.5597078252343015e-09, p.idot = -1.7536444749027754e-10;
  GpsEphemerisCounts& c = p.counts;
  c.prn = 195;
  c.week = 2438 % 1024, c.ura = 4 /* 8 m */, c.health = 0, c.iodc = 809, c.iode2 = 41, c.iode3 = 41;
  c.tgd = n(p.tgd, std::ldexp(1, -31)), c.toc = n(p.toc, 16);
  c.af2 = n(p.af2, std::ldexp(1, -55)), c.af1 = n(p.af1, std::ldexp(1, -43)), c.af0 = n(p.af0, std::ldexp(1, -31));
  c.crs = n(p.crs, std::ldexp(1, -5)), c.deltaN = n(p.deltaN, std::ldexp(pi, -43)), c.m0 = n(p.m0, std::ldexp(pi, -31));
  c.cuc = n(p.cuc, std::ldexp(1, -29)), c.e = n(p.e, std::ldexp(1, -33)), c.cus = n(p.cus, std::ldexp(1, -29));
  c.sqrtA = n(p.sqrtA, std::ldexp(1, -19)), c.toe = n(p.toe, 16);
  c.cic = n(p.cic, std::ldexp(1, -29)), c.omega0 = n(p.omega0, std::ldexp(pi, -31));
  c.cis = n(p.cis, std::ldexp(1, -29)), c.i0 = n(p.i0, std::ldexp(pi, -31));
  c.crc = n(p.crc, std::ldexp(1, -5)), c.omega = n(p.omega, std::ldexp(pi, -31));
  c.omegaDot = n(p.omegaDot, std::ldexp(pi, -43)), c.idot = n(p.idot, std::ldexp(pi, -43));
  return p;
}

// ----------------------------------------------------------------- GLONASS
// Strings 1-4 in broadcast units; signed values are plain integers here
// and written in the strings' sign-magnitude form.
struct GlonassEphemerisCounts {
  int64_t tkHours = 0, tkMinutes = 0, tkHalfMinute = 0;
  int64_t x = 0, vx = 0, ax = 0;
  int64_t bn = 0, tb = 0;
  int64_t y = 0, vy = 0, ay = 0;
  int64_t gamma = 0;
  int64_t z = 0, vz = 0, az = 0;
  int64_t tau = 0, deltaTau = 0, en = 0;
};

// The four 85-bit strings, each right-aligned in 11 bytes.
inline std::vector<std::string> GlonassStrings(const GlonassEphemerisCounts& c) {
  std::vector<BitWriter> s(4);
  for (int i = 0; i < 4; ++i) s[i].put(0, 3), s[i].put(0, 1), s[i].put(i + 1, 4);  // padding, idle bit, m
  s[0].put(0, 2), s[0].put(0, 2);                                                   // spare, P1
  s[0].put(c.tkHours, 5), s[0].put(c.tkMinutes, 6), s[0].put(c.tkHalfMinute, 1);
  s[0].put(SignMag(c.vx, 24), 24), s[0].put(SignMag(c.ax, 5), 5), s[0].put(SignMag(c.x, 27), 27);
  s[1].put(c.bn, 3), s[1].put(0, 1), s[1].put(c.tb, 7), s[1].put(0, 5);
  s[1].put(SignMag(c.vy, 24), 24), s[1].put(SignMag(c.ay, 5), 5), s[1].put(SignMag(c.y, 27), 27);
  s[2].put(0, 1), s[2].put(SignMag(c.gamma, 11), 11), s[2].put(0, 1), s[2].put(0, 2), s[2].put(0, 1);
  s[2].put(SignMag(c.vz, 24), 24), s[2].put(SignMag(c.az, 5), 5), s[2].put(SignMag(c.z, 27), 27);
  s[3].put(SignMag(c.tau, 22), 22), s[3].put(SignMag(c.deltaTau, 5), 5), s[3].put(c.en, 5);
  s[3].put(0, 14), s[3].put(0, 1), s[3].put(0, 4), s[3].put(0, 3), s[3].put(0, 11), s[3].put(0, 5), s[3].put(0, 2);
  std::vector<std::string> out;
  for (auto& w : s) {
    w.put(0, 8);  // Hamming check bits
    out.emplace_back(w.bytes().begin(), w.bytes().end());
  }
  return out;
}

// The body of log 792: slot + 37, channel + 7, signal channel, reference
// week and milliseconds, the record count and the records.
inline std::string GloRawEphemBody(int slot, int channel, uint32_t week, uint32_t ms,
                                   const std::vector<std::string>& strings, int count = -1) {
  std::string body;
  PutLE(body, static_cast<uint64_t>(slot + 37), 2);
  PutLE(body, static_cast<uint64_t>(channel + 7), 2);
  PutLE(body, 0, 4);
  PutLE(body, week, 4);
  PutLE(body, ms, 4);
  PutLE(body, static_cast<uint64_t>(count < 0 ? static_cast<int>(strings.size()) : count), 4);
  for (const auto& s : strings) body += s + std::string(1, '\0');
  return body;
}

// R12 of 2026-09-27 10:15 UTC as convbin wrote it from the board's decoded
// GLONASS ephemeris in satpulse-bynav-m20/raw-obs-nav.excerpt.bin (RINEX
// prints -tau_n; t_b 10:15 UTC is 13:15 Moscow), with the board's reference
// time of its log 792: Sunday 10:15:18 GPS of week 2438.
struct PublishedGlonassEphemeris {
  GlonassEphemerisCounts counts;
  int slot = 12, channel = -1;
  uint32_t week = 2438, milliseconds = 36918000;
  double x, vx, ax, y, vy, ay, z, vz, az, tau, gamma;
};

inline PublishedGlonassEphemeris PublishedGlonassR12() {
  auto n = [](double v, int exponent) { return static_cast<int64_t>(std::llround(std::ldexp(v, -exponent))); };
  PublishedGlonassEphemeris p;
  p.x = -.701070166016e+04, p.vx = -.274349594116e+01, p.ax = 0;
  p.y = .868463867188e+04, p.vy = -.152026653290e+01, p.ay = -.186264514923e-08;
  p.z = .229604560547e+05, p.vz = -.262380599976e+00, p.az = -.279396772385e-08;
  p.tau = -.748168677092e-04, p.gamma = .909494701773e-12;
  GlonassEphemerisCounts& c = p.counts;
  c.tkHours = 13, c.tkMinutes = 15, c.tkHalfMinute = 0;
  c.x = n(p.x, -11), c.vx = n(p.vx, -20), c.ax = n(p.ax, -30);
  c.y = n(p.y, -11), c.vy = n(p.vy, -20), c.ay = n(p.ay, -30);
  c.z = n(p.z, -11), c.vz = n(p.vz, -20), c.az = n(p.az, -30);
  c.tb = (13 * 3600 + 15 * 60) / 900, c.gamma = n(p.gamma, -40), c.tau = n(p.tau, -30), c.en = 3;
  return p;
}

// ----------------------------------------------------------------- Galileo
struct GalileoRecord {
  uint32_t satId = 0, fnavReceived = 0, inavReceived = 0;
  uint8_t e1bHealth = 0, e5aHealth = 0, e5bHealth = 0, e1bDvs = 0, e5aDvs = 0, e5bDvs = 0, sisa = 0;
  uint32_t iodNav = 0, toe = 0;
  double orbit[15] = {};  // SqrtA, DeltaN, M0, Ecc, Omega, Cuc, Cus, Crc, Crs, Cic, Cis, I0, IDot, Omega0, OmegaDot
  uint32_t fnavToc = 0;
  double fnavAf[3] = {};
  uint32_t inavToc = 0;
  double inavAf[3] = {};
  double bgdE1E5a = 0, bgdE1E5b = 0;
};

inline std::string GalEphemerisBody(const GalileoRecord& r) {
  std::string b;
  PutLE(b, r.satId, 4), PutLE(b, r.fnavReceived, 4), PutLE(b, r.inavReceived, 4);
  for (uint8_t v : {r.e1bHealth, r.e5aHealth, r.e5bHealth, r.e1bDvs, r.e5aDvs, r.e5bDvs, r.sisa}) PutLE(b, v, 1);
  PutLE(b, 0, 1);
  PutLE(b, r.iodNav, 4), PutLE(b, r.toe, 4);
  for (double d : r.orbit) PutDoubleLE(b, d);
  PutLE(b, r.fnavToc, 4);
  for (double d : r.fnavAf) PutDoubleLE(b, d);
  PutLE(b, r.inavToc, 4);
  for (double d : r.inavAf) PutDoubleLE(b, d);
  PutDoubleLE(b, r.bgdE1E5a), PutDoubleLE(b, r.bgdE1E5b);
  return b;
}

// ------------------------------------------------------------------ BeiDou
// One ephemeris in broadcast units of the B1I interface document.
struct BeidouEphemerisCounts {
  uint32_t prn = 6;
  int64_t sow = 0;  // seconds of the BeiDou week of the first subframe
  int64_t satH1 = 0, aodc = 0, urai = 0, wn = 0, toc = 0, tgd1 = 0, tgd2 = 0;
  int64_t alpha[4] = {}, beta[4] = {};
  int64_t a0 = 0, a1 = 0, a2 = 0, aode = 0;
  int64_t deltaN = 0, cuc = 0, m0 = 0, e = 0, cus = 0, crc = 0, crs = 0, sqrtA = 0, toe = 0;
  int64_t i0 = 0, cic = 0, omegaDot = 0, cis = 0, idot = 0, omega0 = 0, omega = 0;
};

using BeidouWords = std::vector<std::vector<uint32_t>>;  // rows of ten 30-bit words

// 300 bits of one subframe (or page) cut into ten words.
inline std::vector<uint32_t> BeidouRow(const BitWriter& b) {
  std::vector<uint32_t> words;
  for (int w = 0; w < 10; ++w) {
    uint32_t v = 0;
    for (int i = 0; i < 30; ++i) {
      const size_t bit = static_cast<size_t>(30 * w + i);
      v = (v << 1) | ((b.bytes()[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    words.push_back(v);
  }
  return words;
}

// A BeiDou subframe: words 2-10 carry 22 data bits followed by 8 parity
// bits (written 0 here); `fields` are (value, width) in transmission order.
inline std::vector<uint32_t> BeidouSubframe(int subframeId, int64_t sow,
                                            const std::vector<std::pair<int64_t, int>>& fields) {
  BitWriter b;
  b.put(0x712, 11), b.put(0, 4), b.put(subframeId, 3), b.put(sow >> 12, 8), b.put(0, 4);
  int inWord = 0;
  auto data = [&](int64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      b.put((v >> i) & 1, 1);
      if (++inWord == 22) b.put(0, 8), inWord = 0;
    }
  };
  data(sow & 0xFFF, 12);
  for (const auto& f : fields) data(f.first, f.second);
  while (b.bits() < 300) data(0, 1);
  return BeidouRow(b);
}

// D1: subframes 1-3 (the log's first three rows), the other rows zero.
inline BeidouWords BeidouD1(const BeidouEphemerisCounts& c) {
  const auto hi = [](int64_t v, int width, int n) { return std::make_pair(v >> (width - n), n); };
  const auto lo = [](int64_t v, int n) { return std::make_pair(v & ((int64_t{1} << n) - 1), n); };
  BeidouWords rows;
  rows.push_back(BeidouSubframe(1, c.sow, {
      {c.satH1, 1}, {c.aodc, 5}, {c.urai, 4}, {c.wn, 13}, {c.toc, 17}, {c.tgd1, 10}, {c.tgd2, 10},
      {c.alpha[0], 8}, {c.alpha[1], 8}, {c.alpha[2], 8}, {c.alpha[3], 8},
      {c.beta[0], 8}, {c.beta[1], 8}, {c.beta[2], 8}, {c.beta[3], 8},
      {c.a2, 11}, {c.a0, 24}, {c.a1, 22}, {c.aode, 5}}));
  rows.push_back(BeidouSubframe(2, c.sow + 6, {
      {c.deltaN, 16}, {c.cuc, 18}, {c.m0, 32}, {c.e, 32}, {c.cus, 18}, {c.crc, 18}, {c.crs, 18},
      {c.sqrtA, 32}, hi(c.toe, 17, 2)}));
  rows.push_back(BeidouSubframe(3, c.sow + 12, {
      lo(c.toe, 15), {c.i0, 32}, {c.cic, 18}, {c.omegaDot, 24}, {c.cis, 18}, {c.idot, 14},
      {c.omega0, 32}, {c.omega, 32}}));
  while (rows.size() < 10) rows.emplace_back(10, 0u);
  return rows;
}

// D2: pages 1-10 of subframe 1. In a page, word 2 carries 6 data bits after
// the SOW and page number and words 3-5 carry 22 each; the fields run on
// from page to page in the order of the interface document.
inline BeidouWords BeidouD2(const BeidouEphemerisCounts& c) {
  // Per page 3-10: the fields in order; a field split over pages appears
  // with the number of its bits the page takes (most significant first).
  const std::vector<std::vector<std::pair<const int64_t*, std::pair<int, int>>>> pages = {
      {{nullptr, {0, 38}}, {&c.a0, {24, 24}}, {&c.a1, {22, 4}}},
      {{&c.a1, {22, 18}}, {&c.a2, {11, 11}}, {&c.aode, {5, 5}}, {&c.deltaN, {16, 16}}, {&c.cuc, {18, 14}}},
      {{&c.cuc, {18, 4}}, {&c.m0, {32, 32}}, {&c.cus, {18, 18}}, {&c.e, {32, 10}}},
      {{&c.e, {32, 22}}, {&c.sqrtA, {32, 32}}, {&c.cic, {18, 10}}},
      {{&c.cic, {18, 8}}, {&c.cis, {18, 18}}, {&c.toe, {17, 17}}, {&c.i0, {32, 21}}},
      {{&c.i0, {32, 11}}, {&c.crc, {18, 18}}, {&c.crs, {18, 18}}, {&c.omegaDot, {24, 19}}},
      {{&c.omegaDot, {24, 5}}, {&c.omega0, {32, 32}}, {&c.omega, {32, 27}}},
      {{&c.omega, {32, 5}}, {&c.idot, {14, 14}}},
  };
  // A page is subframe 1 whose data open with the 4-bit page number.
  auto page = [&c](int number, std::vector<std::pair<int64_t, int>> fields) {
    fields.insert(fields.begin(), {number, 4});
    return BeidouSubframe(1, c.sow + 3 * (number - 1), fields);
  };
  BeidouWords rows;
  rows.push_back(page(1, {{c.satH1, 1}, {c.aodc, 5}, {c.urai, 4}, {c.wn, 13}, {c.toc, 17}, {c.tgd1, 10}, {c.tgd2, 10}}));
  rows.push_back(page(2, {{0, 6}, {c.alpha[0], 8}, {c.alpha[1], 8}, {c.alpha[2], 8}, {c.alpha[3], 8},
                          {c.beta[0], 8}, {c.beta[1], 8}, {c.beta[2], 8}, {c.beta[3], 8}}));
  std::map<const int64_t*, int> used;  // bits of each field already placed
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<std::pair<int64_t, int>> fields;
    for (const auto& part : pages[p]) {
      const int64_t* field = part.first;
      const int width = part.second.first, take = part.second.second;
      if (field == nullptr) {
        fields.emplace_back(0, take);
        continue;
      }
      const int shift = width - used[field] - take;
      fields.emplace_back((*field >> shift) & ((int64_t{1} << take) - 1), take);
      used[field] += take;
    }
    rows.push_back(page(static_cast<int>(p) + 3, fields));
  }
  return rows;
}

// C08 of 2026-09-27 10:00 BDT as convbin wrote it from the board's decoded
// BeiDou ephemeris log in satpulse-bynav-m20/raw-obs-nav.excerpt.bin, in
// broadcast units; the ionosphere and a2 counts, which the record lacks,
// are our own.
inline BeidouEphemerisCounts PublishedBeidouC08() {
  const double pi = 3.1415926535898;
  auto n = [](double v, double scale) { return static_cast<int64_t>(std::llround(v / scale)); };
  BeidouEphemerisCounts c;
  c.prn = 8;
  c.sow = 37200;
  c.aodc = 1, c.wn = 1082, c.toc = 36000 / 8, c.tgd1 = 9, c.tgd2 = 9, c.aode = 1;
  c.alpha[0] = 0x12, c.alpha[1] = -2, c.alpha[2] = 3, c.alpha[3] = -127;
  c.beta[0] = 127, c.beta[1] = -128, c.beta[2] = 17, c.beta[3] = 34;
  c.a0 = n(-.271647586487e-03, std::ldexp(1, -33)), c.a1 = n(-.371258579435e-11, std::ldexp(1, -50));
  c.a2 = -3;
  c.crs = n(.426406250000e+02, std::ldexp(1, -6)), c.deltaN = n(.215866134548e-08, std::ldexp(pi, -43));
  c.m0 = n(.275847793528e+01, std::ldexp(pi, -31)), c.cuc = n(.160699710250e-05, std::ldexp(1, -31));
  c.e = n(.464116258081e-02, std::ldexp(1, -33)), c.cus = n(-.122641213238e-04, std::ldexp(1, -31));
  c.sqrtA = n(.649368234062e+04, std::ldexp(1, -19)), c.toe = 36000 / 8;
  c.cic = n(-.188127160072e-06, std::ldexp(1, -31)), c.omega0 = n(-.150068554043e+01, std::ldexp(pi, -31));
  c.cis = n(.266823917627e-06, std::ldexp(1, -31)), c.i0 = n(.952598578754e+00, std::ldexp(pi, -31));
  c.crc = n(.614828125000e+03, std::ldexp(1, -6)), c.omega = n(-.285032396702e+01, std::ldexp(pi, -31));
  c.omegaDot = n(-.317584657247e-08, std::ldexp(pi, -43)), c.idot = n(.689314426998e-10, std::ldexp(pi, -43));
  return c;
}

// The body of log 412: the PRN field, 8 unread bytes and the ten rows of
// ten words, each word most significant byte first.
inline std::string BD2RawEphemBody(uint32_t prnField, const BeidouWords& rows) {
  std::string body;
  PutLE(body, prnField, 4);
  body.append(8, '\0');
  for (const auto& row : rows) {
    for (uint32_t w : row) {
      body += static_cast<char>((w >> 24) & 0xFF);
      body += static_cast<char>((w >> 16) & 0xFF);
      body += static_cast<char>((w >> 8) & 0xFF);
      body += static_cast<char>(w & 0xFF);
    }
  }
  return body;
}

// A framed log `id` around `body` as the receive path hands it on.
inline Vandra_Module::GNSS_NovatelMessage FramedLog(uint16_t id, const std::string& body, uint16_t week = 2438,
                                                    int32_t ms = 37200000) {
  const auto frames = FrameAll<Vandra_Module::GNSS_NovatelMessage>(NovatelFrame(id, week, ms, body));
  return frames.empty() ? Vandra_Module::GNSS_NovatelMessage() : frames.front();
}

}  // namespace station_test
