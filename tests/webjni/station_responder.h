#pragma once
// A stand-in for the station's side of the web requests, until the station
// serves them itself: one pass over the shared records does what the
// station's configuration bridge, control loop and worker threads do with a
// pending request byte - start or stop the base (only while the work mode
// is 1), clear the ephemerides, restore the settings, format, upgrade, take
// the current position from the latest fix, fetch the NTRIP source table
// (4 when the fetch ends, 2 on the next pass), report the USB disk.
//
// The tests run a pass just before each refresh of the web side's copies,
// so each read of a waiting request sees one more pass of the station; a
// request is answered "at once" when its first read already sees the
// answer. Passes write the records without a lock, as the station does.
// Any thread may call Pass and Configure.
//
// Rules (Configure), words separated by blanks:
//   <Field>=answer|fail|silent[@passes]  how the request in that monitor
//                  byte is served: answered as the station does, answered
//                  with the failure value (3 for format, upgrades and the
//                  USB disk, a fetch that finds nothing), or never; @n waits
//                  n further passes first
//   *=answer|fail|silent[@passes]        the same for every field not named
//   SourceTable=A,B,...                  the mount points a fetch finds
//   off                                  no passes at all (the default)
// Fields: StationState, CleanEphState, ResumeState, FormatIntState,
// FormatExtState, GetCurPositionState, GetNtripSourceTable, USBMassState,
// UpdateFirmware, UpdatePanel, UpdateOEM.

#include "shm.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webjni_test {

class StationResponder {
 public:
  // Replaces the rules; false (and no passes) for a word it does not know.
  bool Configure(const std::string& rules);
  void Pass(CorsConfigPara& config, CorsMonitorPara& monitor, const NmeaInfo& nmea);

 private:
  enum class Serve : uint8_t { Answer, Fail, Silent };
  struct Rule {
    Serve serve = Serve::Answer;
    int delay = 0;
  };
  struct Pending {
    uint8_t value = 0;  // the request value seen
    int passes = 0;     // passes it has waited
  };
  Rule RuleOf(const std::string& field) const;
  // Whether a request byte holding one of the request values is due now.
  bool Due(const std::string& field, uint8_t byte, std::initializer_list<uint8_t> requests);

  std::mutex lock_;
  bool on_ = false;
  Rule default_;
  std::map<std::string, Rule> rules_;
  std::vector<std::string> sourceTable_;
  std::map<std::string, Pending> pending_;
};

}  // namespace webjni_test
