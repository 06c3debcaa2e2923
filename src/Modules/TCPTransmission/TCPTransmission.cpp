// TCPTransmission: settings, forwarders, the receive path and the sockets.
#include "TCPTransmission.h"

#include "GNSS_Filter_Preset.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Network.h"

namespace Vandra_Module {

using Vandra::Utilities_Network;

// ---- sockets ----

TCPTransmission::TCPTransmission_TCPClient::TCPTransmission_TCPClient(TCPTransmission* owner)
    : IO(owner->name + "_TCPClient"), channel(owner) {
  read_event_max = PeerReadMax;
}

void TCPTransmission::TCPTransmission_TCPClient::RecvEvent(std::string& received) {
  channel->RecvEvent(received, lines, false, Utilities_Network::PeerAddress(fd));
}

TCPTransmission::TCPTransmission_TCPServer::TCPTransmission_TCPServer(TCPTransmission* owner)
    : IO(owner->name + "_TCPServer"), channel(owner) {
  // Readers are silent by nature, so silence proves nothing: strangers get
  // a share of the places per address and per network, and a reader that
  // takes nothing of what waits for it gives its place back.
  connections_max = 64;
  peer_connections_max = 8;
  group_connections_max = 32;
  stall_timeout = 60;
}

Vandra::AsyncStream::TCPConnection* TCPTransmission::TCPTransmission_TCPServer::accept(int fd) {
  VLOG_200("", "accept(%d)", fd);
  auto* connection = new TCPTransmission_TCPServer_Connection(this, channel, fd);
  VLOG_200("", "accept %p fd:%d", static_cast<void*>(connection), fd);
  return connection;
}

TCPTransmission::TCPTransmission_TCPServer_Connection::TCPTransmission_TCPServer_Connection(
    TCPTransmission_TCPServer* server, TCPTransmission* owner, int fd)
    : IO(server->name + "_fd:" + std::to_string(fd)), TCPConnection(server, fd), channel(owner) {
  read_event_max = PeerReadMax;
}

void TCPTransmission::TCPTransmission_TCPServer_Connection::RecvEvent(std::string& received) {
  channel->RecvEvent(received, lines, false, peer_address);
}

TCPTransmission::TCPTransmission_UDPClient::TCPTransmission_UDPClient(TCPTransmission* owner)
    : IO(owner->name + "_UDPClient"), channel(owner) {}

void TCPTransmission::TCPTransmission_UDPClient::RecvEvent(std::string& received) {
  channel->RecvEvent(received, lines, true, Utilities_Network::PeerAddress(fd));
}

TCPTransmission::TCPTransmission_UDPServer::TCPTransmission_UDPServer(TCPTransmission* owner)
    : IO(owner->name + "_UDPServer"), channel(owner) {
  read_event_max = PeerReadMax;
}

void TCPTransmission::TCPTransmission_UDPServer::RecvEvent(std::string& received) {
  // Each datagram is its sender's: one socket serves every address.
  channel->RecvEvent(received, lines, true, Utilities_Network::AddressText(peer));
}

// ---- the channel ----

TCPTransmission::TCPTransmission(int index_, GNSS_Module* gnss_)
    : Module("TCPTransmission", index_),
      index(index_),
      gnss(gnss_),
      tcpClient(this),
      tcpServer(this),
      udpClient(this),
      udpServer(this) {
  // The frames of one board read share one write to each peer (one call
  // for all their datagrams, which stay one frame each).
  tcpClient.send_at_pass_end = true;
  tcpServer.send_at_pass_end = true;
  udpClient.send_at_pass_end = true;
  udpServer.send_at_pass_end = true;
}

void TCPTransmission::Init() {
  Load();
  gnss->MessagePublisher.Subscribe([this](GNSS_Message* message) {
    if (message != nullptr) ForwardMessage(*message);
  });
  gnss->RawPublisher.Subscribe([this](const std::string& chunk) { ForwardRaw(chunk); });
  Change();
}

void TCPTransmission::ForwardMessage(const GNSS_Message& message) {
  if (!Enable || dataType != Decoded_Messages) return;
  if (!filter.check(message)) return;
  VLOG_CONCISE(200, "\t\tTCP-%d Send %s\n", index, message.messageType.toString().c_str());
  SendSelected(message.raw);
}

void TCPTransmission::ForwardRaw(const std::string& chunk) {
  if (!Enable || dataType != Raw_Stream) return;
  SendSelected(chunk);
}

void TCPTransmission::SendSelected(const std::string& bytes) {
  if (Vandra::AsyncStream::Network* member = Member(connectionType)) member->Send(bytes);
}

Vandra::AsyncStream::Network* TCPTransmission::Member(int type) {
  switch (type) {
    case TCP_Client:
      return &tcpClient;
    case TCP_Server:
      return &tcpServer;
    case UDP_Client:
      return &udpClient;
    case UDP_Server:
      return &udpServer;
    default:
      return nullptr;
  }
}

void TCPTransmission::RecvEvent(std::string& received) {
  RecvEvent(received, tcpClient.lines, false, Utilities_Network::PeerAddress(tcpClient.fd));
}

void TCPTransmission::RecvEvent(std::string& received, CommandLines& lines, bool endsLine, const std::string& address) {
  VLOG_200("", "Recv %d Bytes", static_cast<int>(received.size()));
  if (dataType == Raw_Stream) {
    // A peer's text goes to the board only as whole printable lines: a
    // control byte or a stray line end must never reach its command parser.
    lines.Take(
        received, endsLine,
        [this, &address](const std::string& command) { gnss->SendPeerCommand(address, command, name); },
        [this](const std::string& why) {
          if (gnss->peerLog.Take())
            VLOG_WARNING("%s: peer's line not passed to the board: %s", name.c_str(), why.c_str());
        });
  }
  received.clear();
}

void TCPTransmission::Change() {
  filter.output = "data channel " + std::to_string(index);
  if (Enable)
    gnss->AddFilter(&filter);
  else
    gnss->deleteFilter(&filter);
  if (Enable) {
    switch (connectionType) {
      case TCP_Client:
        peer.Apply(tcpClient, Host, Port);
        tcpClient.open();
        break;
      case TCP_Server:
        // A listening server stays as it is: opened again it would be
        // registered twice with the loop.
        tcpServer.Set(Port);
        if (!tcpServer.registered) tcpServer.open();
        break;
      case UDP_Client:
        peer.Apply(udpClient, Host, Port);
        udpClient.open();
        break;
      case UDP_Server:
        udpServer.Set(Port);
        if (!udpServer.registered) udpServer.open();
        break;
      default:
        break;
    }
  }
  // Opened before the others close: a switch of type never leaves the
  // channel without a socket longer than needed.
  for (int type : {TCP_Client, TCP_Server, UDP_Client, UDP_Server}) {
    Vandra::AsyncStream::Network* member = Member(type);
    if (!(Enable && connectionType == type) && member->isOpened()) member->close();
  }
  Save();
}

bool TCPTransmission::isOpened() {
  return tcpServer.isOpened() || tcpClient.isConnected() || udpServer.isOpened() || udpClient.isConnected();
}

void TCPTransmission::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["Host"] = Host;
  section["Port"] = Port;
  section["connectionType"] = static_cast<int>(connectionType);
  section["dataType"] = static_cast<int>(dataType);
  section["filter"] = filter.toJSON();
}

void TCPTransmission::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  Host = section["Host"].Def(std::string("127.0.0.1"));
  Port = section["Port"].Def(50000 + index);
  connectionType = static_cast<ConnectionType>(section["connectionType"].Def(0));
  dataType = static_cast<DataType>(section["dataType"].Def(0));
  Vandra::JSON& stored = section["filter"];
  filter = stored.IsNull() ? GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0) : GNSSMessage_Filter::Prase(stored);
}

}  // namespace Vandra_Module
