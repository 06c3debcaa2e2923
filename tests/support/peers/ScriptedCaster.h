#pragma once
// The scripted NTRIP caster of the client-side tests
// (tests/support/peers/ntrip_scripted_caster.py) run from C++: one script
// per connection (the last repeats), each a list of steps:
//   {"send", text}      the text's bytes as they stand
//   {"sleep", seconds}
//   {"hold"}            keep the connection until the client closes it
//   {"flood", seconds}  send without end (a hostile caster)
//   {"repeat", text, seconds}  send the text over and over
// What each connection received is in its own file of the test's folder.
//
//   station_test::ScriptedCaster caster(dir, {{{"send", "ICY 200 OK\r\n"}, {"hold"}}});
//   client.Port = caster.port();

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FileTree.h"
#include "LoopbackTools.h"
#include "ScriptPeer.h"
#include "TestSupport.h"

namespace station_test {

class ScriptedCaster {
 public:
  using Step = std::vector<std::string>;
  using Script = std::vector<Step>;

  ScriptedCaster(const TempDir& dir, const std::vector<Script>& scripts) : dir_(dir) {
    PutFile(dir.file("script.json"), Json(scripts));
    peer_ = std::make_unique<ScriptPeer>(
        std::vector<std::string>{"/usr/bin/python3", SourcePath("tests/support/peers/ntrip_scripted_caster.py"),
                                 dir.path(), dir.file("script.json")},
        dir.file("caster.err"));
  }

  // 0 when the caster did not start.
  int port() const { return peer_->port(); }
  // What connection `n` (from 0) received so far.
  std::string Received(int n) const { return ReadFileBytes(dir_.file("conn-" + std::to_string(n) + ".bin")); }
  bool Connected(int n) const { return access(dir_.file("conn-" + std::to_string(n) + ".bin").c_str(), F_OK) == 0; }
  // Whether the client closed connection `n`.
  bool Ended(int n) const { return access(dir_.file("conn-" + std::to_string(n) + ".end").c_str(), F_OK) == 0; }

  // The scripts as the caster reads them: JSON, texts as Latin-1 code points.
  static std::string Json(const std::vector<Script>& scripts) {
    std::string out = "[";
    for (size_t i = 0; i < scripts.size(); ++i) {
      out += i ? ",[" : "[";
      for (size_t j = 0; j < scripts[i].size(); ++j) {
        const Step& s = scripts[i][j];
        out += j ? ",[" : "[";
        out += "\"" + s[0] + "\"";
        if (s.size() > 1) out += "," + (s[0] == "sleep" || s[0] == "flood" ? s[1] : Text(s[1]));
        if (s.size() > 2) out += "," + s[2];
        out += "]";
      }
      out += "]";
    }
    return out + "]";
  }

  // A JSON string of the text's bytes as Latin-1 code points.
  static std::string Text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      char esc[8];
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) {
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

 private:
  const TempDir& dir_;
  std::unique_ptr<ScriptPeer> peer_;
};

}  // namespace station_test
