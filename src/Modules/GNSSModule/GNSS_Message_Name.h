#pragma once
// How the station spells a message name: the type of an RTCM 3 number
// ("rtcm" and the number), of an NMEA sentence, of a binary log, and the
// way back from the board's log-command spelling to an RTCM 3 number. The
// type table, the presets, the receiver's dispatch tables and the bridge's
// translators all build their types here, so a filter names a message
// exactly as the framers name the frame (identity is the upper-case name
// with its suffix kind). Plain functions without state; any thread.

#include <string>

#include "GNSS_Message.h"

namespace Vandra_Module {
namespace GNSS_Message_Name {

// "rtcm1074": RTCM 3 message `number` as the type table writes it (a type
// holds it upper-cased). Any number is spelled; none is checked.
std::string RTCM3Name(int number);

// (RTCM3, number, "RTCM<number>", ABBinary): the table's type of an RTCM 3
// message, "RTCM1074.B" in text and "RTCM1074B" in a log command.
GNSS_Message_Type RTCM3(int number);

// An NMEA sentence named in either case ("gpgga" or "GPGGA"): the id is the
// upper-case sentence text, as the framer reads it from the frame, and the
// suffix kind ABNone.
GNSS_Message_Type Sentence(std::string sentence);

// A binary log of the board: (Novatel, log number, name, ABBinary).
GNSS_Message_Type Log(int number, const char* name);

// A binary message whose name is not spelled from its number (RTCM 2, CMR,
// BINEX; "rtcm59bdsprc" is RTCM 2 message 59): (kind, number, name, ABBinary).
GNSS_Message_Type Binary(GNSS_Message_Type::Type kind, int number, const char* name);

// The RTCM 3 number of the board's log-command spelling of RTCM3(n),
// "RTCM1074B": true only for exactly that text with n from 0 to 999999999.
// Refused (false, `number` untouched): another case, no "B", a sign, a
// leading zero, digits beyond those, and the RTCM 2 names ("RTCM59BDSPRCB").
bool RTCM3LogNumber(const std::string& logName, int& number);

}  // namespace GNSS_Message_Name
}  // namespace Vandra_Module
