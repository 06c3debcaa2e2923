#pragma once
// The module that reports to the MQTT monitoring platform. It owns the
// station's one MQTT client, points it at the configured broker with the
// configured identity and credentials, and every UploadInterval seconds
// publishes the station's status point on the topic "$dp". The status
// carries only what the station knows: the position of the receiver's
// latest fixed GGA, the board temperature, battery charge, modem signal and
// software version of the shared records; a value it does not have is left
// out. Every RTCM 3 frame of the receiver reaches the platform through
// Send_RTCM while the reporter is enabled.
//
// Start-up builds the module once and calls Init; the configuration bridge
// writes Enable, Host, Port, ClientID, Username and Password and calls
// Change. Settings live in the section "MQTT_Platform_DidEvozazo" of the
// module configuration file (the password too: that file is owner-only, and
// its log lines mask it). Event-loop thread only.

#include <functional>
#include <string>

#include "MQTTClient.h"
#include "MQTT_Geo_Data.h"
#include "Vandra_AsyncStream_PeerSettings.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class GNSS_GPGGAMessage;

class MQTT_Platform_DidEvozazo : public Vandra::Module_Config {
 public:
  MQTT_Platform_DidEvozazo();

  bool Enable = false;
  std::string Host = "127.0.0.1";
  int Port = 1883;
  std::string ClientID;  // the MQTT client identifier and the did of every point
  std::string Username;
  std::string Password;
  MQTTClient MqttClient;
  Vandra::AsyncStream::PeerSettings peer;  // what the running session was opened with
  Vandra::V2::AsyncStream::Timer UploadTimer;
  float UploadInterval = 60;  // seconds between ticks; 0: one tick per Change

  // Fills in what the receiver module's latest messages tell (its
  // position); empty until start-up wires the receiver module in.
  std::function<void(MQTT_Geo_RTU_Values&)> GNSSValues_Callback;

  // Names the client's stream, loads and applies the settings and installs
  // the tick. Once, at start-up.
  void Init();
  // Saves the section, then applies it: when enabled, broker, identity and
  // credentials to the client (a live session ends and one with the new
  // values starts at once only when one of them changed), the
  // client opened and the timer (re)started with an immediate first tick;
  // otherwise client and timer closed.
  void Change();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // One tick: the station's status point.
  void Tick();
  // Publishes one RTCM 3 frame as a type-3 point while enabled; otherwise
  // drops it.
  void Send_RTCM(const std::string& frame);

  // What the station knows now: the shared records' values, then those of
  // GNSSValues_Callback.
  MQTT_Geo_RTU_Values StationValues() const;
  // The shared records' values, when the segments exist: board temperature,
  // battery charge, modem signal quality (a reading of 1 to 31; no modem or
  // no reading reads as unknown) and software version.
  static void SharedRecordValues(MQTT_Geo_RTU_Values& values);
  // The position of a GGA sentence that decoded and has a fix.
  static void GGAValues(const GNSS_GPGGAMessage& gga, MQTT_Geo_RTU_Values& values);

 private:
  // Send_RTCM runs for every frame: the point's JSON text changes with the
  // second and the did only, and the packet's storage is kept.
  std::string rtcmHead_;
  std::string rtcmHeadDid_;
  long long rtcmHeadAt_ = -1;
  std::string rtcmPacket_;
};

}  // namespace Vandra_Module
