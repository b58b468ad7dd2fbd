// Reader throughput over a stream of realistic chat events.
#include <benchmark/benchmark.h>

#include <string>

#include "streams/sse.hpp"

namespace {
// Feeds one generated 64 MiB stream to a new SseBuffer on each pass, in pieces of the benchmark's
// argument, and takes out the finished events after each piece. The stream is static, so both
// piece sizes read the same bytes.
std::string make_stream(std::size_t target) {
  std::string s;
  std::size_t n = 0;
  // Whole events are added, so the text may run slightly past target but never stops inside one.
  while (s.size() < target) {
    s += "id: " + std::to_string(n) + "\nevent: delta\ndata: {\"kind\":\"delta\",\"text\":\"The quick brown fox jumps over the lazy dog, token " +
         std::to_string(n) + "\"}\n\n";
    if (n % 50 == 0) s += ": keepalive\n\n";
    n++;
  }
  return s;
}

void BM_SseReader(benchmark::State& state) {
  static const std::string stream = make_stream(64u << 20);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    wendral::sse::SseBuffer b(8192);
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      b.push(std::string_view(stream).substr(i, chunk));
      // One push can finish several events: 1024 bytes hold about nine.
      for (;;) {
        auto r = b.next_event();
        if (!std::holds_alternative<wendral::sse::SseEvent>(r)) break;
        events++;
      }
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseReader)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
