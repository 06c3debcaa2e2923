// The older RINEX writer's epoch records: RINEX 2 epoch lines with their
// continuation lines and records, RINEX 3 records per system and mask, and
// the epoch time's rounding and week carry. The writers read the
// satellite-system mask from the station's segments.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LegacyObsTest.h"
#include "rinex_obswriter.h"

using legacy_test::Lines;
using legacy_test::NewEpoch;
using legacy_test::PutL1;
using legacy_test::PutSat;
using legacy_test::Sig;

namespace {

// rec_ holds both the store and the text buffer, and gtest builds a new fixture for every test, so
// no previous epoch carries over between tests. It is created with the fixture, before SetUp runs,
// so ObsRecord cannot rely on what SetUp prepares.
class ObsWriter : public legacy_test::ObsSegments {
 protected:
  std::unique_ptr<RecordConfigPara> rec_ = legacy_test::ObsRecord(0);
  CObsFile* store() { return &rec_->ObsFile; }
  RinexTextBuf* buf() { return &rec_->ObsBuf; }
};

std::string Blanks(size_t n) { return std::string(n, ' '); }

// The 16-column values of a RINEX 3 record after its label; NaN where blank.
std::vector<double> Values(const std::string& record) {
  std::vector<double> out;
  // A field is 16 columns: 14 for the value, then two for the loss-of-lock and strength digits,
  // which substr leaves out. The first starts at index 3, behind the label.
  for (size_t at = 3; at < record.size(); at += 16) {
    const std::string field = record.substr(at, 14);
    // NaN compares equal to nothing, so a blank field fails a later comparison instead of passing
    // as 0.
    out.push_back(field.find_first_not_of(' ') == std::string::npos ? std::nan("") : std::atof(field.c_str()));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// RINEX 2

TEST_F(ObsWriter, Rinex2EpochLinesAndContinuations) {
  struct Case {
    const char* what;
    int mask;
    std::vector<int> ids;
    std::vector<std::string> labelLines;  // the epoch lines after the first 32 columns
    int count;
  };
  // 32 GPS, 24 GLONASS and 5 Galileo ids. The number in a label is the id less the system's
  // offset: 38 - 37 gives R01, 71 - 70 gives E01.
  std::vector<int> sixtyOne;
  for (int id = 1; id <= 32; ++id) sixtyOne.push_back(id);
  for (int id = 38; id <= 61; ++id) sixtyOne.push_back(id);
  for (int id = 71; id <= 75; ++id) sixtyOne.push_back(id);
  std::vector<int> thirteen;
  for (int id = 1; id <= 13; ++id) thirteen.push_back(id);
  // Id 38 (R01) is masked out by 0x1B, which lacks bit 0x04. It must take no label place and not
  // be counted, so G13 still opens the second line.
  std::vector<int> withGlonass(thirteen.begin(), thirteen.begin() + 12);
  withGlonass.push_back(38);
  withGlonass.push_back(13);

  const Case cases[] = {
      {"13 GPS", 0x1F, thirteen, {"G01G02G03G04G05G06G07G08G09G10G11G12", "G13"}, 13},
      {"disabled GLONASS between the 12th and 13th", 0x1B, withGlonass,
       {"G01G02G03G04G05G06G07G08G09G10G11G12", "G13"}, 13},
      {"61 satellites",
       0x1F,
       sixtyOne,
       {"G01G02G03G04G05G06G07G08G09G10G11G12", "G13G14G15G16G17G18G19G20G21G22G23G24",
        "G25G26G27G28G29G30G31G32R01R02R03R04", "R05R06R07R08R09R10R11R12R13R14R15R16",
        "R17R18R19R20R21R22R23R24E01E02E03E04", "E05"},
       61},
  };
  for (const Case& c : cases) {
    auto r = legacy_test::ObsRecord(0);
    FirmwareSetCorsSatSysCtrlEnable(c.mask);
    // Week 2200 begins on 6 March 2022; 345600 s are four days, hence the 10 March in the expected
    // lines.
    auto e = NewEpoch(2200, 345600);
    for (int id : c.ids) PutL1(e.get(), id);
    EXPECT_EQ(bWriteOneEpochOfObsV2(&r->ObsFile, &r->ObsBuf, e.get()), 1);
    const auto lines = Lines(r->ObsBuf);
    // Eight types at five to a line make two record lines per satellite: 13 satellites give 2 + 26
    // lines, 61 give 6 + 122.
    ASSERT_EQ(lines.size(), c.labelLines.size() + 2 * static_cast<size_t>(c.count)) << c.what;
    char count[8];
    std::snprintf(count, sizeof count, "%3d", c.count);
    for (size_t i = 0; i < c.labelLines.size(); ++i) {
      // Time and count stand on the first line alone; a continuation line is blank for those 32
      // columns. Twelve labels take 36 of the 48 columns left, and the rest is padding up to 80.
      const std::string lead = i == 0 ? " 22  3 10  0  0  0.0000000  0" + std::string(count) : Blanks(32);
      const std::string expected = lead + c.labelLines[i] + Blanks(48 - c.labelLines[i].size());
      EXPECT_EQ(lines[i], expected) << c.what << ", line " << i;
      EXPECT_EQ(lines[i].size(), 80u) << c.what;
    }
  }
}

TEST_F(ObsWriter, Rinex2RecordsAndTheirDigits) {
  // The numbers of a signal are slot, pseudorange, phase, Doppler, C/N0 and lock time. The record
  // follows the header's order, C1 L1 S1 D1 L2 and then S2 D2 P2, so slot 1's pseudorange ends up
  // last.
  auto e = NewEpoch(2200, 345600);
  PutSat(e.get(), 5,
         {{0, 20000000.123, 105100000.456, -1234.567, 45, 5}, {1, 20000001.5, 81900000.789, -962.001, 30, 300}});
  // A zero value prints as 16 blanks. G07 has no second signal but keeps its second line, 3 x 16 =
  // 48 blanks.
  PutSat(e.get(), 7, {{0, 22000000.0, 0, 10.5, 40}});                      // no L1 phase
  PutSat(e.get(), 9, {{1, 23000000.0, 120000000.0, 1.0, 40}});             // L2 only: no record
  PutSat(e.get(), 40, {{0, 19000000.25, 101000000.5, 2000.0, 15}, {1, 0, 0, 0, 0}});  // GLONASS, strength blank
  ASSERT_EQ(bWriteOneEpochOfObsV2(store(), buf(), e.get()), 1);

  // The first epoch has nothing to compare with: '4' throughout.
  const std::vector<std::string> first = {
      " 22  3 10  0  0  0.0000000  0  3G05G07R03" + Blanks(39),
      "  20000000.123   105100000.45648        45.000       -1234.567    81900000.78946",
      "        30.000        -962.001    20000001.500  ",
      "  22000000.000  " + Blanks(16) + "        40.000          10.500  " + Blanks(16),
      Blanks(48),
      "  19000000.250   101000000.5004         15.000        2000.000  " + Blanks(16),
      Blanks(48),
  };
  EXPECT_EQ(Lines(*buf()), first);

  // One second later the same satellites: G05's L1 lock time of 5 s is
  // short of the 10 tenths that passed ('5'); its L2 lock of 300 s is not
  // ('4'); R03's missing L2 phase stays blank.
  ClearRinexTextBuf(buf());
  // The first write left its epoch in the store's PrevEpoch, and this second write judges the lock
  // times against it. With a fresh store the digits would be '4' again.
  e->dTime = 345601;
  ASSERT_EQ(bWriteOneEpochOfObsV2(store(), buf(), e.get()), 1);
  const auto lines = Lines(*buf());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1].substr(16, 16), " 105100000.45658");
  EXPECT_EQ(lines[1].substr(64, 16), "  81900000.78946");
  EXPECT_EQ(lines[5].substr(64, 16), Blanks(16));
  EXPECT_EQ(store()->PrevEpoch.dTime, 345601);
  // G09, which got no record, is not in the snapshot's count either.
  EXPECT_EQ(store()->PrevEpoch.wSatNum, 3);
}

TEST_F(ObsWriter, EpochWithoutPseudorangesWritesNothing) {
  auto e = NewEpoch(2200, 345600);
  // G09 has a slot-1 pseudorange, but a record needs one in slot 0. The writers still return 1,
  // yet leave the buffer empty and the previous epoch alone; the 12345 below shows the latter.
  PutSat(e.get(), 9, {{1, 23000000.0, 120000000.0, 1.0, 40}});
  store()->PrevEpoch.dTime = 12345;
  EXPECT_EQ(bWriteOneEpochOfObsV2(store(), buf(), e.get()), 1);
  EXPECT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 2), 1);
  EXPECT_EQ(buf()->dwLength, 0u);
  EXPECT_EQ(store()->PrevEpoch.dTime, 12345);
}

// ---------------------------------------------------------------------------
// Epoch time

TEST_F(ObsWriter, EpochTimeRoundingAndWeekCarry) {
  struct Case {
    uint16_t week;
    double t;
    int sats;
    const char* v3;  // RINEX 3 epoch line
    const char* v2;  // the first 32 columns of the RINEX 2 one
  };
  // 604799.99999996 rounds to 604800, which becomes second 0 of the next week, 13 March.
  // 10.0099999 comes out as 10.0100000, so the rounding is coarser than the seven decimals
  // printed, while 10.009 keeps its millisecond.
  const Case cases[] = {
      {2200, 345600, 5, "> 2022  3 10  0  0  0.0000000  0  5", " 22  3 10  0  0  0.0000000  0  5"},
      {2200, 604799.99999996, 1, "> 2022  3 13  0  0  0.0000000  0  1", " 22  3 13  0  0  0.0000000  0  1"},
      {2200, 10.0099999, 1, "> 2022  3  6  0  0 10.0100000  0  1", " 22  3  6  0  0 10.0100000  0  1"},
      {2200, 10.009, 1, "> 2022  3  6  0  0 10.0090000  0  1", " 22  3  6  0  0 10.0090000  0  1"},
      {2200, 86399.5, 1, "> 2022  3  6 23 59 59.5000000  0  1", " 22  3  6 23 59 59.5000000  0  1"},
  };
  for (const Case& c : cases) {
    for (int version : {0, 2}) {
      auto r = legacy_test::ObsRecord(version);
      auto e = NewEpoch(c.week, c.t);
      for (int id = 1; id <= c.sats; ++id) PutL1(e.get(), id);
      if (version == 0) bWriteOneEpochOfObsV2(&r->ObsFile, &r->ObsBuf, e.get());
      else bWriteOneEpochOfObsV3(&r->ObsFile, &r->ObsBuf, e.get(), 2);
      const auto lines = Lines(r->ObsBuf);
      ASSERT_FALSE(lines.empty());
      // In RINEX 2 the satellite labels follow from column 33 on, so just the part before them is
      // compared.
      if (version == 0) EXPECT_EQ(lines[0].substr(0, 32), c.v2) << c.t;
      else EXPECT_EQ(lines[0], c.v3) << c.t;
    }
  }
}

// ---------------------------------------------------------------------------
// RINEX 3

TEST_F(ObsWriter, Rinex3RecordsFollowTheTypeTables) {
  auto e = NewEpoch(2200, 345600);
  // Per slot its own values, so that a type taken from the wrong slot shows.
  auto slot = [](int s) {
    return Sig{s, 20000000.0 + s * 1000, 100000000.0 + s * 1000, -10.0 - s, 30 + s, 300};
  };
  PutSat(e.get(), 3, {slot(0), slot(1), slot(2), slot(3)});                    // GPS
  PutSat(e.get(), 45, {slot(0), slot(1)});                                      // R08
  PutSat(e.get(), 160, {slot(0), slot(1), slot(2), slot(4), slot(5)});          // C20
  PutSat(e.get(), 150, {slot(0), slot(1), slot(2), slot(4), slot(5)});          // C10: no B1C, B2a
  PutSat(e.get(), 80, {slot(0), slot(1), slot(2)});                             // E10
  PutSat(e.get(), 215, {slot(0), slot(1), slot(2)});                            // J03
  PutSat(e.get(), 62, {slot(0)});                                               // GLONASS, no channel: no label
  ASSERT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 2), 1);
  const auto lines = Lines(*buf());
  // Seven satellites went in, but id 62 gets no label, so there are six records below the epoch
  // line and the count says 6.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "> 2022  3 10  0  0  0.0000000  0  6");

  struct Record {
    const char* label;
    std::vector<int> slots;  // slot of each group, in record order
  };
  // GPS takes its third group from slot 3 and its fourth from slot 2, matching C2X before C5I in
  // the 3.04 header. Records keep the order in which the satellites were put, so C20 precedes C10.
  const Record records[] = {{"G03", {0, 1, 3, 2}}, {"R08", {0, 1}},    {"C20", {0, 1, 2, 4, 5}},
                            {"C10", {0, 1, 2}},    {"E10", {0, 1, 2}}, {"J03", {0, 1, 2}}};
  for (size_t i = 0; i < 6; ++i) {
    const std::string& line = lines[i + 1];
    const Record& r = records[i];
    EXPECT_EQ(line.substr(0, 3), r.label);
    // 64 is one group of four 16-column fields: C20 has 3 + 5 x 64 = 323 characters, C10 with its
    // three groups 195.
    EXPECT_EQ(line.size(), 3 + 64 * r.slots.size()) << r.label;
    const std::vector<double> v = Values(line);
    // The bound on v keeps a line that came out short from being read past its end; the length
    // check above has then already reported it.
    for (size_t g = 0; g < r.slots.size() && 4 * g + 3 < v.size(); ++g) {
      const Sig s = slot(r.slots[g]);
      EXPECT_DOUBLE_EQ(v[4 * g], s.pseudorange) << r.label << " group " << g;
      EXPECT_DOUBLE_EQ(v[4 * g + 1], s.phase) << r.label << " group " << g;
      EXPECT_DOUBLE_EQ(v[4 * g + 2], s.cn0) << r.label << " group " << g;
      EXPECT_DOUBLE_EQ(v[4 * g + 3], s.doppler) << r.label << " group " << g;
    }
  }
  // Strength digits: C/N0 of the slot, + 10 on the second-frequency groups.
  EXPECT_EQ(lines[1].substr(3 + 16, 16), " 100000000.00043");  // slot 0: 30 -> '3'
  // Index 3 + 80 is the second group's phase: 64 columns for the first group, 16 for the second's
  // pseudorange.
  EXPECT_EQ(lines[1].substr(3 + 80, 16), " 100001000.00047");  // slot 1: 31 + 10 -> '7'
}

TEST_F(ObsWriter, Rinex3GloRecordExactly) {
  auto e = NewEpoch(2200, 345600);
  PutSat(e.get(), 45, {{0, 19100000.125, 102000000.5, -2500.25, 47}, {1, 19100002.75, 0, -1944.5, 38}});
  ASSERT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 1), 1);
  const auto lines = Lines(*buf());
  ASSERT_EQ(lines.size(), 2u);
  // The second signal has no phase; its field stays blank so that the strength and Doppler after
  // it keep their columns.
  EXPECT_EQ(lines[1],
            "R08  19100000.125   102000000.50049        47.000       -2500.250    19100002.750  " + Blanks(16) +
                "        38.000       -1944.500  ");
}

TEST_F(ObsWriter, Rinex3SystemsByMaskAndVersion) {
  struct Case {
    int mask;
    int version;
    std::vector<std::string> labels;
    int count;
  };
  // J needs both bit 0x10 and version 2, so 0x1F gives five systems there and four in version 1.
  // With mask 0 the epoch line still appears, unlike the epoch without slot-0 pseudoranges.
  const Case cases[] = {
      {0x1F, 2, {"G01", "R01", "C01", "E01", "J01"}, 5},
      {0x0F, 2, {"G01", "R01", "C01", "E01"}, 4},
      {0x1F, 1, {"G01", "R01", "C01", "E01"}, 4},
      {0x10, 2, {"J01"}, 1},
      {0x04, 1, {"R01"}, 1},
      {0x00, 2, {}, 0},  // every row left out: the epoch line alone
  };
  for (const Case& c : cases) {
    auto r = legacy_test::ObsRecord(c.version);
    FirmwareSetCorsSatSysCtrlEnable(c.mask);
    auto e = NewEpoch(2200, 345600);
    for (int id : {1, 38, 141, 71, 213}) PutL1(e.get(), id);
    bWriteOneEpochOfObsV3(&r->ObsFile, &r->ObsBuf, e.get(), static_cast<uint8_t>(c.version));
    const auto lines = Lines(r->ObsBuf);
    ASSERT_EQ(lines.size(), 1 + c.labels.size()) << c.mask << " " << c.version;
    char count[8];
    std::snprintf(count, sizeof count, "%3d", c.count);
    EXPECT_EQ(lines[0], "> 2022  3 10  0  0  0.0000000  0" + std::string(count));
    for (size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(lines[i + 1].substr(0, 3), c.labels[i]);
    // A skipped satellite is also gone from the snapshot kept for the next epoch.
    int kept = 0;
    for (int row = 0; row < kEpochRows; ++row) kept += r->ObsFile.PrevEpoch.cSatId[row] != 0;
    EXPECT_EQ(kept, c.count);
  }
}

TEST_F(ObsWriter, Rinex3NeedsAMaskAndAKnownVersion) {
  store()->PrevEpoch.dTime = 12345;
  auto e = NewEpoch(2200, 345600);
  PutL1(e.get(), 1);
  // 0 and 3 lie just outside the known versions 1 and 2. The satellite put above has its L1 data,
  // so the empty buffer is due to the version alone.
  EXPECT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 0), 1);
  EXPECT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 3), 1);
  // This mask belongs to the epoch and is not the satellite-system mask of the segments: 0 here
  // suppresses the epoch line too.
  e->dwObsMask = 0;
  EXPECT_EQ(bWriteOneEpochOfObsV3(store(), buf(), e.get(), 2), 1);
  EXPECT_EQ(buf()->dwLength, 0u);
  EXPECT_EQ(store()->PrevEpoch.dTime, 12345);
}
