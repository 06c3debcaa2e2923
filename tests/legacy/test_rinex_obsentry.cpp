// The older RINEX writer's observation entry: frame checks, the header
// written once per raised flag before the first epoch with satellites, the
// 63-satellite limit of an epoch, the copy from the store into the epoch
// record, and the week resolution against the first week and the previous
// epoch. Frames are built with the board's framing; the station's segments
// are created as the station creates them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "LegacyObsTest.h"
#include "rinex_obsentry.h"

using legacy_test::Lines;
using legacy_test::Text;
using station_test::RangeCmpFields;

namespace {

// A range log at week 2200, Thursday 00:00 GPST, with fine time status.
std::string RangeFrame(const std::vector<RangeCmpFields>& records, uint16_t id = 140, int32_t ms = 345600000,
                       uint8_t status = 180) {
  std::string f = station_test::NovatelFrame(id, 2200, ms, station_test::RangeCmpBody(records));
  f[13] = static_cast<char>(status);
  return f;
}

RangeCmpFields GpsL1(int prn) {
  RangeCmpFields r{0, 0, prn};
  r.pseudorange = 20000000.0 + prn * 1000;
  r.lock = 100;
  return r;
}

// Runs the entry on a heap copy of exactly the frame's bytes.
int Process(const std::string& frame, RecordConfigPara* rec) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.size()]);
  std::memcpy(bytes.get(), frame.data(), frame.size());
  return bProcessEpoch(bytes.get(), rec);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ObsEntry : public legacy_test::ObsSegments {};

}  // namespace

TEST_F(ObsEntry, FrameChecks) {
  const std::string good = RangeFrame({GpsL1(5), GpsL1(7)});
  struct Case {
    const char* what;
    std::string frame;
    int result;
    bool writes;
  };
  std::string badSync = good;
  badSync[2] = 0x13;
  std::string longest = good;  // a body of 8092 bytes: the records, then padding
  longest.resize(good.size() - 4);
  longest.append(8092 - (good.size() - 32), '\0');
  longest[8] = static_cast<char>(8092 & 0xFF);
  longest[9] = static_cast<char>(8092 >> 8);
  longest.append(4, '\0');
  std::string tooLong = longest;
  tooLong.insert(tooLong.size() - 4, 1, '\0');
  tooLong[8] = static_cast<char>(8093 & 0xFF);
  tooLong[9] = static_cast<char>(8093 >> 8);
  std::string refusedByDecoder =
      station_test::NovatelFrame(140, 2200, 345600000, station_test::RangeCmpBody({GpsL1(5)}, 300));
  refusedByDecoder[13] = static_cast<char>(180);

  const Case cases[] = {
      {"fine steering", good, 1, true},
      {"fine", RangeFrame({GpsL1(5)}, 140, 345600000, 160), 1, true},
      {"fine backup steering", RangeFrame({GpsL1(5)}, 140, 345600000, 170), 1, true},
      {"time status 150", RangeFrame({GpsL1(5)}, 140, 345600000, 150), 0, false},
      {"time status 0", RangeFrame({GpsL1(5)}, 140, 345600000, 0), 0, false},
      {"sync", badSync, 0, false},
      {"message length 8092", longest, 1, true},
      {"message length 8093", tooLong, 0, false},
      {"log 43", RangeFrame({GpsL1(5)}, 43), 1, false},
      {"end of the week", RangeFrame({GpsL1(5)}, 140, 604800000), 1, false},
      {"300 records: the decoder leaves week 0", refusedByDecoder, 1, false},
  };
  for (const Case& c : cases) {
    auto rec = legacy_test::ObsRecord(2);
    rec->ObsFile.cSatList[3] = 9;  // left from an earlier log
    EXPECT_EQ(Process(c.frame, rec.get()), c.result) << c.what;
    EXPECT_EQ(rec->ObsBuf.dwLength > 0, c.writes) << c.what;
    EXPECT_EQ(rec->bObsHeadPending, c.writes ? 0 : 1) << c.what;
    if (c.result == 0) {  // refused, and the store's epoch cleared all the same
      int listed = 0;
      for (uint8_t id : rec->ObsFile.cSatList) listed += id != 0;
      EXPECT_EQ(listed, 0) << c.what;
    }
  }
}

TEST_F(ObsEntry, HeaderOnceBeforeTheFirstEpochWithSatellites) {
  const char* versionText[] = {"     2.10           OBSERVATION DATA", "     3.02           O: GNSS OBS DATA",
                               "     3.04           O: GNSS OBS DATA"};
  for (int version = 0; version < 3; ++version) {
    auto rec = legacy_test::ObsRecord(version);
    RangeCmpFields unlocked = GpsL1(5);
    unlocked.tracking = 0;
    EXPECT_EQ(Process(RangeFrame({unlocked}), rec.get()), 1);
    EXPECT_EQ(rec->ObsBuf.dwLength, 0u) << version;
    EXPECT_EQ(rec->bObsHeadPending, 1) << version;

    EXPECT_EQ(Process(RangeFrame({GpsL1(5), GpsL1(7)}, 140, 345601000), rec.get()), 1);
    EXPECT_EQ(Process(RangeFrame({GpsL1(5), GpsL1(7)}, 140, 345602000), rec.get()), 1);
    const std::string text = Text(rec->ObsBuf);
    EXPECT_EQ(text.compare(0, 36, versionText[version]), 0) << version;
    EXPECT_EQ(Count(text, "END OF HEADER"), 1u) << version;
    EXPECT_EQ(Count(text, version == 0 ? " 22  3 10  0  0" : "> 2022  3 10  0  0"), 2u) << version;
    // The header's first observation is the first written epoch.
    EXPECT_EQ(Count(text, "  2022     3    10     0     0    1.000000      GPS         TIME OF FIRST OBS"), 1u);
    EXPECT_EQ(rec->bObsHeadPending, 0);

    // A log 631 decodes, copies nothing and writes no epoch line.
    const uint32_t before = rec->ObsBuf.dwLength;
    EXPECT_EQ(Process(RangeFrame({GpsL1(5)}, 631, 345603000), rec.get()), 1);
    EXPECT_EQ(rec->ObsBuf.dwLength, before) << version;

    // Raised again (a new file): the next epoch brings a header again.
    rec->bObsHeadPending = 1;
    EXPECT_EQ(Process(RangeFrame({GpsL1(5)}, 140, 345604000), rec.get()), 1);
    EXPECT_EQ(Count(Text(rec->ObsBuf), "END OF HEADER"), 2u) << version;
  }
}

TEST_F(ObsEntry, SixtyFourSatellitesAreWrittenAsSixtyThree) {
  std::vector<RangeCmpFields> records;
  for (int prn = 1; prn <= 32; ++prn) records.push_back(GpsL1(prn));
  for (int prn = 38; prn <= 61; ++prn) records.push_back(RangeCmpFields{1, 0, prn, 21000000.0 + prn});
  for (int prn = 1; prn <= 8; ++prn) records.push_back(RangeCmpFields{3, 1, prn, 22000000.0 + prn});
  for (int version : {0, 2}) {
    auto rec = legacy_test::ObsRecord(version);
    rec->bObsHeadPending = 0;
    ASSERT_EQ(Process(RangeFrame(records), rec.get()), 1);
    const auto lines = Lines(rec->ObsBuf);
    if (version == 2) {
      ASSERT_EQ(lines.size(), 64u);
      EXPECT_EQ(lines[0], "> 2022  3 10  0  0  0.0000000  0 63");
      EXPECT_EQ(lines[63].substr(0, 3), "E07");  // E08, the 64th, is left out
    } else {
      ASSERT_EQ(lines.size(), 6u + 2 * 63);
      EXPECT_EQ(lines[0].substr(0, 32), " 22  3 10  0  0  0.0000000  0 63");
      EXPECT_EQ(lines[5], std::string(32, ' ') + "E05E06E07" + std::string(39, ' '));
    }
  }
}

TEST_F(ObsEntry, EpochRecordTakesBeiDouB1cAndB2aUpToC62) {
  auto rec = legacy_test::ObsRecord(2);
  CObsFile& store = rec->ObsFile;
  const int ids[] = {141, 202, 203, 5};
  for (int i = 0; i < 4; ++i) {
    const int id = ids[i];
    store.cSatList[2 * i] = static_cast<uint8_t>(id);  // with holes, as the gate leaves them
    for (int slot = 0; slot < kLegacySlots; ++slot) {
      store.dPseudorange[slot][id] = 2e7 + slot;
      store.dPhase[slot][id] = 1e8 + slot;
      store.cCn0[slot][id] = static_cast<uint8_t>(40 + slot);
      store.wLockTime[slot][id] = static_cast<uint16_t>(100 + slot);
      store.dDoppler[slot][id] = slot + 0.5;
    }
  }
  store.wObsMarker = 5500;
  store.iWeek = 2200 + 65536;  // the epoch keeps the low 16 bits
  auto e = legacy_test::NewEpoch(0, 0);
  WriteOneEpoch(e.get(), &store, 345600.5);
  EXPECT_EQ(e->dTime, 345600.5);
  EXPECT_EQ(e->wWeek, 2200);
  EXPECT_EQ(e->wObsMarker, 5500);
  EXPECT_EQ(e->iSatNum, 4);
  EXPECT_EQ(e->dwObsMask, 0xFFFFFFFFu);
  EXPECT_EQ(std::vector<int>(e->cSatList, e->cSatList + 5), (std::vector<int>{141, 202, 203, 5, 0}));
  for (int id : ids) {
    const bool b1cB2a = id > 140 && id <= 202;
    for (int slot = 0; slot < kLegacySlots; ++slot) {
      const bool copied = slot < 4 || b1cB2a;
      EXPECT_EQ(e->dPseudorange[slot][id], copied ? 2e7 + slot : 0) << id << " slot " << slot;
      EXPECT_EQ(e->dPhase[slot][id], copied ? 1e8 + slot : 0) << id << " slot " << slot;
      EXPECT_EQ(e->cCn0[slot][id], copied ? 40 + slot : 0) << id << " slot " << slot;
      EXPECT_EQ(e->dDoppler[slot][id], copied ? slot + 0.5 : 0) << id << " slot " << slot;
      // Slot 3 carries no lock time.
      EXPECT_EQ(e->wLockTime[slot][id], copied && slot != 3 ? 100 + slot : 0) << id << " slot " << slot;
    }
  }

  // An empty store gives an empty epoch without presence bits.
  auto empty = legacy_test::NewEpoch(0, 0);
  InitObsData(&store);
  WriteOneEpoch(empty.get(), &store, 1);
  EXPECT_EQ(empty->iSatNum, 0);
  EXPECT_EQ(empty->dwObsMask, 0u);
}

TEST_F(ObsEntry, WeekResolution) {
  struct Case {
    const char* what;
    int firstWeek;
    uint16_t prevWeek;
    double prevTime;
    int week;  // of the log
    double t;
    int written;  // resolved week, 0: nothing written
  };
  const Case cases[] = {
      {"Saturday of the week after the first", 2300, 65535, -1.0, 2301, 518401, 2300},
      {"Saturday 00:00 exactly", 2300, 65535, -1.0, 2301, 518400, 2301},
      {"week field not yet turned", 2300, 2300, 604790, 2300, 10, 2301},
      {"week field turned early", 2299, 2300, 604799.98, 2301, 604799.99, 2300},
      {"first epoch left as it is", 2299, 65535, -1.0, 2301, 604799.99, 2301},
      {"first epoch, an early week field", 0, 65535, -1.0, 2300, 604799.99, 2300},
      {"week 0", 0, 65535, -1.0, 0, 100, 0},
      {"week 1024", 0, 65535, -1.0, 1024, 100, 0},
  };
  for (const Case& c : cases) {
    auto rec = legacy_test::ObsRecord(2);
    rec->bObsHeadPending = 0;
    rec->Orbit.iFirstWeek = c.firstWeek;
    CObsFile& store = rec->ObsFile;
    store.wPrevWeek = c.prevWeek;
    store.dPrevTime = c.prevTime;
    store.iWeek = c.week;
    store.cSatList[0] = 5;
    store.dPseudorange[0][5] = 2e7;
    OutEpoch(rec.get(), c.t);
    if (c.written == 0) {
      EXPECT_EQ(rec->ObsBuf.dwLength, 0u) << c.what;
      EXPECT_EQ(store.wPrevWeek, c.prevWeek) << c.what;
      continue;
    }
    EXPECT_EQ(store.wPrevWeek, c.written) << c.what;
    EXPECT_EQ(store.dPrevTime, c.t) << c.what;
    EXPECT_EQ(store.PrevEpoch.wWeek, c.written) << c.what;
  }

  // The first case as written: Saturday of week 2300.
  auto rec = legacy_test::ObsRecord(2);
  rec->bObsHeadPending = 0;
  rec->Orbit.iFirstWeek = 2300;
  rec->ObsFile.iWeek = 2301;
  rec->ObsFile.cSatList[0] = 5;
  rec->ObsFile.dPseudorange[0][5] = 2e7;
  OutEpoch(rec.get(), 518401);
  EXPECT_EQ(Lines(rec->ObsBuf).at(0), "> 2024  2 10  0  0  1.0000000  0  1");
}
