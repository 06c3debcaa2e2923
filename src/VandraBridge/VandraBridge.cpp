// The published module pointers, in a unit of their own so that a program
// of a few bridge units (the thread-checking build) can have them without
// the whole bridge.
#include "VandraBridge.h"

Vandra_Module::MQTT_Platform_DidEvozazo* glo_geomqtt = nullptr;
Vandra_Module::GNSS_Module* glo_gnss = nullptr;
Vandra_Module::T820Pro_NetworkInterface* glo_NetworkInterface = nullptr;
std::vector<Vandra_Module::T820Pro_DataRecord*> glo_dataRecords;
Vandra_Module::WifiModule* glo_wifi = nullptr;
Vandra_Module::T820Pro_DeviceManager* glo_deviceManager = nullptr;
Vandra_Module::Datacall* glo_datacall = nullptr;
Vandra_Module::Upgrade* glo_upgrade = nullptr;
