#pragma once
// A data channel set up for the tests of its peers' side: enabled, of the
// raw kind (its peers' lines go to the board), of the connection type
// given, applied. A server listens on a free loopback port unless one is
// given; a client goes to `host` and `port`.

#include <unistd.h>

#include <string>

#include "NetPeer.h"
#include "TCPTransmission.h"

namespace station_test {

inline int FreeUdpPort() {
  int port = 0;
  const int fd = UdpSocket(port);
  ::close(fd);
  return port;
}

inline Vandra_Module::TCPTransmission& RawChannel(Vandra_Module::TCPTransmission& c,
                                                  Vandra_Module::TCPTransmission::ConnectionType type,
                                                  const std::string& host = "127.0.0.1", int port = 0) {
  using Channel = Vandra_Module::TCPTransmission;
  c.Enable = true;
  c.connectionType = type;
  c.dataType = Channel::Raw_Stream;
  c.Host = host;
  c.Port = port != 0 ? port : type == Channel::UDP_Server ? FreeUdpPort() : FreePort();
  c.Change();
  return c;
}

}  // namespace station_test
