#pragma once
// One of the station's five data channels (TCPTransmission-1 to -5): it
// streams what the receiver module produces to network peers, as a TCP
// client, TCP server, UDP client or UDP server. In the decoded kind it sends
// the frame bytes of every message that passes its own filter; in the raw
// kind it sends the board's byte stream unchanged and passes what its peers
// type to the board as commands.
//
// Commands from peers: only whole lines reach the board, each one command,
// and only printable ones (a line holding any other control byte is refused
// and logged). A TCP peer's line ends with CR or LF; a UDP datagram is a
// line of its own. They wait behind the station's own commands, a bounded
// number per address, per network and for all peers, served in turns
// (GNSS_PeerLines: however many connections one address opens, it never
// keeps another peer's lines out); the lines passed and refused are logged
// one by one up to the module's peer log budget, the rest counted in one
// line a minute (GNSS_Module::peerLog).
//
// A peer that stops reading holds up nobody: each socket (each accepted peer
// of the TCP server) has its own send queue capped at 1,000,000 bytes, from
// which whole frames are dropped, counted and logged by the socket
// (Network::dropped_messages). While a client's peer is away the client
// holds what comes meanwhile; when the peer is back it sends the frames at
// most 10 s old, oldest first, then the live ones, and drops the older ones
// with one line (Network::held_age_max). The TCP server takes 64 readers,
// at most 8 from one address and 32 from one network (Vandra_PeerKeys.h:
// an IPv4 address and its /24, an IPv6 /64 and its /48); a reader that
// takes none of the bytes waiting for it for 60 s is closed.
//
// Start-up builds the channels once, in index order, and calls Init; the
// configuration bridge and the REST API write the settings members and call
// Change; a client whose host or port changed leaves its peer and connects
// to the new one at once. Settings: the section TCPTransmission-<index> of
// the module configuration file. Event-loop thread only; no locks.

#include <string>

#include "GNSSMessage_Filter.h"
#include "GNSS_Module.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_PeerSettings.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

// Whole command lines out of a peer's bytes: printable lines are handed on,
// others refused, overlong ones (beyond Max bytes) dropped whole.
class CommandLines {
 public:
  static constexpr std::size_t Max = 1024;

  // Takes `bytes`; calls `line` for every complete printable line and
  // `refused` (with the reason) for every other complete line. With
  // `endsLine` the end of `bytes` ends a line too (a datagram).
  template <typename Line, typename Refused>
  void Take(const std::string& bytes, bool endsLine, Line line, Refused refused);

  std::string pending;    // the line begun, not yet ended
  bool overlong = false;  // the line begun was too long: skip to its end

 private:
  template <typename Line, typename Refused>
  void End(Line& line, Refused& refused);
};

class TCPTransmission : public Vandra::Module_Config {
 public:
  enum ConnectionType : int { TCP_Client = 0, TCP_Server = 1, UDP_Client = 2, UDP_Server = 3 };
  // What one receive event of a TCP peer takes: sixteen of the longest
  // lines. A peer types lines, not megabytes, and many flooding peers must
  // not hold a pass of the loop (and the board's input) for seconds.
  static constexpr std::size_t PeerReadMax = 16 * CommandLines::Max;
  enum DataType : int { Decoded_Messages = 0, Raw_Stream = 1 };

  class TCPTransmission_TCPClient : public Vandra::AsyncStream::TCPClient {
   public:
    explicit TCPTransmission_TCPClient(TCPTransmission* owner);
    void RecvEvent(std::string& received) override;
    TCPTransmission* channel;
    CommandLines lines;
  };

  class TCPTransmission_TCPServer : public Vandra::AsyncStream::TCPServer {
   public:
    explicit TCPTransmission_TCPServer(TCPTransmission* owner);
    Vandra::AsyncStream::TCPConnection* accept(int fd) override;
    TCPTransmission* channel;
  };

  class TCPTransmission_TCPServer_Connection : public Vandra::AsyncStream::TCPConnection {
   public:
    TCPTransmission_TCPServer_Connection(TCPTransmission_TCPServer* server, TCPTransmission* owner, int fd);
    void RecvEvent(std::string& received) override;
    TCPTransmission* channel;
    CommandLines lines;
  };

  class TCPTransmission_UDPClient : public Vandra::AsyncStream::UDPClient {
   public:
    explicit TCPTransmission_UDPClient(TCPTransmission* owner);
    void RecvEvent(std::string& received) override;
    TCPTransmission* channel;
    CommandLines lines;  // each datagram ends its line: nothing stays in it
  };

  class TCPTransmission_UDPServer : public Vandra::AsyncStream::UDPServer {
   public:
    explicit TCPTransmission_UDPServer(TCPTransmission* owner);
    void RecvEvent(std::string& received) override;
    TCPTransmission* channel;
    CommandLines lines;  // each datagram ends its line: nothing stays in it
  };

  TCPTransmission(int index, GNSS_Module* gnss);
  TCPTransmission(const TCPTransmission&) = delete;
  TCPTransmission& operator=(const TCPTransmission&) = delete;

  int index;
  GNSS_Module* gnss;
  bool Enable = false;
  std::string Host;
  int Port = 0;
  GNSSMessage_Filter filter;
  ConnectionType connectionType = TCP_Client;
  DataType dataType = Decoded_Messages;
  TCPTransmission_TCPClient tcpClient;
  TCPTransmission_TCPServer tcpServer;
  TCPTransmission_UDPClient udpClient;
  TCPTransmission_UDPServer udpServer;
  Vandra::AsyncStream::PeerSettings peer;  // the clients' peer: host and port alone

  // Loads, subscribes both forwarders to the receiver module, applies.
  void Init();
  // Applies the settings members (filter registration, the selected socket
  // opened, the others closed) and saves them.
  void Change();
  // Bytes handed in from outside a socket: the TCP client's line buffer,
  // its peer's address.
  void RecvEvent(std::string& received);
  // Receive path of every socket: logs the count; in the raw kind passes the
  // complete printable lines to the board as typed at `address` (the peer's
  // numeric address: the board link's bounds count by it). Empties
  // `received`.
  void RecvEvent(std::string& received, CommandLines& lines, bool endsLine, const std::string& address);
  // The TCP server listening, or the selected client connected.
  bool isOpened();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // The two forwarders (subscribed in Init).
  void ForwardMessage(const GNSS_Message& message);
  void ForwardRaw(const std::string& chunk);

 private:
  // Send of the member that connectionType selects; nothing for other values.
  void SendSelected(const std::string& bytes);
  // The socket member of a connection type; nullptr for other values.
  Vandra::AsyncStream::Network* Member(int type);
};

// ---- CommandLines (templates) ----

template <typename Line, typename Refused>
void CommandLines::Take(const std::string& bytes, bool endsLine, Line line, Refused refused) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      End(line, refused);
      continue;
    }
    if (overlong) continue;
    if (pending.size() >= Max) {
      pending.clear();
      overlong = true;
      refused("line longer than " + std::to_string(Max) + " bytes");
      continue;
    }
    pending += c;
  }
  if (endsLine) End(line, refused);
}

template <typename Line, typename Refused>
void CommandLines::End(Line& line, Refused& refused) {
  if (overlong) {
    overlong = false;
    return;
  }
  if (pending.empty()) return;
  bool printable = true;
  for (unsigned char c : pending) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable)
    line(pending);
  else
    refused("control byte in \"" + Vandra::Utilities_String::ToReadableString(pending) + "\"");
  pending.clear();
}

}  // namespace Vandra_Module
