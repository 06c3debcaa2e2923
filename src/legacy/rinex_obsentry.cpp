#include "rinex_obsentry.h"

#include <cmath>
#include <cstring>

#include "legacy_bytes.h"
#include "rinex_gpstime.h"
#include "rinex_obsheader.h"
#include "rinex_orbit.h"
#include "rinex_range.h"

namespace {

constexpr uint16_t kRangeLog = 140;
constexpr uint16_t kRangeLogAlt = 631;
constexpr uint32_t kMaxMessageLength = 8092;
constexpr uint16_t kStoreMarker = 5500;

bool FineTime(uint8_t status) { return status == 160 || status == 170 || status == 180; }

// Copies the decoded rows into the store, row i's id at list position i.
void CopyIntoStore(const CEpoch& e, CObsFile* store) {
  store->iWeek = e.iWeek;
  const int rows = e.iSatNum < 0 ? 0 : e.iSatNum > kEpochRows ? kEpochRows : e.iSatNum;
  for (int i = 0; i < rows; ++i) {
    const int id = e.cSatId[i];
    if (id >= kStoreRows) continue;  // no row in the store: left out, its list position stays 0
    store->wObsMarker = kStoreMarker;
    store->cSatList[i] = static_cast<uint8_t>(id);
    for (int slot = 0; slot < kLegacySlots; ++slot) {
      store->dPseudorange[slot][id] = e.dPseudorange[slot][i];
      store->dPhase[slot][id] = e.dPhase[slot][i];
      store->dDoppler[slot][id] = e.dDoppler[slot][i];
      store->cCn0[slot][id] = e.cCn0[slot][i];
      store->wLockTime[slot][id] = static_cast<uint16_t>(e.iLockTime[slot][i]);
    }
  }
}

}  // namespace

int bCheckObsData() { return 1; }

int bProcessEpoch(const uint8_t* frame, RecordConfigPara* rec) {
  CObsFile* store = &rec->ObsFile;
  InitObsData(store);
  if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12) return 0;
  const uint32_t messageLength = LeU16(frame + 8);
  if (messageLength > kMaxMessageLength || !FineTime(frame[13])) return 0;
  const uint16_t id = LeU16(frame + 4);
  if (id != kRangeLog && id != kRangeLogAlt) return 1;

  CEpoch epoch;
  std::memset(&epoch, 0, sizeof epoch);
  const uint16_t length = static_cast<uint16_t>(frame[3] + messageLength + 4);
  uint16_t decoded = 0;
  DecodeNovatelRange(frame, length, &epoch, &decoded);  // what it left in the epoch is all that counts
  if (epoch.wMsgId == kRangeLog) CopyIntoStore(epoch, store);

  const double t = epoch.dTime;
  if (t >= 0 && t < 604800 && ObsFile_bCheckObsData(store, t) != 0) OutEpoch(rec, t);
  return 1;
}

void WriteOneEpoch(CRinexEpoch* epoch, const CObsFile* store, double seconds) {
  epoch->dTime = seconds;
  epoch->wObsMarker = store->wObsMarker;
  epoch->wWeek = static_cast<uint16_t>(store->iWeek);

  // An epoch line holds 63 satellites: more (a full board's worth) used to
  // leave the whole epoch unwritten; now only those past the 63rd are left out.
  int count = 0;
  for (int i = 0; i < kStoreListSize && count < kEpochSatLimit; ++i) {
    const int id = store->cSatList[i];
    if (id == 0) continue;
    epoch->cSatList[count++] = static_cast<uint8_t>(id);
    if (id >= kStoreRows) continue;
    // Slots 4 and 5 (BeiDou B1C and B2a) only for BeiDou ids up to 202.
    const int slots = id > 140 && id <= 202 ? kLegacySlots : kStatusSlots;
    for (int slot = 0; slot < slots; ++slot) CopySignalSlot(epoch, id, store, id, slot);
    epoch->dSparePseudorange[id] = store->dSparePseudorange[id];
    epoch->dwObsMask = 0xFFFFFFFFu;
  }
  epoch->iSatNum = count;
}

void OutEpoch(RecordConfigPara* rec, double seconds) {
  CObsFile* store = &rec->ObsFile;
  const int firstWeek = iGetFirstWeek(&rec->Orbit);
  CRinexEpoch epoch;
  CRinexEpoch_Init(&epoch);  // the mask too: it stays 0 when no satellite is copied
  WriteOneEpoch(&epoch, store, seconds);
  const double t = dGetTime(&epoch);

  int week = CRinexEpoch_wGetWeek(firstWeek, &epoch, t);
  if (week == 0 || week == 1024) return;
  // The previous epoch tells a week change that the week field missed (or
  // showed a moment early at the end of the week).
  if (store->dPrevTime - t > 302400 && store->wPrevWeek == week) {
    week += 1;
  } else if (store->wPrevWeek != week + 1 && std::fabs(t - 604800) < 0.02 && store->wPrevWeek + 1 == week) {
    week -= 1;
  }
  CCalendarTime first;
  HMS_WEEK(week, &first, t);
  store->wPrevWeek = static_cast<uint16_t>(week);
  store->dPrevTime = t;
  if (wGetWeek(&epoch) != week) Epoch_SetWeek(static_cast<uint16_t>(week), &epoch);

  pthread_mutex_lock(&rec->mutex);
  if (rec->bObsHeadPending != 0 && epoch.dwObsMask != 0 && epoch.iSatNum > 0) {
    rec->bObsHeadPending = 0;
    const int version = rec->iRinexVersion;
    pthread_mutex_unlock(&rec->mutex);
    if (version == 0) OutEpochHeaderV2(&first, rec);
    else if (version == 1) OutEpochHeaderV302(&first, rec);
    else if (version == 2) OutEpochHeaderV304(&first, rec);
  } else {
    pthread_mutex_unlock(&rec->mutex);
  }

  pthread_mutex_lock(&rec->mutex);
  const int version = rec->iRinexVersion;
  pthread_mutex_unlock(&rec->mutex);
  if (version == 0) bWriteOneEpochOfObsV2(store, &rec->ObsBuf, &epoch);
  else bWriteOneEpochOfObsV3(store, &rec->ObsBuf, &epoch, static_cast<uint8_t>(version));
}
