#pragma once
// The filter rows of a transfer configuration (TransCfg, the part of a
// TCP/UDP channel block or an NTRIP upload block that says which messages go
// out at which interval), shared by the channel and upload translators
// (VandraBridge_TCP.h, VandraBridge_NtripServer.h): each row group enters
// its rows into the message filter that the translator then hands to its
// module. Plain functions of their arguments, keeping no state; the
// translators call them on the event-loop thread.

#include <cstdint>
#include <cstring>
#include <string>

#include "GNSSMessage_Filter.h"
#include "shm.h"

// Values of TransCfg::dataType, TransCfg::diffType and TransCfg::rtcmVersion
// as the web side writes them.
namespace VandraBridge_Trans {
constexpr uint8_t ETHDATA_DIFF = 1;
constexpr uint8_t ETHDATA_NMEA = 2;
constexpr uint8_t ETHDATA_RAWEPH = 6;
constexpr uint8_t ETHDATA_OEMBOARD = 10;
constexpr uint8_t ETHDATA_IONOSCIN = 11;
constexpr uint8_t ETHDATA_OSTRANE = 15;

constexpr uint8_t DIFFDATA_RTCM23 = 1;
constexpr uint8_t DIFFDATA_RTCM30 = 2;
constexpr uint8_t DIFFDATA_RTCM32 = 3;
constexpr uint8_t DIFFDATA_CMR = 4;
constexpr uint8_t DIFFDATA_CMRP = 5;

// A text field of a shared block: up to its first NUL, never beyond its
// width.
template <std::size_t Width>
std::string FieldText(const char (&field)[Width]) {
  return std::string(field, strnlen(field, Width));
}

// The row groups of a transfer configuration: each enters its rows into
// `filter` (insert or assign by type), each interval the float of its slot
// widened unchanged (0 is entered too: a row that asks for nothing).
void RTCM23Rows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
void RTCM30Rows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
// MSM level 4 to 7 from rtcmMSM4 to rtcmMSM7; false (no rows) for any other.
bool MSMRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg, int level);
void RTCM32EphemerisRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
// The channels' four station rows (1005, 1007, 1230, 1033 from rtcmLoc).
void RTCM32StationRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
// The uploads' nine station rows, five of them fixed at 0.
void UploadStationRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
void CMRRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
void CMRPlusRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
void RawRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
// NMEA slots in the channels' order: GGA, GSA, GSV, RMC, VTG, ZDA.
void ChannelNMEARows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
// NMEA slots in the uploads' order: GGA, RMC, VTG, ZDA, GSV, GSA.
void UploadNMEARows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
void IonosphereRows(Vandra_Module::GNSSMessage_Filter& filter, const TransCfg& cfg);
}  // namespace VandraBridge_Trans
