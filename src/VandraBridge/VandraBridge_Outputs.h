#pragma once
// The bridge's translators of the network outputs: one TCP/UDP channel block
// (EthUsr) or one NTRIP upload block (NtripServerUsr) of the configuration
// record becomes the module's settings and message filter, and the module's
// Change applies them (sockets opened or closed, the filter registered at
// the GNSS module so the board's logs are renegotiated, the module's JSON
// section saved). Each call rebuilds the filter from the block alone; the
// translators keep no state. The one-second poll calls them on the
// event-loop thread; the modules belong to that thread.

#include <cstdint>
#include <cstring>
#include <string>

#include "GNSSMessage_Filter.h"
#include "NtripServer.h"
#include "TCPTransmission.h"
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

// Translates TCP/UDP block `module->index` (1 to 5) into the channel and
// calls its Change, every time. Enabled only when Available is exactly 1;
// WorkMode 1-2 TCP server (LocalPort), 3-4 TCP client and 5 UDP client
// (ServerPort); other modes keep the connection type, and the UDP server
// keeps its port. Data type ETHDATA_OEMBOARD makes it the raw byte stream.
void VandraBridge_ShareMemoryChange_TCP_ConfigChange(Vandra_Module::TCPTransmission* module);

// Translates NTRIP upload block `module->index - 1` into the upload and
// calls its Change. With `firstPoll` the block is applied only when its
// enable byte disagrees with the module's Enable (so an upload enabled on
// both sides at start keeps what its JSON section holds, REST-made
// settings included), and a block that agrees leaves one log line and
// nothing else. Without it (every later poll, on a changed block) the
// block is applied whole whatever its enable byte, so an edit of an
// enabled upload reaches it. Enabled when ServerEnable is not 0; NTRIP 1.0
// when NtripVersion is 0, else 2.0.
void VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(Vandra_Module::NtripServer* module, bool firstPoll);
