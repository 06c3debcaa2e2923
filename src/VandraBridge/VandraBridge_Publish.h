#pragma once
// The configuration bridge's start-up half: the shared records created and
// the configuration record loaded, then the start-up merge of identity and
// monitoring settings and the publication of the module pointers
// (VandraBridge.h).
//
// The start-up wiring runs both on the main thread, before the event loop
// starts: VandraBridge_InitShareMemory first of all, then, once every module
// is built and before the poll is armed, VandraBridge_SetToShareMemory.

#include <vector>

#include "VandraBridge.h"  // the module classes

// Creates or attaches the configuration, monitor and NMEA segments, in this
// order (a failure ends the process), then loads the configuration record
// from the settings files: config_Read's result.
int VandraBridge_InitShareMemory();

// The start-up merge, once, after every module is built and before the poll
// is armed: the device identity takes its serial number and version from the
// configuration record; the record takes the monitoring platform's settings
// and the product, edition and BeiDou-only flag of the identity; on the
// "Zudadi" and "WP57" editions the default station id and the recording
// channels' observer and agency names are blanked. The record is written
// back whole and the module pointers published. Lists hold channel i+1 at
// index i.
void VandraBridge_SetToShareMemory(Vandra_Module::MQTT_Platform_DidEvozazo* geomqtt,
                                   const std::vector<Vandra_Module::TCPTransmission*>& tcp,
                                   const std::vector<Vandra_Module::NtripServer*>& ntripServers,
                                   Vandra_Module::NtripClient* ntripClient, Vandra_Module::NtripCaster* ntripCaster,
                                   Vandra_Module::GNSS_Module* gnss,
                                   const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords,
                                   Vandra_Module::T820Pro_NetworkInterface* network, Vandra_Module::WifiModule* wifi,
                                   Vandra_Module::T820Pro_DeviceManager* deviceManager,
                                   Vandra_Module::Datacall* datacall, Vandra_Module::Upgrade* upgrade);
