#pragma once
// The orderly end of stationd. SIGTERM and SIGINT (Ctrl-C in its terminal)
// end the station within a few seconds with status 0 and with what it holds
// buffered written out, as users of a daemon expect, instead of killing it
// with up to a minute of its log and its recordings still in memory.
//
// main blocks both signals first thing, before any thread starts, so every
// thread inherits the block and they reach the process only through the
// event loop's signal descriptor (programs the station starts get them back
// at their defaults). The stop then runs on the loop thread:
//   1. "Stop!!! SIGTERM" (or SIGINT) is logged at level 400 and printed;
//   2. every recording channel closes its open file or RINEX set as at a
//      file boundary (written out, closed, its closed-file event raised, so
//      that it is pushed by FTP when that is on; the pushes get a few
//      seconds to finish);
//   3. the NTRIP uploads, the NTRIP client, the data channels, the caster,
//      the monitoring-platform client and the REST API close their sockets,
//      and the unzip of an upgrade package being unpacked is ended (the
//      next start removes what it wrote);
//   4. the daily heartbeat files, the log file and the recording files are
//      written out and the disks synced (the last two by the flush a reboot
//      runs, VandraBridge_FileFlush.h);
//   5. the process ends with status 0. No module is destroyed: the older
//      code base's threads and the framework's worker threads still use
//      them, and end with the process.
// During the start-up's pause for the web application a signal ends the
// station at once the same way (Wait_Or_Stop); at any other moment of the
// start-up it waits for the loop, which starts a few seconds later.

#include <vector>

namespace Vandra_Module {
class T820Pro_DataRecord;
class TCPTransmission;
class NtripServer;
class NtripClient;
class NtripCaster;
class MQTT_Platform_DidEvozazo;
class T820Pro_HTTPServerModule;
}  // namespace Vandra_Module

namespace Startup {

class Heartbeat;

// What the stop closes; none of it is owned here. Null entries are skipped.
struct StopTargets {
  std::vector<Vandra_Module::T820Pro_DataRecord*> records;
  std::vector<Vandra_Module::TCPTransmission*> channels;
  std::vector<Vandra_Module::NtripServer*> uploads;
  Vandra_Module::NtripClient* ntripClient = nullptr;
  Vandra_Module::NtripCaster* caster = nullptr;
  Vandra_Module::MQTT_Platform_DidEvozazo* platform = nullptr;
  Vandra_Module::T820Pro_HTTPServerModule* rest = nullptr;
  Heartbeat* heartbeat = nullptr;
};

// Blocks SIGTERM and SIGINT in the calling thread: main, before anything.
void Block_StopSignals();

// Keeps `targets` for the stop and subscribes it to the loop's signals.
// Main thread, once every module is built, before the loop runs.
void Install_Stop(const StopTargets& targets);

// Sleeps `seconds` on the calling thread unless SIGTERM or SIGINT comes
// first, which stops the station (with the targets installed so far) and
// does not return. Main thread, before the loop runs.
void Wait_Or_Stop(double seconds);

// Steps 1 to 4 for `signal`, waiting at most `pushWait` seconds for the
// FTP pushes; returns. The loop's thread.
void Stop_Station(const StopTargets& targets, int signal, double pushWait = 3.0);

// Step 5: ends the process with `status` once the console printer has
// written its lines. A sanitizer build first runs the leak check that its
// exit would have run.
[[noreturn]] void End_Station(int status);

}  // namespace Startup
