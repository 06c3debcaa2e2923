// What a stranger can make the loop thread parse: a buffer of N pipelined
// HTTP requests cut by the connection's framer, N MQTT packets of a broker
// in one read cut by the MQTT client's framer, and a JSON object of N keys
// (a REST body). Each must cost time linear in N: Google Benchmark fits the
// complexity over N from 1,024 to 65,536 and reports it (expected: N).

#include <benchmark/benchmark.h>

#include <string>

#include "MQTT_Message.h"
#include "Vandra_AsyncStream_HTTP.h"
#include "Vandra_JSON.h"

namespace {

// N copies of one message in one buffer, cut by the buffered framer; every
// one must come out.
template <typename Message>
void FramedInOneBuffer(benchmark::State& state, const std::string& one) {
  std::string buffer;
  for (int64_t i = 0; i < state.range(0); ++i) buffer += one;
  for (auto _ : state) {
    Vandra::Message_Decoder<Message> decoder;
    decoder.add(buffer);
    int64_t messages = 0;
    while (decoder.any()) {
      benchmark::DoNotOptimize(decoder.get());
      ++messages;
    }
    if (messages != state.range(0)) state.SkipWithError("messages lost");
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}

void PipelinedRequests(benchmark::State& state) {
  FramedInOneBuffer<Vandra::HTTP_Request_Message>(
      state, "GET /T820ProAPI/GNSSModule/GetStation HTTP/1.1\r\nHost: station\r\n\r\n");
}

void BrokerPackets(benchmark::State& state) {
  FramedInOneBuffer<Vandra_Module::MQTT_Message>(state, Vandra_Module::MQTT_Publish_Message("t/1", "payload").raw);
}

void JsonObjectKeys(benchmark::State& state) {
  std::string text = "{";
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ",";
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += "}";
  for (auto _ : state) {
    Vandra::JSON value = Vandra::JSON::Parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(PipelinedRequests)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BrokerPackets)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(JsonObjectKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
