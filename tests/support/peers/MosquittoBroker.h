#pragma once
// A real MQTT broker for tests: Debian's mosquitto on a free port of
// 127.0.0.1, with a configuration and password file of its own (anonymous
// clients refused), never the host's service. Subscriptions go through
// Debian's mosquitto_sub.
//
//   station_test::MosquittoBroker broker;           // user "station", password "s3cret"
//   ASSERT_TRUE(broker.ok()) << broker.Log();
//   auto sub = broker.Subscribe("$dp", 2);          // returns once subscribed
//   ... publish to 127.0.0.1:broker.port() while running the loop ...
//   RunChild(*sub);  sub->Output()                   // one hex line per payload
//
// The broker dies with the test: it is killed when the object goes and when
// the test process ends (parent-death signal).

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackTools.h"
#include "NetPeer.h"
#include "TestSupport.h"

namespace station_test {

class MosquittoBroker {
 public:
  explicit MosquittoBroker(std::string user = "station", std::string password = "s3cret")
      : dir_("mosquitto-broker"), user_(std::move(user)), password_(std::move(password)) {
    if (Run({"mosquitto_passwd", "-b", "-c", dir_.file("passwd"), user_, password_}) != 0) return;
    // A free port may be taken by another test before the broker binds it:
    // a broker that exits at once is started again on another.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = FreePort();
      ::unlink(dir_.file("broker.log").c_str());  // the broker appends to it
      WriteConfig();
      pid_ = Start({"mosquitto", "-c", dir_.file("mosquitto.conf")});
      ready_ = AwaitListening();
      if (!ready_) Stop();
    }
  }

  ~MosquittoBroker() { Stop(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  bool ok() const { return ready_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  std::string Log() const { return ReadFileBytes(dir_.file("broker.log")); }

  // Waits (up to `seconds`) until the broker's log holds `text`.
  bool AwaitLog(const std::string& text, double seconds = 10) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // mosquitto_sub on `topic` until `count` messages came (or 30 s passed),
  // printing each payload as one line of hex; returned once the broker
  // confirmed the subscription (null if it did not).
  std::unique_ptr<ChildRun> Subscribe(const std::string& topic, int count) {
    const std::string id = "station-test-sub-" + std::to_string(++subscribers_);
    auto sub = std::make_unique<ChildRun>(std::vector<std::string>{
        "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-u", user_, "-P", password_, "-i", id, "-V",
        "mqttv311", "-t", topic, "-C", std::to_string(count), "-W", "30", "-F", "%x"});
    if (!AwaitLog("Sending SUBACK to " + id)) return nullptr;
    return sub;
  }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  void WriteConfig() {
    const passwd* me = getpwuid(getuid());
    std::ofstream conf(dir_.file("mosquitto.conf"));
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << dir_.file("passwd") << "\n"
         << "persistence false\n"
         << "log_dest file " << dir_.file("broker.log") << "\n"
         << "log_type all\n";
    if (me != nullptr) conf << "user " << me->pw_name << "\n";
  }

  // Running within 10 s: the broker says so in its log once its listener is
  // bound. A connection alone proves nothing, since another test may hold
  // the port this broker failed to bind. False (and reaped) when it failed.
  bool AwaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      const std::string log = Log();
      if (log.find("Error:") != std::string::npos) return false;
      if (log.find(" running") != std::string::npos) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static pid_t Start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }

  static int Run(const std::vector<std::string>& argv) {
    const pid_t pid = Start(argv);
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  int subscribers_ = 0;
};

// Points a monitoring-platform module at the broker and enables it (its
// status point once an hour), ready for its Change().
template <typename Platform>
void PointPlatformAt(Platform& platform, const MosquittoBroker& broker, const std::string& clientId = "ST01") {
  platform.Enable = true;
  platform.Host = "127.0.0.1";
  platform.Port = broker.port();
  platform.ClientID = clientId;
  platform.Username = broker.user();
  platform.Password = broker.password();
  platform.UploadInterval = 3600;
}

// Lower-case hexadecimal of bytes, as the broker's subscriber prints them.
inline std::string LowerHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace station_test
