// A REST setting body of N keys on its way through the station with every
// log line built, as "-v" builds them: the connection cuts the request out
// of the pieces a socket delivers, the route checks the body is one JSON
// value, the handler parses it and logs its "root" line, and the answer is
// written. Its cost must grow in step with N (Google Benchmark fits it:
// expected N) while the body doubles from 3,750 to 60,000 keys, the largest
// a setting route takes (its limit is 1,000,000 bytes).
//
// The REST module runs as the station builds it, on a free port; the
// connection is one end of a socket pair handed to its server.
// The route is NtripServer/Set without uploads to change: the whole body is
// read and logged, then refused for its index, which changes nothing.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "T820Pro_HTTPServer.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Logger.h"
#include "Vandra_Module_Config.h"

namespace {

const std::string kKey = "3c1f0e9a7b2d44c3a1e8f6b0d9c2a7e4";

// The bytes one receive event takes: what the run's forwarders (socat)
// hand over at a time.
constexpr std::size_t kPiece = 8192;

std::string SettingRequest(int64_t keys) {
  std::string body = "{\"Index\": 1, \"Password\": \"secret\"";
  for (int64_t n = 0; n < keys; ++n) body += ", \"k" + std::to_string(n) + "\": " + std::to_string(n);
  body += "}";
  return "POST /T820ProAPI/NtripServer/Set HTTP/1.1\r\nHost: station\r\nAuthorization: Bearer " + kKey +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The access key in a configuration file of its own, named before the
// module is built (a module takes the file's name when it is built).
class ConfigFile {
 public:
  ConfigFile() {
    char folder[] = "/tmp/bench-rest-body.XXXXXX";
    if (mkdtemp(folder) != nullptr) dir_ = folder;
    path_ = dir_ + "/Config.json";
    std::ofstream(path_) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n";
    Vandra::Module_Config::Dafault_Filename() = path_;
  }
  ~ConfigFile() {
    Vandra::Module_Config::Dafault_Filename().clear();
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }

 private:
  std::string dir_, path_;
};

// The REST module on a free port that nobody asks: the benchmark's
// connection reaches its server directly.
class Station {
 public:
  Station() {
    Vandra::AsyncStream::Signal::Block();
    api.port = 0;
    api.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ~Station() { api.server.close(); }

  ConfigFile config;
  Vandra_Module::T820Pro_HTTPServerModule api;
};

// The station's console line of each answer goes where a station's console
// would, not among the benchmark's figures.
class ConsoleAway {
 public:
  ConsoleAway() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~ConsoleAway() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_;
};

void SettingBodyLogged(benchmark::State& state) {
  static Station station;
  // Every line is built for an output, as with "-v"; the test sink takes
  // them where the console printer would, without a terminal to wait for.
  std::size_t lines = 0;
  Vandra::Logger::SetTestSink([&lines](int, const std::string&, const std::string&) { ++lines; });
  const std::string request = SettingRequest(state.range(0));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  auto* connection = new Vandra::V2::AsyncStream::HTTPServer_Connection(&station.api.server, ends[0]);
  station.api.server.connections.push_back(connection);
  connection->Authorised();
  char answer[4096];
  std::string last;
  {
    ConsoleAway console;
    for (auto _ : state) {
      for (std::size_t at = 0; at < request.size(); at += kPiece) {
        connection->recv_buffer.append(request, at, kPiece);
        connection->RecvEvent(connection->recv_buffer);
      }
      for (ssize_t n; (n = ::read(ends[1], answer, sizeof answer)) > 0;) last.assign(answer, static_cast<std::size_t>(n));
    }
  }
  // Refused for its index alone: the whole body was read and logged.
  if (last.find("Index\\\" is out of range") == std::string::npos)
    state.SkipWithError(("not the answer expected: " + last.substr(0, 200)).c_str());
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.size()));
  station.api.server.connections.remove(connection);
  connection->close();
  delete connection;
  ::close(ends[1]);
  Vandra::Logger::SetTestSink(nullptr);
}

}  // namespace

BENCHMARK(SettingBodyLogged)
    ->Arg(3750)
    ->Arg(7500)
    ->Arg(15000)
    ->Arg(30000)
    ->Arg(60000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
