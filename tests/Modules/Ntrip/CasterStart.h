// Starts a caster for a test: settings loaded, enabled on a free loopback
// port with the given credential. True when it listens.
#pragma once

#include <string>

#include "NetPeer.h"
#include "NtripCaster.h"

namespace station_test {

inline bool StartCaster(Vandra_Module::NtripCaster& caster, const std::string& user, const std::string& pass) {
  caster.Init();
  caster.Enable = true;
  caster.Port = FreePort();
  caster.Username = user;
  caster.Password = pass;
  caster.Change();
  return caster.sock.isListening();
}

}  // namespace station_test
