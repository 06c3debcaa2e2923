// The whole data road with every output on (tests/support/DataRoad.h): the
// board simulator on a pty, five data channels, five NTRIP uploads to the
// station's caster with a client on each mount point, the MQTT platform
// carrying every RTCM 3 frame to mosquitto, and five recording channels
// pushing each closed one-second file to an FTP server. The peers (str2str,
// mosquitto, pyftpdlib) are other processes; what is measured is this
// process alone: CPU time (every thread) over a window, the board bytes the
// link read in it, and the peak resident memory.
//
// The argument is the simulator's period scale in percent: 100 is the
// board's own pace, smaller values make every log come more often, to load
// the link towards its full rate (921600 baud: 92,160 bytes a second).
// "core_pct_at_full_rate" scales the CPU time measured to one second of
// board data at that rate, as a share of one core.
//
// Options before the benchmark's own: --window=S seconds measured (10).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "BoardSimulator.h"
#include "DataRoad.h"
#include "FtpTestServer.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "PeerProgram.h"
#include "TempConfigFile.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Sysroot.h"

using namespace station_test;

namespace {

double g_window = 10.0;
constexpr double kFullRate = 92160.0;  // bytes a second at 921600 baud

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Road(benchmark::State& state) {
  for (const char* p : {"/usr/bin/str2str", "/usr/sbin/mosquitto", "/usr/bin/python3"})
    if (access(p, X_OK) != 0) return state.SkipWithError((std::string(p) + " not installed").c_str());
  Vandra::AsyncStream::Signal::Block();
  TempDir dir("bench-road");
  TempConfigFile config;
  Vandra::Sysroot() = dir.file("root");
  Vandra_Module::GNSS_Message_Type::Init();

  FtpTestServer ftp;
  MosquittoBroker broker;
  if (!ftp.ok() || !broker.ok()) return state.SkipWithError("FTP server or broker did not start");
  int udpClientPort = 0, udpServerPeer = 0;
  const int udpClientFd = UdpSocket(udpClientPort);  // never read: the sending is the station's work
  const int udpServerFd = UdpSocket(udpServerPeer);
  DataRoadPeers peers = DataRoadPeers::Free(udpClientPort, broker, ftp);
  peers.recordFileSeconds = static_cast<int>(state.range(1));
  if (std::getenv("ROAD_NO_MQTT")) peers.mqttPort = 0;
  std::vector<std::unique_ptr<PeerProgram>> sinks;
  auto sink = [&](const std::string& in) {
    sinks.emplace_back(new PeerProgram({"/usr/bin/str2str", "-in", in, "-out", "file:///dev/null"}));
  };
  sink("tcpsvr://:" + std::to_string(peers.channelPorts[1]));

  const std::string scale = std::to_string(state.range(0) / 100.0);
  BoardSimulator board({"--period-scale", scale});
  if (!board.ok()) return state.SkipWithError(board.error().c_str());
  DataRoad road(peers, board.port());
  long long boardBytes = 0;
  road.module.RawPublisher.Subscribe([&](const std::string& chunk) { boardBytes += static_cast<long long>(chunk.size()); });
  sink("tcpcli://127.0.0.1:" + std::to_string(peers.channelPorts[0]));
  sink("tcpcli://127.0.0.1:" + std::to_string(peers.channelPorts[4]));
  for (const RoadUpload& u : RoadUploads())
    sink("ntrip://station:pw@127.0.0.1:" + std::to_string(peers.casterPort) + "/" + u.mount);
  sockaddr_storage a{};
  const socklen_t len = MakeAddress("127.0.0.1", peers.channelPorts[2], a);
  sendto(udpServerFd, "hello\n", 6, 0, reinterpret_cast<sockaddr*>(&a), len);

  // Warm-up: the link negotiated, every socket connected, files closing.
  Vandra::AsyncStream::RunUntil([&] { return boardBytes > 0; }, 30);
  Vandra::AsyncStream::RunUntil([] { return false; }, 3);

  for (auto _ : state) {
    const long long bytes0 = boardBytes;
    const long long allocations0 = station_bench::Allocations();
    const double cpu0 = CpuSeconds();
    Vandra::AsyncStream::RunUntil([] { return false; }, g_window);
    const double cpu = CpuSeconds() - cpu0;
    const double bytes = static_cast<double>(boardBytes - bytes0);
    state.counters["board_bytes_per_s"] = benchmark::Counter(bytes / g_window);
    state.counters["core_pct"] = benchmark::Counter(100.0 * cpu / g_window);
    state.counters["core_pct_at_full_rate"] = benchmark::Counter(bytes > 0 ? 100.0 * cpu / (bytes / kFullRate) : 0);
    state.counters["allocs_per_kb"] =
        benchmark::Counter(bytes > 0 ? (station_bench::Allocations() - allocations0) * 1024.0 / bytes : 0);
  }
  state.counters["peak_rss_mb"] = benchmark::Counter(PeakRssKb() / 1024.0);
  state.counters["pushes_failed"] = benchmark::Counter(road.pushAlerts.load());
  if (!road.Stop()) state.SkipWithError("push threads still running");
  ::close(udpClientFd);
  ::close(udpServerFd);
  Vandra::Sysroot().clear();
}

}  // namespace

BENCHMARK(Road)->Args({100, 60})->Args({10, 60})->Args({2, 60})->Args({10, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--window=", 9) == 0)
      g_window = std::atof(argv[i] + 9);
    else
      args.push_back(argv[i]);
  }
  setenv("STATION_BINARY_DIR", BENCH_BINARY_DIR, 0);
  setenv("STATION_SOURCE_DIR", BENCH_SOURCE_DIR, 0);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
