#pragma once
// The station's MQTT 3.1.1 client: a login TCP client whose login is the
// MQTT handshake. On each connection it sends CONNECT; the session stands
// once a CONNACK with return code 0 arrives. It then publishes PUBLISH
// packets with QoS 0 (queued while no session stands, written after the next
// login) and decodes the PUBLISH packets the broker may send. It never
// subscribes, pings or sends DISCONNECT, and keeps no session state.
//
// A broker that refuses the CONNACK, or whose byte stream loses its packet
// boundaries (a remaining length past four bytes, a packet longer than the
// framer holds), is dropped as a failed connection: logged and tried again
// after the client's backoff. The password is never logged: dumps of the
// CONNECT packet mask it.
//
// The monitoring-platform reporter owns the only instance for the life of
// the process. Event-loop thread only; callbacks must not destroy the client.

#include <functional>
#include <string>

#include "MQTT_Message.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Message_Decoder.h"

namespace Vandra_Module {

class MQTTClient : public Vandra::AsyncStream::TCPClient_Login {
 public:
  MQTTClient();

  std::string ClientID;
  std::string Username;
  std::string Password;
  // Receive buffer and framer, kept across connections (emptied when a
  // connection starts its login).
  Vandra::Message_Decoder<MQTT_Message> Decoder;
  std::function<void(MQTT_Publish_Message)> Publish_Recv_Event_Callback;

  // Stores new identity and credentials; an open client reconnects with
  // them at once, no wait of earlier failures kept. The same three values
  // change nothing.
  void SetMqtt(std::string ClientID, std::string Username, std::string Password);

  // Writes CONNECT straight to the socket (queued data waits for the login).
  bool SendLoginMessage() override;
  // True once a CONNACK with return code 0 is among the received packets;
  // packets behind it wait in Decoder for DataRecvEvent.
  bool CheckLogin(std::string& received) override;
  // The bytes hold a whole CONNACK, or a stream that can't be framed.
  bool LoginAnswerComplete(const std::string& buffer) override;
  // After the login: frames the chunk and hands PUBLISH packets on.
  void DataRecvEvent(std::string& received) override;
  virtual void Publish_Recv_Event(MQTT_Publish_Message packet);

  // Queues the packet; it goes out while a session stands.
  void Publish(MQTT_Publish_Message packet);
  // The same for a PUBLISH packet already encoded (bytes as they stand).
  void PublishEncoded(const std::string& packet);

 private:
  // Logs a received chunk and hands it to Decoder, leaving it empty.
  void Frame(std::string& received);
  // A packet the framer could not cut: the stream is lost. Empties Decoder
  // and says why; the caller drops the connection.
  std::string BrokenStream(const MQTT_Message& packet);
};

}  // namespace Vandra_Module
