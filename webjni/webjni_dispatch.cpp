/*
 * Turns a form name into one call on the bridge object by looking it up in a constant table, one
 * table for writes and one for reads. The row found gives an operation and its arguments, and a
 * switch in SetStatus or GetStatus carries it out. Rows marked as requests go on through
 * FindRequest to an action that may block the calling thread while it polls. The same name can
 * stand in both tables with unrelated operations: NTRIPPoint is a plain write under another key,
 * but a waiting request when read. Nothing here keeps state between calls; what calls share lies
 * in the bridge object.
 */
#include "webjni_dispatch.h"

#include "webjni_requests.h"

namespace webjni {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const is otherwise private to its file. The JNI entry points also return it for a null form name
// and after a caught exception.
const char UnknownForm[] = "-9999";

namespace {

// Selects the case in SetStatus, and with it which of the columns arg and fixed are read.
enum class SetOp : uint8_t {
  Sett,      // the form's own key
  SettAs,    // another key (arg)
  SetField,  // a field list (arg) with the values
  SetFixed,  // a field list (arg) with a fixed value; the values are ignored
  Request,   // a request with wait
  Format,    // a request with wait for the values "0" and "1" only
};

// SettAs, SetField and SetFixed pass arg on without a null check, so their rows must fill it;
// SetFixed needs fixed as well. The other operations read neither.
struct SetForm {
  const char* form;
  SetOp op;
  const char* arg;
  const char* fixed;
};

// A Request or Format row works only if the request actions hold an entry of the same name with a
// set function; otherwise the form answers 0. Names must be unique here, as the first match wins.
const SetForm SetForms[] = {
    {"mode", SetOp::Sett, nullptr, nullptr},
    {"startBase", SetOp::Request, nullptr, nullptr},
    {"stopBase", SetOp::Request, nullptr, nullptr},
    {"cleanEPH", SetOp::Request, nullptr, nullptr},
    {"factoryDefault", SetOp::Request, nullptr, nullptr},
    {"reboot", SetOp::SetFixed, "Restart", "1"},
    {"powerOff", SetOp::SetFixed, "Shutdown", "1"},
    {"format", SetOp::Format, nullptr, nullptr},
    {"writeRecord", SetOp::Sett, nullptr, nullptr},
    {"serial", SetOp::Sett, nullptr, nullptr},
    {"TCPParam", SetOp::Sett, nullptr, nullptr},
    {"ether", SetOp::SettAs, "Set-ether", nullptr},
    {"autoStartBase", SetOp::Request, nullptr, nullptr},
    {"manaulStartBase", SetOp::Request, nullptr, nullptr},
    {"sat-track", SetOp::Sett, nullptr, nullptr},
    {"antenna", SetOp::Sett, nullptr, nullptr},
    {"http-port", SetOp::Sett, nullptr, nullptr},
    {"ftp-port", SetOp::Sett, nullptr, nullptr},
    {"NTRIPPoint", SetOp::SettAs, "Set-NTRIPPoint", nullptr},
    {"NTRIP-client", SetOp::SettAs, "Set-NTRIP-client", nullptr},
    {"NTRIP-server", SetOp::SettAs, "Set-NTRIP-server", nullptr},
    {"NTRIP-caster", SetOp::SettAs, "Set-NTRIP-caster", nullptr},
    {"update-firmware", SetOp::Request, nullptr, nullptr},
    {"update-panel-firmware", SetOp::Request, nullptr, nullptr},
    {"station-id", SetOp::SetField, "StationID", nullptr},
    {"update-oem", SetOp::Request, nullptr, nullptr},
    {"java-run", SetOp::SetFixed, "JavaStartState", "1"},
    {"cors-log-group", SetOp::SetField, "UserLogGroup", nullptr},
    {"ftp-info", SetOp::Sett, nullptr, nullptr},
    {"email-alert", SetOp::Sett, nullptr, nullptr},
    {"mail-config", SetOp::Sett, nullptr, nullptr},
    {"rinex-header", SetOp::Sett, nullptr, nullptr},
    {"ppp-test", SetOp::Request, nullptr, nullptr},
    {"ppp-config", SetOp::Sett, nullptr, nullptr},
    {"mqtt-device-regist", SetOp::Sett, nullptr, nullptr},
    {"mqtt-device-publish", SetOp::Sett, nullptr, nullptr},
    {"wifi-cfg", SetOp::Sett, nullptr, nullptr},
    {"wifi-list", SetOp::Sett, nullptr, nullptr},
    {"Halva-core", SetOp::Sett, nullptr, nullptr},
    {"MQTT", SetOp::Sett, nullptr, nullptr},
    {"FTP-Test", SetOp::Sett, nullptr, nullptr},
    {"anoLogin", SetOp::Sett, nullptr, nullptr},
    {"ping", SetOp::Sett, nullptr, nullptr},
};

// Selects the case in GetStatus. Only GettEach reads count, and only Request reads fallback.
enum class GetOp : uint8_t {
  Gett,      // the form's own key, instance 0
  GettAs,    // another key (arg), instance 0
  Gett5,     // the form's own key, instances 0..4 joined directly
  GettEach,  // a key (arg) for instances 0..count-1, joined with '#'
  Get,       // a field list (arg), instance 0
  Get5,      // a field list (arg), instances 0..4
  Request,   // a request with wait; fallback is the reply when unanswered
};

// GettAs, GettEach, Get and Get5 hand arg on unchecked, so it must not be null in their rows. A
// count of 0 in a GettEach row would give an empty text.
struct GetForm {
  const char* form;
  GetOp op;
  const char* arg;
  int count;
  const char* fallback;  // null: a null reference
};

const GetForm GetForms[] = {
    {"sysInfo", GetOp::Gett, nullptr, 0, nullptr},
    {"workStatus", GetOp::Gett, nullptr, 0, nullptr},
    {"general", GetOp::Gett, nullptr, 0, nullptr},
    {"recordSetting", GetOp::Gett5, nullptr, 0, nullptr},
    {"serial", GetOp::GettEach, "serial", 2, nullptr},
    {"TCPParam", GetOp::Gett5, nullptr, 0, nullptr},
    {"TCPCon", GetOp::Get5, "EthLinkState", 0, nullptr},
    {"ether", GetOp::GettAs, "Get-ether", 0, nullptr},
    {"currentPosi", GetOp::Request, nullptr, 0, nullptr},
    {"base", GetOp::Gett, nullptr, 0, nullptr},
    {"location-position", GetOp::Gett, nullptr, 0, nullptr},
    {"location-RTK", GetOp::Gett, nullptr, 0, nullptr},
    {"location-sat-track", GetOp::Gett, nullptr, 0, nullptr},
    {"location-sat-use", GetOp::Gett, nullptr, 0, nullptr},
    {"time", GetOp::Gett, nullptr, 0, nullptr},
    {"speed", GetOp::Gett, nullptr, 0, nullptr},
    {"XDOP", GetOp::Gett, nullptr, 0, nullptr},
    {"sat-track", GetOp::Gett, nullptr, 0, nullptr},
    {"antenna", GetOp::Gett, nullptr, 0, nullptr},
    {"http-port", GetOp::Gett, nullptr, 0, nullptr},
    {"ftp-port", GetOp::Gett, nullptr, 0, nullptr},
    {"NTRIP-client", GetOp::GettAs, "Get-NTRIP-client", 0, nullptr},
    {"NTRIPPoint", GetOp::Request, nullptr, 0, "null"},
    {"NTRIP-server", GetOp::GettEach, "Get-NTRIP-server", 5, nullptr},
    {"NTRIP-caster", GetOp::GettEach, "Get-NTRIP-caster", 2, nullptr},
    {"version", GetOp::Gett, nullptr, 0, nullptr},
    {"detect-usb-storage", GetOp::Request, nullptr, 0, "0"},
    {"station-id", GetOp::Get, "StationID", 0, nullptr},
    {"cors-log-group", GetOp::Get, "UserLogGroup", 0, nullptr},
    {"ftp-info", GetOp::GettEach, "ftp-info", 3, nullptr},
    {"email-alert", GetOp::Gett, nullptr, 0, nullptr},
    {"mail-config", GetOp::Gett, nullptr, 0, nullptr},
    {"update-progress", GetOp::Get, "CBUProgress", 0, nullptr},
    {"rinex-header", GetOp::Gett, nullptr, 0, nullptr},
    {"ppp-status", GetOp::Gett, nullptr, 0, nullptr},
    {"ppp-config", GetOp::Gett, nullptr, 0, nullptr},
    {"mqtt-device-regist", GetOp::Gett, nullptr, 0, nullptr},
    {"mqtt-device-publish", GetOp::Gett, nullptr, 0, nullptr},
    {"wifi-cfg", GetOp::Gett, nullptr, 0, nullptr},
    {"wifi-list", GetOp::Gett, nullptr, 0, nullptr},
    {"wifi-status", GetOp::Gett, nullptr, 0, nullptr},
    {"Halva-core", GetOp::Gett, nullptr, 0, nullptr},
    {"MQTT", GetOp::Gett, nullptr, 0, nullptr},
    {"Device", GetOp::Gett, nullptr, 0, nullptr},
    {"anoLogin", GetOp::Gett, nullptr, 0, nullptr},
    {"ping", GetOp::Gett, nullptr, 0, nullptr},
    {"Precision", GetOp::Gett, nullptr, 0, nullptr},
};

// Linear search with an exact, case-sensitive comparison. The result points into the constant
// table, so it stays valid after the call.
template <typename Form, std::size_t N>
const Form* Find(const Form (&forms)[N], const std::string& name) {
  for (const Form& form : forms)
    if (name == form.form) return &form;
  return nullptr;
}

// Returns 0 both when the action reports failure and when no set function is registered. The call
// lasts as long as the action waits: update-oem polls with a time-out of 900, about fifteen
// minutes at one second a read.
int Request(jnishm& sv, const std::string& form, const std::string& values) {
  const RequestAction* action = FindRequest(form);
  return action != nullptr && action->set != nullptr ? action->set(sv, values) : 0;
}

}  // namespace

int SetStatus(jnishm& sv, const std::string& form, const std::string& values) {
  const SetForm* entry = Find(SetForms, form);
  if (entry == nullptr) return 0;
  switch (entry->op) {
    case SetOp::Sett: return sv.Sett(form, values);
    case SetOp::SettAs: return sv.Sett(entry->arg, values);
    case SetOp::SetField: return sv.Set(entry->arg, values);
    // The caller's values are dropped: reboot writes "1" to Restart whatever Java passed, and
    // returns without waiting for an acknowledgement.
    case SetOp::SetFixed: return sv.Set(entry->arg, entry->fixed);
    case SetOp::Request: return Request(sv, form, values);
    // Values are compared as exact text, so "01" or an empty text returns 0 before any request
    // byte is written. "0" and "1" pass on to the action, which picks the field to write from
    // them.
    case SetOp::Format: return values == "0" || values == "1" ? Request(sv, form, values) : 0;
  }
  return 0;
}

// An empty optional becomes a null reference in Java, which is distinct from both an empty text
// and the unknown-form reply.
std::optional<std::string> GetStatus(jnishm& sv, const std::string& form) {
  const GetForm* entry = Find(GetForms, form);
  if (entry == nullptr) return std::string(UnknownForm);
  switch (entry->op) {
    case GetOp::Gett: return sv.Gett(form);
    case GetOp::GettAs: return sv.Gett(entry->arg);
    case GetOp::Gett5: return sv.Gett5(form);
    case GetOp::GettEach: {
      std::string joined;
      for (int instance = 0; instance < entry->count; ++instance) {
        // The separator depends on the index, not on the text so far, so an empty reply keeps its
        // place: with count 2, an empty first reply and "b" give "#b". NTRIP-server, with count 5,
        // gets four separators.
        if (instance > 0) joined += '#';
        joined += sv.Gett(entry->arg, instance);
      }
      return joined;
    }
    case GetOp::Get: return sv.Get(entry->arg);
    case GetOp::Get5: return sv.Get5(entry->arg);
    case GetOp::Request: {
      const RequestAction* action = FindRequest(form);
      // The action chooses its own reply when the station does not answer, so the row's fallback
      // is not consulted after it has run.
      if (action != nullptr && action->get != nullptr) return action->get(sv);
      // Reached only when no get function is registered for the form. The null check must come
      // first, since building a std::string from a null pointer is undefined.
      if (entry->fallback == nullptr) return std::nullopt;
      return std::string(entry->fallback);
    }
  }
  // Each enumerator returns inside the switch, so this serves only an operation added without a
  // case.
  return std::string(UnknownForm);
}

}  // namespace webjni
