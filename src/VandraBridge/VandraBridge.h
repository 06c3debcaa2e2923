#pragma once
// The module pointers that the start-up publication (VandraBridge_Publish.h)
// stores once every module is built: the plain functions of the start-up
// and the bridge's translators and writers reach the modules through them.
// Defined in VandraBridge.cpp, a unit of their own so that a program of a
// few bridge units (the ThreadSanitizer build) can have them without the
// whole bridge.
//
// Written once, on the main thread before the event loop starts; only read
// afterwards, from the loop thread and from the older code base's threads.
// A module the model lacks is published as null, and every reader checks
// for it.

#include <vector>

namespace Vandra_Module {
class MQTT_Platform_DidEvozazo;
class TCPTransmission;
class NtripServer;
class NtripClient;
class NtripCaster;
class GNSS_Module;
class T820Pro_DataRecord;
class T820Pro_NetworkInterface;
class WifiModule;
class T820Pro_DeviceManager;
class Datacall;
class Upgrade;
}  // namespace Vandra_Module

// Published module pointers (null until the merge, and for a module the
// model lacks).
extern Vandra_Module::MQTT_Platform_DidEvozazo* glo_geomqtt;
extern Vandra_Module::GNSS_Module* glo_gnss;
extern Vandra_Module::T820Pro_NetworkInterface* glo_NetworkInterface;
extern std::vector<Vandra_Module::T820Pro_DataRecord*> glo_dataRecords;
extern Vandra_Module::WifiModule* glo_wifi;
extern Vandra_Module::T820Pro_DeviceManager* glo_deviceManager;
extern Vandra_Module::Datacall* glo_datacall;
extern Vandra_Module::Upgrade* glo_upgrade;
