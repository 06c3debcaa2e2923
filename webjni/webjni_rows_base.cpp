// Codec rows of the antenna form and the two base-station forms: the
// station id, the antenna, the configured base position, the base mode and
// whether the base runs.
//
// The base position is kept as degrees × 100 plus minutes (ddmm.mmmm as one
// number); the forms edit it as degrees, minutes and seconds, the degrees
// first. The web's mode flag shows mode 2 as 0, and its state flag shows
// only whether the base runs (state 2): the flag can start the base, never
// stop it.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Cfg = Family::Config;
constexpr Family Mon = Family::Monitor;

#define CFG(member) offsetof(CorsConfigPara, member)
#define WIDTH(member) sizeof(CorsConfigPara::member)
#define ANTENNA(member) (CFG(Antenna) + offsetof(AntennaConfig, member))
#define POSITION(member) (CFG(StationPosition) + offsetof(StationCoordinates, member))

template <DegreeUnit U>
using Longitude = DegreePart<Cfg, POSITION(Longitude), U>;
template <DegreeUnit U>
using Latitude = DegreePart<Cfg, POSITION(Latitude), U>;

// A hemisphere letter: Shown when the byte is that letter, else Other; a
// store keeps the value's first character.
template <std::size_t Offset, char Shown, char Other>
struct Hemisphere {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Cfg, Offset, 1)) out += *spot.at == Shown ? Shown : Other;
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, Cfg, Offset, 1)) {
      const uint8_t letter = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
      Put(call, spot, &letter, 1);
    }
  }
};

struct ModeFlag {
  using Mode = Number<Cfg, CFG(StationMode), uint32_t>;
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Cfg, CFG(StationMode), 4)) {
      int32_t mode;
      std::memcpy(&mode, spot.at, sizeof mode);
      if (mode == 2)
        out += '0';
      else
        Mode::Read(call, out);
    }
  }
  static void Write(CodecCall& call, const std::string& value) { Mode::Write(call, value == "0" ? "2" : value); }
};

struct StateFlag {
  static constexpr uint8_t Running = 2;
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Mon, offsetof(CorsMonitorPara, StationState), 1))
      out += *spot.at == Running ? '1' : '0';
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (value != "1") return;
    if (const Spot spot = Locate(call, Mon, offsetof(CorsMonitorPara, StationState), 1)) Put(call, spot, &Running, 1);
  }
};

const CodecRow Rows[] = {
    ReadWrite<Text<Cfg, CFG(StationID), WIDTH(StationID)>>("StationID"),
    ReadWrite<Text<Cfg, ANTENNA(CurAntType), sizeof(AntennaConfig::CurAntType)>>("AntCurType"),
    ReadWrite<Float<Cfg, ANTENNA(High)>>("AntHigh"),
    ReadWrite<Number<Cfg, ANTENNA(MeasurementType), uint8_t>>("AntMeasurementType"),
    ReadWrite<Longitude<DegreeUnit::Degrees>>("StationPositonLonD"),
    ReadWrite<Longitude<DegreeUnit::Minutes>>("StationPositonLonM"),
    ReadWrite<Longitude<DegreeUnit::Seconds>>("StationPositonLonS"),
    ReadWrite<Hemisphere<POSITION(LonDirection), 'E', 'W'>>("StationPositonLonDirection"),
    ReadWrite<Latitude<DegreeUnit::Degrees>>("StationPositonLatD"),
    ReadWrite<Latitude<DegreeUnit::Minutes>>("StationPositonLatM"),
    ReadWrite<Latitude<DegreeUnit::Seconds>>("StationPositonLatS"),
    ReadWrite<Hemisphere<POSITION(LatDirection), 'N', 'S'>>("StationPositonLatDirection"),
    ReadWrite<Float<Cfg, POSITION(Elevation), double>>("StationPositonElevation"),
    ReadWrite<ModeFlag>("StationModeFlag"),
    ReadWrite<Number<Cfg, CFG(StationMode), uint32_t>>("StationMode"),
    ReadWrite<Float<Cfg, CFG(PDOPLimit)>>("PDOPLimit"),
    ReadWrite<StateFlag>("StationStateFlag"),
    ReadWrite<Number<Mon, offsetof(CorsMonitorPara, StationState), uint8_t>>("StationState"),
};

#undef CFG
#undef WIDTH
#undef ANTENNA
#undef POSITION

}  // namespace

extern const CodecTable StationBaseRows = TableOf(Rows);

}  // namespace webjni
