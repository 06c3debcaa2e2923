#pragma once
// The configuration bridge's one-second poll: it compares every watched
// block of the shared records with the copy it kept from the previous tick,
// hands each changed block to its translator, serves the web side's base
// start and stop, firmware upgrade, FTP test, FTP login mode and ping
// target requests, and writes live status, run time and DHCP addresses
// back.
//
// The housekeeping timer calls VandraBridge_CheckShareMemoryChange once a
// second on the event-loop thread, with the module set of the start-up
// publication (lists hold channel i+1 at index i; the Wi-Fi and data-call
// modules are null on models without them). The previous copies live for
// the process and start zeroed: on the first tick the settings loaded from
// the INI files override the modules' own wherever a block is compared
// whole; the NTRIP uploads, client, caster 1 and recording channels are
// then re-applied only by their enable byte (recording channels also by
// push settings and station id), so settings made through the REST API
// survive a restart. From the second tick every block is compared whole and
// any edit is applied.
//
// The upgrade runs on the runner's own thread (claimed atomically, as the
// REST upload claims it); VandraBridge_SetUpgradeProcess, installed as the
// runner's progress hook, runs there too. The FTP test upload runs on a
// thread of its own.

#include <vector>

#include "VandraBridge.h"  // the module classes

// One tick of the poll. Event-loop thread.
void VandraBridge_CheckShareMemoryChange(Vandra_Module::MQTT_Platform_DidEvozazo* geomqtt,
                                         const std::vector<Vandra_Module::TCPTransmission*>& tcp,
                                         const std::vector<Vandra_Module::NtripServer*>& ntripServers,
                                         Vandra_Module::NtripClient* ntripClient,
                                         Vandra_Module::NtripCaster* ntripCaster, Vandra_Module::GNSS_Module* gnss,
                                         const std::vector<Vandra_Module::T820Pro_DataRecord*>& dataRecords,
                                         Vandra_Module::T820Pro_NetworkInterface* network,
                                         Vandra_Module::WifiModule* wifi,
                                         Vandra_Module::T820Pro_DeviceManager* deviceManager,
                                         Vandra_Module::Datacall* datacall, Vandra_Module::Upgrade* upgrade);

// The upgrade runner's progress hook (the start-up installs it as the
// runner's onProcessChange): mirrors the runner (glo_upgrade) into the
// monitor record's progress and update bytes; a finished run reboots with
// "Upgrade Success" after 5 s, a failed one at once with "Upgrade Failed".
// Runs on the run's thread.
void VandraBridge_SetUpgradeProcess();
