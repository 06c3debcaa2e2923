#include "ntrip_sourcetable.h"

#include <cstring>
#include <string>

#include "Vandra_Utilities_Calc.h"

int encode(char* out, int size, const char* user, const char* password) {
  const std::string u = user != nullptr ? user : "";
  const std::string p = password != nullptr ? password : "";
  // No credentials at all stay no credentials, not the encoding of ":".
  const std::string text = u.empty() && p.empty() ? std::string() : Vandra::Utilities_Calc::Base64_Encode(u + ":" + p);
  if (out != nullptr && size > 0) {
    const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(text.size());
}
