// The start-up half of the configuration bridge: segments created and the
// record loaded, then the merge of identity and monitoring settings and the
// publication of the module pointers.
#include "VandraBridge_Publish.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "DataRecord.h"
#include "DeviceManager.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "VandraBridge.h"
#include "config_store.h"
#include "sharememory.h"
#include "shm.h"
#include "shm_accessors.h"

namespace {

// Copies a text into a fixed field, cut to its width and always terminated.
template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// A fixed field read as a text, stopping at its terminator or its width.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

int VandraBridge_InitShareMemory() {
  FirmwareCreatConfigShareMemory();
  FirmwareCreatMonitorShareMemory();
  FirmwareCreatNmeaInfoShareMemory();
  return config_Read();
}

void VandraBridge_SetToShareMemory(Vandra_Module::MQTT_Platform_DidEvozazo* geomqtt,
                                   const std::vector<Vandra_Module::TCPTransmission*>& /*tcp*/,
                                   const std::vector<Vandra_Module::NtripServer*>& /*ntripServers*/,
                                   Vandra_Module::NtripClient* /*ntripClient*/,
                                   Vandra_Module::NtripCaster* /*ntripCaster*/, Vandra_Module::GNSS_Module* gnss,
                                   const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords,
                                   Vandra_Module::T820Pro_NetworkInterface* network, Vandra_Module::WifiModule* wifi,
                                   Vandra_Module::T820Pro_DeviceManager* deviceManager,
                                   Vandra_Module::Datacall* datacall, Vandra_Module::Upgrade* upgrade) {
  // The record is large: kept off the main thread's stack.
  std::unique_ptr<CorsConfigPara> copy(new CorsConfigPara());
  std::memset(copy.get(), 0, sizeof(CorsConfigPara));
  FirmwareReadCorsConfigPara(copy.get());

  std::string branch;
  if (deviceManager != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(deviceManager->Lock);
    deviceManager->SN = FieldText(copy->SerialNum);
    deviceManager->Firmware_Version = FieldText(copy->SWVersion);
    CopyText(copy->DeviceInfo.Product, deviceManager->Product);
    CopyText(copy->DeviceInfo.Product_Branch, deviceManager->Product_Branch);
    Vandra::JSON parameters = deviceManager->Parameters;  // a look-up would add the member
    copy->DeviceInfo.BeiDouOnly = parameters["BeiDouOnly"].To<bool>() ? 1 : 0;
    branch = deviceManager->Product_Branch;
  }
  if (geomqtt != nullptr) {
    copy->MQTTEnable = geomqtt->Enable ? 1 : 0;
    CopyText(copy->MQTTHost, geomqtt->Host);
    copy->MQTTPort = geomqtt->Port;
    CopyText(copy->MQTTClientID, geomqtt->ClientID);
    CopyText(copy->MQTTUsername, geomqtt->Username);
    CopyText(copy->MQTTPassword, geomqtt->Password);
  }
  // These two editions ship without the maker's default names.
  if (branch == "Zudadi" || branch == "WP57") {
    if (FieldText(copy->StationID).find("PemuGnss") != std::string::npos) copy->StationID[0] = 0;
    for (auto* record : dataRecords) {
      if (record == nullptr) continue;
      record->Observer_Name.clear();
      record->Agency_Name.clear();
    }
  }
  WebSetConfig(copy.get());

  glo_geomqtt = geomqtt;
  glo_gnss = gnss;
  glo_NetworkInterface = network;
  glo_dataRecords = dataRecords;
  glo_wifi = wifi;
  glo_deviceManager = deviceManager;
  glo_datacall = datacall;
  glo_upgrade = upgrade;
}
