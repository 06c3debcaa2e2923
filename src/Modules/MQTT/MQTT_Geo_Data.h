#pragma once
// The monitoring platform's data points: PUBLISH packets on the topic "$dp"
// whose payload is one of the platform's two forms:
//   type 1: 01, the JSON length (2 bytes, big-endian), the JSON text;
//   type 3: 03, the JSON length, the JSON text, the byte count (2 bytes,
//           big-endian), the bytes.
// The JSON is printed minified with members in insertion order. Lengths are
// the low 16 bits: documents and byte strings stay below 65,536 bytes.
//
// Each class builds its whole packet in its constructor; the reporter hands
// it to the MQTT client. Values, used on the event-loop thread.

#include <optional>
#include <string>
#include <vector>

#include "MQTT_Message.h"
#include "Vandra_JSON.h"

namespace Vandra_Module {

// The topic of every data point.
extern const char* const MQTT_Geo_Topic;

class MQTT_Geo_DataOne : public MQTT_Publish_Message {
 public:
  explicit MQTT_Geo_DataOne(const Vandra::JSON& document);
  static std::string Encode_DataOne(const Vandra::JSON& document);
};

class MQTT_Geo_DataThree : public MQTT_Publish_Message {
 public:
  MQTT_Geo_DataThree(const Vandra::JSON& document, const std::string& bytes);
  static std::string Encode_DataThree(const Vandra::JSON& document, const std::string& bytes);
};

// The status values of the station's RTU point. A value the station does
// not have stays empty and is left out of the document.
struct MQTT_Geo_RTU_Values {
  std::optional<float> ext_power_volt;
  std::optional<float> solar_volt;
  std::optional<float> battery_dump_energy;
  std::optional<float> temp;
  std::optional<float> humidity;
  std::optional<double> lon;
  std::optional<double> lat;
  std::optional<int> signal_4g;
  std::optional<int> signal_NB;
  std::optional<int> signal_bd;
  std::optional<std::string> sw_version;
};

// Type 1: { did: { "S1_ZT_1": { values..., "sensor_state": {...} } } }.
class MQTT_Geo_RTU : public MQTT_Geo_DataOne {
 public:
  MQTT_Geo_RTU(const std::string& did, float ext_power_volt, float solar_volt, float battery_dump_energy, float temp,
               float humidity, double lon, double lat, int signal_4g, int signal_NB, int signal_bd,
               const std::string& sw_version);
  MQTT_Geo_RTU(const std::string& did, const MQTT_Geo_RTU_Values& values);

  // Members in the order ext_power_volt, solar_volt, battery_dump_energy,
  // temp, humidity (numbers), lon, lat ("%.8f" texts), signal_4g,
  // signal_NB, signal_bd (integers), sw_version, then sensor_state.
  static Vandra::JSON Encode_Json(const std::string& did, const MQTT_Geo_RTU_Values& values);
};

// Type 1: { did: { key: "v1,v2,..." } }, each value "%.3f".
class MQTT_Geo_Senser : public MQTT_Geo_DataOne {
 public:
  MQTT_Geo_Senser(const std::string& did, const std::string& key, const std::vector<double>& values);
  static Vandra::JSON MyMqtt_Encode_Json_Sensor(const std::string& did, const std::string& key,
                                                const std::vector<double>& values);
};

// The three-value sensor point "L1_JS_1".
class MQTT_Geo_L1_JS : public MQTT_Geo_Senser {
 public:
  MQTT_Geo_L1_JS(const std::string& did, double v1, double v2, double v3);
};

// Type 3: an RTCM 3 frame with { "did", "ds_id", "at", "desc" }.
class MQTT_Geo_RTCM : public MQTT_Geo_DataThree {
 public:
  MQTT_Geo_RTCM(const std::string& did, const std::string& frame);
  // "at" is the system clock's whole seconds since the epoch, now.
  static Vandra::JSON GetJSON(const std::string& did);
  // The same with "at" given.
  static Vandra::JSON GetJSON(const std::string& did, long long at);
  // Writes into `packet` (its storage reused, so a frame costs no
  // allocation once it has grown) the bytes of MQTT_Geo_RTCM(did, frame).raw,
  // `head` being the minified text of the point's JSON.
  static void EncodePacket(const std::string& head, const std::string& frame, std::string& packet);
};

}  // namespace Vandra_Module
