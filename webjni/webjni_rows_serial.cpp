// Codec rows of the serial form: the OEM board's two serial outputs, the
// port on the LEMO connector (instance 0) and the one named COM
// (instance 1), reached through the bridge object's side copy ComPorts.
//
// Each kind of output is a group field (the chosen messages as bit values
// joined by '|') followed by its intervals, one per chosen message: the
// group leaves the number of its items in ItemCount, which the interval
// field after it takes as its slot count.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Com = Family::SerialPort;

#define COM(member) offsetof(tag_SerialPortConfig, member)
#define ELEMENTS(member) (sizeof(tag_SerialPortConfig::member) / sizeof(float))

// The port: "LEMO" or "COM" (exact), not a number.
struct PortName {
  static void Read(CodecCall& call, std::string& out) {
    if (call.instance == 0) out += "LEMO";
    if (call.instance == 1) out += "COM";
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (value == "LEMO") call.instance = 0;
    if (value == "COM") call.instance = 1;
  }
};

// The correction intervals: the array and the web-slot map of the port's
// correction format (1 RTCM 2.3, 2 RTCM 3.0, 3 RTCM 3.2, 4 CMR); any other
// format reads "0" and stores nothing.
struct CorrectionIntervals {
  struct Format {
    std::size_t offset;
    int elements;
    const int* map;
    int mapSize;
  };
  static bool FormatOf(CodecCall& call, Format& format) {
    const Spot type = Locate(call, Com, COM(DiffType), 1);
    if (!type) return false;
    switch (*type.at) {
      case 1: format = {COM(RTCM23DiffInterval), ELEMENTS(RTCM23DiffInterval), RTCM23IntervelMap, 10}; return true;
      case 2: format = {COM(RTCM30DiffInterval), ELEMENTS(RTCM30DiffInterval), RTCM30IntervelMap, 14}; return true;
      case 3: format = {COM(RTCM32DiffInterval), ELEMENTS(RTCM32DiffInterval), RTCM32IntervelMap, 20}; return true;
      case 4: format = {COM(CMRDiffInterval), ELEMENTS(CMRDiffInterval), CMRIntervelMap, 18}; return true;
      default: return false;
    }
  }
  static void Read(CodecCall& call, std::string& out) {
    if (!Locate(call, Com, COM(DiffType), 1)) return;
    Format format{};
    if (!FormatOf(call, format)) {
      out += '0';
      return;
    }
    const Spot spot = Locate(call, Com, format.offset, format.elements * sizeof(float));
    float values[12];
    std::memcpy(values, spot.at, format.elements * sizeof(float));
    out += jnishm::GetInterval(values, call.sv.ItemCount, format.elements, format.map, format.mapSize);
  }
  static void Write(CodecCall& call, const std::string& value) {
    Format format{};
    if (!FormatOf(call, format)) return;
    const Spot spot = Locate(call, Com, format.offset, format.elements * sizeof(float));
    float values[12];
    std::memcpy(values, spot.at, format.elements * sizeof(float));
    jnishm::SetInterval(values, value, call.sv.ItemCount, format.elements, format.map, format.mapSize);
    // The map scatters the slots over the array: all of it goes back.
    Put(call, spot, values, format.elements * sizeof(float));
  }
};

// "1" when the port outputs any stream type.
struct AnyStreamType {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Com, COM(DataStreamTypeGroup), 4)) {
      int32_t mask;
      std::memcpy(&mask, spot.at, sizeof mask);
      out += mask != 0 ? '1' : '0';
    }
  }
};

template <std::size_t Offset, int Limit, std::size_t Elements>
using ComIntervals = CountedIntervals<Com, Offset, Limit, Elements>;

const CodecRow Rows[] = {
    ReadWrite<PortName>("COMName"),
    ReadWrite<Number<Com, COM(Baudrate), uint32_t>>("COMBaudrate"),
    ReadWrite<Number<Com, COM(Verify), uint8_t>>("COMVerify"),
    ReadWrite<Number<Com, COM(Available), uint8_t>>("COMAvailable"),
    ReadWrite<Group<Com, COM(DataStreamTypeGroup)>>("COMDataStreamTypeGroup"),
    ReadWrite<Number<Com, COM(DiffType), uint8_t>>("COMDiffType"),
    ReadWrite<Group<Com, COM(RawGroup)>>("COMRawGroup"),
    ReadWrite<ComIntervals<COM(RawDataInterval), 2, ELEMENTS(RawDataInterval)>>("COMRawDataInterval"),
    ReadWrite<Group<Com, COM(DiffGroup)>>("COMDiffGroup"),
    ReadWrite<CorrectionIntervals>("COMDiffInterval"),
    ReadWrite<Group<Com, COM(NemaGroup)>>("COMNemaGroup"),
    ReadWrite<ComIntervals<COM(NemaInterval), 7, ELEMENTS(NemaInterval)>>("COMNemaInterval"),
    ReadWrite<Group<Com, COM(EphGroup)>>("COMEphGroup"),
    ReadWrite<ComIntervals<COM(EphInterval), 3, ELEMENTS(EphInterval)>>("COMEphInterval"),
    ReadWrite<Group<Com, COM(AgnssGroup)>>("COMAgnssGroup"),
    ReadWrite<ComIntervals<COM(AgnssDataInterval), 3, ELEMENTS(AgnssDataInterval)>>("COMAgnssDataInterval"),
    ReadOnly<AnyStreamType>("COMRawData2GroupFlag"),
    ReadWrite<Number<Com, COM(InterfaceMode), int32_t>>("COMInterfaceMode"),
};

#undef COM
#undef ELEMENTS

}  // namespace

extern const CodecTable SerialPortRows = TableOf(Rows);

}  // namespace webjni
