// Accessors of the monitor record (segment key 4567).

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_String.h"
#include "shm_accessors.h"
#include "shm_field_copy.h"

using namespace shm_field;

namespace {

// Semaphore id handed to the copy helpers for their bracket. On the station side semaphore_p and
// semaphore_v do nothing, so the bracket marks an access but does not keep another writer out.
int Sem() { return sem_monitor_id; }

// Recording users are numbered from 1, while their arrays start at 0. Callers test this before
// indexing with n - 1, so 1 to 5 reach elements 0 to 4 and both 0 and 6 are refused.
bool RecUser(unsigned n) { return InRange(n, 1, 5); }

// Space available to ordinary users on the file system that holds the
// folder, in MiB counted in whole KiB; 0 when it cannot be queried.
float FreeSpaceMiB(const char* folder) {
  struct statvfs fs {};
  // A failed query gives the same 0 as a full file system, so callers cannot tell the two apart.
  if (statvfs(Vandra::SysPath(folder).c_str(), &fs) != 0) return 0.0f;
  // f_bavail counts blocks of f_frsize bytes. The cast comes first so that the product is formed
  // in 64 bits even where the system's own types are narrower. 1000 blocks of 4096 bytes give 4000
  // KiB, which the next line turns into 3.90625 MiB.
  const unsigned long long kib = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / 1024u;
  return static_cast<float>(static_cast<double>(kib) / 1024.0);
}

}  // namespace

// Whole record ---------------------------------------------------------------

int FirmwareReadCorsMonitorPara(CorsMonitorPara* dst) { return GetBlock(Sem(), Monitor(), dst); }
// The untyped pointer carries no size: dst must have room for a complete CorsMonitorPara.
int WebReadMonitor(void* dst) { return GetBlock(Sem(), Monitor(), dst); }
// Replaces every field at once, so a change made by someone else after the caller took its copy is
// overwritten.
int WebSetMonitor(const void* src) { return PutBlock(Sem(), Monitor(), src); }

// Power and storage -------------------------------------------------------------

int FirmwareReadCorsJavaStartState() { return Get(Sem(), Monitor().JavaStartState) & 0xFF; }
int FirmwareReadCorsTemperature() { return Get(Sem(), Monitor().Temperature); }
// Put converts the value to the field's own type without a range check and returns 0 whatever was
// passed. The other plain setters here work the same way.
int FirmwareSetCorsTemperature(int value) { return Put(Sem(), Monitor().Temperature, value); }
float FirmwareReadCorsBatteryVoltage() { return Get(Sem(), Monitor().BatteryVoltage); }
int FirmwareSetCorsBatteryVoltage(float value) { return Put(Sem(), Monitor().BatteryVoltage, value); }
int FirmwareReadCorsBatteryPower() { return Get(Sem(), Monitor().BatteryPower); }
int FirmwareSetCorsBatteryPower(int value) { return Put(Sem(), Monitor().BatteryPower, value); }
int FirmwareReadCorsPowerSupply() { return Get(Sem(), Monitor().PowerSupply); }
int FirmwareSetCorsPowerSupply(int value) { return Put(Sem(), Monitor().PowerSupply, value); }

float FirmwareReadCorsIntAllSpace() { return Get(Sem(), Monitor().IntAllSpace); }
int FirmwareSetCorsIntAllSpace(float value) { return Put(Sem(), Monitor().IntAllSpace, value); }
float FirmwareReadCorsIntFreeSpace() { return Get(Sem(), Monitor().IntFreeSpace); }
int FirmwareSetCorsIntFreeSpace(float value) { return Put(Sem(), Monitor().IntFreeSpace, value); }
float FirmwareReadCorsExtAllSpace() { return Get(Sem(), Monitor().ExtAllSpace); }
int FirmwareSetCorsExtAllSpace(float value) { return Put(Sem(), Monitor().ExtAllSpace, value); }
float FirmwareReadCorsExtFreeSpace() { return Get(Sem(), Monitor().ExtFreeSpace); }
int FirmwareSetCorsExtFreeSpace(float value) { return Put(Sem(), Monitor().ExtFreeSpace, value); }

// The query runs inside the bracket, so if semaphore_p ever became a real lock, the web side would
// wait for statvfs as well. The result is 0 even when the query fails; the stored figure is then
// 0.
int FirmwareRefreshCorsIntFreeSpace() {
  SegmentLock lock(Sem());
  Monitor().IntFreeSpace = FreeSpaceMiB("/mnt/mmc/mmcblk0");
  return 0;
}

// statvfs answers for whichever file system holds the path, so the figure describes the external
// storage only while it is mounted at this folder.
int FirmwareRefreshCorsExtFreeSpace() {
  SegmentLock lock(Sem());
  Monitor().ExtFreeSpace = FreeSpaceMiB("/mnt/usb/sda");
  return 0;
}

// Requests and states -------------------------------------------------------------

int FirmwareReadCorsConfigIsSave() { return Get(Sem(), Monitor().ConfigIsSave); }
int FirmwareSetCorsConfigSave(int value) { return Put(Sem(), Monitor().ConfigIsSave, value); }

int FirmwareReadCorsEthLinkState() { return Get(Sem(), Monitor().EthLinkState); }
int FirmwareResetAllCorsEthLinkState() { return Put(Sem(), Monitor().EthLinkState, 0); }
// Link n occupies bit n - 1. A number outside 1 to 8 changes nothing and still returns 0, unlike
// the recording-user setters, which return -1. The check also keeps the shift below between 0 and
// 7.
int FirmwareSetCorsEthLinkState(unsigned char n) {
  if (!InRange(n, 1, 8)) return 0;
  SegmentLock lock(Sem());
  // Read, change and write share one bracket; a Get followed by a Put would split them into two.
  // With state 1 and n = 3, the mask is 1 << 2 = 4 and the new state is 5.
  Monitor().EthLinkState = static_cast<uint8_t>(Monitor().EthLinkState | (1u << (n - 1)));
  return 0;
}
int FirmwareClearCorsEthLinkState(unsigned char n) {
  if (!InRange(n, 1, 8)) return 0;
  SegmentLock lock(Sem());
  // The inverted mask is as wide as unsigned int, hence the cast back to eight bits. State 5 with
  // n = 3 becomes 1, and clearing a bit that is already 0 leaves the state as it was.
  Monitor().EthLinkState = static_cast<uint8_t>(Monitor().EthLinkState & ~(1u << (n - 1)));
  return 0;
}

int FirmwareReadCorsCleanEphState() { return Get(Sem(), Monitor().CleanEphState); }
int FirmwareSetCorsCleanEphState(int value) { return Put(Sem(), Monitor().CleanEphState, value); }
int FirmwareReadCorsResumeState() { return Get(Sem(), Monitor().ResumeState); }
int FirmwareSetCorsResumeState(int value) { return Put(Sem(), Monitor().ResumeState, value); }
int FirmwareReadCorsRestartConfig() { return Get(Sem(), Monitor().Restart); }
// Takes no value because it can only raise the request. In this file, only the whole-record write
// of WebSetMonitor can put it back to 0.
int FirmwareSetCorsRestart() { return Put(Sem(), Monitor().Restart, 1); }
int FirmwareReadCorsShutdownConfig() { return Get(Sem(), Monitor().Shutdown); }
int FirmwareSetCorsShutdownConfig(int value) { return Put(Sem(), Monitor().Shutdown, value); }

// The element is touched only after the number has passed RecUser, since n = 0 would index before
// the array. -1 reports a refused number.
int FirmwareReadCorsRecUsrStartRecFlag(unsigned char n) {
  return RecUser(n) ? Get(Sem(), Monitor().StartRecFlag[n - 1]) : -1;
}
// Stores the value as given, but ShareMemory reduces it to a yes or no: a stored 2 comes back as 1
// after refresh() and update().
int FirmwareSetCorsRecUsrStartRecFlag(unsigned char n, int value) {
  return RecUser(n) ? Put(Sem(), Monitor().StartRecFlag[n - 1], value) : -1;
}
int FirmwareReadCorsRecUsrRecStateFlag(unsigned char n) {
  return RecUser(n) ? Get(Sem(), Monitor().RecStateFlag[n - 1]) : -1;
}
int FirmwareSetCorsRecUsrRecStateFlag(unsigned char n, int value) {
  return RecUser(n) ? Put(Sem(), Monitor().RecStateFlag[n - 1], value) : -1;
}

int FirmwareReadCorsUSBMassState() { return Get(Sem(), Monitor().USBMassState); }
int FirmwareSetCorsUSBMassState(int value) { return Put(Sem(), Monitor().USBMassState, value); }
int FirmwareReadCorsFormatIntState() { return Get(Sem(), Monitor().FormatIntState); }
int FirmwareSetCorsFormatIntState(int value) { return Put(Sem(), Monitor().FormatIntState, value); }
int FirmwareReadCorsFormatExtState() { return Get(Sem(), Monitor().FormatExtState); }
int FirmwareSetCorsFormatExtState(int value) { return Put(Sem(), Monitor().FormatExtState, value); }
int FirmwareReadCorsGetCurPositionConfig() { return Get(Sem(), Monitor().GetCurPositionState); }
int FirmwareSetCorsGetCurPositionConfig(int value) { return Put(Sem(), Monitor().GetCurPositionState, value); }
// Storing a position does not touch GetCurPositionState; that field has its own accessors and its
// own bracket.
int FirmwareSetCorsCurPosition(const StationCoordinates* src) { return PutBlock(Sem(), Monitor().CurPosition, src); }
int FirmwareReadCorsCurPosition(StationCoordinates* dst) { return GetBlock(Sem(), Monitor().CurPosition, dst); }
int FirmwareReadCorsStationState() { return Get(Sem(), Monitor().StationState); }
int FirmwareSetCorsStationState(int value) { return Put(Sem(), Monitor().StationState, value); }
int FirmwareReadCorsRoverState() { return Get(Sem(), Monitor().RoverState); }
int FirmwareSetCorsRoverState(int value) { return Put(Sem(), Monitor().RoverState, value); }

// NTRIP ---------------------------------------------------------------------------

int FirmwareReadNtripClientState() { return Get(Sem(), Monitor().NtripClientState); }
int FirmwareSetNtripClientState(int value) { return Put(Sem(), Monitor().NtripClientState, value); }
int FirmwareReadNtripGetSourceTableFlag() { return Get(Sem(), Monitor().GetNtripSourceTable); }
int FirmwareSetNtripGetSourceTableFlag(int value) { return Put(Sem(), Monitor().GetNtripSourceTable, value); }

// lines must point to SourceTable_Lines rows of SourceTable_LineWidth bytes each. All rows are
// read, so a shorter table needs its unused rows filled with empty text.
int FirmwareSetNtripSourceTable(const char (*lines)[SourceTable_LineWidth]) {
  char stored[SourceTable_LineWidth];
  {
    SegmentLock lock(Sem());
    // A caller's line that fills all 64 bytes is cut, never stored open.
    for (int i = 0; i < SourceTable_Lines; ++i) ShmSetText(Monitor().SourceTable[i], lines[i]);
    // Row 0 is copied out so that the printing below happens after the bracket has closed and does
    // not read shared memory.
    std::memcpy(stored, Monitor().SourceTable[0], sizeof stored);
  }
  // The names are a caster's: their control bytes are escaped.
  using Vandra::Utilities_String::EscapeControlBytes;
  // The caller's row may lack a zero byte, so strnlen bounds the read. When the row fills all 64
  // bytes, the first printed line shows one character more than the stored row can hold.
  const std::string first(lines[0], strnlen(lines[0], SourceTable_LineWidth));
  std::printf("SourceTable:%s\r\n", EscapeControlBytes(first).c_str());
  std::printf("shared_monitor->SourceTable:%s\r\n", EscapeControlBytes(stored).c_str());
  return 0;
}

// Here k counts from 0 to 4, not from 1 as the recording users do. A refused index reads as 255,
// while the setter reports it as -1.
int FirmwareReadNtripServerState(int k) { return InRange(k, 0, 4) ? Get(Sem(), Monitor().NtripServerState[k]) : 255; }
// The value comes first and the index second, the reverse of the recording-user setters. Both are
// int, so the compiler does not notice a swap.
int FirmwareSetNtripServerState(int value, int k) {
  return InRange(k, 0, 4) ? Put(Sem(), Monitor().NtripServerState[k], value) : -1;
}

// Upgrades, versions, modem ---------------------------------------------------------

int FirmwareReadCorsUpdateState() { return Get(Sem(), Monitor().UpdateFirmware); }
int FirmwareSetCorsUpdateFirmware(int value) { return Put(Sem(), Monitor().UpdateFirmware, value); }
int FirmwareReadCorsUpdatePanelState() { return Get(Sem(), Monitor().UpdatePanel); }
int FirmwareSetCorsUpdatePanel(int value) { return Put(Sem(), Monitor().UpdatePanel, value); }
int FirmwareReadCorsUpdateOEMState() { return Get(Sem(), Monitor().UpdateOEM); }
int FirmwareSetCorsUpdateOEM(int value) { return Put(Sem(), Monitor().UpdateOEM, value); }
// GetText fills dst to the full size of the record's field, however short the text is, so the
// buffer must be at least that large.
int FirmwareReadCorsQBoardVersion(char* dst) { return GetText(Sem(), Monitor().QBoardVersion, dst); }
int FirmwareSetCorsQBoardVersion(const char* src) { return PutText(Sem(), Monitor().QBoardVersion, src); }
int FirmwareReadCorsCBUProgress() { return Get(Sem(), Monitor().CBUProgress); }
int FirmwareSetCorsCBUProgress(int value) { return Put(Sem(), Monitor().CBUProgress, value); }
int FirmwareReadCorsRunTime() { return Get(Sem(), Monitor().RunTime); }
int FirmwareSetCorsRunTime(int value) { return Put(Sem(), Monitor().RunTime, value); }

// Copies the characters alone, without the closing zero and padding that GetText adds. The caller
// must zero dst beforehand to use it as a string; an empty account leaves dst untouched.
int FirmwareReadCorsUsrAccount(char* dst) {
  SegmentLock lock(Sem());
  std::memcpy(dst, Monitor().UsrAccount, ShmTextLength(Monitor().UsrAccount));
  return 0;
}

int FirmwareReadCorsEC20Status(EC20Status* dst) { return GetBlock(Sem(), Monitor().EC20Status, dst); }
int FirmwareSetCorsEC20Status(const EC20Status* src) { return PutBlock(Sem(), Monitor().EC20Status, src); }
int FirmwareReadCorsFTPTestFlag() { return Get(Sem(), Monitor().FTPTestFlag); }
int FirmwareSetCorsFTPTestFlag(int value) { return Put(Sem(), Monitor().FTPTestFlag, value); }
