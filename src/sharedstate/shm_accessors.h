#pragma once
// The station's named accessors of the three shared records: one reader and
// usually one setter per field, block copies of the repeated blocks and
// whole-record copies. Every piece of station code that touches a shared
// record goes through these plain functions; they hide the record pointers
// (shared_config, shared_monitor, shared_nmea) and bracket each copy with the
// segment's semaphore_p / semaphore_v. They keep no state and may be called
// from any thread once the three segments are created.
//
// Results:
//   - scalar readers return the field (a byte field as 0..255, an i32 as int,
//     an f32 as float); setters and block copies return 0;
//   - an indexed accessor checks its index first and, when it is out of
//     range, returns its family's refusal value without touching the record
//     or the caller's buffer (per-recording-user scalar readers 0, block
//     copies and setters -1, the NTRIP upload state reader 255).
// Indexes: recording users, TCP/UDP users, serial ports and casters count
// from 1; the whole recording-block reader and the NTRIP upload accessors
// count from 0.
//
// Texts: a setter stores at most width - 1 characters and a terminating zero
// (the rest of the field zero), reading the caller's text only up to its own
// zero. A text reader fills exactly the field's width in the caller's buffer:
// the stored text, cut to width - 1 characters when another writer filled the
// whole field, then zeros. Block copies move exactly the block's width; the
// caller's buffer holds at least that. The station id is the exception: see
// its accessors.

#include <cstdint>

#include "shm.h"

// eth0 settings gathered in one copy (100 bytes).
struct LocalNetConfig {
  int32_t IPAddr[4];
  int32_t SubNetMask[4];
  int32_t GateWay[4];
  int32_t DnsServer1[4];
  int32_t DnsServer2[4];
  char DeviceName[16];
  int32_t MTU;
};
static_assert(sizeof(LocalNetConfig) == 100, "LocalNetConfig size");

// ---------------------------------------------------------------------------
// Configuration record
// ---------------------------------------------------------------------------

int FirmwareReadCorsConfigPara(CorsConfigPara* dst);
int WebReadConfig(void* dst);
int WebSetConfig(const void* src);

int FirmwareReadCorsSerialNum(char* dst);   // 15 bytes
int FirmwareReadCorsHWVersion(char* dst);   // 9 bytes
int FirmwareReadCorsSWVersion(char* dst);   // 16 bytes
int FirmwareReadCorsSWDate(char* dst);      // 11 bytes
int FirmwareReadCorsMACAddr(int32_t* dst);  // six octets

int FirmwareReadCorsIPAddr(int32_t* dst);
int FirmwareSetCorsIPAddr(const int32_t* src);
int FirmwareReadCorsSubNetMask(int32_t* dst);
int FirmwareSetCorsSubNetMask(const int32_t* src);
int FirmwareReadCorsGateWay(int32_t* dst);
int FirmwareSetCorsGateWay(const int32_t* src);
int FirmwareReadCorsLocalNetConfig(LocalNetConfig* dst);
int FirmwareReadCorsDeviceName(char* dst);  // 16 bytes
int FirmwareReadCorsLocalNet6Config(LocalNet6Config* dst);
int FirmwareSetCorsLocalNet6Config(const LocalNet6Config* src);
int FirmwareReadCorsIsAutoGetIP();
int FirmwareSetCorsAutoGetIP(int value);
int FirmwareReadCorsIsAutoGetIPV6();
int FirmwareSetCorsEth1IPAddr(const int32_t* src);
int FirmwareSetCorsSubEth1NetMask(const int32_t* src);
int FirmwareSetCorsEth1GateWay(const int32_t* src);
int FirmwareSetCorsEth1AutoGetIP(int value);

int FirmwareReadCorsStationMode();
int FirmwareSetCorsStationMode(int value);
// The station id uses all 16 bytes: a 16-character id has no zero byte.
// The read copies the 16 bytes and nothing more, so the caller's buffer
// holds at least 17 bytes, zeroed, to read it as text; the set stores up to
// 16 characters and zeros after them.
int FirmwareReadCorsStationID(char* dst);
int FirmwareSetCorsStationID(const char* src);
int FirmwareReadCorsWorkMode();
int FirmwareSetCorsWorkMode(int value);
int FirmwareReadCorsStationCoordinates(StationCoordinates* dst);
int FirmwareSetCorsStationPosition(const StationCoordinates* src);
int FirmwareReadCorsPPSConfig();
int FirmwareSetCorsPPSConfig(int value);
int FirmwareReadCorsEventConfig();
int FirmwareSetCorsEventConfig(int value);
int FirmwareReadCorsExtClkConfig();
int FirmwareSetCorsExtClkConfig(int value);
int FirmwareReadCorsMaskAngle();
int FirmwareSetCorsMaskAngle(int value);
int FirmwareReadCorsMoothFunFlag();
int FirmwareSetCorsMoothFunFlag(int value);

// Recording user i (0 to 4), whole block.
int FirmwareReadCorsRecUsrConfig(RecUsrConfig* dst, int i);
// Stores recording user n's (1 to 5) whole block after putting the user
// prefix ("n-") in front of the caller's RecName - in the caller's block,
// also when the call is refused - and checking the space the user asks for
// against the card it was recorded on before the call: the block's
// RecMaxSpace plus the stored RecMaxSpace of the other users on that device
// (each partial sum truncated to a whole number) must stay below the
// device's total (IntAllSpace for device 0, ExtAllSpace for device 1).
// -1, with the stored block unchanged, for a bad n, a negative or non-finite
// RecMaxSpace, a stored device other than 0 or 1, or a refused space check.
int FirmwareSetCorsRecUsrConfig(RecUsrConfig* block, unsigned int n);
// The largest whole RecMaxSpace that FirmwareSetCorsRecUsrConfig takes for
// user n (1 to 5) beside the other users on its device as they stand now;
// -1 when none does (a bad n, a device other than 0 or 1, no room left).
long long FirmwareReadCorsRecUsrSpaceLeft(unsigned int n);

// Fields of recording user n (1 to 5).
int FirmwareReadCorsRecUsrRecStart(unsigned char n);  // Available
int FirmwareSetCorsRecUsrRecStart(unsigned char n, int value);
int FirmwareReadCorsRecUsrRecDevice(unsigned char n);
int FirmwareSetCorsRecUsrRecDevice(unsigned char n, int value);
int FirmwareReadCorsRecUsrRecFileType(unsigned char n);
int FirmwareSetCorsRecUsrRecFileType(unsigned char n, int value);
int FirmwareReadCorsRecUsrFolderName(char* dst, unsigned char n);  // first 16 bytes of RecName
float FirmwareReadCorsRecUsrFileRecInterval(unsigned char n);
int FirmwareSetCorsRecUsrFileRecInterval(unsigned char n, unsigned int value);
int FirmwareReadCorsRecUsrSampleInterval(SampleInterval* dst, unsigned char n);
// RecMaxSpace as a whole number (negative and non-finite values read 0).
unsigned int FirmwareReadCorsRecUsrMaxSpace(unsigned char n);
float FirmwareReadCorsRecUsrFreeSpace(unsigned char n);
int FirmwareSetCorsRecUsrFreeSpace(unsigned char n, float value);
int FirmwareReadCorsRecUsrRecCircularFlag(unsigned char n);
// Recording user 1 only: rinexInfo.compress when its FileType is 2, 4 or 6,
// else 0; 0 for every other n.
int FirmwareReadCorsRecUsrCompressFlag(unsigned int n);
int FirmwareReadCorsRinexHeaderInfo(RinexHeaderInfo* dst, unsigned char n);
int FirmwareReadCorsRecUsrFtpConfig(RecUsrFtpConfig* dst, unsigned char n);

int FirmwareReadCorsEthUsr(EthUsr* dst, int n);  // TCP/UDP user n, 1 to 5
int FirmwareSetCorsEthUsr(const EthUsr* src, int n);
int FirmwareReadCorsNtripServerUsr(NtripServerUsr* dst, int k);  // upload k, 0 to 4
int FirmwareSetCorsNtripServerUsr(const NtripServerUsr* src, int k);
// Only the enable byte of upload k, leaving the rest of its block as it stands.
int FirmwareSetCorsNtripServerEnable(int value, int k);
int FirmwareReadCorsNtripClientUsr(NtripClientUsr* dst);
int FirmwareSetCorsNtripClientUsr(const NtripClientUsr* src);
int FirmwareReadCorsNtripCasterUsr(NtripCasterUsr* dst, int n);  // caster 1 or 2
int FirmwareSetCorsNtripCasterUsr(const NtripCasterUsr* src, int n);

int FirmwareReadCorsHttpPort();
int FirmwareSetCorsHttpPort(int value);
int FirmwareReadCorsFtpPort();
int FirmwareSetCorsFtpPort(int value);
int FirmwareReadCorsCOM(tag_SerialPortConfig* dst, int port);  // port 1 or 2
int FirmwareSetCorsCOM(const tag_SerialPortConfig* src, int port);
int FirmwareReadCorsAntennaConfig(AntennaConfig* dst);
int FirmwareSetCorsAntennaConfig(const AntennaConfig* src);
int FirmwareReadCorsPPPDialConfig(PPPDialConfig* dst);
int FirmwareSetCorsPPPDialConfig(const PPPDialConfig* src);
// One field of a block, so that a writer of that field alone never puts
// back what another wrote into the rest of the block meanwhile.
int FirmwareSetCorsPPPDialEnable(int value);
int FirmwareReadCorsLogGroup();
int FirmwareSetCorsLogGroup(int value);
int FirmwareReadCorsMailServiceConfig(MailServiceConfig* dst);
int FirmwareReadCorsWifiCfg(WifiCfg* dst);
int FirmwareSetCorsWifiCfg(const WifiCfg* src);
int FirmwareSetCorsWifiWorkMode(int value);
int FirmwareSetCorsWifiIPAddr(const int32_t* src);  // four octets
int FirmwareReadCorsSatSysCtrlEnable();
int FirmwareSetCorsSatSysCtrlEnable(int value);
int FirmwareReadCorsSbasType();
int FirmwareSetCorsSbasType(int value);
int FirmwareReadCorsDeviceInfo(DeviceInfo* dst);
int FirmwareSetCorsDeviceInfo(const DeviceInfo* src);
int FirmwareReadCorsFtpLoginMode();
int FirmwareReadCorsPingIPAddr(int32_t* dst);  // PppNetIpAddr

// ---------------------------------------------------------------------------
// Monitor record
// ---------------------------------------------------------------------------

int FirmwareReadCorsMonitorPara(CorsMonitorPara* dst);
int WebReadMonitor(void* dst);
int WebSetMonitor(const void* src);

int FirmwareReadCorsJavaStartState();  // low byte of the i32
int FirmwareReadCorsTemperature();
int FirmwareSetCorsTemperature(int value);
float FirmwareReadCorsBatteryVoltage();
int FirmwareSetCorsBatteryVoltage(float value);
int FirmwareReadCorsBatteryPower();
int FirmwareSetCorsBatteryPower(int value);
int FirmwareReadCorsPowerSupply();
int FirmwareSetCorsPowerSupply(int value);

float FirmwareReadCorsIntAllSpace();
int FirmwareSetCorsIntAllSpace(float value);
float FirmwareReadCorsIntFreeSpace();
int FirmwareSetCorsIntFreeSpace(float value);
float FirmwareReadCorsExtAllSpace();
int FirmwareSetCorsExtAllSpace(float value);
float FirmwareReadCorsExtFreeSpace();
int FirmwareSetCorsExtFreeSpace(float value);
// Measure the free space (MiB) of the internal card ("/mnt/mmc/mmcblk0") or
// the USB disk ("/mnt/usb/sda") and store it; 0 when it cannot be queried.
int FirmwareRefreshCorsIntFreeSpace();
int FirmwareRefreshCorsExtFreeSpace();

int FirmwareReadCorsConfigIsSave();
int FirmwareSetCorsConfigSave(int value);
// EthLinkState: bit n - 1 for TCP/UDP user n; n 0 or above 8 changes no bit.
int FirmwareReadCorsEthLinkState();
int FirmwareResetAllCorsEthLinkState();
int FirmwareSetCorsEthLinkState(unsigned char n);
int FirmwareClearCorsEthLinkState(unsigned char n);
int FirmwareReadCorsCleanEphState();
int FirmwareSetCorsCleanEphState(int value);
int FirmwareReadCorsResumeState();
int FirmwareSetCorsResumeState(int value);
int FirmwareReadCorsRestartConfig();
int FirmwareSetCorsRestart();  // writes 1
int FirmwareReadCorsShutdownConfig();
int FirmwareSetCorsShutdownConfig(int value);

// Start-request and state bytes of recording user n (1 to 5): the byte, or
// -1 for a bad n.
int FirmwareReadCorsRecUsrStartRecFlag(unsigned char n);
int FirmwareSetCorsRecUsrStartRecFlag(unsigned char n, int value);
int FirmwareReadCorsRecUsrRecStateFlag(unsigned char n);
int FirmwareSetCorsRecUsrRecStateFlag(unsigned char n, int value);

int FirmwareReadCorsUSBMassState();
int FirmwareSetCorsUSBMassState(int value);
int FirmwareReadCorsFormatIntState();
int FirmwareSetCorsFormatIntState(int value);
int FirmwareReadCorsFormatExtState();
int FirmwareSetCorsFormatExtState(int value);
int FirmwareReadCorsGetCurPositionConfig();
int FirmwareSetCorsGetCurPositionConfig(int value);
int FirmwareSetCorsCurPosition(const StationCoordinates* src);
int FirmwareReadCorsCurPosition(StationCoordinates* dst);
int FirmwareReadCorsStationState();
int FirmwareSetCorsStationState(int value);
int FirmwareReadCorsRoverState();
int FirmwareSetCorsRoverState(int value);
int FirmwareReadNtripClientState();
int FirmwareSetNtripClientState(int value);
int FirmwareReadNtripGetSourceTableFlag();
int FirmwareSetNtripGetSourceTableFlag(int value);
// Stores all 200 lines (each cut to 63 characters and a zero) and prints the
// caller's first line and the stored first line on standard output.
int FirmwareSetNtripSourceTable(const char (*lines)[SourceTable_LineWidth]);
// State byte of NTRIP upload k (0 to 4): reader 255, setter -1 for a bad k.
int FirmwareReadNtripServerState(int k);
int FirmwareSetNtripServerState(int value, int k);

int FirmwareReadCorsUpdateState();  // UpdateFirmware
int FirmwareSetCorsUpdateFirmware(int value);
int FirmwareReadCorsUpdatePanelState();
int FirmwareSetCorsUpdatePanel(int value);
int FirmwareReadCorsUpdateOEMState();
int FirmwareSetCorsUpdateOEM(int value);
int FirmwareReadCorsQBoardVersion(char* dst);  // 24 bytes
int FirmwareSetCorsQBoardVersion(const char* src);
int FirmwareReadCorsCBUProgress();
int FirmwareSetCorsCBUProgress(int value);
int FirmwareReadCorsRunTime();
int FirmwareSetCorsRunTime(int value);
// Copies the account name's characters only (at most 16), no zero byte.
int FirmwareReadCorsUsrAccount(char* dst);
int FirmwareReadCorsEC20Status(EC20Status* dst);
int FirmwareSetCorsEC20Status(const EC20Status* src);
// The FTP test request byte alone (the rest of the request is read whole).
int FirmwareReadCorsFTPTestFlag();
int FirmwareSetCorsFTPTestFlag(int value);

// ---------------------------------------------------------------------------
// NMEA record
// ---------------------------------------------------------------------------

int FirmwareReadNmeaInfoShareMemory(NmeaInfo* dst);
int WebReadNmea(void* dst);
int WebSetNmea(const void* src);

int FirmwareReadNmeaGga(tga_Gga_Info* dst);
int FirmwareSetNmeaGga(const tga_Gga_Info* src);
float FirmwareReadNmeaGgaUtc();
float FirmwareReadNmeaGgaLatitude();   // the f64 field in single precision
int FirmwareReadNmeaGgaLatdir();
float FirmwareReadNmeaGgaLongitude();  // single precision
int FirmwareReadNmeaGgaLondir();
int FirmwareReadNmeaGgaFixStatus();
int FirmwareReadNmeaGgaFixSatellite();
float FirmwareReadNmeaGgaHdop();
float FirmwareReadNmeaGgaAltitude();  // single precision
int FirmwareReadNmeaGgaAltUnit();
float FirmwareReadNmeaGgaUndulation();
int FirmwareReadNmeaGgaUndUnit();
int FirmwareReadNmeaGgaAge();
int FirmwareReadNmeaGgaStationID();
int FirmwareReadNmeaGgaAvailable();
int FirmwareReadNmeaGgaMsg(char* dst);  // 200 bytes
int FirmwareSetNmeaGgaMsg(const char* src);

float FirmwareReadNmeaZdaUtc();
int FirmwareReadNmeaZdaMsg(tga_Zda_Info* dst);
int FirmwareSetNmeaZda(const tga_Zda_Info* src);
int FirmwareReadNmeaZdaDay();
int FirmwareReadNmeaZdaMonth();
int FirmwareReadNmeaZdaYear();
int FirmwareReadNmeaZdaAvailable();

int FirmwareReadNmeaGpsGsa(char* dst);  // 40 bytes each
int FirmwareSetNmeaGpsGsa(const char* src);
int FirmwareReadNmeaSbasGsa(char* dst);
int FirmwareSetNmeaSbasGsa(const char* src);
int FirmwareReadNmeaGloGsa(char* dst);
int FirmwareSetNmeaGloGsa(const char* src);
int FirmwareReadNmeaBd2Gsa(char* dst);
int FirmwareSetNmeaBd2Gsa(const char* src);
int FirmwareReadNmeaGpsGsv(char* dst);  // 202 bytes each
int FirmwareSetNmeaGpsGsv(const char* src);
int FirmwareReadNmeaBd2Gsv(char* dst);
int FirmwareSetNmeaBd2Gsv(const char* src);
int FirmwareReadNmeaGloGsv(char* dst);
int FirmwareSetNmeaGloGsv(const char* src);

int FirmwareReadM925MessageParameter(M925Message* dst);
int FirmwareSetM925MessageParameter(const M925Message* src);
// The first 8 bytes of the satellite block: GpsWeek, two reserved bytes, GpsMs.
int FirmwareReadM925MessageGpsTime(void* dst);
int FirmwareReadM925UsedSatNum();
int FirmwareReadM925MessagePDOP();
int FirmwareReadM925MessageTrackSV();

int FirmwareReadPSRDOPParameter(PSRDOPParameter* dst);
int FirmwareSetPSRDOPParameter(const PSRDOPParameter* src);
int FirmwareSetSpeedParameter(const SpeedParameter* src);
int FirmwareGetXYZCoordinate(XYZCoordinate* dst);
int FirmwareSetXYZCoordinate(const XYZCoordinate* src);
int FirmwareReadVisibleSatNum(uint8_t* dst);  // 6 bytes
int FirmwareSetVisibleSatNum(const uint8_t* src);
int FirmwareReadPreCisionParameter(PreCisionParameter* dst);
int FirmwareSetPreCisionParameter(const PreCisionParameter* src);
int FirmwareReadObsDataParameter(ObsDataParameter* dst);
int FirmwareSetObsDataParameter(const ObsDataParameter* src);
