// MQTTClient: CONNECT/CONNACK login, QoS 0 publishing, PUBLISH receipt.
#include "MQTTClient.h"

#include <utility>

#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

// The most one read takes before the session stands (the login client's
// own limit).
constexpr std::size_t kReadEventMax = 256 * 1024;

}  // namespace

MQTTClient::MQTTClient() : IO("MQTTClient") {
  Publish_Recv_Event_Callback = [](MQTT_Publish_Message) { VLOG_200("", "Publish_Recv_Event_Callback\r\n"); };
  pace.Resume_Callback = [this] {
    if (SessionStands()) Again();
  };
}

void MQTTClient::SetMqtt(std::string client_id, std::string username, std::string password) {
  if (client_id == ClientID && username == Username && password == Password) return;
  ClientID = std::move(client_id);
  Username = std::move(username);
  Password = std::move(password);
  // At once, whatever wait earlier failures earned: closing forgets it.
  reopen();
}

bool MQTTClient::SendLoginMessage() {
  // Bytes of an unfinished packet from the last connection must not be
  // framed together with this one's CONNACK.
  Decoder = Vandra::Message_Decoder<MQTT_Message>();
  const MQTT_CONNECT_Message connect(ClientID, Username, Password);
  Vandra::Vandra_Logger::Log(200, connect.MaskedRaw());
  write(connect.raw);
  return true;
}

bool MQTTClient::LoginAnswerComplete(const std::string& buffer) {
  const std::size_t max = static_cast<std::size_t>(MQTT_Message().max_length);
  std::size_t at = 0;
  while (at < buffer.size()) {
    std::size_t total = 0;
    std::size_t field = 0;
    const int r = MQTT_Message::Measure(buffer.data() + at, buffer.size() - at, max, total, field);
    if (r < 0) return r != Vandra::Decode_Need_More;
    if ((static_cast<uint8_t>(buffer[at]) >> 4) == MQTT_CONNACK) return true;
    at += total;
  }
  return false;
}

void MQTTClient::Frame(std::string& received) {
  if (!received.empty()) Vandra::Vandra_Logger::Log(200, received);
  Decoder.add(received);
  received.clear();
}

bool MQTTClient::CheckLogin(std::string& received) {
  Frame(received);
  while (Decoder.any()) {
    const MQTT_Message packet = Decoder.get();
    if (packet.Fault != MQTT_Fault_None) {
      refusal = BrokenStream(packet);
      return false;
    }
    if (packet.Packet_Type != MQTT_CONNACK) continue;
    const MQTT_CONNACK_Message connack(packet);
    if (connack.ReturnCode == 0) return true;
    refusal = "CONNACK ERROR Code:" + std::to_string(connack.ReturnCode);
  }
  return false;
}

void MQTTClient::DataRecvEvent(std::string& received) {
  pace.Taken(received.size());
  Frame(received);
  while (Decoder.any()) {
    const MQTT_Message packet = Decoder.get();
    if (packet.Fault != MQTT_Fault_None) {
      Failed("session dropped: " + BrokenStream(packet));
      return;
    }
    VLOG_200("", "Recv Packet_Type %d", packet.Packet_Type);
    Vandra::Vandra_Logger::Log(200, packet.Body);
    if (packet.Packet_Type != MQTT_PUBLISH) continue;
    MQTT_Publish_Message publish(packet);
    VLOG_200(name, "Recv Publish Topic:%s Payload:%d Bytes",
             Vandra::Utilities_String::EscapeControlBytes(publish.Topic).c_str(),
             static_cast<int>(publish.Payload.size()));
    Publish_Recv_Event(std::move(publish));
  }
}

void MQTTClient::EPOLLIN_Event() {
  if (pace.Admit(*this, SessionStands(), kReadEventMax)) TCPClient::EPOLLIN_Event();
}

void MQTTClient::closeEvent() { pace.Stop(); }

void MQTTClient::Publish_Recv_Event(MQTT_Publish_Message packet) {
  auto callback = Publish_Recv_Event_Callback;
  if (callback) callback(std::move(packet));
}

void MQTTClient::Publish(MQTT_Publish_Message packet) {
  if (!SessionStands()) {
    Hold(packet.raw);
    return;
  }
  VLOG_200(name, "Publish Topic:%s Payload:%d Bytes", Vandra::Utilities_String::EscapeControlBytes(packet.Topic).c_str(),
           static_cast<int>(packet.Payload.size()));
  Send(packet.raw);
}

void MQTTClient::PublishEncoded(const std::string& packet) {
  if (!SessionStands()) {
    Hold(packet);
    return;
  }
  VLOG_200(name, "Publish %d Bytes", static_cast<int>(packet.size()));
  Send(packet);
}

void MQTTClient::Hold(const std::string& packet) {
  // A closed client (the reporter disabled) sends nothing later either.
  if (!isOpened() || packet.empty()) return;
  held_ += packet;
  held_frames_.push_back(Vandra::AsyncStream::QueuedFrame{packet.size(), QueueNow()});
  // The newest is kept even when it alone is over the bound.
  while (held_.size() - held_start_ > kHeldMax && held_frames_.size() > 1) {
    held_start_ += held_frames_.front().length;
    held_dropped_bytes_ += held_frames_.front().length;
    held_frames_.pop_front();
    ++held_dropped_;
  }
  // Dropped bytes leave the buffer once they are as many as it keeps: a
  // frame held while the broker stays away moves no more than its own size.
  if (held_start_ > kHeldMax) {
    held_.erase(0, held_start_);
    held_start_ = 0;
  }
}

void MQTTClient::DropStale() {
  using Vandra::AsyncStream::StaleDrop;
  StaleDrop stale = TakeStale();
  const StaleDrop held = Vandra::AsyncStream::StaleFront(held_frames_, 0, QueueNow(), held_age_max);
  for (std::size_t i = 0; i < held.count; ++i) {
    held_start_ += held_frames_.front().length;
    held_frames_.pop_front();
  }
  stale_messages += held.count;
  stale_bytes += held.bytes;
  stale.Add(held);
  stale_log.Note(name, stale, held_age_max);
}

void MQTTClient::LoginedEvent() {
  const std::size_t count = held_frames_.size();
  if (count > 0 || held_dropped_ > 0) {
    // Drops are data the platform never gets: worth the log folder.
    const int level = held_dropped_ > 0 ? 300 : 200;
    VLOG(level, name, level == 300 ? "\33[94m" : "\33[92m",
         "held while no session stood: %zu publications of %zu bytes go out now, %zu older ones of %zu bytes were dropped",
         count, HeldBytes(), held_dropped_, held_dropped_bytes_);
  }
  std::size_t at = held_start_;
  for (const Vandra::AsyncStream::QueuedFrame& frame : held_frames_) {
    Send(held_.substr(at, frame.length));
    at += frame.length;
  }
  ForgetHeld();
  held_dropped_ = 0;
  held_dropped_bytes_ = 0;
  // What the last session left queued goes out first, also with nothing held.
  SendinBuffer();
}

void MQTTClient::ForgetHeld() {
  held_.clear();
  held_start_ = 0;
  held_frames_.clear();
}

void MQTTClient::DropQueued() {
  TCPClient::DropQueued();
  ForgetHeld();
}

std::string MQTTClient::BrokenStream(const MQTT_Message& packet) {
  Decoder = Vandra::Message_Decoder<MQTT_Message>();
  return packet.FaultText();
}

}  // namespace Vandra_Module
