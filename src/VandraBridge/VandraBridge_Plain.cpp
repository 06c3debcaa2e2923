// The plain functions through which the older code base and the start-up's
// subscriptions reach the modules.
#include "VandraBridge_Plain.h"

#include <pthread.h>

#include <cstdio>
#include <string>

#include "DataRecord.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "T820Pro_NetworkInterface.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_StationHooks.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "shm_accessors.h"

namespace {

using GNSSIO = Vandra_Module::GNSS_Module::GNSSIO;

// Folds two cases into one null, no published GNSS module and a module without a link, so callers
// test a single pointer.
GNSSIO* BoardLink() { return glo_gnss == nullptr ? nullptr : glo_gnss->gnssIO; }

void DumpChunk(const char* data, int length) {
  VLOG_200("", "fd_GnssPortB read %d Bytes", length);
  // Without the cast, a byte from 0x80 up would be sign-extended where char is signed: 0xd3 would
  // print as 0xffffffd3.
  for (int i = 0; i < length; ++i) std::printf("0x%x ", static_cast<unsigned char>(data[i]));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

void VandraBridge_FTP_Error_Flag_Set_Error() { Vandra_Bridge_FTP_Error_Flag_Set(1); }

void VandraBridge_InstallFTPPutAlert(const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords) {
  for (auto* record : dataRecords) {
    if (record == nullptr) continue;
    // The lambda captures nothing, so it stays valid on the push threads after the vector passed
    // in here is gone.
    record->FTP_Put_Error_Callback = [] {
      std::printf("FTP推送失败邮件报警\n");
      std::fflush(stdout);
      VandraBridge_FTP_Error_Flag_Set_Error();
    };
  }
}

void Vandra_Bridge_MQTT_Send_RTCM(const std::string& frame) {
  // Enable is read for each frame, so switching the platform on or off counts from the next frame.
  if (glo_geomqtt == nullptr || !glo_geomqtt->Enable) return;
  glo_geomqtt->Send_RTCM(frame);
}

void Vandra_Bridge_GNSSModule_RecvUartMessage_Upgrade(const char* data, int length) {
  GNSSIO* link = BoardLink();
  if (data == nullptr || length <= 0 || link == nullptr) return;
  // Both conditions must hold: the port state comes from Vandra_Bridge_GNSSModule_SetUpgradePort,
  // the update byte from the shared record. The null check above has to come first, as the link is
  // dereferenced here.
  if (link->GetRecvPortStat() != GNSSIO::PortUpgrade || FirmwareReadCorsUpdateOEMState() != 1) return;
  // The length limits only the dump: a 10-byte chunk is collected silently, an 11-byte one is
  // printed and collected.
  if (length > 10) DumpChunk(data, length);
  VandraBridge_Hook::CollectUploadReply(data, length);
}

void Vandra_Bridge_GNSSModule_RecvUartMessage(const char* data, int length) {
  if (data == nullptr || length <= 0) return;
  // Here the update byte decides only about the dump; every non-empty chunk goes on to
  // CollectUploadReply.
  if (length > 10 && FirmwareReadCorsUpdateOEMState() == 1) DumpChunk(data, length);
  VandraBridge_Hook::CollectUploadReply(data, length);
}

extern "C" int VandraBridge_GNSSModule_Get_Uart_fd(void) {
  GNSSIO* link = BoardLink();
  // This is the link's own descriptor, not a duplicate, so a caller that closes it closes the
  // board port under the link.
  return link == nullptr ? -1 : link->fd;
}

extern "C" void Vandra_Bridge_GNSSModule_SetUpgradePort(void) {
  // The link takes its own lock and hands the port write to the loop.
  if (GNSSIO* link = BoardLink()) link->SetRecvPortStat(GNSSIO::PortUpgrade);
}

extern "C" void Vandra_Bridge_NetworkInterface_ForceTo(const char* link) {
  // The module runs ForceTo on the caller's thread under its table lock.
  if (glo_NetworkInterface == nullptr || link == nullptr) return;
  glo_NetworkInterface->ForceTo(link);
}

extern "C" void Vandra_Bridge_Signal_Block(void) { Vandra::AsyncStream::Signal::Block(); }

extern "C" int Vandra_Bridge_MobileMonitor_Connected(void) {
  // The flag is loaded atomically, so the caller needs no table lock. Without a network module the
  // answer is 0, the same as for an unreachable link.
  return glo_NetworkInterface != nullptr && glo_NetworkInterface->Mobile_Reachable.load() ? 1 : 0;
}

extern "C" int VandraBridge_isT860Pro(void) {
  // Without a published device manager the answer is 0, as on the older model, so it means
  // something only after the start-up publication.
  return glo_deviceManager != nullptr && glo_deviceManager->is_T860Pro() ? 1 : 0;
}

extern "C" void C_Vandra_Bridge_GNSS_Upgrade(void) {}
