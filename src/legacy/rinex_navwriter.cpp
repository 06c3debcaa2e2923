#include "rinex_navwriter.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rinex_gpstime.h"
#include "rinex_navheader.h"

namespace {

// Where one system's records go and how they are numbered.
struct NavSystem {
  int head;            // index into bNavHeadPending
  char letter;         // RINEX 3 record letter
  const char* typeV3;  // the version-type line after the version text
  const char* typeV2;
  const char* program;  // PGM / RUN BY, 40 columns
};

// PGM / RUN BY of the headers; the Galileo file names another program.
constexpr char kProgram[] = "PQM                 Tesrik Technology   ";
constexpr char kGalileoProgram[] = "VXP                 Fenby Works         ";

const NavSystem kGps = {kNavHeadGps, 'G', "N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\n",
                        "N: GPS NAV DATA                         RINEX VERSION / TYPE\n", kProgram};
const NavSystem kGlonass = {kNavHeadGlonass, 'R', "N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE\n",
                            "G: GLONASS NAV DATA                     RINEX VERSION / TYPE\n", kProgram};
const NavSystem kBds = {kNavHeadBds, 'C', "N: GNSS NAV DATA    C: BeiDou/BDS       RINEX VERSION / TYPE\n",
                        "C: COMPASS/BDS NAV DATA                 RINEX VERSION / TYPE\n", kProgram};
const NavSystem kGalileo = {kNavHeadGalileo, 'E', "N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE\n",
                            "E: GALILEO NAV DATA                     RINEX VERSION / TYPE\n", kGalileoProgram};
const NavSystem kQzss = {kNavHeadQzss, 'J', "N: GNSS NAV DATA    J: QZS              RINEX VERSION / TYPE\n",
                         "N: QZS NAV DATA                         RINEX VERSION / TYPE\n", kProgram};

// A Galileo toe this far from the last seconds of week seen belongs to the
// week before.
constexpr double kGalileoPreviousWeek = 28800;
// Galileo transmission time: unknown.
constexpr double kUnknownTransmission = 9.999e8;

// The text buffer of one system and the layout of the call.
class NavText {
 public:
  NavText(RinexTextBuf* buf, bool v3) : buf_(buf), v3_(v3) {}
  bool v3() const { return v3_; }

  // A header line, as formatted.
  __attribute__((format(printf, 2, 3))) void Header(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
    Append();
  }
  // A header or data line whose exponents become D.
  __attribute__((format(printf, 2, 3))) void Data(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
    stre2d(line_);
    Append();
  }
  // A data line of four numbers in the layout of the call.
  void Values(double a, double b, double c, double d) {
    if (v3_)
      Data("    % 19.12le% 19.12le% 19.12le% 19.12le\n", a, b, c, d);
    else
      Data("    % 18.11le % 18.11le % 18.11le % 18.11le\n", a, b, c, d);
  }

  // The first line of a record: the satellite number, the epoch and three
  // numbers. It is kept formatted (exponents still e) for the duplicate
  // check; Commit converts and appends it.
  void First(char letter, unsigned number, const CCalendarTime& t, double a, double b, double c) {
    if (v3_) {
      std::snprintf(line_, sizeof line_, "%c%02u %4u %2u %2u %2u %2u %2d% 19.12le% 19.12le% 19.12le\n", letter, number,
                    static_cast<unsigned>(t.iYear), static_cast<unsigned>(t.iMonth), static_cast<unsigned>(t.iDay),
                    static_cast<unsigned>(t.iHour), static_cast<unsigned>(t.iMinute), static_cast<int>(t.dSecond), a, b,
                    c);
    } else {
      std::snprintf(line_, sizeof line_, "%02u %2u %2u %2u %2u %2u %4.1lf % 18.11le % 18.11le % 18.11le\n", number,
                    static_cast<unsigned>(t.iYear % 100), static_cast<unsigned>(t.iMonth),
                    static_cast<unsigned>(t.iDay), static_cast<unsigned>(t.iHour), static_cast<unsigned>(t.iMinute),
                    t.dSecond, a, b, c);
    }
  }
  const char* line() const { return line_; }
  void Commit() {
    stre2d(line_);
    Append();
  }

 private:
  __attribute__((format(printf, 2, 0))) void Format(const char* format, va_list args) {
    if (std::vsnprintf(line_, sizeof line_, format, args) < 0) line_[0] = '\0';
  }
  void Append() {
    StorageEphemeris2FileBuffer(buf_, line_, static_cast<uint32_t>(strnlen(line_, sizeof line_)));
    line_[0] = '\0';
  }

  RinexTextBuf* buf_;
  bool v3_;
  char line_[256] = {};
};

// Under the record's mutex: refreshes the version text and takes the
// system's header flag. Returns the layout of the call (RINEX 3 or not).
bool TakeHeaderFlag(RecordConfigPara* rec, int head, bool* due,
                    char (&version)[sizeof(RecordConfigPara::szVersion) + 1]) {
  pthread_mutex_lock(&rec->mutex);
  GetRinexVersion(rec);
  *due = rec->bNavHeadPending[head] != 0;
  rec->bNavHeadPending[head] = 0;
  std::memcpy(version, rec->szVersion, sizeof rec->szVersion);
  pthread_mutex_unlock(&rec->mutex);
  version[sizeof rec->szVersion] = '\0';
  return std::strstr(version, "3.") != nullptr;
}

// The file header of one system; `iono` carries the BDS ionosphere, when
// the record has it.
void WriteHeader(NavText& out, const NavSystem& sys, const char* version, const CEphemeris* iono) {
  out.Header("%s%s", version, out.v3() ? sys.typeV3 : sys.typeV2);
  char date[64];
  RinexZdaDateText(date, sizeof date);
  out.Header("%s%-20sPGM / RUN BY / DATE \n", sys.program, date);
  const int leap = m_gps_leap_seconds.load();
  if (leap > 0) out.Header("%6d                                                      LEAP SECONDS        \n", leap);
  if (iono != nullptr && iono->bIonoValid == 1) {
    out.Data("COMA  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \n", iono->dAlpha[0], iono->dAlpha[1],
             iono->dAlpha[2], iono->dAlpha[3]);
    out.Data("COMB  %12.4lE %12.4lE %12.4lE %12.4lE   IONOSPHERIC CORR    \n", iono->dBeta[0], iono->dBeta[1],
             iono->dBeta[2], iono->dBeta[3]);
  }
  out.Header("                                                            END OF HEADER       \n");
}

// Starts a call: the header when due, then the layout.
NavText Begin(RecordConfigPara* rec, RinexTextBuf* buf, const NavSystem& sys, const CEphemeris* iono) {
  char version[sizeof rec->szVersion + 1];
  bool due = false;
  NavText out(buf, TakeHeaderFlag(rec, sys.head, &due, version));
  if (due) WriteHeader(out, sys, version, iono);
  return out;
}

// The duplicate check of the formatted first line against the satellite's
// slot: false for a number beyond the table (which no record of the
// satellite can fill) and for the same line as last time; otherwise the
// line is stored in the slot.
template <size_t Slots>
bool FirstLineIsNew(const NavText& out, char (&table)[Slots][kEphTextSize], unsigned number, char letter) {
  if (number >= Slots) {
    std::printf("RINEX navigation: satellite %c%u has no place in the table of %zu, record not written\n", letter,
                number, Slots);
    return false;
  }
  char* slot = table[number];
  if (UpdatEphembStaticTable(out.line(), slot) == 0) return false;
  std::memcpy(slot, out.line(), strnlen(out.line(), kEphTextSize));
  return true;
}

// GPS, QZSS and BDS: one layout, the BDS columns apart.
template <size_t Slots>
void OutKeplerRecord(RecordConfigPara* rec, CEphemeris* eph, const NavSystem& sys, RinexTextBuf* buf,
                     char (&table)[Slots][kEphTextSize]) {
  const bool bds = &sys == &kBds;
  NavText out = Begin(rec, buf, sys, bds ? eph : nullptr);

  // An ephemeris of the first minute of a week, still counted in the week
  // before although Orbit has moved on.
  const COrbit& orbit = rec->Orbit;
  if (orbit.iFirstWeek + 1 == orbit.iWeek && eph->wWeek == orbit.iFirstWeek && eph->dToc < 60 && eph->dToe < 60)
    ++eph->wWeek;
  // The IODC column carries the IODE.
  const int16_t iodc = static_cast<int16_t>(eph->wIodc);
  if (iodc < 0 || iodc > 255 || eph->iIode < 0 || eph->iIode > 255) {
    eph->wIodc = 0;
    eph->iIode = 0;
  } else {
    eph->wIodc = static_cast<uint16_t>(eph->iIode);
  }

  CCalendarTime t;
  int week = eph->wWeek;
  if (bds && week <= 1355) week += 1356;  // BDS week 0 is GPS week 1356
  HMS_WEEK(week, &t, eph->dToc);
  out.First(sys.letter, eph->bPrn, t, eph->dAf0, eph->dAf1, eph->dAf2);
  if (!FirstLineIsNew(out, table, eph->bPrn, sys.letter)) return;
  out.Commit();

  out.Values(eph->wIodc, eph->dCrs, eph->dDeltaN, eph->dM0);
  out.Values(eph->dCuc, eph->dEcc, eph->dCus, eph->dSqrtA);
  out.Values(eph->dToe, eph->dCic, eph->dOmega0, eph->dCis);
  out.Values(eph->dI0, eph->dCrc, eph->dOmega, eph->dOmegaDot);
  out.Values(eph->dIdot, 0, eph->wWeek, 0);
  if (out.v3()) {
    out.Values(eph->wUra, eph->bHealth, eph->dTgd, bds ? eph->dTgd2 : eph->wIodc);
    if (bds)
      out.Values(eph->iToe, eph->wIodc, 0, 0);
    else
      out.Values(eph->iToe, 0, 0, 0);
  } else {
    out.Values(eph->wUra, eph->bHealth, eph->dTgd, eph->wIodc);
    out.Values(eph->iToe, 0, eph->dTgd2, 0);
  }
}

}  // namespace

void OutRinexGPSEphemeris(RecordConfigPara* rec, CEphemeris* eph) {
  OutKeplerRecord(rec, eph, kGps, &rec->GpsNavBuf, rec->GpsEphTable);
}

void OutRinexQZSEphemeris(RecordConfigPara* rec, CEphemeris* eph) {
  OutKeplerRecord(rec, eph, kQzss, &rec->QzsNavBuf, rec->QzsEphTable);
}

void OutRinexBd2Ephemeris(RecordConfigPara* rec, CEphemeris* eph) {
  OutKeplerRecord(rec, eph, kBds, &rec->BdsNavBuf, rec->BdsEphTable);
}

void OutRenixGalEphemeris(RecordConfigPara* rec, const CGalEphemeris* eph) {
  NavText out = Begin(rec, &rec->GalNavBuf, kGalileo, nullptr);
  // Packed record: every member is read by value.
  const bool inav = eph->dwINavReceived != 0;
  const bool fnav = eph->dwFNavReceived != 0;
  const double toe = eph->dwToe;

  const COrbit& orbit = rec->Orbit;
  int week = orbit.iWeek;
  if (!out.v3() && week <= 1023) week += 1024;
  if (std::fabs(orbit.dSeconds - toe) >= kGalileoPreviousWeek) --week;
  CCalendarTime t;
  HMS_WEEK(week, &t, toe);

  const bool inavClock = inav || !out.v3();
  const unsigned number = eph->dwSatId;
  if (inavClock)
    out.First('E', number, t, eph->dINavAf0, eph->dINavAf1, eph->dINavAf2);
  else
    out.First('E', number, t, eph->dFNavAf0, eph->dFNavAf1, eph->dFNavAf2);
  if (!FirstLineIsNew(out, rec->GalEphTable, number, 'E')) return;
  out.Commit();

  unsigned sources = 0;
  unsigned health = 0;
  if (inav) {
    sources |= 517;  // I/NAV E1-B and E5b, clock of E5b-E1
    if (eph->bE1BDvs == 1) health |= 1u << 0;
    health |= (eph->bE1BHealth & 3u) << 1;
    if (eph->bE5bDvs == 1) health |= 1u << 6;
    health |= (eph->bE5bHealth & 3u) << 7;
  }
  if (fnav) {
    sources |= 258;  // F/NAV E5a, clock of E5a-E1
    if (eph->bE5aDvs == 1) health |= 1u << 3;
    health |= (eph->bE5aHealth & 3u) << 4;
  }
  out.Values(eph->dwIodNav, eph->dCrs, eph->dDeltaN, eph->dM0);
  out.Values(eph->dCuc, eph->dEcc, eph->dCus, eph->dSqrtA);
  out.Values(toe, eph->dCic, eph->dOmega0, eph->dCis);
  out.Values(eph->dI0, eph->dCrc, eph->dOmega, eph->dOmegaDot);
  out.Values(eph->dIdot, sources, orbit.iWeek, 0);
  out.Values(GetSisaMeter(eph->bSisa), health, eph->dBgdE1E5a, eph->dBgdE1E5b);
  out.Values(kUnknownTransmission, 0, 0, 0);
}

void OutRinexGlonassEphemeris(RecordConfigPara* rec, const CGloEphemeris* eph) {
  NavText out = Begin(rec, &rec->GloNavBuf, kGlonass, nullptr);
  CCalendarTime t;
  HMS_WEEK(eph->wWeek, &t, eph->dSeconds);
  out.First('R', eph->wSlot, t, -eph->dTauN, eph->dGammaN, eph->iTk);
  if (!FirstLineIsNew(out, rec->GloEphTable, eph->wSlot, 'R')) return;
  out.Commit();
  out.Values(eph->dPos[0], eph->dVel[0], eph->dAcc[0], eph->iHealth);
  out.Values(eph->dPos[1], eph->dVel[1], eph->dAcc[1], eph->sFreq);
  out.Values(eph->dPos[2], eph->dVel[2], eph->dAcc[2], eph->iEn);
}
