// The converter's navigation and meteorological side: the N, G, L, C, J
// and M headers, one record per broadcast ephemeris, one per RTCM 999.

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "GNSS_Utilities.h"
#include "RinexConvert.h"
#include "RinexConvertText.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::Utilities_String::format;
using namespace RinexHeader;

namespace {

// One navigation record in the 2.10 layout (numbers "% 19.11le", lines
// led by 3 blanks) or the 3.0x layout (system letter, "% 19.12lE", lines
// led by 4 blanks). Record lines end with LF.
class NavRecord {
 public:
  // An eight-line GPS record in the 2.10 layout takes 8 x 80 = 640 bytes, LF included. In the 3.0x
  // layout it is 7 x 81 + 43 = 610, as its last line holds two values, so the text normally grows
  // without a second allocation.
  explicit NavRecord(bool rinex2) : v2_(rinex2) { text_.reserve(640); }

  // Must be called once, before the other line methods: it writes the satellite and epoch columns
  // that open a record. They take 22 columns in the 2.10 layout and 23 in the 3.0x one, so the
  // three clock values end in column 79 or 80. The 2.10 layout drops `letter`, and its year has
  // two digits (2024 gives 24, 2005 a blank and 5).
  void First(char letter, int number, Vandra::TimePoint epoch, double a, double b, double c) {
    const Vandra::UTC t = epoch.ToUTC(0);
    char line[80];
    int n;
    if (v2_) {
      n = std::snprintf(line, sizeof line, "%02u %2u %2u %2u %2u %2u %2d.0", static_cast<unsigned>(number),
                        static_cast<unsigned>(t.year % 100), static_cast<unsigned>(t.month),
                        static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                        t.second);
    } else {
      // The time of clock: five fields of two digits led by a zero (I2.2).
      n = std::snprintf(line, sizeof line, "%c%02u %4u %02u %02u %02u %02u %02d", letter,
                        static_cast<unsigned>(number), static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
                        static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                        t.second);
    }
    if (n > 0) text_.append(line, static_cast<size_t>(n));
    // Fields also ends the line, so the next call starts a new one.
    Fields({a, b, c});
  }

  void Four(double a, double b, double c, double d) {
    text_.append(v2_ ? 3 : 4, ' ');
    Fields({a, b, c, d});
  }

  // Closes a record whose last line has two values; the unused columns are not filled with blanks.
  void Two(double a, double b) {
    text_.append(v2_ ? 3 : 4, ' ');
    Fields({a, b});
  }

  // Moves the text out, so the record is finished and takes no more lines.
  std::string Take() { return std::move(text_); }

 private:
  void Fields(std::initializer_list<double> values) {
    for (double v : values) {
      // Below every broadcast resolution, and an exponent of three digits
      // would push the next columns: zero. A value no field can hold (not
      // finite, or too wide: 1e100 and more in the 3.0x layout), which only
      // a corrupt log carries, is left blank.
      if (std::fabs(v) < 1e-99) v = 0;
      char field[48];
      // The blank flag keeps a column for the sign, so positive and negative values line up. In
      // the 3.0x layout sign, digit, point, 12 decimals and E+00 make exactly 19. The 2.10 layout
      // needs 18 and is padded by one, which is why a three-digit exponent still fits there.
      const int n = std::snprintf(field, sizeof field, v2_ ? "% 19.11le" : "% 19.12lE", v);
      // The width alone is not enough: "inf" and "nan" are padded to 19 columns too, so they have
      // to be caught by isfinite.
      if (std::isfinite(v) && n == 19)
        text_.append(field, 19);
      else
        text_.append(19, ' ');
    }
    text_ += '\n';
  }

  bool v2_;
  std::string text_;
};

// Satellite numbers a record line can carry (two digits).
bool Writable(long number) { return number >= 1 && number <= 99; }

// Issue of data values outside one byte are written as 1.
double ByteOrOne(long value) { return value >= 0 && value <= 255 ? static_cast<double>(value) : 1.0; }

}  // namespace

// Both numberings meet in the same range: 193 and 131 give 1, 202 and 140 give 10. Numbers outside
// them are not refused here; 130 gives 0, which the record writer then rejects through Writable.
int RinexConvert::QzssNumber(int prn) {
  // The range logs number QZSS PRN 193-202 as J01-J10; the older ephemeris
  // numbering 131-140 names the same satellites.
  if (prn >= 193) return prn - 192;
  return prn - 130;
}

// ---- headers ----

std::string RinexConvert::Generate_Rinex_Head_N(Vandra::TimePoint time, int branch) {
  return ByVersion(&RinexConvert::Generate_Rinex_Head_N_V2, &RinexConvert::Generate_Rinex_Head_N_V3, time, branch);
}

std::string RinexConvert::Generate_Rinex_Head_N_V2(Vandra::TimePoint time, int branch) {
  // Header lines are built from fixed columns: 20 for the version, 20 for the file type, 20 for
  // the system and 20 for the label. They end with CR LF, unlike the record lines.
  return std::string(VersionField(version)) + "N: GPS NAV DATA     " + std::string(20, ' ') +
         "RINEX VERSION / TYPE\r\n" + ProgramLine(time, branch) + kEndOfHeader;
}

std::string RinexConvert::Generate_Rinex_Head_N_V3(Vandra::TimePoint time, int branch) {
  std::string h = std::string(VersionField(version)) + "N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\r\n" +
                  ProgramLine(time, branch);
  // Each name must have four characters, hence the blank after GAL: with the 56 characters that
  // follow, the label starts after column 60. The coefficients are constant zeros.
  for (const char* name : {"GPSA", "GPSB", "GAL ", "QZSA", "QZSB"}) {
    h += name;
    h += "  0.0000E+000 0.0000E+000 0.0000E+000 0.0000E+000       IONOSPHERIC CORR    \r\n";
  }
  h += kEndOfHeader;
  return h;
}

// `system` goes into the line as it is and has to be exactly 20 characters long, or the label
// after it leaves its columns.
std::string RinexConvert::Generate_Rinex_Head_GLC(Vandra::TimePoint time, std::string system, int branch) {
  // VersionField gives "" for an unknown version, which would shift the whole first line, so no
  // header is made at all.
  if (!ValidVersion()) return "";
  return std::string(VersionField(version)) + "N: GNSS NAV DATA    " + system + "RINEX VERSION / TYPE\r\n" +
         ProgramLine(time, branch) + kEndOfHeader;
}

// The system text is accepted but not used. The order of the types declared here, PR, TD, HR, RF,
// is the order in which MeteoData_To_Rinex writes its values; change both together.
std::string RinexConvert::MeteoData_Rinex_Head_GLC(Vandra::TimePoint time, std::string, int branch) {
  if (!ValidVersion()) return "";
  return std::string(VersionField(version)) + "METEOROLOGICAL DATA                     RINEX VERSION / TYPE\r\n" +
         ProgramLine(time, branch) + "Tesrik" + std::string(54, ' ') + "MARKER NAME\r\n" +
         "     4    PR    TD    HR    RF                              # / TYPES OF OBSERV\r\n" +
         format("%14.4f%14.4f%14.4f%14.4f", 0.0, 0.0, 0.0, 0.0) + " PR SENSOR POS XYZ/H\r\n" + kEndOfHeader;
}

// ---- records ----

std::string RinexConvert::RAWEPHEM_To_Rinex(const GNSS_RAWEPHEM* eph) {
  return ByVersion(&RinexConvert::RAWEPHEM_To_Rinex_V2, &RinexConvert::RAWEPHEM_To_Rinex_V3, eph);
}

namespace {

// Serves GPS and QZSS alike; they differ only in the letter and the numbering. A satellite number
// that does not fit two digits gives "", so no part of a record is written.
std::string GpsRecord(const GNSS_RAWEPHEM& e, bool v2) {
  const int number = e.IsQZSS ? RinexConvert::QzssNumber(e.PRN) : e.PRN;
  if (!Writable(number)) return "";
  NavRecord r(v2);
  // `Week` and `week` are two separate members, and both are needed here.
  const double week = GNSS_Utilities::FullGpsWeek(e.Week, e.week, e.milliseconds, e.Toe);
  r.First(e.IsQZSS ? 'J' : 'G', number, e.Epoch, e.Af0, e.Af1, e.Af2);
  // The low eight bits of the clock issue equal the ephemeris issue, so that is derived here: IODC
  // 341 (0x155) gives 85 (0x55). The full IODC follows in the line with the health.
  r.Four(e.IODC & 0xFF, e.Crs, e.DeltaN, e.M0);
  r.Four(e.Cuc, e.Ecc, e.Cus, e.SqrtA);
  r.Four(e.Toe, e.Cic, e.Omega0, e.Cis);
  r.Four(e.I0, e.Crc, e.Omega, e.OmegaDot);
  r.Four(e.IDot, 1, week, 0);
  r.Four(e.URA, e.Health, e.TGD, e.IODC);
  if (v2)
    r.Four(e.ToeSeconds, 0, e.FitInterval, 0);
  else
    r.Two(e.ToeSeconds, 0);
  return r.Take();
}

std::string GlonassRecord(const GNSS_GLORAWEPHEM& e, bool v2) {
  if (!Writable(e.Slot)) return "";
  NavRecord r(v2);
  // The record carries the clock bias with the opposite sign of TauN: 2.5e-5 is written as
  // -2.5e-5. A TauN of zero becomes -0.0 here, which Fields turns into a plain zero.
  r.First('R', e.Slot, e.Epoch, -e.TauN, e.GammaN, e.Tk);
  // One line per axis, with position, velocity and acceleration; the fourth column carries an
  // unrelated value.
  r.Four(e.PositionX, e.VelocityX, e.AccelerationX, e.Health);
  r.Four(e.PositionY, e.VelocityY, e.AccelerationY, e.FrequencyChannel);
  r.Four(e.PositionZ, e.VelocityZ, e.AccelerationZ, e.Age);
  return r.Take();
}

std::string GalileoRecord(const GNSS_GALRAWEPHEM& e, bool v2) {
  if (!Writable(e.SatId)) return "";
  // Data sources: the signals the data came from (bits 0-2) and the one
  // pair whose clock terms the record carries (bit 8 E5a/E1 or bit 9
  // E5b/E1, never both). With both messages at hand the record carries the
  // I/NAV clock.
  int sources = 0;
  // 517 is 512 + 4 + 1, bits 9, 2 and 0: the E5b/E1 clock pair and its two signals.
  if (e.INAVReceived) sources |= 517;
  // 258 is 256 + 2, bits 8 and 1. When I/NAV is there as well only bit 1 is added, giving 519, so
  // that bit 8 does not join bit 9.
  if (e.FNAVReceived) sources |= e.INAVReceived ? 2 : 258;
  // Three bits per signal: E1B in 0-2, E5a in 3-5, E5b in 6-8. The lowest is the data validity
  // flag, the two above it the health value, so an E1BHealth of 3 with E1BDVS 0 gives 6. A message
  // that was not received leaves its bits at 0.
  unsigned health = 0;
  if (e.INAVReceived) {
    if (e.E1BDVS == 1) health |= 1u << 0;
    if (e.E1BHealth & 1) health |= 1u << 1;
    if (e.E1BHealth & 2) health |= 1u << 2;
    if (e.E5bDVS == 1) health |= 1u << 6;
    if (e.E5bHealth & 1) health |= 1u << 7;
    if (e.E5bHealth & 2) health |= 1u << 8;
  }
  if (e.FNAVReceived) {
    if (e.E5aDVS == 1) health |= 1u << 3;
    if (e.E5aHealth & 1) health |= 1u << 4;
    if (e.E5aHealth & 2) health |= 1u << 5;
  }
  // Has to agree with the pair bit in `sources`: the F/NAV clock is used exactly when bit 8 is
  // set.
  const bool fnavClock = e.FNAVReceived && !e.INAVReceived;
  NavRecord r(v2);
  r.First('E', static_cast<int>(e.SatId), e.Epoch, fnavClock ? e.FNAVAf0 : e.INAVAf0,
          fnavClock ? e.FNAVAf1 : e.INAVAf1, fnavClock ? e.FNAVAf2 : e.INAVAf2);
  r.Four(e.IODNav, e.Crs, e.DeltaN, e.M0);
  r.Four(e.Cuc, e.Ecc, e.Cus, e.SqrtA);
  r.Four(e.Toe, e.Cic, e.Omega0, e.Cis);
  r.Four(e.I0, e.Crc, e.Omega, e.OmegaDot);
  r.Four(e.IDot, sources, GNSS_Utilities::WeekOfReference(e.week, e.milliseconds, e.Toe), 0);
  r.Four(RinexConvert::GetSisaMeter(e.SISA), health, e.BGD_E1E5a, e.BGD_E1E5b);
  r.Two(999900000.0, 0);
  return r.Take();
}

std::string BeidouRecord(const GNSS_BD2RAWEPHEM& e, bool v2) {
  if (!Writable(e.PRN)) return "";
  NavRecord r(v2);
  // The ephemeris line gets whole seconds, while the last line writes Toe unrounded: 345600.5
  // gives 345600 here and 345600.5 there.
  const double toe = std::floor(e.Toe);
  r.First('C', e.PRN, e.Epoch, e.A0, e.A1, e.A2);
  // An issue of 300 is written as 1; AODC below follows the same rule.
  r.Four(ByteOrOne(e.AODE), e.Crs, e.DeltaN, e.M0);
  r.Four(e.Cuc, e.Ecc, e.Cus, e.SqrtA);
  r.Four(toe, e.Cic, e.Omega0, e.Cis);
  r.Four(e.I0, e.Crc, e.Omega, e.OmegaDot);
  // WN is written as stored, whereas the GPS and Galileo records compute their week from several
  // members.
  r.Four(e.IDot, 0, e.WN, 0);
  r.Four(2, e.SatH1, e.TGD1, e.TGD2);
  r.Two(e.Toe, ByteOrOne(e.AODC));
  return r.Take();
}

}  // namespace

// A null ephemeris gives an empty string, as in the other per-version functions below; the flag
// picks the 2.10 layout.
std::string RinexConvert::RAWEPHEM_To_Rinex_V2(const GNSS_RAWEPHEM* eph) {
  return eph ? GpsRecord(*eph, true) : "";
}
std::string RinexConvert::RAWEPHEM_To_Rinex_V3(const GNSS_RAWEPHEM* eph) {
  return eph ? GpsRecord(*eph, false) : "";
}

std::string RinexConvert::GLORAWEPHEM_To_Rinex(const GNSS_GLORAWEPHEM* eph) {
  return ByVersion(&RinexConvert::GLORAWEPHEM_To_Rinex_V2, &RinexConvert::GLORAWEPHEM_To_Rinex_V3, eph);
}
std::string RinexConvert::GLORAWEPHEM_To_Rinex_V2(const GNSS_GLORAWEPHEM* eph) {
  return eph ? GlonassRecord(*eph, true) : "";
}
std::string RinexConvert::GLORAWEPHEM_To_Rinex_V3(const GNSS_GLORAWEPHEM* eph) {
  return eph ? GlonassRecord(*eph, false) : "";
}

std::string RinexConvert::GALRAWEPHEM_To_Rinex(const GNSS_GALRAWEPHEM* eph) {
  return ByVersion(&RinexConvert::GALRAWEPHEM_To_Rinex_V2, &RinexConvert::GALRAWEPHEM_To_Rinex_V3, eph);
}
// In this layout the E is not written, so the record itself does not tell which system the
// satellite belongs to.
std::string RinexConvert::GALRAWEPHEM_To_Rinex_V2(const GNSS_GALRAWEPHEM* eph) {
  return eph ? GalileoRecord(*eph, true) : "";
}
std::string RinexConvert::GALRAWEPHEM_To_Rinex_V3(const GNSS_GALRAWEPHEM* eph) {
  return eph ? GalileoRecord(*eph, false) : "";
}

std::string RinexConvert::BD2RAWEPHEM_To_Rinex(const GNSS_BD2RAWEPHEM* eph) {
  return ByVersion(&RinexConvert::BD2RAWEPHEM_To_Rinex_V2, &RinexConvert::BD2RAWEPHEM_To_Rinex_V3, eph);
}
std::string RinexConvert::BD2RAWEPHEM_To_Rinex_V2(const GNSS_BD2RAWEPHEM* eph) {
  return eph ? BeidouRecord(*eph, true) : "";
}
std::string RinexConvert::BD2RAWEPHEM_To_Rinex_V3(const GNSS_BD2RAWEPHEM* eph) {
  return eph ? BeidouRecord(*eph, false) : "";
}

// The steps widen as the index grows, and the pieces join without a gap: 49 gives 0.49, 50 gives
// 0.50, 75 gives 1.00, 100 gives 2.00 and 125 gives 6.00.
double RinexConvert::GetSisaMeter(uint8_t sisa) {
  const int n = sisa;
  if (n < 50) return n * 0.01;
  if (n < 75) return 0.5 + (n - 50) * 0.02;
  if (n < 100) return 1 + (n - 75) * 0.04;
  if (n < 126) return 2 + (n - 100) * 0.16;
  // Indexes 126 to 255 have no accuracy value; the -1 goes into the Galileo record as it is.
  return -1;
}

std::string RinexConvert::MeteoData_To_Rinex(const GNSS_RTCM999Message* met, Vandra::TimePoint time) {
  if (met == nullptr || !ValidVersion()) return "";
  const Vandra::UTC t = time.ToUTC(0);
  // The values follow the order of the types in the meteorological header.
  return format(" %ld %02ld %02ld %02ld %02ld %02ld %6.2f %6.2f %6.2f %6.2f\n", static_cast<long>(t.year),
                static_cast<long>(t.month), static_cast<long>(t.day), static_cast<long>(t.hour),
                static_cast<long>(t.minute), static_cast<long>(t.second), static_cast<double>(met->Pressure),
                static_cast<double>(met->Temperature), static_cast<double>(met->Humidity),
                static_cast<double>(met->RainValue));
}

}  // namespace Vandra_Module
