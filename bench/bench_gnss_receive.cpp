// The board stream from the port to the consumers: a real capture written
// into a pty, read by the GNSS module's serial link on the event loop,
// framed, typed, kept by the latest-message store and published to N
// subscribed consumers (each looks at the type and size of every message,
// as a forwarding channel does before it writes; with the second argument 1
// each asks its own filter, the RTCM 3 preset, as every channel, upload and
// recording channel does, station messages and ephemerides spaced by the
// filter's clock). Reports bytes per second and heap allocations per
// published frame for N = 1 and 16: the second should cost no more
// allocations per frame than the first, since no consumer gets a copy and a
// filter allocates nothing once it has seen a type and satellite. The board
// link carries at most 92,160 B/s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "PtyPair.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Module_Config.h"

namespace {

using station_bench::Allocations;
using Vandra_Module::GNSS_Message;
using Vandra_Module::GNSS_Module;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The module's settings go to a folder of the benchmark's own.
class ScratchConfig {
 public:
  ScratchConfig() {
    char pattern[] = "/tmp/bench-receive.XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    Vandra::Module_Config::Dafault_Filename() = dir + "/Config.json";
  }
  ~ScratchConfig() {
    std::remove((dir + "/Config.json").c_str());
    rmdir(dir.c_str());
    Vandra::Module_Config::Dafault_Filename().clear();
  }
  std::string dir;
};

void ReceiveCapture(benchmark::State& state, const char* capture) {
  const std::string bytes = ReadAll(std::string(BENCH_CAPTURES) + "/" + capture);
  station_test::PtyPair pty;
  if (bytes.empty() || !pty.ok()) {
    state.SkipWithError("capture or pty missing");
    return;
  }
  fcntl(pty.board, F_SETFL, fcntl(pty.board, F_GETFL) | O_NONBLOCK);
  ScratchConfig config;
  GNSS_Module module;
  module.LinkTickSeconds = 3600;  // no tick: the link only receives
  module.Init_Uart(pty.port, 2, 921600);
  // As after the board's first answer: every data framer takes bytes.
  module.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;

  long long received = 0;
  long long frames = 0;
  long long looked = 0;
  module.RawPublisher.Subscribe([&received](const std::string& chunk) { received += static_cast<long long>(chunk.size()); });
  module.MessagePublisher.Subscribe([&frames](GNSS_Message*) { ++frames; });
  const auto wanted = Vandra_Module::GNSS_Message_Type::Parse("RANGECMP.B");
  // One filter per consumer, as each channel owns one.
  std::vector<Vandra_Module::GNSSMessage_Filter> filters;
  if (state.range(1) != 0)
    for (int64_t i = 0; i < state.range(0); ++i)
      filters.push_back(Vandra_Module::GNSS_Filter_Preset::RTCM3(7, 1, 5, 60));
  for (int64_t i = 0; i < state.range(0); ++i) {
    Vandra_Module::GNSSMessage_Filter* filter = filters.empty() ? nullptr : &filters[static_cast<size_t>(i)];
    module.MessagePublisher.Subscribe([&looked, &wanted, filter](GNSS_Message* m) {
      const bool take = filter != nullptr ? filter->check(*m) : m->messageType == wanted;
      if (take) looked += static_cast<long long>(m->raw.size());
    });
  }

  auto* loop = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
  char drain[4096];
  long long allocations = 0;
  long long measuredFrames = 0;
  for (auto _ : state) {
    const long long framesBefore = frames;
    const long long allocationsBefore = Allocations();
    const long long target = received + static_cast<long long>(bytes.size());
    size_t at = 0;
    while (received < target) {
      if (at < bytes.size()) {
        const ssize_t n = ::write(pty.board, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
        if (n > 0) at += static_cast<size_t>(n);
      }
      loop->RunOnce(at < bytes.size() ? 0 : 10);
      while (::read(pty.board, drain, sizeof drain) > 0) {
      }  // the link's own commands
    }
    allocations += Allocations() - allocationsBefore;
    measuredFrames += frames - framesBefore;
  }
  benchmark::DoNotOptimize(looked);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(measuredFrames) / static_cast<double>(state.iterations()));
  state.counters["allocs_per_frame"] = benchmark::Counter(
      measuredFrames ? static_cast<double>(allocations) / static_cast<double>(measuredFrames) : 0.0);
  state.counters["link_margin"] = benchmark::Counter(
      static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 92160.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(ReceiveCapture, binary_logs, "oemv_200911218.gps")
    ->Args({1, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReceiveCapture, rtcm3, "GMSD7_20121014.rtcm3")
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
