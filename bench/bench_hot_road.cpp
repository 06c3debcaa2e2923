// The hot road over one large input: the binary-log captures of the board
// (gavlab-novatel *.GPS and *.dat, rtklib *.gps) concatenated, twelve times
// over (about 35 MB). Framing runs all six framers as the receive path does,
// in the chunks a read from the board's port hands over; framing and decoding
// also builds every compressed range log. RTKLIB's convbin decodes the same
// file in the same run (`-r nov` with a start time in the future: it decodes
// every log and writes nothing), and the ratio is printed.
//
// Counters: bytes_per_second; x_wire, the multiple of the board link
// (92,160 B/s); x_convbin, convbin's seconds over ours; allocs_per_frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "AllocationCount.h"
#include "GNSSFrames.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_RANGECMPB.h"
#include "ReferenceDecoders.h"

namespace {

using namespace Vandra_Module;

constexpr double kWire = 92160.0;
constexpr size_t kReadChunk = 4096;  // what one read from the board's port hands over at most

struct Input {
  std::string bytes;
  std::string path;  // the same bytes in a file, for convbin
};

const Input& HotInput() {
  static const Input input = [] {
    Input in;
    const char* root = std::getenv("STATION_TESTDATA");
    if (root == nullptr || *root == '\0') return in;
    static const char* const files[] = {
        "gavlab-novatel/MorePropak.GPS",     "gavlab-novatel/OnceEachAgain.GPS", "gavlab-novatel/OneEach.GPS",
        "gavlab-novatel/ParsingData.GPS",    "gavlab-novatel/ParsingData2.GPS",  "gavlab-novatel/PropakWithGlonass.GPS",
        "gavlab-novatel/test1_rcvr1.dat",    "gavlab-novatel/test1_rcvr2.dat",   "gavlab-novatel/test2_rcvr1.dat",
        "gavlab-novatel/test2_rcvr2.dat",    "rtklib/oem3_20090410.gps",         "rtklib/oemv_200911218.gps"};
    std::string once;
    for (const char* f : files) {
      std::ifstream file(std::string(root) + "/" + f, std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      once += text.str();
    }
    for (int i = 0; i < 12; ++i) in.bytes += once;
    char pattern[] = "/tmp/bench-hot-road-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
      close(fd);
      in.path = pattern;
      std::ofstream(in.path, std::ios::binary) << in.bytes;
      std::atexit([] { std::remove(HotInput().path.c_str()); });
    }
    return in;
  }();
  return input;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Mean wall time of convbin's decode pass over the file.
double ConvbinSeconds(const std::string& convbin, const std::string& input, int runs) {
  // convbin removes the output files it left empty, so it must never be
  // given /dev/null: it writes into a folder of its own instead.
  std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/hot-convbin.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return 0;
  const std::string output = folder + "/decode.obs";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    station_test::RunProgram({convbin, "-r", "nov", "-ts", "2030/01/01", "00:00:00", "-d", folder, "-o", output, input});
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start) / runs;
  std::filesystem::remove_all(folder);
  return seconds;
}

// Counts frames; decodes the compressed range logs when asked.
struct Sink {
  bool decodeRanges;
  long long frames = 0;
  long long satellites = 0;
  template <typename Frame>
  void operator()(Frame&) {
    ++frames;
  }
  void operator()(GNSS_NovatelMessage& frame) {
    ++frames;
    if (decodeRanges && frame.messageType.type == GNSS_Message_Type::Novatel && frame.length > 0 &&
        (static_cast<unsigned char>(frame.raw[4]) | static_cast<unsigned char>(frame.raw[5]) << 8) == 140) {
      GNSS_RANGECMPB ranges(frame);
      satellites += static_cast<long long>(ranges.Satellites.size());
    }
  }
};

void HotRoad(benchmark::State& state, bool decodeRanges) {
  GNSS_Message_Type::Init();
  const Input& input = HotInput();
  if (input.bytes.empty()) {
    state.SkipWithError("captures not found: set STATION_TESTDATA");
    return;
  }
  double seconds = 0;
  long long frames = 0, allocations = 0, satellites = 0;
  for (auto _ : state) {
    GNSS_FrameDispatch dispatch;
    Sink sink{decodeRanges};
    const long long before = station_bench::Allocations();
    const auto start = std::chrono::steady_clock::now();
    const char* data = input.bytes.data();
    for (size_t at = 0; at < input.bytes.size(); at += kReadChunk) {
      const size_t n = std::min(kReadChunk, input.bytes.size() - at);
      dispatch.add(data + at, n, GNSS_FrameDispatch::AllData, sink);
    }
    seconds += Seconds(std::chrono::steady_clock::now() - start);
    allocations += station_bench::Allocations() - before;
    frames += sink.frames;
    satellites += sink.satellites;
    benchmark::DoNotOptimize(sink.frames);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double ours = seconds / iterations;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.bytes.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) / iterations);
  if (decodeRanges) state.counters["satellites"] = benchmark::Counter(static_cast<double>(satellites) / iterations);
  state.counters["allocs_per_frame"] =
      benchmark::Counter(frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0);
  state.counters["x_wire"] = benchmark::Counter(static_cast<double>(input.bytes.size()) / ours / kWire);
  const std::string convbin = station_test::FindProgram("convbin");
  if (!convbin.empty() && !input.path.empty()) {
    // As many runs as the measurement deserves: one in a smoke run.
    const double theirs = ConvbinSeconds(convbin, input.path, state.iterations() >= 5 ? 5 : 1);
    state.counters["convbin_ms"] = benchmark::Counter(theirs * 1e3);
    state.counters["x_convbin"] = benchmark::Counter(theirs / ours);
  }
}

}  // namespace

BENCHMARK_CAPTURE(HotRoad, framing, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HotRoad, framing_and_decoding, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
