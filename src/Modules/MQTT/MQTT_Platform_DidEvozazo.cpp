// MQTT_Platform_DidEvozazo: settings, the upload tick and RTCM forwarding.
#include "MQTT_Platform_DidEvozazo.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "GNSS_NMEAMessage.h"
#include "Vandra_Logger.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace Vandra_Module {

namespace {

constexpr double kUploadIntervalMax = 366.0 * 24 * 3600;

}  // namespace

MQTT_Platform_DidEvozazo::MQTT_Platform_DidEvozazo() : Module("MQTT_Platform_DidEvozazo", 0) {
  // A point per RTCM frame: the frames of one board read share one write.
  MqttClient.send_at_pass_end = true;
}

void MQTT_Platform_DidEvozazo::Init() {
  MqttClient.SetName("MQTT_DidEvozazo_Client");
  UploadTimer.SetName("MQTT_DidEvozazo_Upload_Timer");
  UploadTimer.ExpireEvent_Callback = [this](int) { Tick(); };
  Load();
  Change();
}

void MQTT_Platform_DidEvozazo::Change() {
  Save();
  if (Enable) {
    // One reconnect for any mix of broker and credential changes: the
    // values go in first, then the CONNECT they make is compared.
    MqttClient.ClientID = ClientID;
    MqttClient.Username = Username;
    MqttClient.Password = Password;
    peer.Apply(MqttClient, Host, Port, MQTT_CONNECT_Message(ClientID, Username, Password).raw);
    MqttClient.open();
    UploadTimer.Set(UploadInterval, false, true, true);
    UploadTimer.open();
  } else {
    MqttClient.close();
    UploadTimer.close();
  }
}

void MQTT_Platform_DidEvozazo::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["Host"] = Host;
  section["Port"] = Port;
  section["ClientID"] = ClientID;
  section["Username"] = Username;
  section["Password"] = Password;
  section["UploadInterval"] = UploadInterval;
}

void MQTT_Platform_DidEvozazo::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  Host = section["Host"].Def(std::string("127.0.0.1"));
  Port = section["Port"].Def(1883);
  ClientID = section["ClientID"].Def(std::string());
  Username = section["Username"].Def(std::string());
  Password = section["Password"].Def(std::string());
  // Whole seconds, also when the file holds a fraction. A value no timer
  // can take (negative, or beyond a year) would stop the reports: the
  // default stands in.
  const double seconds = section["UploadInterval"].Def(60.0);
  if (seconds >= 0 && seconds <= kUploadIntervalMax) {
    UploadInterval = static_cast<float>(std::floor(seconds));
  } else {
    VLOG_WARNING("%s: UploadInterval %f out of range, 60 s used", name.c_str(), seconds);
    UploadInterval = 60;
  }
}

void MQTT_Platform_DidEvozazo::Tick() { MqttClient.Publish(MQTT_Geo_RTU(ClientID, StationValues())); }

void MQTT_Platform_DidEvozazo::Send_RTCM(const std::string& frame) {
  if (!Enable) return;
  const long long now = static_cast<long long>(std::time(nullptr));
  if (now != rtcmHeadAt_ || ClientID != rtcmHeadDid_) {
    rtcmHead_ = MQTT_Geo_RTCM::GetJSON(ClientID, now).dumpMinify();
    rtcmHeadAt_ = now;
    rtcmHeadDid_ = ClientID;
  }
  MQTT_Geo_RTCM::EncodePacket(rtcmHead_, frame, rtcmPacket_);
  MqttClient.PublishEncoded(rtcmPacket_);
}

MQTT_Geo_RTU_Values MQTT_Platform_DidEvozazo::StationValues() const {
  MQTT_Geo_RTU_Values values;
  SharedRecordValues(values);
  if (GNSSValues_Callback) GNSSValues_Callback(values);
  return values;
}

void MQTT_Platform_DidEvozazo::SharedRecordValues(MQTT_Geo_RTU_Values& values) {
  if (shared_monitor != nullptr) {
    values.temp = static_cast<float>(FirmwareReadCorsTemperature());
    values.battery_dump_energy = static_cast<float>(FirmwareReadCorsBatteryPower());
    EC20Status modem{};
    FirmwareReadCorsEC20Status(&modem);
    if (modem.EC20sqValue >= 1 && modem.EC20sqValue <= 31) values.signal_4g = modem.EC20sqValue;
  }
  if (shared_config != nullptr) {
    char version[sizeof(CorsConfigPara::SWVersion)] = {};
    FirmwareReadCorsSWVersion(version);
    if (version[0] != '\0') values.sw_version = std::string(version);
  }
}

void MQTT_Platform_DidEvozazo::GGAValues(const GNSS_GPGGAMessage& gga, MQTT_Geo_RTU_Values& values) {
  if (!gga.valid || gga.Quality <= 0) return;
  values.lon = gga.LongitudeDegree;
  values.lat = gga.LatitudeDegree;
}

}  // namespace Vandra_Module
