#pragma once
// Header pieces that the converter's observation and navigation sources
// share. Internal to the converter.

#include <string>

#include "Vandra_TimePoint.h"

namespace Vandra_Module {
namespace RinexHeader {

constexpr const char* kProgram = "PQM                 ";
constexpr const char* kEndOfHeader = "                                                            END OF HEADER       \r\n";

// The 20-character version field; "" for an unknown version.
const char* VersionField(int version);
// Product branches 0 and 1 have program, marker and receiver lines.
bool HasProgramLine(int branch);
// "PGM / RUN BY / DATE" with the calendar fields of `time`; "" for other
// branches.
std::string ProgramLine(Vandra::TimePoint time, int branch);
// "Tesrik" or "WP57-M".
const char* MarkerText(int branch);

}  // namespace RinexHeader
}  // namespace Vandra_Module
