/*
 * Turns one assembled epoch into RINEX 2.10, 3.02 or 3.04 text at the end of the user's buffer.
 * The entry for the version packs the satellites that have a slot-0 pseudorange into a snapshot;
 * the epoch line goes out with the number of those to be written, and their values follow. Phases
 * are judged for loss of lock against the store's PrevEpoch, which the new snapshot replaces only
 * after the last row.
 */
#include "rinex_obswriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rinex_gpstime.h"
#include "shm_accessors.h"

namespace {

constexpr double kWeekSeconds = 604800.0;
constexpr char kLineEnd[] = "\r\n";

void Append(RinexTextBuf* buffer, const char* text) {
  StorageObsEpoch2FileBuffer(buffer, text, static_cast<uint32_t>(std::strlen(text)));
}

// Satellite-system enable bits of the configuration segment.
enum : int { kMaskGps = 0x01, kMaskBds = 0x02, kMaskGlo = 0x04, kMaskGal = 0x08, kMaskQzs = 0x10 };

enum class Sys { None, Gps, Glo, Gal, Bds, Qzs };

struct SatLabel {
  Sys system = Sys::None;
  char letter = 0;
  int number = 0;
  int maskBit = 0;
};

// The RINEX label of a satellite id; Sys::None for ids no label covers.
// QZSS is labelled only when the format has it.
SatLabel LabelOf(int id, bool withQzss) {
  SatLabel l;
  // Numbers restart at 1 in each range: id 38 is R01, 71 is E01 and 150 is C10. QZSS has two
  // ranges, so 213 and 131 both give J01. Ids between the ranges, such as 62 or 107, keep the
  // default.
  if (id >= 1 && id <= 37) l = {Sys::Gps, 'G', id, kMaskGps};
  else if (id >= 38 && id <= 61) l = {Sys::Glo, 'R', id - 37, kMaskGlo};
  else if (id >= 71 && id <= 106) l = {Sys::Gal, 'E', id - 70, kMaskGal};
  else if (id >= 141 && id <= 203) l = {Sys::Bds, 'C', id - 140, kMaskBds};
  else if (withQzss && id >= 213 && id <= 222) l = {Sys::Qzs, 'J', id - 212, kMaskQzs};
  else if (withQzss && id >= 131 && id <= 140) l = {Sys::Qzs, 'J', id - 130, kMaskQzs};
  return l;
}

// Used for the count in the epoch line and again for each row, with the same mask reading; a
// different test in either place would make the count disagree with the rows.
bool Written(const SatLabel& l, int mask) { return l.system != Sys::None && (mask & l.maskBit) != 0; }

// One group of four types (pseudorange, phase, strength, Doppler) of a
// signal slot; bit[k] is the presence bit of the k-th type, -1 for none.
struct TypeGroup {
  int slot;
  // Passed to cCheckCycleSlip, where 1, 2 and 5 select slots 0, 1 and 2. It need not point at the
  // group's own slot: GPS slot 3 is judged by slot 1.
  int lliKind;
  int strengthAdd;
  int bit[4];
  bool bdsThreeOnly;  // BeiDou ids 159-202 only
};

// Values carry no names in RINEX 3, so each table must keep the order of the type lists in
// rinex_obsheader.cpp: GPS slots 0, 1, 3, 2 fill C1C, C2P, C2X and C5I, each with its phase,
// strength and Doppler.
constexpr TypeGroup kGpsGroups[] = {{0, 1, 0, {0, 1, 2, 3}, false},
                                    {1, 2, 10, {4, 5, 6, 7}, false},
                                    {3, 2, 10, {-1, -1, -1, -1}, false},
                                    {2, 5, 0, {8, 9, 10, 11}, false}};
constexpr TypeGroup kGloGroups[] = {{0, 1, 0, {12, 13, 14, 15}, false}, {1, 2, 10, {16, 17, 18, 19}, false}};
// Slots 4 and 5 each hang on a single bit, 12 and 13, which the GLONASS table also uses.
// WriteOneEpoch sets the whole mask once a satellite is copied, so all groups then count as
// present.
constexpr TypeGroup kBdsGroups[] = {{0, 1, 0, {20, 21, 22, 23}, false},
                                    {1, 2, 10, {24, 25, 26, 27}, false},
                                    {2, 5, 0, {28, 29, 30, 31}, false},
                                    {4, 1, 0, {12, 12, 12, 12}, true},
                                    {5, 1, 0, {13, 13, 13, 13}, true}};
constexpr TypeGroup kGalGroups[] = {
    {0, 1, 0, {9, 9, 9, 9}, false}, {1, 2, 10, {10, 10, 10, 10}, false}, {2, 5, 0, {11, 11, 11, 11}, false}};
constexpr TypeGroup kQzsGroups[] = {{0, 1, 0, {-1, -1, -1, -1}, false},
                                    {1, 2, 10, {-1, -1, -1, -1}, false},
                                    {2, 5, 0, {-1, -1, -1, -1}, false}};

struct GroupList {
  const TypeGroup* groups;
  int count;
};

GroupList GroupsOf(Sys system) {
  switch (system) {
    case Sys::Gps: return {kGpsGroups, 4};
    case Sys::Glo: return {kGloGroups, 2};
    case Sys::Bds: return {kBdsGroups, 5};
    case Sys::Gal: return {kGalGroups, 3};
    case Sys::Qzs: return {kQzsGroups, 3};
    case Sys::None: break;
  }
  return {nullptr, 0};
}

// The negative bit is tested first because shifting by -1 is undefined.
bool Present(uint32_t mask, int bit) { return bit < 0 || (mask >> bit & 1u) != 0; }

// Formats the types of one group of `row`, each 16 columns, into `out` (at
// least 4 * 16 + 1 bytes); types whose presence bit is clear are left out.
void FormatGroup(char* out, const TypeGroup& g, const CServerEpoch* s, CServerEpoch* previous, int row) {
  out[0] = '\0';
  char value[17];
  const uint32_t mask = s->dwObsMask;
  if (Present(mask, g.bit[0])) {
    PrintStringInRinexFormat_LD(value, s->dPseudorange[g.slot][row]);
    std::strcat(out, value);
  }
  if (Present(mask, g.bit[1])) {
    const char lli = cCheckCycleSlip(row, g.lliKind, previous, s);
    const char strength = cSingleStrength(s->cCn0[g.slot][row] + g.strengthAdd);
    PrintStringInRinexFormat_LDLS(value, lli, strength, s->dPhase[g.slot][row]);
    std::strcat(out, value);
  }
  if (Present(mask, g.bit[2])) {
    PrintStringInRinexFormat_LD(value, s->cCn0[g.slot][row]);
    std::strcat(out, value);
  }
  if (Present(mask, g.bit[3])) {
    PrintStringInRinexFormat_LD(value, s->dDoppler[g.slot][row]);
    std::strcat(out, value);
  }
}

// The epoch line's time and satellite count of a snapshot.
struct EpochStamp {
  CCalendarTime time;
  int count;
  int mask;
};

EpochStamp StampOf(const CServerEpoch* s, bool withQzss) {
  EpochStamp out{};
  int week = s->wWeek;
  double t = s->dTime;
  // An instant a few tens of nanoseconds before a whole second is shown as
  // that second, the week carried when it is the week's end.
  if (t - std::floor(t) - 0.9999999 > 0.00000004) {
    // In week 2200, 604799.99999998 becomes 604800.00000003 and then 0.00000003 of week 2201; the
    // rounding below removes the rest.
    t += 0.00000005;
    if (t > kWeekSeconds) {
      t -= kWeekSeconds;
      ++week;
    }
  }
  const double hundredths = Epoch_dInt(t * 100);
  const double off = std::fabs(t * 100 - hundredths);
  // Snaps a time within a millionth of a second of a whole hundredth: 100.2500005 gives
  // 10025.00005, which is 0.00005 off, and becomes 100.25. Otherwise the residue would show in the
  // seven decimals of the epoch line.
  if (off > 1e-10 && off < 1e-4) t = hundredths / 100;
  HMS_WEEK(week, &out.time, t);

  out.mask = FirmwareReadCorsSatSysCtrlEnable();
  for (int row = 0; row < s->wSatNum && row < kEpochRows; ++row)
    if (Written(LabelOf(s->cSatId[row], withQzss), out.mask)) ++out.count;
  return out;
}

// Packs the first iSatNum satellites of the epoch that have a slot-0
// pseudorange into `s`, `slots` signal slots each.
void BuildSnapshot(const CRinexEpoch* epoch, int slots, CServerEpoch* s) {
  std::memset(s, 0, sizeof *s);
  int rows = 0;
  const int listed = epoch->iSatNum < 0 ? 0 : epoch->iSatNum > kStoreListSize ? kStoreListSize : epoch->iSatNum;
  for (int i = 0; i < listed && rows < kEpochRows; ++i) {
    const int id = epoch->cSatList[i];
    // The id indexes the epoch's arrays, so it must be below kStoreRows. Skipped entries leave no
    // gap, because `rows` advances only for a kept satellite.
    if (id == 0 || id >= kStoreRows || epoch->dPseudorange[0][id] == 0) continue;
    s->cSatId[rows] = static_cast<uint8_t>(id);
    for (int slot = 0; slot < slots; ++slot) CopySignalSlot(s, rows, epoch, id, slot);
    s->dSparePseudorange[rows] = epoch->dSparePseudorange[id];
    ++rows;
  }
  s->wWeek = wGetWeek(epoch);
  s->dTime = dGetTime(epoch);
  s->wSatNum = static_cast<uint16_t>(rows);
  s->dwObsMask = epoch->dwObsMask;
}

void WriteV3(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* s, bool withQzss, uint16_t* written) {
  const EpochStamp stamp = StampOf(s, withQzss);
  char text[96];
  std::snprintf(text, sizeof text, "> %04d%3d%3d%3d%3d%11.7lf", stamp.time.iYear, stamp.time.iMonth, stamp.time.iDay,
                stamp.time.iHour, stamp.time.iMinute, stamp.time.dSecond);
  Append(buffer, text);
  std::snprintf(text, sizeof text, "%3d%3d\r\n", 0, stamp.count);
  Append(buffer, text);

  char group[4 * 16 + 1];
  for (int row = 0; row < s->wSatNum && row < kEpochRows; ++row) {
    const int id = s->cSatId[row];
    const SatLabel label = LabelOf(id, withQzss);
    if (!Written(label, stamp.mask)) {
      // The zeroed id goes into PrevEpoch with the snapshot, so a satellite whose system is
      // enabled later finds no earlier row and is not marked as slipped.
      s->cSatId[row] = 0;
      continue;
    }
    std::snprintf(text, sizeof text, "%c%02d", label.letter, label.number);
    Append(buffer, text);
    const GroupList list = GroupsOf(label.system);
    for (int g = 0; g < list.count; ++g) {
      if (list.groups[g].bdsThreeOnly && !(id >= 159 && id <= 202)) continue;
      FormatGroup(group, list.groups[g], s, &store->PrevEpoch, row);
      Append(buffer, group);
    }
    Append(buffer, kLineEnd);
  }
  // Must follow the loop: cCheckCycleSlip reads PrevEpoch for the rows, and an earlier copy would
  // compare the epoch with itself.
  store->PrevEpoch = *s;
  *written = 1;
}

// Fills `text` with `value` as "%14.3lf" when it fits 14 columns; false
// for a missing value or one too wide.
bool Fixed14(char* text, double value) {
  if (!(std::fabs(value) >= 1e-20)) return false;
  char wide[48];
  // snprintf returns the full length even when it cuts the text, so the check holds for huge
  // values too: 9999999999.999 takes 14 columns, while 10000000000 takes 15 and is refused.
  const int n = std::snprintf(wide, sizeof wide, "%14.3lf", value);
  if (n != 14) return false;  // wider values would push every later column out of place
  std::memcpy(text, wide, 15);
  return true;
}

void Blank16(char* text) {
  std::memset(text, ' ', 16);
  text[16] = '\0';
}

}  // namespace

void PrintStringInRinexFormat_LD(char* text, double value) {
  if (!Fixed14(text, value)) return Blank16(text);
  std::memcpy(text + 14, "  ", 3);
}

void PrintStringInRinexFormat_LDLS(char* text, char lli, char strength, double value) {
  if (!Fixed14(text, value)) return Blank16(text);
  text[14] = lli;
  text[15] = strength;
  text[16] = '\0';
}

void PrintStringInRinexFormat_LDS(char* text, char strength, double value) {
  PrintStringInRinexFormat_LDLS(text, '4', strength, value);
}

// Maps C/N0 to the RINEX strength digit in steps of 3: 45 gives (45 - 20) / 3 = 8, and 26 gives 2.
// Values 16-25 share 1, 48-71 stay at 9, and those outside 16-71 give a blank. Callers for slot 1
// add 10 first, so 35 there counts as 45.
char cSingleStrength(int cn0) {
  const int c = cn0 & 0xFF;
  if (c >= 16 && c <= 25) return '1';
  if (c >= 26 && c <= 47) return static_cast<char>('0' + (c - 20) / 3);
  if (c >= 48 && c <= 71) return '9';
  return ' ';
}

// Gives the loss-of-lock digit of a phase: '5' is '4' plus the lowest bit, the RINEX mark for lost
// lock. With nothing to compare against, such as a satellite absent from the previous epoch, the
// answer is '4'. It may clear `previous`.
char cCheckCycleSlip(int row, int kind, CServerEpoch* previous, const CServerEpoch* current) {
  if (row < 0 || row >= kEpochRows) return '4';
  const double dt0 = current->dTime - previous->dTime;
  // A step back of more than half a week is taken as the week's rollover: going from 604799 to 0
  // gives -604799, then 1 s.
  const double dt = dt0 < -302400 ? dt0 + kWeekSeconds : dt0;
  // After a smaller step back the old ids are cleared, so no satellite matches. The old time
  // stays, so later rows of this epoch see the same negative step.
  if (dt < 0) ClearServerEpoch(previous);

  // The satellite's row in the previous epoch: the same row, or, when the
  // list changed order in between, the row that holds its id.
  const uint8_t id = current->cSatId[row];
  int before = -1;
  if (previous->cSatId[row] == id) {
    before = row;
  } else if (id != 0) {
    for (int r = 0; r < kEpochRows && before < 0; ++r)
      if (previous->cSatId[r] == id) before = r;
  }
  if (before < 0) return '4';

  const int slot = kind == 1 ? 0 : kind == 2 ? 1 : kind == 5 ? 2 : -1;
  if (slot < 0) return '4';
  const unsigned lock = current->wLockTime[slot][row];
  // A phase that is 0 or NaN in either epoch counts as a slip, as does a changed status byte.
  const bool slipped = !(std::fabs(previous->dPhase[slot][before]) >= 1e-20) ||
                       !(std::fabs(current->dPhase[slot][row]) >= 1e-20) ||
                       previous->cStatus[slot][before] != current->cStatus[slot][row] ||
                       (lock != 0 && lock <= 199 && static_cast<double>(lock) < std::trunc(dt * 10));
  return slipped ? '5' : '4';
}

void WriteBufferInRinexFormatV2(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* s, char* /*scratch*/,
                                int /*scratchSize*/, uint16_t* written) {
  const EpochStamp stamp = StampOf(s, false);
  char text[96];
  std::snprintf(text, sizeof text, " %02d%3d%3d%3d%3d%11.7lf", stamp.time.iYear % 100, stamp.time.iMonth,
                stamp.time.iDay, stamp.time.iHour, stamp.time.iMinute, stamp.time.dSecond);
  Append(buffer, text);
  std::snprintf(text, sizeof text, "%3d%3d", 0, stamp.count);
  Append(buffer, text);

  // Columns used so far: 3 for the year, 12 for month to minute, 11 for the seconds, and 3 each
  // for flag and count.
  int column = 32;
  int labels = 0;
  for (int row = 0; row < s->wSatNum && row < kEpochRows; ++row) {
    const SatLabel label = LabelOf(s->cSatId[row], false);
    if (!Written(label, stamp.mask)) {
      s->cSatId[row] = 0;
      continue;
    }
    // Twelve labels end at column 68; the line is padded to 80 and the next one starts under the
    // first label. Testing before a label is written avoids an empty continuation line when the
    // count is exactly 12.
    if (labels > 0 && labels % 12 == 0) {
      Append(buffer, "            \r\n");
      Append(buffer, "                                ");
      column = 32;
    }
    std::snprintf(text, sizeof text, "%c%02d", label.letter, label.number);
    Append(buffer, text);
    column += 3;
    ++labels;
  }
  if (column < 80) {
    std::snprintf(text, sizeof text, "%*s", 80 - column, "");
    Append(buffer, text);
  }
  Append(buffer, kLineEnd);

  char value[17];
  CServerEpoch* previous = &store->PrevEpoch;
  for (int row = 0; row < s->wSatNum && row < kEpochRows; ++row) {
    if (s->cSatId[row] == 0) continue;
    // The order must match the header's C1 L1 S1 D1 L2 S2 D2 P2. A RINEX 2 line holds five
    // 16-column values, hence the break after L2.
    PrintStringInRinexFormat_LD(value, s->dPseudorange[0][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LDLS(value, cCheckCycleSlip(row, 1, previous, s), cSingleStrength(s->cCn0[0][row]),
                                  s->dPhase[0][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LD(value, s->cCn0[0][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LD(value, s->dDoppler[0][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LDLS(value, cCheckCycleSlip(row, 2, previous, s),
                                  cSingleStrength(s->cCn0[1][row] + 10), s->dPhase[1][row]);
    Append(buffer, value);
    Append(buffer, kLineEnd);
    PrintStringInRinexFormat_LD(value, s->cCn0[1][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LD(value, s->dDoppler[1][row]);
    Append(buffer, value);
    PrintStringInRinexFormat_LD(value, s->dPseudorange[1][row]);
    Append(buffer, value);
    Append(buffer, kLineEnd);
  }
  store->PrevEpoch = *s;
  *written = 1;
}

void WriteBufferInRinexFormatV302(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* s, char* /*scratch*/,
                                  int /*scratchSize*/, uint16_t* written) {
  // The 3.02 header lists no QZSS types, so those satellites must not be written either.
  WriteV3(store, buffer, s, false, written);
}

void WriteBufferInRinexFormatV304(CObsFile* store, RinexTextBuf* buffer, CServerEpoch* s, char* /*scratch*/,
                                  int /*scratchSize*/, uint16_t* written) {
  WriteV3(store, buffer, s, true, written);
}

int bWriteOneEpochOfObsV2(CObsFile* store, RinexTextBuf* buffer, const CRinexEpoch* epoch) {
  CServerEpoch snapshot;
  BuildSnapshot(epoch, 3, &snapshot);
  char scratch[1];
  uint16_t written = 0;
  if (snapshot.wSatNum > 0) WriteBufferInRinexFormatV2(store, buffer, &snapshot, scratch, 0, &written);
  return 1;
}

int bWriteOneEpochOfObsV3(CObsFile* store, RinexTextBuf* buffer, const CRinexEpoch* epoch, uint8_t version) {
  CServerEpoch snapshot;
  BuildSnapshot(epoch, kLegacySlots, &snapshot);
  // PrevEpoch is left alone here, so the next epoch is compared with the last one written.
  if (snapshot.dwObsMask == 0 || snapshot.wSatNum == 0) return 1;
  char scratch[1];
  uint16_t written = 0;
  if (version == 1) WriteBufferInRinexFormatV302(store, buffer, &snapshot, scratch, 0, &written);
  else if (version == 2) WriteBufferInRinexFormatV304(store, buffer, &snapshot, scratch, 0, &written);
  return 1;
}

int ExportRinexLineInFormatX(const char* path, const CServerEpoch* snapshot, CServerEpoch* previous, int row,
                             int id) {
  FILE* file = path != nullptr ? std::fopen(path, "ae") : nullptr;
  if (file == nullptr) return 0;
  const Sys system = LabelOf(id, false).system;
  // `id` only picks the type table and the values come from `row`, so the two must belong
  // together. Other systems, or a row out of range, give an empty line.
  if (row >= 0 && row < kEpochRows && (system == Sys::Gps || system == Sys::Glo || system == Sys::Bds)) {
    const GroupList list = GroupsOf(system);
    char group[4 * 16 + 1];
    for (int g = 0; g < list.count; ++g) {
      if (list.groups[g].slot > 2) continue;  // L2C, B1C and B2a have no column here
      FormatGroup(group, list.groups[g], snapshot, previous, row);
      std::fputs(group, file);
    }
  }
  std::fputs(kLineEnd, file);
  return std::fclose(file);
}

// wWeek is not set here; it must be filled, as WriteOneEpoch does, before wGetWeek reads it.
void CRinexEpoch_Init(CRinexEpoch* epoch) {
  epoch->dTime = 0;
  epoch->iSatNum = 0;
  epoch->dwObsMask = 0;
  CRinexEpoch_Clear(epoch);
}

void CRinexEpoch_Clear(CRinexEpoch* epoch) {
  std::memset(epoch->cSatList, 0, sizeof epoch->cSatList);
  std::memset(epoch->dPseudorange, 0, sizeof epoch->dPseudorange);
  std::memset(epoch->dPhase, 0, sizeof epoch->dPhase);
  std::memset(epoch->cCn0, 0, sizeof epoch->cCn0);
  std::memset(epoch->wLockTime, 0, sizeof epoch->wLockTime);
  std::memset(epoch->dDoppler, 0, sizeof epoch->dDoppler);
  std::memset(epoch->dSparePseudorange, 0, sizeof epoch->dSparePseudorange);
  std::memset(epoch->cStatus, 0, sizeof epoch->cStatus);
}

double dGetTime(const CRinexEpoch* epoch) { return epoch->dTime; }
uint16_t wGetWeek(const CRinexEpoch* epoch) { return epoch->wWeek; }
void Epoch_SetWeek(uint16_t week, CRinexEpoch* epoch) { epoch->wWeek = week; }

// Takes back a week number that moved on early: with first week 2200, field 2201 and t = 604799,
// in the last day of the week, the answer is 2200, while t = 10 keeps 2201. The epoch itself is
// unchanged; OutEpoch stores the final week.
uint16_t CRinexEpoch_wGetWeek(int firstWeek, const CRinexEpoch* epoch, double t) {
  const uint16_t next = static_cast<uint16_t>(static_cast<uint16_t>(firstWeek) + 1);
  if (epoch->wWeek == next && t > 518400) return static_cast<uint16_t>(epoch->wWeek - 1);
  return epoch->wWeek;
}

double Epoch_dInt(double x) { return ObsFile_dInt(x); }
int Epoch_iInt(double x) { return ObsFile_iInt(x); }
