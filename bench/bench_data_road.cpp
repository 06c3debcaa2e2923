// The whole data road with every output on (tests/support/station/DataRoad.h): the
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
// The station as it runs (StationIdle, StationFullRate, Str2strFullRate):
// the release stationd started by tools/run-station (its sandbox, system
// root, board and panel simulators; port offset 130 for the forwarders),
// measured from outside through /proc: the CPU time of the process and all
// its threads (and of children it reaped) over the window, as a share of
// one core, and its peak resident memory (VmHWM). Idle is the board at its
// own pace with every output off. Full rate is the board at --period-scale
// with every output on: five data channels (TCP servers with a reader
// each), five NTRIP uploads to the station's caster with a client on each
// mount point, MQTT to a mosquitto broker and five recording channels
// pushing each closed file to a pyftpdlib server. Channels, uploads and
// recording channels are set over REST; the broker's and FTP server's
// places, which the REST API does not take, are written into the shared
// configuration record as the web side does (shmdump --set). The peers run
// in the station's network namespace. Str2strFullRate relays the same board
// stream (the logs the station asked for, at the same scale) with RTKLIB's
// str2str to five TCP servers and five NTRIP server uploads: Debian's
// str2str takes three outputs, so five processes, the first reading the
// board and feeding the others through TCP servers of their own, are
// measured together. With repetitions
// (--benchmark_repetitions=5) the medians and the ratios are printed at
// the end.
//
// Options before the benchmark's own: --window=S seconds measured (10);
// --period-scale=F the board's log periods at full rate (0.08, about
// 92 kB a second with the station's logs);
// --file-seconds=N the recording channels' file length at full rate (10);
// --perf=FILE records the full-rate station with perf (call graphs) into
// FILE during the window (its cost then counts in the figures).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "BoardSimulator.h"
#include "DataRoad.h"
#include "FtpTestServer.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "PeerProgram.h"
#include "ReferenceDecoders.h"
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
  // A caster client asks once its mount point is online (before, it would
  // read the source table and ask again only 10 s later).
  Vandra::AsyncStream::RunUntil([&] {
    for (const auto& upload : road.uploads)
      if (upload->Enable && upload->Port == peers.casterPort && !upload->client.logined) return false;
    return true;
  }, 30);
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

// ---- The station as it runs ----

namespace {

constexpr int kPortOffset = 130;  // this benchmark's forwarders on the host: 6060 + 130 and so on
double g_periodScale = 0.08;  // about the link's full rate with every output on
int g_fileSeconds = 10;
std::string g_perfOut;
// The board's log commands of the last full-rate station run, for str2str.
std::vector<std::string> g_boardLogs;
// Each run's figures, by benchmark name, for the medians and ratios at the end.
std::map<std::string, std::vector<double>> g_cpu, g_rss, g_rate;

std::string Build() { return BENCH_BINARY_DIR; }
std::string Source() { return BENCH_SOURCE_DIR; }

// A child with standard input from a pipe kept open (some peers end when
// it closes) or /dev/null, its output to a file; the benchmark ends it.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, bool openInput = false,
            const std::vector<std::string>& env = {}) {
  int input[2] = {-1, -1};
  if (openInput && pipe2(input, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int o = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(openInput ? input[0] : null, 0);
    dup2(o, 1);
    dup2(o, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (openInput) ::close(input[0]);  // the write end stays open (close-on-exec) until this process ends
  return pid;
}

void End(pid_t pid, int signal = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
}

// Children ended at the end of a run, in reverse order of their start.
struct Children {
  std::vector<std::pair<pid_t, int>> list;  // pid, signal that ends it
  void Add(pid_t pid, int signal = SIGTERM) { list.emplace_back(pid, signal); }
  ~Children() {
    for (auto it = list.rbegin(); it != list.rend(); ++it) End(it->first, it->second);
  }
};

// The fields of /proc/PID/stat after the command's name; [0] is the state.
std::vector<std::string> StatFields(const std::string& path, std::string* comm = nullptr) {
  const std::string text = ReadFileBytes(path);
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  if (comm != nullptr) *comm = text.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  std::istringstream in(text.substr(close + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// Every process under `root` (this machine's numbering) whose name is `comm`.
std::vector<pid_t> Descendants(pid_t root, const std::string& comm) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid: parent, name
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::string name;
      const std::vector<std::string> f = StatFields("/proc/" + std::string(e->d_name) + "/stat", &name);
      if (f.size() > 1) all[pid] = {std::atoi(f[1].c_str()), name};
    }
    closedir(d);
  }
  std::vector<pid_t> found;
  for (const auto& p : all) {
    for (pid_t up = p.second.first; up > 1; up = all.count(up) ? all[up].first : 0) {
      if (up != root) continue;
      if (p.second.second == comm) found.push_back(p.first);
      break;
    }
  }
  return found;
}

double Ticks(const std::vector<std::string>& f, bool children) {
  // utime, stime, cutime, cstime are fields 14 to 17 of the whole line.
  if (f.size() < 15) return 0;
  double t = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  if (children) t += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
  return t / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of a process (all its threads), of the children it reaped
// (the shell lines it runs), and of each thread.
struct CpuSample {
  double total = 0, children = 0;
  std::map<std::string, double> threads;  // "name tid"
};

CpuSample SampleCpu(pid_t pid) {
  CpuSample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::vector<std::string> f = StatFields(dir + "/stat");
  s.total = Ticks(f, false);
  s.children = Ticks(f, true) - s.total;
  if (DIR* d = opendir((dir + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      const std::vector<std::string> f = StatFields(dir + "/task/" + e->d_name + "/stat", &name);
      s.threads[name + " " + e->d_name] = Ticks(f, false);
    }
    closedir(d);
  }
  return s;
}

// A number from /proc/PID/status or /proc/PID/io ("VmHWM:", "wchar:").
double ProcValue(pid_t pid, const std::string& file, const std::string& key) {
  const std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/" + file);
  const std::size_t at = text.find("\n" + key);
  const std::size_t from = at == std::string::npos ? (text.rfind(key, 0) == 0 ? 0 : std::string::npos) : at + 1;
  return from == std::string::npos ? -1 : std::atof(text.c_str() + from + key.size());
}

// What one window showed of the measured processes.
struct Window {
  double cpuPct = 0, childrenPct = 0, rssMB = 0, boardBytesPerS = 0;
  std::size_t threadCount = 0;
  std::vector<std::pair<double, std::string>> threads;  // CPU share, "name tid", biggest first
};

Window Measure(const std::vector<pid_t>& measured, pid_t board) {
  std::vector<CpuSample> before;
  for (pid_t p : measured) before.push_back(SampleCpu(p));
  const double board0 = ProcValue(board, "io", "wchar:");
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_window));
  Window w;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  w.boardBytesPerS = (ProcValue(board, "io", "wchar:") - board0) / seconds;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const CpuSample after = SampleCpu(measured[i]);
    w.cpuPct += 100.0 * (after.total - before[i].total) / seconds;
    w.childrenPct += 100.0 * (after.children - before[i].children) / seconds;
    w.threadCount += after.threads.size();
    for (const auto& t : after.threads) {
      const auto b = before[i].threads.find(t.first);
      const double share = 100.0 * (t.second - (b != before[i].threads.end() ? b->second : 0.0)) / seconds;
      w.threads.emplace_back(share, (measured.size() > 1 ? std::to_string(i + 1) + ": " : "") + t.first);
    }
    w.rssMB += ProcValue(measured[i], "status", "VmHWM:") / 1024.0;
  }
  std::sort(w.threads.rbegin(), w.threads.rend());
  return w;
}

void Report(benchmark::State& state, const std::string& name, const Window& w) {
  state.counters["cpu_pct_of_core"] = benchmark::Counter(w.cpuPct);
  state.counters["peak_rss_MB"] = benchmark::Counter(w.rssMB);
  state.counters["children_cpu_pct"] = benchmark::Counter(w.childrenPct);
  state.counters["threads"] = benchmark::Counter(static_cast<double>(w.threadCount));
  state.counters["board_bytes_per_s"] = benchmark::Counter(w.boardBytesPerS);
  state.counters["cpu_pct_at_link_rate"] =
      benchmark::Counter(w.boardBytesPerS > 0 ? w.cpuPct * kFullRate / w.boardBytesPerS : 0);
  g_cpu[name].push_back(w.cpuPct);
  g_rss[name].push_back(w.rssMB);
  g_rate[name].push_back(w.boardBytesPerS);
  std::fprintf(stderr,
               "%s: %.3f %% of a core (and %.3f %% in the children it reaped), %.1f MB peak, %.0f board bytes/s; "
               "%zu threads, those that ran:\n",
               name.c_str(), w.cpuPct, w.childrenPct, w.rssMB, w.boardBytesPerS, w.threadCount);
  for (const auto& t : w.threads)
    if (t.first > 0) std::fprintf(stderr, "  %7.3f %%  %s\n", t.first, t.second.c_str());
}

// Why the station cannot run here, or "".
std::string Missing(const std::vector<std::string>& programs) {
#ifndef NDEBUG
  return "this is not a release build: tools/bench builds the release stationd this measures";
#endif
  for (const char* built : {"src/main/stationd", "tools/board_simulator/board_simulator",
                            "tools/panel_simulator/panel_simulator", "tools/shmdump/shmdump",
                            "tools/station_defaults/station_defaults"})
    if (access((Build() + "/" + built).c_str(), X_OK) != 0) return Build() + "/" + built + " is not built";
  for (const std::string& p : programs)
    if (access(p.c_str(), X_OK) != 0) return p + " is not installed";
  std::vector<std::string> probe = {"/usr/bin/unshare"};
  if (getuid() != 0) probe.insert(probe.end(), {"--user", "--map-root-user"});
  probe.insert(probe.end(), {"--mount", "--net", "--ipc", "--pid", "--fork", "/bin/true"});
  if (RunProgram(probe) != 0) return "no rights for the sandbox's namespaces (unshare failed)";
  return "";
}

// A program in the network and mount namespaces of `inside` (a process of
// the sandbox).
std::vector<std::string> Inside(pid_t inside, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/nsenter", "--target", std::to_string(inside)};
  if (getuid() != 0) argv.insert(argv.end(), {"--user", "--preserve-credentials"});
  argv.insert(argv.end(), {"--net", "--mount", "--"});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// Readers of five TCP servers and clients of five caster mount points,
// RTKLIB's str2str writing to /dev/null, inside the namespace of `inside`;
// they reconnect until their server is there.
void AttachConsumers(Children& children, pid_t inside, const std::vector<std::string>& mounts) {
  for (int i = 0; i < 5; ++i)
    children.Add(Spawn(Inside(inside, {"/usr/bin/str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(50001 + i),
                                       "-out", "file:///dev/null", "-r", "1000"}),
                       ""),
                 SIGINT);
  for (const std::string& m : mounts)
    children.Add(Spawn(Inside(inside, {"/usr/bin/str2str", "-in", "ntrip://station:station@127.0.0.1:25001/" + m,
                                       "-out", "file:///dev/null", "-r", "1000"}),
                       ""),
                 SIGINT);
}

const std::vector<std::string> kMounts = {"BENCH1", "BENCH2", "BENCH3", "BENCH4", "BENCH5"};

void Station(benchmark::State& state, bool full) {
  const std::string why = Missing({"/usr/bin/str2str", "/usr/sbin/mosquitto", "/usr/bin/mosquitto_passwd",
                                   "/usr/bin/python3", "/usr/bin/curl", "/usr/bin/socat", "/usr/bin/nsenter"});
  if (!why.empty()) return state.SkipWithError(why.c_str());
  const std::string name = full ? "station_full_rate" : "station_idle";
  for (auto _ : state) {
    TempDir dir("bench-station");
    Children children;
    const std::string root = dir.file("root"), stateFile = dir.file("state");
    std::vector<std::string> run = {Source() + "/tools/run-station", Build(), "--port-offset",
                                    std::to_string(kPortOffset), "--root", root, "--state", stateFile};
    if (full) run.insert(run.end(), {"--period-scale", std::to_string(g_periodScale)});
    run.insert(run.end(), {"--", "-q"});
    // The start's countdown (the web application's 30 s) shortened: it
    // only delays the start.
    const pid_t station = Spawn(run, dir.file("run.out"), false, {"STATIOND_TEST_SECOND_MS=20"});
    children.Add(station);
    const std::string port = std::to_string(6060 + kPortOffset);
    const std::string curl = "/usr/bin/curl";
    auto code = [&](const std::string& path) {
      RunProgram({curl, "-s", "-o", "/dev/null", "-m", "5", "-w", "%{http_code}", "http://127.0.0.1:" + port + path},
                 "", dir.file("code"));
      return ReadFileBytes(dir.file("code"));
    };
    if (!WaitFor([&] { return code("/T820ProAPI/Test") != "000" && !code("/T820ProAPI/Test").empty(); }, 180))
      return state.SkipWithError(("the station did not answer on " + port + ":\n" + ReadFileBytes(dir.file("run.out"))).c_str());
    RunProgram({Source() + "/tools/run-station", "--key", "--state", stateFile}, "", dir.file("key"));
    std::string key = ReadFileBytes(dir.file("key"));
    while (!key.empty() && key.back() == '\n') key.pop_back();
    std::string failed;
    auto rest = [&](const std::string& path, const std::string& body) {
      RunProgram({curl, "-s", "-m", "20", "-o", dir.file("reply"), "-w", "%{http_code}", "-H", "Authorization: Bearer " + key,
                  "-H", "Content-Type: application/json", "--data-binary", body,
                  "http://127.0.0.1:" + port + "/T820ProAPI/" + path},
                 "", dir.file("code"));
      const std::string reply = ReadFileBytes(dir.file("reply"));
      if (ReadFileBytes(dir.file("code")) != "200" || reply.find("false") != std::string::npos)
        failed += path + " " + body + ": " + ReadFileBytes(dir.file("code")) + " " + reply + "\n";
    };
    auto shm = [&](const std::vector<std::string>& fields) {
      std::vector<std::string> argv = {Source() + "/tools/run-station", "--shmdump", "--state", stateFile, "--set", "config"};
      argv.insert(argv.end(), fields.begin(), fields.end());
      if (RunProgram(argv) != 0) failed += "shmdump --set " + fields.front() + "\n";
    };
    std::string line = ReadFileBytes(stateFile);
    const std::size_t at = line.find("pid=");
    const pid_t sandbox = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 4);
    const std::vector<pid_t> stationd = Descendants(sandbox, "stationd");
    const std::vector<pid_t> board = Descendants(sandbox, "board_simulator");
    if (sandbox <= 0 || stationd.size() != 1 || board.size() != 1)
      return state.SkipWithError("the station's or the board's process was not found in the sandbox");

    if (!full) {
      // Every output of the run's settings off: five channels, upload 1, the caster.
      for (int i = 1; i <= 5; ++i)
        rest("TCPTransmission/Set", "{\"Index\":" + std::to_string(i) + ",\"Enable\":false,\"Mode\":1,\"Host\":\"127.0.0.1\",\"Port\":" +
                                        std::to_string(50000 + i) + "}");
      rest("NtripServer/Set", R"({"Index":1,"Enable":false,"Host":"127.0.0.1","Port":25001,"Version":1,"MountPoint":"RTCM3","Username":"station"})");
      shm({"NtripCasterUsr[0].ClientEnable=0"});
    } else {
      // The peers the station reaches: mosquitto and the FTP server, in its namespace.
      const std::string mqttPort = std::to_string(1883 + kPortOffset), ftpPort = std::to_string(2121 + kPortOffset);
      RunProgram({"/usr/bin/mosquitto_passwd", "-b", "-c", dir.file("passwd"), "station", "s3cret"});
      {
        const passwd* me = getpwuid(getuid());
        std::ofstream conf(dir.file("mosquitto.conf"));
        conf << "listener " << mqttPort << " 127.0.0.1\nallow_anonymous false\npassword_file " << dir.file("passwd")
             << "\npersistence false\n";
        if (me != nullptr) conf << "user " << me->pw_name << "\n";
      }
      children.Add(Spawn(Inside(sandbox, {"/usr/sbin/mosquitto", "-c", dir.file("mosquitto.conf")}), dir.file("broker.out")));
      mkdir(dir.file("ftp").c_str(), 0700);
      children.Add(Spawn(Inside(sandbox, {"/usr/bin/python3", Source() + "/tests/support/peers/ftp_test_server.py", "--home",
                                          dir.file("ftp"), "--user", "station", "--password", "secret", "--commands",
                                          dir.file("ftp.log"), "--port", ftpPort}),
                         dir.file("ftp.out"), true));
      // Five TCP servers of four stream kinds, five uploads of both
      // protocol versions to the station's caster, five recording channels.
      const std::vector<std::string> streams = {
          R"("DataStreamType":"RTCM3","Msm":4,"MsmInterval":1,"EpochInterval":5,"BaseInterval":10)",
          R"("DataStreamType":"RTCM3","Msm":7,"MsmInterval":1,"EpochInterval":5,"BaseInterval":10)",
          R"("DataStreamType":"DWX","RangecmpInterval":1,"RawEpochInterval":5)",
          R"("DataStreamType":"NMEA","GPGGA":1,"GPZDA":1)",
          R"("DataStreamType":"RTCM3","Msm":4,"MsmInterval":2,"EpochInterval":10,"BaseInterval":60)"};
      for (int i = 1; i <= 5; ++i)
        rest("TCPTransmission/Set", "{\"Index\":" + std::to_string(i) + ",\"Enable\":true,\"Mode\":1,\"Host\":\"127.0.0.1\",\"Port\":" +
                                        std::to_string(50000 + i) + "," + streams[i - 1] + "}");
      for (int i = 1; i <= 5; ++i)
        rest("NtripServer/Set", "{\"Index\":" + std::to_string(i) +
                                    ",\"Enable\":true,\"Host\":\"127.0.0.1\",\"Port\":25001,\"Version\":" + std::to_string(1 + i % 2) +
                                    ",\"MountPoint\":\"" + kMounts[i - 1] + "\",\"Username\":\"station\",\"Password\":\"station\"," +
                                    (i % 2 == 0 ? streams[1] : streams[0]) + "}");
      for (int i = 1; i <= 5; ++i)
        rest("DataRecord/Set", "{\"Index\":" + std::to_string(i) + ",\"Enable\":true,\"RecordName\":\"bench" + std::to_string(i) +
                                   "\",\"fileType\":7,\"MaxSize_MB\":100,\"schedule\":{\"scheduleType\":0,\"File_Interval\":" +
                                   std::to_string(g_fileSeconds) +
                                   ",\"startTime\":0,\"duration_s\":0,\"startTime_in_day_s\":0}," + streams[0] + "}");
      shm({"MQTTEnable=1", "MQTTHost=127.0.0.1", "MQTTPort=" + mqttPort, "MQTTClientID=BENCH01", "MQTTUsername=station",
           "MQTTPassword=s3cret"});
      for (int i = 0; i < 5; ++i) {
        const std::string r = "RecUsr[" + std::to_string(i) + "].RecPushConfig.";
        shm({r + "Enable=1", r + "FtpServerAddr=127.0.0.1", r + "FtpServerPort=" + ftpPort, r + "UsrName=station",
             r + "PassWord=secret", r + "RemotePath=/rec" + std::to_string(i + 1)});
      }
      AttachConsumers(children, sandbox, kMounts);
      // Warm: every recording channel has pushed a file.
      WaitFor([&] {
        const std::string log = ReadFileBytes(dir.file("ftp.log"));
        for (int i = 1; i <= 5; ++i)
          if (log.find("STOR /rec" + std::to_string(i) + "/") == std::string::npos) return false;
        return true;
      }, 3.0 * g_fileSeconds + 30);
    }
    if (!failed.empty()) return state.SkipWithError(("settings refused:\n" + failed).c_str());
    // The start's housekeeping over and the settings taken.
    std::this_thread::sleep_for(std::chrono::seconds(10));

    pid_t perf = -1;
    if (full && !g_perfOut.empty())
      perf = Spawn({"perf", "record", "-F", "499", "--call-graph", "dwarf,16384", "-o", g_perfOut, "-p", std::to_string(stationd[0])}, dir.file("perf.out"));
    const Window w = Measure(stationd, board[0]);
    End(perf, SIGINT);
    state.SetIterationTime(g_window);
    if (full) {
      // What was really on: connected channels' clients and uploads, and
      // files the FTP server took.
      auto connected = [&](const std::string& path) {
        RunProgram({curl, "-s", "-m", "20", "-H", "Authorization: Bearer " + key, "http://127.0.0.1:" + port + "/T820ProAPI/" + path},
                   "", dir.file("reply"));
        const std::string reply = ReadFileBytes(dir.file("reply"));
        int n = 0;
        for (std::size_t at = reply.find("\"isConnected\" : true"); at != std::string::npos; at = reply.find("\"isConnected\" : true", at + 1)) ++n;
        return n;
      };
      // The data channels are servers: their readers are the connections
      // established on their ports in the station's namespace.
      int readers = 0;
      const std::string net = "/proc/" + std::to_string(stationd[0]) + "/net/";
      for (const std::string& l : SplitLines(ReadFileBytes(net + "tcp") + ReadFileBytes(net + "tcp6"), "\n")) {
        unsigned local = 0, tcpState = 0;
        if (std::sscanf(l.c_str(), " %*d: %*x:%x %*x:%*x %x", &local, &tcpState) == 2 && tcpState == 1 && local >= 50001 &&
            local <= 50005)
          ++readers;
      }
      state.counters["channel_readers"] = benchmark::Counter(readers);
      state.counters["uploads_connected"] = benchmark::Counter(connected("NtripServer/Get"));
      const std::string ftpLog = ReadFileBytes(dir.file("ftp.log"));
      int stored = 0;
      for (std::size_t at = ftpLog.find("STOR "); at != std::string::npos; at = ftpLog.find("STOR ", at + 1)) ++stored;
      state.counters["files_pushed"] = benchmark::Counter(stored);
    }
    Report(state, name, w);
    if (full) {
      // The logs the board was left with, in order, for str2str's run.
      std::vector<std::string> logs;
      for (const std::string& l : SplitLines(ReadFileBytes(root + "/var/board.log"), "\n")) {
        const std::size_t cmd = l.find(" CMD ");
        if (cmd == std::string::npos) continue;
        const std::string text = l.substr(cmd + 5);
        std::istringstream words(text);
        std::string verb, com, log;
        words >> verb >> com >> log;
        if (verb == "unlogall")
          logs.erase(std::remove_if(logs.begin(), logs.end(),
                                    [&](const std::string& k) { return k.rfind("log " + com + " ", 0) == 0; }),
                     logs.end());
        if (verb != "log" && verb != "unlog") continue;
        logs.erase(std::remove_if(logs.begin(), logs.end(),
                                  [&](const std::string& k) { return k.find(" " + log + " ") != std::string::npos; }),
                   logs.end());
        if (verb == "log" && com == "COM2" && log != "version") logs.push_back(text);
      }
      g_boardLogs = logs;
    }
  }
}

void StationIdle(benchmark::State& state) { Station(state, false); }
void StationFullRate(benchmark::State& state) { Station(state, true); }

// The logs the station asks for with every output on, when no station
// run of this process said which.
const std::vector<std::string> kFullRateLogs = {
    "log COM2 RTCM1005B ontime 1.00",  "log COM2 RTCM1007B ontime 1.00",  "log COM2 RTCM1019B ontime 1.00",
    "log COM2 RTCM1020B ontime 1.00",  "log COM2 RTCM1033B ontime 1.00",  "log COM2 RTCM1042B ontime 1.00",
    "log COM2 RTCM1044B ontime 1.00",  "log COM2 RTCM1045B ontime 1.00",  "log COM2 RTCM1046B ontime 1.00",
    "log COM2 RTCM1074B ontime 1.00",  "log COM2 RTCM1084B ontime 1.00",  "log COM2 RTCM1094B ontime 1.00",
    "log COM2 RTCM1124B ontime 1.00",  "log COM2 RTCM1230B ontime 1.00",  "log COM2 RANGECMPB ontime 1.00",
    "log COM2 RAWEPHEMB ontime 1.00",  "log COM2 PSRPOSB ontime 0.50",    "log COM2 PSRDOPB ontime 1.00",
    "log COM2 GPGGA ontime 1.00",      "log COM2 GPZDA ontime 1.00",      "log COM2 BESTXYZB ontime 1.00",
    "log COM2 M925B ontime 1.00",      "log COM2 GLORAWEPHEMB ontime 1.00", "log COM2 GALEPHEMERISB ontime 1.00",
    "log COM2 BD2RAWEPHEMB ontime 1.00", "log COM2 QZSSRAWEPHEMB ontime 1.00"};

void Str2strFullRate(benchmark::State& state) {
  const std::string why = Missing({"/usr/bin/str2str", "/usr/bin/python3", "/usr/bin/nsenter"});
  if (!why.empty()) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    TempDir dir("bench-str2str");
    Children children;
    const std::string root = dir.file("root");
    mkdir(root.c_str(), 0700);
    const std::string wrapper = dir.file("board");
    {
      std::ofstream w(wrapper);
      w << "#!/bin/sh\nexec '" << Build() << "/tools/board_simulator/board_simulator' --period-scale " << g_periodScale
        << " \"$@\"\n";
    }
    chmod(wrapper.c_str(), 0755);
    const pid_t sandbox = Spawn({Source() + "/tests/sandbox/run-in-sandbox", "--root", root, "--board", wrapper, "--",
                                 "sleep", "2147483647"},
                                dir.file("sandbox.out"));
    children.Add(sandbox);
    std::vector<pid_t> board;
    // The command (sleep) starts once the board's port is linked.
    struct stat link {};
    if (!WaitFor([&] { return (board = Descendants(sandbox, "board_simulator")).size() == 1 &&
                              lstat((root + "/dev/ttyS3").c_str(), &link) == 0; }, 60))
      return state.SkipWithError(("the sandbox with the board did not start:\n" + ReadFileBytes(dir.file("sandbox.out"))).c_str());
    char target[256] = {};
    const ssize_t n = readlink((root + "/dev/ttyS3").c_str(), target, sizeof target - 1);
    const std::string pty = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    if (pty.rfind("/dev/", 0) != 0) return state.SkipWithError(("the board's port was not found: " + pty).c_str());
    {
      std::ofstream c(dir.file("commands"));
      for (const std::string& l : g_boardLogs.empty() ? kFullRateLogs : g_boardLogs) c << l << "\r\n";
    }
    // The caster the uploads go to: it takes every source and drops what comes.
    const char* caster =
        "import socket,threading\n"
        "def serve(c):\n"
        "  head=b''\n"
        "  while b'\\r\\n\\r\\n' not in head:\n"
        "    d=c.recv(4096)\n"
        "    if not d: return\n"
        "    head+=d\n"
        "  c.sendall(b'ICY 200 OK\\r\\n\\r\\n')\n"
        "  while c.recv(65536): pass\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('127.0.0.1',25001)); s.listen(16)\n"
        "while True: threading.Thread(target=serve,args=(s.accept()[0],),daemon=True).start()\n";
    const pid_t inside = board[0];
    children.Add(Spawn(Inside(inside, {"/usr/bin/python3", "-c", caster}), dir.file("caster.out")));
    // This str2str takes three outputs (a fourth crashes it): the first
    // relays the board to a TCP server and two others, which each serve
    // two and feed one more.
    auto ntrips = [](const std::string& m) { return "ntrips://:station@127.0.0.1:25001/" + m; };
    const std::vector<std::vector<std::string>> relays = {
        {"-in", "serial://" + pty.substr(5) + ":921600", "-c", dir.file("commands"), "-out", "tcpsvr://:50001", "-out",
         "tcpsvr://:50011", "-out", "tcpsvr://:50012"},
        {"-in", "tcpcli://127.0.0.1:50011", "-out", "tcpsvr://:50002", "-out", "tcpsvr://:50003", "-out", "tcpsvr://:50013"},
        {"-in", "tcpcli://127.0.0.1:50012", "-out", "tcpsvr://:50004", "-out", "tcpsvr://:50005", "-out", "tcpsvr://:50014"},
        {"-in", "tcpcli://127.0.0.1:50013", "-out", ntrips(kMounts[0]), "-out", ntrips(kMounts[1]), "-out", ntrips(kMounts[2])},
        {"-in", "tcpcli://127.0.0.1:50014", "-out", ntrips(kMounts[3]), "-out", ntrips(kMounts[4])}};
    std::vector<pid_t> measured;
    for (std::size_t i = 0; i < relays.size(); ++i) {
      std::vector<std::string> argv = {"/usr/bin/str2str"};
      argv.insert(argv.end(), relays[i].begin(), relays[i].end());
      argv.insert(argv.end(), {"-r", "1000"});
      // nsenter execs the program: the pid is str2str's.
      measured.push_back(Spawn(Inside(inside, argv), dir.file("str2str" + std::to_string(i) + ".out")));
      children.Add(measured.back(), SIGINT);
    }
    for (int i = 0; i < 5; ++i)
      children.Add(Spawn(Inside(inside, {"/usr/bin/str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(50001 + i),
                                         "-out", "file:///dev/null", "-r", "1000"}),
                         ""),
                   SIGINT);
    // Warm: the board sends, every output has its peer.
    const double sent0 = ProcValue(board[0], "io", "wchar:");
    WaitFor([&] { return ProcValue(board[0], "io", "wchar:") > sent0 + 10000; }, 60);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (std::size_t i = 0; i < measured.size(); ++i)
      if (ProcValue(measured[i], "status", "VmHWM:") < 0) {
        int status = 0;
        waitpid(measured[i], &status, WNOHANG);
        return state.SkipWithError(("str2str " + std::to_string(i) + " ended (status " + std::to_string(status) + "):\n" +
                                    ReadFileBytes(dir.file("str2str" + std::to_string(i) + ".out")))
                                       .c_str());
      }
    const Window w = Measure(measured, board[0]);
    state.SetIterationTime(g_window);
    Report(state, "str2str_full_rate", w);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintMedians() {
  if (g_cpu.empty()) return;
  std::printf("\nThe station as it runs, medians of %zu run(s) each:\n", g_cpu.begin()->second.size());
  for (const auto& r : g_cpu)
    std::printf("  %-18s %7.3f %% of a core  %6.1f MB peak RSS  %8.0f board bytes/s\n", r.first.c_str(),
                Median(r.second), Median(g_rss[r.first]), Median(g_rate[r.first]));
  if (g_cpu.count("station_full_rate") && g_cpu.count("str2str_full_rate")) {
    const double cpu = Median(g_cpu["str2str_full_rate"]), rss = Median(g_rss["str2str_full_rate"]);
    std::printf("  station / str2str at full rate: CPU %.2f, peak RSS %.2f\n",
                cpu > 0 ? Median(g_cpu["station_full_rate"]) / cpu : 0, rss > 0 ? Median(g_rss["station_full_rate"]) / rss : 0);
  }
}

}  // namespace

BENCHMARK(StationIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(StationFullRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Str2strFullRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--window=", 9) == 0)
      g_window = std::atof(argv[i] + 9);
    else if (std::strncmp(argv[i], "--period-scale=", 15) == 0)
      g_periodScale = std::atof(argv[i] + 15);
    else if (std::strncmp(argv[i], "--file-seconds=", 15) == 0)
      g_fileSeconds = std::atoi(argv[i] + 15);
    else if (std::strncmp(argv[i], "--perf=", 7) == 0)
      g_perfOut = argv[i] + 7;
    else
      args.push_back(argv[i]);
  }
  setenv("STATION_BINARY_DIR", BENCH_BINARY_DIR, 0);
  setenv("STATION_SOURCE_DIR", BENCH_SOURCE_DIR, 0);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  PrintMedians();
  benchmark::Shutdown();
  return 0;
}
