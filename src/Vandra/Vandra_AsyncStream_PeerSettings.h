#pragma once
// What an outgoing client's peer sees of its owner's settings, and the one
// step that makes a change of them take effect on a live connection.
//
// A module that keeps a client connected (an NTRIP upload or client, a data
// channel, the MQTT reporter) calls Apply from its Change with the host, the
// port and `login`: whatever else the peer sees on each connection (the
// login request with its mount point and credential, the CONNECT packet).
// When any of them differs from what the client runs with, the connection
// of the old settings ends and one with the new settings starts at once:
// a peer must not go on serving the old mount point or credential, and the
// owner's view (isConnected) must not show a connection that no longer
// matches its settings. A change is no failure of the peer: no wait that
// earlier failures earned delays the new connection.
//
// The module owns one PeerSettings per client and the client itself; event-
// loop thread only, like the clients.

#include <string>

#include "Vandra_AsyncStream_Network.h"

namespace Vandra {
namespace AsyncStream {

class PeerSettings {
 public:
  // Points `client` at host:port with `login`. An open client that ran with
  // other values is closed and opened again at once; a closed one only takes
  // the values (its owner opens it). Queued data is dropped only when host
  // or port changed: it was meant for the old peer.
  void Apply(Client& client, const std::string& host, int port, const std::string& login = std::string());

 private:
  std::string login_;  // the login of the last Apply
};

}  // namespace AsyncStream
}  // namespace Vandra
