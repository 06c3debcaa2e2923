// The older RINEX writer's range-log decoder: header checks, satellite ids,
// signal slots, rows, the rollover correction with its wavelengths, records
// that the log does not hold, and whole real captures compared with
// RTKLIB's convbin satellite by satellite and slot by slot.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "RangeConvbin.h"
#include "TestSupport.h"
#include "rinex_gpstime.h"
#include "rinex_range.h"

using station_test::RangeCmpFields;

namespace {

constexpr double kLight = 299792458.0;
constexpr double kRoll = 8388608.0;

struct Decoded {
  int result = -1;
  uint16_t flag = 0;
  std::unique_ptr<CEpoch> epoch;
};

// Decodes `frame` from a heap copy of exactly its size (the sanitizers see
// any read beyond it), `frameLength` defaulting to that size.
Decoded Decode(const std::string& frame, int frameLength = -1) {
  Decoded d;
  d.epoch = std::make_unique<CEpoch>();
  std::memset(d.epoch.get(), 0, sizeof(CEpoch));
  const std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.size()]);
  std::memcpy(bytes.get(), frame.data(), frame.size());
  const uint16_t length = static_cast<uint16_t>(frameLength < 0 ? frame.size() : static_cast<size_t>(frameLength));
  d.result = DecodeNovatelRange(bytes.get(), length, d.epoch.get(), &d.flag);
  return d;
}

Decoded DecodeRecords(const std::vector<RangeCmpFields>& records, uint16_t logId = 140, int32_t ms = 345600000) {
  return Decode(station_test::NovatelFrame(logId, 2300, ms, station_test::RangeCmpBody(records)));
}

int RowOf(const CEpoch& e, int id) {
  for (int r = 0; r < kEpochRows; ++r)
    if (e.cSatId[r] == id) return r;
  return -1;
}

}  // namespace

TEST(LegacyRange, HeaderLimits) {
  struct Case {
    const char* what;
    uint16_t logId;
    int32_t ms;
    size_t bodySize;  // padded after the records
    int64_t count;    // record count written
    int result;
  };
  const Case cases[] = {
      {"message length 8192", 140, 1000, 8192, 1, 1},
      {"message length 8193", 140, 1000, 8193, 1, 0},
      {"604800 s", 140, 604800000, 28, 1, 1},
      {"604801 s", 140, 604801000, 28, 1, 0},
      {"256 records", 140, 1000, 28, 256, 1},
      {"257 records", 140, 1000, 28, 257, 0},
      {"negative count", 140, 1000, 28, -1, 0},
      {"log 631", 631, 1000, 28, 1, 1},
  };
  for (const Case& c : cases) {
    std::string body = station_test::RangeCmpBody({{0, 0, 5}}, static_cast<int32_t>(c.count));
    body.resize(c.bodySize, '\0');
    const Decoded d = Decode(station_test::NovatelFrame(c.logId, 2300, c.ms, body));
    EXPECT_EQ(d.result, c.result) << c.what;
    EXPECT_EQ(d.flag, 1) << c.what;
    EXPECT_EQ(d.epoch->wMsgId, c.logId) << c.what;
    if (c.result == 0) {
      // Only the message id is set.
      EXPECT_EQ(d.epoch->iWeek, 0) << c.what;
      EXPECT_EQ(d.epoch->dTime, 0) << c.what;
      EXPECT_EQ(d.epoch->iSatNum, 0) << c.what;
    } else {
      EXPECT_EQ(d.epoch->iWeek, 2300) << c.what;
      EXPECT_DOUBLE_EQ(d.epoch->dTime, c.ms / 1000.0) << c.what;
      EXPECT_EQ(d.epoch->iSatNum, c.logId == 140 ? 1 : 0) << c.what;
    }
  }
}

TEST(LegacyRange, IdsSlotsAndRows) {
  // One log whose records exercise the id and slot tables and the row rules;
  // rows are numbered in the order satellites first appear with an accepted
  // observation.
  const Decoded d = DecodeRecords({
      {0, 14, 3},                         // GPS L5 type 14: rejected, takes no row
      {0, 0, 5, 2e7, 0, 1.5, 2.0, 45},    // row 0, slot 0
      {3, 1, 11},                         // Galileo E1: id 81, row 1
      {0, 9, 5, 2.1e7, 0, 2.5},           // same row as the first, slot 1
      {5, 0, 195},                        // QZSS 195 -> 215
      {5, 17, 135},                       // QZSS 135 stays 135
      {0, 0, 6, 2e7, 0, 0, 0, 40, 7},     // tracking state 7: skipped
      {0, 17, 7, 2e7, 0, 0, 0, 40, 11},   // tracking state 11 taken, L2C slot 3
      {2, 0, 125},                        // SBAS
      {4, 0, 8},                          // BeiDou sent as 1-63
      {4, 12, 160},                       // BeiDou B2a: slot 5
      {4, 8, 160},                        // BeiDou B1C: slot 4
      {1, 5, 38},                         // GLONASS G2: slot 1
      {3, 12, 37},                        // Galileo number outside 1-36
      {0, 0, 0},                          // GPS 0: id 0 marks a free row
      {0, 0, 38},                         // GPS number outside 0-37
      {0, 5, 5, 2.2e7, 0, 3.5},           // overwrites slot 1 of row 0
  });
  ASSERT_EQ(d.result, 1);
  const CEpoch& e = *d.epoch;
  const int rows[] = {5, 81, 215, 135, 7, 160, 38};
  ASSERT_EQ(e.iSatNum, 7);
  for (int r = 0; r < kEpochRows; ++r) EXPECT_EQ(e.cSatId[r], r < 7 ? rows[r] : 0) << "row " << r;
  EXPECT_DOUBLE_EQ(e.dPseudorange[0][0], 2e7);
  EXPECT_DOUBLE_EQ(e.dDoppler[0][0], 1.5);
  EXPECT_EQ(e.iLockTime[0][0], 2);
  EXPECT_EQ(e.cCn0[0][0], 45);
  EXPECT_DOUBLE_EQ(e.dPseudorange[1][0], 2.2e7);
  EXPECT_DOUBLE_EQ(e.dDoppler[1][0], 3.5);
  EXPECT_NE(e.dPseudorange[0][1], 0);  // Galileo E1
  EXPECT_NE(e.dPseudorange[0][2], 0);  // QZSS L1
  EXPECT_NE(e.dPseudorange[1][3], 0);  // QZSS L2C
  EXPECT_NE(e.dPseudorange[3][4], 0);  // GPS L2C
  EXPECT_NE(e.dPseudorange[5][5], 0);  // B2a
  EXPECT_NE(e.dPseudorange[4][5], 0);  // B1C
  EXPECT_NE(e.dPseudorange[1][6], 0);  // G2
  EXPECT_EQ(e.dPseudorange[0][6], 0);
}

TEST(LegacyRange, FieldsOfOneRecord) {
  // Doppler 0x0FFFFF00 is -1 Hz; lock time in whole seconds; the widest
  // fields.
  RangeCmpFields r{0, 0, 9, (double(1ull << 36) - 1) / 128, 0x12345678u, -1.0, 65535.96875, 51};
  const std::string record = station_test::RangeCmpRecord(r);
  uint32_t dopplerBits = 0;
  std::memcpy(&dopplerBits, record.data() + 4, 4);
  ASSERT_EQ(dopplerBits & 0x0FFFFFFF, 0x0FFFFF00u);
  const Decoded d = DecodeRecords({r, {0, 5, 9, 2e7, 0, -524288.0, 0.96875, 20}});
  const CEpoch& e = *d.epoch;
  EXPECT_DOUBLE_EQ(e.dDoppler[0][0], -1.0);
  EXPECT_DOUBLE_EQ(e.dPseudorange[0][0], (double(1ull << 36) - 1) / 128);
  EXPECT_EQ(e.iLockTime[0][0], 65535);
  EXPECT_EQ(e.cCn0[0][0], 51);
  EXPECT_DOUBLE_EQ(e.dDoppler[1][0], -524288.0);
  EXPECT_EQ(e.iLockTime[1][0], 0);
  EXPECT_EQ(e.cCn0[1][0], 20);
}

TEST(LegacyRange, RolloverAndWavelengths) {
  // The documented case: pseudorange 20,000,000 m on GPS L1 brings any ADR
  // within 2^22 cycles of 105,100,709.37 cycles.
  for (uint32_t adr : {0u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u}) {
    const Decoded d = DecodeRecords({{0, 0, 3, 2e7, adr}});
    EXPECT_LE(std::fabs(d.epoch->dPhase[0][0] - 105100709.37), 4194304.0) << adr;
  }
  EXPECT_NEAR(LegacyWavelength(38, 0), 0.18707068, 5e-9);  // GLONASS slot 1: k = 1

  struct Case {
    int system, signal, prn, id, slot;
    double frequency;  // 0: the phase is kept uncorrected
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0, 1575.42e6},       {0, 5, 32, 32, 1, 1227.60e6},    {0, 2, 12, 12, 2, 1176.45e6},
      {0, 17, 37, 37, 3, 1227.60e6},
      {0, 0, 35, 35, 0, 1575.42e6},     // ids 33-37 take the GPS carriers
      {0, 2, 33, 33, 2, 1176.45e6},
      {1, 0, 38, 38, 0, 1602e6 + 562.5e3},     // k = 1
      {1, 1, 47, 47, 1, 1246e6 - 7 * 437.5e3},  // slot 10, k = -7
      {1, 5, 61, 61, 1, 1246e6 + 2 * 437.5e3},  // slot 24, k = 2
      {1, 0, 62, 62, 0, 0},             // slot 25: no frequency channel known
      {1, 5, 63, 63, 1, 0},
      {3, 2, 36, 106, 0, 1575.42e6},    {3, 17, 1, 71, 1, 1207.14e6},    {3, 12, 20, 90, 2, 1176.45e6},
      {4, 3, 141, 141, 0, 1561.098e6},  {4, 5, 150, 150, 1, 1207.14e6},  {4, 14, 170, 170, 2, 1268.52e6},
      {4, 8, 203, 203, 4, 1575.42e6},   {4, 12, 180, 180, 5, 1176.45e6},
      {5, 0, 193, 213, 0, 1575.42e6},   // QZSS takes L1, L2 and L5
      {5, 17, 202, 222, 1, 1227.60e6},  {5, 14, 131, 131, 2, 1176.45e6},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.system) + "/" + std::to_string(c.signal) + "/" + std::to_string(c.prn);
    EXPECT_NEAR(LegacyWavelength(c.id, c.slot), c.frequency > 0 ? kLight / c.frequency : 0, 1e-12) << what;
    for (double margin : {-1000.0, 1000.0}) {
      // An ADR 1000 cycles to one side of a half rollover with the right
      // carrier: a carrier off by a band or one GLONASS channel rounds the
      // other way.
      RangeCmpFields r{c.system, c.signal, c.prn, 21000000.0};
      double rolls = 0;
      const double cycles = c.frequency > 0 ? r.pseudorange * c.frequency / kLight : 1e8;
      const double m = std::ceil((cycles + 1000) / kRoll + 0.5);
      r.adr = static_cast<uint32_t>(std::llround(((m - 0.5) * kRoll + margin - cycles) * 256));
      if (c.frequency > 0) rolls = margin < 0 ? m - 1 : m;
      const Decoded d = DecodeRecords({r});
      ASSERT_EQ(d.epoch->cSatId[0], c.id) << what;
      EXPECT_DOUBLE_EQ(d.epoch->dPhase[c.slot][0], -(r.adr / 256.0 - kRoll * rolls)) << what << " margin " << margin;
    }
  }
}

TEST(LegacyRange, SixtyFifthSatelliteAndRecordsTheLogDoesNotHold) {
  std::vector<RangeCmpFields> many;
  for (int prn = 141; prn <= 203; ++prn) many.push_back({4, 0, prn});  // 63 BeiDou
  many.push_back({0, 0, 1});
  many.push_back({0, 0, 2});  // the 65th
  many.push_back({0, 5, 1});  // a known satellite still gets its slot
  const Decoded full = DecodeRecords(many);
  EXPECT_EQ(full.epoch->iSatNum, 64);
  EXPECT_EQ(RowOf(*full.epoch, 2), -1);
  EXPECT_EQ(full.epoch->cSatId[63], 1);
  EXPECT_NE(full.epoch->dPseudorange[1][63], 0);

  // A count beyond the body: only the records present are read, never the
  // CRC or bytes beyond the frame.
  const std::vector<RangeCmpFields> three = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
  const Decoded counted = Decode(station_test::NovatelFrame(140, 2300, 1000, station_test::RangeCmpBody(three, 200)));
  EXPECT_EQ(counted.result, 1);
  EXPECT_EQ(counted.epoch->iSatNum, 3);

  // A message length shorter than the records that follow it.
  std::string frame = station_test::NovatelFrame(140, 2300, 1000, station_test::RangeCmpBody(three));
  frame[8] = static_cast<char>(4 + 2 * 24);
  EXPECT_EQ(Decode(frame).epoch->iSatNum, 2);

  // A frame length shorter than the header claims: nothing past it is read.
  const std::string whole = station_test::NovatelFrame(140, 2300, 1000, station_test::RangeCmpBody(three));
  EXPECT_EQ(Decode(whole.substr(0, 28 + 4 + 24 + 10)).epoch->iSatNum, 1);
  const Decoded headerOnly = Decode(whole.substr(0, 30));
  EXPECT_EQ(headerOnly.result, 0);
  EXPECT_EQ(headerOnly.epoch->wMsgId, 140);
  EXPECT_EQ(Decode(whole.substr(0, 5)).result, 0);
}

TEST(LegacyRange, FindObsIndexGivesBackARejectedRow) {
  auto e = std::make_unique<CEpoch>();
  std::memset(e.get(), 0, sizeof(CEpoch));
  int row = -1, slot = -1;
  auto status = [](int system, int signal, int tracking) {
    return static_cast<uint32_t>(system) << 16 | static_cast<uint32_t>(signal) << 21 | static_cast<uint32_t>(tracking);
  };
  EXPECT_EQ(bFindObsIndex(e.get(), 12, status(0, 14, 4), &row, &slot), 0);  // no slot for GPS type 14
  EXPECT_EQ(bFindObsIndex(e.get(), 12, status(2, 0, 4), &row, &slot), 0);   // SBAS
  EXPECT_EQ(bFindObsIndex(e.get(), 12, status(0, 0, 3), &row, &slot), 0);   // not phase locked
  EXPECT_EQ(e->cSatId[0], 0);
  EXPECT_EQ(e->iSatNum, 0);
  ASSERT_EQ(bFindObsIndex(e.get(), 12, status(0, 0, 4), &row, &slot), 1);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(slot, 0);
  ASSERT_EQ(bFindObsIndex(e.get(), 200, status(4, 2, 11), &row, &slot), 1);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(slot, 2);
  ASSERT_EQ(bFindObsIndex(e.get(), 12, status(0, 9, 4), &row, &slot), 1);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(e->iSatNum, 2);
  // A rejected signal of a satellite that has a row keeps its row.
  EXPECT_EQ(bFindObsIndex(e.get(), 12, status(0, 14, 4), &row, &slot), 0);
  EXPECT_EQ(e->cSatId[0], 12);
}

// ---------------------------------------------------------------------------
// Real captures against RTKLIB's convbin, run here on the same bytes.

namespace {

// RINEX 3 name of a satellite id.
std::string RinexName(int id) {
  char text[8];
  if (id >= 1 && id <= 37) std::snprintf(text, sizeof text, "G%02d", id);
  else if (id >= 38 && id <= 63) std::snprintf(text, sizeof text, "R%02d", id - 37);
  else if (id >= 71 && id <= 106) std::snprintf(text, sizeof text, "E%02d", id - 70);
  else if (id >= 141 && id <= 203) std::snprintf(text, sizeof text, "C%02d", id - 140);
  else if (id >= 213 && id <= 222) std::snprintf(text, sizeof text, "J%02d", id - 212);
  else if (id >= 131 && id <= 140) std::snprintf(text, sizeof text, "J%02d", id - 130);
  else std::snprintf(text, sizeof text, "?%03d", id);
  return text;
}

// Signal slots of RINEX 3.04 observation codes.
const station_test::RangeSlotTable kSlots = {
    {"G1", 0}, {"G2W", 1}, {"G2P", 1}, {"G2", 3}, {"G5", 2}, {"R1", 0}, {"R2", 1}, {"E1", 0}, {"E7", 1},
    {"E5", 2}, {"C2", 0},  {"C7", 1},  {"C6", 2}, {"C1", 4}, {"C5", 5}, {"J1", 0}, {"J2", 1}, {"J5", 2},
};

// Every compressed range log of a capture, decoded from the frame bytes as
// the observation entry hands them over.
station_test::RangeEpochs Observations(const std::string& capture) {
  station_test::RangeEpochs out;
  auto e = std::make_unique<CEpoch>();
  for (const auto& frame :
       station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(station_test::ReadFileBytes(capture))) {
    if (frame.raw.size() < 6 || static_cast<uint8_t>(frame.raw[4]) != 140 || frame.raw[5] != 0) continue;
    std::memset(e.get(), 0, sizeof(CEpoch));
    uint16_t flag = 0;
    EXPECT_EQ(DecodeNovatelRange(reinterpret_cast<const uint8_t*>(frame.raw.data()),
                                 static_cast<uint16_t>(frame.raw.size()), e.get(), &flag),
              1);
    CCalendarTime t{};
    HMS_WEEK(e->iWeek, &t, e->dTime);
    char key[32];
    std::snprintf(key, sizeof key, "%04d %02d %02d %02d %02d %02d", t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute,
                  static_cast<int>(std::floor(t.dSecond + 1e-6)));
    auto& epoch = out[key];
    for (int row = 0; row < e->iSatNum; ++row)
      for (int slot = 0; slot < kLegacySlots; ++slot)
        if (e->dPseudorange[slot][row] != 0)
          epoch[RinexName(e->cSatId[row])][slot] = {e->dPseudorange[slot][row], e->dPhase[slot][row],
                                                    e->dDoppler[slot][row], double(e->cCn0[slot][row])};
  }
  return out;
}

}  // namespace

TEST(LegacyRange, AgreesWithConvbinOnRealCaptures) {
  Vandra_Module::GNSS_Message_Type::Init();
  ASSERT_FALSE(station_test::FindProgram("convbin").empty()) << "convbin missing: run tools/install-deps (rtklib)";
  // Signals the two decoders map differently (board signal types in brackets):
  // - skipped here: SBAS L1 [0] (no SBAS ids), GPS L5 [14] (no slot for the
  //   type), and every BeiDou signal of the M20 board, which numbers BeiDou
  //   1-63 where the ids take 141-203 as sent;
  // - Galileo E1 [1]: slot 0 here; convbin 2.4.3 writes no E1;
  // - GLONASS L2 [1] records whose parity-known status bit is clear: convbin
  //   drops them, this decoder looks only at the tracking state.
  const std::set<std::string> m20Skipped = {"G5Q", "C7I", "C5P", "C2I", "C6I"};
  const std::set<std::string> m20Extra = {"E slot 0", "R slot 1"};
  const station_test::RangeCapture cases[] = {
      {"gavlab-novatel/test2_rcvr1.dat", 436, {}, {}},
      {"rtklib/oemv_200911218.gps", 46, {"S1C"}, {}},
      {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", 2, m20Skipped, m20Extra},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", 1, m20Skipped, m20Extra},
  };
  for (const auto& c : cases)
    if (!station_test::CheckRangeCapture(c, Observations, kSlots))
      GTEST_SKIP() << "receiver capture '" << c.capture << "' not found";
}
