/*
 * Builds message types with the name given directly, so none of these calls looks anything up in
 * the type table and the table can be filled from them. The reverse direction parses a log-command
 * spelling by hand and accepts one spelling per number.
 */
#include "GNSS_Message_Name.h"

#include <cstddef>
#include <utility>

#include "Vandra_Utilities_String.h"

namespace Vandra_Module {
namespace GNSS_Message_Name {

std::string RTCM3Name(int number) { return "rtcm" + std::to_string(number); }

GNSS_Message_Type RTCM3(int number) {
  return GNSS_Message_Type(GNSS_Message_Type::RTCM3, number, RTCM3Name(number), GNSS_Message_Type::ABBinary);
}

GNSS_Message_Type Sentence(std::string sentence) {
  Vandra::Utilities_String::Upper(sentence);
  // Copies the text before the return statement moves it away.
  Vandra::JSON id(sentence);
  return GNSS_Message_Type(GNSS_Message_Type::NMEA, std::move(id), std::move(sentence), GNSS_Message_Type::ABNone);
}

GNSS_Message_Type Log(int number, const char* name) { return Binary(GNSS_Message_Type::Novatel, number, name); }

GNSS_Message_Type Binary(GNSS_Message_Type::Type kind, int number, const char* name) {
  return GNSS_Message_Type(kind, number, name, GNSS_Message_Type::ABBinary);
}

bool RTCM3LogNumber(const std::string& logName, int& number) {
  static const char kPrefix[] = "RTCM";
  constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
  constexpr std::size_t kMostDigits = 9;  // stays inside int
  if (logName.size() < kPrefixSize + 2 || logName.compare(0, kPrefixSize, kPrefix) != 0 || logName.back() != 'B')
    return false;
  // "RTCM1074B" has 9 characters, less 4 for the prefix and 1 for the B: 4 digits.
  const std::size_t digits = logName.size() - kPrefixSize - 1;
  // A lone "0" passes, "01" does not.
  if (digits > kMostDigits || (digits > 1 && logName[kPrefixSize] == '0')) return false;
  int value = 0;
  for (std::size_t i = kPrefixSize; i < kPrefixSize + digits; ++i) {
    const char c = logName[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Written only once every digit has passed.
  number = value;
  return true;
}

}  // namespace GNSS_Message_Name
}  // namespace Vandra_Module
