// The station's message vocabulary: every (protocol kind, id) it can name.
// Rows are entered in order, so a later row with the same kind and id
// replaces an earlier one.

#include "GNSS_Message.h"
#include "GNSS_Message_Name.h"

namespace Vandra_Module {

// Each row becomes a type first and is then entered under its own kind and id, so the names land
// in the table upper-cased. Every entry also marks the look-up index stale; it is rebuilt at the
// next look-up, not per row.
void GNSS_Message_Type::Init() {
  namespace Name = GNSS_Message_Name;

  static const char* const nmea[] = {"GPGGA", "GPRMC", "GPVTG", "GPZDA", "GPGSA", "GPGSV", "GPGLL",
                                     "GPGST", "GPHDT", "GPNTR", "GPHPR", "GPTRA", "GPYBM", "GPNAV",
                                     "GPCDT", "GPDRC", "GPPWV", "RPIACC", "GPLVM", "GPLDM", "GPVAM"};
  // Keyed by the sentence text, not a number, and stored with ABNone, so these names print without
  // a suffix.
  for (const char* s : nmea) Name::Sentence(s).IDMapAdd();

  static const int rtcm3[] = {1004, 1005, 1006, 1007, 1008, 1010, 1012, 1033, 1230, 1019, 1020, 1042, 1044,
                              1045, 1046, 4011, 1074, 1084, 1094, 1104, 1114, 1124, 1075, 1085, 1095, 1125,
                              1115, 1076, 1086, 1096, 1126, 1116, 1077, 1087, 1097, 1127, 1117, 999};
  for (int n : rtcm3) Name::RTCM3(n).IDMapAdd();

  // Row order decides the repeated numbers: 1122 ends as GALEPHEMERIS, 71 as BD2EPHEM and 123 as
  // METEODATAP. Logs 149 and 150 get an empty name but still ABBinary, unlike an unknown id, which
  // gets ABUnknown. Logs 106 and 108 share a name, so their types compare equal.
  static const std::pair<int, const char*> novatel[] = {
      {140, "rangecmp"},      {41, "rawephem"},          {412, "bd2rawephem"},      {792, "glorawephem"},
      {1122, "galephemeris"}, {1331, "qzssrawephem"},    {1122, "galephem"},        {1122, "galephemeris"},
      {1336, "qzssephemeris"}, {1273, "rangecmp2"},      {47, "psrpos"},            {174, "psrdop"},
      {1697, "B2Brawnavsubframe"}, {42, "bestpos"},      {925, "m925"},             {71, "gpsephem"},
      {71, "bd2ephem"},       {723, "gloephemeris"},     {241, "bestxyz"},          {1336, "qzssephemeris"},
      {25, "rawgpssubframe"}, {722, "glorawstring"},     {1695, "bdsrawnavsubframe"}, {1330, "qzssrawsubframe"},
      {1413, "galfnavrawpage"}, {1414, "galinavrawword"}, {149, ""},                {150, ""},
      {106, "meteorawdata"},  {108, "meteorawdata"},     {123, "meteorawdata"},     {123, "meteodatap"},
      {101, "time"},          {1501, "IonoScin"},        {1502, "tecinfo"},         {1503, "dcbinfo"},
      {64, "timing"}};
  for (const auto& r : novatel) Name::Log(r.first, r.second).IDMapAdd();

  static const std::pair<int, const char*> binex[] = {{110, "binex00data"},   {81, "binex0101data"},
                                                      {82, "binex0102data"},  {85, "binex0105data"},
                                                      {114, "binex7d00data"}, {115, "binex7e00data"},
                                                      {112, "binex7f05data"}};
  // The kind is part of the key, so equal numbers in different lists do not clash: 42 is BESTPOS
  // as a Novatel log and RTCM42GPS under RTCM2.
  for (const auto& r : binex) Name::Binary(BINEX, r.first, r.second).IDMapAdd();

  // 147 is listed twice and stays CMRREF.
  static const std::pair<int, const char*> cmr[] = {{147, "cmrobs"}, {147, "cmrref"}, {148, "cmrplus"}};
  for (const auto& r : cmr) Name::Binary(CMR, r.first, r.second).IDMapAdd();

  // The last rows win here too: 42 ends as RTCM42GPS and 59 as RTCM59SM9. Messages 18 and 19 share
  // RTCM1819, so a filter on that type matches both.
  static const std::pair<int, const char*> rtcm2[] = {
      {1, "rtcm1"},         {31, "rtcm31"},        {3, "rtcm3"},         {18, "rtcm1819"},  {19, "rtcm1819"},
      {18, "rtcm1819"},     {59, "rtcm59bdsprc"},  {59, "rtcm59bds3prc"}, {42, "rtcm42bds"}, {42, "rtcm42glo"},
      {42, "rtcm42gps"},    {9, "rtcm9"},          {59, "rtcm59sm9"}};
  for (const auto& r : rtcm2) Name::Binary(RTCM2, r.first, r.second).IDMapAdd();

  Name::RTCM3(4078).IDMapAdd();
}

}  // namespace Vandra_Module
