// The station handlers: mode and position, station id, mask angle, antenna
// and the latest pseudorange position. A setting goes through the owning
// module's own operation (which saves its section and queues the board
// commands), then, after the reply, into the configuration segment through
// the bridge's writer.
//
// A request is checked whole before anything changes: a number that is
// missing, of another kind or out of range, or a station id or antenna
// name that would not be safe in a file name or a board command line or
// that the web side's record can't keep, answers 400 and changes nothing.

#include <cmath>

#include "DataRecord.h"
#include "GNSS_Module.h"
#include "RequestBody.h"
#include "T820Pro_HTTPServer.h"
#include "Vandra_Utilities.h"
#include "shm.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;

namespace {

// The station id fills all 16 bytes of its field in the web side's record
// (the bridge writes it without a terminating zero); the antenna block's
// model name keeps one.
constexpr std::size_t kStationIdMax = sizeof(CorsConfigPara::StationID);
constexpr std::size_t kAntennaNameMax = sizeof(AntennaConfig::CurAntType) - 1;

// The station id becomes part of file names and of a board command line.
constexpr TextRule kStationIdText{[](unsigned char c) { return text_rules::Alnum(c) || c == '_' || c == '-'; },
                                  "a station id takes letters, digits, '_' and '-'"};

bool IsNumber(const JSON& v) {
  if (v.Kind() == JSON::Integral) return true;
  return v.Kind() == JSON::Floating && std::isfinite(v.To<double>());
}

// The number under `key`, or a reason why it can't be taken.
bool TakeNumber(JSON& root, const char* key, double low, double high, double& out, std::string& why) {
  const JSON& v = root[key];
  if (!IsNumber(v)) {
    why = std::string("\"") + key + "\" must be a number";
    return false;
  }
  out = v.To<double>();
  if (out < low || out > high) {
    why = std::string("\"") + key + "\" is out of range";
    return false;
  }
  return true;
}

JSON ModelJson(const AntennaType& t, bool listOrder) {
  JSON model(JSON::Object);
  model["Name"] = t.Name;
  model["Bottom_Height_h0"] = t.Bottom_Height_h0;
  if (listOrder) {
    model["Circle_Length"] = t.Circle_Length;
    model["Bottom_Height_h1"] = t.Bottom_Height_h1;
  } else {
    model["Bottom_Height_h1"] = t.Bottom_Height_h1;
    model["Circle_Length"] = t.Circle_Length;
  }
  return model;
}

}  // namespace

// ---- station mode and position ----

void M::API_GNSS_GetStation(const HTTP_Request_Message&, Reply& reply) {
  if (gnss == nullptr) return reply.Answer(503, "");
  const GNSS_Module::Station_Config& s = gnss->station;
  JSON body(JSON::Object);
  JSON& station = body["station"];
  station["mode"] = s.mode;
  station["latitude"] = s.latitude;
  station["longitude"] = s.longitude;
  station["altitude"] = s.altitude;
  station["latitude_Display"] = Latitude_Degree_toString(s.latitude);
  station["longitude_Display"] = Longitude_Degree_toString(s.longitude);
  station["altitude_Display"] = MetresDisplay(s.altitude);
  reply.Indented(body);
}

void M::API_GNSS_SetStation(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  if (gnss == nullptr) return reply.Answer(503, "");
  const JSON& modeValue = root["mode"];
  if (modeValue.Kind() != JSON::Integral) return reply.Refuse("\"mode\" must be an integer");
  const int64_t mode = modeValue.To<int64_t>();
  std::string why;
  if (mode == GNSS_Module::Station_Config::Base) {
    double latitude = 0, longitude = 0, altitude = 0;
    if (!TakeNumber(root, "latitude", -90, 90, latitude, why) ||
        !TakeNumber(root, "longitude", -180, 180, longitude, why) ||
        !TakeNumber(root, "altitude", -HUGE_VAL, HUGE_VAL, altitude, why))
      return reply.Refuse(why);
    // The numbers are finite here: the module refuses only what an unset
    // position reads as, where the board is never fixed.
    if (!gnss->station.SetStation(latitude, longitude, altitude))
      return reply.Refuse("\"latitude\" 0 and \"longitude\" 0 is no base position");
  } else if (mode == GNSS_Module::Station_Config::Rover) {
    gnss->station.SetRover();
  }
  // Any other mode changes nothing, yet the web side still gets the mode
  // as it stands, with a save request.
  reply.Send("");
  if (bridge.SetStation) bridge.SetStation();
}

// ---- station id ----

void M::API_GNSS_GetStationID(const HTTP_Request_Message&, Reply& reply) {
  JSON body(JSON::Object);
  body["StationID"] = dataRecords != nullptr && !dataRecords->empty() ? dataRecords->front()->FilePrefixName
                                                                     : std::string();
  reply.Indented(body);
}

void M::API_GNSS_SetStationID(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  if (dataRecords == nullptr || dataRecords->empty()) return reply.Answer(503, "");
  RequestBody b(root);
  const std::string& current = dataRecords->front()->FilePrefixName;
  const std::string id = b.Field("StationID", kStationIdMax, kStationIdText, current);
  if (b.why.empty() && id.empty() && !current.empty()) b.why = "\"StationID\" is empty";
  if (!b.why.empty()) return reply.Refuse(b.why);
  for (T820Pro_DataRecord* channel : *dataRecords) {
    channel->FilePrefixName = id;
    channel->Change();
  }
  reply.Send("");
  if (bridge.StationID) bridge.StationID();
}

// ---- mask angle ----

void M::API_GNSS_GetMaskAngle(const HTTP_Request_Message&, Reply& reply) {
  JSON body(JSON::Object);
  body["MaskAngle"] = gnss != nullptr ? gnss->satelliteSystem.MaskAngle : 0;
  reply.Indented(body);
}

void M::API_GNSS_SetMaskAngle(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  if (gnss == nullptr) return reply.Answer(503, "");
  const JSON& value = root["MaskAngle"];
  if (value.Kind() != JSON::Integral) return reply.Refuse("\"MaskAngle\" must be an integer");
  const int64_t mask = value.To<int64_t>();
  // The shared field is one byte; above 90 the board gets no cut-off.
  if (mask < 0 || mask > 255) return reply.Refuse("\"MaskAngle\" is out of range");
  gnss->satelliteSystem.MaskAngle = static_cast<int32_t>(mask);
  gnss->satelliteSystem.Change();
  reply.Send("");
  if (bridge.MaskAngle) bridge.MaskAngle();
}

// ---- pseudorange position ----

void M::API_GNSS_GetPsrposJson(const HTTP_Request_Message&, Reply& reply) {
  static const GNSS_PSRPOSB none;
  const GNSS_PSRPOSB& p = gnss != nullptr ? gnss->PSRPOS : none;
  JSON body(JSON::Object);
  JSON& psrpos = body["Psrpos"];
  psrpos["Latitude"] = p.Latitude;
  psrpos["Longitude"] = p.Longitude;
  psrpos["Height"] = p.Height;
  reply.Indented(body);
}

// ---- antenna ----

void M::API_GNSS_GetAntennaList(const HTTP_Request_Message&, Reply& reply) {
  JSON list(JSON::Array);
  if (gnss != nullptr)
    for (const AntennaType& t : gnss->antenna.AntennaTypeList) list.append(ModelJson(t, true));
  reply.Indented(list);
}

void M::API_GNSS_GetAntennaConfig(const HTTP_Request_Message&, Reply& reply) {
  if (gnss == nullptr) return reply.Answer(503, "");
  const GNSS_Antenna& a = gnss->antenna;
  JSON body(JSON::Object);
  body["AntennaType"] = ModelJson(a.CurrentAntennaType, false);
  body["Real_Height"] = a.Real_Height;
  body["Tilt_Height"] = a.Tilt_Height;
  body["Above_Ground_Height"] = a.Above_Ground_Height;
  body["SN"] = a.SN;
  body["MeasurementType"] = bridge.AntennaMeasurementType ? bridge.AntennaMeasurementType() : 0;
  reply.Indented(body);
}

void M::API_GNSS_SetAntennaConfig(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  if (gnss == nullptr) return reply.Answer(503, "");
  GNSS_Antenna& antenna = gnss->antenna;
  // The model name travels inside one board command line. A missing name
  // clears the model's name, as it always did.
  RequestBody b(root);
  const std::string name = root["AntennaTypeName"].IsNull()
                               ? std::string()
                               : b.Field("AntennaTypeName", kAntennaNameMax, kPrintableText,
                                         antenna.CurrentAntennaType.Name);
  if (!b.why.empty()) return reply.Refuse(b.why);
  // The board is told only models of the built-in table.
  if (!name.empty() && antenna.Find(name) == nullptr) return reply.Refuse("unknown antenna model");

  std::string why;
  double h0 = 0, L = 0, h1 = 0;
  if (!TakeNumber(root, "Bottom_Height_h0", -HUGE_VAL, HUGE_VAL, h0, why) ||
      !TakeNumber(root, "Circle_Length", -HUGE_VAL, HUGE_VAL, L, why) ||
      !TakeNumber(root, "Bottom_Height_h1", -HUGE_VAL, HUGE_VAL, h1, why))
    return reply.Refuse(why);

  // Present heights in the order they are applied; the last one wins.
  struct Height {
    const char* key;
    int type;
    double value;
  };
  std::vector<Height> heights;
  for (Height h : {Height{"Real_Height", 0, 0}, Height{"Tilt_Height", 1, 0}, Height{"Above_Ground_Height", 4, 0}}) {
    if (root[h.key].IsNull()) continue;
    // A tilt below L has no vertical distance (its root would be NaN).
    const double low = h.type == 1 ? std::fabs(L) : 0;
    if (!TakeNumber(root, h.key, low, HUGE_VAL, h.value, why)) return reply.Refuse(why);
    heights.push_back(h);
  }
  const JSON& snValue = root["SN"];
  const std::string sn = snValue.Kind() == JSON::String ? snValue.To<std::string>() : std::string();

  antenna.SetAntennaType(name, h0, L, h1);
  for (const Height& h : heights) {
    if (h.type == 0) antenna.Set_Real_Height(h.value);
    if (h.type == 1) antenna.Set_Tilt_Height(h.value);
    if (h.type == 4) antenna.Set_Above_Ground_Height(h.value);
  }
  antenna.SN = sn;
  antenna.Change();
  reply.Send("");
  if (bridge.Antenna)
    for (const Height& h : heights) bridge.Antenna(h.type, h.value);
}

}  // namespace Vandra_Module
