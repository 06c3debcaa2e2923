// Every table of request actions; a table joins by one line here.

#include "webjni_requests.h"

namespace webjni {

const RequestTable* const RequestTables[] = {
    nullptr,
};

const RequestAction* FindRequest(const std::string& form) {
  for (const RequestTable* const* table = RequestTables; *table != nullptr; ++table)
    for (std::size_t i = 0; i < (*table)->count; ++i)
      if (form == (*table)->actions[i].form) return &(*table)->actions[i];
  return nullptr;
}

}  // namespace webjni
