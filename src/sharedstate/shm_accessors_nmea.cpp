// Accessors of the NMEA record (segment key 2345).

#include <cstring>

#include "shm_accessors.h"
#include "shm_field_copy.h"

using namespace shm_field;

namespace {

// Passed to the helpers for their bracket, which does not block on the station side.
int Sem() { return sem_nmea_id; }

// Returns a reference into the shared record, not a copy. Callers form it before the bracket
// opens, but that only computes an address; the field itself is read or written inside the helper.
// shared_nmea must already point to the attached segment.
tga_Gga_Info& Gga() { return Nmea().Gga; }
tga_Zda_Info& Zda() { return Nmea().Zda; }

}  // namespace

// Whole record ---------------------------------------------------------------

int FirmwareReadNmeaInfoShareMemory(NmeaInfo* dst) { return GetBlock(Sem(), Nmea(), dst); }
int WebReadNmea(void* dst) { return GetBlock(Sem(), Nmea(), dst); }
// Overwrites the whole record, parsed blocks and texts alike. ShareMemory::update() ends with this
// call, so its nmea copy must be filled first.
int WebSetNmea(const void* src) { return PutBlock(Sem(), Nmea(), src); }

// GGA -------------------------------------------------------------------------

int FirmwareReadNmeaGga(tga_Gga_Info* dst) { return GetBlock(Sem(), Gga(), dst); }
// Stores the parsed fields only. The sentence text is set separately through
// FirmwareSetNmeaGgaMsg, so between the two calls a reader can find new fields beside the old
// text.
int FirmwareSetNmeaGga(const tga_Gga_Info* src) { return PutBlock(Sem(), Gga(), src); }
// Each single-field reader opens its own bracket, so two calls may return values from different
// fixes. Use FirmwareReadNmeaGga to take the fields in one copy.
float FirmwareReadNmeaGgaUtc() { return Get(Sem(), Gga().Utc); }
float FirmwareReadNmeaGgaLatitude() { return static_cast<float>(Get(Sem(), Gga().Latitude)); }
int FirmwareReadNmeaGgaLatdir() { return Get(Sem(), Gga().Latdir); }
// The result keeps only the 24 significant bits of a float, as with latitude and altitude. Between
// 8192 and 16384 neighbouring floats lie about 0.001 apart, so 12000.0004 comes back as 12000.
// Read the whole block when finer digits matter.
float FirmwareReadNmeaGgaLongitude() { return static_cast<float>(Get(Sem(), Gga().Longitude)); }
int FirmwareReadNmeaGgaLondir() { return Get(Sem(), Gga().Londir); }
int FirmwareReadNmeaGgaFixStatus() { return Get(Sem(), Gga().FixStatus); }
int FirmwareReadNmeaGgaFixSatellite() { return Get(Sem(), Gga().FixSatellite); }
float FirmwareReadNmeaGgaHdop() { return Get(Sem(), Gga().Hdop); }
float FirmwareReadNmeaGgaAltitude() { return static_cast<float>(Get(Sem(), Gga().Altitude)); }
int FirmwareReadNmeaGgaAltUnit() { return Get(Sem(), Gga().AltUnit); }
float FirmwareReadNmeaGgaUndulation() { return Get(Sem(), Gga().Undulation); }
int FirmwareReadNmeaGgaUndUnit() { return Get(Sem(), Gga().UndUnit); }
int FirmwareReadNmeaGgaAge() { return Get(Sem(), Gga().Age); }
int FirmwareReadNmeaGgaStationID() { return Get(Sem(), Gga().StationID); }
int FirmwareReadNmeaGgaAvailable() { return Get(Sem(), Gga().Available); }
int FirmwareReadNmeaGgaMsg(char* dst) { return GetText(Sem(), Nmea().GgaMsg, dst); }
int FirmwareSetNmeaGgaMsg(const char* src) { return PutText(Sem(), Nmea().GgaMsg, src); }

// ZDA -------------------------------------------------------------------------

float FirmwareReadNmeaZdaUtc() { return Get(Sem(), Zda().Utc); }
// Despite the ending it shares with FirmwareReadNmeaGgaMsg, this copies the parsed tga_Zda_Info
// block and not a sentence text.
int FirmwareReadNmeaZdaMsg(tga_Zda_Info* dst) { return GetBlock(Sem(), Zda(), dst); }
int FirmwareSetNmeaZda(const tga_Zda_Info* src) { return PutBlock(Sem(), Zda(), src); }
// Day, month and year are read in separate calls. If a new date is stored in between, 31 from
// December can be paired with month 1; FirmwareReadNmeaZdaMsg takes them together.
int FirmwareReadNmeaZdaDay() { return Get(Sem(), Zda().Day); }
int FirmwareReadNmeaZdaMonth() { return Get(Sem(), Zda().Month); }
int FirmwareReadNmeaZdaYear() { return Get(Sem(), Zda().Year); }
int FirmwareReadNmeaZdaAvailable() { return Get(Sem(), Zda().Available); }

// GSA and GSV texts -------------------------------------------------------------

int FirmwareReadNmeaGpsGsa(char* dst) { return GetText(Sem(), Nmea().GpsGsa, dst); }
int FirmwareSetNmeaGpsGsa(const char* src) { return PutText(Sem(), Nmea().GpsGsa, src); }
// The helper deduces the length from the field's array type, so it follows the record's layout by
// itself. The caller's buffer does not, and must be enlarged whenever the field is.
int FirmwareReadNmeaSbasGsa(char* dst) { return GetText(Sem(), Nmea().SbasGsa, dst); }
int FirmwareSetNmeaSbasGsa(const char* src) { return PutText(Sem(), Nmea().SbasGsa, src); }
int FirmwareReadNmeaGloGsa(char* dst) { return GetText(Sem(), Nmea().GloGsa, dst); }
int FirmwareSetNmeaGloGsa(const char* src) { return PutText(Sem(), Nmea().GloGsa, src); }
int FirmwareReadNmeaBd2Gsa(char* dst) { return GetText(Sem(), Nmea().Bd2Gsa, dst); }
int FirmwareSetNmeaBd2Gsa(const char* src) { return PutText(Sem(), Nmea().Bd2Gsa, src); }
// The rest of dst is zeroed after the text, so a buffer used again keeps no tail of a longer
// earlier text.
int FirmwareReadNmeaGpsGsv(char* dst) { return GetText(Sem(), Nmea().GpsGsv, dst); }
int FirmwareSetNmeaGpsGsv(const char* src) { return PutText(Sem(), Nmea().GpsGsv, src); }
int FirmwareReadNmeaBd2Gsv(char* dst) { return GetText(Sem(), Nmea().Bd2Gsv, dst); }
int FirmwareSetNmeaBd2Gsv(const char* src) { return PutText(Sem(), Nmea().Bd2Gsv, src); }
int FirmwareReadNmeaGloGsv(char* dst) { return GetText(Sem(), Nmea().GloGsv, dst); }
int FirmwareSetNmeaGloGsv(const char* src) { return PutText(Sem(), Nmea().GloGsv, src); }

// Satellite block -----------------------------------------------------------------

int FirmwareReadM925MessageParameter(M925Message* dst) { return GetBlock(Sem(), Nmea().M925, dst); }
int FirmwareSetM925MessageParameter(const M925Message* src) { return PutBlock(Sem(), Nmea().M925, src); }
// dst needs room for 8 bytes but no particular alignment, because they are moved with memcpy.
int FirmwareReadM925MessageGpsTime(void* dst) {
  // Puts GpsMs at bytes 4 to 7. A member inserted before it stops the build here instead of
  // letting the copy below deliver other data.
  static_assert(offsetof(M925Message, GpsMs) + sizeof(uint32_t) == 8, "GPS time is the block's first 8 bytes");
  SegmentLock lock(Sem());
  std::memcpy(dst, &Nmea().M925, 8);
  return 0;
}
int FirmwareReadM925UsedSatNum() { return Get(Sem(), Nmea().M925.Header.UsedSatNum); }
int FirmwareReadM925MessagePDOP() { return Get(Sem(), Nmea().M925.Header.PDOP); }
int FirmwareReadM925MessageTrackSV() { return Get(Sem(), Nmea().M925.Header.TrackSV); }

// Solution blocks -----------------------------------------------------------------

int FirmwareReadPSRDOPParameter(PSRDOPParameter* dst) { return GetBlock(Sem(), Nmea().PSRDOP, dst); }
int FirmwareSetPSRDOPParameter(const PSRDOPParameter* src) { return PutBlock(Sem(), Nmea().PSRDOP, src); }
// No accessor in this file reads Speed alone; it is read through the whole-record copies.
int FirmwareSetSpeedParameter(const SpeedParameter* src) { return PutBlock(Sem(), Nmea().Speed, src); }
int FirmwareGetXYZCoordinate(XYZCoordinate* dst) { return GetBlock(Sem(), Nmea().XYZ, dst); }
int FirmwareSetXYZCoordinate(const XYZCoordinate* src) { return PutBlock(Sem(), Nmea().XYZ, src); }
// The number of bytes comes from the record's field, not from the pointer, so dst must be as long
// as VisibleSatNum.
int FirmwareReadVisibleSatNum(uint8_t* dst) { return GetBlock(Sem(), Nmea().VisibleSatNum, dst); }
int FirmwareSetVisibleSatNum(const uint8_t* src) { return PutBlock(Sem(), Nmea().VisibleSatNum, src); }
int FirmwareReadPreCisionParameter(PreCisionParameter* dst) { return GetBlock(Sem(), Nmea().PreCision, dst); }
int FirmwareSetPreCisionParameter(const PreCisionParameter* src) { return PutBlock(Sem(), Nmea().PreCision, src); }
int FirmwareReadObsDataParameter(ObsDataParameter* dst) { return GetBlock(Sem(), Nmea().ObsData, dst); }
// As in the other block setters, src is not checked for null and must point to a complete block,
// since its full size is read.
int FirmwareSetObsDataParameter(const ObsDataParameter* src) { return PutBlock(Sem(), Nmea().ObsData, src); }
