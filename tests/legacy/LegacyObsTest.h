#pragma once
// What the tests of the older RINEX observation writer share: the station's
// segments created as the station creates them (inside the sandbox's private
// IPC namespace), a recording user's record prepared the way the recorder
// prepares it, epochs filled by hand, and the observation buffer read back
// as lines. For the tests of tests/legacy only.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "record_store.h"
#include "rinex_obswriter.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace legacy_test {

// A zero-filled record on the heap, initialised and with its RINEX state
// started, for RINEX version `version` (0 2.10, 1 3.02, 2 3.04), the header
// still to write.
inline std::unique_ptr<RecordConfigPara> ObsRecord(int version) {
  auto rec = std::make_unique<RecordConfigPara>();
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  InitRecordConfigPara(rec.get());
  InitRinexStorageBuf(rec.get());
  rec->iRinexVersion = version;
  rec->bObsHeadPending = 1;
  return rec;
}

inline std::string Text(const RinexTextBuf& buf) { return std::string(buf.szText, buf.dwLength); }

// The buffer's lines without their "\r\n"; a line that lacks it, or a bare
// "\n", shows as "<no CRLF>".
inline std::vector<std::string> Lines(const RinexTextBuf& buf) {
  std::vector<std::string> out;
  const std::string text = Text(buf);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    out.push_back(end == std::string::npos || line.find('\n') != std::string::npos ? "<no CRLF>" : line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

// One signal of a satellite in an epoch filled by hand.
struct Sig {
  int slot;
  double pseudorange;
  double phase;
  double doppler;
  int cn0;
  int lock = 300;
};

// Appends satellite `id` with its signals to the epoch's list, as the epoch
// assembly does, and sets every presence bit.
inline void PutSat(CRinexEpoch* e, int id, std::initializer_list<Sig> signals) {
  e->cSatList[e->iSatNum++] = static_cast<uint8_t>(id);
  for (const Sig& s : signals) {
    e->dPseudorange[s.slot][id] = s.pseudorange;
    e->dPhase[s.slot][id] = s.phase;
    e->dDoppler[s.slot][id] = s.doppler;
    e->cCn0[s.slot][id] = static_cast<uint8_t>(s.cn0);
    e->wLockTime[s.slot][id] = static_cast<uint16_t>(s.lock);
  }
  e->dwObsMask = 0xFFFFFFFFu;
}

// A plain L1 satellite: what most epoch-line cases need.
inline void PutL1(CRinexEpoch* e, int id) { PutSat(e, id, {{0, 21000000.0 + id, 110000000.0 + id, -100.0, 45}}); }

inline std::unique_ptr<CRinexEpoch> NewEpoch(uint16_t week, double t) {
  auto e = std::make_unique<CRinexEpoch>();
  std::memset(e.get(), 0, sizeof(CRinexEpoch));
  CRinexEpoch_Init(e.get());
  e->wWeek = week;
  e->dTime = t;
  return e;
}

// The station's three segments, every satellite system enabled.
class ObsSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    FirmwareSetCorsSatSysCtrlEnable(0x1F);
  }
};

}  // namespace legacy_test
