// Every table of request actions; a table joins by one line here.

#include "webjni_requests.h"

namespace webjni {

extern const RequestTable StationRequests;

const RequestTable* const RequestTables[] = {
    &StationRequests,
    nullptr,
};

const RequestAction* FindRequest(const std::string& form) {
  const RequestAction* found = nullptr;
  ForEachEntry(RequestTables, [&](const RequestAction& action) {
    if (found == nullptr && form == action.form) found = &action;
  });
  return found;
}

}  // namespace webjni
