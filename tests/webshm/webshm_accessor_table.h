#pragma once
// Every webshm accessor that reads or writes a field in place, as the web
// side's interface promises it: segment, byte offset and width, index rule,
// refusal value, the semaphore it takes, and the field the station knows the
// same bytes by. The offsets are written out as numbers on purpose: they are
// the contract with stationd and must not follow the layout header if it
// ever moved.

#include "webshm_harness.h"

#include <cstddef>
#include <vector>

namespace webshm_test {

enum class Family {
  Block,       // reader int(void* dst), writer int(const void* src)
  Byte,        // reader int(), writer int(int): low 8 bits
  Int,         // reader int(), writer int(int)
  Float,       // reader float(), writer int(float)
  Request,     // reader int() of a byte, writer int() storing 1
  JavaStart,   // writer int(int) storing the low 8 bits as an int32
  IndexedBlock,  // reader int(void* dst, int n), writer int(const void* src, int n)
  IndexedByte,   // reader int(int n), writer int(int n, int value)
};

// One index: its field's offset (NotStored for a refused index) and the
// station's name of the field (nullptr for an alias).
constexpr std::size_t Refused = static_cast<std::size_t>(-1);
struct Index {
  int n;
  std::size_t offset;
  const char* stationField;
};

// A byte the writer also changes, besides its field.
struct SideEffect {
  Seg seg;
  std::size_t offset;
  uint8_t value;
};

struct Accessor {
  const char* reader;  // nullptr: none
  const char* writer;  // nullptr: none
  Family family;
  Seg seg;
  std::size_t offset;  // unused for the indexed families
  std::size_t width;   // bytes of the field
  const char* stationField;
  std::vector<Index> indexes = {};
  int okResult = 0;      // what a successful indexed call answers
  int refusedRead = -1;  // what the reader answers for a refused index
  int refusedWrite = -1;
  // Semaphores taken, when not the segment's own.
  std::vector<Seg> readerLocks = {};
  std::vector<Seg> writerLocks = {};
  std::vector<SideEffect> readerEffects = {};
  std::vector<SideEffect> writerEffects = {};
};

inline const std::vector<Accessor>& Accessors() {
  using F = Family;
  constexpr Seg C = Seg::Config;
  constexpr Seg M = Seg::Monitor;
  constexpr Seg N = Seg::Nmea;
  static const std::vector<Accessor> table = {
      // configuration blocks
      {"WebReadCorsSerialNum", nullptr, F::Block, C, 0, 15, "c.SerialNum"},
      {"WebReadCorsHWVersion", nullptr, F::Block, C, 15, 9, "c.HWVersion"},
      {"WebReadCorsSWVersion", nullptr, F::Block, C, 24, 16, "c.SWVersion"},
      {"WebReadCorsSWDate", nullptr, F::Block, C, 40, 11, "c.SWDate"},
      {"WebReadCorsMACAddr", nullptr, F::Block, C, 52, 24, "c.MACAddr"},
      {"WebReadCorsIPAddr", "WebSetCorsIPAddr", F::Block, C, 76, 16, "c.IPAddr"},
      {"WebReadCorsSubNetMask", "WebSetCorsSubNetMask", F::Block, C, 92, 16, "c.SubNetMask"},
      {"WebReadCorsGateWay", "WebSetCorsGateWay", F::Block, C, 108, 16, "c.GateWay", {}, 0, -1, -1, {}, {C, M},
       {}, {{M, 37, 1}}},
      {"WebReadCorsDeviceName", "WebSetCorsDeviceName", F::Block, C, 156, 16, "c.DeviceName"},
      {"WebReadCorsLocalNet6Config", "WebSetCorsLocalNet6Config", F::Block, C, 172, 82, "c.LocalNet6"},
      {"WebReadCorsStationID", "WebSetCorsStationID", F::Block, C, 416, 16, "c.StationID"},
      {"WebReadCorsStationCoordinates", "WebSetCorsStationPosition", F::Block, C, 440, 48, "c.StationPosition"},
      {"WebReadCorsNtripClientUsr", "WebSetCorsNtripClientUsr", F::Block, C, 10148, 136, "c.NtripClientUsr"},
      {"WebReadCorsAntennaConfig", "WebSetCorsAntennaConfig", F::Block, C, 10900, 40, "c.Antenna"},
      {"WebReadCorsPPPDialConfig", "WebSetCorsPPPDialConfig", F::Block, C, 10940, 99, "c.PPPDial"},
      {"WebReadCorsMailServiceConfig", "WebSetCorsMailServiceConfig", F::Block, C, 11044, 364, "c.Mail"},
      {"WebReadCorsWifiCfg", "WebSetCorsWifiCfg", F::Block, C, 11408, 228, "c.Wifi"},
      // the whole configuration record under the monitor semaphore, marking the handshake bytes
      {"WebReadCorsConfigPara", nullptr, F::Block, C, 0, 13168, "c", {}, 0, -1, -1, {M}, {},
       {{M, 37, 1}, {M, 38, 0}}},
      // configuration scalars
      {"WebReadCorsIsAutoGetIP", "WebSetCorsAutoGetIP", F::Byte, C, 254, 1, "c.AutoGetIP"},
      {"WebReadCorsIsAutoGetIPV6", "WebSetCorsIsAutoGetIPV6", F::Request, C, 255, 1, "c.AutoGetIPV6"},
      {"WebReadCorsStationMode", "WebSetCorsStationMode", F::Int, C, 412, 4, "c.StationMode"},
      {"WebReadCorsWorkMode", "WebSetCorsWorkMode", F::Int, C, 432, 4, "c.WorkMode"},
      {"WebReadCorsPPSConfig", "WebSetCorsPPSConfig", F::Byte, C, 488, 1, "c.PPSEnable"},
      {"WebReadCorsEventConfig", "WebSetCorsEventConfig", F::Byte, C, 489, 1, "c.EventEnable"},
      {"WebReadCorsExtClkConfig", "WebSetCorsExtClkConfig", F::Byte, C, 490, 1, "c.ExtClkEnable"},
      {"WebReadCorsPDOPLimit", "WebSetCorsPDOPLimit", F::Float, C, 492, 4, "c.PDOPLimit"},
      {"WebReadCorsMaskAngle", "WebSetCorsMaskAngle", F::Int, C, 496, 4, "c.MaskAngle"},
      {"WebReadCorsMoothFunFlag", "WebSetCorsMoothFunFlag", F::Byte, C, 500, 1, "c.MoothFunFlag"},
      {"WebReadCorsSateFreqTrackCtrl", "WebSetCorsSateFreqTrackCtrl", F::Int, C, 504, 4, "c.SateFreqTrack"},
      {"WebReadCorsHttpPort", "WebSetCorsHttpPort", F::Int, C, 10364, 4, "c.HttpPort"},
      {"WebReadCorsFtpPort", "WebSetCorsFtpPort", F::Int, C, 10368, 4, "c.FtpPort"},
      {"WebReadCorsLogGroup", "WebSetCorsLogGroup", F::Int, C, 11040, 4, "c.UserLogGroup"},
      {"WebReadCorsSatSysCtrlEnable", "WebSetCorsSatSysCtrlEnable", F::Byte, C, 11653, 1, "c.satCtrlEnable"},
      {"WebReadCorsSbasType", "WebSetCorsSbasType", F::Byte, C, 11654, 1, "c.SbasType"},
      // configuration blocks by index
      {"WebReadCorsDnsServerName", "WebSetCorsDnsServerName", F::IndexedBlock, C, 0, 16, nullptr,
       {{1, 124, "c.DnsServer1"}, {2, 140, "c.DnsServer2"}, {257, 124, nullptr}, {514, 140, nullptr},
        {0, Refused, nullptr}, {3, Refused, nullptr}, {256, Refused, nullptr}, {-1, Refused, nullptr}},
       1},
      {"WebReadCorsEthUsr", "WebSetCorsEthUsr", F::IndexedBlock, C, 0, 704, nullptr,
       {{1, 2828, "c.EthUsr[0]"}, {3, 2828 + 704 * 2, "c.EthUsr[2]"}, {5, 2828 + 704 * 4, "c.EthUsr[4]"},
        {0, Refused, nullptr}, {6, Refused, nullptr}, {-1, Refused, nullptr}, {257, Refused, nullptr}}},
      {"WebReadCorsNtripServerUsr", "WebSetCorsNtripServerUsr", F::IndexedBlock, C, 0, 760, nullptr,
       {{1, 6348, "c.NtripServerUsr[0]"}, {4, 6348 + 760 * 3, "c.NtripServerUsr[3]"},
        {5, 6348 + 760 * 4, "c.NtripServerUsr[4]"}, {0, Refused, nullptr}, {6, Refused, nullptr},
        {-1, Refused, nullptr}, {257, Refused, nullptr}}},
      {"WebReadCorsNtripCasterUsr", "WebSetCorsNtripCaterUsr", F::IndexedBlock, C, 0, 40, nullptr,
       {{1, 10284, "c.NtripCasterUsr[0]"}, {2, 10324, "c.NtripCasterUsr[1]"}, {257, 10284, nullptr},
        {514, 10324, nullptr}, {0, Refused, nullptr}, {3, Refused, nullptr}, {256, Refused, nullptr}}},
      {"WebReadCorsCOM", "WebSetCorsCOM", F::IndexedBlock, C, 0, 264, nullptr,
       {{1, 10372, "c.COM[0]"}, {2, 10636, "c.COM[1]"}, {0, Refused, nullptr}, {3, Refused, nullptr},
        {257, Refused, nullptr}, {-1, Refused, nullptr}}},
      // monitor scalars
      {nullptr, "WebSetCorsJavaStartState", F::JavaStart, M, 0, 4, "m.JavaStartState"},
      {"WebReadCorsTemperature", nullptr, F::Int, M, 4, 4, "m.Temperature"},
      {"WebReadCorsBatteryVoltage", nullptr, F::Float, M, 8, 4, "m.BatteryVoltage"},
      {"WebReadCorsBatteryPower", nullptr, F::Int, M, 12, 4, "m.BatteryPower"},
      {"WebReadCorsPowerSupply", nullptr, F::Int, M, 16, 4, "m.PowerSupply"},
      {"WebReadCorsIntAllSpace", nullptr, F::Float, M, 20, 4, "m.IntAllSpace"},
      {"WebReadCorsIntFreeSpace", nullptr, F::Float, M, 24, 4, "m.IntFreeSpace"},
      {"WebReadCorsExtAllSpace", nullptr, F::Float, M, 28, 4, "m.ExtAllSpace"},
      {"WebReadCorsExtFreeSpace", nullptr, F::Float, M, 32, 4, "m.ExtFreeSpace"},
      {nullptr, "WebSetCorsConfigSave", F::Request, M, 36, 1, "m.ConfigIsSave"},
      {"WebReadCorsEthLinkState", nullptr, F::Byte, M, 39, 1, "m.EthLinkState"},
      {"WebReadCorsCleanEphState", "WebSetCorsCleanEphState", F::Byte, M, 40, 1, "m.CleanEphState"},
      {"WebReadCorsResumeState", "WebSetCorsResumeState", F::Byte, M, 41, 1, "m.ResumeState"},
      {nullptr, "WebSetCorsRestart", F::Request, M, 42, 1, "m.Restart"},
      {nullptr, "WebSetCorsShutdown", F::Request, M, 43, 1, "m.Shutdown"},
      {"WebReadCorsUSBMassState", "WebSetCorsUSBMassState", F::Byte, M, 60, 1, "m.USBMassState"},
      {"WebReadCorsFormatIntState", "WebSetCorsFormatIntState", F::Byte, M, 61, 1, "m.FormatIntState"},
      {"WebReadCorsFormatExtState", "WebSetCorsFormatExtState", F::Byte, M, 62, 1, "m.FormatExtState"},
      {"WebReadGetCurPositionState", "WebSetGetCurPositionState", F::Byte, M, 63, 1, "m.GetCurPositionState"},
      {"WebReadCorsStationIDState", "WebSetCorsStationIDState", F::Byte, M, 64, 1, "m.StationIDState"},
      {"WebReadCorsStationState", "WebSetCorsStationState", F::Byte, M, 120, 1, "m.StationState"},
      {"WebReadNtripClientState", nullptr, F::Byte, M, 122, 1, "m.NtripClientState"},
      {"WebReadNtripGetSourceTableFlag", "WebSetNtripGetSourceTableFlag", F::Byte, M, 123, 1,
       "m.GetNtripSourceTable"},
      {"WebReadCorsUpdateState", "WebSetCorsUpdateFirmware", F::Request, M, 12931, 1, "m.UpdateFirmware"},
      {"WebReadCorsUpdatePanelState", "WebSetCorsUpdatePanel", F::Request, M, 12932, 1, "m.UpdatePanel"},
      {"WebReadCorsUpdateOEMState", "WebSetCorsUpdateOEM", F::Request, M, 12933, 1, "m.UpdateOEM"},
      {"WebReadCorsCBUProgress", nullptr, F::Byte, M, 12958, 1, "m.CBUProgress"},
      {"WebReadCorsRunTime", nullptr, F::Int, M, 12960, 4, "m.RunTime"},
      // monitor blocks
      {"WebReadCorsCurPosition", nullptr, F::Block, M, 72, 48, "m.CurPosition"},
      {"WebReadCorsQBoardVersion", nullptr, F::Block, M, 12934, 24, "m.QBoardVersion"},
      {"WebReadCorsEC20Status", "WebSetCorsEC20Status", F::Block, M, 12980, 76, "m.EC20Status"},
      // monitor bytes by index: only the low 8 bits of n count
      {nullptr, "WebSetCorsStartRec", F::IndexedByte, M, 0, 1, nullptr,
       {{1, 45, "m.StartRecFlag[0]"}, {5, 49, "m.StartRecFlag[4]"}, {261, 49, nullptr}, {0, Refused, nullptr},
        {6, Refused, nullptr}, {256, Refused, nullptr}}},
      {"WebReadCorsRecState", nullptr, F::IndexedByte, M, 0, 1, nullptr,
       {{1, 50, "m.RecStateFlag[0]"}, {5, 54, "m.RecStateFlag[4]"}, {261, 54, nullptr}, {0, Refused, nullptr},
        {6, Refused, nullptr}, {256, Refused, nullptr}},
       0, 255},
      {"WebReadNtripServerState", nullptr, F::IndexedByte, M, 0, 1, nullptr,
       {{1, 12924, "m.NtripServerState[0]"}, {4, 12927, "m.NtripServerState[3]"},
        {5, 12928, "m.NtripServerState[4]"}, {260, 12927, nullptr}, {0, Refused, nullptr}, {6, Refused, nullptr},
        {256, Refused, nullptr}},
       0, 255},
      {"WebReadNtripCasterState", nullptr, F::IndexedByte, M, 0, 1, nullptr,
       {{1, 12929, "m.NtripCasterState[0]"}, {2, 12930, "m.NtripCasterState[1]"}, {258, 12930, nullptr},
        {0, Refused, nullptr}, {3, Refused, nullptr}, {256, Refused, nullptr}},
       0, 255},
      // whole records, every one under the configuration semaphore
      {"WebReadConfig", "WebSetConfig", F::Block, C, 0, 13168, "c"},
      {"WebReadMonitor", "WebSetMonitor", F::Block, M, 0, 13448, "m", {}, 0, -1, -1, {C}, {C}},
      {"WebReadNmea", "WebSetNmea", F::Block, N, 0, 4568, "n", {}, 0, -1, -1, {C}, {C}},
      // parts of the NMEA record
      {"ReadNmeaInfoShareMemory", nullptr, F::Block, N, 0, 4568, "n"},
      {"ReadGnssGgaMsgShareMemory", nullptr, F::Block, N, 0, 72, "n.Gga"},
      {"ReadGnssZdaMsgShareMemory", nullptr, F::Block, N, 272, 12, "n.Zda"},
      {"ReadGnssM925MsgShareMemory", nullptr, F::Block, N, 1056, 2376, "n.M925"},
      {"ReadGnssPSRDOPShareMemory", nullptr, F::Block, N, 3432, 24, "n.PSRDOP"},
      {"ReadGnssSpeedShareMemory", nullptr, F::Block, N, 3456, 12, "n.Speed"},
      {"WebReadObsDataParameter", nullptr, F::Block, N, 3544, 1024, "n.ObsData"},
  };
  return table;
}

}  // namespace webshm_test
