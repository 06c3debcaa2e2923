#pragma once
// RINEX text from decoded receiver data: the headers of the observation,
// navigation and meteorological files, one observation epoch per compressed
// range log, one navigation record per broadcast ephemeris and one
// meteorological record per RTCM 999 message, in RINEX 2.10, 3.02 or 3.04.
//
// Each recording channel owns one converter and calls `Set` with its RINEX
// version and the receiver's constellation switches before asking for text;
// it writes what comes back through its RinexFileRecorder. Every call
// builds a new string from its arguments and the settings; the observation
// epochs also from what the converter keeps of the epochs before (below).
// Event-loop thread (any single thread will do).
//
// Loss of lock: each carrier phase carries the loss-of-lock indicator
// (LLI) the range logs give it. Bit 0 (1): the lock was lost since the
// signal's (satellite and slot) last observation: its lock time is shorter
// than the time since then, or than the lock time it had then, or it is
// back after missing from one or more epochs. Bit 1 (2): the board has not
// resolved the phase's half cycle yet. A signal observed for the first time
// has no loss; a lock time at the field's largest value tells none. What
// is kept belongs to the channel, not to a file: a loss between the last
// epoch of one file and the first of the next is flagged there, a lock that
// goes on is not. An epoch not later than the last one (a clock set back)
// starts the memory afresh.
//
// A RINEX 3.02 or 3.04 observation header carries the records those
// versions require: "SYS / PHASE SHIFT" for every phase type it declares
// (the correction left blank: the board applies none the station knows of)
// and, with GLONASS, "GLONASS SLOT / FRQ #" and "GLONASS COD/PHS/BIS" (the
// biases left blank: unknown).
//
// Header lines end with CR LF, as do observation epochs; navigation and
// meteorological records end their lines with LF alone. A version outside
// 0 to 2 makes every text empty.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_RTCM3Classes.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class RinexConvert {
 public:
  enum Version : int32_t {
    RINEX_2_10 = 0,
    RINEX_3_02 = 1,
    RINEX_3_04 = 2,
  };

  RinexConvert() = default;

  Version version = RINEX_3_04;
  bool gps = false;
  bool bds = false;
  bool glo = false;
  bool gal = false;
  bool qzss = false;
  int productBranch = 0;  // 0 the maker's own edition, 1 the WP57 customer edition
  int product = 0;        // 1 T820ProII, 2 T820ProIII, 3 T860Pro, other none
  // GLONASS frequency numbers (-7 to +6) by slot (1 to 24), from the
  // ephemerides decoded so far; a RINEX 3 observation header with GLONASS
  // lists them. The recording channel fills it before asking for a header.
  std::map<int, int> glonassFrequencies;

  // The version written and the systems wanted (BeiDou: either BeiDou switch).
  void Set(Version v, bool gpsOn, bool bdsOn, bool gloOn, bool galOn, bool qzssOn);

  // ---- observation file ----

  // First line of the O header; the file type letter names the first
  // wanted system ("M (MIXED)" whenever GPS is on, or when none is).
  std::string Generate_RINEX_VERSION___TYPE_Line();
  // The O header. `time` is the file's reference time (GPS time scale);
  // x, y, z the marker's position in metres ECEF (APPROX POSITION XYZ) and
  // `antennaHeight` the antenna's height above it (ANTENNA: DELTA H/E/N);
  // `interval` in seconds. Stores the branch and
  // product and prints them on standard output.
  std::string Generate_Rinex_Head_O(Vandra::TimePoint time, double x, double y, double z, double antennaHeight,
                                    std::string observer, std::string agency, double interval,
                                    std::string antennaType, int branch, int productCode);
  std::string Generate_Rinex_Head_O_V2(Vandra::TimePoint time, double x, double y, double z, double antennaHeight,
                                       const std::string& observer, const std::string& agency, double interval,
                                       const std::string& antennaType, int branch);
  std::string Generate_Rinex_Head_O_V3(Vandra::TimePoint time, double x, double y, double z, double antennaHeight,
                                       const std::string& observer, const std::string& agency, double interval,
                                       const std::string& antennaType, int branch, int productCode);

  // One epoch of observations; "" for a null log. Each call is the next
  // epoch of the channel: it updates what is kept of every signal's lock.
  std::string RANGECMPB_To_Rinex(const GNSS_RANGECMPB* log);
  std::string RANGECMPB_To_Rinex_V2(const GNSS_RANGECMPB* log);
  std::string RANGECMPB_To_Rinex_V3(const GNSS_RANGECMPB* log);

  // True for values that fixed notation shows badly: not finite, a
  // magnitude of 10,000,000 or more, or one above 0 and below 0.001.
  static bool is_scientific_needed(double value);

  // ---- navigation and meteorological files ----

  // The N (GPS) header.
  std::string Generate_Rinex_Head_N(Vandra::TimePoint time, int branch);
  std::string Generate_Rinex_Head_N_V2(Vandra::TimePoint time, int branch);
  std::string Generate_Rinex_Head_N_V3(Vandra::TimePoint time, int branch);
  // The header of the G, L, C and J files; `system` is the 20-character
  // system text ("R: GLONASS          ").
  std::string Generate_Rinex_Head_GLC(Vandra::TimePoint time, std::string system, int branch);

  // One navigation record each; "" for a null message.
  std::string RAWEPHEM_To_Rinex(const GNSS_RAWEPHEM* eph);
  std::string RAWEPHEM_To_Rinex_V2(const GNSS_RAWEPHEM* eph);
  std::string RAWEPHEM_To_Rinex_V3(const GNSS_RAWEPHEM* eph);
  std::string GLORAWEPHEM_To_Rinex(const GNSS_GLORAWEPHEM* eph);
  std::string GLORAWEPHEM_To_Rinex_V2(const GNSS_GLORAWEPHEM* eph);
  std::string GLORAWEPHEM_To_Rinex_V3(const GNSS_GLORAWEPHEM* eph);
  std::string GALRAWEPHEM_To_Rinex(const GNSS_GALRAWEPHEM* eph);
  std::string GALRAWEPHEM_To_Rinex_V2(const GNSS_GALRAWEPHEM* eph);
  std::string GALRAWEPHEM_To_Rinex_V3(const GNSS_GALRAWEPHEM* eph);
  std::string BD2RAWEPHEM_To_Rinex(const GNSS_BD2RAWEPHEM* eph);
  std::string BD2RAWEPHEM_To_Rinex_V2(const GNSS_BD2RAWEPHEM* eph);
  std::string BD2RAWEPHEM_To_Rinex_V3(const GNSS_BD2RAWEPHEM* eph);

  // Galileo signal-in-space accuracy of a SISA index in metres; -1 for
  // "no accuracy prediction" (126-255).
  static double GetSisaMeter(uint8_t sisa);

  // The M header (`unused` is not read) and one meteorological record
  // stamped with `time`.
  std::string MeteoData_Rinex_Head_GLC(Vandra::TimePoint time, std::string unused, int branch);
  std::string MeteoData_To_Rinex(const GNSS_RTCM999Message* met, Vandra::TimePoint time);

  // Number of a QZSS satellite in RINEX ("J01") from its PRN in the raw
  // ephemeris (193-202, or 131-140 in the older numbering).
  static int QzssNumber(int prn);

 private:
  // What the epochs so far showed of one signal.
  struct SignalLock {
    bool seen = false;       // observed before
    Vandra::TimePoint last;  // its last observation
    double lockTime = 0;     // its lock time then, seconds
    int lli = 0;             // the indicator of the epoch being converted
  };
  // Per satellite key, per slot of the range log.
  std::map<int, std::array<SignalLock, 5>> locks_;
  bool haveEpoch_ = false;
  Vandra::TimePoint lastEpoch_;
  // Sets the indicator of every slot of every satellite of `log` (0 for a
  // slot without observation) and keeps each observed signal's lock.
  void TrackLocks(const GNSS_RANGECMPB& log);

  bool ValidVersion() const { return version >= RINEX_2_10 && version <= RINEX_3_04; }
  // Whether an epoch line may carry a satellite of this system code.
  bool SystemDeclared(int system) const;
  // Signal slots of a RINEX 3 line of this system (its header's types / 4).
  int DeclaredSlots(int system) const;
  // The 2.10 writer for version 0, the 3.0x writer for 1 and 2, else "".
  template <typename... P, typename... A>
  std::string ByVersion(std::string (RinexConvert::*v2)(P...), std::string (RinexConvert::*v3)(P...), A&&... args) {
    if (version == RINEX_2_10) return (this->*v2)(std::forward<A>(args)...);
    if (version == RINEX_3_02 || version == RINEX_3_04) return (this->*v3)(std::forward<A>(args)...);
    return "";
  }
};

}  // namespace Vandra_Module
