// The NTRIP upload translator.
#include <cstring>
#include <string>

#include "VandraBridge_NtripServer.h"
#include "VandraBridge_TransRows.h"
#include "Vandra_Logger.h"
#include "shm_accessors.h"

using Vandra_Module::NtripServer;
using namespace VandraBridge_Trans;

namespace {

// Widens exactly, so the %f and %.2f log lines below print each interval as the record holds it,
// apart from their own rounding.
double D(float f) { return static_cast<double>(f); }

}  // namespace

void VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(NtripServer* module, bool firstPoll) {
  const int k = module->index;
  VLOG_200("", "VandraBridge NtripServer(%d) Config Change!", k);
  NtripServerUsr block{};
  // The module's index counts from 1 and the record's blocks from 0, so upload 1 reads block 0.
  FirmwareReadCorsNtripServerUsr(&block, k - 1);
  // At start an upload enabled on both sides keeps its JSON section, where
  // settings made through the REST API live; later edits are applied whole.
  if (firstPoll && static_cast<uint8_t>(module->Enable ? 1 : 0) == block.ServerEnable) return;
  VLOG_200("", "VandraBridge NtripServer(%d) Config Change!", k);

  // Any nonzero byte enables, while the start check above compares the byte itself with 0 or 1: a
  // ServerEnable of 2 differs from an enabled module's 1, and the block is applied.
  module->Enable = block.ServerEnable != 0;
  // A text that fills its field has no NUL, and a plain conversion from char* would read on into
  // the next field; FieldText stops at the array's width.
  module->Host = FieldText(block.CasterAddr);
  module->Port = block.CasterPort;
  module->MountPoint = FieldText(block.MountPoint);
  module->Username = FieldText(block.UserName);
  module->Password = FieldText(block.UserPwd);
  module->ntripVersion = block.NtripVersion == 0 ? Vandra_Module::NtripVersion_1 : Vandra_Module::NtripVersion_2;

  Vandra_Module::GNSSMessage_Filter& filter = module->filter;
  // The row groups insert or assign by type and remove nothing, so without this a change from RTCM
  // to NMEA would leave the old RTCM rows in force.
  filter.Clean();
  const TransCfg& cfg = block.transCfg;
  // A data type without a case here, such as ETHDATA_OEMBOARD, leaves the filter empty; the
  // settings above and the Change below still take effect.
  switch (cfg.dataType) {
    case ETHDATA_DIFF:
      VLOG_200("", "NtripConfig Change ETHDATA_DIFF");
      // The MSM level applies whatever the format.
      if (cfg.rtcmType >= 4 && cfg.rtcmType <= 7) {
        VLOG_200("", "NtripConfig Change MSM%d", cfg.rtcmType);
        if (cfg.rtcmType == 4)
          VLOG_200("", "NtripServerUsr.transCfg.rtcmMSM4 == %.2f %.2f %.2f %.2f %.2f", D(cfg.rtcmMSM4[0]),
                   D(cfg.rtcmMSM4[1]), D(cfg.rtcmMSM4[2]), D(cfg.rtcmMSM4[3]), D(cfg.rtcmMSM4[4]));
        // The range check above rules out the levels for which MSMRows returns false, so its
        // result is not looked at.
        MSMRows(filter, cfg, cfg.rtcmType);
      }
      // Adds to the MSM rows entered above: rtcmType 5 with DIFFDATA_RTCM32 yields the MSM5,
      // ephemeris and station rows together. A version without a case, such as DIFFDATA_RTCM23,
      // adds nothing and leaves the MSM rows alone.
      switch (cfg.rtcmVersion) {
        case DIFFDATA_RTCM30:
          VLOG_200("", "NtripConfig Change DIFFDATA_RTCM30");
          RTCM30Rows(filter, cfg);
          break;
        case DIFFDATA_RTCM32:
          VLOG_200("", "NtripConfig Change DIFFDATA_RTCM32");
          VLOG_200("", "NtripServerUsr.transCfg.rtcmEph == %.2f %.2f %.2f %.2f %.2f %.2f", D(cfg.rtcmEph[0]),
                   D(cfg.rtcmEph[1]), D(cfg.rtcmEph[2]), D(cfg.rtcmEph[3]), D(cfg.rtcmEph[4]), D(cfg.rtcmEph[5]));
          VLOG_200("", "NtripServerUsr.transCfg.rtcmLoc == %.2f %.2f %.2f %.2f %.2f %.2f", D(cfg.rtcmLoc[0]),
                   D(cfg.rtcmLoc[1]), D(cfg.rtcmLoc[2]), D(cfg.rtcmLoc[3]), D(cfg.rtcmLoc[4]), D(cfg.rtcmLoc[5]));
          RTCM32EphemerisRows(filter, cfg);
          UploadStationRows(filter, cfg);
          break;
        case DIFFDATA_CMR:
          VLOG_200("", "NtripConfig Change CMR");
          CMRRows(filter, cfg);
          break;
        case DIFFDATA_CMRP:
          VLOG_200("", "NtripConfig Change CMRP");
          CMRPlusRows(filter, cfg);
          break;
        default: break;
      }
      break;
    case ETHDATA_NMEA:
      VLOG_200("", "nmeaInterval[0]==%f", D(cfg.nmeaInterval[0]));
      // Uploads and channels order the NMEA slots differently: slot 1 is RMC here but GSA in
      // ChannelNMEARows, so swapping the two would give intervals to the wrong sentences.
      UploadNMEARows(filter, cfg);
      break;
    case ETHDATA_RAWEPH:
      VLOG_200("", "NtripConfig Change ETHDATA_RAWEPH");
      VLOG_200("", "rawInterval[0]==%f", D(cfg.rawInterval[0]));
      VLOG_200("", "rawInterval[1]==%f", D(cfg.rawInterval[1]));
      RawRows(filter, cfg);
      break;
    default: break;
  }
  // Comes last because it applies the settings and filter as they stand. It also runs for a block
  // that disables the upload, since that is what closes the connection.
  module->Change();
}
