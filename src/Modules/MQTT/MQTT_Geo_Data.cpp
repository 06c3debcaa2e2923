// Data points of the monitoring platform.
#include "MQTT_Geo_Data.h"

#include <cstring>
#include <ctime>

#include "Vandra_BinaryCoder.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

// Builds the platform's data points as complete PUBLISH packets on one shared topic. Each
// constructor passes its arguments through static encoders, first to a JSON document and then to a
// payload, and hands the result up to the base class, so a point is finished once constructed. The
// status and sensor points take the form 1 payload, and the RTCM point takes form 3, which appends
// raw bytes. EncodePacket is a second route to the RTCM packet: it writes the bytes by hand into a
// caller's buffer, so its layout must change together with the constructor route.
const char* const MQTT_Geo_Topic = "$dp";

namespace {

// The form goes out as a byte of value 1 or 3, not as an ASCII digit. The text is serialised first
// because its byte count precedes it.
std::string DataPayload(char form, const Vandra::JSON& document) {
  const std::string text = document.dumpMinify();
  Vandra::BinaryEncoder out(Vandra::BigEndian);
  out.Encode_Char(form);
  out.Encode_Word(static_cast<int>(text.size()));
  out.Encode_String(text);
  return out.buffer;
}

}  // namespace

MQTT_Geo_DataOne::MQTT_Geo_DataOne(const Vandra::JSON& document)
    : MQTT_Publish_Message(MQTT_Geo_Topic, Encode_DataOne(document)) {}

std::string MQTT_Geo_DataOne::Encode_DataOne(const Vandra::JSON& document) { return DataPayload(1, document); }

MQTT_Geo_DataThree::MQTT_Geo_DataThree(const Vandra::JSON& document, const std::string& bytes)
    : MQTT_Publish_Message(MQTT_Geo_Topic, Encode_DataThree(document, bytes)) {}

std::string MQTT_Geo_DataThree::Encode_DataThree(const Vandra::JSON& document, const std::string& bytes) {
  Vandra::BinaryEncoder out(Vandra::BigEndian);
  // A form 3 payload starts like form 1, so the shared helper writes that part; the byte string
  // then follows with its own length.
  out.Encode_String(DataPayload(3, document));
  out.Encode_Word(static_cast<int>(bytes.size()));
  out.Encode_String(bytes);
  return out.buffer;
}

// ---- RTU ----

namespace {

// Fills every optional, so points built from plain arguments carry all the members, zeros
// included.
MQTT_Geo_RTU_Values AllValues(float ext_power_volt, float solar_volt, float battery_dump_energy, float temp,
                              float humidity, double lon, double lat, int signal_4g, int signal_NB, int signal_bd,
                              const std::string& sw_version) {
  MQTT_Geo_RTU_Values v;
  v.ext_power_volt = ext_power_volt;
  v.solar_volt = solar_volt;
  v.battery_dump_energy = battery_dump_energy;
  v.temp = temp;
  v.humidity = humidity;
  v.lon = lon;
  v.lat = lat;
  v.signal_4g = signal_4g;
  v.signal_NB = signal_NB;
  v.signal_bd = signal_bd;
  v.sw_version = sw_version;
  return v;
}

template <typename T>
void PutIf(Vandra::JSON& object, const char* key, const std::optional<T>& value) {
  // Tests presence, not value: a reading of 0 is still written, and only an empty optional leaves
  // its key out.
  if (value) object[key] = *value;
}

void PutDegrees(Vandra::JSON& object, const char* key, const std::optional<double>& value) {
  // Degrees travel as text with eight fixed decimals: 30.5 becomes "30.50000000".
  if (value) object[key] = Vandra::Utilities_String::format("%.8f", *value);
}

}  // namespace

MQTT_Geo_RTU::MQTT_Geo_RTU(const std::string& did, float ext_power_volt, float solar_volt, float battery_dump_energy,
                           float temp, float humidity, double lon, double lat, int signal_4g, int signal_NB,
                           int signal_bd, const std::string& sw_version)
    : MQTT_Geo_RTU(did, AllValues(ext_power_volt, solar_volt, battery_dump_energy, temp, humidity, lon, lat,
                                  signal_4g, signal_NB, signal_bd, sw_version)) {}

MQTT_Geo_RTU::MQTT_Geo_RTU(const std::string& did, const MQTT_Geo_RTU_Values& values)
    : MQTT_Geo_DataOne(Encode_Json(did, values)) {}

Vandra::JSON MQTT_Geo_RTU::Encode_Json(const std::string& did, const MQTT_Geo_RTU_Values& values) {
  Vandra::JSON status(Vandra::JSON::Object);
  PutIf(status, "ext_power_volt", values.ext_power_volt);
  PutIf(status, "solar_volt", values.solar_volt);
  PutIf(status, "battery_dump_energy", values.battery_dump_energy);
  PutIf(status, "temp", values.temp);
  PutIf(status, "humidity", values.humidity);
  PutDegrees(status, "lon", values.lon);
  PutDegrees(status, "lat", values.lat);
  PutIf(status, "signal_4g", values.signal_4g);
  PutIf(status, "signal_NB", values.signal_NB);
  PutIf(status, "signal_bd", values.signal_bd);
  PutIf(status, "sw_version", values.sw_version);
  Vandra::JSON& sensors = status["sensor_state"];
  // These five states are constant zeros; nothing in values affects them.
  for (const char* sensor : {"L1_JS_1", "L1_LF_1", "L3_YL_1", "L1_JZ_1", "L1_GP_1"}) sensors[sensor] = 0;
  Vandra::JSON document;
  document[did]["S1_ZT_1"] = status;
  return document;
}

// ---- sensors ----

MQTT_Geo_Senser::MQTT_Geo_Senser(const std::string& did, const std::string& key, const std::vector<double>& values)
    : MQTT_Geo_DataOne(MyMqtt_Encode_Json_Sensor(did, key, values)) {}

Vandra::JSON MQTT_Geo_Senser::MyMqtt_Encode_Json_Sensor(const std::string& did, const std::string& key,
                                                        const std::vector<double>& values) {
  std::string text;
  // Each value brings its own comma and the last one is cut off: 1, 2.5 and -0.25 give
  // "1.000,2.500,-0.250". An empty list gives an empty text, which pop_back must not be called on.
  for (double v : values) text += Vandra::Utilities_String::format("%.3f,", v);
  if (!text.empty()) text.pop_back();
  Vandra::JSON document;
  document[did][key] = text;
  return document;
}

MQTT_Geo_L1_JS::MQTT_Geo_L1_JS(const std::string& did, double v1, double v2, double v3)
    : MQTT_Geo_Senser(did, "L1_JS_1", {v1, v2, v3}) {}

// ---- RTCM ----

MQTT_Geo_RTCM::MQTT_Geo_RTCM(const std::string& did, const std::string& frame)
    : MQTT_Geo_DataThree(GetJSON(did), frame) {}

Vandra::JSON MQTT_Geo_RTCM::GetJSON(const std::string& did) {
  return GetJSON(did, static_cast<long long>(std::time(nullptr)));
}

Vandra::JSON MQTT_Geo_RTCM::GetJSON(const std::string& did, long long at) {
  Vandra::JSON document;
  document["did"] = did;
  document["ds_id"] = "S1_ZT_1";
  document["at"] = at;
  document["desc"] = "GNSS-RTCM-Data";
  return document;
}

// Neither head nor frame may refer to packet, which is cleared before they are copied.
void MQTT_Geo_RTCM::EncodePacket(const std::string& head, const std::string& frame, std::string& packet) {
  // Appends a 16-bit length, high byte first; higher bits are lost, so each field must stay below
  // 65,536 bytes.
  auto word = [&packet](std::size_t value) {
    packet += static_cast<char>((value >> 8) & 0xFF);
    packet += static_cast<char>(value & 0xFF);
  };
  const std::size_t topic = std::strlen(MQTT_Geo_Topic);
  // Topic field, then the type-3 point: form, head, frame, each sized.
  std::size_t body = 2 + topic + 1 + 2 + head.size() + 2 + frame.size();
  packet.clear();
  // The packet type fills the high four bits; the zero flags below mean QoS 0, not retained and no
  // duplicate.
  packet += static_cast<char>(MQTT_PUBLISH << 4);
  // The remaining length goes out in base 128, lowest digit first, with the top bit set while more
  // digits follow. A head of 100 and a frame of 200 bytes make 310 with the "$dp" topic: 310 = 2 *
  // 128 + 54, sent as B6 02.
  do {
    const unsigned char digit = static_cast<unsigned char>(body % 128);
    body /= 128;
    packet += static_cast<char>(body > 0 ? digit | 0x80 : digit);
  } while (body > 0);
  word(topic);
  packet.append(MQTT_Geo_Topic, topic);
  packet += static_cast<char>(3);
  word(head.size());
  packet += head;
  word(frame.size());
  packet += frame;
}

}  // namespace Vandra_Module
