#pragma once
// Helpers of the older NTRIP upload's tests: an upload block, the upload
// thread run and stopped through the interrupt flag, and the caster
// stand-in (ntrip_caster_standin.py beside the tests) that records what
// each connection received and answers as its script says.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptPeer.h"
#include "TestSupport.h"
#include "ntrip_server.h"

namespace ntrip_test {

inline NtripServerUsr Block(int index, int version, const std::string& host, int port, const std::string& user,
                            const std::string& password, const std::string& mount) {
  NtripServerUsr b;
  std::memset(&b, 0, sizeof b);
  b.index = static_cast<uint8_t>(index);
  b.ServerEnable = 1;
  b.NtripVersion = static_cast<uint8_t>(version);
  std::strncpy(b.CasterAddr, host.c_str(), sizeof b.CasterAddr);
  b.CasterPort = port;
  std::strncpy(b.UserName, user.c_str(), sizeof b.UserName);
  std::strncpy(b.UserPwd, password.c_str(), sizeof b.UserPwd);
  std::strncpy(b.MountPoint, mount.c_str(), sizeof b.MountPoint);
  return b;
}

// Polls a condition until a deadline.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void ClearFlags() {
  sigint_received = 0;
  sigalarm_received = 0;
  sigpipe_received = 0;
}

// One upload thread over a block the object keeps.
class UploadThread {
 public:
  explicit UploadThread(const NtripServerUsr& block) : block_(block) {
    started_ = pthread_create(&thread_, nullptr, NtripServerTrans_Thread, &block_) == 0;
  }
  ~UploadThread() { Stop(); }
  UploadThread(const UploadThread&) = delete;
  UploadThread& operator=(const UploadThread&) = delete;

  // Raises the interrupt flag and waits for the thread.
  void Stop() {
    if (!started_) return;
    sigint_received = 1;
    pthread_join(thread_, nullptr);
    started_ = false;
    ClearFlags();
  }
  // Whether the thread ended by itself within `seconds`.
  bool Ended(double seconds) {
    if (!started_) return true;
    const bool ended = WaitFor([this] { return pthread_tryjoin_np(thread_, nullptr) == 0; }, seconds);
    if (ended) started_ = false;
    return ended;
  }
  const NtripServerUsr& block() const { return block_; }

 private:
  NtripServerUsr block_;
  pthread_t thread_{};
  bool started_ = false;
};

// The caster stand-in. Each answer serves one connection, the last one
// every later connection.
class CasterStandin {
 public:
  struct Answer {
    std::string reply;
    int close_after = -1;  // data bytes before it closes; 0 right after the reply; -1 never
  };

  explicit CasterStandin(const std::vector<Answer>& script) : dir_("ntrip-caster") {
    std::ofstream f(dir_.file("script.json"));
    f << "[";
    for (size_t i = 0; i < script.size(); ++i) {
      f << (i ? "," : "") << "{\"reply\": \"" << JsonText(script[i].reply)
        << "\", \"close_after\": " << script[i].close_after << "}";
    }
    f << "]";
    f.close();
    const char* source = std::getenv("STATION_SOURCE_DIR");
    const std::string standin =
        std::string(source != nullptr ? source : ".") + "/tests/legacy/ntrip_caster_standin.py";
    peer_ = std::make_unique<station_test::ScriptPeer>(
        std::vector<std::string>{"/usr/bin/python3", standin, "--store", dir_.path(), "--script",
                                 dir_.file("script.json")},
        dir_.file("standin.err"));
  }

  int port() const { return peer_->port(); }
  // What connection k (from 1) received so far ("" before it came).
  std::string Received(int k) const { return station_test::ReadFileBytes(dir_.file("conn-" + std::to_string(k))); }
  bool Connected(int k) const {
    struct stat st;
    return stat(dir_.file("conn-" + std::to_string(k)).c_str(), &st) == 0;
  }

 private:
  static std::string JsonText(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else {
        out += c;
      }
    }
    return out;
  }

  station_test::TempDir dir_;
  std::unique_ptr<station_test::ScriptPeer> peer_;
};

}  // namespace ntrip_test
