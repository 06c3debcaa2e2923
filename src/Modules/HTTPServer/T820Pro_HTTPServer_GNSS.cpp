// The GNSS status handlers: what the board last said about position, time
// and satellites, read from the GNSS module's latest messages as they stand
// (no waiting, no age check). Before the first message of a kind they
// answer with its defaults.

#include "GNSS_Module.h"
#include "T820Pro_HTTPServer.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;

namespace {

// The module's copies, or defaults when the API runs without a module.
const GNSS_GPGGAMessage& LatestGGA(const GNSS_Module* gnss) {
  static const GNSS_GPGGAMessage none;
  return gnss != nullptr ? gnss->GGA : none;
}
const GNSS_M925B& Latest925(const GNSS_Module* gnss) {
  static const GNSS_M925B none;
  return gnss != nullptr ? gnss->M925 : none;
}

}  // namespace

void M::API_GNSS_GetPosition(const HTTP_Request_Message&, Reply& reply) {
  const GNSS_GPGGAMessage& gga = LatestGGA(gnss);
  JSON body(JSON::Object);
  JSON& position = body["position"];
  position["latitude"] = GGA_degree_toString(gga.Latitude, gga.LatitudeDir);
  position["longitude"] = GGA_degree_toString(gga.Longitude, gga.LongitudeDir);
  position["altitude"] = MetresDisplay(gga.Altitude);
  position["fix_status"] = gga.Quality;
  reply.Indented(body);
}

void M::API_GNSS_GetTimeInfo(const HTTP_Request_Message&, Reply& reply) {
  const GNSS_M925B& log = Latest925(gnss);
  JSON body(JSON::Object);
  JSON& time = body["time"];
  time["timestamp"] = static_cast<int32_t>(Vandra::TimePoint::Now().Timestamp());
  time["GPSWeek"] = log.week;
  time["GPSSec"] = log.milliseconds / 1000;
  reply.Indented(body);
}

void M::API_GNSS_GetSatelInfo(const HTTP_Request_Message&, Reply& reply) {
  JSON body(JSON::Object);
  JSON satel(JSON::Array);
  for (const GNSS_M925B::SatelInfo& s : Latest925(gnss).Satellites) {
    JSON one(JSON::Object);
    one["prn"] = static_cast<int>(s.PRN);
    one["system"] = s.GetSatelSystem();
    one["prn_offset"] = s.GetPrnOffset();
    satel.append(std::move(one));
  }
  body["satel"] = std::move(satel);
  reply.Indented(body);
}

void M::API_App_GetPosition(const HTTP_Request_Message&, Reply& reply) {
  const GNSS_GPGGAMessage& gga = LatestGGA(gnss);
  JSON body(JSON::Object);
  JSON& position = body["position"];
  position["latitude"] = gga.LatitudeDegree;
  position["longitude"] = gga.LongitudeDegree;
  position["altitude"] = gga.Altitude;
  position["fix_status"] = gga.Quality;
  position["fix_satellite"] = gga.SatelliteNum;
  position["hdop"] = gnss != nullptr ? gnss->PSRDOP.HDOP : 0.0f;  // a float: printed as the board gave it
  reply.Indented(body);
}

void M::API_App_GetGGA(const HTTP_Request_Message&, Reply& reply) {
  reply.Send(LatestGGA(gnss).raw, kTextType);
}

void M::API_App_GetM925B(const HTTP_Request_Message&, Reply& reply) {
  reply.Send(Latest925(gnss).raw, kBytesType);
}

}  // namespace Vandra_Module
