// Accessors of the configuration record (segment key 3456).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shm_accessors.h"
#include "shm_field_copy.h"

using namespace shm_field;

namespace {

// Gives the station named access to the shared configuration record, one field or block per call.
// Most accessors are a single transfer: a shm_field helper receives the configuration semaphore,
// the field and the caller's value or buffer. Indexed accessors check their index before the field
// is reached. Storing a recording user's block does more: it takes the storage totals from the
// monitor record, then weighs the request against the other users and copies the block under one
// configuration lock. The space-left query uses the same sum, so the two agree. The monitor and
// configuration locks are taken one after the other, never nested.
int Sem() { return sem_config_id; }

constexpr int kRecUsers = 5;

bool RecUser(unsigned n) { return InRange(n, 1, kRecUsers); }
// Does no range check: n must have passed RecUser first, because 0 or 6 would index outside the
// five blocks. User 1 is element 0.
RecUsrConfig& RecUsr(unsigned n) { return Config().RecUsr[n - 1]; }

}  // namespace

// Whole record ---------------------------------------------------------------

int FirmwareReadCorsConfigPara(CorsConfigPara* dst) { return GetBlock(Sem(), Config(), dst); }
int WebReadConfig(void* dst) { return GetBlock(Sem(), Config(), dst); }
// Replaces the entire record, so a change another writer made after the caller read its copy is
// overwritten. The untyped source must hold a full CorsConfigPara.
int WebSetConfig(const void* src) { return PutBlock(Sem(), Config(), src); }

// Identity and eth0 -----------------------------------------------------------

int FirmwareReadCorsSerialNum(char* dst) { return GetText(Sem(), Config().SerialNum, dst); }
int FirmwareReadCorsHWVersion(char* dst) { return GetText(Sem(), Config().HWVersion, dst); }
int FirmwareReadCorsSWVersion(char* dst) { return GetText(Sem(), Config().SWVersion, dst); }
int FirmwareReadCorsSWDate(char* dst) { return GetText(Sem(), Config().SWDate, dst); }
int FirmwareReadCorsMACAddr(int32_t* dst) { return GetBlock(Sem(), Config().MACAddr, dst); }

int FirmwareReadCorsIPAddr(int32_t* dst) { return GetBlock(Sem(), Config().IPAddr, dst); }
// An address is an array with one octet per int32_t, so the caller passes four ints (16 bytes),
// not four packed bytes.
int FirmwareSetCorsIPAddr(const int32_t* src) { return PutBlock(Sem(), Config().IPAddr, src); }
int FirmwareReadCorsSubNetMask(int32_t* dst) { return GetBlock(Sem(), Config().SubNetMask, dst); }
int FirmwareSetCorsSubNetMask(const int32_t* src) { return PutBlock(Sem(), Config().SubNetMask, src); }
int FirmwareReadCorsGateWay(int32_t* dst) { return GetBlock(Sem(), Config().GateWay, dst); }
int FirmwareSetCorsGateWay(const int32_t* src) { return PutBlock(Sem(), Config().GateWay, src); }

int FirmwareReadCorsLocalNetConfig(LocalNetConfig* dst) {
  // One lock spans all the copies, so address, mask, gateway and DNS servers belong to the same
  // moment. Separate calls to the single-field readers could mix old and new settings.
  SegmentLock lock(Sem());
  const CorsConfigPara& c = Config();
  std::memcpy(dst->IPAddr, c.IPAddr, sizeof dst->IPAddr);
  std::memcpy(dst->SubNetMask, c.SubNetMask, sizeof dst->SubNetMask);
  std::memcpy(dst->GateWay, c.GateWay, sizeof dst->GateWay);
  std::memcpy(dst->DnsServer1, c.DnsServer1, sizeof dst->DnsServer1);
  std::memcpy(dst->DnsServer2, c.DnsServer2, sizeof dst->DnsServer2);
  // Copied raw, unlike FirmwareReadCorsDeviceName: a name that fills all 16 bytes arrives here
  // without a terminating zero.
  std::memcpy(dst->DeviceName, c.DeviceName, sizeof dst->DeviceName);
  dst->MTU = c.MTU;
  return 0;
}

int FirmwareReadCorsDeviceName(char* dst) { return GetText(Sem(), Config().DeviceName, dst); }
int FirmwareReadCorsLocalNet6Config(LocalNet6Config* dst) { return GetBlock(Sem(), Config().LocalNet6, dst); }
int FirmwareSetCorsLocalNet6Config(const LocalNet6Config* src) { return PutBlock(Sem(), Config().LocalNet6, src); }
int FirmwareReadCorsIsAutoGetIP() { return Get(Sem(), Config().AutoGetIP); }
int FirmwareSetCorsAutoGetIP(int value) { return Put(Sem(), Config().AutoGetIP, value); }
int FirmwareReadCorsIsAutoGetIPV6() { return Get(Sem(), Config().AutoGetIPV6); }

// eth1 ------------------------------------------------------------------------

int FirmwareSetCorsEth1IPAddr(const int32_t* src) { return PutBlock(Sem(), Config().Eth1IPAddr, src); }
int FirmwareSetCorsSubEth1NetMask(const int32_t* src) { return PutBlock(Sem(), Config().Eth1SubNetMask, src); }
int FirmwareSetCorsEth1GateWay(const int32_t* src) { return PutBlock(Sem(), Config().Eth1GateWay, src); }
int FirmwareSetCorsEth1AutoGetIP(int value) { return Put(Sem(), Config().Eth1AutoGetIP, value); }

// Station ---------------------------------------------------------------------

int FirmwareReadCorsStationMode() { return Get(Sem(), Config().StationMode); }
int FirmwareSetCorsStationMode(int value) { return Put(Sem(), Config().StationMode, value); }
// Read as a block because GetText would cut a 16-character id to 15 to make room for its zero.
int FirmwareReadCorsStationID(char* dst) { return GetBlock(Sem(), Config().StationID, dst); }
int FirmwareSetCorsStationID(const char* src) { return PutFullText(Sem(), Config().StationID, src); }
int FirmwareReadCorsWorkMode() { return Get(Sem(), Config().WorkMode); }
int FirmwareSetCorsWorkMode(int value) { return Put(Sem(), Config().WorkMode, value); }
int FirmwareReadCorsStationCoordinates(StationCoordinates* dst) { return GetBlock(Sem(), Config().StationPosition, dst); }
int FirmwareSetCorsStationPosition(const StationCoordinates* src) { return PutBlock(Sem(), Config().StationPosition, src); }
int FirmwareReadCorsPPSConfig() { return Get(Sem(), Config().PPSEnable); }
int FirmwareSetCorsPPSConfig(int value) { return Put(Sem(), Config().PPSEnable, value); }
int FirmwareReadCorsEventConfig() { return Get(Sem(), Config().EventEnable); }
int FirmwareSetCorsEventConfig(int value) { return Put(Sem(), Config().EventEnable, value); }
int FirmwareReadCorsExtClkConfig() { return Get(Sem(), Config().ExtClkEnable); }
int FirmwareSetCorsExtClkConfig(int value) { return Put(Sem(), Config().ExtClkEnable, value); }
int FirmwareReadCorsMaskAngle() { return Get(Sem(), Config().MaskAngle); }
int FirmwareSetCorsMaskAngle(int value) { return Put(Sem(), Config().MaskAngle, value); }
int FirmwareReadCorsMoothFunFlag() { return Get(Sem(), Config().MoothFunFlag); }
int FirmwareSetCorsMoothFunFlag(int value) { return Put(Sem(), Config().MoothFunFlag, value); }

// Recording users -------------------------------------------------------------

int FirmwareReadCorsRecUsrConfig(RecUsrConfig* dst, int i) {
  // Counts from 0, unlike the field accessors below: i = 0 is the block they call user 1, and i =
  // 5 is refused.
  if (!InRange(i, 0, kRecUsers - 1)) return -1;
  return GetBlock(Sem(), Config().RecUsr[i], dst);
}

namespace {

// Puts "n-" in front of the caller's name once: a name that already starts
// with the prefix keeps its text after it, any other name is kept whole.
void PrefixRecName(RecUsrConfig* block, unsigned int n) {
  // Large enough for any n: ten digits, the dash and the zero take 12 bytes.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%u-", n);
  // The length is bounded by the field, so a RecName without a terminating zero is not read past
  // its end.
  std::string name(block->RecName, ShmTextLength(block->RecName));
  // With n = 1, "1-abc" is stripped to "abc" and ends as "1-abc" again, so repeated saves do not
  // stack prefixes. Another user's prefix is kept as text: with n = 2 the result is "2-1-abc".
  if (name.compare(0, std::strlen(prefix), prefix) == 0) name.erase(0, std::strlen(prefix));
  ShmSetText(block->RecName, (prefix + name).c_str());
}

// The storage totals of the monitor record, read under its own lock.
void StorageTotals(float& intAll, float& extAll) {
  // The lock ends with this function. Callers work on copies of the totals and can then take the
  // configuration lock without holding both.
  SegmentLock lock(sem_monitor_id);
  intAll = Monitor().IntAllSpace;
  extAll = Monitor().ExtAllSpace;
}

// Recording user n's share of its storage, under the configuration lock:
// `sum` starts at the user's own whole megabytes and adds the stored
// RecMaxSpace of the other users on the device the user is recorded on
// now (each partial sum truncated); `total` is that device's size. False
// for a device other than 0 or 1.
bool StorageShare(unsigned n, float intAll, float extAll, unsigned int& sum, float& total) {
  const uint8_t device = RecUsr(n).RecDevice;
  // Must come before the total is chosen, since the choice below treats every value other than 0
  // as the external device.
  if (device != 0 && device != 1) return false;
  for (unsigned other = 1; other <= kRecUsers; ++other) {
    // User n's stored share is skipped because the caller's starting sum stands in for it. Other
    // users count whether or not their Available flag is set.
    if (other == n || RecUsr(other).RecDevice != device) continue;
    // Added in double because a float cannot hold every whole number above 16777216. Truncation
    // happens at each step: 100 plus 200.5 gives 300, and plus 50.6 gives 350.
    sum = WholeUnsigned(static_cast<double>(sum) + RecUsr(other).RecMaxSpace);
  }
  total = device == 0 ? intAll : extAll;
  return true;
}

}  // namespace

int FirmwareSetCorsRecUsrConfig(RecUsrConfig* block, unsigned int n) {
  float intAll = 0;
  float extAll = 0;
  // Read before the configuration lock is taken, so the totals may be slightly older than the
  // shares they are compared with.
  StorageTotals(intAll, extAll);
  // Runs before any check, so the caller's RecName carries the prefix even after a refusal.
  PrefixRecName(block, n);
  if (!RecUser(n)) return -1;
  // A space request that is no number of megabytes would pass any sum.
  if (!std::isfinite(block->RecMaxSpace) || block->RecMaxSpace < 0) return -1;

  // Held from the sum to the copy, so no other user's share can change between the space check and
  // the store.
  SegmentLock lock(Sem());
  // Only whole megabytes of the request count: 100.9 enters the sum as 100.
  unsigned int sum = WholeUnsigned(block->RecMaxSpace);
  float total = 0;
  if (!StorageShare(n, intAll, extAll, sum, total)) return -1;
  // Strictly below: a sum of 350 is refused on a device of 350 but passes at 350.5. Written as a
  // negated "less than" so that a NaN total is refused too.
  if (!(static_cast<double>(sum) < total)) return -1;
  // Copied directly because the lock is already held; PutBlock would take the same semaphore a
  // second time.
  std::memcpy(&RecUsr(n), block, sizeof(RecUsrConfig));
  return 0;
}

// The answer holds only for the moment of the call, as the lock is released on return.
// FirmwareSetCorsRecUsrConfig therefore repeats the check itself.
long long FirmwareReadCorsRecUsrSpaceLeft(unsigned int n) {
  if (!RecUser(n)) return -1;
  float intAll = 0;
  float extAll = 0;
  StorageTotals(intAll, extAll);
  SegmentLock lock(Sem());
  // Starts at 0 so that only the other users are summed; the user's own stored share does not
  // reduce the answer.
  unsigned int others = 0;
  float total = 0;
  if (!StorageShare(n, intAll, extAll, others, total)) return -1;
  // The own share m passes while m + others < total.
  const double room = static_cast<double>(total) - others;
  // Finds the largest whole number strictly below room. Total 1000 and others 300 give 700, hence
  // 699; total 1000.5 gives 700.5, rounded up to 701, hence 700. A room of 0.5 still allows 0,
  // while zero, negative or NaN room gives -1.
  return room > 0 ? static_cast<long long>(std::ceil(room)) - 1 : -1;
}

// The conditional matters for more than the result: RecUsr(n) is evaluated only after the index
// has passed. The other per-user accessors rely on the same order.
int FirmwareReadCorsRecUsrRecStart(unsigned char n) { return RecUser(n) ? Get(Sem(), RecUsr(n).Available) : 0; }
int FirmwareSetCorsRecUsrRecStart(unsigned char n, int value) {
  return RecUser(n) ? Put(Sem(), RecUsr(n).Available, value) : -1;
}
int FirmwareReadCorsRecUsrRecDevice(unsigned char n) { return RecUser(n) ? Get(Sem(), RecUsr(n).RecDevice) : 0; }
int FirmwareSetCorsRecUsrRecDevice(unsigned char n, int value) {
  return RecUser(n) ? Put(Sem(), RecUsr(n).RecDevice, value) : -1;
}
int FirmwareReadCorsRecUsrRecFileType(unsigned char n) { return RecUser(n) ? Get(Sem(), RecUsr(n).FileType) : 0; }
int FirmwareSetCorsRecUsrRecFileType(unsigned char n, int value) {
  return RecUser(n) ? Put(Sem(), RecUsr(n).FileType, value) : -1;
}

// Not terminated when the name has 16 or more characters: a 20-character name yields its first 16
// bytes and no zero, a 5-character name yields 5 bytes and 11 zeros. A caller that wants text
// needs a 17th byte set to zero.
int FirmwareReadCorsRecUsrFolderName(char* dst, unsigned char n) {
  if (!RecUser(n)) return -1;
  constexpr std::size_t kWidth = 16;
  SegmentLock lock(Sem());
  std::size_t len = ShmTextLength(RecUsr(n).RecName);
  // Also keeps kWidth - len from wrapping to a huge unsigned count in the memset.
  if (len > kWidth) len = kWidth;
  std::memcpy(dst, RecUsr(n).RecName, len);
  std::memset(dst + len, 0, kWidth - len);
  return 0;
}

// A bad n gives 0, which cannot be told apart from a stored 0.
float FirmwareReadCorsRecUsrFileRecInterval(unsigned char n) {
  return RecUser(n) ? Get(Sem(), RecUsr(n).FileRecInterval) : 0.0f;
}
int FirmwareSetCorsRecUsrFileRecInterval(unsigned char n, unsigned int value) {
  return RecUser(n) ? Put(Sem(), RecUsr(n).FileRecInterval, value) : -1;
}
int FirmwareReadCorsRecUsrSampleInterval(SampleInterval* dst, unsigned char n) {
  return RecUser(n) ? GetBlock(Sem(), RecUsr(n).sampleIntl, dst) : -1;
}
unsigned int FirmwareReadCorsRecUsrMaxSpace(unsigned char n) {
  return RecUser(n) ? WholeUnsigned(Get(Sem(), RecUsr(n).RecMaxSpace)) : 0;
}
float FirmwareReadCorsRecUsrFreeSpace(unsigned char n) { return RecUser(n) ? Get(Sem(), RecUsr(n).RecFreeSpace) : 0.0f; }
int FirmwareSetCorsRecUsrFreeSpace(unsigned char n, float value) {
  return RecUser(n) ? Put(Sem(), RecUsr(n).RecFreeSpace, value) : -1;
}
int FirmwareReadCorsRecUsrRecCircularFlag(unsigned char n) { return RecUser(n) ? Get(Sem(), RecUsr(n).RecCircular) : 0; }

int FirmwareReadCorsRecUsrCompressFlag(unsigned int n) {
  if (n != 1) return 0;
  // The file type and the compress flag are read under one lock, so the answer never pairs an old
  // type with a new flag.
  SegmentLock lock(Sem());
  const RecUsrConfig& user = RecUsr(1);
  // Only the RINEX file types are compressed.
  if (user.FileType == 2 || user.FileType == 4 || user.FileType == 6) return user.rinexInfo.compress;
  return 0;
}

int FirmwareReadCorsRinexHeaderInfo(RinexHeaderInfo* dst, unsigned char n) {
  return RecUser(n) ? GetBlock(Sem(), RecUsr(n).rinexInfo, dst) : -1;
}
int FirmwareReadCorsRecUsrFtpConfig(RecUsrFtpConfig* dst, unsigned char n) {
  return RecUser(n) ? GetBlock(Sem(), RecUsr(n).RecPushConfig, dst) : -1;
}

// Data channels -----------------------------------------------------------------

int FirmwareReadCorsEthUsr(EthUsr* dst, int n) {
  // User 1 is element 0 and user 5 is element 4; 0 and 6 are refused before the array is touched.
  return InRange(n, 1, 5) ? GetBlock(Sem(), Config().EthUsr[n - 1], dst) : -1;
}
int FirmwareSetCorsEthUsr(const EthUsr* src, int n) {
  return InRange(n, 1, 5) ? PutBlock(Sem(), Config().EthUsr[n - 1], src) : -1;
}
int FirmwareReadCorsNtripServerUsr(NtripServerUsr* dst, int k) {
  // No shift here, as uploads count from 0: k is the array element itself.
  return InRange(k, 0, 4) ? GetBlock(Sem(), Config().NtripServerUsr[k], dst) : -1;
}
int FirmwareSetCorsNtripServerUsr(const NtripServerUsr* src, int k) {
  // Replaces the whole block, ServerEnable included. To switch an upload on or off, use
  // FirmwareSetCorsNtripServerEnable, which cannot bring back older settings.
  return InRange(k, 0, 4) ? PutBlock(Sem(), Config().NtripServerUsr[k], src) : -1;
}
int FirmwareSetCorsNtripServerEnable(int value, int k) {
  return InRange(k, 0, 4) ? Put(Sem(), Config().NtripServerUsr[k].ServerEnable, value) : -1;
}
int FirmwareReadCorsNtripClientUsr(NtripClientUsr* dst) { return GetBlock(Sem(), Config().NtripClientUsr, dst); }
int FirmwareSetCorsNtripClientUsr(const NtripClientUsr* src) { return PutBlock(Sem(), Config().NtripClientUsr, src); }
int FirmwareReadCorsNtripCasterUsr(NtripCasterUsr* dst, int n) {
  return InRange(n, 1, 2) ? GetBlock(Sem(), Config().NtripCasterUsr[n - 1], dst) : -1;
}
int FirmwareSetCorsNtripCasterUsr(const NtripCasterUsr* src, int n) {
  return InRange(n, 1, 2) ? PutBlock(Sem(), Config().NtripCasterUsr[n - 1], src) : -1;
}

// Ports, antenna, dial-up, mail, Wi-Fi ------------------------------------------

int FirmwareReadCorsHttpPort() { return Get(Sem(), Config().HttpPort); }
int FirmwareSetCorsHttpPort(int value) { return Put(Sem(), Config().HttpPort, value); }
int FirmwareReadCorsFtpPort() { return Get(Sem(), Config().FtpPort); }
int FirmwareSetCorsFtpPort(int value) { return Put(Sem(), Config().FtpPort, value); }
int FirmwareReadCorsCOM(tag_SerialPortConfig* dst, int port) {
  // Port 1 is element 0 and port 2 is element 1.
  return InRange(port, 1, 2) ? GetBlock(Sem(), Config().COM[port - 1], dst) : -1;
}
int FirmwareSetCorsCOM(const tag_SerialPortConfig* src, int port) {
  return InRange(port, 1, 2) ? PutBlock(Sem(), Config().COM[port - 1], src) : -1;
}
int FirmwareReadCorsAntennaConfig(AntennaConfig* dst) { return GetBlock(Sem(), Config().Antenna, dst); }
int FirmwareSetCorsAntennaConfig(const AntennaConfig* src) { return PutBlock(Sem(), Config().Antenna, src); }
int FirmwareReadCorsPPPDialConfig(PPPDialConfig* dst) { return GetBlock(Sem(), Config().PPPDial, dst); }
// Writes Enable back along with the rest, so a caller holding an older copy can undo a newer
// FirmwareSetCorsPPPDialEnable.
int FirmwareSetCorsPPPDialConfig(const PPPDialConfig* src) { return PutBlock(Sem(), Config().PPPDial, src); }
int FirmwareSetCorsPPPDialEnable(int value) { return Put(Sem(), Config().PPPDial.Enable, value); }
int FirmwareReadCorsLogGroup() { return Get(Sem(), Config().UserLogGroup); }
int FirmwareSetCorsLogGroup(int value) { return Put(Sem(), Config().UserLogGroup, value); }
// Mail settings have no setter of their own here; among these accessors they change through
// WebSetConfig.
int FirmwareReadCorsMailServiceConfig(MailServiceConfig* dst) { return GetBlock(Sem(), Config().Mail, dst); }
int FirmwareReadCorsWifiCfg(WifiCfg* dst) { return GetBlock(Sem(), Config().Wifi, dst); }
int FirmwareSetCorsWifiCfg(const WifiCfg* src) { return PutBlock(Sem(), Config().Wifi, src); }
int FirmwareSetCorsWifiWorkMode(int value) { return Put(Sem(), Config().Wifi.workMode, value); }
// Moves the full width of ipAddr, one int32_t per octet, and leaves workMode and the other Wi-Fi
// settings alone.
int FirmwareSetCorsWifiIPAddr(const int32_t* src) { return PutBlock(Sem(), Config().Wifi.ipAddr, src); }
int FirmwareReadCorsSatSysCtrlEnable() { return Get(Sem(), Config().satCtrlEnable); }
int FirmwareSetCorsSatSysCtrlEnable(int value) { return Put(Sem(), Config().satCtrlEnable, value); }
int FirmwareReadCorsSbasType() { return Get(Sem(), Config().SbasType); }
int FirmwareSetCorsSbasType(int value) { return Put(Sem(), Config().SbasType, value); }
int FirmwareReadCorsDeviceInfo(DeviceInfo* dst) { return GetBlock(Sem(), Config().DeviceInfo, dst); }
int FirmwareSetCorsDeviceInfo(const DeviceInfo* src) { return PutBlock(Sem(), Config().DeviceInfo, src); }
int FirmwareReadCorsFtpLoginMode() { return Get(Sem(), Config().FtpLoginMode); }
int FirmwareReadCorsPingIPAddr(int32_t* dst) { return GetBlock(Sem(), Config().PppNetIpAddr, dst); }
