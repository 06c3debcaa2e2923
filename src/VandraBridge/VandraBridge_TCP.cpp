// The TCP/UDP channel translator.
#include <cstring>
#include <string>

#include "GNSS_Message_Name.h"
#include "VandraBridge_TCP.h"
#include "VandraBridge_TransRows.h"
#include "Vandra_Logger.h"
#include "shm_accessors.h"

using Vandra_Module::TCPTransmission;
using namespace VandraBridge_Trans;

// Reads the block into a local copy, fills the module's fields and filter from it, and calls
// Change last, because Change applies what the module holds at that moment. The module must not be
// null.
void VandraBridge_ShareMemoryChange_TCP_ConfigChange(TCPTransmission* module) {
  const int n = module->index;
  VLOG_200("", "VandraBridge TCP(%d) Config Change!", n);
  EthUsr block{};
  FirmwareReadCorsEthUsr(&block, n);
  VLOG_200("", "VandraBridge TCP-%d Config Change!", n);

  // A disabled channel still gets its type, host, port and filter below, so the module mirrors the
  // block either way.
  module->Enable = block.Available == 1;
  switch (block.WorkMode) {
    case 1:
    case 2: module->connectionType = TCPTransmission::TCP_Server; break;
    case 3:
    case 4: module->connectionType = TCPTransmission::TCP_Client; break;
    case 5: module->connectionType = TCPTransmission::UDP_Client; break;
    default: break;  // the channel keeps its connection type
  }
  module->Host = FieldText(block.ServerAddr);
  // Chooses by the module's type and not by WorkMode, so a mode that kept the type still gets the
  // matching port: WorkMode 9 on a TCP server takes LocalPort.
  switch (module->connectionType) {
    case TCPTransmission::TCP_Client:
    case TCPTransmission::UDP_Client: module->Port = block.ServerPort; break;
    case TCPTransmission::TCP_Server: module->Port = block.LocalPort; break;
    default: break;  // the UDP server keeps its port
  }

  Vandra_Module::GNSSMessage_Filter& filter = module->filter;
  // Emptied before rows are entered, so that messages of the former data type do not stay
  // requested. A dataType or diffType without a case below leaves the filter empty.
  filter.Clean();
  // Set on each call, so a channel that leaves the raw stream returns to decoded messages; the
  // ETHDATA_OEMBOARD case overrides it.
  module->dataType = TCPTransmission::Decoded_Messages;
  const TransCfg& cfg = block.tcpTransCfg;
  switch (cfg.dataType) {
    case ETHDATA_DIFF:
      VLOG_200("", "EthTCPConfig Change ETHDATA_DIFF");
      switch (cfg.diffType) {
        // A diffType of 0 is handled as RTCM 2.3.
        case 0:
        case DIFFDATA_RTCM23:
          VLOG_200("", "EthTCPConfig Change DIFFDATA_RTCM23");
          RTCM23Rows(filter, cfg);
          break;
        case DIFFDATA_RTCM30:
          VLOG_200("", "EthTCPConfig Change DIFFDATA_RTCM30");
          RTCM30Rows(filter, cfg);
          break;
        case DIFFDATA_RTCM32:
          VLOG_200("", "EthTCPConfig Change DIFFDATA_RTCM32");
          // With an rtcmType outside 4 to 7 no MSM rows are entered, yet the ephemeris and station
          // rows below still are.
          if (cfg.rtcmType >= 4 && cfg.rtcmType <= 7) {
            VLOG_200("", "EthTCPConfig Change MSM%d", cfg.rtcmType);
            MSMRows(filter, cfg, cfg.rtcmType);
          }
          RTCM32EphemerisRows(filter, cfg);
          RTCM32StationRows(filter, cfg);
          break;
        case DIFFDATA_CMR:
          VLOG_200("", "EthTCPConfig Change DIFFDATA_CMR");
          CMRRows(filter, cfg);
          break;
        case DIFFDATA_CMRP:
          VLOG_200("", "EthTCPConfig Change DIFFDATA_CMRP");
          CMRPlusRows(filter, cfg);
          break;
        default: break;
      }
      break;
    case ETHDATA_NMEA:
      VLOG_200("", "nmeaInterval[0]==%f", static_cast<double>(cfg.nmeaInterval[0]));
      ChannelNMEARows(filter, cfg);
      break;
    case ETHDATA_RAWEPH:
      VLOG_200("", "EthTCPConfig Change ETHDATA_RAWEPH");
      VLOG_200("", "rawInterval[0]==%f", static_cast<double>(cfg.rawInterval[0]));
      VLOG_200("", "rawInterval[1]==%f", static_cast<double>(cfg.rawInterval[1]));
      RawRows(filter, cfg);
      break;
    case ETHDATA_OEMBOARD:
      VLOG_200("", "EthTCPConfig Change ETHDATA_OEMBOARD");
      // No rows are entered for the raw stream, so the filter stays empty.
      module->dataType = TCPTransmission::Raw_Stream;
      break;
    case ETHDATA_IONOSCIN:
      // A fixed 60 s: the block carries no interval for this log.
      filter.want(Vandra_Module::GNSS_Message_Name::Log(1501, "IonoScin"), 60.0);
      break;
    case ETHDATA_OSTRANE:
      VLOG_200("", "EthTCPConfig Change ETHDATA_OSTRANE");
      IonosphereRows(filter, cfg);
      break;
    default: break;
  }
  module->Change();
}
