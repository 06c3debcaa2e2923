// A real capture converted to a RINEX 3.04 file set as a RINEX recording
// channel does it (framing, decoding, conversion, buffered files), and the
// same capture converted by RTKLIB's convbin, timed side by side in one
// run. Counters: the station's and convbin's milliseconds per conversion,
// convbin's start-up alone (on an empty input), and the ratios
// x_convbin = convbin / station and x_convbin_net = (convbin - start-up) /
// station; the same in CPU time (station_cpu_ms, convbin_cpu_ms,
// x_convbin_cpu, x_convbin_cpu_net), which a busy machine leaves alone.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReferenceDecoders.h"
#include "RinexCapture.h"

namespace {

// The capture's path and bytes; an empty path when it is not there.
std::string Capture(const char* relative, std::string& bytes) {
  const char* root = std::getenv("STATION_TESTDATA");
  if (root == nullptr || *root == '\0') return "";
  const std::string path = std::string(root) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return bytes.empty() ? "" : path;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user and system) of this thread, and of the finished
// children: figures a busy machine does not inflate, unlike wall time.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Mean wall time of `runs` convbin conversions of `input` into `folder`;
// their mean CPU time in `cpu`.
double ConvbinSeconds(const std::string& convbin, const std::string& input, const std::string& folder, int runs,
                      double& cpu) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ChildrenCpuSeconds();
  for (int i = 0; i < runs; ++i) {
    station_test::RunProgram({convbin, "-r", "nov", "-v", "3.04", "-od", "-os", "-o", folder + "/convbin.obs", "-n",
                              folder + "/convbin.nav", input});
  }
  cpu = (ChildrenCpuSeconds() - cpuStart) / runs;
  return Seconds(std::chrono::steady_clock::now() - start) / runs;
}

void RemoveTree(const std::string& folder) {
  station_test::RunProgram({"/bin/rm", "-rf", folder});
}

void ConvertCapture(benchmark::State& state, const char* relative) {
  std::string bytes;
  const std::string path = Capture(relative, bytes);
  if (path.empty()) {
    state.SkipWithError("capture not found: set STATION_TESTDATA");
    return;
  }
  char pattern[] = "/tmp/bench-rinex-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";

  // A fresh recorder and files for each conversion, as a recording channel
  // starts a new file: the buffers grow from nothing every time. Its
  // construction (the message table's set-up) is not counted; opening the
  // files at the first write and writing them out at the end are.
  double stationSeconds = 0, stationCpu = 0;
  long long runs = 0, epochs = 0;
  for (auto _ : state) {
    const std::string stem = "set" + std::to_string(runs);
    {
      station_test::CaptureToRinex rinex(folder, Vandra_Module::RinexConvert::RINEX_3_04, stem);
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuSeconds();
      rinex.Record(bytes);
      rinex.Close();
      stationCpu += ThreadCpuSeconds() - cpuStart;
      stationSeconds += Seconds(std::chrono::steady_clock::now() - start);
      epochs += rinex.epochs;
    }
    ++runs;
    state.PauseTiming();
    for (char letter : std::string("ONGLCJM")) std::remove((folder + "/" + stem + "." + letter).c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["epochs"] = benchmark::Counter(static_cast<double>(epochs) / static_cast<double>(runs));
  const double station = stationSeconds / static_cast<double>(runs);
  state.counters["station_ms"] = benchmark::Counter(station * 1e3);
  const double ourCpu = stationCpu / static_cast<double>(runs);
  state.counters["station_cpu_ms"] = benchmark::Counter(ourCpu * 1e3);

  const std::string convbin = station_test::FindProgram("convbin");
  if (!convbin.empty()) {
    const std::string empty = folder + "/empty.gps";
    std::ofstream{empty};
    // As many runs as the measurement deserves: one in a smoke run.
    const int convbinRuns = runs >= 50 ? 5 : 1;
    double startupCpu = 0, theirCpu = 0;
    const double startup = ConvbinSeconds(convbin, empty, folder, convbinRuns, startupCpu);
    const double theirs = ConvbinSeconds(convbin, path, folder, convbinRuns, theirCpu);
    state.counters["convbin_cpu_ms"] = benchmark::Counter(theirCpu * 1e3);
    state.counters["x_convbin_cpu"] = benchmark::Counter(theirCpu / ourCpu);
    state.counters["x_convbin_cpu_net"] = benchmark::Counter((theirCpu - startupCpu) / ourCpu);
    state.counters["convbin_ms"] = benchmark::Counter(theirs * 1e3);
    state.counters["convbin_startup_ms"] = benchmark::Counter(startup * 1e3);
    state.counters["x_convbin"] = benchmark::Counter(theirs / station);
    state.counters["x_convbin_net"] = benchmark::Counter((theirs - startup) / station);
  }
  RemoveTree(folder);
}

}  // namespace

BENCHMARK_CAPTURE(ConvertCapture, gps_glonass_with_ephemerides, "rtklib/oemv_200911218.gps")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCapture, gps_glonass_436_epochs, "gavlab-novatel/test2_rcvr1.dat")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertCapture, five_systems, "satpulse-bynav-m20/raw-obs-nav.excerpt.bin")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
