/*
 * Clears, screens and rounds for one user's observation store. For each log the entry clears the
 * store, copies the decoded rows in and passes them through the gate, which edits the list and
 * values in place before an epoch is assembled. The previous epoch must outlive that clear, so it
 * has its own reset.
 */
#include "rinex_obsstore.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kMinPseudorange = 10000000.0;     // m
constexpr double kMaxPseudorange = 5000000000.0;   // m
constexpr double kMaxPhase = 1000000000.0;         // cycles

bool Implausible(double pseudorange) { return pseudorange < kMinPseudorange || pseudorange > kMaxPseudorange; }

}  // namespace

// The start values keep OutEpoch's week-change tests false for the first epoch: -1 minus t never
// exceeds 302400, and 65535 + 1 equals no 16-bit week.
void CObsFile_Init(CObsFile* store) {
  store->iWeek = 0;
  store->dPrevTime = -1.0;
  store->wPrevWeek = 65535;
  std::memset(&store->PrevEpoch, 0, sizeof store->PrevEpoch);
}

void ClearObservation(CObsFile* store) {
  store->wObsMarker = 0;
  std::memset(store->cSatList, 0, sizeof store->cSatList);
  std::memset(store->dPseudorange, 0, sizeof store->dPseudorange);
  std::memset(store->dPhase, 0, sizeof store->dPhase);
  std::memset(store->cCn0, 0, sizeof store->cCn0);
  std::memset(store->wLockTime, 0, sizeof store->wLockTime);
  std::memset(store->dDoppler, 0, sizeof store->dDoppler);
  std::memset(store->dSparePseudorange, 0, sizeof store->dSparePseudorange);
  std::memset(store->cStatus, 0, sizeof store->cStatus);
}

void InitObsData(CObsFile* store) { ClearObservation(store); }

int ObsFile_bCheckObsData(CObsFile* store, double t) {
  // A time that no whole millisecond count can be (not finite, or beyond
  // any week) is off the grid too.
  if (!(std::fabs(t) < 1e12)) return 0;
  // Adding 0.1 before truncating absorbs a product just below a whole number: 0.9999999 s gives
  // 999.9999, then 1000, and the 0.0000001 s difference passes the 5 microsecond limit.
  const double m = std::trunc(t * 1000 + 0.1);
  if (std::fabs(t - m / 1000) > 0.000005) return 0;

  for (int i = 0; i < kStoreListSize; ++i) {
    const int id = store->cSatList[i];
    if (id < 1 || id >= kStoreRows) continue;
    // An unobserved slot 0 holds 0 and so fails too; the satellite goes even if other slots have
    // values.
    if (Implausible(store->dPseudorange[0][id])) {
      store->dPseudorange[0][id] = 0;
      store->cSatList[i] = 0;
    }
    for (int slot = 0; slot < 3; ++slot)
      if (std::fabs(store->dPhase[slot][id]) > kMaxPhase) store->dPhase[slot][id] = 0;
    if (Implausible(store->dSparePseudorange[id])) store->dSparePseudorange[id] = 0;
    for (int slot = 1; slot < 3; ++slot)
      if (Implausible(store->dPseudorange[slot][id])) store->dPseudorange[slot][id] = 0;
  }
  return 1;
}

void ClearServerEpoch(CServerEpoch* snapshot) {
  std::memset(snapshot->cSatId, 0, sizeof snapshot->cSatId);
  std::memset(snapshot->dPseudorange, 0, sizeof snapshot->dPseudorange);
  std::memset(snapshot->dPhase, 0, sizeof snapshot->dPhase);
  std::memset(snapshot->cCn0, 0, sizeof snapshot->cCn0);
  std::memset(snapshot->dDoppler, 0, sizeof snapshot->dDoppler);
  std::memset(snapshot->wLockTime, 0, sizeof snapshot->wLockTime);
  std::memset(snapshot->cStatus, 0, sizeof snapshot->cStatus);
  std::memset(snapshot->dSparePseudorange, 0, sizeof snapshot->dSparePseudorange);
}

double ObsFile_dInt(double x) { return std::trunc(x > 0 ? x + 0.5 : x - 0.5); }

int ObsFile_iInt(double x) {
  const double r = ObsFile_dInt(x);
  // Saturate instead of the undefined conversion of a value beyond an int.
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return 2147483647;
  // Written as a difference because 2147483648 alone does not fit an int.
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}
