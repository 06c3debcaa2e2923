#include "rinex_obsheader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "GNSS_Utilities.h"
#include "rinex_navheader.h"
#include "shm_accessors.h"

namespace {

constexpr char kReceiverType[] = "Tesrik";
constexpr char kReceiverVersion[] = "55.0";
constexpr char kMarker[] = "Tesrik";
constexpr char kFileSystem[] = "M (MIXED)           ";

// Satellite-system enable bits of the configuration segment.
enum : int { kMaskGps = 0x01, kMaskBds = 0x02, kMaskGlo = 0x04, kMaskGal = 0x08, kMaskQzs = 0x10 };

// One header line: formatted into the line buffer, appended, forgotten.
class HeaderLines {
 public:
  explicit HeaderLines(RecordConfigPara* rec) : rec_(rec) {}

  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line_, sizeof line_, format, args);
    va_end(args);
    if (n <= 0) return;
    const size_t length = static_cast<size_t>(n) < sizeof line_ ? static_cast<size_t>(n) : sizeof line_ - 1;
    StorageObsEpoch2FileBuffer(&rec_->ObsBuf, line_, static_cast<uint32_t>(length));
    line_[0] = '\0';
  }

 private:
  RecordConfigPara* rec_;
  char line_[2048] = {};
};

// Characters of a text field that is not terminated when full.
int Width(const char* field, size_t size) { return static_cast<int>(strnlen(field, size)); }

// The first lines up to MARKER NAME, shared by all versions.
void VersionLine(HeaderLines& out, RecordConfigPara* rec, const char* type) {
  RecordLock lock(rec);
  GetRinexVersion(rec);
  out.Add("%.*s%s%sRINEX VERSION / TYPE\r\n", Width(rec->szVersion, sizeof rec->szVersion), rec->szVersion, type,
          kFileSystem);
}

// OBSERVER / AGENCY: the two names, bounded by their fields, or a blank
// line when either is empty.
void ObserverLine(HeaderLines& out, RecordConfigPara* rec) {
  RecordLock lock(rec);
  if (rec->szObserver[0] != '\0' && rec->szAgency[0] != '\0')
    out.Add("%-20.*s%-40.*sOBSERVER / AGENCY   \r\n", Width(rec->szObserver, sizeof rec->szObserver),
            rec->szObserver, Width(rec->szAgency, sizeof rec->szAgency), rec->szAgency);
  else
    out.Add("%60sOBSERVER / AGENCY   \r\n", "");
}

void ReceiverLine(HeaderLines& out, RecordConfigPara* rec) {
  RecordLock lock(rec);
  out.Add("%-20.*s%-20s%-20sREC # / TYPE / VERS \r\n", Width(rec->szRinexName, sizeof rec->szRinexName),
          rec->szRinexName, kReceiverType, kReceiverVersion);
}

// ANT # / TYPE; gives the antenna block, whose height the next line needs.
AntennaConfig AntennaLine(HeaderLines& out, RecordConfigPara* rec) {
  AntennaConfig antenna;
  std::memset(&antenna, 0, sizeof antenna);
  RecordLock lock(rec);
  FirmwareReadCorsAntennaConfig(&antenna);
  const char* type = rec->szAntType;
  if (std::strncmp(type, "\r\n", 2) != 0 && type[0] != '\0')
    out.Add("%20s%20.*s%20sANT # / TYPE        \r\n", "", Width(type, sizeof rec->szAntType), type, "");
  else
    out.Add("%60sANT # / TYPE        \r\n", "");
  return antenna;
}

// X, Y, Z of the marker: the board's position is its antenna's, `height`
// above the marker (the DELTA H line gives it; a reader adds the two). A
// position that is the default (the equator on the prime meridian at the
// ellipsoid) is shown as unknown.
void PositionLine(HeaderLines& out, RecordConfigPara* rec, double height) {
  RecordLock lock(rec);
  const double* p = rec->dApproxPos;
  if (p[0] == 6378137.0 && p[1] == 0.0 && p[2] == 0.0) {
    out.Add("%14.4lf%14.4lf%14.4lf%18sAPPROX POSITION XYZ \r\n", 0.0, p[1], p[2], "");
    return;
  }
  const auto marker = Vandra_Module::GNSS_Utilities::MarkerBelowAntenna(p[0], p[1], p[2], height);
  out.Add("%14.4lf%14.4lf%14.4lf%18sAPPROX POSITION XYZ \r\n", marker[0], marker[1], marker[2], "");
}

// MARKER NAME, (3.04) MARKER TYPE, OBSERVER / AGENCY, REC # / TYPE / VERS,
// ANT # / TYPE and APPROX POSITION XYZ; gives the antenna block.
AntennaConfig StationLines(HeaderLines& out, RecordConfigPara* rec, bool markerType) {
  {
    RecordLock lock(rec);
    out.Add("%-60sMARKER NAME         \r\n", kMarker);
  }
  if (markerType) {
    RecordLock lock(rec);
    out.Add("%-60sMARKER TYPE         \r\n", kMarker);
  }
  ObserverLine(out, rec);
  ReceiverLine(out, rec);
  const AntennaConfig antenna = AntennaLine(out, rec);
  PositionLine(out, rec, static_cast<double>(antenna.High));
  return antenna;
}

void IntervalLine(HeaderLines& out, RecordConfigPara* rec) {
  RecordLock lock(rec);
  out.Add("%10.3lf%50sINTERVAL\r\n", rec->dInterval, "");
}

void FirstObsLine(HeaderLines& out, const CCalendarTime* first) {
  out.Add("%6d%6d%6d%6d%6d%12.6lf      GPS         TIME OF FIRST OBS   \r\n", first->iYear, first->iMonth,
          first->iDay, first->iHour, first->iMinute, first->dSecond);
}

// SYS / # / OBS TYPES of one system: 13 types a line, each " XXX", padded
// to column 60.
void SystemLines(HeaderLines& out, char letter, const char* const* types, int count) {
  for (int first = 0; first < count; first += 13) {
    char line[81];
    int at = first == 0 ? std::snprintf(line, sizeof line, "%c%5d", letter, count)
                        : std::snprintf(line, sizeof line, "%6s", "");
    for (int i = first; i < count && i < first + 13; ++i) at += std::snprintf(line + at, sizeof line - at, " %s", types[i]);
    out.Add("%-60sSYS / # / OBS TYPES \r\n", line);
  }
}

void SystemTypeLines(HeaderLines& out, RecordConfigPara* rec, bool withQzss) {
  static const char* const kGps[] = {"C1C", "L1C", "S1C", "D1C", "C2P", "L2P", "S2P", "D2P",
                                     "C2X", "L2X", "S2X", "D2X", "C5I", "L5I", "S5I", "D5I"};
  static const char* const kGlo[] = {"C1C", "L1C", "S1C", "D1C", "C2C", "L2C", "S2C", "D2C"};
  static const char* const kGal[] = {"C1X", "L1X", "S1X", "D1X", "C7X", "L7X",
                                     "S7X", "D7X", "C5X", "L5X", "S5X", "D5X"};
  static const char* const kQzs[] = {"C1C", "L1C", "S1C", "D1C", "C2L", "L2L",
                                     "S2L", "D2L", "C5Q", "L5Q", "S5Q", "D5Q"};
  const int mask = FirmwareReadCorsSatSysCtrlEnable();
  if (mask & kMaskGps) SystemLines(out, 'G', kGps, 16);
  if (mask & kMaskGlo) SystemLines(out, 'R', kGlo, 8);
  if (mask & kMaskBds) {
    const char* types[20] = {nullptr,  nullptr, nullptr, nullptr, "C7X", "L7X", "S7X", "D7X", "C6I", "L6I",
                             "S6I",    "D6I",   "C1X",   "L1X",   "S1X", "D1X", "C5X", "L5X", "S5X", "D5X"};
    // B1I is named by the band-2 code in 3.04 and by band 1 before.
    static const char* const kB1Rinex304[] = {"C2I", "L2I", "S2I", "D2I"};
    static const char* const kB1Rinex302[] = {"C1I", "L1I", "S1I", "D1I"};
    for (int i = 0; i < 4; ++i) {
      RecordLock lock(rec);
      types[i] = rec->iRinexVersion == 2 ? kB1Rinex304[i] : kB1Rinex302[i];
    }
    SystemLines(out, 'C', types, 20);
  }
  if (mask & kMaskGal) SystemLines(out, 'E', kGal, 12);
  if (withQzss && (mask & kMaskQzs)) SystemLines(out, 'J', kQzs, 12);
}

void HeaderV3(const CCalendarTime* first, RecordConfigPara* rec, bool v304) {
  HeaderLines out(rec);
  VersionLine(out, rec, "O: GNSS OBS DATA    ");
  char date[32];
  std::snprintf(date, sizeof date, "%4d%02d%02d %02d%02d%02d UTC", first->iYear, first->iMonth, first->iDay,
                first->iHour, first->iMinute, static_cast<int>(static_cast<unsigned>(first->dSecond) % 100));
  out.Add("PQM                 Tesrik Technology   %-20.20sPGM / RUN BY / DATE \r\n", date);
  const AntennaConfig antenna = StationLines(out, rec, v304);
  out.Add("%14.4f%14.4lf%14.4lf%18sANTENNA: DELTA H/E/N\r\n", static_cast<double>(antenna.High), 0.0, 0.0, "");
  SystemTypeLines(out, rec, v304);
  IntervalLine(out, rec);
  FirstObsLine(out, first);
  out.Add("%60sEND OF HEADER       \r\n", "");
}

}  // namespace

void OutEpochHeaderV2(const CCalendarTime* first, RecordConfigPara* rec) {
  HeaderLines out(rec);
  VersionLine(out, rec, "OBSERVATION DATA    ");
  char date[48];
  RinexZdaDateText(date, sizeof date);
  out.Add("Tesrik              Tesrik Technology   %-20.20sPGM / RUN BY / DATE \r\n", date);
  const AntennaConfig antenna = StationLines(out, rec, false);
  out.Add("%14.4f        0.0000        0.0000                  ANTENNA: DELTA H/E/N\r\n",
          static_cast<double>(antenna.High));
  out.Add("     1     1%48sWAVELENGTH FACT L1/2\r\n", "");
  out.Add("     8    C1    L1    S1    D1    L2    S2    D2    P2      # / TYPES OF OBSERV \r\n");
  IntervalLine(out, rec);
  FirstObsLine(out, first);
  out.Add("%60sEND OF HEADER       \r\n", "");
}

void OutEpochHeaderV302(const CCalendarTime* first, RecordConfigPara* rec) { HeaderV3(first, rec, false); }
void OutEpochHeaderV304(const CCalendarTime* first, RecordConfigPara* rec) { HeaderV3(first, rec, true); }
