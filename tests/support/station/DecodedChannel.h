#pragma once
// A data channel as most tests of the board's road want one: a TCP server
// on a free loopback port sending the decoded messages that `filter` lets
// through, enabled and applied. The channel and its module stay the
// caller's. Header-only.

#include <utility>

#include "GNSSMessage_Filter.h"
#include "NetPeer.h"
#include "TCPTransmission.h"

namespace station_test {

inline void OpenDecodedServer(Vandra_Module::TCPTransmission& channel, Vandra_Module::GNSSMessage_Filter filter) {
  channel.Init();
  channel.Enable = true;
  channel.connectionType = Vandra_Module::TCPTransmission::TCP_Server;
  channel.dataType = Vandra_Module::TCPTransmission::Decoded_Messages;
  channel.Port = FreePort();
  channel.filter = std::move(filter);
  channel.Change();
}

}  // namespace station_test
