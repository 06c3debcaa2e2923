// Accessors of single fields and blocks of the configuration record, each
// under the configuration semaphore (the exceptions say why). The recording
// users have their own file.

#include "webshm_access.h"

#include <cstdio>

using webshm::AsUnsigned;
using webshm::CopyIn;
using webshm::CopyOut;
using webshm::InRange;
using webshm::LowByte;

namespace {

// Moves single fields, numbered entries and whole blocks between caller buffers and the attached
// configuration segment. An accessor names a field through Config(), and the helpers in webshm
// take the semaphore, copy as many bytes as the field's type has, and release it. Numbered
// accessors reject a bad index before any lock is taken, so a refused call touches neither the
// segment nor the buffer. Config() follows shared_config on every call, so the segment must be
// attached first. Two functions also reach into the monitor record, which then has to be attached
// as well.
CorsConfigPara& Config() { return *shared_config; }

}  // namespace

// The field is passed as an array reference, so sizeof in CopyOut yields its full width, here 15
// bytes. No terminator is added: a text that fills its field arrives without a zero byte.
int WebReadCorsSerialNum(void* dst) { return CopyOut(sem_config_id, Config().SerialNum, dst); }
int WebReadCorsHWVersion(void* dst) { return CopyOut(sem_config_id, Config().HWVersion, dst); }
int WebReadCorsSWVersion(void* dst) { return CopyOut(sem_config_id, Config().SWVersion, dst); }
int WebReadCorsSWDate(void* dst) { return CopyOut(sem_config_id, Config().SWDate, dst); }
// The six numbers are int32 values, so dst needs 24 bytes, not 6.
int WebReadCorsMACAddr(void* dst) { return CopyOut(sem_config_id, Config().MACAddr, dst); }

int WebReadCorsIPAddr(void* dst) { return CopyOut(sem_config_id, Config().IPAddr, dst); }
// The four parts of the address are replaced under one hold of the semaphore, so a reader using
// the same semaphore never sees a mix of old and new parts.
int WebSetCorsIPAddr(const void* src) { return CopyIn(sem_config_id, Config().IPAddr, src); }
int WebReadCorsSubNetMask(void* dst) { return CopyOut(sem_config_id, Config().SubNetMask, dst); }
int WebSetCorsSubNetMask(const void* src) { return CopyIn(sem_config_id, Config().SubNetMask, src); }
int WebReadCorsGateWay(void* dst) { return CopyOut(sem_config_id, Config().GateWay, dst); }

// Stores the gateway first and raises the monitor mark second, so the mark never announces a
// gateway that is not yet in place. A result of -1 can come from either step: if only the monitor
// semaphore fails, the new gateway is already stored.
int WebSetCorsGateWay(const void* src) {
  const int result = CopyIn(sem_config_id, Config().GateWay, src);
  if (result != 0) return result;
  // The two locks are taken one after the other, never nested.
  return webshm::WriteByte(sem_monitor_id, shared_monitor->WebReadMark, 1);
}

namespace {

// DnsServer1 or DnsServer2 by the low byte of n; null for another n.
int32_t* DnsServer(int n) {
  // Only the low 8 bits count: 258 is 0x102, whose low byte 2 selects DnsServer2, while 256 gives
  // 0 and therefore null.
  switch (LowByte(n)) {
    case 1: return Config().DnsServer1;
    case 2: return Config().DnsServer2;
    default: return nullptr;
  }
}

// DnsServer returns a plain pointer, which no longer carries the array's length, so CopyOut and
// CopyIn would copy only one int32. The size is taken from the member here, and the assertion lets
// one constant serve both servers.
constexpr std::size_t DnsServerSize = sizeof(CorsConfigPara::DnsServer1);
static_assert(sizeof(CorsConfigPara::DnsServer2) == DnsServerSize, "both DNS servers alike");

}  // namespace

// These two answer 1 on success.
int WebReadCorsDnsServerName(void* dst, int n) {
  // This only works out an address and reads no shared data, so it can run before the semaphore is
  // taken.
  int32_t* server = DnsServer(n);
  if (server == nullptr) return -1;
  const int result = webshm::Guarded(sem_config_id, [&] { std::memcpy(dst, server, DnsServerSize); });
  // Guarded reports success as 0, which becomes 1 here; a failed lock stays -1, the same answer as
  // for a bad n.
  return result == 0 ? 1 : result;
}

int WebSetCorsDnsServerName(const void* src, int n) {
  int32_t* server = DnsServer(n);
  if (server == nullptr) return -1;
  const int result = webshm::Guarded(sem_config_id, [&] { std::memcpy(server, src, DnsServerSize); });
  return result == 0 ? 1 : result;
}

int WebReadCorsDeviceName(void* dst) { return CopyOut(sem_config_id, Config().DeviceName, dst); }
int WebSetCorsDeviceName(const void* src) { return CopyIn(sem_config_id, Config().DeviceName, src); }
int WebReadCorsLocalNet6Config(void* dst) { return CopyOut(sem_config_id, Config().LocalNet6, dst); }
// The block is replaced as a whole. To change one member, a caller reads the block, edits it and
// writes it back; those are two separate holds, so another writer may get in between.
int WebSetCorsLocalNet6Config(const void* src) { return CopyIn(sem_config_id, Config().LocalNet6, src); }

int WebReadCorsIsAutoGetIP(void) { return webshm::ReadByte(sem_config_id, Config().AutoGetIP); }
// The value is cut to its low byte, not normalised to 0 or 1: 256 stores 0 and 2 stores 2.
int WebSetCorsAutoGetIP(int value) { return webshm::WriteByte(sem_config_id, Config().AutoGetIP, value); }
int WebReadCorsIsAutoGetIPV6(void) { return webshm::ReadByte(sem_config_id, Config().AutoGetIPV6); }
// Takes no argument and can only switch the flag on.
int WebSetCorsIsAutoGetIPV6(void) { return webshm::WriteByte(sem_config_id, Config().AutoGetIPV6, 1); }

// A stored -1 looks the same to the caller as a semaphore that could not be taken, since both come
// back as -1.
int WebReadCorsStationMode(void) { return webshm::ReadInt(sem_config_id, Config().StationMode); }
int WebSetCorsStationMode(int value) { return webshm::WriteInt(sem_config_id, Config().StationMode, value); }
int WebReadCorsStationID(void* dst) { return CopyOut(sem_config_id, Config().StationID, dst); }
int WebSetCorsStationID(const void* src) { return CopyIn(sem_config_id, Config().StationID, src); }
int WebReadCorsWorkMode(void) { return webshm::ReadInt(sem_config_id, Config().WorkMode); }
int WebSetCorsWorkMode(int value) { return webshm::WriteInt(sem_config_id, Config().WorkMode, value); }
int WebReadCorsStationCoordinates(void* dst) { return CopyOut(sem_config_id, Config().StationPosition, dst); }
// Writes the same StationPosition field that WebReadCorsStationCoordinates reads, despite the
// differing names.
int WebSetCorsStationPosition(const void* src) { return CopyIn(sem_config_id, Config().StationPosition, src); }

int WebReadCorsPPSConfig(void) { return webshm::ReadByte(sem_config_id, Config().PPSEnable); }
int WebSetCorsPPSConfig(int value) { return webshm::WriteByte(sem_config_id, Config().PPSEnable, value); }
int WebReadCorsEventConfig(void) { return webshm::ReadByte(sem_config_id, Config().EventEnable); }
int WebSetCorsEventConfig(int value) { return webshm::WriteByte(sem_config_id, Config().EventEnable, value); }
int WebReadCorsExtClkConfig(void) { return webshm::ReadByte(sem_config_id, Config().ExtClkEnable); }
int WebSetCorsExtClkConfig(int value) { return webshm::WriteByte(sem_config_id, Config().ExtClkEnable, value); }
// A failed lock answers -1.0f, so callers must test for it before using the result as a limit.
float WebReadCorsPDOPLimit(void) { return webshm::ReadFloat(sem_config_id, Config().PDOPLimit); }
int WebSetCorsPDOPLimit(float value) { return webshm::WriteFloat(sem_config_id, Config().PDOPLimit, value); }
int WebReadCorsMaskAngle(void) { return webshm::ReadInt(sem_config_id, Config().MaskAngle); }
int WebSetCorsMaskAngle(int value) { return webshm::WriteInt(sem_config_id, Config().MaskAngle, value); }
int WebReadCorsMoothFunFlag(void) { return webshm::ReadByte(sem_config_id, Config().MoothFunFlag); }
int WebSetCorsMoothFunFlag(int value) { return webshm::WriteByte(sem_config_id, Config().MoothFunFlag, value); }
int WebReadCorsSateFreqTrackCtrl(void) { return webshm::ReadInt(sem_config_id, Config().SateFreqTrack); }
int WebSetCorsSateFreqTrackCtrl(int value) { return webshm::WriteInt(sem_config_id, Config().SateFreqTrack, value); }

int WebReadCorsEthUsr(void* dst, int n) {
  // As unsigned, -1 becomes 4294967295 and fails the upper bound, while 0 fails the lower one.
  // What passes is 1 to 5, giving array index 0 to 4.
  if (!InRange(AsUnsigned(n), 1, 5)) return -1;
  return CopyOut(sem_config_id, Config().EthUsr[n - 1], dst);
}

int WebSetCorsEthUsr(const void* src, int n) {
  if (!InRange(AsUnsigned(n), 1, 5)) return -1;
  return CopyIn(sem_config_id, Config().EthUsr[n - 1], src);
}

int WebReadCorsNtripServerUsr(void* dst, int n) {
  if (!InRange(AsUnsigned(n), 1, 5)) return -1;
  return CopyOut(sem_config_id, Config().NtripServerUsr[n - 1], dst);
}

int WebSetCorsNtripServerUsr(const void* src, int n) {
  if (!InRange(AsUnsigned(n), 1, 5)) return -1;
  const int result = CopyIn(sem_config_id, Config().NtripServerUsr[n - 1], src);
  if (result != 0) return result;
  // Printed after the semaphore is released, so slow output delays no other caller. The number
  // shown is the first byte of the caller's record, not n.
  std::printf("\r\nSet ntripserver-%d config\r\n", static_cast<int>(*static_cast<const uint8_t*>(src)));
  return 0;
}

int WebReadCorsNtripClientUsr(void* dst) { return CopyOut(sem_config_id, Config().NtripClientUsr, dst); }
int WebSetCorsNtripClientUsr(const void* src) { return CopyIn(sem_config_id, Config().NtripClientUsr, src); }

int WebReadCorsNtripCasterUsr(void* dst, int n) {
  if (!InRange(LowByte(n), 1, 2)) return -1;
  // The index must come from the same low byte that was checked: n = 257 passes as 1 and selects
  // entry 0, whereas n - 1 would be 256, far outside the array.
  return CopyOut(sem_config_id, Config().NtripCasterUsr[LowByte(n) - 1], dst);
}

int WebSetCorsNtripCaterUsr(const void* src, int n) {
  if (!InRange(LowByte(n), 1, 2)) return -1;
  return CopyIn(sem_config_id, Config().NtripCasterUsr[LowByte(n) - 1], src);
}

int WebReadCorsHttpPort(void) { return webshm::ReadInt(sem_config_id, Config().HttpPort); }
// The full int is stored as given; a sensible port number is up to the caller.
int WebSetCorsHttpPort(int value) { return webshm::WriteInt(sem_config_id, Config().HttpPort, value); }
int WebReadCorsFtpPort(void) { return webshm::ReadInt(sem_config_id, Config().FtpPort); }
int WebSetCorsFtpPort(int value) { return webshm::WriteInt(sem_config_id, Config().FtpPort, value); }

int WebReadCorsCOM(void* dst, int n) {
  // The whole int is compared here, so 257 is refused, unlike in the caster accessors.
  if (n != 1 && n != 2) return -1;
  return CopyOut(sem_config_id, Config().COM[n - 1], dst);
}

int WebSetCorsCOM(const void* src, int n) {
  if (n != 1 && n != 2) return -1;
  return CopyIn(sem_config_id, Config().COM[n - 1], src);
}

int WebReadCorsAntennaConfig(void* dst) { return CopyOut(sem_config_id, Config().Antenna, dst); }
int WebSetCorsAntennaConfig(const void* src) { return CopyIn(sem_config_id, Config().Antenna, src); }
int WebReadCorsPPPDialConfig(void* dst) { return CopyOut(sem_config_id, Config().PPPDial, dst); }
int WebSetCorsPPPDialConfig(const void* src) { return CopyIn(sem_config_id, Config().PPPDial, src); }
int WebReadCorsLogGroup(void) { return webshm::ReadInt(sem_config_id, Config().UserLogGroup); }
int WebSetCorsLogGroup(int value) { return webshm::WriteInt(sem_config_id, Config().UserLogGroup, value); }
int WebReadCorsMailServiceConfig(void* dst) { return CopyOut(sem_config_id, Config().Mail, dst); }
int WebSetCorsMailServiceConfig(const void* src) { return CopyIn(sem_config_id, Config().Mail, src); }
int WebReadCorsWifiCfg(void* dst) { return CopyOut(sem_config_id, Config().Wifi, dst); }
int WebSetCorsWifiCfg(const void* src) { return CopyIn(sem_config_id, Config().Wifi, src); }
int WebReadCorsSatSysCtrlEnable(void) { return webshm::ReadByte(sem_config_id, Config().satCtrlEnable); }
int WebSetCorsSatSysCtrlEnable(int value) { return webshm::WriteByte(sem_config_id, Config().satCtrlEnable, value); }
int WebReadCorsSbasType(void) { return webshm::ReadByte(sem_config_id, Config().SbasType); }
int WebSetCorsSbasType(int value) { return webshm::WriteByte(sem_config_id, Config().SbasType, value); }

int WebReadCorsConfigPara(void* dst) {
  // Taken under the monitor semaphore, since it marks the monitor record's
  // handshake bytes in the same step.
  return webshm::Guarded(sem_monitor_id, [&] {
    // Both marks and the copy share one hold, so other users of the monitor semaphore see them as
    // a single step. If the lock fails, the marks and dst stay unchanged. WebReadMark is the byte
    // WebSetCorsGateWay also raises.
    shared_monitor->WebClearMark = 0;
    shared_monitor->WebReadMark = 1;
    std::memcpy(dst, shared_config, sizeof(CorsConfigPara));
  });
}
