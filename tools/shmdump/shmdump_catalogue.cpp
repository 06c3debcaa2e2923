/*
 * Describes the byte layout of the configuration, monitor and NMEA records as constant tables,
 * prints records through them and sets single fields by name. A table lists a struct's members
 * with offset, kind, width and count, and a Block row points to the table of a nested struct, so a
 * record forms a tree. ShmDumpRecord walks down that tree and builds paths such as Name[i].Member
 * as it goes; ShmSetField takes such a path apart and descends the same tree to one field. Both
 * work on a buffer the caller owns, which must hold at least table.Size bytes, and keep nothing
 * between calls.
 */
#include "shmdump_catalogue.h"

#include "shm.h"
#include "sim_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// Maps a number's C++ type to its field kind. The primary template has no definition, so NUM on a
// member of a type not listed here (int64_t, say) stops the build instead of giving the field a
// wrong kind.
template <class T> struct Leaf;
template <> struct Leaf<uint8_t> { static constexpr ShmFieldKind Kind = ShmFieldKind::U8; };
template <> struct Leaf<uint16_t> { static constexpr ShmFieldKind Kind = ShmFieldKind::U16; };
template <> struct Leaf<int32_t> { static constexpr ShmFieldKind Kind = ShmFieldKind::I32; };
template <> struct Leaf<uint32_t> { static constexpr ShmFieldKind Kind = ShmFieldKind::U32; };
template <> struct Leaf<float> { static constexpr ShmFieldKind Kind = ShmFieldKind::F32; };
template <> struct Leaf<double> { static constexpr ShmFieldKind Kind = ShmFieldKind::F64; };

// A member's element type and element count (1 for a single value).
template <class T> struct Shape {
  using Element = T;
  static constexpr std::size_t Count = 1;
};
// Strips one array dimension only: uint32_t[4] gives element uint32_t and count 4. A
// two-dimensional number array would leave an array as its element, which has no Leaf, so NUM does
// not compile for it.
template <class T, std::size_t N> struct Shape<T[N]> {
  using Element = T;
  static constexpr std::size_t Count = N;
};

// A text member: one text of width N, or M lines of width N.
template <class T> struct TextShape;
template <std::size_t N> struct TextShape<char[N]> {
  static constexpr std::size_t Width = N;
  static constexpr std::size_t Count = 1;
};
// The outer dimension is the number of texts and the inner one the bytes of each: char[3][20]
// gives width 20 and count 3. A member that is not made of char matches neither form and does not
// compile as a text.
template <std::size_t M, std::size_t N> struct TextShape<char[M][N]> {
  static constexpr std::size_t Width = N;
  static constexpr std::size_t Count = M;
};

// Takes the field array by reference so that N is deduced and the row count follows the array when
// rows are added. The result keeps a pointer to the array, so the array must have static storage,
// as the namespace-scope ones here do.
template <std::size_t N>
constexpr ShmBlockTable Table(const char* name, std::size_t size, const ShmField (&fields)[N]) {
  return {name, size, fields, N};
}

}  // namespace

// The member's own name becomes the path component, so renaming a struct member changes what users
// type and see. Offset, width and count come from the compiler's layout: a uint16_t[3] member at
// offset 10 gives offset 10, width 2 and count 3.
#define NUM(T, m)                                                                              \
  ShmField{#m, offsetof(T, m), Leaf<Shape<decltype(T::m)>::Element>::Kind,                    \
           sizeof(Shape<decltype(T::m)>::Element), Shape<decltype(T::m)>::Count, nullptr}
// Text and Secret share one layout and are written the same way; the kind changes only how the
// value is printed.
#define TEXT_AS(kind, T, m) \
  ShmField{#m, offsetof(T, m), kind, TextShape<decltype(T::m)>::Width, TextShape<decltype(T::m)>::Count, nullptr}
#define TEXT(T, m) TEXT_AS(ShmFieldKind::Text, T, m)
#define SECRET(T, m) TEXT_AS(ShmFieldKind::Secret, T, m)
// One byte that prints as its number and the satellite it stands for. Width and count are fixed at
// 1, so it suits one-byte members only.
#define SATNUM(T, m) ShmField{#m, offsetof(T, m), ShmFieldKind::SatNumber, 1, 1, nullptr}
// Covers the whole member as one run of bytes with count 1, even when it is an array. Such a field
// is printed only if some byte is not zero, and ShmSetField refuses to write it.
#define RESERVED(T, m) ShmField{#m, offsetof(T, m), ShmFieldKind::Reserved, sizeof(T::m), 1, nullptr}
// The struct's name is what the "no field ... in ..." message shows, and sizeof gives the number
// of bytes a buffer for this table must hold.
#define TABLE(T, fields) Table(#T, sizeof(T), fields)
// Width is the size of one element and so the step from one element to the next. The table passed
// in must be the one for the member's own struct type, because its offsets are added to the start
// of each element. Its address is stored, so it must already be declared.
#define BLOCK(T, m, table)                                                                  \
  ShmField{#m, offsetof(T, m), ShmFieldKind::Block, sizeof(Shape<decltype(T::m)>::Element), \
           Shape<decltype(T::m)>::Count, &(table)}

namespace {

// ----- configuration record -----

constexpr ShmField kLocalNet6[] = {
    NUM(LocalNet6Config, IPV6Addr),   NUM(LocalNet6Config, MaskLen),    RESERVED(LocalNet6Config, Reserved_17),
    NUM(LocalNet6Config, GateWay),    NUM(LocalNet6Config, DnsServer1), NUM(LocalNet6Config, DnsServer2),
    TEXT(LocalNet6Config, DeviceName),
};
constexpr ShmBlockTable kLocalNet6Table = TABLE(LocalNet6Config, kLocalNet6);

// Shared by two records: StationPosition in the configuration and CurPosition in the monitor
// record. A row changed here changes the output and the accepted paths of both.
constexpr ShmField kCoordinates[] = {
    NUM(StationCoordinates, Longitude),    NUM(StationCoordinates, LonDirection),
    RESERVED(StationCoordinates, Reserved_9), NUM(StationCoordinates, Latitude),
    NUM(StationCoordinates, LatDirection), RESERVED(StationCoordinates, Reserved_25),
    NUM(StationCoordinates, Elevation),    NUM(StationCoordinates, Available),
    RESERVED(StationCoordinates, Reserved_41),
};
constexpr ShmBlockTable kCoordinatesTable =
    TABLE(StationCoordinates, kCoordinates);

constexpr ShmField kSampleInterval[] = {
    NUM(SampleInterval, rtcm), NUM(SampleInterval, rawData), RESERVED(SampleInterval, Reserved_24),
    NUM(SampleInterval, nmea), RESERVED(SampleInterval, Reserved_64), NUM(SampleInterval, PWV),
    NUM(SampleInterval, Iono150),
};
constexpr ShmBlockTable kSampleIntervalTable =
    TABLE(SampleInterval, kSampleInterval);

constexpr ShmField kRinexHeader[] = {
    NUM(RinexHeaderInfo, compress), TEXT(RinexHeaderInfo, ObserverName), TEXT(RinexHeaderInfo, AgencyName),
};
constexpr ShmBlockTable kRinexHeaderTable =
    TABLE(RinexHeaderInfo, kRinexHeader);

// PassWord is a SECRET row, so a dump shows how long it is but not what it says. A new credential
// member needs the same macro, since TEXT would print it in full.
constexpr ShmField kRecFtp[] = {
    NUM(RecUsrFtpConfig, Enable),         TEXT(RecUsrFtpConfig, FtpServerAddr), RESERVED(RecUsrFtpConfig, Reserved_65),
    NUM(RecUsrFtpConfig, FtpServerPort),  TEXT(RecUsrFtpConfig, UsrName),       SECRET(RecUsrFtpConfig, PassWord),
    TEXT(RecUsrFtpConfig, RemotePath),
};
constexpr ShmBlockTable kRecFtpTable = TABLE(RecUsrFtpConfig, kRecFtp);

constexpr ShmField kRecSchedule[] = {
    NUM(RecSchedule, scheduleType), NUM(RecSchedule, File_Interval),      NUM(RecSchedule, startTime),
    NUM(RecSchedule, duration_s),   NUM(RecSchedule, startTime_in_day_s),
};
constexpr ShmBlockTable kRecScheduleTable = TABLE(RecSchedule, kRecSchedule);

constexpr ShmField kRecUsr[] = {
    NUM(RecUsrConfig, index),
    NUM(RecUsrConfig, Available),
    NUM(RecUsrConfig, RecDevice),
    NUM(RecUsrConfig, FileType),
    NUM(RecUsrConfig, childType),
    TEXT(RecUsrConfig, RecName),
    RESERVED(RecUsrConfig, Reserved_22),
    NUM(RecUsrConfig, FileRecInterval),
    BLOCK(RecUsrConfig, sampleIntl, kSampleIntervalTable),
    NUM(RecUsrConfig, RecMaxSpace),
    NUM(RecUsrConfig, RecFreeSpace),
    NUM(RecUsrConfig, RecCircular),
    BLOCK(RecUsrConfig, rinexInfo, kRinexHeaderTable),
    RESERVED(RecUsrConfig, Reserved_274),
    BLOCK(RecUsrConfig, RecPushConfig, kRecFtpTable),
    BLOCK(RecUsrConfig, schedule, kRecScheduleTable),
};
constexpr ShmBlockTable kRecUsrTable = TABLE(RecUsrConfig, kRecUsr);

// Used by both EthUsr (as tcpTransCfg) and NtripServerUsr (as transCfg), so the same member names
// appear under two different paths.
constexpr ShmField kTransCfg[] = {
    NUM(TransCfg, dataType),       NUM(TransCfg, diffType),    NUM(TransCfg, rtcmType),
    NUM(TransCfg, cmrType),        NUM(TransCfg, rtcmMSM4),    NUM(TransCfg, rtcmMSM5),
    NUM(TransCfg, rtcmMSM6),       NUM(TransCfg, rtcmMSM7),    NUM(TransCfg, rtcmEph),
    NUM(TransCfg, rtcmLoc),        NUM(TransCfg, rtcm2X),      NUM(TransCfg, rtcmCMR),
    NUM(TransCfg, rtcmCMRP),       NUM(TransCfg, rawInterval), NUM(TransCfg, nmeaInterval),
    NUM(TransCfg, timingInterval), NUM(TransCfg, rtcmVersion), RESERVED(TransCfg, Reserved_469),
    NUM(TransCfg, rtcm30Loc),      NUM(TransCfg, rtcm30EPH),   NUM(TransCfg, rtcm30MSM),
    NUM(TransCfg, Iono),
};
constexpr ShmBlockTable kTransCfgTable = TABLE(TransCfg, kTransCfg);

constexpr ShmField kEthUsr[] = {
    NUM(EthUsr, index),      NUM(EthUsr, Available),  RESERVED(EthUsr, Reserved_2),
    NUM(EthUsr, WorkMode),   NUM(EthUsr, ServerPort), TEXT(EthUsr, ServerAddr),
    NUM(EthUsr, LocalPort),  BLOCK(EthUsr, tcpTransCfg, kTransCfgTable),
};
constexpr ShmBlockTable kEthUsrTable = TABLE(EthUsr, kEthUsr);

constexpr ShmField kNtripServer[] = {
    NUM(NtripServerUsr, index),      NUM(NtripServerUsr, ServerEnable), NUM(NtripServerUsr, NtripVersion),
    NUM(NtripServerUsr, EagleMode),  TEXT(NtripServerUsr, CasterAddr),  NUM(NtripServerUsr, CasterPort),
    TEXT(NtripServerUsr, UserName),  SECRET(NtripServerUsr, UserPwd),   TEXT(NtripServerUsr, MountPoint),
    BLOCK(NtripServerUsr, transCfg, kTransCfgTable),
};
constexpr ShmBlockTable kNtripServerTable = TABLE(NtripServerUsr, kNtripServer);

constexpr ShmField kNtripClient[] = {
    NUM(NtripClientUsr, ClientEnable), NUM(NtripClientUsr, ClientVersion), TEXT(NtripClientUsr, CasterAddr),
    RESERVED(NtripClientUsr, Reserved_66), NUM(NtripClientUsr, ServerPort), TEXT(NtripClientUsr, UserName),
    SECRET(NtripClientUsr, UserPwd),   TEXT(NtripClientUsr, MountPoint),
};
constexpr ShmBlockTable kNtripClientTable = TABLE(NtripClientUsr, kNtripClient);

constexpr ShmField kNtripCaster[] = {
    NUM(NtripCasterUsr, ClientEnable), RESERVED(NtripCasterUsr, Reserved_1), NUM(NtripCasterUsr, CasterPort),
    TEXT(NtripCasterUsr, UserName),    SECRET(NtripCasterUsr, UserPwd),
};
constexpr ShmBlockTable kNtripCasterTable = TABLE(NtripCasterUsr, kNtripCaster);

constexpr ShmField kSerialPort[] = {
    NUM(tag_SerialPortConfig, Baudrate),           NUM(tag_SerialPortConfig, Verify),
    RESERVED(tag_SerialPortConfig, Reserved_5),    NUM(tag_SerialPortConfig, DataStreamTypeGroup),
    NUM(tag_SerialPortConfig, Available),          NUM(tag_SerialPortConfig, DiffType),
    RESERVED(tag_SerialPortConfig, Reserved_14),   NUM(tag_SerialPortConfig, DiffGroup),
    NUM(tag_SerialPortConfig, RawDataInterval),    NUM(tag_SerialPortConfig, RTCM23DiffInterval),
    NUM(tag_SerialPortConfig, RTCM30DiffInterval), NUM(tag_SerialPortConfig, RTCM32DiffInterval),
    NUM(tag_SerialPortConfig, CMRDiffInterval),    NUM(tag_SerialPortConfig, NemaGroup),
    NUM(tag_SerialPortConfig, NemaInterval),       NUM(tag_SerialPortConfig, EphGroup),
    NUM(tag_SerialPortConfig, EphInterval),        NUM(tag_SerialPortConfig, AgnssGroup),
    NUM(tag_SerialPortConfig, AgnssDataInterval),  NUM(tag_SerialPortConfig, Rangecmpb2Interval),
    NUM(tag_SerialPortConfig, RawGroup),           NUM(tag_SerialPortConfig, InterfaceMode),
};
constexpr ShmBlockTable kSerialPortTable =
    TABLE(tag_SerialPortConfig, kSerialPort);

constexpr ShmField kAntenna[] = {
    TEXT(AntennaConfig, RinexName),     TEXT(AntennaConfig, CurAntType), RESERVED(AntennaConfig, Reserved_31),
    NUM(AntennaConfig, High),           NUM(AntennaConfig, MeasurementType), RESERVED(AntennaConfig, Reserved_37),
};
constexpr ShmBlockTable kAntennaTable = TABLE(AntennaConfig, kAntenna);

constexpr ShmField kPPPDial[] = {
    NUM(PPPDialConfig, Enable), NUM(PPPDialConfig, AutoReboot),  NUM(PPPDialConfig, OperatorLable),
    TEXT(PPPDialConfig, APN),   TEXT(PPPDialConfig, UserName),   SECRET(PPPDialConfig, PassWord),
};
constexpr ShmBlockTable kPPPDialTable = TABLE(PPPDialConfig, kPPPDial);

constexpr ShmField kMail[] = {
    NUM(MailServiceConfig, Enable),      TEXT(MailServiceConfig, MailServerAddress),
    RESERVED(MailServiceConfig, Reserved_65), NUM(MailServiceConfig, ServerPort),
    TEXT(MailServiceConfig, MailFrom),   SECRET(MailServiceConfig, MailPwd),
    TEXT(MailServiceConfig, Mail2Usr1),  TEXT(MailServiceConfig, Mail2Usr2),
    TEXT(MailServiceConfig, Mail2Usr3),  NUM(MailServiceConfig, MailContent),
};
constexpr ShmBlockTable kMailTable = TABLE(MailServiceConfig, kMail);

// Three members hold passwords and are hidden in dumps: passWord, WifiStaPassw and
// WifiStaVApPassw. The network names beside them are plain texts and are printed.
constexpr ShmField kWifi[] = {
    NUM(WifiCfg, workMode),      RESERVED(WifiCfg, Reserved_1), NUM(WifiCfg, MACAddr),
    TEXT(WifiCfg, localSSID),    SECRET(WifiCfg, passWord),     NUM(WifiCfg, ipAddr),
    NUM(WifiCfg, WifiStaDhcp),   TEXT(WifiCfg, WifiStaSsid),    SECRET(WifiCfg, WifiStaPassw),
    NUM(WifiCfg, WifiStaIp),     NUM(WifiCfg, WifiStaMask),     NUM(WifiCfg, WifiStaGW),
    NUM(WifiCfg, WifiStaIsVAp),  RESERVED(WifiCfg, Reserved_193), SECRET(WifiCfg, WifiStaVApPassw),
    NUM(WifiCfg, WifiStaVApIP),
};
constexpr ShmBlockTable kWifiTable = TABLE(WifiCfg, kWifi);

constexpr ShmField kHalvacore[] = {
    NUM(HalvacoreCfgInfo, enable), TEXT(HalvacoreCfgInfo, ServerIP), NUM(HalvacoreCfgInfo, ServerPort),
};
constexpr ShmBlockTable kHalvacoreTable =
    TABLE(HalvacoreCfgInfo, kHalvacore);

constexpr ShmField kDeviceInfo[] = {
    TEXT(DeviceInfo, Product), TEXT(DeviceInfo, Product_Branch), NUM(DeviceInfo, BeiDouOnly),
};
constexpr ShmBlockTable kDeviceInfoTable = TABLE(DeviceInfo, kDeviceInfo);

constexpr ShmField kPDXP[] = {
    RESERVED(PDXPCfgInfo, Reserved_0),   NUM(PDXPCfgInfo, ClientEnable),  RESERVED(PDXPCfgInfo, Reserved_2),
    NUM(PDXPCfgInfo, LocalPort),         TEXT(PDXPCfgInfo, ServerAddr),   NUM(PDXPCfgInfo, ServerPort),
    NUM(PDXPCfgInfo, GroupBroad),        TEXT(PDXPCfgInfo, VER),          TEXT(PDXPCfgInfo, MID),
    TEXT(PDXPCfgInfo, SID),              TEXT(PDXPCfgInfo, DID),          TEXT(PDXPCfgInfo, FLAG),
    RESERVED(PDXPCfgInfo, Reserved_127), NUM(PDXPCfgInfo, timeInterval),  RESERVED(PDXPCfgInfo, Reserved_132),
    NUM(PDXPCfgInfo, rangeInterval),     NUM(PDXPCfgInfo, ephemInterval), NUM(PDXPCfgInfo, xyzInterval),
    NUM(PDXPCfgInfo, meteoInterval),     RESERVED(PDXPCfgInfo, Reserved_164),
};
constexpr ShmBlockTable kPDXPTable = TABLE(PDXPCfgInfo, kPDXP);

constexpr ShmField kFEP[] = {
    NUM(FEPCfgInfo, ClientEnable),       RESERVED(FEPCfgInfo, Reserved_1),  NUM(FEPCfgInfo, LocalPort),
    NUM(FEPCfgInfo, ClientEnable1),      TEXT(FEPCfgInfo, ServerAddr1),     RESERVED(FEPCfgInfo, Reserved_73),
    NUM(FEPCfgInfo, ServerPort1),        NUM(FEPCfgInfo, ClientEnable2),    TEXT(FEPCfgInfo, ServerAddr2),
    RESERVED(FEPCfgInfo, Reserved_145),  NUM(FEPCfgInfo, ServerPort2),      NUM(FEPCfgInfo, ClientEnable3),
    TEXT(FEPCfgInfo, ServerAddr3),       RESERVED(FEPCfgInfo, Reserved_217), NUM(FEPCfgInfo, ServerPort3),
    NUM(FEPCfgInfo, ClientEnable4),      TEXT(FEPCfgInfo, ServerAddr4),     RESERVED(FEPCfgInfo, Reserved_289),
    NUM(FEPCfgInfo, ServerPort4),        NUM(FEPCfgInfo, SendMode),         TEXT(FEPCfgInfo, StartTime),
    TEXT(FEPCfgInfo, EndTime),
};
constexpr ShmBlockTable kFEPTable = TABLE(FEPCfgInfo, kFEP);

// The order of the rows is the order of the printed lines; writes look fields up by name and do
// not depend on it. Names that start alike can be picked with one prefix: "MQTT" selects the six
// MQTT rows, and "Station" selects StationMode, StationID and all lines below StationPosition.
constexpr ShmField kConfig[] = {
    TEXT(CorsConfigPara, SerialNum),
    TEXT(CorsConfigPara, HWVersion),
    TEXT(CorsConfigPara, SWVersion),
    TEXT(CorsConfigPara, SWDate),
    RESERVED(CorsConfigPara, Reserved_51),
    NUM(CorsConfigPara, MACAddr),
    NUM(CorsConfigPara, IPAddr),
    NUM(CorsConfigPara, SubNetMask),
    NUM(CorsConfigPara, GateWay),
    NUM(CorsConfigPara, DnsServer1),
    NUM(CorsConfigPara, DnsServer2),
    TEXT(CorsConfigPara, DeviceName),
    BLOCK(CorsConfigPara, LocalNet6, kLocalNet6Table),
    NUM(CorsConfigPara, AutoGetIP),
    NUM(CorsConfigPara, AutoGetIPV6),
    NUM(CorsConfigPara, MTU),
    RESERVED(CorsConfigPara, Reserved_260),
    NUM(CorsConfigPara, Eth1AutoGetIP),
    NUM(CorsConfigPara, Eth1IPAddr),
    NUM(CorsConfigPara, Eth1SubNetMask),
    NUM(CorsConfigPara, Eth1GateWay),
    NUM(CorsConfigPara, Eth1DnsServer1),
    NUM(CorsConfigPara, Eth1DnsServer2),
    TEXT(CorsConfigPara, Eth1DeviceName),
    NUM(CorsConfigPara, StationMode),
    TEXT(CorsConfigPara, StationID),
    NUM(CorsConfigPara, WorkMode),
    RESERVED(CorsConfigPara, Reserved_436),
    BLOCK(CorsConfigPara, StationPosition, kCoordinatesTable),
    NUM(CorsConfigPara, PPSEnable),
    NUM(CorsConfigPara, EventEnable),
    NUM(CorsConfigPara, ExtClkEnable),
    RESERVED(CorsConfigPara, Reserved_491),
    NUM(CorsConfigPara, PDOPLimit),
    NUM(CorsConfigPara, MaskAngle),
    NUM(CorsConfigPara, MoothFunFlag),
    RESERVED(CorsConfigPara, Reserved_501),
    NUM(CorsConfigPara, SateFreqTrack),
    BLOCK(CorsConfigPara, RecUsr, kRecUsrTable),
    BLOCK(CorsConfigPara, EthUsr, kEthUsrTable),
    BLOCK(CorsConfigPara, NtripServerUsr, kNtripServerTable),
    BLOCK(CorsConfigPara, NtripClientUsr, kNtripClientTable),
    BLOCK(CorsConfigPara, NtripCasterUsr, kNtripCasterTable),
    NUM(CorsConfigPara, HttpPort),
    NUM(CorsConfigPara, FtpPort),
    BLOCK(CorsConfigPara, COM, kSerialPortTable),
    BLOCK(CorsConfigPara, Antenna, kAntennaTable),
    BLOCK(CorsConfigPara, PPPDial, kPPPDialTable),
    RESERVED(CorsConfigPara, Reserved_11039),
    NUM(CorsConfigPara, UserLogGroup),
    BLOCK(CorsConfigPara, Mail, kMailTable),
    BLOCK(CorsConfigPara, Wifi, kWifiTable),
    RESERVED(CorsConfigPara, Reserved_11636),
    NUM(CorsConfigPara, satCtrlEnable),
    NUM(CorsConfigPara, SbasType),
    RESERVED(CorsConfigPara, Reserved_11655),
    BLOCK(CorsConfigPara, Halvacore, kHalvacoreTable),
    NUM(CorsConfigPara, MQTTEnable),
    TEXT(CorsConfigPara, MQTTHost),
    NUM(CorsConfigPara, MQTTPort),
    TEXT(CorsConfigPara, MQTTClientID),
    TEXT(CorsConfigPara, MQTTUsername),
    SECRET(CorsConfigPara, MQTTPassword),
    BLOCK(CorsConfigPara, DeviceInfo, kDeviceInfoTable),
    NUM(CorsConfigPara, FtpLoginMode),
    NUM(CorsConfigPara, PppNetEnable),
    RESERVED(CorsConfigPara, Reserved_12129),
    NUM(CorsConfigPara, PppNetIpAddr),
    RESERVED(CorsConfigPara, Reserved_12148),
    BLOCK(CorsConfigPara, PDXP, kPDXPTable),
    BLOCK(CorsConfigPara, FEP, kFEPTable),
    RESERVED(CorsConfigPara, Reserved_13161),
};
constexpr ShmBlockTable kConfigTable = TABLE(CorsConfigPara, kConfig);

// ----- monitor record -----

constexpr ShmField kEC20[] = {
    NUM(EC20Status, EC20sqValue),     TEXT(EC20Status, EC20Name),         TEXT(EC20Status, EC20IMEI),
    TEXT(EC20Status, EC20simIMSI),    NUM(EC20Status, EC20simStatus),     NUM(EC20Status, EC20netRegStatus),
    TEXT(EC20Status, EC20linkType),   NUM(EC20Status, EC20dialStatus),    NUM(EC20Status, EC20IpAddr),
};
constexpr ShmBlockTable kEC20Table = TABLE(EC20Status, kEC20);

// The top level of the monitor record. Most rows are plain numbers or number arrays; the position
// and EC20Status rows lead to nested tables, and FTPTestPassword is the one row here whose text is
// hidden.
constexpr ShmField kMonitor[] = {
    NUM(CorsMonitorPara, JavaStartState),
    NUM(CorsMonitorPara, Temperature),
    NUM(CorsMonitorPara, BatteryVoltage),
    NUM(CorsMonitorPara, BatteryPower),
    NUM(CorsMonitorPara, PowerSupply),
    NUM(CorsMonitorPara, IntAllSpace),
    NUM(CorsMonitorPara, IntFreeSpace),
    NUM(CorsMonitorPara, ExtAllSpace),
    NUM(CorsMonitorPara, ExtFreeSpace),
    NUM(CorsMonitorPara, ConfigIsSave),
    NUM(CorsMonitorPara, WebReadMark),
    NUM(CorsMonitorPara, WebClearMark),
    NUM(CorsMonitorPara, EthLinkState),
    NUM(CorsMonitorPara, CleanEphState),
    NUM(CorsMonitorPara, ResumeState),
    NUM(CorsMonitorPara, Restart),
    NUM(CorsMonitorPara, Shutdown),
    RESERVED(CorsMonitorPara, Reserved_44),
    NUM(CorsMonitorPara, StartRecFlag),
    NUM(CorsMonitorPara, RecStateFlag),
    RESERVED(CorsMonitorPara, Reserved_55),
    NUM(CorsMonitorPara, USBMassState),
    NUM(CorsMonitorPara, FormatIntState),
    NUM(CorsMonitorPara, FormatExtState),
    NUM(CorsMonitorPara, GetCurPositionState),
    NUM(CorsMonitorPara, StationIDState),
    RESERVED(CorsMonitorPara, Reserved_65),
    BLOCK(CorsMonitorPara, CurPosition, kCoordinatesTable),
    NUM(CorsMonitorPara, StationState),
    NUM(CorsMonitorPara, RoverState),
    NUM(CorsMonitorPara, NtripClientState),
    NUM(CorsMonitorPara, GetNtripSourceTable),
    TEXT(CorsMonitorPara, SourceTable),
    NUM(CorsMonitorPara, NtripServerState),
    NUM(CorsMonitorPara, NtripCasterState),
    NUM(CorsMonitorPara, UpdateFirmware),
    NUM(CorsMonitorPara, UpdatePanel),
    NUM(CorsMonitorPara, UpdateOEM),
    TEXT(CorsMonitorPara, QBoardVersion),
    NUM(CorsMonitorPara, CBUProgress),
    RESERVED(CorsMonitorPara, Reserved_12959),
    NUM(CorsMonitorPara, RunTime),
    TEXT(CorsMonitorPara, UsrAccount),
    BLOCK(CorsMonitorPara, EC20Status, kEC20Table),
    NUM(CorsMonitorPara, FTPTestFlag),
    TEXT(CorsMonitorPara, FTPTestHost),
    NUM(CorsMonitorPara, FTPTestPort),
    TEXT(CorsMonitorPara, FTPTestUsername),
    SECRET(CorsMonitorPara, FTPTestPassword),
    RESERVED(CorsMonitorPara, Reserved_13442),
};
constexpr ShmBlockTable kMonitorTable = TABLE(CorsMonitorPara, kMonitor);

// ----- NMEA record -----

constexpr ShmField kGga[] = {
    NUM(tga_Gga_Info, Utc),          RESERVED(tga_Gga_Info, Reserved_4),  NUM(tga_Gga_Info, Latitude),
    NUM(tga_Gga_Info, Latdir),       RESERVED(tga_Gga_Info, Reserved_17), NUM(tga_Gga_Info, Longitude),
    NUM(tga_Gga_Info, Londir),       NUM(tga_Gga_Info, FixStatus),        NUM(tga_Gga_Info, FixSatellite),
    NUM(tga_Gga_Info, Hdop),         NUM(tga_Gga_Info, Altitude),         NUM(tga_Gga_Info, AltUnit),
    RESERVED(tga_Gga_Info, Reserved_49), NUM(tga_Gga_Info, Undulation),   NUM(tga_Gga_Info, UndUnit),
    RESERVED(tga_Gga_Info, Reserved_57), NUM(tga_Gga_Info, Age),          NUM(tga_Gga_Info, StationID),
    RESERVED(tga_Gga_Info, Reserved_64), NUM(tga_Gga_Info, Available),    RESERVED(tga_Gga_Info, Reserved_66),
};
constexpr ShmBlockTable kGgaTable = TABLE(tga_Gga_Info, kGga);

constexpr ShmField kZda[] = {
    NUM(tga_Zda_Info, Utc),  NUM(tga_Zda_Info, Day),       NUM(tga_Zda_Info, Month),
    NUM(tga_Zda_Info, Year), RESERVED(tga_Zda_Info, Reserved_8), NUM(tga_Zda_Info, Available),
    RESERVED(tga_Zda_Info, Reserved_10),
};
constexpr ShmBlockTable kZdaTable = TABLE(tga_Zda_Info, kZda);

// The members named Other_ are NUM rows, not RESERVED ones, so they are printed even when zero and
// can be set like any other number.
constexpr ShmField kM925Header[] = {
    NUM(M925Header, HeaderLen),  NUM(M925Header, UsedSatNum), NUM(M925Header, Other_2),
    NUM(M925Header, SignalMask), NUM(M925Header, Other_7),    NUM(M925Header, DiffAge),
    NUM(M925Header, PDOP),       NUM(M925Header, RMS),        NUM(M925Header, CodeFlags),
    NUM(M925Header, Position),   NUM(M925Header, Values),     NUM(M925Header, Other_56),
    NUM(M925Header, TrackSV),    NUM(M925Header, Other_60),
};
constexpr ShmBlockTable kM925HeaderTable = TABLE(M925Header, kM925Header);

// Prn is a SATNUM row, so its line carries the decoded satellite after the raw byte. When it is
// set, it takes the raw number from 0 to 255, not the decoded form.
constexpr ShmField kM925Sat[] = {
    SATNUM(M925SatInfo, Prn),     RESERVED(M925SatInfo, Reserved_1), NUM(M925SatInfo, Azimuth),
    NUM(M925SatInfo, Elevation),  NUM(M925SatInfo, Sig1),            NUM(M925SatInfo, Sig2),
    NUM(M925SatInfo, Sig3),       NUM(M925SatInfo, Sig4),            NUM(M925SatInfo, Sig5),
    RESERVED(M925SatInfo, Reserved_25), NUM(M925SatInfo, AltBoc),    RESERVED(M925SatInfo, Reserved_27),
    NUM(M925SatInfo, CodeType),
};
constexpr ShmBlockTable kM925SatTable = TABLE(M925SatInfo, kM925Sat);

// Sat is two levels below the NMEA record, so its members have paths that start with M925.Sat and
// then an index where Sat is an array.
constexpr ShmField kM925[] = {
    NUM(M925Message, GpsWeek), RESERVED(M925Message, Reserved_2), NUM(M925Message, GpsMs),
    BLOCK(M925Message, Header, kM925HeaderTable), BLOCK(M925Message, Sat, kM925SatTable),
};
constexpr ShmBlockTable kM925Table = TABLE(M925Message, kM925);

constexpr ShmField kPSRDOP[] = {
    NUM(PSRDOPParameter, Gdop), NUM(PSRDOPParameter, Pdop), NUM(PSRDOPParameter, Hdop),
    NUM(PSRDOPParameter, Htdop), NUM(PSRDOPParameter, Tdop), NUM(PSRDOPParameter, Vdop),
};
constexpr ShmBlockTable kPSRDOPTable = TABLE(PSRDOPParameter, kPSRDOP);

constexpr ShmField kSpeed[] = {
    NUM(SpeedParameter, EastSpeed), NUM(SpeedParameter, NorthSpeed), NUM(SpeedParameter, HighSpeed),
};
constexpr ShmBlockTable kSpeedTable = TABLE(SpeedParameter, kSpeed);

constexpr ShmField kXYZ[] = {
    NUM(XYZCoordinate, X), NUM(XYZCoordinate, Y), NUM(XYZCoordinate, Z),
    NUM(XYZCoordinate, Available), RESERVED(XYZCoordinate, Reserved_28),
};
constexpr ShmBlockTable kXYZTable = TABLE(XYZCoordinate, kXYZ);

constexpr ShmField kPrecision[] = {
    NUM(PreCisionParameter, Hprecision), NUM(PreCisionParameter, Eprecision), NUM(PreCisionParameter, Sprecision),
    NUM(PreCisionParameter, Tprecision), NUM(PreCisionParameter, Cprecision), NUM(PreCisionParameter, Mprecision),
    NUM(PreCisionParameter, Available),
};
constexpr ShmBlockTable kPrecisionTable =
    TABLE(PreCisionParameter, kPrecision);

constexpr ShmField kObsData[] = {
    NUM(ObsDataParameter, Pseudorange), NUM(ObsDataParameter, CarrierPhase),
};
constexpr ShmBlockTable kObsDataTable = TABLE(ObsDataParameter, kObsData);

// The top level of the NMEA record. Gga and Zda are decoded number blocks, while GgaMsg and the
// Gsa and Gsv rows are texts and are printed quoted.
constexpr ShmField kNmea[] = {
    BLOCK(NmeaInfo, Gga, kGgaTable),
    TEXT(NmeaInfo, GgaMsg),
    BLOCK(NmeaInfo, Zda, kZdaTable),
    TEXT(NmeaInfo, GpsGsa),
    TEXT(NmeaInfo, SbasGsa),
    TEXT(NmeaInfo, GloGsa),
    TEXT(NmeaInfo, Bd2Gsa),
    TEXT(NmeaInfo, GpsGsv),
    TEXT(NmeaInfo, Bd2Gsv),
    TEXT(NmeaInfo, GloGsv),
    RESERVED(NmeaInfo, Reserved_1050),
    BLOCK(NmeaInfo, M925, kM925Table),
    BLOCK(NmeaInfo, PSRDOP, kPSRDOPTable),
    BLOCK(NmeaInfo, Speed, kSpeedTable),
    RESERVED(NmeaInfo, Reserved_3468),
    BLOCK(NmeaInfo, XYZ, kXYZTable),
    NUM(NmeaInfo, VisibleSatNum),
    RESERVED(NmeaInfo, Reserved_3510),
    BLOCK(NmeaInfo, PreCision, kPrecisionTable),
    RESERVED(NmeaInfo, Reserved_3540),
    BLOCK(NmeaInfo, ObsData, kObsDataTable),
};
constexpr ShmBlockTable kNmeaTable = TABLE(NmeaInfo, kNmea);

// ----- printing -----

bool AllZero(const unsigned char* p, std::size_t n) {
  // Judges bytes, not values: a float of -0.0 has its sign bit set and so does not count as zero.
  // For n 0 the loop does not run and the answer is true.
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Copies the bytes out because p is a plain byte position that need not be aligned for T; reading
// through a cast pointer would break alignment and aliasing rules. The bytes are taken in the
// host's own order.
template <class T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void AppendNumber(ShmFieldKind kind, const unsigned char* p, std::string& out) {
  // Ample for the longest result: a double with 15 digits, sign, point and a three-digit exponent
  // takes 22 characters.
  char text[64];
  switch (kind) {
    case ShmFieldKind::U8:
      std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(*p));
      break;
    case ShmFieldKind::U16:
      std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(Load<uint16_t>(p)));
      break;
    case ShmFieldKind::I32:
      // The casts to long here and to unsigned long below make the argument match the format
      // whatever type int32_t and uint32_t are on the platform.
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(Load<int32_t>(p)));
      break;
    case ShmFieldKind::U32:
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(Load<uint32_t>(p)));
      break;
    case ShmFieldKind::F32:
      // Seven digits hide the noise of the binary form, so 0.1f prints as 0.1 and not as
      // 0.1000000015. The price is that neighbouring floats can print alike; the same holds for
      // the 15 digits of a double.
      std::snprintf(text, sizeof text, "%.7g", static_cast<double>(Load<float>(p)));
      break;
    case ShmFieldKind::F64:
      std::snprintf(text, sizeof text, "%.15g", Load<double>(p));
      break;
    // The remaining kinds add nothing. The zero byte is still needed, because the append after the
    // switch reads text up to its end. SatNumber fields do not get here, since Field passes them
    // as U8.
    default:
      text[0] = '\0';
      break;
  }
  out += text;
}

// Length of a text of the given width; it may fill the width without a zero.
std::size_t TextLength(const unsigned char* p, std::size_t width) {
  // The search stops at width, where strlen would run on into the next field. With width 4, the
  // bytes "AB", 0, "x" give 2, and "ABCD" gives 4.
  const void* zero = std::memchr(p, 0, width);
  return zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) : width;
}

// Quotes the text and escapes what would make the line ambiguous or break it: a"b becomes "a\"b",
// and a line feed becomes \x0a. One text therefore stays on one output line.
void AppendText(const unsigned char* p, std::size_t width, std::string& out) {
  const std::size_t len = TextLength(p, width);
  out += '"';
  for (std::size_t i = 0; i < len; ++i) {
    // Must be unsigned: with a signed char, the bytes of UTF-8 letters would be negative, pass the
    // test below 0x20 and be escaped.
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += static_cast<char>(c);  // UTF-8 texts pass as they are
    }
  }
  out += '"';
  // The remark stands outside the quotes so that it can't be taken for part of the text. It tells
  // a text that fills its field from one that ends properly.
  if (len == width) out += " (no zero byte)";
}

// An empty secret prints as "", so a reader can tell one that is not set from one that is, without
// seeing it. The number shown is the count of bytes before the first zero.
void AppendSecret(const unsigned char* p, std::size_t width, std::string& out) {
  const std::size_t len = TextLength(p, width);
  if (len == 0) {
    out += "\"\"";
    return;
  }
  out += "(hidden, " + std::to_string(len) + " characters)";
}

// Carries the filter and the output through the recursion: Block calls Field for each row, and
// Field calls Block again for nested structs. Both members are references to the caller's objects,
// so a Printer must not outlive the call that made it.
struct Printer {
  const std::vector<std::string>& prefixes;
  std::string& out;

  // Compares characters, not whole path components: "Eth" selects EthUsr lines and also
  // Eth1IPAddr. A path shorter than the prefix compares unequal, so it is simply not wanted. An
  // empty list selects everything.
  bool Wanted(const std::string& path) const {
    if (prefixes.empty()) return true;
    for (const std::string& prefix : prefixes)
      if (path.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  // The one place where the filter applies. Blocks are walked in full even if nothing below them
  // is wanted, because only here is the complete path known.
  void Line(const std::string& path, const std::string& value) {
    if (!Wanted(path)) return;
    out += path;
    out += " = ";
    out += value;
    out += '\n';
  }

  // base is the start of this struct in the buffer, since row offsets count from the struct and
  // not from the record. prefix is empty at the top and otherwise ends in a dot.
  void Block(const ShmBlockTable& table, const unsigned char* base, const std::string& prefix) {
    for (std::size_t f = 0; f < table.FieldCount; ++f) Field(table.Fields[f], base + table.Fields[f].Offset, prefix);
  }

  void Field(const ShmField& field, const unsigned char* p, const std::string& prefix) {
    const std::string path = prefix + field.Name;
    auto indexed = [&](std::size_t i) { return path + "[" + std::to_string(i) + "]"; };
    std::string value;
    switch (field.Kind) {
      case ShmFieldKind::Block:
        // An array element is named Name[i]; a single block has just its name. With width 40,
        // element 2 starts 80 bytes after the field.
        for (std::size_t i = 0; i < field.Count; ++i) {
          const unsigned char* element = p + i * field.Width;
          const std::string at = field.Count > 1 ? indexed(i) : path;
          // Unused entries of an array shrink to one "(zero)" line each. A single block is always
          // written out, so its zero values stay visible.
          if (field.Count > 1 && AllZero(element, field.Width))
            Line(at, "(zero)");
          else
            Block(*field.Block, element, at + ".");
        }
        return;
      case ShmFieldKind::Text:
      case ShmFieldKind::Secret:
        for (std::size_t i = 0; i < field.Count; ++i) {
          const unsigned char* text = p + i * field.Width;
          if (field.Count > 1 && text[0] == 0) continue;
          // The Append functions add to the end, so without this each line would repeat the texts
          // before it.
          value.clear();
          if (field.Kind == ShmFieldKind::Secret)
            AppendSecret(text, field.Width, value);
          else
            AppendText(text, field.Width, value);
          Line(field.Count > 1 ? indexed(i) : path, value);
        }
        return;
      case ShmFieldKind::Reserved:
        // Reserved bytes are expected to be zero and stay silent then. If any is set, all of them
        // are shown in hex, so that data in a place the tables give no meaning to is noticed.
        if (AllZero(p, field.Width)) return;
        value = "reserved bytes";
        for (std::size_t i = 0; i < field.Width; ++i) {
          // A blank, two hex digits and the closing zero byte fill this exactly.
          char hex[4];
          std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(p[i]));
          value += hex;
        }
        Line(path, value);
        return;
      case ShmFieldKind::SatNumber: {
        AppendNumber(ShmFieldKind::U8, p, value);
        const M925Satellite sat = M925SatelliteOf(*p);
        // A Letter of 0 means the byte decodes to no satellite. That earns a remark only for a
        // nonzero byte; 0 is printed as a bare 0.
        if (sat.Letter != 0)
          value += " (" + std::string(1, sat.Letter) + std::to_string(sat.Number) + ")";
        else if (*p != 0)
          value += " (not a satellite)";
        Line(path, value);
        return;
      }
      default:
        // Number arrays go on one line with blanks between them: the bytes 10, 0, 0, 7 print as
        // "10 0 0 7". ShmSetField takes a whole array in the same form.
        for (std::size_t i = 0; i < field.Count; ++i) {
          if (i > 0) value += ' ';
          AppendNumber(field.Kind, p + i * field.Width, value);
        }
        Line(path, value);
        return;
    }
  }
};

}  // namespace

// The three accessors hand out references to constants with static storage, which stay valid for
// the whole run and can be compared or kept freely.
const ShmBlockTable& ShmConfigRecord() { return kConfigTable; }
const ShmBlockTable& ShmMonitorRecord() { return kMonitorTable; }
const ShmBlockTable& ShmNmeaRecord() { return kNmeaTable; }

// Adds to out without clearing it first. The starting prefix is empty, so paths begin with the
// record's own members and do not name the record.
void ShmDumpRecord(const ShmBlockTable& table, const unsigned char* bytes,
                   const std::vector<std::string>& prefixes, std::string& out) {
  Printer printer{prefixes, out};
  printer.Block(table, bytes, "");
}

// ----- writing -----

namespace {

// One path component: "Name" or "Name[i]".
struct Step {
  std::string name;
  // Needed apart from index, because "Name" and "Name[0]" both have index 0 but differ for arrays:
  // the first means the whole field, the second one element.
  bool indexed = false;
  std::size_t index = 0;
};

// Splits off the index and checks its form; whether it is in range is for the caller, who knows
// the field. "COM[2]" has its bracket at 3 and size 6, so the digits are the 6 - 3 - 2 = 1
// character after the bracket.
bool ParseStep(const std::string& text, Step& step) {
  const std::size_t open = text.find('[');
  if (open == std::string::npos) {
    step.name = text;
    // An empty component comes from a path such as "A..B", a leading dot or a trailing one, and is
    // refused.
    return !text.empty();
  }
  // Refuses "[3]" for having no name, "A[3" for its missing bracket and "A[]" for its missing
  // digits. The last test also keeps the length computed next at 1 or more, so the unsigned
  // subtraction can't wrap.
  if (open == 0 || text.back() != ']' || open + 2 >= text.size()) return false;
  const std::string digits = text.substr(open + 1, text.size() - open - 2);
  // std::stoul would also take signs and leading blanks, so each character is checked first. This
  // refuses a second index too: "A[1][2]" leaves "1][2" here.
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  // At most 999999, so the conversion can't overflow and throw. Leading zeros count as digits, and
  // "[02]" means 2.
  if (digits.size() > 6) return false;
  step.name = text.substr(0, open);
  step.indexed = true;
  step.index = static_cast<std::size_t>(std::stoul(digits));
  return true;
}

// Parses one number of a field's kind into its little-endian bytes.
bool ParseNumber(ShmFieldKind kind, const std::string& text, unsigned char* out) {
  // For an empty text the conversions stop at once on the closing zero byte, which the end test
  // below would take for success with value 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // The conversions set errno on a range error but never clear it, so an old ERANGE would refuse a
  // good number.
  errno = 0;
  if (kind == ShmFieldKind::F32 || kind == ShmFieldKind::F64) {
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "1.5x" stops at the x and is refused, and "1e999" fails with
    // ERANGE.
    if (*end != '\0' || errno == ERANGE) return false;
    if (kind == ShmFieldKind::F64) {
      std::memcpy(out, &value, sizeof value);
    } else {
      // The limit is the largest finite float. Converting a double beyond the float range is
      // undefined, so "1e39" has to be refused before the cast.
      if (value > 3.4028234663852886e38 || value < -3.4028234663852886e38) return false;
      const float narrow = static_cast<float>(value);
      std::memcpy(out, &narrow, sizeof narrow);
    }
    return true;
  }
  // Base 10 makes "010" ten and refuses "0x10", where reading stops at the x. The 64-bit result
  // holds the full range of each integer kind below, so the range checks can compare the true
  // value.
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  switch (kind) {
    case ShmFieldKind::U8:
    case ShmFieldKind::SatNumber:
      // The range is checked before narrowing, because the cast would turn 256 into 0 and -1 into
      // 255 without a sign of it.
      if (value < 0 || value > 0xFF) return false;
      *out = static_cast<uint8_t>(value);
      return true;
    case ShmFieldKind::U16: {
      if (value < 0 || value > 0xFFFF) return false;
      const auto v = static_cast<uint16_t>(value);
      // Copied and not assigned through a pointer, because out is a position in a byte buffer and
      // need not be aligned for the type.
      std::memcpy(out, &v, sizeof v);
      return true;
    }
    case ShmFieldKind::I32: {
      if (value < INT32_MIN || value > INT32_MAX) return false;
      const auto v = static_cast<int32_t>(value);
      std::memcpy(out, &v, sizeof v);
      return true;
    }
    case ShmFieldKind::U32: {
      if (value < 0 || value > static_cast<long long>(UINT32_MAX)) return false;
      const auto v = static_cast<uint32_t>(value);
      std::memcpy(out, &v, sizeof v);
      return true;
    }
    // Not reached from ShmSetField, which deals with blocks, reserved bytes and texts before it
    // parses numbers.
    default:
      return false;
  }
}

// Leaves Ok as a new ShmFieldWrite has it; ShmSetField sets it to true only at its very end, after
// the bytes are stored.
ShmFieldWrite Refuse(std::string error) {
  ShmFieldWrite result;
  result.Error = std::move(error);
  return result;
}

}  // namespace

// Follows the path one component per round until it reaches a field, then stores the value. All
// checks come before the first write, so a refused assignment leaves bytes as they were. Offset
// and Length of the result give the range written, which lets the caller copy just that range into
// another copy of the record.
ShmFieldWrite ShmSetField(const ShmBlockTable& table, unsigned char* bytes, const std::string& assignment) {
  // Splits at the first equals sign, so a value may contain more of them: "MQTTUsername=a=b"
  // stores "a=b". An empty value clears a text but is refused for a number.
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) return Refuse("expected PATH=VALUE: " + assignment);
  const std::string path = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);

  const ShmBlockTable* block = &table;
  // The offset from the start of the record to the block now being searched; it grows with each
  // block entered.
  std::size_t base = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    const std::string text = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    // Made anew each round, so that an index given for one component does not carry over to the
    // next.
    Step step;
    if (!ParseStep(text, step)) return Refuse("bad field path: " + path);
    const ShmField* field = nullptr;
    for (std::size_t f = 0; f < block->FieldCount; ++f)
      if (step.name == block->Fields[f].Name) field = &block->Fields[f];
    if (field == nullptr) return Refuse("no field " + step.name + " in " + block->Name);
    // A single field counts as one element, so "[0]" is accepted on it and any higher index is
    // not.
    if (step.indexed && step.index >= field->Count)
      return Refuse(path + ": index " + std::to_string(step.index) + " outside 0 to " + std::to_string(field->Count - 1));
    // With the block at 100, the field at offset 8, width 4 and index 2, the position is 100 + 8 +
    // 2 * 4 = 116.
    const std::size_t at = base + field->Offset + (step.indexed ? step.index * field->Width : 0);
    const bool last = dot == std::string::npos;

    if (field->Kind == ShmFieldKind::Block) {
      // An array of blocks has no default element; without this, a path that forgot its index
      // would change element 0.
      if (field->Count > 1 && !step.indexed) return Refuse(path + ": " + step.name + " needs an index");
      if (last) return Refuse(path + " is a block, not a field");
      block = field->Block;
      // The next component is looked up in the nested table, whose offsets count from this
      // element. This point is reached only when a dot follows, so dot + 1 is at most the path's
      // length and taking the rest is valid, even if it is empty.
      base = at;
      from = dot + 1;
      continue;
    }
    if (!last) return Refuse(path + ": " + step.name + " has no members");

    ShmFieldWrite result;
    result.Offset = at;
    switch (field->Kind) {
      case ShmFieldKind::Reserved:
        return Refuse(path + " is reserved");
      case ShmFieldKind::Text:
      case ShmFieldKind::Secret: {
        if (field->Count > 1 && !step.indexed) return Refuse(path + ": " + step.name + " needs an index");
        // One byte is kept for the closing zero, so a field of width 16 takes 15 bytes. A longer
        // value is refused, not cut short.
        if (value.size() >= field->Width)
          return Refuse(path + " takes at most " + std::to_string(field->Width - 1) + " bytes");
        // The full width is cleared and reported, not just the new text's length. Otherwise, a
        // caller that copies Length bytes would leave the tail of a longer old text behind the new
        // one.
        result.Length = field->Width;
        std::memset(bytes + at, 0, field->Width);
        std::memcpy(bytes + at, value.data(), value.size());
        break;
      }
      default: {
        // Without an index, a number array must be given whole: a field of four takes exactly four
        // numbers. With an index, one number replaces one element and its neighbours are not part
        // of the range written.
        const std::size_t count = step.indexed ? 1 : field->Count;
        // A lone number is not split, so "1 2" reaches ParseNumber as it stands and is refused
        // there.
        const std::vector<std::string> words = count == 1 ? std::vector<std::string>{value} : sim_support::Words(value, " ");
        if (words.size() != count)
          return Refuse(path + " takes " + std::to_string(count) + " numbers, separated by blanks");
        // Numbers are collected here first, so that a bad third word does not leave the first two
        // already stored in bytes.
        std::vector<unsigned char> staged(count * field->Width);
        for (std::size_t i = 0; i < count; ++i)
          if (!ParseNumber(field->Kind, words[i], staged.data() + i * field->Width))
            return Refuse(path + ": '" + words[i] + "' is not a number that fits the field");
        result.Length = staged.size();
        std::memcpy(bytes + at, staged.data(), staged.size());
        break;
      }
    }
    result.Ok = true;
    return result;
  }
}
