// Whole real captures through the six GNSS framers as the receiver feeds
// them. Reports bytes per second and heap allocations per completed frame.
// The board link carries at most 92,160 B/s.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "AllocationCount.h"
#include "GNSSFrames.h"

namespace {

using station_bench::Allocations;

// An unset or empty STATION_TESTDATA, a file that cannot be opened and an empty file all give the
// same empty string, so the caller has a single failure to test for.
std::string Capture(const char* relative) {
  const char* root = std::getenv("STATION_TESTDATA");
  if (root == nullptr || *root == '\0') return "";
  std::ifstream in(std::string(root) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void FrameCapture(benchmark::State& state, const char* relative) {
  Vandra_Module::GNSS_Message_Type::Init();
  const std::string bytes = Capture(relative);
  // Checked before the timing loop, so a missing capture skips only its own benchmark and the
  // others still run.
  if (bytes.empty()) {
    state.SkipWithError("capture not found: set STATION_TESTDATA");
    return;
  }
  long long frames = 0;
  long long allocations = 0;
  for (auto _ : state) {
    long long n = 0;
    // A new set for each pass, so an unfinished frame at the end of the capture cannot run into
    // the next pass. It is built before the allocation count is read, which keeps its construction
    // out of allocs_per_frame, though not out of the measured time.
    station_test::FrameSet set([&n](const Vandra_Module::GNSS_Message&) { ++n; });
    const long long before = Allocations();
    set.add(bytes);
    allocations += Allocations() - before;
    frames += n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
  // Both totals span all iterations, so the ratio needs no division by them; a capture that yields
  // no frame reports 0.
  state.counters["allocs_per_frame"] =
      benchmark::Counter(frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0);
  // kIsRate divides the value by the measured seconds, which leaves a multiple of the link speed:
  // 10 passes over 921,600 bytes give 100, and in 2 s that reports 50.
  state.counters["link_margin"] = benchmark::Counter(static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 92160.0,
                                                     benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(FrameCapture, binary_logs, "novatel-span-propak6/propak6-basic-fix.tcp-payload.gps")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameCapture, noisy_binary_logs, "gavlab-novatel/test1_rcvr1.dat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameCapture, rtcm3, "swiftnav-gnss-converters/week-rollover-STR24.rtcm3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameCapture, nmea, "gpsd/quectel-l76k-nmea.log")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameCapture, binary_and_rtcm3, "satpulse-bynav-m20/raw-cross.excerpt.bin")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
