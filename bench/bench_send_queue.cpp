// A client output's send queue, frame by frame, as a data channel or an
// upload feeds it: each frame queued with the moment it came, written to a
// connected loopback peer that reads as it goes (Live), or held for a peer
// that is away, the queue at its 1,000,000-byte cap dropping the oldest
// (Held). Reports heap allocations per frame (a frame of the board must not
// cost one) and the time per frame, the send's system call included.
// Argument: the frame's size in bytes.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "AllocationCount.h"
#include "NetPeer.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Signal.h"

namespace {

using station_bench::Allocations;

class Output : public Vandra::AsyncStream::TCPClient {
 public:
  Output() : IO("BenchOutput") {}
};

// Reads what waits on the peer's socket into a buffer of its own.
void Drain(int fd) {
  static char buffer[1 << 16];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

void Live(benchmark::State& state) {
  Vandra::AsyncStream::Signal::Block();
  station_test::TestListener listener;
  Output output;
  output.Set("127.0.0.1", listener.port());
  output.open();
  const int peer = station_test::AcceptWhen(listener, [&] { return output.connected; }, 10);
  if (peer < 0) return state.SkipWithError("no connection");
  const std::string frame(static_cast<std::size_t>(state.range(0)), 'r');
  for (int i = 0; i < 1000; ++i) {  // the queue's first blocks made
    output.Send(frame);
    Drain(peer);
  }
  long long frames = 0;
  const long long before = Allocations();
  for (auto _ : state) {
    output.Send(frame);
    if (++frames % 16 == 0) Drain(peer);
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(Allocations() - before) / frames);
  if (!output.connected) state.SkipWithError("the connection ended");
  output.close();
  ::close(peer);
}

void Held(benchmark::State& state) {
  Vandra::AsyncStream::Signal::Block();
  Output output;
  output.reconnect_interval = 3600;
  output.Set("127.0.0.1", station_test::FreePort());
  output.open();  // refused: open, never connected, so everything is held
  const std::string frame(static_cast<std::size_t>(state.range(0)), 'h');
  while (output.dropped_messages == 0) output.Send(frame);  // at the cap
  long long frames = 0;
  const long long before = Allocations();
  for (auto _ : state) {
    output.Send(frame);
    ++frames;
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(Allocations() - before) / frames);
  output.close();
}

}  // namespace

BENCHMARK(Live)->Arg(100)->Arg(1000);
BENCHMARK(Held)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
