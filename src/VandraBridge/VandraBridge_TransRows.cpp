// The filter rows of a transfer configuration, shared by the channel and
// upload translators.
#include "VandraBridge_TransRows.h"

#include <string>
#include <utility>

#include "GNSS_Message_Name.h"

namespace VandraBridge_Trans {

using Vandra_Module::GNSS_Message_Type;
using Vandra_Module::GNSSMessage_Filter;
namespace Name = Vandra_Module::GNSS_Message_Name;

namespace {

// The slot's float widened as it is: no rounding, clamping or check for 0,
// so the module holds exactly what the web side wrote.
void Row(GNSSMessage_Filter& filter, GNSS_Message_Type type, float interval) {
  // Widening is exact but keeps the float's rounding: 0.1f arrives as about 0.100000001, so
  // comparing it with the double 0.1 fails.
  filter.want(type, static_cast<double>(interval));
}

void RTCM3(GNSSMessage_Filter& filter, int number, float interval) { Row(filter, Name::RTCM3(number), interval); }

void Binary(GNSSMessage_Filter& filter, GNSS_Message_Type::Type kind, int number, const char* name, float interval) {
  Row(filter, Name::Binary(kind, number, name), interval);
}

void NMEA(GNSSMessage_Filter& filter, const char* sentence, float interval) {
  Row(filter, Name::Sentence(sentence), interval);
}

}  // namespace

// The index into rtcm2X is a position agreed with the writer of the record, not a message number:
// slot 2 is message 31.
void RTCM23Rows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  Binary(filter, GNSS_Message_Type::RTCM2, 1, "rtcm1", cfg.rtcm2X[0]);
  Binary(filter, GNSS_Message_Type::RTCM2, 3, "rtcm3", cfg.rtcm2X[1]);
  Binary(filter, GNSS_Message_Type::RTCM2, 31, "rtcm31", cfg.rtcm2X[2]);
  Binary(filter, GNSS_Message_Type::RTCM2, 59, "rtcm59bdsprc", cfg.rtcm2X[3]);
}

// Gathers three slot arrays. Their order does not follow the message numbers: rtcm30Loc[3] is 1230
// and rtcm30Loc[4] is 1033. Despite its name, rtcm30MSM holds the intervals of 1104, 1004 and
// 1012, which are not MSM messages.
void RTCM30Rows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  RTCM3(filter, 1019, cfg.rtcm30EPH[0]);
  RTCM3(filter, 1020, cfg.rtcm30EPH[1]);
  RTCM3(filter, 1042, cfg.rtcm30EPH[2]);
  RTCM3(filter, 1005, cfg.rtcm30Loc[0]);
  RTCM3(filter, 1006, cfg.rtcm30Loc[1]);
  RTCM3(filter, 1007, cfg.rtcm30Loc[2]);
  RTCM3(filter, 1230, cfg.rtcm30Loc[3]);
  RTCM3(filter, 1033, cfg.rtcm30Loc[4]);
  RTCM3(filter, 1104, cfg.rtcm30MSM[0]);
  RTCM3(filter, 1004, cfg.rtcm30MSM[1]);
  RTCM3(filter, 1012, cfg.rtcm30MSM[2]);
}

// Picks the slot array of the level first, so an unsupported level returns before the filter is
// touched and slots is not null in the loop.
bool MSMRows(GNSSMessage_Filter& filter, const TransCfg& cfg, int level) {
  const float* slots = nullptr;
  switch (level) {
    case 4: slots = cfg.rtcmMSM4; break;
    case 5: slots = cfg.rtcmMSM5; break;
    case 6: slots = cfg.rtcmMSM6; break;
    case 7: slots = cfg.rtcmMSM7; break;
    default: return false;
  }
  // GPS, GLONASS, Galileo, BeiDou, QZSS: 1070s, 1080s, 1090s, 1120s, 1110s.
  const int bases[5] = {1070, 1080, 1090, 1120, 1110};
  // The message number is the base plus the level: level 5 gives 1075, 1085, 1095, 1125 and 1115.
  // The bases must stay in slot order, with slots[3] for BeiDou and slots[4] for QZSS, although
  // that is not ascending.
  for (int i = 0; i < 5; ++i) RTCM3(filter, bases[i] + level, slots[i]);
  return true;
}

// The slots run GPS, GLONASS, BeiDou, Galileo F/NAV, Galileo I/NAV, QZSS. The first three are the
// messages that RTCM30Rows takes from rtcm30EPH.
void RTCM32EphemerisRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  RTCM3(filter, 1019, cfg.rtcmEph[0]);
  RTCM3(filter, 1020, cfg.rtcmEph[1]);
  RTCM3(filter, 1042, cfg.rtcmEph[2]);
  RTCM3(filter, 1045, cfg.rtcmEph[3]);
  RTCM3(filter, 1046, cfg.rtcmEph[4]);
  RTCM3(filter, 1044, cfg.rtcmEph[5]);
}

// These slots differ from rtcm30Loc: slot 1 is 1007 here but 1006 there, so the two arrays are not
// interchangeable.
void RTCM32StationRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  RTCM3(filter, 1005, cfg.rtcmLoc[0]);
  RTCM3(filter, 1007, cfg.rtcmLoc[1]);
  RTCM3(filter, 1230, cfg.rtcmLoc[2]);
  RTCM3(filter, 1033, cfg.rtcmLoc[3]);
}

// Reads the same rtcmLoc slots as RTCM32StationRows, listed by message number, so slot 3 (1033)
// comes before slot 2 (1230). A row assigns by type, so the fixed zeros also overwrite intervals
// entered earlier: after RTCM30Rows, this call would set 1004, 1006, 1012 and 1104 to 0.
void UploadStationRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  RTCM3(filter, 1004, 0.0f);
  RTCM3(filter, 1005, cfg.rtcmLoc[0]);
  RTCM3(filter, 1006, 0.0f);
  RTCM3(filter, 1007, cfg.rtcmLoc[1]);
  RTCM3(filter, 1012, 0.0f);
  RTCM3(filter, 1033, cfg.rtcmLoc[3]);
  RTCM3(filter, 1230, cfg.rtcmLoc[2]);
  RTCM3(filter, 1104, 0.0f);
  RTCM3(filter, 4011, 0.0f);
}

void CMRRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  Binary(filter, GNSS_Message_Type::CMR, 147, "cmrobs", cfg.rtcmCMR[0]);
  Binary(filter, GNSS_Message_Type::CMR, 147, "cmrref", cfg.rtcmCMR[1]);
}

// Takes its intervals from rtcmCMRP, so cmrobs can run at another rate here than in CMRRows.
void CMRPlusRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  Binary(filter, GNSS_Message_Type::CMR, 147, "cmrobs", cfg.rtcmCMRP[0]);
  Binary(filter, GNSS_Message_Type::CMR, 148, "cmrplus", cfg.rtcmCMRP[1]);
}

void RawRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  // The five ephemeris logs share one interval.
  Binary(filter, GNSS_Message_Type::Novatel, 41, "rawephem", cfg.rawInterval[0]);
  Binary(filter, GNSS_Message_Type::Novatel, 1331, "qzssrawephem", cfg.rawInterval[0]);
  Binary(filter, GNSS_Message_Type::Novatel, 412, "bd2rawephem", cfg.rawInterval[0]);
  Binary(filter, GNSS_Message_Type::Novatel, 1122, "galephemeris", cfg.rawInterval[0]);
  Binary(filter, GNSS_Message_Type::Novatel, 792, "glorawephem", cfg.rawInterval[0]);
  // The range log has its own slot: rawInterval {30, 1} requests the ephemeris logs at 30 and
  // rangecmp at 1.
  Binary(filter, GNSS_Message_Type::Novatel, 140, "rangecmp", cfg.rawInterval[1]);
}

// The same nmeaInterval array means something else in UploadNMEARows, so the translator must pick
// the function that fits its block. With {1, 0, 0, 5, 0, 0} this one enters gprmc at 5, the upload
// one gpzda at 5.
void ChannelNMEARows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  NMEA(filter, "gpgga", cfg.nmeaInterval[0]);
  NMEA(filter, "gpgsa", cfg.nmeaInterval[1]);
  NMEA(filter, "gpgsv", cfg.nmeaInterval[2]);
  NMEA(filter, "gprmc", cfg.nmeaInterval[3]);
  NMEA(filter, "gpvtg", cfg.nmeaInterval[4]);
  NMEA(filter, "gpzda", cfg.nmeaInterval[5]);
}

// From slot 1 on, the sentences differ from the channels' order; swapping the two functions would
// give intervals to the wrong sentences without an error.
void UploadNMEARows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  NMEA(filter, "gpgga", cfg.nmeaInterval[0]);
  NMEA(filter, "gprmc", cfg.nmeaInterval[1]);
  NMEA(filter, "gpvtg", cfg.nmeaInterval[2]);
  NMEA(filter, "gpzda", cfg.nmeaInterval[3]);
  NMEA(filter, "gpgsv", cfg.nmeaInterval[4]);
  NMEA(filter, "gpgsa", cfg.nmeaInterval[5]);
}

// Mixes one NMEA sentence with three binary logs. IonoScin takes its interval from slot 1 here.
void IonosphereRows(GNSSMessage_Filter& filter, const TransCfg& cfg) {
  NMEA(filter, "gppwv", cfg.Iono[0]);
  Binary(filter, GNSS_Message_Type::Novatel, 1501, "IonoScin", cfg.Iono[1]);
  Binary(filter, GNSS_Message_Type::Novatel, 1502, "tecinfo", cfg.Iono[2]);
  Binary(filter, GNSS_Message_Type::Novatel, 1503, "dcbinfo", cfg.Iono[3]);
}

}  // namespace VandraBridge_Trans
