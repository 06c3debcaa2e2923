// The board's COM1 set-up from the web side's serial-port block: the block
// becomes a command sequence queued on the GNSS module. Nothing is kept
// between calls; the poll decides when a block is applied.
#include "VandraBridge_Com1.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "shm.h"

namespace {

// Raw and NMEA are each chosen by their own bit of DataStreamTypeGroup. The four between them are
// alternatives: they share one bit, and DiffType picks one.
enum class Group { Raw, RTCM23, RTCM30, RTCM32, CMR, NMEA };

// One output slot: its group, the interval it reads (byte offset of the
// float in the block), the labels of its log line and the board's log name.
// Within a group the slots follow the block's array order.
struct Slot {
  Group group;
  // Not an index: the macros below derive it from the array's own offset, so one loop can read
  // arrays of different names and lengths.
  std::size_t offset;
  // message and field reach the trace line only, while log is put into the command text sent to
  // the board.
  const char* message;
  const char* field;
  const char* log;
};

// With a four-byte float, index 3 lies 12 bytes past the start of its array.
#define VB_AT(array, i) (offsetof(tag_SerialPortConfig, array) + (i) * sizeof(float))
#define VB_SLOT(group, array, i, message, log) {Group::group, VB_AT(array, i), message, #array "[" #i "]", log}

// Slots may share an interval: RawDataInterval[0] drives the four ephemeris rows and
// RawDataInterval[1] the range log. RTCM23 has no row for index 8, so nothing is sent for it.
// Label and log name can differ, as in the GALEPHEMERISB row, so neither may be derived from the
// other.
const Slot kSlots[] = {
    VB_SLOT(Raw, RawDataInterval, 0, "RAWEPHEMB_MSG", "RAWEPHEMB"),
    VB_SLOT(Raw, RawDataInterval, 0, "BD2RAWEPHEMB_MSG", "BD2RAWEPHEMB"),
    VB_SLOT(Raw, RawDataInterval, 0, "GLORAWEPHEMB_MSG", "GLORAWEPHEMB"),
    VB_SLOT(Raw, RawDataInterval, 0, "GALRAWEPHEMB_MSG", "GALEPHEMERISB"),
    VB_SLOT(Raw, RawDataInterval, 1, "RANGECMPB_MSG", "RANGECMPB"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 0, "RTCM_1", "RTCM1B"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 1, "RTCM_3", "RTCM3B"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 2, "RTCM_31", "RTCM31B"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 3, "RTCM_59", "RTCM59BDSPRCB"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 4, "RTCM_1819", "RTCM1819B"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 5, "RTCM_42BDS", "RTCM42BDSB"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 6, "RTCM_42GPS", "RTCM42GPSB"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 7, "RTCM_59SM9", "RTCM59SM9B"),
    VB_SLOT(RTCM23, RTCM23DiffInterval, 9, "RTCM_9", "RTCM9B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 0, "RTCM_1007", "RTCM1007B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 1, "RTCM_1033", "RTCM1033B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 2, "RTCM_1004", "RTCM1004B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 3, "RTCM_1006", "RTCM1006B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 4, "RTCM_1020", "RTCM1020B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 5, "RTCM_1012", "RTCM1012B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 6, "RTCM_1019", "RTCM1019B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 7, "RTCM_1104", "RTCM1104B"),
    VB_SLOT(RTCM30, RTCM30DiffInterval, 8, "RTCM_1005", "RTCM1005B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 0, "RTCM_1007", "RTCM1007B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 1, "RTCM_1033", "RTCM1033B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 2, "RTCM_1005", "RTCM1005B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 3, "RTCM_1006", "RTCM1006B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 4, "RTCM_1020", "RTCM1020B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 5, "RTCM_1074", "RTCM1074B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 6, "RTCM_1019", "RTCM1019B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 7, "RTCM_1042", "RTCM1042B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 8, "RTCM_1084", "RTCM1084B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 9, "RTCM_1124", "RTCM1124B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 10, "RTCM_1046", "RTCM1046B"),
    VB_SLOT(RTCM32, RTCM32DiffInterval, 11, "RTCM_1094", "RTCM1094B"),
    VB_SLOT(CMR, CMRDiffInterval, 0, "CMROBSB_MSG", "CMROBSB"),
    VB_SLOT(CMR, CMRDiffInterval, 1, "CMRREFB_MSG", "CMRREFB"),
    VB_SLOT(NMEA, NemaInterval, 0, "GPGGA_MSG", "GPGGA"),
    VB_SLOT(NMEA, NemaInterval, 1, "GPGSA_MSG", "GPGSA"),
    VB_SLOT(NMEA, NemaInterval, 2, "GPGSV_MSG", "GPGSV"),
    VB_SLOT(NMEA, NemaInterval, 3, "GPRMC_MSG", "GPRMC"),
    VB_SLOT(NMEA, NemaInterval, 4, "GPVTG_MSG", "GPVTG"),
    VB_SLOT(NMEA, NemaInterval, 5, "GPZDA_MSG", "GPZDA"),
};

#undef VB_SLOT
#undef VB_AT

// Every enabled slot of one group, in table order. A slot at exactly 0 is
// not output (the unlogall before cleared it); any other value is sent.
void ApplyGroup(const tag_SerialPortConfig& c, Group group) {
  for (const Slot& slot : kSlots) {
    if (slot.group != group) continue;
    float interval = 0;
    std::memcpy(&interval, reinterpret_cast<const char*>(&c) + slot.offset, sizeof interval);
    if (interval == 0.0f) continue;
    VLOG_200("", "%s %s %.2f", slot.message, slot.field, interval);
    // This goes straight to the module rather than through the seam, with no null check here; the
    // caller has made it. For GPGGA at 0.2 the text is "log com1 GPGGA ontime 0.20".
    glo_gnss->SendCommand("log com1 %s ontime %.2f", slot.log, static_cast<double>(interval));
  }
}

// 115200 becomes "COM COM1 115200". The rate is sent as it stands in the block, with no range
// check here.
void SendBaud(int32_t baudrate) {
  const std::string text = "COM COM1 " + std::to_string(baudrate);
  VandraBridge_gnssModule_SendCommand(text.c_str());
}

// Bits, so they add up: a DataStreamTypeGroup of 5 asks for the raw and NMEA groups together.
constexpr int32_t kRawGroup = 1;
constexpr int32_t kDiffGroup = 2;
constexpr int32_t kNMEAGroup = 4;

}  // namespace

int JudgeWetherCom1ConfigChange_new(const tag_SerialPortConfig* config) {
  if (config == nullptr) return 0;
  // ApplyGroup dereferences the module pointer, so it must be known to be non-null before a group
  // is applied. The caller gets the same 0 as for a null block.
  if (glo_gnss == nullptr) {
    VLOG_WARNING("COM1 configuration without a receiver module, nothing sent");
    return 0;
  }
  const tag_SerialPortConfig& c = *config;
  switch (c.InterfaceMode) {
    // The port is put into compass mode for the commands that follow and into ZZ11A last, so that
    // is the mode it is left in. The block's stream groups and intervals are not read on this
    // path.
    case 1:  // weather instrument on COM1
      SendBaud(c.Baudrate);
      VandraBridge_gnssModule_SendCommand("interfacemode com1 compass compass on\r\n");
      VandraBridge_gnssModule_SendCommand("set metefreq 1\r\n");
      VandraBridge_gnssModule_SendCommand("unlogall com1\r\n");
      VandraBridge_gnssModule_SendCommand("log com1 rtcm999b ontime 1\r\n");
      VandraBridge_gnssModule_SendCommand("interfacemode com1 ZZ11A ZZ11A\r\n");
      return 1;
    // No unlogall here, so the command sequence does not touch the outputs already running on
    // COM1.
    case 2:  // baud rate only
      SendBaud(c.Baudrate);
      return 2;
    case 0:  // back to the board's own protocol first
      VandraBridge_gnssModule_SendCommand("interfacemode com1 compass compass on\r\n");
      break;
    // Other modes get the full configuration too, only without the interfacemode command.
    default:
      break;
  }

  VLOG_200("", "JudgeWetherCom1ConfigChange");
  SendBaud(c.Baudrate);
  // Has to come before the log commands; queued after them it would remove the outputs just asked
  // for.
  VandraBridge_gnssModule_SendCommand("unlogall COM1\r\n");
  VLOG_200("", "DataStreamTypeGroup==%d", c.DataStreamTypeGroup);
  if (c.DataStreamTypeGroup & kRawGroup) ApplyGroup(c, Group::Raw);
  if (c.DataStreamTypeGroup & kDiffGroup) {
    VLOG_200("", "DiffType==%d", c.DiffType);
    // One differential format at a time. An unlisted type queues no differential output although
    // the group's bit is set.
    switch (c.DiffType) {
      case 1: {
        const float* v = c.RTCM23DiffInterval;
        VLOG_200("", "COM1 RTCM23 %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3], v[4], v[5],
                 v[6], v[7], v[8], v[9]);
        ApplyGroup(c, Group::RTCM23);
        break;
      }
      case 2:
        ApplyGroup(c, Group::RTCM30);
        break;
      case 3:
        ApplyGroup(c, Group::RTCM32);
        break;
      case 4:
        ApplyGroup(c, Group::CMR);
        break;
      default:
        break;
    }
  }
  if (c.DataStreamTypeGroup & kNMEAGroup) {
    const float* v = c.NemaInterval;
    VLOG_200("", "COM1 NMEA %.2f %.2f %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3], v[4], v[5]);
    ApplyGroup(c, Group::NMEA);
  }
  // Returned even when no group bit was set; the commands queued are then the baud rate and the
  // unlogall, after the interface mode if that was 0.
  return 3;
}
