// The station-side accessors against the three segments with their fixed
// keys, in the private IPC namespace of the sandbox. Every check looks at the
// segment through an independent mapping that knows only byte offsets
// (shm_raw_view), so a setter wired to the wrong field, a copy of the wrong
// width or an index rule that lets a bad number through shows up as bytes in
// the wrong place.

#include "shm_accessors.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"
#include "sharememory.h"
#include "shm_raw_view.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Seg { Config, Monitor, Nmea };

int Key(Seg seg) {
  switch (seg) {
    case Seg::Config: return 3456;
    case Seg::Monitor: return 4567;
    case Seg::Nmea: return 2345;
  }
  return 0;
}

const char* SegName(Seg seg) {
  switch (seg) {
    case Seg::Config: return "configuration";
    case Seg::Monitor: return "monitor";
    case Seg::Nmea: return "NMEA";
  }
  return "?";
}

void CreateSegments() {
  ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
  ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
  ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
}

// A recognisable background in every segment, so that a stray write or an
// untouched field is visible.
void FillBackground() {
  for (Seg seg : {Seg::Config, Seg::Monitor, Seg::Nmea}) {
    Bytes all = raw_view::Whole(Key(seg));
    ASSERT_FALSE(all.empty()) << SegName(seg);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(0xA0 + i % 13);
    raw_view::WriteWhole(Key(seg), all);
  }
}

// ---------------------------------------------------------------------------
// One row per accessor pair
// ---------------------------------------------------------------------------

using Setter = std::function<int(int index, const uint8_t* bytes)>;
// Fills width bytes of out and returns the accessor's own result.
using Getter = std::function<int(int index, uint8_t* out)>;

struct Row {
  std::string name;
  Seg seg;
  std::size_t base;    // offset at the first valid index
  std::size_t stride;  // per index step
  std::size_t width;
  int first = 0, last = 0;     // valid indexes (both 0 for plain fields)
  std::vector<int> bad;        // indexes that must be refused
  int badGet = 0, badSet = 0;  // the family's refusal values
  Getter get;                  // null: the field has no reader
  Setter set;                  // null: the field has no setter
  bool isFloat = false;        // pattern must stay a number
  bool getReturnsValue = false;

  std::size_t Offset(int index) const { return base + stride * static_cast<std::size_t>(index - first); }
};

template <class Field, class R>
Getter ScalarGet(R (*reader)()) {
  return [reader](int, uint8_t* out) {
    const Field v = static_cast<Field>(reader());
    std::memcpy(out, &v, sizeof v);
    return 0;
  };
}

template <class Field, class V>
Setter ScalarSet(int (*setter)(V)) {
  return [setter](int, const uint8_t* in) {
    Field v;
    std::memcpy(&v, in, sizeof v);
    return setter(static_cast<V>(v));
  };
}

template <class Field, class R>
Getter UserGet(R (*reader)(unsigned char)) {
  return [reader](int n, uint8_t* out) {
    const R r = reader(static_cast<unsigned char>(n));
    const Field v = static_cast<Field>(r);
    std::memcpy(out, &v, sizeof v);
    return static_cast<int>(r);
  };
}

template <class Field, class V>
Setter UserSet(int (*setter)(unsigned char, V)) {
  return [setter](int n, const uint8_t* in) {
    Field v;
    std::memcpy(&v, in, sizeof v);
    return setter(static_cast<unsigned char>(n), static_cast<V>(v));
  };
}

template <class T>
Getter BlockGet(int (*reader)(T*)) {
  return [reader](int, uint8_t* out) { return reader(reinterpret_cast<T*>(out)); };
}

template <class T>
Setter BlockSet(int (*setter)(const T*)) {
  return [setter](int, const uint8_t* in) { return setter(reinterpret_cast<const T*>(in)); };
}

template <class T, class I>
Getter IndexedGet(int (*reader)(T*, I)) {
  return [reader](int i, uint8_t* out) { return reader(reinterpret_cast<T*>(out), static_cast<I>(i)); };
}

template <class T, class I>
Setter IndexedSet(int (*setter)(const T*, I)) {
  return [setter](int i, const uint8_t* in) { return setter(reinterpret_cast<const T*>(in), static_cast<I>(i)); };
}

Row Field(std::string name, Seg seg, std::size_t offset, std::size_t width, Getter get, Setter set) {
  Row r;
  r.name = std::move(name);
  r.seg = seg;
  r.base = offset;
  r.stride = 0;
  r.width = width;
  r.get = std::move(get);
  r.set = std::move(set);
  return r;
}

template <class FieldT, class R, class V>
Row Scalar(std::string name, Seg seg, std::size_t offset, R (*reader)(), int (*setter)(V)) {
  Row r = Field(std::move(name), seg, offset, sizeof(FieldT), ScalarGet<FieldT>(reader), ScalarSet<FieldT>(setter));
  r.isFloat = std::is_floating_point<FieldT>::value;
  r.getReturnsValue = true;
  return r;
}

template <class FieldT, class R>
Row ScalarRO(std::string name, Seg seg, std::size_t offset, R (*reader)()) {
  Row r = Field(std::move(name), seg, offset, sizeof(FieldT), ScalarGet<FieldT>(reader), nullptr);
  r.isFloat = std::is_floating_point<FieldT>::value;
  r.getReturnsValue = true;
  return r;
}

template <class T>
Row Block(std::string name, Seg seg, std::size_t offset, int (*reader)(T*), int (*setter)(const T*)) {
  return Field(std::move(name), seg, offset, sizeof(T), reader ? BlockGet(reader) : nullptr,
               setter ? BlockSet(setter) : nullptr);
}

// A monitor byte per user or upload: the reader returns the byte itself.
Row ByteEach(Row r) {
  r.getReturnsValue = true;
  return r;
}

Row Indexed(Row r, std::size_t stride, int first, int last, std::vector<int> bad, int badGet, int badSet) {
  r.stride = stride;
  r.first = first;
  r.last = last;
  r.bad = std::move(bad);
  r.badGet = badGet;
  r.badSet = badSet;
  return r;
}

// A recording user's scalar field at offset within its block: users 1 to 5,
// readers refuse with 0, setters with -1.
template <class FieldT, class R, class V>
Row UserScalar(std::string name, std::size_t offset, R (*reader)(unsigned char), int (*setter)(unsigned char, V)) {
  Row r = Field(std::move(name), Seg::Config, 508 + offset, sizeof(FieldT), UserGet<FieldT>(reader),
                setter ? UserSet<FieldT>(setter) : nullptr);
  r.isFloat = std::is_floating_point<FieldT>::value;
  r.getReturnsValue = true;
  return Indexed(r, 464, 1, 5, {0, 6, 255}, 0, -1);
}

Bytes Pattern(const Row& row, int index) {
  Bytes p(row.width);
  if (row.isFloat) {
    const float f = 0.25f + 1.5f * static_cast<float>(index + 3);
    std::memcpy(p.data(), &f, sizeof f);
    return p;
  }
  for (std::size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>(index * 31 + j * 7 + 1);
  return p;
}

std::vector<Row> Rows() {
  using u8 = uint8_t;
  using u16 = uint16_t;
  using i32 = int32_t;
  using f32 = float;
  const Seg C = Seg::Config, M = Seg::Monitor, N = Seg::Nmea;
  std::vector<Row> rows = {
      // Configuration record: whole record, addresses, flags, blocks.
      Block<CorsConfigPara>("FirmwareReadCorsConfigPara", C, 0, FirmwareReadCorsConfigPara, nullptr),
      Field("WebReadConfig/WebSetConfig", C, 0, 13168, BlockGet(WebReadConfig), BlockSet(WebSetConfig)),
      Block<LocalNet6Config>("LocalNet6", C, 172, FirmwareReadCorsLocalNet6Config, FirmwareSetCorsLocalNet6Config),
      Scalar<u8>("AutoGetIP", C, 254, FirmwareReadCorsIsAutoGetIP, FirmwareSetCorsAutoGetIP),
      ScalarRO<u8>("AutoGetIPV6", C, 255, FirmwareReadCorsIsAutoGetIPV6),
      Scalar<i32>("StationMode", C, 412, FirmwareReadCorsStationMode, FirmwareSetCorsStationMode),
      Scalar<i32>("WorkMode", C, 432, FirmwareReadCorsWorkMode, FirmwareSetCorsWorkMode),
      Block<StationCoordinates>("StationPosition", C, 440, FirmwareReadCorsStationCoordinates,
                                FirmwareSetCorsStationPosition),
      Scalar<u8>("PPSEnable", C, 488, FirmwareReadCorsPPSConfig, FirmwareSetCorsPPSConfig),
      Scalar<u8>("EventEnable", C, 489, FirmwareReadCorsEventConfig, FirmwareSetCorsEventConfig),
      Scalar<u8>("ExtClkEnable", C, 490, FirmwareReadCorsExtClkConfig, FirmwareSetCorsExtClkConfig),
      Scalar<i32>("MaskAngle", C, 496, FirmwareReadCorsMaskAngle, FirmwareSetCorsMaskAngle),
      Scalar<u8>("MoothFunFlag", C, 500, FirmwareReadCorsMoothFunFlag, FirmwareSetCorsMoothFunFlag),
      Block<NtripClientUsr>("NtripClientUsr", C, 10148, FirmwareReadCorsNtripClientUsr, FirmwareSetCorsNtripClientUsr),
      Scalar<i32>("HttpPort", C, 10364, FirmwareReadCorsHttpPort, FirmwareSetCorsHttpPort),
      Scalar<i32>("FtpPort", C, 10368, FirmwareReadCorsFtpPort, FirmwareSetCorsFtpPort),
      Block<AntennaConfig>("Antenna", C, 10900, FirmwareReadCorsAntennaConfig, FirmwareSetCorsAntennaConfig),
      Block<PPPDialConfig>("PPPDial", C, 10940, FirmwareReadCorsPPPDialConfig, FirmwareSetCorsPPPDialConfig),
      Scalar<i32>("UserLogGroup", C, 11040, FirmwareReadCorsLogGroup, FirmwareSetCorsLogGroup),
      Block<MailServiceConfig>("Mail", C, 11044, FirmwareReadCorsMailServiceConfig, nullptr),
      Block<WifiCfg>("Wifi", C, 11408, FirmwareReadCorsWifiCfg, FirmwareSetCorsWifiCfg),
      Scalar<u8>("satCtrlEnable", C, 11653, FirmwareReadCorsSatSysCtrlEnable, FirmwareSetCorsSatSysCtrlEnable),
      Scalar<u8>("SbasType", C, 11654, FirmwareReadCorsSbasType, FirmwareSetCorsSbasType),
      Block<DeviceInfo>("DeviceInfo", C, 11992, FirmwareReadCorsDeviceInfo, FirmwareSetCorsDeviceInfo),
      ScalarRO<i32>("FtpLoginMode", C, 12124, FirmwareReadCorsFtpLoginMode),

      // Recording users: the whole-block reader counts from 0, the rest from 1.
      Indexed(Field("RecUsr whole block", C, 508, 464, IndexedGet(FirmwareReadCorsRecUsrConfig), nullptr), 464, 0, 4,
              {-1, 5}, -1, -1),
      UserScalar<u8>("RecUsr Available", 1, FirmwareReadCorsRecUsrRecStart, FirmwareSetCorsRecUsrRecStart),
      UserScalar<u8>("RecUsr RecDevice", 2, FirmwareReadCorsRecUsrRecDevice, FirmwareSetCorsRecUsrRecDevice),
      UserScalar<u8>("RecUsr FileType", 3, FirmwareReadCorsRecUsrRecFileType, FirmwareSetCorsRecUsrRecFileType),
      UserScalar<f32>("RecUsr FileRecInterval", 24, FirmwareReadCorsRecUsrFileRecInterval,
                      static_cast<int (*)(unsigned char, float)>(nullptr)),
      UserScalar<f32>("RecUsr RecFreeSpace", 208, FirmwareReadCorsRecUsrFreeSpace, FirmwareSetCorsRecUsrFreeSpace),
      UserScalar<u8>("RecUsr RecCircular", 212, FirmwareReadCorsRecUsrRecCircularFlag,
                     static_cast<int (*)(unsigned char, int)>(nullptr)),
      Indexed(Field("RecUsr sampleIntl", C, 508 + 28, 176, IndexedGet(FirmwareReadCorsRecUsrSampleInterval), nullptr),
              464, 1, 5, {0, 6}, -1, -1),
      Indexed(Field("RecUsr rinexInfo", C, 508 + 213, 61, IndexedGet(FirmwareReadCorsRinexHeaderInfo), nullptr), 464,
              1, 5, {0, 6}, -1, -1),
      Indexed(Field("RecUsr RecPushConfig", C, 508 + 276, 168, IndexedGet(FirmwareReadCorsRecUsrFtpConfig), nullptr),
              464, 1, 5, {0, 6}, -1, -1),

      // TCP/UDP users from 1, NTRIP uploads from 0, casters and ports 1 or 2.
      Indexed(Field("EthUsr", C, 2828, 704, IndexedGet(FirmwareReadCorsEthUsr), IndexedSet(FirmwareSetCorsEthUsr)), 704,
              1, 5, {0, 6, -1}, -1, -1),
      Indexed(Field("NtripServerUsr", C, 6348, 760, IndexedGet(FirmwareReadCorsNtripServerUsr),
                    IndexedSet(FirmwareSetCorsNtripServerUsr)),
              760, 0, 4, {-1, 5}, -1, -1),
      Indexed(Field("NtripCasterUsr", C, 10284, 40, IndexedGet(FirmwareReadCorsNtripCasterUsr),
                    IndexedSet(FirmwareSetCorsNtripCasterUsr)),
              40, 1, 2, {0, 3}, -1, -1),
      Indexed(Field("COM", C, 10372, 264, IndexedGet(FirmwareReadCorsCOM), IndexedSet(FirmwareSetCorsCOM)), 264, 1, 2,
              {0, 3}, -1, -1),

      // Monitor record.
      Block<CorsMonitorPara>("FirmwareReadCorsMonitorPara", M, 0, FirmwareReadCorsMonitorPara, nullptr),
      Field("WebReadMonitor/WebSetMonitor", M, 0, 13448, BlockGet(WebReadMonitor), BlockSet(WebSetMonitor)),
      Scalar<i32>("Temperature", M, 4, FirmwareReadCorsTemperature, FirmwareSetCorsTemperature),
      Scalar<f32>("BatteryVoltage", M, 8, FirmwareReadCorsBatteryVoltage, FirmwareSetCorsBatteryVoltage),
      Scalar<i32>("BatteryPower", M, 12, FirmwareReadCorsBatteryPower, FirmwareSetCorsBatteryPower),
      Scalar<i32>("PowerSupply", M, 16, FirmwareReadCorsPowerSupply, FirmwareSetCorsPowerSupply),
      Scalar<f32>("IntAllSpace", M, 20, FirmwareReadCorsIntAllSpace, FirmwareSetCorsIntAllSpace),
      Scalar<f32>("IntFreeSpace", M, 24, FirmwareReadCorsIntFreeSpace, FirmwareSetCorsIntFreeSpace),
      Scalar<f32>("ExtAllSpace", M, 28, FirmwareReadCorsExtAllSpace, FirmwareSetCorsExtAllSpace),
      Scalar<f32>("ExtFreeSpace", M, 32, FirmwareReadCorsExtFreeSpace, FirmwareSetCorsExtFreeSpace),
      Scalar<u8>("ConfigIsSave", M, 36, FirmwareReadCorsConfigIsSave, FirmwareSetCorsConfigSave),
      ScalarRO<u8>("EthLinkState", M, 39, FirmwareReadCorsEthLinkState),
      Scalar<u8>("CleanEphState", M, 40, FirmwareReadCorsCleanEphState, FirmwareSetCorsCleanEphState),
      Scalar<u8>("ResumeState", M, 41, FirmwareReadCorsResumeState, FirmwareSetCorsResumeState),
      ScalarRO<u8>("Restart", M, 42, FirmwareReadCorsRestartConfig),
      Scalar<u8>("Shutdown", M, 43, FirmwareReadCorsShutdownConfig, FirmwareSetCorsShutdownConfig),
      Indexed(ByteEach(Field("StartRecFlag", M, 45, 1, UserGet<u8>(FirmwareReadCorsRecUsrStartRecFlag),
                             UserSet<u8>(FirmwareSetCorsRecUsrStartRecFlag))),
              1, 1, 5, {0, 6}, -1, -1),
      Indexed(ByteEach(Field("RecStateFlag", M, 50, 1, UserGet<u8>(FirmwareReadCorsRecUsrRecStateFlag),
                             UserSet<u8>(FirmwareSetCorsRecUsrRecStateFlag))),
              1, 1, 5, {0, 6}, -1, -1),
      Scalar<u8>("USBMassState", M, 60, FirmwareReadCorsUSBMassState, FirmwareSetCorsUSBMassState),
      Scalar<u8>("FormatIntState", M, 61, FirmwareReadCorsFormatIntState, FirmwareSetCorsFormatIntState),
      Scalar<u8>("FormatExtState", M, 62, FirmwareReadCorsFormatExtState, FirmwareSetCorsFormatExtState),
      Scalar<u8>("GetCurPositionState", M, 63, FirmwareReadCorsGetCurPositionConfig,
                 FirmwareSetCorsGetCurPositionConfig),
      Block<StationCoordinates>("CurPosition", M, 72, FirmwareReadCorsCurPosition, FirmwareSetCorsCurPosition),
      Scalar<u8>("StationState", M, 120, FirmwareReadCorsStationState, FirmwareSetCorsStationState),
      Scalar<u8>("RoverState", M, 121, FirmwareReadCorsRoverState, FirmwareSetCorsRoverState),
      Scalar<u8>("NtripClientState", M, 122, FirmwareReadNtripClientState, FirmwareSetNtripClientState),
      Scalar<u8>("GetNtripSourceTable", M, 123, FirmwareReadNtripGetSourceTableFlag,
                 FirmwareSetNtripGetSourceTableFlag),
      Indexed(ByteEach(Field(
                  "NtripServerState", M, 12924, 1,
                  [](int k, uint8_t* out) {
                    const int r = FirmwareReadNtripServerState(k);
                    out[0] = static_cast<uint8_t>(r);
                    return r;
                  },
                  [](int k, const uint8_t* in) { return FirmwareSetNtripServerState(in[0], k); })),
              1, 0, 4, {-1, 5}, 255, -1),
      Scalar<u8>("UpdateFirmware", M, 12931, FirmwareReadCorsUpdateState, FirmwareSetCorsUpdateFirmware),
      Scalar<u8>("UpdatePanel", M, 12932, FirmwareReadCorsUpdatePanelState, FirmwareSetCorsUpdatePanel),
      Scalar<u8>("UpdateOEM", M, 12933, FirmwareReadCorsUpdateOEMState, FirmwareSetCorsUpdateOEM),
      Scalar<u8>("CBUProgress", M, 12958, FirmwareReadCorsCBUProgress, FirmwareSetCorsCBUProgress),
      Scalar<i32>("RunTime", M, 12960, FirmwareReadCorsRunTime, FirmwareSetCorsRunTime),
      Block<EC20Status>("EC20Status", M, 12980, FirmwareReadCorsEC20Status, FirmwareSetCorsEC20Status),

      // NMEA record.
      Block<NmeaInfo>("FirmwareReadNmeaInfoShareMemory", N, 0, FirmwareReadNmeaInfoShareMemory, nullptr),
      Field("WebReadNmea/WebSetNmea", N, 0, 4568, BlockGet(WebReadNmea), BlockSet(WebSetNmea)),
      Block<tga_Gga_Info>("Gga", N, 0, FirmwareReadNmeaGga, FirmwareSetNmeaGga),
      ScalarRO<f32>("Gga Utc", N, 0, FirmwareReadNmeaGgaUtc),
      ScalarRO<u8>("Gga Latdir", N, 16, FirmwareReadNmeaGgaLatdir),
      ScalarRO<u8>("Gga Londir", N, 32, FirmwareReadNmeaGgaLondir),
      ScalarRO<u8>("Gga FixStatus", N, 33, FirmwareReadNmeaGgaFixStatus),
      ScalarRO<u16>("Gga FixSatellite", N, 34, FirmwareReadNmeaGgaFixSatellite),
      ScalarRO<f32>("Gga Hdop", N, 36, FirmwareReadNmeaGgaHdop),
      ScalarRO<u8>("Gga AltUnit", N, 48, FirmwareReadNmeaGgaAltUnit),
      ScalarRO<f32>("Gga Undulation", N, 52, FirmwareReadNmeaGgaUndulation),
      ScalarRO<u8>("Gga UndUnit", N, 56, FirmwareReadNmeaGgaUndUnit),
      ScalarRO<u16>("Gga Age", N, 58, FirmwareReadNmeaGgaAge),
      ScalarRO<i32>("Gga StationID", N, 60, FirmwareReadNmeaGgaStationID),
      ScalarRO<u8>("Gga Available", N, 65, FirmwareReadNmeaGgaAvailable),
      Block<tga_Zda_Info>("Zda", N, 272, FirmwareReadNmeaZdaMsg, FirmwareSetNmeaZda),
      ScalarRO<f32>("Zda Utc", N, 272, FirmwareReadNmeaZdaUtc),
      ScalarRO<u8>("Zda Day", N, 276, FirmwareReadNmeaZdaDay),
      ScalarRO<u8>("Zda Month", N, 277, FirmwareReadNmeaZdaMonth),
      ScalarRO<u16>("Zda Year", N, 278, FirmwareReadNmeaZdaYear),
      ScalarRO<u8>("Zda Available", N, 281, FirmwareReadNmeaZdaAvailable),
      Block<M925Message>("M925", N, 1056, FirmwareReadM925MessageParameter, FirmwareSetM925MessageParameter),
      Field("M925 GPS time", N, 1056, 8, BlockGet(FirmwareReadM925MessageGpsTime), nullptr),
      ScalarRO<u8>("M925 UsedSatNum", N, 1065, FirmwareReadM925UsedSatNum),
      ScalarRO<u8>("M925 PDOP", N, 1077, FirmwareReadM925MessagePDOP),
      ScalarRO<u8>("M925 TrackSV", N, 1123, FirmwareReadM925MessageTrackSV),
      Block<PSRDOPParameter>("PSRDOP", N, 3432, FirmwareReadPSRDOPParameter, FirmwareSetPSRDOPParameter),
      Block<SpeedParameter>("Speed", N, 3456, nullptr, FirmwareSetSpeedParameter),
      Block<XYZCoordinate>("XYZ", N, 3472, FirmwareGetXYZCoordinate, FirmwareSetXYZCoordinate),
      Field("VisibleSatNum", N, 3504, 6, BlockGet(FirmwareReadVisibleSatNum), BlockSet(FirmwareSetVisibleSatNum)),
      Block<PreCisionParameter>("PreCision", N, 3512, FirmwareReadPreCisionParameter, FirmwareSetPreCisionParameter),
      Block<ObsDataParameter>("ObsData", N, 3544, FirmwareReadObsDataParameter, FirmwareSetObsDataParameter),
  };
  // Address blocks of four or six octets.
  rows.push_back(Field("MACAddr", C, 52, 24, BlockGet(FirmwareReadCorsMACAddr), nullptr));
  rows.push_back(Field("IPAddr", C, 76, 16, BlockGet(FirmwareReadCorsIPAddr), BlockSet(FirmwareSetCorsIPAddr)));
  rows.push_back(
      Field("SubNetMask", C, 92, 16, BlockGet(FirmwareReadCorsSubNetMask), BlockSet(FirmwareSetCorsSubNetMask)));
  rows.push_back(Field("GateWay", C, 108, 16, BlockGet(FirmwareReadCorsGateWay), BlockSet(FirmwareSetCorsGateWay)));
  rows.push_back(Field("Eth1IPAddr", C, 316, 16, nullptr, BlockSet(FirmwareSetCorsEth1IPAddr)));
  rows.push_back(Field("Eth1SubNetMask", C, 332, 16, nullptr, BlockSet(FirmwareSetCorsSubEth1NetMask)));
  rows.push_back(Field("Eth1GateWay", C, 348, 16, nullptr, BlockSet(FirmwareSetCorsEth1GateWay)));
  rows.push_back(Field("PppNetIpAddr", C, 12132, 16, BlockGet(FirmwareReadCorsPingIPAddr), nullptr));
  return rows;
}

TEST(Accessors, EveryFieldLandsAtItsOffsetWithItsWidthAndIndexRule) {
  CreateSegments();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    FillBackground();
    Bytes expected = raw_view::Whole(Key(row.seg));
    for (int index = row.first; index <= row.last; ++index) {
      SCOPED_TRACE("index " + std::to_string(index));
      const Bytes pattern = Pattern(row, index);
      const std::size_t offset = row.Offset(index);
      ASSERT_LE(offset + row.width, expected.size());
      if (row.set) {
        EXPECT_EQ(row.set(index, pattern.data()), 0);
      } else {
        raw_view::Write(Key(row.seg), offset, pattern.data(), pattern.size());
      }
      std::copy(pattern.begin(), pattern.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
      ASSERT_EQ(raw_view::Whole(Key(row.seg)), expected) << "bytes outside the field changed, or the field is wrong";
      if (row.get) {
        // Exactly the field's width: a longer copy is caught by the sanitizer.
        auto out = std::make_unique<uint8_t[]>(row.width);
        std::memset(out.get(), 0xEE, row.width);
        const int result = row.get(index, out.get());
        if (!row.getReturnsValue) {
          EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(Bytes(out.get(), out.get() + row.width), pattern);
      }
    }
    for (int index : row.bad) {
      SCOPED_TRACE("refused index " + std::to_string(index));
      const Bytes before = raw_view::Whole(Key(row.seg));
      const Bytes pattern = Pattern(row, 1);
      if (row.set) {
        EXPECT_EQ(row.set(index, pattern.data()), row.badSet);
      }
      EXPECT_EQ(raw_view::Whole(Key(row.seg)), before);
      if (row.get) {
        Bytes out(row.width, 0xEE);
        EXPECT_EQ(row.get(index, out.data()), row.badGet);
        if (!row.getReturnsValue) {
          EXPECT_EQ(out, Bytes(row.width, 0xEE)) << "a refused read wrote the buffer";
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Text fields
// ---------------------------------------------------------------------------

struct TextRow {
  const char* name;
  Seg seg;
  std::size_t offset;
  std::size_t width;
  int (*read)(char*);
  int (*set)(const char*);
};

const TextRow kTexts[] = {
    {"SerialNum", Seg::Config, 0, 15, FirmwareReadCorsSerialNum, nullptr},
    {"HWVersion", Seg::Config, 15, 9, FirmwareReadCorsHWVersion, nullptr},
    {"SWVersion", Seg::Config, 24, 16, FirmwareReadCorsSWVersion, nullptr},
    {"SWDate", Seg::Config, 40, 11, FirmwareReadCorsSWDate, nullptr},
    {"DeviceName", Seg::Config, 156, 16, FirmwareReadCorsDeviceName, nullptr},
    {"QBoardVersion", Seg::Monitor, 12934, 24, FirmwareReadCorsQBoardVersion, FirmwareSetCorsQBoardVersion},
    {"GgaMsg", Seg::Nmea, 72, 200, FirmwareReadNmeaGgaMsg, FirmwareSetNmeaGgaMsg},
    {"GpsGsa", Seg::Nmea, 284, 40, FirmwareReadNmeaGpsGsa, FirmwareSetNmeaGpsGsa},
    {"SbasGsa", Seg::Nmea, 324, 40, FirmwareReadNmeaSbasGsa, FirmwareSetNmeaSbasGsa},
    {"GloGsa", Seg::Nmea, 364, 40, FirmwareReadNmeaGloGsa, FirmwareSetNmeaGloGsa},
    {"Bd2Gsa", Seg::Nmea, 404, 40, FirmwareReadNmeaBd2Gsa, FirmwareSetNmeaBd2Gsa},
    {"GpsGsv", Seg::Nmea, 444, 202, FirmwareReadNmeaGpsGsv, FirmwareSetNmeaGpsGsv},
    {"Bd2Gsv", Seg::Nmea, 646, 202, FirmwareReadNmeaBd2Gsv, FirmwareSetNmeaBd2Gsv},
    {"GloGsv", Seg::Nmea, 848, 202, FirmwareReadNmeaGloGsv, FirmwareSetNmeaGloGsv},
};

// The caller's text in a buffer of exactly its length and zero, so that a
// setter that copies the field's full width from it reads past its end.
std::unique_ptr<char[]> ExactText(const std::string& text) {
  auto buf = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  return buf;
}

Bytes TextBytes(const std::string& text, std::size_t width) {
  Bytes b(width, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), width));
  return b;
}

TEST(Accessors, TextsAreStoredCutWithTheirZeroAndReadWithinTheFieldWidth) {
  CreateSegments();
  for (const TextRow& row : kTexts) {
    SCOPED_TRACE(row.name);
    FillBackground();
    const int key = Key(row.seg);
    const std::string full(row.width, 'x');
    if (row.set != nullptr) {
      // A short text: the rest of the field is cleared, nothing around it moves.
      Bytes expected = raw_view::Whole(key);
      auto shortText = ExactText("ab");
      EXPECT_EQ(row.set(shortText.get()), 0);
      const Bytes field = TextBytes("ab", row.width);
      std::copy(field.begin(), field.end(), expected.begin() + static_cast<std::ptrdiff_t>(row.offset));
      EXPECT_EQ(raw_view::Whole(key), expected);

      // A text as long as the field: cut so that the field keeps its
      // terminating zero.
      auto longText = ExactText(full + "yz");
      EXPECT_EQ(row.set(longText.get()), 0);
      EXPECT_EQ(raw_view::Read(key, row.offset, row.width), TextBytes(std::string(row.width - 1, 'x'), row.width));
    }
    // Another writer filled the whole field: the reader still hands back a
    // terminated text of the field's width and writes no further.
    raw_view::Write(key, row.offset, full.data(), full.size());
    auto out = std::make_unique<char[]>(row.width);
    EXPECT_EQ(row.read(out.get()), 0);
    EXPECT_EQ(Bytes(out.get(), out.get() + row.width), TextBytes(std::string(row.width - 1, 'x'), row.width));

    // What follows a zero in the field does not reach the caller.
    Bytes stored = TextBytes("N1", row.width);
    stored.back() = 'q';
    raw_view::Write(key, row.offset, stored.data(), stored.size());
    EXPECT_EQ(row.read(out.get()), 0);
    EXPECT_EQ(Bytes(out.get(), out.get() + row.width), TextBytes("N1", row.width));
  }
}

// The station id is the one text whose every byte is a character: a
// 16-character id goes in and comes out whole, without a zero byte, and the
// reader writes the 16 bytes and nothing beyond them.
TEST(Accessors, TheStationIdKeepsAllSixteenBytes) {
  CreateSegments();
  const int key = Key(Seg::Config);
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"ab", "ab"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOP"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    FillBackground();
    Bytes expected = raw_view::Whole(key);
    auto text = ExactText(c.given);
    EXPECT_EQ(FirmwareSetCorsStationID(text.get()), 0);
    const Bytes field = TextBytes(c.stored, 16);
    std::copy(field.begin(), field.end(), expected.begin() + 416);
    EXPECT_EQ(raw_view::Whole(key), expected) << "only the 16 bytes of the field change";

    Bytes out(17, 0xEE);
    EXPECT_EQ(FirmwareReadCorsStationID(reinterpret_cast<char*>(out.data())), 0);
    Bytes want = field;
    want.push_back(0xEE);
    EXPECT_EQ(out, want);
  }
}

// ---------------------------------------------------------------------------
// Storing a recording user's whole block
// ---------------------------------------------------------------------------

struct StoredUser {
  uint8_t device;
  float maxSpace;
};

struct RecUsrCase {
  const char* what;
  StoredUser stored[5];  // users 1 to 5 as the record holds them before the call
  float intAll, extAll;
  unsigned int n;
  const char* name;  // caller's RecName
  float maxSpace;    // caller's RecMaxSpace
  uint8_t newDevice;
  int result;
  const char* nameAfter;  // caller's RecName after the call
};

const RecUsrCase kRecUsrCases[] = {
    {"prefix added", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 3, "Base", 10, 0, 0, "3-Base"},
    {"prefix kept once", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 3, "3-Base", 10, 0, 0, "3-Base"},
    {"another user's prefix is text", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 3, "2-Base", 10, 0, 0,
     "3-2-Base"},
    {"prefix inside the name is text", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 1, "a1-b", 10, 0, 0,
     "1-a1-b"},
    {"long name cut to 16", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 2, "ABCDEFGHIJKLMNOP", 10, 0, 0,
     "2-ABCDEFGHIJKLMN"},
    {"user 6 refused after the rename", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 6, "x", 10, 0, -1, "6-x"},
    {"user 0 refused", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 0, "x", 10, 0, -1, "0-x"},
    {"internal card below its total", {{0, 300}, {0, 300}, {0, 999}, {1, 5000}, {0, 0}}, 1000, 0, 3, "a", 399, 0, 0,
     "3-a"},
    {"internal card reaching its total", {{0, 300}, {0, 300}, {0, 0}, {1, 5000}, {0, 0}}, 1000, 0, 3, "a", 400, 0,
     -1, "3-a"},
    {"the stored device counts, not the new one", {{0, 300}, {0, 300}, {0, 0}, {1, 0}, {0, 0}}, 1000, 1e9f, 3, "a",
     400, 1, -1, "3-a"},
    {"USB disk against its own total", {{1, 300}, {0, 900}, {1, 0}, {1, 300}, {0, 900}}, 100, 1000, 3, "a", 399, 1,
     0, "3-a"},
    {"USB disk reaching its total", {{1, 300}, {0, 0}, {1, 0}, {1, 300}, {0, 0}}, 1e9f, 1000, 3, "a", 400, 1, -1,
     "3-a"},
    {"partial sums are whole numbers", {{0, 0.6f}, {0, 0.6f}, {0, 0}, {0, 0}, {0, 0}}, 0.5f, 0, 3, "a", 0.6f, 0, 0,
     "3-a"},
    {"unknown stored device is refused", {{0, 0}, {0, 0}, {2, 0}, {0, 0}, {0, 0}}, 1e9f, 1e9f, 3, "a", 1, 0, -1,
     "3-a"},
    {"negative space is refused", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 3, "a", -5000, 0, -1, "3-a"},
    {"NaN space is refused", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 1000, 0, 3, "a", std::nanf(""), 0, -1, "3-a"},
};

TEST(Accessors, RecordingUserBlockIsStoredWithItsPrefixOnlyWhenTheSpaceCheckPasses) {
  CreateSegments();
  for (const RecUsrCase& c : kRecUsrCases) {
    SCOPED_TRACE(c.what);
    FillBackground();
    for (int u = 0; u < 5; ++u) {
      RecUsrConfig stored{};
      stored.index = static_cast<uint8_t>(u + 1);
      stored.RecDevice = c.stored[u].device;
      stored.RecMaxSpace = c.stored[u].maxSpace;
      ShmSetText(stored.RecName, "old");
      raw_view::Write(3456, 508 + 464 * static_cast<std::size_t>(u), &stored, sizeof stored);
    }
    ASSERT_EQ(FirmwareSetCorsIntAllSpace(c.intAll), 0);
    ASSERT_EQ(FirmwareSetCorsExtAllSpace(c.extAll), 0);
    const Bytes before = raw_view::Whole(3456);
    const Bytes monitorBefore = raw_view::Whole(4567);

    RecUsrConfig block{};
    std::memset(&block, 0x11, sizeof block);
    std::memcpy(block.RecName, c.name, std::min(std::strlen(c.name), sizeof block.RecName));
    if (std::strlen(c.name) < sizeof block.RecName) block.RecName[std::strlen(c.name)] = '\0';
    block.RecMaxSpace = c.maxSpace;
    block.RecDevice = c.newDevice;

    // What the record says it takes for the user is what it then takes.
    const long long left = FirmwareReadCorsRecUsrSpaceLeft(c.n);
    EXPECT_EQ(FirmwareSetCorsRecUsrConfig(&block, c.n), c.result);
    if (std::isfinite(c.maxSpace) && c.maxSpace >= 0)
      EXPECT_EQ(c.result == 0, left >= 0 && static_cast<long long>(c.maxSpace) <= left) << "left " << left;
    EXPECT_STREQ(block.RecName, c.nameAfter);
    EXPECT_EQ(raw_view::Whole(4567), monitorBefore);
    Bytes expected = before;
    if (c.result == 0) {
      const auto* b = reinterpret_cast<const uint8_t*>(&block);
      std::copy(b, b + sizeof block, expected.begin() + 508 + 464 * static_cast<std::ptrdiff_t>(c.n - 1));
    }
    EXPECT_EQ(raw_view::Whole(3456), expected) << (c.result == 0 ? "block not stored as given" : "refused but changed");
  }
}

// A recording block whose name fills all 17 bytes, as another writer may
// leave it, is read within its width.
TEST(Accessors, RecordingUserPrefixReadsAnUnterminatedNameWithinItsWidth) {
  CreateSegments();
  ASSERT_EQ(FirmwareSetCorsIntAllSpace(1000), 0);
  auto block = std::make_unique<RecUsrConfig>();
  std::memset(block.get(), 0, sizeof *block);
  std::memset(block->RecName, 'n', sizeof block->RecName);
  block->RecMaxSpace = 1;
  EXPECT_EQ(FirmwareSetCorsRecUsrConfig(block.get(), 4), 0);
  EXPECT_EQ(std::string(block->RecName), "4-nnnnnnnnnnnnnn");
}

// ---------------------------------------------------------------------------
// Accessors that convert or compute
// ---------------------------------------------------------------------------

RecUsrConfig RawUser(int n) {
  RecUsrConfig u;
  const Bytes b = raw_view::Read(3456, 508 + 464 * static_cast<std::size_t>(n - 1), sizeof u);
  std::memcpy(&u, b.data(), sizeof u);
  return u;
}

void WriteRawUser(int n, const RecUsrConfig& u) {
  raw_view::Write(3456, 508 + 464 * static_cast<std::size_t>(n - 1), &u, sizeof u);
}

TEST(Accessors, RecordingUserFieldsThatConvert) {
  CreateSegments();
  FillBackground();

  // The split interval arrives as a whole number and is kept as a float.
  EXPECT_EQ(FirmwareSetCorsRecUsrFileRecInterval(2, 3600u), 0);
  EXPECT_EQ(RawUser(2).FileRecInterval, 3600.0f);
  EXPECT_EQ(FirmwareReadCorsRecUsrFileRecInterval(2), 3600.0f);
  EXPECT_EQ(FirmwareSetCorsRecUsrFileRecInterval(6, 1u), -1);

  // The space limit reads as a whole number; values no unsigned can hold
  // read as the nearest one instead of an undefined conversion.
  struct {
    float stored;
    unsigned int read;
  } const spaces[] = {{1500.9f, 1500u}, {0.4f, 0u}, {-3.0f, 0u}, {std::nanf(""), 0u}, {1e20f, 4294967295u}};
  for (const auto& s : spaces) {
    RecUsrConfig u = RawUser(5);
    u.RecMaxSpace = s.stored;
    WriteRawUser(5, u);
    EXPECT_EQ(FirmwareReadCorsRecUsrMaxSpace(5), s.read) << s.stored;
  }
  EXPECT_EQ(FirmwareReadCorsRecUsrMaxSpace(0), 0u);

  // The folder name is the first 16 bytes of RecName, then zeros.
  RecUsrConfig u = RawUser(3);
  std::memset(u.RecName, 'f', sizeof u.RecName);
  WriteRawUser(3, u);
  auto folder = std::make_unique<char[]>(16);
  EXPECT_EQ(FirmwareReadCorsRecUsrFolderName(folder.get(), 3), 0);
  EXPECT_EQ(std::string(folder.get(), 16), std::string(16, 'f'));
  ShmSetText(u.RecName, "3-Roof");
  WriteRawUser(3, u);
  EXPECT_EQ(FirmwareReadCorsRecUsrFolderName(folder.get(), 3), 0);
  EXPECT_EQ(std::string(folder.get(), 16), std::string("3-Roof") + std::string(10, '\0'));
  EXPECT_EQ(FirmwareReadCorsRecUsrFolderName(folder.get(), 0), -1);

  // Compression is asked of user 1 alone, and only for the RINEX file types.
  struct {
    unsigned int n;
    uint8_t fileType;
    int expected;
  } const compress[] = {{1, 2, 1}, {1, 4, 1}, {1, 6, 1}, {1, 1, 0}, {1, 3, 0}, {1, 7, 0}, {2, 2, 0}, {0, 2, 0}};
  for (const auto& c : compress) {
    for (int n = 1; n <= 5; ++n) {
      RecUsrConfig user = RawUser(n);
      user.FileType = c.fileType;
      user.rinexInfo.compress = 1;
      WriteRawUser(n, user);
    }
    EXPECT_EQ(FirmwareReadCorsRecUsrCompressFlag(c.n), c.expected) << "user " << c.n << " type " << int(c.fileType);
  }
}

TEST(Accessors, LinkBitsFollowTheUserNumberAndIgnoreNumbersWithoutABit) {
  CreateSegments();
  auto bits = [] { return raw_view::Read(4567, 39, 1).at(0); };
  EXPECT_EQ(FirmwareResetAllCorsEthLinkState(), 0);
  EXPECT_EQ(FirmwareSetCorsEthLinkState(1), 0);
  EXPECT_EQ(FirmwareSetCorsEthLinkState(8), 0);
  EXPECT_EQ(bits(), 0x81);
  EXPECT_EQ(FirmwareSetCorsEthLinkState(9), 0);
  EXPECT_EQ(FirmwareSetCorsEthLinkState(0), 0);
  EXPECT_EQ(FirmwareClearCorsEthLinkState(0), 0);
  EXPECT_EQ(FirmwareClearCorsEthLinkState(200), 0);
  EXPECT_EQ(bits(), 0x81);
  EXPECT_EQ(FirmwareSetCorsEthLinkState(3), 0);
  EXPECT_EQ(FirmwareClearCorsEthLinkState(1), 0);
  EXPECT_EQ(bits(), 0x84);
  EXPECT_EQ(FirmwareReadCorsEthLinkState(), 0x84);
  EXPECT_EQ(FirmwareResetAllCorsEthLinkState(), 0);
  EXPECT_EQ(bits(), 0);
}

TEST(Accessors, RequestsWithoutValueAndTheLowByteOfTheWebStart) {
  CreateSegments();
  FillBackground();
  EXPECT_EQ(FirmwareSetCorsRestart(), 0);
  EXPECT_EQ(raw_view::Read(4567, 42, 1).at(0), 1);
  const int32_t started = 0x12345601;
  raw_view::Write(4567, 0, &started, sizeof started);
  EXPECT_EQ(FirmwareReadCorsJavaStartState(), 1);
  const int32_t negative = -2;
  raw_view::Write(4567, 0, &negative, sizeof negative);
  EXPECT_EQ(FirmwareReadCorsJavaStartState(), 0xFE);
}

TEST(Accessors, PositionReadersHandBackSinglePrecision) {
  CreateSegments();
  const double lat = 3112.345678, lon = 12130.123456789, alt = 1234.56789;
  raw_view::Write(2345, 8, &lat, sizeof lat);
  raw_view::Write(2345, 24, &lon, sizeof lon);
  raw_view::Write(2345, 40, &alt, sizeof alt);
  EXPECT_EQ(static_cast<double>(FirmwareReadNmeaGgaLatitude()), 3112.345703125);
  EXPECT_EQ(FirmwareReadNmeaGgaLongitude(), static_cast<float>(lon));
  EXPECT_EQ(FirmwareReadNmeaGgaAltitude(), static_cast<float>(alt));
}

TEST(Accessors, LocalNetConfigGathersTheEth0FieldsInOneCopy) {
  CreateSegments();
  FillBackground();
  LocalNetConfig want{};
  const int32_t ip[4] = {192, 168, 1, 20}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1};
  const int32_t dns1[4] = {8, 8, 8, 8}, dns2[4] = {1, 1, 1, 1};
  const int32_t mtu = 1500;
  raw_view::Write(3456, 76, ip, 16);
  raw_view::Write(3456, 92, mask, 16);
  raw_view::Write(3456, 108, gw, 16);
  raw_view::Write(3456, 124, dns1, 16);
  raw_view::Write(3456, 140, dns2, 16);
  raw_view::Write(3456, 156, "eth0\0\0\0\0\0\0\0\0\0\0\0", 16);
  raw_view::Write(3456, 256, &mtu, 4);
  std::memcpy(want.IPAddr, ip, 16);
  std::memcpy(want.SubNetMask, mask, 16);
  std::memcpy(want.GateWay, gw, 16);
  std::memcpy(want.DnsServer1, dns1, 16);
  std::memcpy(want.DnsServer2, dns2, 16);
  std::memcpy(want.DeviceName, "eth0", 5);
  want.MTU = mtu;
  LocalNetConfig got;
  std::memset(&got, 0xEE, sizeof got);
  EXPECT_EQ(FirmwareReadCorsLocalNetConfig(&got), 0);
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
}

TEST(Accessors, SourceTableIsStoredWholeWithEveryLineTerminated) {
  CreateSegments();
  FillBackground();
  auto table = std::make_unique<char[][SourceTable_LineWidth]>(SourceTable_Lines);
  std::memset(table.get(), 0, SourceTable_Lines * SourceTable_LineWidth);
  std::memset(table[0], 'M', SourceTable_LineWidth);  // a mount point filling the whole line
  ShmSetText(table[1], "RTCM32");
  ShmSetText(table[199], "LAST");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FirmwareSetNtripSourceTable(table.get()), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "SourceTable:" + std::string(64, 'M') + "\r\nshared_monitor->SourceTable:" + std::string(63, 'M') +
                         "\r\n");
  Bytes expected(SourceTable_Lines * SourceTable_LineWidth, 0);
  std::memset(expected.data(), 'M', 63);
  std::memcpy(expected.data() + 64, "RTCM32", 6);
  std::memcpy(expected.data() + 64 * 199, "LAST", 4);
  EXPECT_EQ(raw_view::Read(4567, 124, expected.size()), expected);
  EXPECT_EQ(raw_view::Read(4567, 123, 1).at(0), 0xA0 + 123 % 13) << "byte before the table";
  EXPECT_EQ(raw_view::Read(4567, 12924, 1).at(0), 0xA0 + 12924 % 13) << "byte after the table";
}

TEST(Accessors, AccountNameIsCopiedWithoutItsZeroAndWithinItsWidth) {
  CreateSegments();
  auto out = std::make_unique<char[]>(16);
  std::memset(out.get(), '#', 16);
  raw_view::Write(4567, 12964, "admin\0zzzzzzzzzz", 16);
  EXPECT_EQ(FirmwareReadCorsUsrAccount(out.get()), 0);
  EXPECT_EQ(std::string(out.get(), 16), "admin###########");
  raw_view::Write(4567, 12964, "ABCDEFGHIJKLMNOP", 16);
  EXPECT_EQ(FirmwareReadCorsUsrAccount(out.get()), 0);
  EXPECT_EQ(std::string(out.get(), 16), "ABCDEFGHIJKLMNOP");
}

TEST(Accessors, FreeSpaceRefreshStoresTheCardsFreeMiBOrZero) {
  CreateSegments();
  FillBackground();
  const char* root = std::getenv("STATIOND_SYSROOT");
  ASSERT_NE(root, nullptr) << "runs in the sandbox";
  Vandra::Sysroot() = root;
  struct statvfs fs {};
  ASSERT_EQ(statvfs((std::string(root) + "/mnt/mmc/mmcblk0").c_str(), &fs), 0);
  const double want = static_cast<double>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / 1024u) / 1024.0;
  EXPECT_EQ(FirmwareRefreshCorsIntFreeSpace(), 0);
  // Other writers may use the disk meanwhile: allow a few MiB of drift.
  EXPECT_NEAR(FirmwareReadCorsIntFreeSpace(), want, 64.0);
  EXPECT_GT(FirmwareReadCorsIntFreeSpace(), 0.0f);
  // No USB disk in the sandbox's root.
  EXPECT_EQ(FirmwareRefreshCorsExtFreeSpace(), 0);
  EXPECT_EQ(FirmwareReadCorsExtFreeSpace(), 0.0f);
}

}  // namespace
