// Station and constellation settings: persistent settings turned into board
// commands. A base station sits at a fixed position (the ground mark plus
// the antenna's vertical height); a rover computes its own. Every change
// saves its section and queues its commands through the module at once.
// Event-loop thread.

#include <cmath>

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {
constexpr int kHighestMask = 90;  // degrees; a higher mask leaves the board's as it was

// The lines of the station's two settings: each pair replaces whichever of
// them still waits for the board.
void SupersedeStationCommands(GNSS_Module* module) { module->Supersede({"undulation ", "fix ", "set autotobase "}); }

// A base at this position, `height` with the antenna's included.
void SendBase(GNSS_Module* module, double lat, double lon, double height) {
  SupersedeStationCommands(module);
  module->SendCommand("undulation user 0");
  module->SendCommand("fix position %.8lf %.8lf %.4lf", lat, lon, height);
}

void SendRover(GNSS_Module* module) {
  SupersedeStationCommands(module);
  module->SendCommand("set autotobase off");
  module->SendCommand("fix none");
}
}  // namespace

// ---- Station_Config ----

GNSS_Module::Station_Config::Station_Config(GNSS_Module* owner) : Vandra::Module("Station", 0), module(owner) {}

void GNSS_Module::Station_Config::Init() {
  Load();
  Save();
  Change();
}

bool GNSS_Module::Station_Config::PositionSet(double lat, double lon) { return lat != 0 || lon != 0; }

bool GNSS_Module::Station_Config::IsBaseAt(double lat, double lon, double alt) const {
  // The shared record holds degrees and minutes: its round trip moves the
  // last bits of a position, far below what the board's command carries.
  return mode == Base && std::fabs(latitude - lat) < 1e-9 && std::fabs(longitude - lon) < 1e-9 &&
         std::fabs(altitude - alt) < 1e-5;
}

void GNSS_Module::Station_Config::Change() {
  if (mode == Base && !PositionSet(latitude, longitude)) {
    VLOG_WARNING("Station: no base position set, working as a rover");
    SetRover();
  } else if (mode == Base) {
    SetStation(latitude, longitude, altitude);
  } else if (mode == Rover) {
    SetRover();
  }
}

void GNSS_Module::Station_Config::AntennaChanged() {
  if (mode == Base && PositionSet(latitude, longitude)) SetStation(latitude, longitude, altitude);
}

bool GNSS_Module::Station_Config::SetStation(double lat, double lon, double alt) {
  // A non-number would reach the board as "nan" and the settings file as
  // text no JSON reader takes, losing every module's settings with it.
  if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(alt)) {
    VLOG_WARNING("SetStation(%f, %f, %f) refused: not a position", lat, lon, alt);
    return false;
  }
  // A board fixed there would broadcast a reference station in the Gulf
  // of Guinea, and every rover using its stream would be thousands of
  // kilometres off.
  if (!PositionSet(lat, lon)) {
    VLOG_WARNING("SetStation(%f, %f, %f) refused: no position given", lat, lon, alt);
    return false;
  }
  const double antennaHeight = module->antenna.Real_Height;
  VLOG_300("Station", "设置为基准站手动坐标 SetStation(%.8lf, %.8lf, %.4lf + %.4lf)", lat, lon, alt, antennaHeight);
  latitude = lat;
  longitude = lon;
  altitude = alt;
  mode = Base;
  Save();
  SendBase(module, lat, lon, alt + antennaHeight);
  return true;
}

void GNSS_Module::Station_Config::SetRover() {
  VLOG_300("Station", "设置为移动站 SetRover");
  mode = Rover;
  Save();
  SendRover(module);
}

void GNSS_Module::Station_Config::SendCommands() {
  // Change made a base without a position a rover when it was loaded.
  if (mode == Base && PositionSet(latitude, longitude))
    SendBase(module, latitude, longitude, altitude + module->antenna.Real_Height);
  else if (mode == Base || mode == Rover)
    SendRover(module);
}

void GNSS_Module::Station_Config::SaveJson(Vandra::JSON& section) {
  section["mode"] = mode;
  section["latitude"] = latitude;
  section["longitude"] = longitude;
  section["altitude"] = altitude;
}

void GNSS_Module::Station_Config::LoadJson(Vandra::JSON& section) {
  mode = section["mode"].Def(static_cast<int32_t>(Rover));
  latitude = section["latitude"].Def(0.0);
  longitude = section["longitude"].Def(0.0);
  altitude = section["altitude"].Def(0.0);
}

// ---- SatelliteSystemControl ----

GNSS_Module::SatelliteSystemControl::SatelliteSystemControl(GNSS_Module* owner)
    : Vandra::Module("SatelliteSystemControl", 0), module(owner) {}

void GNSS_Module::SatelliteSystemControl::Init() {
  Load();
  Change();
}

void GNSS_Module::SatelliteSystemControl::Change() {
  Save();
  SendCommands();
}

void GNSS_Module::SatelliteSystemControl::SendCommands() {
  const struct {
    bool enabled;
    const char* system;
  } systems[] = {{GPS_Enable, "gps"},         {BD2_Enable, "bd2"},         {BD3_Enable, "bd3"},
                 {Glonass_Enable, "glonass"}, {Galileo_Enable, "galileo"}, {QZSS_Enable, "qzss"}};
  for (const auto& s : systems) module->SendCommand(std::string(s.enabled ? "unlockout " : "lockout ") + s.system);
  if (MaskAngle <= kHighestMask) module->SendCommand("ECUTOFF %d", static_cast<int>(MaskAngle));
}

void GNSS_Module::SatelliteSystemControl::SaveJson(Vandra::JSON& section) {
  section["GPS_Enable"] = GPS_Enable;
  section["BD2_Enable"] = BD2_Enable;
  section["BD3_Enable"] = BD3_Enable;
  section["Glonass_Enable"] = Glonass_Enable;
  section["Galileo_Enable"] = Galileo_Enable;
  section["QZSS_Enable"] = QZSS_Enable;
  section["MaskAngle"] = MaskAngle;
}

void GNSS_Module::SatelliteSystemControl::LoadJson(Vandra::JSON& section) {
  GPS_Enable = section["GPS_Enable"].Def(true);
  BD2_Enable = section["BD2_Enable"].Def(true);
  BD3_Enable = section["BD3_Enable"].Def(true);
  Glonass_Enable = section["Glonass_Enable"].Def(true);
  Galileo_Enable = section["Galileo_Enable"].Def(true);
  QZSS_Enable = section["QZSS_Enable"].Def(true);
  MaskAngle = section["MaskAngle"].Def(static_cast<int32_t>(0));
}

// ---- the module's part ----

void GNSS_Module::ResendSettings() {
  satelliteSystem.SendCommands();
  antenna.SendAntennaCommands();
  station.SendCommands();
}

void GNSS_Module::SetUpAgain() {
  // Everything a set-up queues, of an earlier one or a setting changed
  // meanwhile, is queued anew just below with what holds now: a port that
  // flaps must not pile up one set-up per return.
  const std::string log = "log " + PortName + " ";
  const std::string unlog = "unlog " + PortName + " ";
  Supersede({"lockout ", "unlockout ", "ECUTOFF ", "baseantennamodel ", "set antennaheight ", "undulation ", "fix ",
             "set autotobase ", log.c_str(), unlog.c_str()});
  if (gnssIO != nullptr) gnssIO->QueueRoutine(true);
  ResendSettings();
  AutoLog();
  if (gnssIO != nullptr) gnssIO->QueueRoutine(false);
}

}  // namespace Vandra_Module
