#pragma once
// What each web form name of the two form entry points does: which form key
// or field list it reads or writes, which instances it joins, and which
// forms are requests that wait for the station (webjni_requests.h).
// Called by the JNI entry points on the Java thread, with texts already
// converted from the Java strings; the bridge object does its own locking.

#include "jnishm.h"

#include <optional>
#include <string>

namespace webjni {

// setStatus: 1 when the form or action was carried out, 0 for an unknown
// form, a refused value or a request the station did not answer.
int SetStatus(jnishm& sv, const std::string& form, const std::string& values);

// getStatus: the form's values, "-9999" for an unknown form, or no value
// where Java gets a null reference (a current position not answered).
std::optional<std::string> GetStatus(jnishm& sv, const std::string& form);

// What getStatus answers for a form it does not know.
extern const char UnknownForm[];

}  // namespace webjni
