#pragma once
// The station's MQTT 3.1.1 client: a login TCP client whose login is the
// MQTT handshake. On each connection it sends CONNECT; the session stands
// once a CONNACK with return code 0 arrives. It then publishes PUBLISH
// packets with QoS 0 and decodes the PUBLISH packets the broker may send.
// It never subscribes, pings or sends DISCONNECT, and keeps no session
// state.
//
// Publications made while no session stands (no broker, a refused login,
// the wait before the next attempt) are held, not sent and not logged as
// published: the newest kHeldMax bytes of them go out, oldest first, once
// the next session stands, and one line then says how many were held and
// dropped. Those held longer than held_age_max (10 s) by then are stale and
// dropped too, with the stale messages left queued by the last session, in
// one line of their own (Network's rule for every client). Like queued data
// they are dropped when the broker's host or port changes. The line per
// publication is routine (level 200, console only).
//
// A broker that refuses the CONNACK, or whose byte stream loses its packet
// boundaries or breaks the protocol's fixed header (a remaining length past
// four bytes, a packet longer than the framer holds, a reserved packet type,
// flags its type forbids), is dropped as a failed connection: logged and
// tried again after the client's backoff; the packets before the fault are
// taken. Every packet a read carries is framed, however many. What the
// broker sends is escaped in log lines, and the lines it makes the station
// log go through the budget of peers that have not authenticated (nothing
// authenticates the broker). The password is never logged: dumps of the
// CONNECT packet mask it.
//
// Once the session stands, the broker owes the station nothing: it
// subscribes to nothing, publishes with QoS 0 (no acknowledgements) and
// never pings, so no answer waits behind what the broker sends. Reading is
// therefore paced (`pace`: kReadRate bytes a second, kReadBurst at once):
// beyond that the socket is left unread and TCP holds the broker back. A
// broker that floods costs a read a second, the session stands and the
// publications go on; what it sends goes through the same checks when its
// turn comes.
//
// The monitoring-platform reporter owns the only instance for the life of
// the process. Event-loop thread only; callbacks must not destroy the client.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "MQTT_Message.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_ReadPace.h"
#include "Vandra_Logger.h"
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

  // Sends the packet while a session stands, else holds it (see above).
  void Publish(MQTT_Publish_Message packet);
  // The same for a PUBLISH packet already encoded (bytes as they stand).
  void PublishEncoded(const std::string& packet);

  // The session stands: the broker accepted this connection's CONNECT.
  bool SessionStands() const { return logined && connected; }
  // Publications held now, and their bytes.
  std::size_t Held() const { return held_frames_.size(); }
  std::size_t HeldBytes() const { return held_.size() - held_start_; }

  // Reads while the pace allows it; otherwise leaves the socket to the
  // pace's resume timer.
  void EPOLLIN_Event() override;
  // Stops the paced reading until the next session.
  void closeEvent() override;

  // The stale ones among the held publications and what the last session
  // left queued are dropped, in one line.
  void DropStale() override;
  // The held publications go out behind what the last session left queued.
  void LoginedEvent() override;
  void DropQueued() override;
  const bool* PeerAuthorised() const override { return Vandra::PeerLines::Stranger(); }

  // The most bytes of publications held while no session stands: a few
  // seconds of the receiver's RTCM, or hours of status points alone. A
  // monitoring platform wants what is current, not an old backlog.
  static constexpr std::size_t kHeldMax = 64 * 1024;

  // The pace of reading a session. The broker owes nothing after the
  // CONNACK, so this is all margin: the longest packet taken (32 KiB) still
  // comes whole within eight seconds, and a flood costs a read a second.
  static constexpr double kReadRate = 4096;
  static constexpr std::size_t kReadBurst = 16 * 1024;
  Vandra::AsyncStream::ReadPace pace{"MQTTClient_Resume_Timer", kReadRate, kReadBurst};

 private:
  // Holds one publication, dropping the oldest beyond kHeldMax.
  void Hold(const std::string& packet);
  void ForgetHeld();
  // Logs a received chunk and hands it to Decoder, leaving it empty.
  void Frame(std::string& received);
  // A packet the framer could not take: the stream is lost. Empties Decoder
  // and says why; the caller drops the connection.
  std::string BrokenStream(const MQTT_Message& packet);

  std::string held_;                     // held publications, oldest first,
  std::size_t held_start_ = 0;           // from this index on
  std::deque<Vandra::AsyncStream::QueuedFrame> held_frames_;  // their lengths and stamps
  std::size_t held_dropped_ = 0;         // dropped since the last session
  std::size_t held_dropped_bytes_ = 0;
};

}  // namespace Vandra_Module
