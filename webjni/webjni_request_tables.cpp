// Every table of request actions; a table joins by one line here.

#include "webjni_requests.h"

namespace webjni {

const RequestTable* const RequestTables[] = {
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
