// Accessors of single fields and blocks of the monitor record, each under
// the monitor semaphore. Request bytes are written 1 by the web side and
// answered by the station (2 done, 3 failed, or 0).

#include "webshm_access.h"

#include <cstdio>

using webshm::CopyIn;
using webshm::CopyOut;
using webshm::InRange;
using webshm::LowByte;
using webshm::ReadByte;
using webshm::WriteByte;

namespace {

// The pointer stays null until CreatMonitorShareMemory has run, so that call must come before any
// accessor below.
CorsMonitorPara& Monitor() { return *shared_monitor; }

// A plain read after the lock was released, for a report line only.
int Peek(const uint8_t& field) { return *static_cast<const volatile uint8_t*>(&field); }

}  // namespace

// Hands out the whole record under the monitor semaphore, so it excludes the field accessors,
// which WebReadMonitor does not. Reading has a side effect on the shared record, so it is no
// substitute for a plain copy. The caller's buffer must hold sizeof(CorsMonitorPara) bytes.
int WebReadCorsMonitorPara(void* dst) {
  return webshm::Guarded(sem_monitor_id, [&] {
    std::memcpy(dst, shared_monitor, sizeof(CorsMonitorPara));
    // Cleared after the copy and under the same lock: the caller still receives the old mark, and
    // a mark set by another holder of the lock cannot fall between copy and clear and be lost.
    Monitor().WebClearMark = 0;
    // Set in the caller's copy only; the shared record keeps its own WebReadMark. The byte is
    // reached by offset, so dst needs no particular alignment.
    static_cast<unsigned char*>(dst)[offsetof(CorsMonitorPara, WebReadMark)] = 1;
  });
}

// Only the low eight bits are kept: 257 is stored as 1 and -1 as 255.
int WebSetCorsJavaStartState(int value) {
  return webshm::WriteInt(sem_monitor_id, Monitor().JavaStartState, value & 0xFF);
}

// Each of these getters takes the lock for itself, so figures read one after another, such as
// total and free space, may come from different station updates. WebReadCorsMonitorPara gives them
// from one moment.
int WebReadCorsTemperature(void) { return webshm::ReadInt(sem_monitor_id, Monitor().Temperature); }
float WebReadCorsBatteryVoltage(void) { return webshm::ReadFloat(sem_monitor_id, Monitor().BatteryVoltage); }
int WebReadCorsBatteryPower(void) { return webshm::ReadInt(sem_monitor_id, Monitor().BatteryPower); }
int WebReadCorsPowerSupply(void) { return webshm::ReadInt(sem_monitor_id, Monitor().PowerSupply); }
float WebReadCorsIntAllSpace(void) { return webshm::ReadFloat(sem_monitor_id, Monitor().IntAllSpace); }
float WebReadCorsIntFreeSpace(void) { return webshm::ReadFloat(sem_monitor_id, Monitor().IntFreeSpace); }
float WebReadCorsExtAllSpace(void) { return webshm::ReadFloat(sem_monitor_id, Monitor().ExtAllSpace); }
float WebReadCorsExtFreeSpace(void) { return webshm::ReadFloat(sem_monitor_id, Monitor().ExtFreeSpace); }

int WebSetCorsConfigSave(void) {
  const int result = WriteByte(sem_monitor_id, Monitor().ConfigIsSave, 1);
  if (result != 0) return result;
  // The lock is already released here, so the station may have answered and the line can show its
  // value instead of the 1 just written.
  std::printf("WebSetCorsConfigSave-----------%d\r\n", Peek(Monitor().ConfigIsSave));
  return 0;
}

int WebReadCorsEthLinkState(void) { return ReadByte(sem_monitor_id, Monitor().EthLinkState); }
int WebReadCorsCleanEphState(void) { return ReadByte(sem_monitor_id, Monitor().CleanEphState); }
int WebSetCorsCleanEphState(int value) { return WriteByte(sem_monitor_id, Monitor().CleanEphState, value); }
int WebReadCorsResumeState(void) { return ReadByte(sem_monitor_id, Monitor().ResumeState); }
int WebSetCorsResumeState(int value) { return WriteByte(sem_monitor_id, Monitor().ResumeState, value); }
// The result tells only whether the request byte was stored, not whether the station has acted on
// it.
int WebSetCorsRestart(void) { return WriteByte(sem_monitor_id, Monitor().Restart, 1); }
int WebSetCorsShutdown(void) { return WriteByte(sem_monitor_id, Monitor().Shutdown, 1); }

// Recording n uses element n - 1, so 5 reaches index 4. A number such as 0 or 6 is refused with -1
// before the semaphore is touched.
int WebSetCorsStartRec(int n, int value) {
  if (!InRange(LowByte(n), 1, 5)) return -1;
  return WriteByte(sem_monitor_id, Monitor().StartRecFlag[LowByte(n) - 1], value);
}

// An invalid number gives 255 here, not the -1 of WebSetCorsStartRec, so callers must test the two
// differently.
int WebReadCorsRecState(int n) {
  if (!InRange(LowByte(n), 1, 5)) return 255;
  return ReadByte(sem_monitor_id, Monitor().RecStateFlag[LowByte(n) - 1]);
}

int WebReadCorsUSBMassState(void) { return ReadByte(sem_monitor_id, Monitor().USBMassState); }
int WebSetCorsUSBMassState(int value) { return WriteByte(sem_monitor_id, Monitor().USBMassState, value); }
int WebReadCorsFormatIntState(void) { return ReadByte(sem_monitor_id, Monitor().FormatIntState); }
int WebSetCorsFormatIntState(int value) { return WriteByte(sem_monitor_id, Monitor().FormatIntState, value); }
int WebReadCorsFormatExtState(void) { return ReadByte(sem_monitor_id, Monitor().FormatExtState); }
int WebSetCorsFormatExtState(int value) { return WriteByte(sem_monitor_id, Monitor().FormatExtState, value); }
int WebReadGetCurPositionState(void) { return ReadByte(sem_monitor_id, Monitor().GetCurPositionState); }
int WebSetGetCurPositionState(int value) { return WriteByte(sem_monitor_id, Monitor().GetCurPositionState, value); }
int WebReadCorsStationIDState(void) { return ReadByte(sem_monitor_id, Monitor().StationIDState); }
int WebSetCorsStationIDState(int value) { return WriteByte(sem_monitor_id, Monitor().StationIDState, value); }
int WebReadCorsCurPosition(void* dst) { return CopyOut(sem_monitor_id, Monitor().CurPosition, dst); }
int WebReadCorsStationState(void) { return ReadByte(sem_monitor_id, Monitor().StationState); }
int WebSetCorsStationState(int value) { return WriteByte(sem_monitor_id, Monitor().StationState, value); }
int WebReadNtripClientState(void) { return ReadByte(sem_monitor_id, Monitor().NtripClientState); }
int WebReadNtripGetSourceTableFlag(void) { return ReadByte(sem_monitor_id, Monitor().GetNtripSourceTable); }
int WebSetNtripGetSourceTableFlag(int value) { return WriteByte(sem_monitor_id, Monitor().GetNtripSourceTable, value); }

// Packs the table into dst as fixed-width rows without separators: row 2 starts at 2 *
// SourceTable_LineWidth. The buffer must hold SourceTable_Lines * SourceTable_LineWidth bytes. One
// lock covers the loop, so the rows belong together.
int WebReadNtripSourceTable(void* dst) {
  auto* lines = static_cast<char*>(dst);
  const int result = webshm::Guarded(sem_monitor_id, [&] {
    for (int i = 0; i < SourceTable_Lines; ++i)
      std::memcpy(lines + i * SourceTable_LineWidth, Monitor().SourceTable[i], SourceTable_LineWidth);
  });
  // After a failed lock the buffer may hold nothing from the table, so it must not be printed. The
  // print itself uses the caller's copy, outside the lock, and shows the first row only.
  if (result != 0) return result;
  // A full-width line has no zero byte: the width bounds the print.
  std::printf("SourceTable:%.*s\r\n", SourceTable_LineWidth, lines);
  return 0;
}

// Uploads 1..5 and casters 1..2, as the record holds them.
int WebReadNtripServerState(int n) {
  if (!InRange(LowByte(n), 1, 5)) return 255;
  return ReadByte(sem_monitor_id, Monitor().NtripServerState[LowByte(n) - 1]);
}

// The limit follows the shorter array: 2 reads index 1, while 3, valid for an upload, gives 255
// here.
int WebReadNtripCasterState(int n) {
  if (!InRange(LowByte(n), 1, 2)) return 255;
  return ReadByte(sem_monitor_id, Monitor().NtripCasterState[LowByte(n) - 1]);
}

int WebReadCorsUpdateState(void) { return ReadByte(sem_monitor_id, Monitor().UpdateFirmware); }
// Request and answer share one byte, so a new request overwrites the answer to the last one; read
// the state first if it still matters.
int WebSetCorsUpdateFirmware(void) { return WriteByte(sem_monitor_id, Monitor().UpdateFirmware, 1); }
int WebReadCorsUpdatePanelState(void) { return ReadByte(sem_monitor_id, Monitor().UpdatePanel); }
int WebSetCorsUpdatePanel(void) { return WriteByte(sem_monitor_id, Monitor().UpdatePanel, 1); }
int WebReadCorsUpdateOEMState(void) { return ReadByte(sem_monitor_id, Monitor().UpdateOEM); }
int WebSetCorsUpdateOEM(void) { return WriteByte(sem_monitor_id, Monitor().UpdateOEM, 1); }
int WebReadCorsQBoardVersion(void* dst) { return CopyOut(sem_monitor_id, Monitor().QBoardVersion, dst); }
int WebReadCorsCBUProgress(void) { return ReadByte(sem_monitor_id, Monitor().CBUProgress); }
int WebReadCorsRunTime(void) { return webshm::ReadInt(sem_monitor_id, Monitor().RunTime); }

// The text is written under the lock, so a reader holding the same semaphore cannot meet a
// half-written account.
int WebSetCorsUsrAccount(const char* text) {
  return webshm::Guarded(sem_monitor_id, [&] { ShmSetText(Monitor().UsrAccount, text); });
}

int WebReadCorsEC20Status(void* dst) { return CopyOut(sem_monitor_id, Monitor().EC20Status, dst); }
// Reading the block, changing it and storing it takes the lock twice; a change the station makes
// in between is overwritten.
int WebSetCorsEC20Status(const void* src) { return CopyIn(sem_monitor_id, Monitor().EC20Status, src); }
