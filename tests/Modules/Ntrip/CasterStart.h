// Starts a caster for a test: settings loaded, enabled on a free loopback
// port with the given credential. True when it listens. ReadToEnd reads a
// connection until the caster ends it.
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

// What `fd` gives until its peer ends the connection (at most `seconds`);
// `ended` says whether it did.
inline std::string ReadToEnd(int fd, bool& ended, double seconds = 5) {
  std::string got;
  ended = false;
  RunLoopUntil([&] {
    got += ReadAll(fd, &ended);
    return ended;
  }, seconds);
  return got;
}

}  // namespace station_test
