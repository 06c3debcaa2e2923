// The board's COM1 set-up from the web side's serial-port block: the block
// becomes a command sequence queued on the GNSS module. Nothing is kept
// between calls; the poll decides when a block is applied.
#include <cstddef>

#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Status.h"
#include "Vandra_Logger.h"
#include "shm.h"

namespace {

// One output slot: the interval it reads, the labels of its log line and
// the board's log name.
struct Slot {
  const float* interval;
  const char* message;
  const char* field;
  const char* log;
};

void Apply(const Slot& slot) {
  const float interval = *slot.interval;
  if (interval == 0.0f) return;  // 0: not output (unlogall cleared it)
  VLOG_200("", "%s %s %.2f", slot.message, slot.field, interval);
  // Each log goes out twice: a board that missed the first copy while it
  // switched modes still gets the second.
  glo_gnss->SendCommand("log com1 %s ontime %.2f", slot.log, static_cast<double>(interval));
  glo_gnss->SendCommand("log com1 %s ontime %.2f", slot.log, static_cast<double>(interval));
}

void ApplyAll(const Slot* slots, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) Apply(slots[i]);
}

void RawSlots(const tag_SerialPortConfig& c) {
  const Slot slots[] = {
      {&c.RawDataInterval[0], "RAWEPHEMB_MSG", "RawDataInterval[0]", "RAWEPHEMB"},
      {&c.RawDataInterval[0], "BD2RAWEPHEMB_MSG", "RawDataInterval[0]", "BD2RAWEPHEMB"},
      {&c.RawDataInterval[0], "GLORAWEPHEMB_MSG", "RawDataInterval[0]", "GLORAWEPHEMB"},
      {&c.RawDataInterval[0], "GALRAWEPHEMB_MSG", "RawDataInterval[0]", "GALEPHEMERISB"},
      {&c.RawDataInterval[1], "RANGECMPB_MSG", "RawDataInterval[1]", "RANGECMPB"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void RTCM23Slots(const tag_SerialPortConfig& c) {
  const float* v = c.RTCM23DiffInterval;
  const Slot slots[] = {
      {&v[0], "RTCM_1", "RTCM23DiffInterval[0]", "RTCM1B"},
      {&v[1], "RTCM_3", "RTCM23DiffInterval[1]", "RTCM3B"},
      {&v[2], "RTCM_31", "RTCM23DiffInterval[2]", "RTCM31B"},
      {&v[3], "RTCM_59", "RTCM23DiffInterval[3]", "RTCM59BDSPRCB"},
      {&v[4], "RTCM_1819", "RTCM23DiffInterval[4]", "RTCM1819B"},
      {&v[5], "RTCM_42BDS", "RTCM23DiffInterval[5]", "RTCM42BDSB"},
      {&v[6], "RTCM_42GPS", "RTCM23DiffInterval[6]", "RTCM42GPSB"},
      {&v[7], "RTCM_59SM9", "RTCM23DiffInterval[7]", "RTCM59SM9B"},
      {&v[9], "RTCM_9", "RTCM23DiffInterval[9]", "RTCM9B"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void RTCM30Slots(const tag_SerialPortConfig& c) {
  const float* v = c.RTCM30DiffInterval;
  const Slot slots[] = {
      {&v[0], "RTCM_1007", "RTCM30DiffInterval[0]", "RTCM1007B"},
      {&v[1], "RTCM_1033", "RTCM30DiffInterval[1]", "RTCM1033B"},
      {&v[2], "RTCM_1004", "RTCM30DiffInterval[2]", "RTCM1004B"},
      {&v[3], "RTCM_1006", "RTCM30DiffInterval[3]", "RTCM1006B"},
      {&v[4], "RTCM_1020", "RTCM30DiffInterval[4]", "RTCM1020B"},
      {&v[5], "RTCM_1012", "RTCM30DiffInterval[5]", "RTCM1012B"},
      {&v[6], "RTCM_1019", "RTCM30DiffInterval[6]", "RTCM1019B"},
      {&v[7], "RTCM_1104", "RTCM30DiffInterval[7]", "RTCM1104B"},
      {&v[8], "RTCM_1005", "RTCM30DiffInterval[8]", "RTCM1005B"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void RTCM32Slots(const tag_SerialPortConfig& c) {
  const float* v = c.RTCM32DiffInterval;
  const Slot slots[] = {
      {&v[0], "RTCM_1007", "RTCM32DiffInterval[0]", "RTCM1007B"},
      {&v[1], "RTCM_1033", "RTCM32DiffInterval[1]", "RTCM1033B"},
      {&v[2], "RTCM_1005", "RTCM32DiffInterval[2]", "RTCM1005B"},
      {&v[3], "RTCM_1006", "RTCM32DiffInterval[3]", "RTCM1006B"},
      {&v[4], "RTCM_1020", "RTCM32DiffInterval[4]", "RTCM1020B"},
      {&v[5], "RTCM_1074", "RTCM32DiffInterval[5]", "RTCM1074B"},
      {&v[6], "RTCM_1019", "RTCM32DiffInterval[6]", "RTCM1019B"},
      {&v[7], "RTCM_1042", "RTCM32DiffInterval[7]", "RTCM1042B"},
      {&v[8], "RTCM_1084", "RTCM32DiffInterval[8]", "RTCM1084B"},
      {&v[9], "RTCM_1124", "RTCM32DiffInterval[9]", "RTCM1124B"},
      {&v[10], "RTCM_1046", "RTCM32DiffInterval[10]", "RTCM1046B"},
      {&v[11], "RTCM_1094", "RTCM32DiffInterval[11]", "RTCM1094B"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void CMRSlots(const tag_SerialPortConfig& c) {
  const Slot slots[] = {
      {&c.CMRDiffInterval[0], "CMROBSB_MSG", "CMRDiffInterval[0]", "CMROBSB"},
      {&c.CMRDiffInterval[1], "CMRREFB_MSG", "CMRDiffInterval[1]", "CMRREFB"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void NMEASlots(const tag_SerialPortConfig& c) {
  const float* v = c.NemaInterval;
  const Slot slots[] = {
      {&v[0], "GPGGA_MSG", "NemaInterval[0]", "GPGGA"}, {&v[1], "GPGSA_MSG", "NemaInterval[1]", "GPGSA"},
      {&v[2], "GPGSV_MSG", "NemaInterval[2]", "GPGSV"}, {&v[3], "GPRMC_MSG", "NemaInterval[3]", "GPRMC"},
      {&v[4], "GPVTG_MSG", "NemaInterval[4]", "GPVTG"}, {&v[5], "GPZDA_MSG", "NemaInterval[5]", "GPZDA"},
  };
  ApplyAll(slots, sizeof slots / sizeof slots[0]);
}

void SendBaud(int32_t baudrate) {
  const std::string text = "COM COM1 " + std::to_string(baudrate);
  VandraBridge_gnssModule_SendCommand(text.c_str());
}

constexpr int32_t kRawGroup = 1;
constexpr int32_t kDiffGroup = 2;
constexpr int32_t kNMEAGroup = 4;

}  // namespace

int JudgeWetherCom1ConfigChange_new(const tag_SerialPortConfig* config) {
  if (config == nullptr) return 0;
  if (glo_gnss == nullptr) {
    VLOG_WARNING("COM1 configuration without a receiver module, nothing sent");
    return 0;
  }
  const tag_SerialPortConfig& c = *config;
  switch (c.InterfaceMode) {
    case 1:  // weather instrument on COM1
      SendBaud(c.Baudrate);
      VandraBridge_gnssModule_SendCommand("interfacemode com1 compass compass on\r\n");
      VandraBridge_gnssModule_SendCommand("set metefreq 1\r\n");
      VandraBridge_gnssModule_SendCommand("unlogall com1\r\n");
      VandraBridge_gnssModule_SendCommand("log com1 rtcm999b ontime 1\r\n");
      VandraBridge_gnssModule_SendCommand("interfacemode com1 ZZ11A ZZ11A\r\n");
      return 1;
    case 2:  // baud rate only
      SendBaud(c.Baudrate);
      return 2;
    case 0:  // back to the board's own protocol first
      VandraBridge_gnssModule_SendCommand("interfacemode com1 compass compass on\r\n");
      break;
    default:
      break;
  }

  VLOG_200("", "JudgeWetherCom1ConfigChange");
  SendBaud(c.Baudrate);
  VandraBridge_gnssModule_SendCommand("unlogall COM1\r\n");
  VLOG_200("", "DataStreamTypeGroup==%d", c.DataStreamTypeGroup);
  if (c.DataStreamTypeGroup & kRawGroup) RawSlots(c);
  if (c.DataStreamTypeGroup & kDiffGroup) {
    VLOG_200("", "DiffType==%d", c.DiffType);
    switch (c.DiffType) {
      case 1: {
        const float* v = c.RTCM23DiffInterval;
        VLOG_200("", "COM1 RTCM23 %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3], v[4], v[5],
                 v[6], v[7], v[8], v[9]);
        RTCM23Slots(c);
        break;
      }
      case 2:
        RTCM30Slots(c);
        break;
      case 3:
        RTCM32Slots(c);
        break;
      case 4:
        CMRSlots(c);
        break;
      default:
        break;
    }
  }
  if (c.DataStreamTypeGroup & kNMEAGroup) {
    const float* v = c.NemaInterval;
    VLOG_200("", "COM1 NMEA %.2f %.2f %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3], v[4], v[5]);
    NMEASlots(c);
  }
  return 3;
}
