// The older RINEX writer's digits and formats, which need no segments: the
// strength and loss-of-lock digits, the 16-column value formats, the week
// of an epoch just past the first week, and the one-row export.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LegacyObsTest.h"
#include "TestSupport.h"
#include "rinex_obswriter.h"

using legacy_test::NewEpoch;

// CRinexEpoch_wGetWeek lowers the epoch's week by one only when that week is the first week plus
// one and the time is past 518400 s. With first week 2300, week 2301 at 518401 s gives 2300, while
// week 2302 at the same time stays as it is.
TEST(ObsWriterWeek, WeekOfTheFirstWeekPlusOne) {
  auto e = NewEpoch(2301, 0);
  struct Case {
    int first;
    uint16_t week;
    double t;
    uint16_t expected;
  };
  // 518400 is 6 * 86400, the start of Saturday, and the bound itself still belongs to the later
  // week. In the fourth case 65535 + 2300 + 1 is 67836, whose low 16 bits are 2300.
  const Case cases[] = {
      {2300, 2301, 518401, 2300}, {2300, 2301, 518400, 2301}, {2300, 2302, 518401, 2302},
      {65535 + 2300 + 1, 2301, 518401, 2300},  // the first week taken as 16 bits
      {0, 1, 600000, 0},
  };
  for (const Case& c : cases) {
    e->wWeek = c.week;
    EXPECT_EQ(CRinexEpoch_wGetWeek(c.first, e.get(), c.t), c.expected) << c.first << " " << c.t;
  }
}

// ---------------------------------------------------------------------------
// Digits and formats

TEST(ObsDigits, StrengthFromCn0) {
  // The edges are 15 to 16, where digits begin, and 71 to 72, where they end. Only the low 8 bits
  // count: 286 is read as 30 and gives '3', though 72 and 255 are blank. 260 is read as 4, below
  // the first digit.
  const std::pair<int, char> cases[] = {{0, ' '},   {15, ' '},  {16, '1'},  {25, '1'},  {26, '2'}, {28, '2'},
                                        {29, '3'},  {30, '3'},  {40, '6'},  {46, '8'},  {47, '9'}, {48, '9'},
                                        {71, '9'},  {72, ' '},  {255, ' '}, {256 + 30, '3'}, {250 + 10, ' '}};
  for (const auto& c : cases) EXPECT_EQ(cSingleStrength(c.first), c.second) << c.first;
}

// '5' reports a possible slip and '4' none. Satellite 12 sits in row 0 of the current epoch, and
// each case varies where and how the previous epoch holds it.
TEST(ObsDigits, LossOfLock) {
  struct Case {
    const char* what;
    int kind;
    double prevTime, curTime;
    int prevRow;          // row of the satellite in the previous epoch, -1: absent
    bool prevPhase, curPhase;
    int prevStatus;
    int lock;             // current lock time of the slot, s
    char expected;
  };
  // The lock cases fit a limit of ten times the epoch interval: after 1 s, 9 is a slip and 10 is
  // not; after 20 s, 199 is one. A lock time of 0 is not judged, nor is a satellite absent from
  // the previous epoch. From 604799 to 0 the interval counts as 1 s, so lock 5 is below 10.
  const Case cases[] = {
      {"lock 5 s after 1 s", 1, 100, 101, 0, true, true, 0, 5, '5'},
      {"lock 200 s", 1, 100, 101, 0, true, true, 0, 200, '4'},
      {"lock 199 s after 20 s", 1, 100, 120, 0, true, true, 0, 199, '5'},
      {"lock 0", 1, 100, 101, 0, true, true, 0, 0, '4'},
      {"lock 10 s after 1 s", 1, 100, 101, 0, true, true, 0, 10, '4'},
      {"lock 9 s after 1 s", 1, 100, 101, 0, true, true, 0, 9, '5'},
      {"previous L2 phase missing", 2, 100, 101, 0, false, true, 0, 300, '5'},
      {"current L5 phase missing", 5, 100, 101, 0, true, false, 0, 300, '5'},
      {"status changed", 2, 100, 101, 0, true, true, 1, 300, '5'},
      {"unknown kind", 3, 100, 101, 0, false, true, 0, 300, '4'},
      {"satellite new", 1, 100, 101, -1, false, true, 0, 5, '4'},
      {"moved from row 3, kept lock", 1, 100, 101, 3, true, true, 0, 300, '4'},
      {"moved from row 3, phase missing there", 1, 100, 101, 3, false, true, 0, 300, '5'},
      {"week wrap: 1 s", 1, 604799, 0, 0, true, true, 0, 5, '5'},
  };
  for (const Case& c : cases) {
    auto prev = std::make_unique<CServerEpoch>();
    auto cur = std::make_unique<CServerEpoch>();
    std::memset(prev.get(), 0, sizeof(CServerEpoch));
    std::memset(cur.get(), 0, sizeof(CServerEpoch));
    // Kinds 1, 2 and 5 use slots 0, 1 and 2. The unknown kind 3 also puts its data in slot 2,
    // where the missing previous phase must not matter.
    const int slot = c.kind == 1 ? 0 : c.kind == 2 ? 1 : 2;
    prev->dTime = c.prevTime;
    cur->dTime = c.curTime;
    cur->cSatId[0] = 12;
    cur->dPhase[slot][0] = c.curPhase ? 1.2e8 : 0;
    cur->wLockTime[slot][0] = static_cast<uint16_t>(c.lock);
    // With prevRow 3, row 0 keeps satellite 30, so the right answer needs a search by id, not by
    // row number.
    prev->cSatId[0] = 30;  // another satellite in row 0 unless it is ours
    if (c.prevRow >= 0) {
      prev->cSatId[c.prevRow] = 12;
      prev->dPhase[slot][c.prevRow] = c.prevPhase ? 1.2e8 : 0;
      // The current status stays 0 from the memset, so a previous status of 1 is a change.
      prev->cStatus[slot][c.prevRow] = static_cast<uint8_t>(c.prevStatus);
    }
    EXPECT_EQ(cCheckCycleSlip(0, c.kind, prev.get(), cur.get()), c.expected) << c.what;
  }
}

// A step back of 100 s is not taken as a week turn, unlike 604799 to 0. The call then changes its
// previous epoch: satellites and phases are zeroed, but the time stays.
TEST(ObsDigits, PreviousEpochLaterInTheWeekIsCleared) {
  auto prev = std::make_unique<CServerEpoch>();
  auto cur = std::make_unique<CServerEpoch>();
  std::memset(prev.get(), 0, sizeof(CServerEpoch));
  std::memset(cur.get(), 0, sizeof(CServerEpoch));
  prev->dTime = 500;
  prev->cSatId[0] = 12;
  prev->dPhase[0][0] = 1.2e8;
  cur->dTime = 400;
  cur->cSatId[0] = 12;
  cur->dPhase[0][0] = 1.2e8;
  EXPECT_EQ(cCheckCycleSlip(0, 1, prev.get(), cur.get()), '4');
  EXPECT_EQ(prev->cSatId[0], 0);
  EXPECT_EQ(prev->dPhase[0][0], 0);
  EXPECT_EQ(prev->dTime, 500);
}

TEST(ObsDigits, ValueFormats) {
  // Sixteen columns, 14 for the number and 2 for the digits, plus the terminating null.
  char text[17];
  const struct {
    double value;
    const char* ld;
    const char* ldls;  // with '5' and '7'
    const char* lds;   // with '7'
  } cases[] = {
      {20000000.1234, "  20000000.123  ", "  20000000.12357", "  20000000.12347"},
      {-2.5, "        -2.500  ", "        -2.50057", "        -2.50047"},
      {0.0, "                ", "                ", "                "},
      {1e-21, "                ", "                ", "                "},
      {9999999999.999, "9999999999.999  ", "9999999999.99957", "9999999999.99947"},
      {-1000000000.0, "                ", "                ", "                "},  // 15 columns: no room
      {std::nan(""), "                ", "                ", "                "},
  };
  // One buffer serves all the calls, so the blank rows also show that nothing of an earlier value
  // is left behind.
  for (const auto& c : cases) {
    PrintStringInRinexFormat_LD(text, c.value);
    EXPECT_STREQ(text, c.ld) << c.value;
    PrintStringInRinexFormat_LDLS(text, '5', '7', c.value);
    EXPECT_STREQ(text, c.ldls) << c.value;
    PrintStringInRinexFormat_LDS(text, '7', c.value);
    EXPECT_STREQ(text, c.lds) << c.value;
  }
}

// ---------------------------------------------------------------------------
// Export of one row

TEST(ObsExport, AppendsOneRowWithoutLabel) {
  station_test::TempDir dir("obs-export");
  const std::string path = dir.path() + "/rows.txt";
  auto prev = std::make_unique<CServerEpoch>();
  auto cur = std::make_unique<CServerEpoch>();
  std::memset(prev.get(), 0, sizeof(CServerEpoch));
  std::memset(cur.get(), 0, sizeof(CServerEpoch));
  // Each case below sets its own mask before the export.
  cur->dwObsMask = 0xFFFFFFFFu;
  for (int slot = 0; slot < kLegacySlots; ++slot) {
    cur->dPseudorange[slot][0] = 21000000.0 + slot;
    cur->dPhase[slot][0] = 110000000.0 + slot;
    cur->cCn0[slot][0] = 40;
    cur->dDoppler[slot][0] = 5.0 + slot;
  }
  struct Case {
    int id;
    uint32_t mask;
    size_t values;
  };
  // The last mask, 0x0FF, has eight bits set and cuts satellite 5 from 12 values to 8. Ids 75 and
  // 215 have no values but still add an empty row.
  const Case cases[] = {{5, 0xFFFFFFFFu, 12}, {40, 0xFFFFFFFFu, 8}, {150, 0xFFFFFFFFu, 12},
                        {75, 0xFFFFFFFFu, 0}, {215, 0xFFFFFFFFu, 0}, {5, 0x0FFu, 8}};
  for (const Case& c : cases) {
    cur->cSatId[0] = static_cast<uint8_t>(c.id);
    cur->dwObsMask = c.mask;
    EXPECT_EQ(ExportRinexLineInFormatX(path.c_str(), cur.get(), prev.get(), 0, c.id), 0);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<size_t> widths;
  std::string text = all.str();
  // Each width excludes the line end; stepping by 2 skips the "\r\n", so an empty row counts as
  // width 0.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    widths.push_back(end - at);
  const std::vector<size_t> expected = {16 * 12, 16 * 8, 16 * 12, 0, 0, 16 * 8};
  EXPECT_EQ(widths, expected);
  // The pseudorange leaves its two digit columns blank. The phase ends in '4', as the zeroed
  // previous epoch does not hold the satellite, and '6', the strength for C/N0 40.
  EXPECT_EQ(text.substr(0, 32), "  21000000.000   110000000.00046");

  // A path that can't be opened and a null path both return 0, just as a written row does, so the
  // result does not tell whether anything was exported.
  EXPECT_EQ(ExportRinexLineInFormatX((dir.path() + "/missing/rows.txt").c_str(), cur.get(), prev.get(), 0, 5), 0);
  EXPECT_EQ(ExportRinexLineInFormatX(nullptr, cur.get(), prev.get(), 0, 5), 0);
}
