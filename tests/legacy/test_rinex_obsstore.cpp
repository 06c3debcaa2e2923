// The older RINEX writer's observation store: start and per-epoch clears,
// the epoch gate's millisecond check and value bounds, the snapshot clear
// and the rounding helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rinex_obsstore.h"

namespace {

// The order matters: CObsFile_Init sets values other than zero (dPrevTime -1.0, wPrevWeek 65535)
// that a later memset would wipe. The memset needs CObsFile to stay plain data, without members
// that own memory.
std::unique_ptr<CObsFile> FreshStore() {
  auto store = std::make_unique<CObsFile>();
  std::memset(store.get(), 0, sizeof(CObsFile));
  CObsFile_Init(store.get());
  return store;
}

}  // namespace

TEST(ObsStore, StartAndPerEpochClear) {
  auto store = FreshStore();
  EXPECT_EQ(store->iWeek, 0);
  EXPECT_EQ(store->dPrevTime, -1.0);
  EXPECT_EQ(store->wPrevWeek, 65535);

  // An epoch with a GPS L2C observation, after a written epoch.
  store->wObsMarker = 5500;
  // The store's value arrays are indexed by satellite id, not by list position: entry 0 of the
  // list names id 7, and its values sit at [slot][7].
  store->cSatList[0] = 7;
  store->dPseudorange[3][7] = 2.1e7;
  store->dPhase[3][7] = 1.1e8;
  store->cCn0[3][7] = 44;
  store->wLockTime[3][7] = 300;
  store->dDoppler[3][7] = -12.5;
  store->dSparePseudorange[7] = 2e7;
  store->cStatus[2][7] = 1;
  store->iWeek = 2300;
  store->dPrevTime = 345600;
  store->wPrevWeek = 2300;
  // The snapshot goes by row instead: id 7 stands in row 0, and its phase is found there.
  store->PrevEpoch.cSatId[0] = 7;
  store->PrevEpoch.dPhase[0][0] = 1.2e8;
  store->PrevEpoch.dTime = 345600;

  // The next log's epoch without it: everything of the epoch is gone, what
  // the writers judge against is kept.
  InitObsData(store.get());
  EXPECT_EQ(store->wObsMarker, 0);
  EXPECT_EQ(store->cSatList[0], 0);
  EXPECT_EQ(store->dPseudorange[3][7], 0);
  EXPECT_EQ(store->dPhase[3][7], 0);
  EXPECT_EQ(store->cCn0[3][7], 0);
  EXPECT_EQ(store->wLockTime[3][7], 0);
  EXPECT_EQ(store->dDoppler[3][7], 0);
  EXPECT_EQ(store->dSparePseudorange[7], 0);
  EXPECT_EQ(store->cStatus[2][7], 0);
  EXPECT_EQ(store->iWeek, 2300);
  EXPECT_EQ(store->dPrevTime, 345600);
  EXPECT_EQ(store->wPrevWeek, 2300);
  EXPECT_EQ(store->PrevEpoch.cSatId[0], 7);
  EXPECT_EQ(store->PrevEpoch.dPhase[0][0], 1.2e8);

  // A restart, unlike the per-epoch clear, also gives up the kept state, snapshot included.
  CObsFile_Init(store.get());
  EXPECT_EQ(store->dPrevTime, -1.0);
  EXPECT_EQ(store->wPrevWeek, 65535);
  EXPECT_EQ(store->PrevEpoch.cSatId[0], 0);
  EXPECT_EQ(store->PrevEpoch.dTime, 0);
}

TEST(ObsStore, GateMillisecondCheck) {
  struct Case {
    double t;
    int result;
  };
  // The time has to lie close to a whole millisecond: 0.0000049 is 4.9 microseconds off and
  // passes, 0.0004 is 0.4 ms off and fails. -0.5 is a whole number of milliseconds but is refused
  // as negative, and 604800, the full week, is still accepted.
  const Case cases[] = {
      {23456.789, 1}, {23456.7895, 0}, {0, 1}, {604800, 1}, {0.0000049, 1}, {0.0004, 0}, {-0.5, 0}, {1e300, 0},
  };
  for (const Case& c : cases) {
    auto store = FreshStore();
    store->cSatList[3] = 5;
    store->dPseudorange[0][5] = 5.0;  // would be dropped if the gate went on
    // A refused time must leave the store as it was, so its bytes are kept for the comparison. An
    // accepted one goes on to the value bounds, which take id 5 off the list.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(store.get()),
                                      reinterpret_cast<uint8_t*>(store.get()) + sizeof(CObsFile));
    EXPECT_EQ(ObsFile_bCheckObsData(store.get(), c.t), c.result) << c.t;
    if (c.result == 0)
      EXPECT_EQ(std::memcmp(before.data(), store.get(), sizeof(CObsFile)), 0) << c.t << ": store changed";
    else
      EXPECT_EQ(store->cSatList[3], 0) << c.t;
  }
}

TEST(ObsStore, GateBounds) {
  // One satellite per case (id 12 at list position 4): the value set, and
  // what it and the list entry are after the gate.
  enum Field { Psr0, Psr1, Psr2, Spare, Phase0, Phase2, Phase3 };
  struct Case {
    const char* what;
    Field field;
    double value;
    double after;
    bool stays;
  };
  // Pseudoranges are kept from 1e7 to 5e9, both ends included; a checked phase may reach 1e9 but
  // not 1000000000.5. A value out of range becomes 0, and in the case of slot 0's pseudorange the
  // satellite also loses its list entry.
  const Case cases[] = {
      {"slot-0 pseudorange below", Psr0, 9999999.9, 0, false},
      {"slot-0 pseudorange at the lower bound", Psr0, 10000000.0, 10000000.0, true},
      {"slot-0 pseudorange at the upper bound", Psr0, 5000000000.0, 5000000000.0, true},
      {"slot-0 pseudorange above", Psr0, 5000000000.1, 0, false},
      {"slot-1 pseudorange above", Psr1, 6000000000.0, 0, true},
      {"slot-2 pseudorange below", Psr2, 5.0, 0, true},
      {"slot-2 pseudorange kept", Psr2, 2.3e7, 2.3e7, true},
      {"spare pseudorange below", Spare, 9e6, 0, true},
      {"slot-0 phase beyond", Phase0, -1500000000.0, 0, true},
      {"slot-0 phase at the bound", Phase0, 1000000000.0, 1000000000.0, true},
      {"slot-2 phase beyond", Phase2, 1000000000.5, 0, true},
      {"slot-3 phase not checked", Phase3, -1500000000.0, -1500000000.0, true},
  };
  for (const Case& c : cases) {
    auto store = FreshStore();
    store->cSatList[4] = 12;
    // Values within bounds, so that the field set below is the sole cause of a change. Without a
    // good slot-0 pseudorange the satellite would be dropped in the other cases too.
    store->dPseudorange[0][12] = 2.2e7;
    store->dPseudorange[1][12] = 2.2e7;
    store->dPhase[1][12] = 1.1e8;
    store->cCn0[0][12] = 45;
    store->dDoppler[0][12] = -300;
    double* field = nullptr;
    switch (c.field) {
      case Psr0: field = &store->dPseudorange[0][12]; break;
      case Psr1: field = &store->dPseudorange[1][12]; break;
      case Psr2: field = &store->dPseudorange[2][12]; break;
      case Spare: field = &store->dSparePseudorange[12]; break;
      case Phase0: field = &store->dPhase[0][12]; break;
      case Phase2: field = &store->dPhase[2][12]; break;
      case Phase3: field = &store->dPhase[3][12]; break;
    }
    *field = c.value;
    // 100.0 is a whole millisecond. The result reports the time check and stays 1 even when the
    // satellite is dropped.
    ASSERT_EQ(ObsFile_bCheckObsData(store.get(), 100.0), 1) << c.what;
    EXPECT_EQ(*field, c.after) << c.what;
    EXPECT_EQ(store->cSatList[4], c.stays ? 12 : 0) << c.what;
    // A dropped satellite keeps its other values in its row.
    EXPECT_EQ(store->dPhase[1][12], 1.1e8) << c.what;
    EXPECT_EQ(store->cCn0[0][12], 45) << c.what;
    EXPECT_EQ(store->dDoppler[0][12], -300) << c.what;
  }

  // Ids 0 and 250-255 in the list are not looked at.
  auto store = FreshStore();
  store->cSatList[0] = 0;
  store->cSatList[1] = 250;
  store->cSatList[2] = 255;
  // Out of range, so it would be cleared if an empty list entry were taken as satellite 0.
  store->dPseudorange[0][0] = 5.0;
  EXPECT_EQ(ObsFile_bCheckObsData(store.get(), 1.0), 1);
  EXPECT_EQ(store->cSatList[1], 250);
  EXPECT_EQ(store->cSatList[2], 255);
  EXPECT_EQ(store->dPseudorange[0][0], 5.0);
}

TEST(ObsStore, ClearServerEpochKeepsItsHeader) {
  auto snap = std::make_unique<CServerEpoch>();
  // A nonzero filler, so that a byte the clear misses shows up. The four header fields are set
  // afterwards because the fill covers them too.
  std::memset(snap.get(), 0x5A, sizeof(CServerEpoch));
  snap->dwObsMask = 0xFFFFFFFF;
  snap->dTime = 345600;
  snap->wWeek = 2300;
  snap->wSatNum = 9;
  ClearServerEpoch(snap.get());
  EXPECT_EQ(snap->dwObsMask, 0xFFFFFFFFu);
  EXPECT_EQ(snap->dTime, 345600);
  EXPECT_EQ(snap->wWeek, 2300);
  EXPECT_EQ(snap->wSatNum, 9);
  auto zero = [](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (static_cast<const uint8_t*>(p)[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(zero(snap->cSatId, sizeof snap->cSatId));
  EXPECT_TRUE(zero(snap->dPseudorange, sizeof snap->dPseudorange));
  EXPECT_TRUE(zero(snap->dPhase, sizeof snap->dPhase));
  EXPECT_TRUE(zero(snap->cCn0, sizeof snap->cCn0));
  EXPECT_TRUE(zero(snap->dDoppler, sizeof snap->dDoppler));
  EXPECT_TRUE(zero(snap->wLockTime, sizeof snap->wLockTime));
  EXPECT_TRUE(zero(snap->cStatus, sizeof snap->cStatus));
  EXPECT_TRUE(zero(snap->dSparePseudorange, sizeof snap->dSparePseudorange));
}

TEST(ObsStore, RoundHalfAwayFromZero) {
  struct Case {
    double x;
    double r;
  };
  // Halves go away from zero: 2.5 to 3 and -2.5 to -3, where rounding to even would give 2 and -2.
  // 1e15 + 0.5 is still exact in a double, so it is a true half.
  const Case cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}, {0.5, 1}, {0, 0}, {-0.49, 0}, {1e15 + 0.5, 1e15 + 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ObsFile_dInt(c.x), c.r) << c.x;
    // 1e15 + 1 does not fit an int, and casting it would be undefined.
    if (c.r < 2e9) EXPECT_EQ(ObsFile_iInt(c.x), static_cast<int>(c.r)) << c.x;
  }
  // Values beyond the int range are held at its ends. The lower end is written as a difference
  // because 2147483648 itself does not fit an int.
  EXPECT_EQ(ObsFile_iInt(1e12), 2147483647);
  EXPECT_EQ(ObsFile_iInt(-1e12), -2147483647 - 1);
}
