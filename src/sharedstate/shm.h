#pragma once
// Record layouts of the three System V shared-memory segments that stationd,
// webshm and webjni share byte for byte: the configuration record
// (CorsConfigPara), the monitor record (CorsMonitorPara) and the NMEA record
// (NmeaInfo), with their keys, sizes and access mode.
//
// This header is the only definition of these layouts. It depends on the C++
// standard library alone (no framework), so the web-side libraries include it
// as it is. Every structure is plain data: fixed-width types, no pointers,
// natural alignment and every padding byte spelled out as a Reserved_<offset>
// member. Each field's offset and width and each record's size are checked at
// compile time below its structure; a build for a machine where they differ
// fails instead of corrupting the other side's view.
//
// Encoding rules: little-endian; texts are zero-terminated within their width
// (at most width - 1 characters, see ShmSetText); an IPv4 address is four
// int32 of one octet each, first octet first; a MAC address six such int32;
// an IPv6 address eight uint16 groups, first group first; on/off switches are
// bytes 1 and 0.

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared records are little-endian");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "the shared records need IEEE single and double");

// Checks one member: its offset in the structure and its width in bytes.
#define SHM_LAYOUT(type, member, offset, width)                   \
  static_assert(offsetof(type, member) == (offset), #type "." #member " offset"); \
  static_assert(sizeof(type::member) == (width), #type "." #member " width")

// ---------------------------------------------------------------------------
// Segments and semaphores
// ---------------------------------------------------------------------------

// Fixed System V keys (no key file) of each segment and of its semaphore set
// (one semaphore, a binary lock: 1 free, 0 taken).
constexpr int ConfigShareMemory_Key = 3456;
constexpr int ConfigSemaphore_Key = 3000;
constexpr int MonitorShareMemory_Key = 4567;
constexpr int MonitorSemaphore_Key = 4000;
constexpr int NmeaInfoShareMemory_Key = 2345;
constexpr int NmeaInfoSemaphore_Key = 2000;

constexpr std::size_t ConfigShareMemory_Size = 13168;
constexpr std::size_t MonitorShareMemory_Size = 13448;
constexpr std::size_t NmeaInfoShareMemory_Size = 4568;

// Access mode of the segments and semaphore sets: owner and group only. The
// records hold every stored password and the request bytes that format,
// restore or upgrade the station, so no other local user may reach them; the
// web application attaches through a group it shares with stationd.
constexpr int ShareMemory_Mode = 0660;

// ---------------------------------------------------------------------------
// Text fields
// ---------------------------------------------------------------------------

// Stores src in a text field: at most N - 1 characters, the rest zero.
template <std::size_t N>
inline void ShmSetText(char (&dst)[N], const char* src) {
  std::size_t len = 0;
  if (src != nullptr) {
    while (len < N - 1 && src[len] != '\0') ++len;
    std::memcpy(dst, src, len);
  }
  std::memset(dst + len, 0, N - len);
}

// Length of a text field, which may lack its zero byte when another writer
// filled the whole width.
template <std::size_t N>
inline std::size_t ShmTextLength(const char (&text)[N]) {
  const void* end = std::memchr(text, '\0', N);
  return end == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(end) - text);
}

// ---------------------------------------------------------------------------
// Blocks of the configuration record
// ---------------------------------------------------------------------------

// IPv6 settings ("IPv6Config" of ConfigSys.ini).
struct LocalNet6Config {
  uint16_t IPV6Addr[8];
  uint8_t MaskLen;
  uint8_t Reserved_17[1];
  uint16_t GateWay[8];
  uint16_t DnsServer1[8];
  uint16_t DnsServer2[8];
  char DeviceName[16];
};
SHM_LAYOUT(LocalNet6Config, IPV6Addr, 0, 16);
SHM_LAYOUT(LocalNet6Config, MaskLen, 16, 1);
SHM_LAYOUT(LocalNet6Config, GateWay, 18, 16);
SHM_LAYOUT(LocalNet6Config, DnsServer1, 34, 16);
SHM_LAYOUT(LocalNet6Config, DnsServer2, 50, 16);
SHM_LAYOUT(LocalNet6Config, DeviceName, 66, 16);
static_assert(sizeof(LocalNet6Config) == 82, "LocalNet6Config size");

// A position: the configured base position in the configuration record, the
// current position snapshot in the monitor record. Longitude and latitude in
// ddmm.mmmm notation, hemisphere letters 'E'/'W' and 'N'/'S'.
struct StationCoordinates {
  double Longitude;
  uint8_t LonDirection;
  uint8_t Reserved_9[7];
  double Latitude;
  uint8_t LatDirection;
  uint8_t Reserved_25[7];
  double Elevation;
  uint8_t Available;
  uint8_t Reserved_41[7];
};
SHM_LAYOUT(StationCoordinates, Longitude, 0, 8);
SHM_LAYOUT(StationCoordinates, LonDirection, 8, 1);
SHM_LAYOUT(StationCoordinates, Latitude, 16, 8);
SHM_LAYOUT(StationCoordinates, LatDirection, 24, 1);
SHM_LAYOUT(StationCoordinates, Elevation, 32, 8);
SHM_LAYOUT(StationCoordinates, Available, 40, 1);
static_assert(sizeof(StationCoordinates) == 48, "StationCoordinates size");

// Message intervals of a recording user, seconds per slot.
struct SampleInterval {
  float rtcm[4];
  float rawData[2];
  uint8_t Reserved_24[8];
  float nmea[8];
  uint8_t Reserved_64[96];
  float PWV;
  float Iono150[3];
};
SHM_LAYOUT(SampleInterval, rtcm, 0, 16);
SHM_LAYOUT(SampleInterval, rawData, 16, 8);
SHM_LAYOUT(SampleInterval, nmea, 32, 32);
SHM_LAYOUT(SampleInterval, PWV, 160, 4);
SHM_LAYOUT(SampleInterval, Iono150, 164, 12);
static_assert(sizeof(SampleInterval) == 176, "SampleInterval size");

// RINEX header names and compression of a recording user (byte-aligned).
struct RinexHeaderInfo {
  uint8_t compress;
  char ObserverName[20];
  char AgencyName[40];
};
SHM_LAYOUT(RinexHeaderInfo, compress, 0, 1);
SHM_LAYOUT(RinexHeaderInfo, ObserverName, 1, 20);
SHM_LAYOUT(RinexHeaderInfo, AgencyName, 21, 40);
static_assert(sizeof(RinexHeaderInfo) == 61 && alignof(RinexHeaderInfo) == 1, "RinexHeaderInfo size");

// FTP push of a recording user's closed files.
struct RecUsrFtpConfig {
  uint8_t Enable;
  char FtpServerAddr[64];
  uint8_t Reserved_65[3];
  int32_t FtpServerPort;
  char UsrName[16];
  char PassWord[16];
  char RemotePath[64];
};
SHM_LAYOUT(RecUsrFtpConfig, Enable, 0, 1);
SHM_LAYOUT(RecUsrFtpConfig, FtpServerAddr, 1, 64);
SHM_LAYOUT(RecUsrFtpConfig, FtpServerPort, 68, 4);
SHM_LAYOUT(RecUsrFtpConfig, UsrName, 72, 16);
SHM_LAYOUT(RecUsrFtpConfig, PassWord, 88, 16);
SHM_LAYOUT(RecUsrFtpConfig, RemotePath, 104, 64);
static_assert(sizeof(RecUsrFtpConfig) == 168, "RecUsrFtpConfig size");

// Recording schedule: scheduleType 0 continuous, 1 one window from startTime
// for duration_s, 2 a daily window from startTime_in_day_s for duration_s.
struct RecSchedule {
  int32_t scheduleType;
  int32_t File_Interval;
  int32_t startTime;
  int32_t duration_s;
  int32_t startTime_in_day_s;
};
SHM_LAYOUT(RecSchedule, scheduleType, 0, 4);
SHM_LAYOUT(RecSchedule, File_Interval, 4, 4);
SHM_LAYOUT(RecSchedule, startTime, 8, 4);
SHM_LAYOUT(RecSchedule, duration_s, 12, 4);
SHM_LAYOUT(RecSchedule, startTime_in_day_s, 16, 4);
static_assert(sizeof(RecSchedule) == 20, "RecSchedule size");

// One recording user ("Record-%d" of ConfigUsr.ini). RecName is stored as the
// user number, "-" and the name.
struct RecUsrConfig {
  uint8_t index;
  uint8_t Available;
  uint8_t RecDevice;
  uint8_t FileType;
  uint8_t childType;
  char RecName[17];
  uint8_t Reserved_22[2];
  float FileRecInterval;
  SampleInterval sampleIntl;
  float RecMaxSpace;
  float RecFreeSpace;
  uint8_t RecCircular;
  RinexHeaderInfo rinexInfo;
  uint8_t Reserved_274[2];
  RecUsrFtpConfig RecPushConfig;
  RecSchedule schedule;
};
SHM_LAYOUT(RecUsrConfig, index, 0, 1);
SHM_LAYOUT(RecUsrConfig, Available, 1, 1);
SHM_LAYOUT(RecUsrConfig, RecDevice, 2, 1);
SHM_LAYOUT(RecUsrConfig, FileType, 3, 1);
SHM_LAYOUT(RecUsrConfig, childType, 4, 1);
SHM_LAYOUT(RecUsrConfig, RecName, 5, 17);
SHM_LAYOUT(RecUsrConfig, FileRecInterval, 24, 4);
SHM_LAYOUT(RecUsrConfig, sampleIntl, 28, 176);
SHM_LAYOUT(RecUsrConfig, RecMaxSpace, 204, 4);
SHM_LAYOUT(RecUsrConfig, RecFreeSpace, 208, 4);
SHM_LAYOUT(RecUsrConfig, RecCircular, 212, 1);
SHM_LAYOUT(RecUsrConfig, rinexInfo, 213, 61);
SHM_LAYOUT(RecUsrConfig, RecPushConfig, 276, 168);
SHM_LAYOUT(RecUsrConfig, schedule, 444, 20);
static_assert(sizeof(RecUsrConfig) == 464, "RecUsrConfig size");

// What a TCP/UDP user (tcpTransCfg) or an NTRIP upload (transCfg) sends and
// how often; intervals in seconds. Arrays are longer than the slots the INI
// files carry; the remaining slots stay zero.
struct TransCfg {
  uint8_t dataType;
  uint8_t diffType;
  uint8_t rtcmType;
  uint8_t cmrType;
  float rtcmMSM4[6];
  float rtcmMSM5[6];
  float rtcmMSM6[6];
  float rtcmMSM7[6];
  float rtcmEph[12];
  float rtcmLoc[16];
  float rtcm2X[20];
  float rtcmCMR[4];
  float rtcmCMRP[4];
  float rawInterval[12];
  float nmeaInterval[20];
  float timingInterval[4];
  uint8_t rtcmVersion;
  uint8_t Reserved_469[3];
  float rtcm30Loc[12];
  float rtcm30EPH[16];
  float rtcm30MSM[6];
  float Iono[4];
};
SHM_LAYOUT(TransCfg, dataType, 0, 1);
SHM_LAYOUT(TransCfg, diffType, 1, 1);
SHM_LAYOUT(TransCfg, rtcmType, 2, 1);
SHM_LAYOUT(TransCfg, cmrType, 3, 1);
SHM_LAYOUT(TransCfg, rtcmMSM4, 4, 24);
SHM_LAYOUT(TransCfg, rtcmMSM5, 28, 24);
SHM_LAYOUT(TransCfg, rtcmMSM6, 52, 24);
SHM_LAYOUT(TransCfg, rtcmMSM7, 76, 24);
SHM_LAYOUT(TransCfg, rtcmEph, 100, 48);
SHM_LAYOUT(TransCfg, rtcmLoc, 148, 64);
SHM_LAYOUT(TransCfg, rtcm2X, 212, 80);
SHM_LAYOUT(TransCfg, rtcmCMR, 292, 16);
SHM_LAYOUT(TransCfg, rtcmCMRP, 308, 16);
SHM_LAYOUT(TransCfg, rawInterval, 324, 48);
SHM_LAYOUT(TransCfg, nmeaInterval, 372, 80);
SHM_LAYOUT(TransCfg, timingInterval, 452, 16);
SHM_LAYOUT(TransCfg, rtcmVersion, 468, 1);
SHM_LAYOUT(TransCfg, rtcm30Loc, 472, 48);
SHM_LAYOUT(TransCfg, rtcm30EPH, 520, 64);
SHM_LAYOUT(TransCfg, rtcm30MSM, 584, 24);
SHM_LAYOUT(TransCfg, Iono, 608, 16);
static_assert(sizeof(TransCfg) == 624, "TransCfg size");

// One TCP/UDP user ("TCP_Transport-%d").
struct EthUsr {
  uint8_t index;
  uint8_t Available;
  uint8_t Reserved_2[2];
  int32_t WorkMode;
  int32_t ServerPort;
  char ServerAddr[64];
  int32_t LocalPort;
  TransCfg tcpTransCfg;
};
SHM_LAYOUT(EthUsr, index, 0, 1);
SHM_LAYOUT(EthUsr, Available, 1, 1);
SHM_LAYOUT(EthUsr, WorkMode, 4, 4);
SHM_LAYOUT(EthUsr, ServerPort, 8, 4);
SHM_LAYOUT(EthUsr, ServerAddr, 12, 64);
SHM_LAYOUT(EthUsr, LocalPort, 76, 4);
SHM_LAYOUT(EthUsr, tcpTransCfg, 80, 624);
static_assert(sizeof(EthUsr) == 704, "EthUsr size");

// One NTRIP upload ("NtripServer_Transport-%d").
struct NtripServerUsr {
  uint8_t index;
  uint8_t ServerEnable;
  uint8_t NtripVersion;
  uint8_t EagleMode;
  char CasterAddr[64];
  int32_t CasterPort;
  char UserName[16];
  char UserPwd[16];
  char MountPoint[32];
  TransCfg transCfg;
};
SHM_LAYOUT(NtripServerUsr, index, 0, 1);
SHM_LAYOUT(NtripServerUsr, ServerEnable, 1, 1);
SHM_LAYOUT(NtripServerUsr, NtripVersion, 2, 1);
SHM_LAYOUT(NtripServerUsr, EagleMode, 3, 1);
SHM_LAYOUT(NtripServerUsr, CasterAddr, 4, 64);
SHM_LAYOUT(NtripServerUsr, CasterPort, 68, 4);
SHM_LAYOUT(NtripServerUsr, UserName, 72, 16);
SHM_LAYOUT(NtripServerUsr, UserPwd, 88, 16);
SHM_LAYOUT(NtripServerUsr, MountPoint, 104, 32);
SHM_LAYOUT(NtripServerUsr, transCfg, 136, 624);
static_assert(sizeof(NtripServerUsr) == 760, "NtripServerUsr size");

// The NTRIP client ("NtripClient_Transport").
struct NtripClientUsr {
  uint8_t ClientEnable;
  uint8_t ClientVersion;
  char CasterAddr[64];
  uint8_t Reserved_66[2];
  int32_t ServerPort;
  char UserName[16];
  char UserPwd[16];
  char MountPoint[32];
};
SHM_LAYOUT(NtripClientUsr, ClientEnable, 0, 1);
SHM_LAYOUT(NtripClientUsr, ClientVersion, 1, 1);
SHM_LAYOUT(NtripClientUsr, CasterAddr, 2, 64);
SHM_LAYOUT(NtripClientUsr, ServerPort, 68, 4);
SHM_LAYOUT(NtripClientUsr, UserName, 72, 16);
SHM_LAYOUT(NtripClientUsr, UserPwd, 88, 16);
SHM_LAYOUT(NtripClientUsr, MountPoint, 104, 32);
static_assert(sizeof(NtripClientUsr) == 136, "NtripClientUsr size");

// One built-in caster ("NtripCaster_Transport-1" and "-2").
struct NtripCasterUsr {
  uint8_t ClientEnable;
  uint8_t Reserved_1[3];
  int32_t CasterPort;
  char UserName[16];
  char UserPwd[16];
};
SHM_LAYOUT(NtripCasterUsr, ClientEnable, 0, 1);
SHM_LAYOUT(NtripCasterUsr, CasterPort, 4, 4);
SHM_LAYOUT(NtripCasterUsr, UserName, 8, 16);
SHM_LAYOUT(NtripCasterUsr, UserPwd, 24, 16);
static_assert(sizeof(NtripCasterUsr) == 40, "NtripCasterUsr size");

// One serial output port ("COM_Transport-%d"); port 2 drives the OEM board's
// COM1, port 1 is served by the station control process.
struct tag_SerialPortConfig {
  int32_t Baudrate;
  uint8_t Verify;
  uint8_t Reserved_5[3];
  int32_t DataStreamTypeGroup;
  uint8_t Available;
  uint8_t DiffType;
  uint8_t Reserved_14[2];
  int32_t DiffGroup;
  float RawDataInterval[2];
  float RTCM23DiffInterval[12];
  float RTCM30DiffInterval[12];
  float RTCM32DiffInterval[12];
  float CMRDiffInterval[2];
  int32_t NemaGroup;
  float NemaInterval[9];
  int32_t EphGroup;
  float EphInterval[3];
  int32_t AgnssGroup;
  float AgnssDataInterval[3];
  float Rangecmpb2Interval;
  int32_t RawGroup;
  int32_t InterfaceMode;
};
SHM_LAYOUT(tag_SerialPortConfig, Baudrate, 0, 4);
SHM_LAYOUT(tag_SerialPortConfig, Verify, 4, 1);
SHM_LAYOUT(tag_SerialPortConfig, DataStreamTypeGroup, 8, 4);
SHM_LAYOUT(tag_SerialPortConfig, Available, 12, 1);
SHM_LAYOUT(tag_SerialPortConfig, DiffType, 13, 1);
SHM_LAYOUT(tag_SerialPortConfig, DiffGroup, 16, 4);
SHM_LAYOUT(tag_SerialPortConfig, RawDataInterval, 20, 8);
SHM_LAYOUT(tag_SerialPortConfig, RTCM23DiffInterval, 28, 48);
SHM_LAYOUT(tag_SerialPortConfig, RTCM30DiffInterval, 76, 48);
SHM_LAYOUT(tag_SerialPortConfig, RTCM32DiffInterval, 124, 48);
SHM_LAYOUT(tag_SerialPortConfig, CMRDiffInterval, 172, 8);
SHM_LAYOUT(tag_SerialPortConfig, NemaGroup, 180, 4);
SHM_LAYOUT(tag_SerialPortConfig, NemaInterval, 184, 36);
SHM_LAYOUT(tag_SerialPortConfig, EphGroup, 220, 4);
SHM_LAYOUT(tag_SerialPortConfig, EphInterval, 224, 12);
SHM_LAYOUT(tag_SerialPortConfig, AgnssGroup, 236, 4);
SHM_LAYOUT(tag_SerialPortConfig, AgnssDataInterval, 240, 12);
SHM_LAYOUT(tag_SerialPortConfig, Rangecmpb2Interval, 252, 4);
SHM_LAYOUT(tag_SerialPortConfig, RawGroup, 256, 4);
SHM_LAYOUT(tag_SerialPortConfig, InterfaceMode, 260, 4);
static_assert(sizeof(tag_SerialPortConfig) == 264, "tag_SerialPortConfig size");

// Antenna ("Antenna").
struct AntennaConfig {
  char RinexName[10];
  char CurAntType[21];
  uint8_t Reserved_31[1];
  float High;
  uint8_t MeasurementType;
  uint8_t Reserved_37[3];
};
SHM_LAYOUT(AntennaConfig, RinexName, 0, 10);
SHM_LAYOUT(AntennaConfig, CurAntType, 10, 21);
SHM_LAYOUT(AntennaConfig, High, 32, 4);
SHM_LAYOUT(AntennaConfig, MeasurementType, 36, 1);
static_assert(sizeof(AntennaConfig) == 40, "AntennaConfig size");

// Mobile data call ("PPPDial_Config"); byte-aligned, 99 bytes.
struct PPPDialConfig {
  uint8_t Enable;
  uint8_t AutoReboot;
  uint8_t OperatorLable;
  char APN[32];
  char UserName[32];
  char PassWord[32];
};
SHM_LAYOUT(PPPDialConfig, Enable, 0, 1);
SHM_LAYOUT(PPPDialConfig, AutoReboot, 1, 1);
SHM_LAYOUT(PPPDialConfig, OperatorLable, 2, 1);
SHM_LAYOUT(PPPDialConfig, APN, 3, 32);
SHM_LAYOUT(PPPDialConfig, UserName, 35, 32);
SHM_LAYOUT(PPPDialConfig, PassWord, 67, 32);
static_assert(sizeof(PPPDialConfig) == 99 && alignof(PPPDialConfig) == 1, "PPPDialConfig size");

// E-mail alerts ("Email_Config"); MailContent bits: 1 start-up, 2 external
// power lost, 4 battery low, 8 FTP error.
struct MailServiceConfig {
  uint8_t Enable;
  char MailServerAddress[64];
  uint8_t Reserved_65[3];
  int32_t ServerPort;
  char MailFrom[64];
  char MailPwd[32];
  char Mail2Usr1[64];
  char Mail2Usr2[64];
  char Mail2Usr3[64];
  int32_t MailContent;
};
SHM_LAYOUT(MailServiceConfig, Enable, 0, 1);
SHM_LAYOUT(MailServiceConfig, MailServerAddress, 1, 64);
SHM_LAYOUT(MailServiceConfig, ServerPort, 68, 4);
SHM_LAYOUT(MailServiceConfig, MailFrom, 72, 64);
SHM_LAYOUT(MailServiceConfig, MailPwd, 136, 32);
SHM_LAYOUT(MailServiceConfig, Mail2Usr1, 168, 64);
SHM_LAYOUT(MailServiceConfig, Mail2Usr2, 232, 64);
SHM_LAYOUT(MailServiceConfig, Mail2Usr3, 296, 64);
SHM_LAYOUT(MailServiceConfig, MailContent, 360, 4);
static_assert(sizeof(MailServiceConfig) == 364, "MailServiceConfig size");

// Wi-Fi ("Wifi_Config"; the WifiSta* station-mode fields have no INI key).
struct WifiCfg {
  uint8_t workMode;
  uint8_t Reserved_1[3];
  int32_t MACAddr[6];
  char localSSID[32];
  char passWord[16];
  int32_t ipAddr[4];
  uint8_t WifiStaDhcp;
  char WifiStaSsid[32];
  char WifiStaPassw[19];
  int32_t WifiStaIp[4];
  int32_t WifiStaMask[4];
  int32_t WifiStaGW[4];
  uint8_t WifiStaIsVAp;
  uint8_t Reserved_193[3];
  char WifiStaVApPassw[16];
  int32_t WifiStaVApIP[4];
};
SHM_LAYOUT(WifiCfg, workMode, 0, 1);
SHM_LAYOUT(WifiCfg, MACAddr, 4, 24);
SHM_LAYOUT(WifiCfg, localSSID, 28, 32);
SHM_LAYOUT(WifiCfg, passWord, 60, 16);
SHM_LAYOUT(WifiCfg, ipAddr, 76, 16);
SHM_LAYOUT(WifiCfg, WifiStaDhcp, 92, 1);
SHM_LAYOUT(WifiCfg, WifiStaSsid, 93, 32);
SHM_LAYOUT(WifiCfg, WifiStaPassw, 125, 19);
SHM_LAYOUT(WifiCfg, WifiStaIp, 144, 16);
SHM_LAYOUT(WifiCfg, WifiStaMask, 160, 16);
SHM_LAYOUT(WifiCfg, WifiStaGW, 176, 16);
SHM_LAYOUT(WifiCfg, WifiStaIsVAp, 192, 1);
SHM_LAYOUT(WifiCfg, WifiStaVApPassw, 196, 16);
SHM_LAYOUT(WifiCfg, WifiStaVApIP, 212, 16);
static_assert(sizeof(WifiCfg) == 228, "WifiCfg size");

// Cloud-service link ("HALVACORE").
struct HalvacoreCfgInfo {
  int32_t enable;
  char ServerIP[64];
  int32_t ServerPort;
};
SHM_LAYOUT(HalvacoreCfgInfo, enable, 0, 4);
SHM_LAYOUT(HalvacoreCfgInfo, ServerIP, 4, 64);
SHM_LAYOUT(HalvacoreCfgInfo, ServerPort, 68, 4);
static_assert(sizeof(HalvacoreCfgInfo) == 72, "HalvacoreCfgInfo size");

// Product identity, written at start-up (no INI key).
struct DeviceInfo {
  char Product[64];
  char Product_Branch[64];
  int32_t BeiDouOnly;
};
SHM_LAYOUT(DeviceInfo, Product, 0, 64);
SHM_LAYOUT(DeviceInfo, Product_Branch, 64, 64);
SHM_LAYOUT(DeviceInfo, BeiDouOnly, 128, 4);
static_assert(sizeof(DeviceInfo) == 132, "DeviceInfo size");

// One PDXP output ("PDXP-%d"); only the INI files use it.
struct PDXPCfgInfo {
  uint8_t Reserved_0[1];
  uint8_t ClientEnable;
  uint8_t Reserved_2[2];
  int32_t LocalPort;
  char ServerAddr[64];
  int32_t ServerPort;
  uint8_t GroupBroad;
  char VER[10];
  char MID[10];
  char SID[10];
  char DID[10];
  char FLAG[10];
  uint8_t Reserved_127[1];
  int32_t timeInterval;
  uint8_t Reserved_132[4];
  double rangeInterval;
  double ephemInterval;
  double xyzInterval;
  int32_t meteoInterval;
  uint8_t Reserved_164[4];
};
SHM_LAYOUT(PDXPCfgInfo, ClientEnable, 1, 1);
SHM_LAYOUT(PDXPCfgInfo, LocalPort, 4, 4);
SHM_LAYOUT(PDXPCfgInfo, ServerAddr, 8, 64);
SHM_LAYOUT(PDXPCfgInfo, ServerPort, 72, 4);
SHM_LAYOUT(PDXPCfgInfo, GroupBroad, 76, 1);
SHM_LAYOUT(PDXPCfgInfo, VER, 77, 10);
SHM_LAYOUT(PDXPCfgInfo, MID, 87, 10);
SHM_LAYOUT(PDXPCfgInfo, SID, 97, 10);
SHM_LAYOUT(PDXPCfgInfo, DID, 107, 10);
SHM_LAYOUT(PDXPCfgInfo, FLAG, 117, 10);
SHM_LAYOUT(PDXPCfgInfo, timeInterval, 128, 4);
SHM_LAYOUT(PDXPCfgInfo, rangeInterval, 136, 8);
SHM_LAYOUT(PDXPCfgInfo, ephemInterval, 144, 8);
SHM_LAYOUT(PDXPCfgInfo, xyzInterval, 152, 8);
SHM_LAYOUT(PDXPCfgInfo, meteoInterval, 160, 4);
static_assert(sizeof(PDXPCfgInfo) == 168, "PDXPCfgInfo size");

// The FEP output ("FEP"); only the INI files use it. Its 337 bytes end on an
// odd boundary, so the block is packed: the members still sit at their
// natural offsets (the reserved bytes see to that), only the tail padding
// that would make it 340 bytes is left out.
struct __attribute__((packed)) FEPCfgInfo {
  uint8_t ClientEnable;
  uint8_t Reserved_1[3];
  int32_t LocalPort;
  uint8_t ClientEnable1;
  char ServerAddr1[64];
  uint8_t Reserved_73[3];
  int32_t ServerPort1;
  uint8_t ClientEnable2;
  char ServerAddr2[64];
  uint8_t Reserved_145[3];
  int32_t ServerPort2;
  uint8_t ClientEnable3;
  char ServerAddr3[64];
  uint8_t Reserved_217[3];
  int32_t ServerPort3;
  uint8_t ClientEnable4;
  char ServerAddr4[64];
  uint8_t Reserved_289[3];
  int32_t ServerPort4;
  uint8_t SendMode;
  char StartTime[20];
  char EndTime[20];
};
SHM_LAYOUT(FEPCfgInfo, ClientEnable, 0, 1);
SHM_LAYOUT(FEPCfgInfo, LocalPort, 4, 4);
SHM_LAYOUT(FEPCfgInfo, ClientEnable1, 8, 1);
SHM_LAYOUT(FEPCfgInfo, ServerAddr1, 9, 64);
SHM_LAYOUT(FEPCfgInfo, ServerPort1, 76, 4);
SHM_LAYOUT(FEPCfgInfo, ClientEnable2, 80, 1);
SHM_LAYOUT(FEPCfgInfo, ServerAddr2, 81, 64);
SHM_LAYOUT(FEPCfgInfo, ServerPort2, 148, 4);
SHM_LAYOUT(FEPCfgInfo, ClientEnable3, 152, 1);
SHM_LAYOUT(FEPCfgInfo, ServerAddr3, 153, 64);
SHM_LAYOUT(FEPCfgInfo, ServerPort3, 220, 4);
SHM_LAYOUT(FEPCfgInfo, ClientEnable4, 224, 1);
SHM_LAYOUT(FEPCfgInfo, ServerAddr4, 225, 64);
SHM_LAYOUT(FEPCfgInfo, ServerPort4, 292, 4);
SHM_LAYOUT(FEPCfgInfo, SendMode, 296, 1);
SHM_LAYOUT(FEPCfgInfo, StartTime, 297, 20);
SHM_LAYOUT(FEPCfgInfo, EndTime, 317, 20);
static_assert(sizeof(FEPCfgInfo) == 337, "FEPCfgInfo size");

// ---------------------------------------------------------------------------
// Configuration record (segment key 3456)
// ---------------------------------------------------------------------------

// The station's whole set of user settings: loaded from ConfigSys.ini and
// ConfigUsr.ini at start-up, edited by the web side, applied by the
// configuration bridge, written back to the INI files on a save request.
// Members whose name is also a block type are declared with the struct
// keyword so that the type name keeps its meaning inside the record.
struct CorsConfigPara {
  char SerialNum[15];
  char HWVersion[9];
  char SWVersion[16];
  char SWDate[11];
  uint8_t Reserved_51[1];
  int32_t MACAddr[6];
  int32_t IPAddr[4];
  int32_t SubNetMask[4];
  int32_t GateWay[4];
  int32_t DnsServer1[4];
  int32_t DnsServer2[4];
  char DeviceName[16];
  LocalNet6Config LocalNet6;
  uint8_t AutoGetIP;
  uint8_t AutoGetIPV6;
  int32_t MTU;
  uint8_t Reserved_260[55];
  uint8_t Eth1AutoGetIP;
  int32_t Eth1IPAddr[4];
  int32_t Eth1SubNetMask[4];
  int32_t Eth1GateWay[4];
  int32_t Eth1DnsServer1[4];
  int32_t Eth1DnsServer2[4];
  char Eth1DeviceName[16];
  int32_t StationMode;
  char StationID[16];
  int32_t WorkMode;
  uint8_t Reserved_436[4];
  StationCoordinates StationPosition;
  uint8_t PPSEnable;
  uint8_t EventEnable;
  uint8_t ExtClkEnable;
  uint8_t Reserved_491[1];
  float PDOPLimit;
  int32_t MaskAngle;
  uint8_t MoothFunFlag;
  uint8_t Reserved_501[3];
  int32_t SateFreqTrack;
  RecUsrConfig RecUsr[5];
  struct EthUsr EthUsr[5];
  struct NtripServerUsr NtripServerUsr[5];
  struct NtripClientUsr NtripClientUsr;
  struct NtripCasterUsr NtripCasterUsr[2];
  int32_t HttpPort;
  int32_t FtpPort;
  tag_SerialPortConfig COM[2];
  AntennaConfig Antenna;
  PPPDialConfig PPPDial;
  uint8_t Reserved_11039[1];
  int32_t UserLogGroup;
  MailServiceConfig Mail;
  WifiCfg Wifi;
  uint8_t Reserved_11636[17];
  uint8_t satCtrlEnable;
  uint8_t SbasType;
  uint8_t Reserved_11655[1];
  HalvacoreCfgInfo Halvacore;
  uint8_t MQTTEnable;
  char MQTTHost[67];
  int32_t MQTTPort;
  char MQTTClientID[64];
  char MQTTUsername[64];
  char MQTTPassword[64];
  struct DeviceInfo DeviceInfo;
  int32_t FtpLoginMode;
  uint8_t PppNetEnable;
  uint8_t Reserved_12129[3];
  int32_t PppNetIpAddr[4];
  uint8_t Reserved_12148[4];
  PDXPCfgInfo PDXP[4];
  FEPCfgInfo FEP;
  uint8_t Reserved_13161[7];
};
SHM_LAYOUT(CorsConfigPara, SerialNum, 0, 15);
SHM_LAYOUT(CorsConfigPara, HWVersion, 15, 9);
SHM_LAYOUT(CorsConfigPara, SWVersion, 24, 16);
SHM_LAYOUT(CorsConfigPara, SWDate, 40, 11);
SHM_LAYOUT(CorsConfigPara, MACAddr, 52, 24);
SHM_LAYOUT(CorsConfigPara, IPAddr, 76, 16);
SHM_LAYOUT(CorsConfigPara, SubNetMask, 92, 16);
SHM_LAYOUT(CorsConfigPara, GateWay, 108, 16);
SHM_LAYOUT(CorsConfigPara, DnsServer1, 124, 16);
SHM_LAYOUT(CorsConfigPara, DnsServer2, 140, 16);
SHM_LAYOUT(CorsConfigPara, DeviceName, 156, 16);
SHM_LAYOUT(CorsConfigPara, LocalNet6, 172, 82);
SHM_LAYOUT(CorsConfigPara, AutoGetIP, 254, 1);
SHM_LAYOUT(CorsConfigPara, AutoGetIPV6, 255, 1);
SHM_LAYOUT(CorsConfigPara, MTU, 256, 4);
SHM_LAYOUT(CorsConfigPara, Reserved_260, 260, 55);
SHM_LAYOUT(CorsConfigPara, Eth1AutoGetIP, 315, 1);
SHM_LAYOUT(CorsConfigPara, Eth1IPAddr, 316, 16);
SHM_LAYOUT(CorsConfigPara, Eth1SubNetMask, 332, 16);
SHM_LAYOUT(CorsConfigPara, Eth1GateWay, 348, 16);
SHM_LAYOUT(CorsConfigPara, Eth1DnsServer1, 364, 16);
SHM_LAYOUT(CorsConfigPara, Eth1DnsServer2, 380, 16);
SHM_LAYOUT(CorsConfigPara, Eth1DeviceName, 396, 16);
SHM_LAYOUT(CorsConfigPara, StationMode, 412, 4);
SHM_LAYOUT(CorsConfigPara, StationID, 416, 16);
SHM_LAYOUT(CorsConfigPara, WorkMode, 432, 4);
SHM_LAYOUT(CorsConfigPara, StationPosition, 440, 48);
SHM_LAYOUT(CorsConfigPara, PPSEnable, 488, 1);
SHM_LAYOUT(CorsConfigPara, EventEnable, 489, 1);
SHM_LAYOUT(CorsConfigPara, ExtClkEnable, 490, 1);
SHM_LAYOUT(CorsConfigPara, PDOPLimit, 492, 4);
SHM_LAYOUT(CorsConfigPara, MaskAngle, 496, 4);
SHM_LAYOUT(CorsConfigPara, MoothFunFlag, 500, 1);
SHM_LAYOUT(CorsConfigPara, SateFreqTrack, 504, 4);
SHM_LAYOUT(CorsConfigPara, RecUsr, 508, 2320);
SHM_LAYOUT(CorsConfigPara, EthUsr, 2828, 3520);
SHM_LAYOUT(CorsConfigPara, NtripServerUsr, 6348, 3800);
SHM_LAYOUT(CorsConfigPara, NtripClientUsr, 10148, 136);
SHM_LAYOUT(CorsConfigPara, NtripCasterUsr, 10284, 80);
SHM_LAYOUT(CorsConfigPara, HttpPort, 10364, 4);
SHM_LAYOUT(CorsConfigPara, FtpPort, 10368, 4);
SHM_LAYOUT(CorsConfigPara, COM, 10372, 528);
SHM_LAYOUT(CorsConfigPara, Antenna, 10900, 40);
SHM_LAYOUT(CorsConfigPara, PPPDial, 10940, 99);
SHM_LAYOUT(CorsConfigPara, UserLogGroup, 11040, 4);
SHM_LAYOUT(CorsConfigPara, Mail, 11044, 364);
SHM_LAYOUT(CorsConfigPara, Wifi, 11408, 228);
SHM_LAYOUT(CorsConfigPara, Reserved_11636, 11636, 17);
SHM_LAYOUT(CorsConfigPara, satCtrlEnable, 11653, 1);
SHM_LAYOUT(CorsConfigPara, SbasType, 11654, 1);
SHM_LAYOUT(CorsConfigPara, Halvacore, 11656, 72);
SHM_LAYOUT(CorsConfigPara, MQTTEnable, 11728, 1);
SHM_LAYOUT(CorsConfigPara, MQTTHost, 11729, 67);
SHM_LAYOUT(CorsConfigPara, MQTTPort, 11796, 4);
SHM_LAYOUT(CorsConfigPara, MQTTClientID, 11800, 64);
SHM_LAYOUT(CorsConfigPara, MQTTUsername, 11864, 64);
SHM_LAYOUT(CorsConfigPara, MQTTPassword, 11928, 64);
SHM_LAYOUT(CorsConfigPara, DeviceInfo, 11992, 132);
SHM_LAYOUT(CorsConfigPara, FtpLoginMode, 12124, 4);
SHM_LAYOUT(CorsConfigPara, PppNetEnable, 12128, 1);
SHM_LAYOUT(CorsConfigPara, PppNetIpAddr, 12132, 16);
SHM_LAYOUT(CorsConfigPara, PDXP, 12152, 672);
SHM_LAYOUT(CorsConfigPara, FEP, 12824, 337);
SHM_LAYOUT(CorsConfigPara, Reserved_13161, 13161, 7);
static_assert(sizeof(CorsConfigPara) == ConfigShareMemory_Size, "CorsConfigPara size");
// Instances of the repeated blocks, as the accessors address them.
static_assert(offsetof(CorsConfigPara, RecUsr[4]) == 508 + 464 * 4, "recording user 5");
static_assert(offsetof(CorsConfigPara, RecUsr[0].rinexInfo) == 721, "rinexInfo of user 1 starts at an odd offset");
static_assert(offsetof(CorsConfigPara, EthUsr[4]) == 2828 + 704 * 4, "TCP/UDP user 5");
static_assert(offsetof(CorsConfigPara, NtripServerUsr[4]) == 6348 + 760 * 4, "NTRIP upload 5");
static_assert(offsetof(CorsConfigPara, NtripCasterUsr[1]) == 10324, "caster 2");
static_assert(offsetof(CorsConfigPara, COM[1]) == 10636, "serial port 2");
static_assert(offsetof(CorsConfigPara, PDXP[3]) == 12152 + 168 * 3, "PDXP output 4");
static_assert(offsetof(CorsConfigPara, DeviceInfo.Product_Branch) == 12056, "product branch");
static_assert(offsetof(CorsConfigPara, DeviceInfo.BeiDouOnly) == 12120, "BeiDou-only switch");

// ---------------------------------------------------------------------------
// Monitor record (segment key 4567)
// ---------------------------------------------------------------------------

// Status of the mobile modem.
struct EC20Status {
  uint8_t EC20sqValue;
  char EC20Name[8];
  char EC20IMEI[16];
  char EC20simIMSI[16];
  uint8_t EC20simStatus;
  uint8_t EC20netRegStatus;
  char EC20linkType[16];
  uint8_t EC20dialStatus;
  int32_t EC20IpAddr[4];
};
SHM_LAYOUT(EC20Status, EC20sqValue, 0, 1);
SHM_LAYOUT(EC20Status, EC20Name, 1, 8);
SHM_LAYOUT(EC20Status, EC20IMEI, 9, 16);
SHM_LAYOUT(EC20Status, EC20simIMSI, 25, 16);
SHM_LAYOUT(EC20Status, EC20simStatus, 41, 1);
SHM_LAYOUT(EC20Status, EC20netRegStatus, 42, 1);
SHM_LAYOUT(EC20Status, EC20linkType, 43, 16);
SHM_LAYOUT(EC20Status, EC20dialStatus, 59, 1);
SHM_LAYOUT(EC20Status, EC20IpAddr, 60, 16);
static_assert(sizeof(EC20Status) == 76, "EC20Status size");

constexpr int SourceTable_Lines = 200;
constexpr int SourceTable_LineWidth = 64;

// Live status for the web side, the current position, the NTRIP source table
// and the request bytes. A request byte is written 1 by the requester and
// answered by the serving station thread (MonitorRequestState below). The
// station never clears this record: it survives restarts of stationd and is
// zero only when the segment is new.
struct CorsMonitorPara {
  int32_t JavaStartState;
  int32_t Temperature;
  float BatteryVoltage;
  int32_t BatteryPower;
  int32_t PowerSupply;
  float IntAllSpace;
  float IntFreeSpace;
  float ExtAllSpace;
  float ExtFreeSpace;
  uint8_t ConfigIsSave;
  uint8_t WebReadMark;
  uint8_t WebClearMark;
  uint8_t EthLinkState;
  uint8_t CleanEphState;
  uint8_t ResumeState;
  uint8_t Restart;
  uint8_t Shutdown;
  uint8_t Reserved_44[1];
  uint8_t StartRecFlag[5];
  uint8_t RecStateFlag[5];
  uint8_t Reserved_55[5];
  uint8_t USBMassState;
  uint8_t FormatIntState;
  uint8_t FormatExtState;
  uint8_t GetCurPositionState;
  uint8_t StationIDState;
  uint8_t Reserved_65[7];
  StationCoordinates CurPosition;
  uint8_t StationState;
  uint8_t RoverState;
  uint8_t NtripClientState;
  uint8_t GetNtripSourceTable;
  char SourceTable[SourceTable_Lines][SourceTable_LineWidth];
  uint8_t NtripServerState[5];
  uint8_t NtripCasterState[2];
  uint8_t UpdateFirmware;
  uint8_t UpdatePanel;
  uint8_t UpdateOEM;
  char QBoardVersion[24];
  uint8_t CBUProgress;
  uint8_t Reserved_12959[1];
  int32_t RunTime;
  char UsrAccount[16];
  struct EC20Status EC20Status;
  uint8_t FTPTestFlag;
  char FTPTestHost[128];
  uint8_t FTPTestPort;
  char FTPTestUsername[128];
  char FTPTestPassword[128];
  uint8_t Reserved_13442[6];
};
SHM_LAYOUT(CorsMonitorPara, JavaStartState, 0, 4);
SHM_LAYOUT(CorsMonitorPara, Temperature, 4, 4);
SHM_LAYOUT(CorsMonitorPara, BatteryVoltage, 8, 4);
SHM_LAYOUT(CorsMonitorPara, BatteryPower, 12, 4);
SHM_LAYOUT(CorsMonitorPara, PowerSupply, 16, 4);
SHM_LAYOUT(CorsMonitorPara, IntAllSpace, 20, 4);
SHM_LAYOUT(CorsMonitorPara, IntFreeSpace, 24, 4);
SHM_LAYOUT(CorsMonitorPara, ExtAllSpace, 28, 4);
SHM_LAYOUT(CorsMonitorPara, ExtFreeSpace, 32, 4);
SHM_LAYOUT(CorsMonitorPara, ConfigIsSave, 36, 1);
SHM_LAYOUT(CorsMonitorPara, WebReadMark, 37, 1);
SHM_LAYOUT(CorsMonitorPara, WebClearMark, 38, 1);
SHM_LAYOUT(CorsMonitorPara, EthLinkState, 39, 1);
SHM_LAYOUT(CorsMonitorPara, CleanEphState, 40, 1);
SHM_LAYOUT(CorsMonitorPara, ResumeState, 41, 1);
SHM_LAYOUT(CorsMonitorPara, Restart, 42, 1);
SHM_LAYOUT(CorsMonitorPara, Shutdown, 43, 1);
SHM_LAYOUT(CorsMonitorPara, StartRecFlag, 45, 5);
SHM_LAYOUT(CorsMonitorPara, RecStateFlag, 50, 5);
SHM_LAYOUT(CorsMonitorPara, USBMassState, 60, 1);
SHM_LAYOUT(CorsMonitorPara, FormatIntState, 61, 1);
SHM_LAYOUT(CorsMonitorPara, FormatExtState, 62, 1);
SHM_LAYOUT(CorsMonitorPara, GetCurPositionState, 63, 1);
SHM_LAYOUT(CorsMonitorPara, StationIDState, 64, 1);
SHM_LAYOUT(CorsMonitorPara, CurPosition, 72, 48);
SHM_LAYOUT(CorsMonitorPara, StationState, 120, 1);
SHM_LAYOUT(CorsMonitorPara, RoverState, 121, 1);
SHM_LAYOUT(CorsMonitorPara, NtripClientState, 122, 1);
SHM_LAYOUT(CorsMonitorPara, GetNtripSourceTable, 123, 1);
SHM_LAYOUT(CorsMonitorPara, SourceTable, 124, 12800);
SHM_LAYOUT(CorsMonitorPara, NtripServerState, 12924, 5);
SHM_LAYOUT(CorsMonitorPara, NtripCasterState, 12929, 2);
SHM_LAYOUT(CorsMonitorPara, UpdateFirmware, 12931, 1);
SHM_LAYOUT(CorsMonitorPara, UpdatePanel, 12932, 1);
SHM_LAYOUT(CorsMonitorPara, UpdateOEM, 12933, 1);
SHM_LAYOUT(CorsMonitorPara, QBoardVersion, 12934, 24);
SHM_LAYOUT(CorsMonitorPara, CBUProgress, 12958, 1);
SHM_LAYOUT(CorsMonitorPara, RunTime, 12960, 4);
SHM_LAYOUT(CorsMonitorPara, UsrAccount, 12964, 16);
SHM_LAYOUT(CorsMonitorPara, EC20Status, 12980, 76);
SHM_LAYOUT(CorsMonitorPara, FTPTestFlag, 13056, 1);
SHM_LAYOUT(CorsMonitorPara, FTPTestHost, 13057, 128);
SHM_LAYOUT(CorsMonitorPara, FTPTestPort, 13185, 1);
SHM_LAYOUT(CorsMonitorPara, FTPTestUsername, 13186, 128);
SHM_LAYOUT(CorsMonitorPara, FTPTestPassword, 13314, 128);
SHM_LAYOUT(CorsMonitorPara, Reserved_13442, 13442, 6);
static_assert(sizeof(CorsMonitorPara) == MonitorShareMemory_Size, "CorsMonitorPara size");

// Values of the monitor record's request bytes. The requester writes
// Request; the serving thread answers Done or Failed, or Idle where it only
// clears the request. StationState and GetNtripSourceTable have values of
// their own; CBUProgress reads ProgressFailed after a failed upgrade.
namespace MonitorRequestState {
constexpr uint8_t Idle = 0;
constexpr uint8_t Request = 1;
constexpr uint8_t Done = 2;
constexpr uint8_t Failed = 3;
constexpr uint8_t StationStart = 1;    // StationState: web asks to start the base
constexpr uint8_t StationStarted = 2;
constexpr uint8_t StationStop = 3;     // StationState: web asks to stop the base
constexpr uint8_t StationStopped = 4;
constexpr uint8_t SourceTableFetched = 4;  // GetNtripSourceTable, before Done
constexpr uint8_t USBPresent = 2;      // USBMassState
constexpr uint8_t USBAbsent = 3;
constexpr uint8_t ProgressFailed = 255;
}  // namespace MonitorRequestState

// ---------------------------------------------------------------------------
// Blocks of the NMEA record
// ---------------------------------------------------------------------------

// Latest GGA position.
struct tga_Gga_Info {
  float Utc;  // hhmmss.ss as a number
  uint8_t Reserved_4[4];
  double Latitude;
  uint8_t Latdir;
  uint8_t Reserved_17[7];
  double Longitude;
  uint8_t Londir;
  uint8_t FixStatus;
  uint16_t FixSatellite;
  float Hdop;
  double Altitude;
  uint8_t AltUnit;
  uint8_t Reserved_49[3];
  float Undulation;
  uint8_t UndUnit;
  uint8_t Reserved_57[1];
  uint16_t Age;
  int32_t StationID;
  uint8_t Reserved_64[1];
  uint8_t Available;
  uint8_t Reserved_66[6];
};
SHM_LAYOUT(tga_Gga_Info, Utc, 0, 4);
SHM_LAYOUT(tga_Gga_Info, Latitude, 8, 8);
SHM_LAYOUT(tga_Gga_Info, Latdir, 16, 1);
SHM_LAYOUT(tga_Gga_Info, Longitude, 24, 8);
SHM_LAYOUT(tga_Gga_Info, Londir, 32, 1);
SHM_LAYOUT(tga_Gga_Info, FixStatus, 33, 1);
SHM_LAYOUT(tga_Gga_Info, FixSatellite, 34, 2);
SHM_LAYOUT(tga_Gga_Info, Hdop, 36, 4);
SHM_LAYOUT(tga_Gga_Info, Altitude, 40, 8);
SHM_LAYOUT(tga_Gga_Info, AltUnit, 48, 1);
SHM_LAYOUT(tga_Gga_Info, Undulation, 52, 4);
SHM_LAYOUT(tga_Gga_Info, UndUnit, 56, 1);
SHM_LAYOUT(tga_Gga_Info, Age, 58, 2);
SHM_LAYOUT(tga_Gga_Info, StationID, 60, 4);
SHM_LAYOUT(tga_Gga_Info, Available, 65, 1);
static_assert(sizeof(tga_Gga_Info) == 72, "tga_Gga_Info size");

// Date and time (no live writer).
struct tga_Zda_Info {
  float Utc;  // hhmmss.ss as a number
  uint8_t Day;
  uint8_t Month;
  uint16_t Year;
  uint8_t Reserved_8[1];
  uint8_t Available;
  uint8_t Reserved_10[2];
};
SHM_LAYOUT(tga_Zda_Info, Utc, 0, 4);
SHM_LAYOUT(tga_Zda_Info, Day, 4, 1);
SHM_LAYOUT(tga_Zda_Info, Month, 5, 1);
SHM_LAYOUT(tga_Zda_Info, Year, 6, 2);
SHM_LAYOUT(tga_Zda_Info, Available, 9, 1);
static_assert(sizeof(tga_Zda_Info) == 12, "tga_Zda_Info size");

// Body header of the board's satellite log (log 925), copied as received:
// byte k is byte k of the log body, HeaderLen bytes at most 64, the rest zero.
// Only the named positions are interpreted.
struct M925Header {
  uint8_t HeaderLen;
  uint8_t UsedSatNum;  // satellite records that follow, at most 64
  uint8_t Other_2[4];
  uint8_t SignalMask;  // bit k: every record carries signal block k + 1
  uint8_t Other_7[5];
  uint8_t DiffAge;
  uint8_t PDOP;
  uint8_t RMS;
  uint8_t CodeFlags;  // bit 6 selects the code type of all satellites
  double Position[3];
  float Values[4];
  uint8_t Other_56[3];
  uint8_t TrackSV;
  uint8_t Other_60[4];
};
SHM_LAYOUT(M925Header, HeaderLen, 0, 1);
SHM_LAYOUT(M925Header, UsedSatNum, 1, 1);
SHM_LAYOUT(M925Header, SignalMask, 6, 1);
SHM_LAYOUT(M925Header, DiffAge, 12, 1);
SHM_LAYOUT(M925Header, PDOP, 13, 1);
SHM_LAYOUT(M925Header, RMS, 14, 1);
SHM_LAYOUT(M925Header, CodeFlags, 15, 1);
SHM_LAYOUT(M925Header, Position, 16, 24);
SHM_LAYOUT(M925Header, Values, 40, 16);
SHM_LAYOUT(M925Header, TrackSV, 59, 1);
static_assert(sizeof(M925Header) == 64, "M925Header size");

// One satellite record of the satellite block. Signal blocks: byte 0
// tracking flags (odd = tracked), byte 1 C/N0 in dB-Hz, byte 2 residual,
// byte 3 further byte; a block absent from SignalMask is zero.
struct M925SatInfo {
  uint8_t Prn;  // unified satellite number (M925SatelliteOf); 0 = empty record
  uint8_t Reserved_1[1];
  uint16_t Azimuth;
  uint8_t Elevation;
  uint8_t Sig1[4];
  uint8_t Sig2[4];
  uint8_t Sig3[4];
  uint8_t Sig4[4];
  uint8_t Sig5[4];
  uint8_t Reserved_25[1];
  uint8_t AltBoc;  // Galileo (71 to 106): byte 2 of Sig1; else 0
  uint8_t Reserved_27[5];
  int32_t CodeType;  // 2 when bit 6 of CodeFlags is clear, else 0
};
SHM_LAYOUT(M925SatInfo, Prn, 0, 1);
SHM_LAYOUT(M925SatInfo, Azimuth, 2, 2);
SHM_LAYOUT(M925SatInfo, Elevation, 4, 1);
SHM_LAYOUT(M925SatInfo, Sig1, 5, 4);
SHM_LAYOUT(M925SatInfo, Sig2, 9, 4);
SHM_LAYOUT(M925SatInfo, Sig3, 13, 4);
SHM_LAYOUT(M925SatInfo, Sig4, 17, 4);
SHM_LAYOUT(M925SatInfo, Sig5, 21, 4);
SHM_LAYOUT(M925SatInfo, AltBoc, 26, 1);
SHM_LAYOUT(M925SatInfo, CodeType, 32, 4);
static_assert(sizeof(M925SatInfo) == 36, "M925SatInfo size");

constexpr int M925_MaxSatellites = 64;

// The satellite block, rewritten whole from one log-925 frame.
struct M925Message {
  uint16_t GpsWeek;
  uint8_t Reserved_2[2];
  uint32_t GpsMs;  // time of week, milliseconds
  M925Header Header;
  M925SatInfo Sat[M925_MaxSatellites];
};
SHM_LAYOUT(M925Message, GpsWeek, 0, 2);
SHM_LAYOUT(M925Message, GpsMs, 4, 4);
SHM_LAYOUT(M925Message, Header, 8, 64);
SHM_LAYOUT(M925Message, Sat, 72, 2304);
static_assert(sizeof(M925Message) == 2376, "M925Message size");

// Dilution of precision; Vdop reads 9999.0 when Pdop exceeds 1000.
struct PSRDOPParameter {
  float Gdop;
  float Pdop;
  float Hdop;
  float Htdop;
  float Tdop;
  float Vdop;
};
SHM_LAYOUT(PSRDOPParameter, Gdop, 0, 4);
SHM_LAYOUT(PSRDOPParameter, Pdop, 4, 4);
SHM_LAYOUT(PSRDOPParameter, Hdop, 8, 4);
SHM_LAYOUT(PSRDOPParameter, Htdop, 12, 4);
SHM_LAYOUT(PSRDOPParameter, Tdop, 16, 4);
SHM_LAYOUT(PSRDOPParameter, Vdop, 20, 4);
static_assert(sizeof(PSRDOPParameter) == 24, "PSRDOPParameter size");

// Velocity (no live writer).
struct SpeedParameter {
  float EastSpeed;
  float NorthSpeed;
  float HighSpeed;
};
SHM_LAYOUT(SpeedParameter, EastSpeed, 0, 4);
SHM_LAYOUT(SpeedParameter, NorthSpeed, 4, 4);
SHM_LAYOUT(SpeedParameter, HighSpeed, 8, 4);
static_assert(sizeof(SpeedParameter) == 12, "SpeedParameter size");

// Cartesian position (no live writer).
struct XYZCoordinate {
  double X;
  double Y;
  double Z;
  int32_t Available;
  uint8_t Reserved_28[4];
};
SHM_LAYOUT(XYZCoordinate, X, 0, 8);
SHM_LAYOUT(XYZCoordinate, Y, 8, 8);
SHM_LAYOUT(XYZCoordinate, Z, 16, 8);
SHM_LAYOUT(XYZCoordinate, Available, 24, 4);
static_assert(sizeof(XYZCoordinate) == 32, "XYZCoordinate size");

// Precision figures; Available holds the precision class 1 to 4.
struct PreCisionParameter {
  float Hprecision;
  float Eprecision;
  float Sprecision;
  float Tprecision;
  float Cprecision;
  float Mprecision;
  int32_t Available;
};
SHM_LAYOUT(PreCisionParameter, Hprecision, 0, 4);
SHM_LAYOUT(PreCisionParameter, Eprecision, 4, 4);
SHM_LAYOUT(PreCisionParameter, Sprecision, 8, 4);
SHM_LAYOUT(PreCisionParameter, Tprecision, 12, 4);
SHM_LAYOUT(PreCisionParameter, Cprecision, 16, 4);
SHM_LAYOUT(PreCisionParameter, Mprecision, 20, 4);
SHM_LAYOUT(PreCisionParameter, Available, 24, 4);
static_assert(sizeof(PreCisionParameter) == 28, "PreCisionParameter size");

// First-signal observations per satellite record: slot i belongs to
// M925Message::Sat[i]; 0 when the satellite has no valid observation.
struct ObsDataParameter {
  double Pseudorange[M925_MaxSatellites];   // metres
  double CarrierPhase[M925_MaxSatellites];  // cycles
};
SHM_LAYOUT(ObsDataParameter, Pseudorange, 0, 512);
SHM_LAYOUT(ObsDataParameter, CarrierPhase, 512, 512);
static_assert(sizeof(ObsDataParameter) == 1024, "ObsDataParameter size");

// ---------------------------------------------------------------------------
// NMEA record (segment key 2345)
// ---------------------------------------------------------------------------

// Live navigation state, rewritten about once a second by the station's
// status writers. GgaMsg, Zda, the GSA and GSV texts, Speed and XYZ have no
// live writer. Not cleared when stationd restarts.
struct NmeaInfo {
  tga_Gga_Info Gga;
  char GgaMsg[200];
  tga_Zda_Info Zda;
  char GpsGsa[40];
  char SbasGsa[40];
  char GloGsa[40];
  char Bd2Gsa[40];
  char GpsGsv[202];
  char Bd2Gsv[202];
  char GloGsv[202];
  uint8_t Reserved_1050[6];
  M925Message M925;
  PSRDOPParameter PSRDOP;
  SpeedParameter Speed;
  uint8_t Reserved_3468[4];
  XYZCoordinate XYZ;
  uint8_t VisibleSatNum[6];  // per-system visible-satellite counts
  uint8_t Reserved_3510[2];
  PreCisionParameter PreCision;
  uint8_t Reserved_3540[4];
  ObsDataParameter ObsData;
};
SHM_LAYOUT(NmeaInfo, Gga, 0, 72);
SHM_LAYOUT(NmeaInfo, GgaMsg, 72, 200);
SHM_LAYOUT(NmeaInfo, Zda, 272, 12);
SHM_LAYOUT(NmeaInfo, GpsGsa, 284, 40);
SHM_LAYOUT(NmeaInfo, SbasGsa, 324, 40);
SHM_LAYOUT(NmeaInfo, GloGsa, 364, 40);
SHM_LAYOUT(NmeaInfo, Bd2Gsa, 404, 40);
SHM_LAYOUT(NmeaInfo, GpsGsv, 444, 202);
SHM_LAYOUT(NmeaInfo, Bd2Gsv, 646, 202);
SHM_LAYOUT(NmeaInfo, GloGsv, 848, 202);
SHM_LAYOUT(NmeaInfo, M925, 1056, 2376);
SHM_LAYOUT(NmeaInfo, PSRDOP, 3432, 24);
SHM_LAYOUT(NmeaInfo, Speed, 3456, 12);
SHM_LAYOUT(NmeaInfo, XYZ, 3472, 32);
SHM_LAYOUT(NmeaInfo, VisibleSatNum, 3504, 6);
SHM_LAYOUT(NmeaInfo, PreCision, 3512, 28);
SHM_LAYOUT(NmeaInfo, ObsData, 3544, 1024);
static_assert(sizeof(NmeaInfo) == NmeaInfoShareMemory_Size, "NmeaInfo size");
static_assert(offsetof(NmeaInfo, M925.Header.UsedSatNum) == 1065, "used satellites");
static_assert(offsetof(NmeaInfo, M925.Header.PDOP) == 1077, "one-byte PDOP");

// ---------------------------------------------------------------------------
// Satellite numbering of the satellite block
// ---------------------------------------------------------------------------

// A unified satellite number as the web side reads it: the system letter
// ('G' GPS, 'R' GLONASS, 'E' Galileo, 'S' SBAS, 'J' QZSS, 'C' BeiDou) and
// the in-system number, shown as "%c%d". Letter 0: not a satellite (the
// record is skipped). The station's own numbering functions in the GNSS
// message model keep slightly different range ends; both tables are meant.
struct M925Satellite {
  char Letter;
  int Number;
};

constexpr M925Satellite M925SatelliteOf(unsigned prn) {
  if (prn >= 1 && prn <= 32) return {'G', static_cast<int>(prn)};
  if (prn >= 38 && prn <= 61) return {'R', static_cast<int>(prn) - 37};
  if (prn >= 71 && prn <= 107) return {'E', static_cast<int>(prn) - 70};
  if (prn >= 120 && prn <= 130) return {'S', static_cast<int>(prn)};
  if (prn >= 131 && prn <= 140) return {'J', static_cast<int>(prn) - 130};
  if (prn >= 141 && prn <= 203) return {'C', static_cast<int>(prn) - 140};
  if (prn >= 213 && prn <= 222) return {'J', static_cast<int>(prn) - 212};
  return {0, 0};
}

#undef SHM_LAYOUT
