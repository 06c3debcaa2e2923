// Station mode, station id and antenna between the configuration record and
// the GNSS module: the poll's base start, station id and antenna procedure,
// and the mirrors the REST handlers call after they changed the module.
#include "VandraBridge_Station.h"

#include <cmath>
#include <cstring>
#include <string>

#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "VandraBridge_PollCopies.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"
#include "shm.h"
#include "shm_accessors.h"

// Gives true when the module ends up as a base that needs nothing more, or the result of
// SetStation when a new position had to be set. False also covers the case with no receiver module
// and the fall back to rover. A position in the record wins over the one in the module.
bool VandraBridge_SetStation() {
  if (glo_gnss == nullptr) {
    VLOG_WARNING("VandraBridge_SetStation: no receiver module");
    return false;
  }
  using Station = Vandra_Module::GNSS_Module::Station_Config;
  Station& station = glo_gnss->station;
  StationCoordinates position{};
  FirmwareReadCorsStationCoordinates(&position);
  using Vandra_Module::GNSS_GPGGAMessage;
  // The record holds the values without sign; only 'W' and 'S' negate.
  VLOG_200("", "LonDirection:%c", position.LonDirection);
  // The direction letter carries the sign that the mirror below took off: a module longitude of
  // -116.5 is stored as the GGA form of 116.5 with 'W' and comes back here as -116.5. Any letter
  // other than 'W' counts as east.
  const double longitude =
      GNSS_GPGGAMessage::GGA_degree(std::fabs(position.Longitude), position.LonDirection == 'W' ? 'W' : 'E');
  VLOG_200("", "LatDirection:%c", position.LatDirection);
  const double latitude =
      GNSS_GPGGAMessage::GGA_degree(std::fabs(position.Latitude), position.LatDirection == 'S' ? 'S' : 'N');
  if (Station::PositionSet(latitude, longitude)) {
    if (station.IsBaseAt(latitude, longitude, position.Elevation)) return true;  // its start-up sent it
    return station.SetStation(latitude, longitude, position.Elevation);
  }
  // The record has no position, but the module already runs as a base with one. That base is kept
  // and copied into the record, so the next call finds a position there.
  if (station.mode == Station::Base && Station::PositionSet(station.latitude, station.longitude)) {
    VLOG_200("", "VandraBridge no base position configured: the base set at %.8f %.8f stays", station.latitude,
             station.longitude);
    VandraBridge_SetToShareMemory_SetStation();
    return true;
  }
  VLOG_WARNING("VandraBridge no base position configured: the station works as a rover");
  if (!station.IsRover()) station.SetRover();
  return false;
}

// The module is the source here and the record the target. A base writes its position with state 2
// and mode 1, a rover writes state 4 and mode 3 and leaves the stored position alone; in any other
// mode the record stays untouched.
void VandraBridge_SetToShareMemory_SetStation() {
  if (glo_gnss == nullptr) return;
  const auto& station = glo_gnss->station;
  if (station.mode == Vandra_Module::GNSS_Module::Station_Config::Base) {
    StationCoordinates position{};
    // Read first, so that fields of the block not set below go back with their stored values.
    FirmwareReadCorsStationCoordinates(&position);
    position.Longitude = Vandra_Module::GNSS_GPGGAMessage::To_GGA_degree(std::fabs(station.longitude));
    position.LonDirection = station.longitude < 0 ? 'W' : 'E';
    position.Latitude = Vandra_Module::GNSS_GPGGAMessage::To_GGA_degree(std::fabs(station.latitude));
    position.LatDirection = station.latitude < 0 ? 'S' : 'N';
    position.Elevation = station.altitude;
    FirmwareSetCorsStationPosition(&position);
    FirmwareSetCorsStationState(2);
    FirmwareSetCorsStationMode(1);
    FirmwareSetCorsConfigSave(1);
  } else if (station.mode == Vandra_Module::GNSS_Module::Station_Config::Rover) {
    FirmwareSetCorsStationState(4);
    FirmwareSetCorsStationMode(3);
    FirmwareSetCorsConfigSave(1);
  }
}

// Starts from the stored block, so without a receiver module the antenna name stays as it was
// while type and height are still written. The result is 0 in every case.
int VandraBridge_SetToShareMemory_Antenna(int measurementType, double height) {
  AntennaConfig config{};
  FirmwareReadCorsAntennaConfig(&config);
  if (glo_gnss != nullptr) {
    std::memset(config.CurAntType, 0, sizeof config.CurAntType);
    std::strncpy(config.CurAntType, glo_gnss->antenna.CurrentAntennaType.Name.c_str(), sizeof config.CurAntType - 1);
  }
  config.MeasurementType = static_cast<uint8_t>(measurementType);
  config.High = static_cast<float>(height);
  FirmwareSetCorsAntennaConfig(&config);
  return 0;
}

void VandraBridge_SetToShareMemoryChange_MaskAngel() {
  if (glo_gnss == nullptr) return;
  FirmwareSetCorsMaskAngle(glo_gnss->satelliteSystem.MaskAngle);
  // Must follow the write above: the mark reads the angle back from the record, and taken earlier
  // it would keep the old angle and the poll would see an edit.
  VandraBridge_Poll_StationWroteMaskAngle();
}

int VandraBridge_Antenna_Get_MeasurementType() {
  AntennaConfig config{};
  FirmwareReadCorsAntennaConfig(&config);
  return config.MeasurementType;
}

// A name missing from the list leaves the module's antenna type unchanged, yet the height is still
// applied. Measurement types other than 0, 1 and 4 leave the height unchanged.
void VandraBridge_AntennaConfigChange(const AntennaConfig& config) {
  if (glo_gnss == nullptr) return;
  Vandra_Module::GNSS_Antenna& antenna = glo_gnss->antenna;
  VLOG_200("", "VandraBridge 天线参数变化 重新配置基站");
  const std::string name(config.CurAntType, strnlen(config.CurAntType, sizeof config.CurAntType));
  for (const Vandra_Module::AntennaType& model : antenna.AntennaTypeList) {
    if (model.Name != name) continue;
    VLOG_200("", "查询到天线类型 %s", model.Name.c_str());
    antenna.SetAntennaType(model);
    break;
  }
  // The record keeps the height in single precision: the height set (1.6)
  // is the float's shortest value, not its expansion (1.600000023841858).
  const double high = Vandra::Utilities::FromSingle(config.High);
  switch (config.MeasurementType) {
    case 0:
      antenna.Set_Real_Height(high);
      break;
    case 1:
      antenna.Set_Tilt_Height(high);
      break;
    case 4:
      antenna.Set_Above_Ground_Height(high);
      break;
    default:
      break;
  }
  antenna.Print();
}

namespace {

// The id becomes part of a space-separated board command, so "BASE-01" passes and "BASE 01" does
// not. An empty id passes too; the caller deals with it.
bool StationIdIsSafe(const std::string& id) {
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void VandraBridge_StationIDToBoard() {
  PollState& s = VandraBridge_PollCopies();
  // One byte more than the 16 of the kept copy, so an id that fills all 16 is still terminated.
  char id[17] = {};
  FirmwareReadCorsStationID(id);
  // This copy is separate from the poll's OriStationID, so an id the station stored itself and
  // marked as seen there still counts as new here.
  if (std::strncmp(id, s.SentStationID, sizeof s.SentStationID) == 0) return;
  // Remembered either way, so a refused id is logged once per change.
  std::memcpy(s.SentStationID, id, sizeof s.SentStationID);
  const std::string text(id, strnlen(id, sizeof s.SentStationID));
  if (!StationIdIsSafe(text)) {
    VLOG_WARNING("Station id not sent to the board: only letters, digits, '_' and '-' are allowed");
    return;
  }
  // A cleared id sends nothing, but it has been remembered, so entering the former id again counts
  // as a change and is sent.
  if (text.empty()) return;
  if (glo_gnss == nullptr) {
    VLOG_WARNING("Station id %s not sent: no receiver module", text.c_str());
    return;
  }
  // An id still waiting for the board is moot: it gets the latest once.
  glo_gnss->Supersede({"DGPSTXID "});
  glo_gnss->SendCommand("DGPSTXID RTCMV3 " + text);
}
