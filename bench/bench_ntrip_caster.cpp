// One MSM source relayed to many loopback NTRIP clients: the station's
// caster (in this process, on its event loop) beside RTKLIB's str2str as a
// caster (ntripc output), fed the same epochs in one run. The clients live
// in a forked process that checks every byte; the source is this process.
//
// Counters: cpu_ns_per_byte, the caster's CPU time (user + system) per byte
// delivered to the clients; rss_kb_per_client, resident memory added per
// connected client; clients_whole, the clients that received the stream
// byte for byte (all of them, or the run is wrong). Arguments: clients,
// epochs (sent every 10 ms).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GNSSFrames.h"
#include "NetPeer.h"
#include "NtripCaster.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Module_Config.h"

namespace {

using namespace station_test;

std::string Epoch(int n) {
  std::string out;
  for (int type : {1077, 1087, 1097, 1127}) {
    std::string payload = RTCM3Payload(type, 380);
    payload[5] = static_cast<char>(n);
    out += RTCM3Frame(payload);
  }
  return out;
}

void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

int ConnectTo(int port) {
  sockaddr_storage addr{};
  const socklen_t len = MakeAddress("127.0.0.1", port, addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The clients, in a child: connect, log in, say "R" on the pipe once all are
// in, read until each has the whole stream (or 60 s pass), then write how
// many got it byte for byte.
void ClientFarm(int port, int count, const std::string& stream, int report) {
  RaiseDescriptorLimit();
  std::vector<int> fds;
  std::vector<std::string> got(static_cast<size_t>(count));
  std::vector<bool> answered(static_cast<size_t>(count), false);
  std::vector<bool> done(static_cast<size_t>(count), false);
  const int ep = epoll_create1(0);
  for (int i = 0; i < count; ++i) {
    int fd = -1;
    for (int tries = 0; tries < 200 && fd < 0; ++tries) {
      fd = ConnectTo(port);
      if (fd < 0) usleep(10000);
    }
    const std::string request = "GET /MSM HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n\r\n";
    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      _exit(2);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  const std::string ok = "ICY 200 OK\r\n";
  int ready = 0;
  int whole = 0;
  bool said_ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<epoll_event> events(256);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline && whole < count) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < n; ++e) {
      const size_t i = events[static_cast<size_t>(e)].data.u32;
      for (;;) {
        const ssize_t r = ::recv(fds[i], buffer, sizeof buffer, 0);
        if (r <= 0) {
          if (r == 0) epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
          break;
        }
        got[i].append(buffer, static_cast<size_t>(r));
      }
      if (!answered[i] && got[i].size() >= ok.size()) {
        // str2str's answer may carry more lines than ours.
        const size_t end = got[i].find("\r\n") + 2;
        if (got[i].compare(0, 10, "ICY 200 OK") != 0) _exit(3);
        got[i].erase(0, end);
        answered[i] = true;
        ++ready;
      }
      if (answered[i] && !done[i] && got[i].size() >= stream.size()) {
        done[i] = true;
        whole += got[i] == stream ? 1 : 0;
      }
    }
    if (!said_ready && ready == count) {
      said_ready = true;
      if (write(report, "R", 1) != 1) _exit(4);
    }
  }
  const std::string line = std::to_string(whole) + "\n";
  if (write(report, line.data(), line.size()) < 0) _exit(5);
  _exit(0);
}

// Waits (running the caster's loop, which sleeps until it has work, when
// asked) until the pipe has a byte.
bool WaitPipe(int fd, bool runLoop, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, runLoop ? 0 : 10) > 0) return true;
    if (runLoop) Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(10);
  }
  return false;
}

std::string ReadLine(int fd) {
  std::string out;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
  return out;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after ')'.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

struct Run {
  int whole = 0;
  double cpu = 0;
  double rss_per_client = 0;
  bool ok = false;
};

// The shared part of both runs: clients in, epochs out, counts back.
template <typename Pump, typename Cpu, typename Rss>
Run Relay(int port, int clients, int epochs, int source, bool runLoop, Pump pump, Cpu cpu, Rss rss) {
  Run run;
  std::string stream;
  std::vector<std::string> parts;
  for (int e = 0; e < epochs; ++e) {
    parts.push_back(Epoch(e));
    stream += parts.back();
  }
  int pipefd[2];
  if (pipe(pipefd) != 0) return run;
  const double rssBefore = rss();
  const pid_t child = fork();
  if (child == 0) {
    ::close(pipefd[0]);
    ClientFarm(port, clients, stream, pipefd[1]);
  }
  ::close(pipefd[1]);
  if (!WaitPipe(pipefd[0], runLoop, 60)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ::close(pipefd[0]);
    return run;
  }
  char r = 0;
  if (::read(pipefd[0], &r, 1) != 1) r = 0;
  pump();
  run.rss_per_client = (rss() - rssBefore) / clients;
  // The source is a thread of its own, paced at one epoch per 10 ms; this
  // thread only runs the caster's loop (when it is ours).
  std::thread sender([&] {
    for (const std::string& part : parts) {
      size_t at = 0;
      while (at < part.size()) {
        const ssize_t n = ::send(source, part.data() + at, part.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const double cpuBefore = cpu();
  run.ok = WaitPipe(pipefd[0], runLoop, 60);
  run.cpu = cpu() - cpuBefore;
  sender.join();
  run.whole = run.ok ? std::stoi("0" + ReadLine(pipefd[0])) : 0;
  waitpid(child, nullptr, 0);
  ::close(pipefd[0]);
  return run;
}

void Report(benchmark::State& state, const Run& run, int clients, int epochs) {
  double bytes = 0;
  for (int e = 0; e < epochs; ++e) bytes += static_cast<double>(Epoch(e).size());
  bytes *= run.whole;
  state.counters["clients_whole"] = benchmark::Counter(run.whole);
  state.counters["clients"] = benchmark::Counter(clients);
  state.counters["cpu_ns_per_byte"] = benchmark::Counter(bytes > 0 ? run.cpu * 1e9 / bytes : 0);
  state.counters["rss_kb_per_client"] = benchmark::Counter(run.rss_per_client);
  if (!run.ok || run.whole != clients) state.SkipWithError("not every client received the stream whole");
}

// The loop thread's CPU time (the source thread is not the caster's work).
double LoopThreadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Station(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int epochs = static_cast<int>(state.range(1));
  Vandra::AsyncStream::Signal::Block();
  RaiseDescriptorLimit();
  char folder[] = "/tmp/bench-caster.XXXXXX";
  if (mkdtemp(folder) == nullptr) return state.SkipWithError("no temporary folder");
  Vandra::Module_Config::Dafault_Filename() = std::string(folder) + "/Config.json";
  for (auto _ : state) {
    Vandra_Module::NtripCaster caster;
    caster.Init();
    // The farm's clients all come from one address: the shares that keep a
    // few addresses from holding every place would refuse most of them.
    caster.clients_max = clients + 8;
    caster.client_address_max = clients + 8;
    caster.client_group_max = clients + 8;
    caster.Enable = true;
    caster.Port = FreePort();
    caster.Change();
    const int source = ConnectTo(caster.Port);
    const std::string login = "SOURCE  /MSM\r\nSource-Agent: NTRIP bench\r\n\r\n";
    ::send(source, login.data(), login.size(), MSG_NOSIGNAL);
    Vandra::AsyncStream::RunUntil([&] { return !caster.sock.sourceTable.list.empty(); }, 10);
    auto pump = [] { Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(0); };
    const Run run = Relay(caster.Port, clients, epochs, source, true, pump, LoopThreadCpu, [] { return RssKb(getpid()); });
    ::close(source);
    caster.Enable = false;
    caster.Change();
    Report(state, run, clients, epochs);
  }
  std::remove((std::string(folder) + "/Config.json").c_str());
  rmdir(folder);
  Vandra::Module_Config::Dafault_Filename().clear();
}

void Str2str(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int epochs = static_cast<int>(state.range(1));
  if (access("/usr/bin/str2str", X_OK) != 0) return state.SkipWithError("str2str (rtklib) not installed");
  for (auto _ : state) {
    const int in = FreePort();
    const int out = FreePort();
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/str2str", "str2str", "-in", ("tcpsvr://:" + std::to_string(in)).c_str(), "-out",
            ("ntripc://:" + std::to_string(out) + "/MSM").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int source = -1;
    for (int tries = 0; tries < 300 && source < 0; ++tries) {
      source = ConnectTo(in);
      if (source < 0) usleep(10000);
    }
    const Run run = Relay(out, clients, epochs, source, false, [] {}, [pid] { return ProcessCpuSeconds(pid); },
                          [pid] { return RssKb(pid); });
    ::close(source);
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    Report(state, run, clients, epochs);
  }
}

}  // namespace

BENCHMARK(Station)->Args({1000, 200})->Args({32, 200})->Args({4, 20})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Str2str)->Args({32, 200})->Args({4, 20})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
