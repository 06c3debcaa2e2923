// The compressed range log: record fields, satellite numbering, frequency
// slots, the ADR rollover correction, short bodies, and whole real captures
// compared signal by signal with RTKLIB's convbin.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_Utilities.h"
#include "RangeConvbin.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::NovatelFrame;

namespace {

constexpr double kLight = 299792458.0;
constexpr double kRoll = 8388608.0;

using Rec = station_test::RangeCmpFields;

GNSS_RANGECMPB Decode(const std::vector<Rec>& records, int32_t count = INT32_MIN) {
  const std::string body = count == INT32_MIN ? station_test::RangeCmpBody(records)
                                              : station_test::RangeCmpBody(records, count);
  const auto frames = station_test::FrameAll<GNSS_NovatelMessage>(NovatelFrame(140, 2000, 345600000, body));
  EXPECT_EQ(frames.size(), 1u);
  return GNSS_RANGECMPB(frames.at(0));
}

}  // namespace

TEST(RangeCmp, FieldsAndRolloverOfOneRecord) {
  GNSS_Message_Type::Init();
  // 3 184 771 072 is -4 336 704 cycles read signed: the unsigned reading rolls
  // 14 times where the signed one rolls 12, to the same phase.
  Rec r{0, 0, 5, 19981000.0, 3184771072u, -1234.5, 2048.5, 51};
  const GNSS_RANGECMPB log = Decode({r});
  EXPECT_TRUE(log.valid);
  EXPECT_EQ(log.messageType.toString(), "RANGECMP.B");
  EXPECT_EQ(log.time.Timestamp(), 1525910400);
  ASSERT_EQ(log.Satellites.size(), 1u);
  const auto& sat = log.Satellites.at(5);
  EXPECT_EQ(sat.PRN, 5);
  const auto& c = sat.Channels[0];
  EXPECT_TRUE(c.Valid);
  EXPECT_DOUBLE_EQ(c.Pseudorange, 19981000.0);
  EXPECT_DOUBLE_EQ(c.CarrierPhase, 105000000.0);
  EXPECT_DOUBLE_EQ(c.Doppler, -1234.5);
  EXPECT_DOUBLE_EQ(c.LockTime, 2048.5);
  EXPECT_DOUBLE_EQ(c.CN0, 51);
  for (int slot = 1; slot < 5; ++slot) EXPECT_FALSE(sat.Channels[slot].Valid);

  // The widest values of each field.
  Rec wide{0, 0, 7, (double(1ull << 36) - 1) / 128, 0xFFFFFFFFu, -(double(1 << 27)) / 256, double(0x1FFFFF) / 32, 20};
  const GNSS_RANGECMPB wideLog = Decode({wide});
  const auto& w = wideLog.Satellites.at(7).Channels[0];
  EXPECT_DOUBLE_EQ(w.Pseudorange, (double(1ull << 36) - 1) / 128);
  EXPECT_DOUBLE_EQ(w.Doppler, -524288.0);
  EXPECT_DOUBLE_EQ(w.LockTime, 65535.96875);
  EXPECT_DOUBLE_EQ(w.CN0, 20);
}

TEST(RangeCmp, SatelliteNumbersAndFrequencySlots) {
  GNSS_Message_Type::Init();
  struct Case {
    int system, signal, prn;
    int key;   // -1: the record is skipped
    int slot;
    double frequency;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0, 1575.42e6},     {0, 5, 2, 2, 1, 1227.60e6},     {0, 9, 3, 3, 1, 1227.60e6},
      {0, 17, 4, 4, 2, 1227.60e6},    {0, 2, 5, 5, 3, 1176.45e6},     {0, 14, 6, -1, 0, 0},
      {1, 0, 38, 38, 0, 1602e6 + 562.5e3},  // slot 1: k = 1
      {1, 5, 61, 61, 1, 1246e6 + 2 * 437.5e3},  // slot 24: k = 2
      {1, 1, 47, 47, 1, 1246e6 - 7 * 437.5e3},  // slot 10: k = -7
      {1, 0, 62, -1, 0, 0},  // no frequency channel known
      {2, 0, 120, -1, 0, 0},  // SBAS
      {3, 1, 11, 81, 0, 1575.42e6},   {3, 2, 36, 106, 0, 1575.42e6},  {3, 17, 1, 71, 1, 1207.14e6},
      {3, 12, 0, 0, 2, 1176.45e6},    {3, 12, 40, 40, 2, 1176.45e6},
      {4, 0, 141, 141, 0, 1561.098e6}, {4, 3, 150, 150, 0, 1561.098e6}, {4, 5, 160, 160, 1, 1207.14e6},
      {4, 17, 161, 161, 1, 1207.14e6}, {4, 2, 162, 162, 2, 1268.52e6}, {4, 14, 163, 163, 2, 1268.52e6},
      {4, 8, 170, 170, 3, 1575.42e6},  {4, 12, 203, 203, 4, 1176.45e6}, {4, 1, 164, -1, 0, 0},
      {4, 0, 8, 148, 0, 1561.098e6},  // BeiDou sent as 1-63
      {4, 0, 64, 64, 0, 1561.098e6},
      {5, 0, 193, 213, 0, 1575.42e6},  {5, 17, 202, 222, 1, 1227.60e6}, {5, 14, 203, 203, 2, 1176.45e6},
  };
  for (const Case& c : cases) {
    for (double margin : {-1000.0, 1000.0}) {
      // A pseudorange and ADR that sit 1000 cycles to one side of a half
      // rollover with the right carrier: a carrier off by one GLONASS channel
      // (~37 000 cycles at this range) or by a band rounds the other way.
      Rec r{c.system, c.signal, c.prn, 21000000.0, 0};
      double rolls = 0;
      if (c.key >= 0) {
        const double cycles = r.pseudorange * c.frequency / kLight;
        const double m = std::ceil((cycles + 1000) / kRoll + 0.5);
        r.adr = static_cast<uint32_t>(std::llround(((m - 0.5) * kRoll + margin - cycles) * 256));
        rolls = margin < 0 ? m - 1 : m;
      }
      const GNSS_RANGECMPB log = Decode({r});
      const std::string what =
          std::to_string(c.system) + "/" + std::to_string(c.signal) + "/" + std::to_string(c.prn);
      if (c.key < 0) {
        EXPECT_TRUE(log.Satellites.empty()) << what;
        EXPECT_TRUE(log.valid) << what;
        continue;
      }
      ASSERT_EQ(log.Satellites.count(c.key), 1u) << what;
      const auto& ch = log.Satellites.at(c.key).Channels[c.slot];
      ASSERT_TRUE(ch.Valid) << what;
      EXPECT_DOUBLE_EQ(ch.CarrierPhase, -(r.adr / 256.0 - kRoll * rolls)) << what << " margin " << margin;
    }
  }
}

TEST(RangeCmp, SharedSlotsOrderAndShortBodies) {
  GNSS_Message_Type::Init();
  // A later record of the same slot wins; keys come out in unified order.
  const GNSS_RANGECMPB log = Decode({{5, 0, 193}, {0, 5, 9, 2e7, 0, 1.0}, {4, 0, 145}, {0, 9, 9, 2e7, 0, 2.0},
                                     {3, 1, 2}, {1, 0, 40}});
  std::vector<int> keys;
  for (const auto& s : log.Satellites) keys.push_back(s.first);
  EXPECT_EQ(keys, (std::vector<int>{9, 40, 72, 145, 213}));
  EXPECT_DOUBLE_EQ(log.Satellites.at(9).Channels[1].Doppler, 2.0);
  EXPECT_FALSE(log.Satellites.at(9).Channels[0].Valid);

  struct Case {
    const char* what;
    int32_t count;
    size_t records;
    size_t kept;
    bool valid;
  };
  const Case cases[] = {
      {"count beyond the body", 3, 2, 2, false},
      {"huge count", 0x7FFFFFFF, 1, 1, false},
      {"negative count", -5, 2, 0, true},
      {"zero count", 0, 2, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (size_t i = 0; i < c.records; ++i) recs.push_back({0, 0, static_cast<int>(i + 1)});
    const GNSS_RANGECMPB short_log = Decode(recs, c.count);
    EXPECT_EQ(short_log.Satellites.size(), c.kept) << c.what;
    EXPECT_EQ(short_log.valid, c.valid) << c.what;
  }

  // A body too short for its count, and a message that never was a frame.
  GNSS_NovatelMessage empty;
  EXPECT_FALSE(GNSS_RANGECMPB(empty).valid);
  const auto frames = station_test::FrameAll<GNSS_NovatelMessage>(NovatelFrame(140, 1, 0, "\x01\x00"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(GNSS_RANGECMPB(frames[0]).valid);
}

// ---------------------------------------------------------------------------
// Real captures against RTKLIB's convbin, run here on the same bytes.

namespace {

// RINEX system letter and number of a unified satellite number.
std::string RinexSatellite(int key) {
  static const char letters[] = {'G', 'R', '?', 'E', 'C', 'J'};
  const int system = GNSS_Utilities::PRN::GetPrnSystem(key);
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d", system < 0 ? '?' : letters[system], GNSS_Utilities::PRN::GetPrnOffset(key));
  return text;
}

// Frequency slots of RINEX 3.04 observation codes.
// The module's observations of a capture, by epoch, satellite and slot.
station_test::RangeEpochs Observations(const std::string& capture) {
  station_test::RangeEpochs out;
  for (const auto& frame : station_test::FrameAll<GNSS_NovatelMessage>(station_test::ReadFileBytes(capture))) {
    if (frame.messageType.name != "RANGECMP") continue;
    GNSS_RANGECMPB log(frame);
    EXPECT_TRUE(log.valid);
    auto& epoch = out[log.time.Format_UTC("yyyy MM dd HH mm ss")];
    for (const auto& s : log.Satellites)
      for (int slot = 0; slot < 5; ++slot) {
        const auto& c = s.second.Channels[slot];
        if (c.Valid) epoch[RinexSatellite(s.first)][slot] = {c.Pseudorange, c.CarrierPhase, c.Doppler, c.CN0};
      }
  }
  return out;
}

}  // namespace

TEST(RangeCmp, AgreesWithConvbinOnRealCaptures) {
  GNSS_Message_Type::Init();
  ASSERT_FALSE(station_test::FindProgram("convbin").empty()) << "convbin missing: run tools/install-deps (rtklib)";
  for (const auto& c : station_test::kRangeCmpCaptures)
    if (!station_test::CheckRangeCapture(c, Observations, station_test::kRangeCmpSlots))
      GTEST_SKIP() << "receiver capture '" << c.capture << "' not found";
}
