/*
 * Plays the station's side of the request bytes in the shared records, by rules given as text.
 * Configure() replaces the rules; each Pass() then looks at the request bytes, asks Due() whether
 * a request has waited long enough, and writes the outcome its rule names. Both run under lock_,
 * while RuleOf() and Due() take no lock themselves and rely on Pass() holding it. Time is counted
 * in passes, so nothing moves on unless Pass() is called.
 */
#include "station_responder.h"

#include <cstring>
#include <sstream>

namespace webjni_test {

namespace {

// Pass() looks rules up by these same spellings. A name missing here is refused by Configure(), so
// that request could only follow the default rule.
const char* const Fields[] = {
    "StationState",      "CleanEphState",       "ResumeState", "FormatIntState", "FormatExtState", "GetCurPositionState",
    "GetNtripSourceTable", "USBMassState",      "UpdateFirmware", "UpdatePanel",  "UpdateOEM",
};

bool Known(const std::string& field) {
  for (const char* known : Fields)
    if (field == known) return true;
  return field == "*";
}

}  // namespace

// Reads words such as "*=answer UpdateOEM=fail@2 SourceTable=A,B". The old rules, waiting requests
// and table names go first, and on_ stays false until the whole text is read, so a refused text
// leaves the responder off. An "off" anywhere wins, though the words after it are still checked.
bool StationResponder::Configure(const std::string& rules) {
  std::lock_guard<std::mutex> lock(lock_);
  on_ = false;
  default_ = Rule{};
  rules_.clear();
  sourceTable_.clear();
  pending_.clear();
  std::istringstream words(rules);
  std::string word;
  bool on = true;
  while (words >> word) {
    if (word == "off") {
      on = false;
      continue;
    }
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    const std::string field = word.substr(0, equals);
    std::string how = word.substr(equals + 1);
    if (field == "SourceTable") {
      std::istringstream names(how);
      std::string name;
      while (std::getline(names, name, ',')) sourceTable_.push_back(name);
      continue;
    }
    if (!Known(field)) return false;
    Rule rule;
    const std::size_t at = how.find('@');
    // "fail@2" becomes a delay of 2 and the word "fail", which the comparisons below need without
    // its suffix.
    if (at != std::string::npos) {
      rule.delay = std::stoi(how.substr(at + 1));
      how.resize(at);
    }
    if (how == "answer")
      rule.serve = Serve::Answer;
    else if (how == "fail")
      rule.serve = Serve::Fail;
    else if (how == "silent")
      rule.serve = Serve::Silent;
    else
      return false;
    if (field == "*")
      default_ = rule;
    else
      rules_[field] = rule;
  }
  on_ = on;
  return true;
}

StationResponder::Rule StationResponder::RuleOf(const std::string& field) const {
  const auto found = rules_.find(field);
  // The default is looked up at each use, so "*" may stand before or after the named fields in the
  // rules.
  return found == rules_.end() ? default_ : found->second;
}

// True once per request, after `delay` passes have gone by: with a delay of 2, the first two
// passes answer false and the third true. A byte that is no request forgets the count, so the next
// request waits its full delay. A failing rule also comes due; the caller decides what failure
// means.
bool StationResponder::Due(const std::string& field, uint8_t byte, std::initializer_list<uint8_t> requests) {
  bool request = false;
  for (uint8_t value : requests) request = request || byte == value;
  if (!request) {
    pending_.erase(field);
    return false;
  }
  Pending& pending = pending_[field];
  // A different request in the same byte, such as a stop replacing a start, begins its own wait.
  if (pending.value != byte) pending = Pending{byte, 0};
  const Rule rule = RuleOf(field);
  // The silent test comes first, so passes under a silent rule are not counted.
  if (rule.serve == Serve::Silent || pending.passes++ < rule.delay) return false;
  pending_.erase(field);
  return true;
}

void StationResponder::Pass(CorsConfigPara& config, CorsMonitorPara& monitor, const NmeaInfo& nmea) {
  namespace State = MonitorRequestState;
  std::lock_guard<std::mutex> lock(lock_);
  if (!on_) return;
  auto fails = [&](const char* field) { return RuleOf(field).serve == Serve::Fail; };
  auto done = [&](const char* field) { return fails(field) ? State::Failed : State::Done; };

  // Configuration bridge: start (1) or stop (3) the base, only in work mode
  // 1; there is no failure answer. The control loop fills a state of 0 with
  // the station mode.
  const uint8_t station = monitor.StationState;
  // Due() stands before the failure test, so a failing request uses up its wait and keeps its
  // byte; the following passes count it afresh.
  if (config.WorkMode == 1 && Due("StationState", station, {State::StationStart, State::StationStop}) &&
      !fails("StationState")) {
    const bool start = station == State::StationStart;
    config.StationMode = start ? 1 : 3;
    monitor.StationState = start ? State::StationStarted : State::StationStopped;
    // StationMode has just changed in the configuration, so the save request is raised with it.
    monitor.ConfigIsSave = 1;
  } else if (station == 0 && RuleOf("StationState").serve == Serve::Answer) {
    monitor.StationState = static_cast<uint8_t>(config.StationMode);
  }

  // Control loop.
  if (Due("CleanEphState", monitor.CleanEphState, {State::Request}) && !fails("CleanEphState"))
    monitor.CleanEphState = State::Done;
  if (Due("ResumeState", monitor.ResumeState, {State::Request}) && !fails("ResumeState"))
    monitor.ResumeState = State::Done;
  if (Due("FormatIntState", monitor.FormatIntState, {State::Request})) monitor.FormatIntState = done("FormatIntState");
  if (Due("FormatExtState", monitor.FormatExtState, {State::Request})) monitor.FormatExtState = done("FormatExtState");
  if (Due("GetCurPositionState", monitor.GetCurPositionState, {State::Request}) && !fails("GetCurPositionState")) {
    StationCoordinates& position = monitor.CurPosition;
    position.Longitude = nmea.Gga.Longitude;
    position.LonDirection = nmea.Gga.Londir;
    position.Latitude = nmea.Gga.Latitude;
    position.LatDirection = nmea.Gga.Latdir;
    position.Elevation = nmea.Gga.Altitude;
    position.Available = 1;
    // Success here ends in Idle, not Done, and is written after the coordinates; a failing rule
    // leaves both the request and the old position.
    monitor.GetCurPositionState = State::Idle;
  }
  // The disk check: present (answer) or absent (fail).
  if (Due("USBMassState", monitor.USBMassState, {State::Request}))
    monitor.USBMassState = fails("USBMassState") ? State::USBAbsent : State::USBPresent;

  // Source-table manager and fetch: a fetch that ends writes 4 whether it
  // found anything or not; the manager's next pass writes 2.
  if (monitor.GetNtripSourceTable == State::SourceTableFetched && RuleOf("GetNtripSourceTable").serve != Serve::Silent) {
    // The second step of a fetch. The else keeps it out of the pass that wrote SourceTableFetched,
    // so an answered request needs two passes after its delay, which is not applied again here.
    monitor.GetNtripSourceTable = State::Done;
  } else if (Due("GetNtripSourceTable", monitor.GetNtripSourceTable, {State::Request})) {
    if (!fails("GetNtripSourceTable")) {
      // Clearing the whole table removes rows left by a longer earlier list. Names beyond
      // SourceTable_Lines are dropped, and a failed fetch skips this block and keeps the old rows.
      std::memset(monitor.SourceTable, 0, sizeof monitor.SourceTable);
      for (std::size_t k = 0; k < sourceTable_.size() && k < static_cast<std::size_t>(SourceTable_Lines); ++k)
        std::strncpy(monitor.SourceTable[k], sourceTable_[k].c_str(), SourceTable_LineWidth);
    }
    monitor.GetNtripSourceTable = State::SourceTableFetched;
  }

  // Upgrades.
  if (Due("UpdateFirmware", monitor.UpdateFirmware, {State::Request})) {
    // The progress jumps straight to its final value, set before the state byte that reports the
    // end.
    monitor.CBUProgress = fails("UpdateFirmware") ? State::ProgressFailed : 100;
    monitor.UpdateFirmware = done("UpdateFirmware");
  }
  if (Due("UpdatePanel", monitor.UpdatePanel, {State::Request})) monitor.UpdatePanel = done("UpdatePanel");
  if (Due("UpdateOEM", monitor.UpdateOEM, {State::Request})) monitor.UpdateOEM = done("UpdateOEM");
}

}  // namespace webjni_test
