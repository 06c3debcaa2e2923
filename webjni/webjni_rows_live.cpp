// Codec rows of the live-status forms: the position taken on request, the
// position, time and dilution of precision of the board's latest fix, the
// precision figures, the RTK status and the velocity. The station writes
// these values; every row here only renders, and a value written under one
// of these names is dropped.
//
// Longitudes and latitudes are stored as degrees × 100 plus minutes
// (ddmm.mmmm as one number) with the hemisphere letter beside them.

#include "webjni_codec_fields.h"

#include <cmath>

namespace webjni {

namespace {

constexpr Family Mon = Family::Monitor;
constexpr Family Nmea = Family::Nmea;

#define MON(member) offsetof(CorsMonitorPara, member)
#define NMEA(member) offsetof(NmeaInfo, member)

double DoubleAt(const Spot& spot) {
  double value;
  std::memcpy(&value, spot.at, sizeof value);
  return value;
}

// A hemisphere letter as stored; nothing while it is 0.
void AppendLetter(std::string& out, uint8_t letter) {
  if (letter != 0) out += letter == '#' ? ' ' : static_cast<char>(letter);
}

template <Family F, std::size_t Offset>
struct Letter {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, 1)) AppendLetter(out, *spot.at);
  }
};

// A coordinate of the latest fix in one value: 30°15'30.00000"N.
template <std::size_t Offset, std::size_t LetterOffset>
struct Coordinate {
  static void Read(CodecCall& call, std::string& out) {
    const Spot spot = Locate(call, Nmea, Offset, sizeof(double));
    const Spot letter = Locate(call, Nmea, LetterOffset, 1);
    if (!spot || !letter) return;
    const DegreeParts parts = SplitDegrees(DoubleAt(spot));
    AppendFixed(out, parts.degrees, 0);
    out += "\xC2\xB0";  // the degree sign
    AppendFixed(out, parts.minutes, 0);
    out += '\'';
    AppendFixed(out, parts.seconds, 5);
    out += '"';
    AppendLetter(out, *letter.at);
  }
};

// The time of day of the latest fix, stored as hhmmss.ss in one float:
// 93005.5 shows as 9:30:5.50.
struct TimeOfDay {
  static void Read(CodecCall& call, std::string& out) {
    const Spot spot = Locate(call, Nmea, NMEA(Gga.Utc), sizeof(float));
    if (!spot) return;
    float stored;
    std::memcpy(&stored, spot.at, sizeof stored);
    const double t = stored;
    const double hours = std::trunc(t * 0.0001);
    const double minutes = std::trunc((t - hours * 10000) * 0.01);
    const float seconds = ToFloat(t - hours * 10000 - minutes * 100);
    AppendFixed(out, hours, 0);
    out += ':';
    AppendFixed(out, minutes, 0);
    out += ':';
    AppendFixed(out, seconds, 2);
  }
};

// The datum of the positions: BDCS on editions whose product name holds
// "BD", else WGS-84.
struct Datum {
  static void Read(CodecCall& call, std::string& out) {
    constexpr std::size_t width = sizeof(DeviceInfo::Product);
    const Spot spot = Locate(call, Family::Config, offsetof(CorsConfigPara, DeviceInfo.Product), width);
    if (!spot) return;
    std::string product;
    AppendText(product, reinterpret_cast<const char*>(spot.at), width);
    out += product.find("BD") != std::string::npos ? "BDCS" : "WGS-84";
  }
};

// Whole seconds of the GPS week, from milliseconds.
struct WeekSeconds {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Nmea, NMEA(M925.GpsMs), 4)) {
      uint32_t ms;
      std::memcpy(&ms, spot.at, sizeof ms);
      out += std::to_string(ms / 1000);
    }
  }
};

template <std::size_t Offset, DegreeUnit U>
using CoordinatePart = DegreePart<Mon, Offset, U>;
using Unit = DegreeUnit;

#define LON MON(CurPosition.Longitude)
#define LAT MON(CurPosition.Latitude)

const CodecRow Rows[] = {
    ReadOnly<CoordinatePart<LON, Unit::Degrees>>("CurPositonLonD"),
    ReadOnly<CoordinatePart<LON, Unit::Minutes>>("CurPositonLonM"),
    ReadOnly<CoordinatePart<LON, Unit::Seconds>>("CurPositonLonS"),
    ReadOnly<Letter<Mon, MON(CurPosition.LonDirection)>>("CurPositonLonDirection"),
    ReadOnly<CoordinatePart<LAT, Unit::Degrees>>("CurPositonLatD"),
    ReadOnly<CoordinatePart<LAT, Unit::Minutes>>("CurPositonLatM"),
    ReadOnly<CoordinatePart<LAT, Unit::Seconds>>("CurPositonLatS"),
    ReadOnly<Letter<Mon, MON(CurPosition.LatDirection)>>("CurPositonLatDirection"),
    ReadOnly<Float<Mon, MON(CurPosition.Elevation), double>>("CurPositonElevation"),
    ReadOnly<Coordinate<NMEA(Gga.Latitude), NMEA(Gga.Latdir)>>("GGAPositonLat"),
    ReadOnly<Coordinate<NMEA(Gga.Longitude), NMEA(Gga.Londir)>>("GGAPositonLon"),
    ReadOnly<Float<Nmea, NMEA(Gga.Altitude), double>>("GGAPositonElevation"),
    ReadOnly<Datum>("WGS-84"),
    ReadOnly<Number<Nmea, NMEA(M925.GpsWeek), uint16_t>>("GpsWeek"),
    ReadOnly<WeekSeconds>("GpsSec"),
    ReadOnly<TimeOfDay>("UTC"),
    ReadOnly<Float<Nmea, NMEA(PSRDOP.Pdop)>>("Pdop"),
    ReadOnly<Float<Nmea, NMEA(PSRDOP.Hdop)>>("Hdop"),
    ReadOnly<Float<Nmea, NMEA(PSRDOP.Tdop)>>("Tdop"),
    ReadOnly<Float<Nmea, NMEA(PSRDOP.Vdop)>>("Vdop"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Hprecision)>>("Hprecision"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Eprecision)>>("Eprecision"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Sprecision)>>("Sprecision"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Tprecision)>>("Tprecision"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Cprecision)>>("Cprecision"),
    ReadOnly<Float<Nmea, NMEA(PreCision.Mprecision)>>("Mprecision"),
    ReadOnly<Number<Nmea, NMEA(PreCision.Available), int32_t>>("Available"),
    ReadOnly<Number<Nmea, NMEA(Gga.FixStatus), uint8_t>>("fix_status"),
    ReadOnly<Number<Nmea, NMEA(M925.Header.DiffAge), uint8_t>>("DiffAge"),
    ReadOnly<Number<Nmea, NMEA(M925.Header.RMS), uint8_t>>("RMS"),
    ReadOnly<Float<Nmea, NMEA(Speed.EastSpeed)>>("EastSpeed"),
    ReadOnly<Float<Nmea, NMEA(Speed.NorthSpeed)>>("NorthSpeed"),
    ReadOnly<Float<Nmea, NMEA(Speed.HighSpeed)>>("HighSpeed"),
};

#undef LON
#undef LAT
#undef MON
#undef NMEA

}  // namespace

extern const CodecTable LiveStatusRows = TableOf(Rows);

}  // namespace webjni
