// The converter's settings, the observation header and the observation
// epochs.

#include "RinexConvert.h"

#include <cmath>
#include <cstdio>

#include "GNSS_Utilities.h"
#include "RinexConvertText.h"
#include "RinexText.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::Utilities_String::format;

namespace RinexHeader {

const char* VersionField(int version) {
  switch (version) {
    case RinexConvert::RINEX_2_10: return "     2.10           ";
    case RinexConvert::RINEX_3_02: return "     3.02           ";
    case RinexConvert::RINEX_3_04: return "     3.04           ";
    default: return "";
  }
}

bool HasProgramLine(int branch) { return branch == 0 || branch == 1; }

std::string ProgramLine(Vandra::TimePoint time, int branch) {
  if (!HasProgramLine(branch)) return "";
  const Vandra::UTC t = time.ToUTC(0);
  return std::string(kProgram) + (branch == 1 ? "WP57-M              " : "Tesrik Technology   ") +
         format("%4d%02d%02d %02d%02d%02d UTC ", t.year, t.month, t.day, t.hour, t.minute, t.second) +
         "PGM / RUN BY / DATE \r\n";
}

const char* MarkerText(int branch) { return branch == 1 ? "WP57-M" : "Tesrik"; }

}  // namespace RinexHeader

using namespace RinexHeader;

void RinexConvert::Set(Version v, bool gpsOn, bool bdsOn, bool gloOn, bool galOn, bool qzssOn) {
  version = v;
  gps = gpsOn;
  bds = bdsOn;
  glo = gloOn;
  gal = galOn;
  qzss = qzssOn;
}

bool RinexConvert::is_scientific_needed(double value) {
  if (!std::isfinite(value)) return true;
  const double a = std::fabs(value);
  return a >= 10000000.0 || (a > 0 && a < 0.001);
}

std::string RinexConvert::Generate_RINEX_VERSION___TYPE_Line() {
  if (!ValidVersion()) return "";
  // With no system wanted at all the field would be empty and the line
  // short: the file is then written as mixed.
  const char* system = gps    ? "M (MIXED)           "
                       : glo  ? "R (GLONASS)         "
                       : gal  ? "E (Galileo)         "
                       : qzss ? "J (QZSS)            "
                       : bds  ? "C (BDS)             "
                              : "M (MIXED)           ";
  return std::string(VersionField(version)) + "OBSERVATION DATA    " + system + "RINEX VERSION / TYPE\r\n";
}

std::string RinexConvert::Generate_Rinex_Head_O(Vandra::TimePoint time, double x, double y, double z,
                                                double antennaHeight, std::string observer, std::string agency,
                                                double interval, std::string antennaType, int branch,
                                                int productCode) {
  productBranch = branch;
  product = productCode;
  std::printf("Product_Branch : %d %d", branch, productBranch);
  std::fflush(stdout);
  switch (version) {
    case RINEX_2_10:
      return Generate_Rinex_Head_O_V2(time, x, y, z, antennaHeight, observer, agency, interval, antennaType, branch);
    case RINEX_3_02:
    case RINEX_3_04:
      return Generate_Rinex_Head_O_V3(time, x, y, z, antennaHeight, observer, agency, interval, antennaType, branch,
                                      productCode);
    default:
      return "";
  }
}

namespace {

// Lines 4 and 6 to 8 of both versions, the observer line first.
std::string ObserverLine(const std::string& observer, const std::string& agency) {
  return RinexText::Field(observer, 20) + RinexText::Field(agency, 20) + std::string(20, ' ') +
         "OBSERVER / AGENCY   \r\n";
}

std::string AntennaAndPosition(double x, double y, double z, double antennaHeight, const std::string& antennaType) {
  return std::string(20, ' ') + RinexText::Field(antennaType, 20) + std::string(20, ' ') + "ANT # / TYPE        \r\n" +
         format("%14.4lf%14.4lf%14.4lf", x, y, z) + std::string(18, ' ') + "APPROX POSITION XYZ \r\n" +
         format("%14.4lf%14.4lf%14.4lf", antennaHeight, 0.0, 0.0) + std::string(18, ' ') +
         "ANTENNA: DELTA H/E/N\r\n";
}

// Interval, time of first observation and the end of the header. The
// epochs are in GPS time, whichever systems are recorded. The first
// observation's time has RINEX's layout 5I6,F13.7,5X,A3: the seconds in
// columns 31-43 with seven decimals, the time system in 49-51.
std::string HeaderTail(Vandra::TimePoint time, double interval) {
  const Vandra::UTC t = time.ToUTC(0);
  return format("%10.3lf", interval) + std::string(50, ' ') + "INTERVAL            \r\n" +
         format("%6d%6d%6d%6d%6d%13.7lf     GPS         TIME OF FIRST OBS   \r\n", t.year, t.month, t.day, t.hour,
                t.minute, static_cast<double>(t.second)) +
         kEndOfHeader;
}

// One "SYS / PHASE SHIFT" line for each phase type of the type lines in
// `header`, in their order; the correction is blank (not known).
std::string PhaseShiftLines(const std::string& header) {
  std::string out;
  char system = ' ';
  for (size_t at = 0; at + 80 <= header.size(); at = header.find('\n', at) + 1) {
    if (header.compare(at + 60, 19, "SYS / # / OBS TYPES") != 0) continue;
    if (header[at] != ' ') system = header[at];
    for (size_t field = at + 7; field + 3 <= at + 58; field += 4) {
      if (header[field] == 'L') out += RinexText::Field(std::string(1, system) + " " + header.substr(field, 3), 60) +
                                       "SYS / PHASE SHIFT   \r\n";
    }
  }
  return out;
}

// The GLONASS slots and their frequency numbers, eight to a line.
std::string GlonassSlotLines(const std::map<int, int>& frequencies) {
  std::string out;
  std::string line = format("%3d ", static_cast<int>(frequencies.size()));
  int onLine = 0;
  for (const auto& slot : frequencies) {
    if (onLine == 8) {
      out += RinexText::Field(line, 60) + "GLONASS SLOT / FRQ #\r\n";
      line = "    ";
      onLine = 0;
    }
    line += format("R%02d %2d ", slot.first, slot.second);
    ++onLine;
  }
  return out + RinexText::Field(line, 60) + "GLONASS SLOT / FRQ #\r\n";
}

const char kGlonassBiases[] =
    " C1C          C1P          C2C          C2P                 GLONASS COD/PHS/BIS \r\n";

const char* ReceiverType3(int branch, int productCode) {
  if (branch == 1) return "WP57-M              ";
  if (branch != 0) return nullptr;
  switch (productCode) {
    case 1: return "T820ProII           ";
    case 2: return "T820ProIII          ";
    case 3: return "T860Pro             ";
    default: return nullptr;
  }
}

}  // namespace

std::string RinexConvert::Generate_Rinex_Head_O_V2(Vandra::TimePoint time, double x, double y, double z,
                                                   double antennaHeight, const std::string& observer,
                                                   const std::string& agency, double interval,
                                                   const std::string& antennaType, int branch) {
  std::string h = Generate_RINEX_VERSION___TYPE_Line();
  h += ProgramLine(time, branch);
  if (HasProgramLine(branch)) h += RinexText::Field(MarkerText(branch), 60) + "MARKER NAME         \r\n";
  h += ObserverLine(observer, agency);
  if (HasProgramLine(branch)) {
    h += std::string(20, ' ') + (branch == 1 ? "WP57-M              " : "Tesrik              ") +
         "55.0                REC # / TYPE / VERS \r\n";
  }
  h += AntennaAndPosition(x, y, z, antennaHeight, antennaType);
  h += "     1     1                                                WAVELENGTH FACT L1/2\r\n";
  h += "     8    C1    L1    S1    D1    P2    L2    S2    D2      # / TYPES OF OBSERV \r\n";
  h += HeaderTail(time, interval);
  return h;
}

std::string RinexConvert::Generate_Rinex_Head_O_V3(Vandra::TimePoint time, double x, double y, double z,
                                                   double antennaHeight, const std::string& observer,
                                                   const std::string& agency, double interval,
                                                   const std::string& antennaType, int branch, int productCode) {
  std::string h = Generate_RINEX_VERSION___TYPE_Line();
  h += ProgramLine(time, branch);
  if (HasProgramLine(branch)) {
    const std::string marker = RinexText::Field(MarkerText(branch), 60);
    h += marker + "MARKER NAME         \r\n" + marker + "MARKER TYPE         \r\n";
  }
  h += ObserverLine(observer, agency);
  if (const char* receiver = ReceiverType3(branch, productCode))
    h += std::string(20, ' ') + receiver + "55.0                REC # / TYPE / VERS \r\n";
  h += AntennaAndPosition(x, y, z, antennaHeight, antennaType);
  if (gps) {
    h += "G   16 C1C L1C S1C D1C C2P L2P S2P D2P C2X L2X S2X D2X C5I  SYS / # / OBS TYPES \r\n";
    h += "       L5I S5I D5I                                          SYS / # / OBS TYPES \r\n";
  }
  if (glo) h += "R    8 C1C L1C S1C D1C C2C L2C S2C D2C                      SYS / # / OBS TYPES \r\n";
  if (version == RINEX_3_04) {
    h += "C   20 C2I L2I S2I D2I C7X L7X S7X D7X C6I L6I S6I D6I C1X  SYS / # / OBS TYPES \r\n";
    h += "       L1X S1X D1X C5X L5X S5X D5X                          SYS / # / OBS TYPES \r\n";
  } else {
    h += "C   12 C1I L1I S1I D1I C7I L7I S7I D7I C6I L6I S6I D6I      SYS / # / OBS TYPES \r\n";
  }
  if (gal) h += "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X      SYS / # / OBS TYPES \r\n";
  if (qzss) h += "J   12 C1C L1C S1C D1C C2L L2L S2L D2L C5Q L5Q S5Q D5Q      SYS / # / OBS TYPES \r\n";
  h += PhaseShiftLines(h);
  if (glo) h += GlonassSlotLines(glonassFrequencies) + kGlonassBiases;
  h += HeaderTail(time, interval);
  return h;
}

// ---- epochs ----

namespace {

constexpr char kLetters[] = {'G', 'R', '?', 'E', 'C', 'J'};

char SystemLetter(int system) { return system >= 0 && system <= 5 ? kLetters[system] : '?'; }

// One slot's four fields, the loss-of-lock indicator `lli` on its phase.
void AppendSlot(std::string& out, const GNSS_RANGECMPB::ChannelInfo& c, int lli) {
  if (!c.Valid) {
    out.append(64, ' ');
    return;
  }
  RinexText::AppendObservation(out, c.Pseudorange);
  RinexText::AppendObservation(out, c.CarrierPhase, lli);
  RinexText::AppendObservation(out, c.CN0);
  RinexText::AppendObservation(out, c.Doppler);
}

constexpr int kLostLock = 1;   // LLI bit 0: lock lost since the last observation
constexpr int kHalfCycle = 2;  // LLI bit 1: half-cycle ambiguity
// The lock time field counts 1/32 s: a lock that started at the last
// observation may read one count short of the time since.
constexpr double kLockStep = 1.0 / 32;

}  // namespace

void RinexConvert::TrackLocks(const GNSS_RANGECMPB& log) {
  const Vandra::TimePoint t = log.time;
  // A clock set back leaves nothing to compare with.
  if (haveEpoch_ && !(lastEpoch_ < t)) locks_.clear();
  for (const auto& entry : log.Satellites) {
    std::array<SignalLock, 5>& locks = locks_[entry.first];
    for (int slot = 0; slot < 5; ++slot) {
      const GNSS_RANGECMPB::ChannelInfo& c = entry.second.Channels[slot];
      SignalLock& s = locks[static_cast<size_t>(slot)];
      s.lli = 0;
      if (!c.Valid) continue;
      if (s.seen) {
        // Missing from the epoch before this one: the board lost it.
        const bool gap = s.last < lastEpoch_;
        // A lock at the field's end may be any older.
        const bool saturated = c.LockTime >= GNSS_RANGECMPB::MaxLockTime;
        const bool restarted = !saturated && (c.LockTime < t - s.last - kLockStep || c.LockTime < s.lockTime);
        if (gap || restarted) s.lli |= kLostLock;
      }
      if (c.HalfCycleUnknown) s.lli |= kHalfCycle;
      s.seen = true;
      s.last = t;
      s.lockTime = c.LockTime;
    }
  }
  haveEpoch_ = true;
  lastEpoch_ = t;
}

bool RinexConvert::SystemDeclared(int system) const {
  // The 2.10 header gives one list of types for every system; a RINEX 3
  // header lists types per system, and a satellite of a system it does not
  // list has no columns to be read by.
  if (version == RINEX_2_10) return system == 0 || system == 1 || system == 3 || system == 4 || system == 5;
  switch (system) {
    case 0: return gps;
    case 1: return glo;
    case 3: return gal;
    case 4: return true;  // the BeiDou types are always in the header
    case 5: return qzss;
    default: return false;
  }
}

int RinexConvert::DeclaredSlots(int system) const {
  // Four types (C, L, S, D) per slot, as many slots as the header's line of
  // the system declares: a line carries no columns beyond them.
  switch (system) {
    case 0: return 4;
    case 1: return 2;
    case 3:
    case 5: return 3;
    case 4: return version == RINEX_3_04 ? 5 : 3;
    default: return 0;
  }
}

std::string RinexConvert::RANGECMPB_To_Rinex(const GNSS_RANGECMPB* log) {
  return ByVersion(&RinexConvert::RANGECMPB_To_Rinex_V2, &RinexConvert::RANGECMPB_To_Rinex_V3, log);
}

std::string RinexConvert::RANGECMPB_To_Rinex_V2(const GNSS_RANGECMPB* log) {
  if (log == nullptr) return "";
  TrackLocks(*log);
  std::string list;
  std::string body;
  body.reserve(log->Satellites.size() * 132);
  int listed = 0;
  for (const auto& entry : log->Satellites) {
    const GNSS_RANGECMPB::SatelInfo& sat = entry.second;
    if (!(sat.Channels[0].Pseudorange > 0.000001)) continue;
    const int system = GNSS_Utilities::PRN::GetPrnSystem(entry.first);
    if (!SystemDeclared(system)) continue;
    if (listed > 0 && listed % 12 == 0) list += std::string(12, ' ') + "\r\n" + std::string(32, ' ');
    RinexText::AppendSatellite(list, SystemLetter(system), GNSS_Utilities::PRN::GetPrnOffset(entry.first));
    ++listed;

    const std::array<SignalLock, 5>& locks = locks_[entry.first];
    AppendSlot(body, sat.Channels[0], locks[0].lli);
    const GNSS_RANGECMPB::ChannelInfo& l2 = sat.Channels[1];
    if (l2.Valid) {
      RinexText::AppendObservation(body, l2.Pseudorange);
      body += "\r\n";
      RinexText::AppendObservation(body, l2.CarrierPhase, locks[1].lli);
      RinexText::AppendObservation(body, l2.CN0);
      RinexText::AppendObservation(body, l2.Doppler);
    } else {
      body.append(16, ' ');
      body += "\r\n";
      body.append(48, ' ');
    }
    body += "\r\n";
  }
  const Vandra::UTC t = log->time.ToUTC(0);
  char line[64];
  const int n = std::snprintf(line, sizeof line, " %02d%3d%3d%3d%3d%11.7lf%3d%3d", t.year % 100, t.month, t.day,
                              t.hour, t.minute, t.Second_Double(), 0, listed);
  std::string out(line, n > 0 ? static_cast<size_t>(n) : 0);
  out.reserve(out.size() + list.size() + 2 + body.size());
  out += list;
  out += "\r\n";
  out += body;
  return out;
}

std::string RinexConvert::RANGECMPB_To_Rinex_V3(const GNSS_RANGECMPB* log) {
  if (log == nullptr) return "";
  TrackLocks(*log);
  // One line of 3 + 16 x 20 bytes at most per satellite.
  std::string body;
  body.reserve(log->Satellites.size() * 325);
  int written = 0;
  for (const auto& entry : log->Satellites) {
    const int system = GNSS_Utilities::PRN::GetPrnSystem(entry.first);
    if (!SystemDeclared(system)) continue;
    const GNSS_RANGECMPB::SatelInfo& sat = entry.second;
    RinexText::AppendSatellite(body, SystemLetter(system), GNSS_Utilities::PRN::GetPrnOffset(entry.first));
    const std::array<SignalLock, 5>& locks = locks_[entry.first];
    const int slots = DeclaredSlots(system);
    for (int slot = 0; slot < slots; ++slot)
      AppendSlot(body, sat.Channels[slot], locks[static_cast<size_t>(slot)].lli);
    body += "\r\n";
    ++written;
  }
  const Vandra::UTC t = log->time.ToUTC(0);
  char line[80];
  // Month, day, hour and minute are two digits led by a zero (I2.2): strict
  // readers refuse a blank there, which 2.10's epoch line has instead.
  const int n = std::snprintf(line, sizeof line, "> %04d %02d %02d %02d %02d%11.7lf%3d%3d\r\n", t.year, t.month,
                              t.day, t.hour, t.minute, t.Second_Double(), 0, written);
  std::string out;
  out.reserve(static_cast<size_t>(n > 0 ? n : 0) + body.size());
  out.append(line, n > 0 ? static_cast<size_t>(n) : 0);
  out += body;
  return out;
}

}  // namespace Vandra_Module
