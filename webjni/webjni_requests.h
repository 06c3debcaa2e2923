#pragma once
// Requests that wait for the station's answer: forms that write a request
// byte into the monitor record, then read it back once a second until the
// station acknowledges or the request's time runs out (start or stop the
// base, format, upgrades, the current position, the NTRIP source table, the
// USB disk check, ...).
//
// The entry points find a form's action here by the form's name. An action
// runs on the calling Java thread; it uses the bridge object's form
// operations (each holds the bridge's lock for one refresh and write-back
// only) and holds no lock while it waits. A form with no action answers as
// a request that was not answered: setStatus 0, and for getStatus the
// form's own "not answered" reply.

#include "jnishm.h"
#include "webjni_tables.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace webjni {

struct RequestAction {
  const char* form;  // the form name Java passes
  // setStatus: 1 when the station answered as expected, else 0.
  int (*set)(jnishm& sv, const std::string& values);
  // getStatus: the reply text, or no value for a null reference.
  std::optional<std::string> (*get)(jnishm& sv);
};

using RequestTable = Table<RequestAction>;

// The registered tables, ending with a null pointer
// (webjni_request_tables.cpp).
extern const RequestTable* const RequestTables[];

// The action of a form name, or null.
const RequestAction* FindRequest(const std::string& form);

// The pause between two reads of a waiting request: one second. A test
// shortens or counts the pauses through this seam; an empty function
// restores the second. Set it while no request waits.
void SetRequestPause(std::function<void()> pause);
// The same from the environment, once when the library is loaded:
// WEBJNI_TEST_PAUSE_MS, the pause in milliseconds (tests only; unset on
// the board).
void TakeRequestPauseFromEnvironment();

}  // namespace webjni
