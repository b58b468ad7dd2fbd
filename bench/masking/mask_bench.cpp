// The masking pipeline against the detection pass alone: 10 MiB of mixed
// Turkish and multi-country text, masked in parts of at most 2 MiB (the
// most one call takes) into one vault, and the same parts only detected.
// `--ratio` times the two in turns and prints the median of pipeline over
// detection, pair by pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "masking/detect.hpp"
#include "masking/pipeline.hpp"
#include "mixed_text.hpp"

namespace wendral::masking {
namespace {

// The text cut at line ends into parts of at most kMaxMaskBytes.
std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + kMaxMaskBytes);
    if (end < text.size()) end = text.rfind('\n', end - 1) + 1;
    parts.push_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

const std::vector<std::string>& parts() {
  static const std::vector<std::string> p = parts_of(mixed_text(10u << 20));
  return p;
}

std::size_t detect_all() {
  std::size_t n = 0;
  for (const auto& p : parts()) n += detect_candidates(p).size();
  return n;
}

std::size_t mask_all() {
  VaultStore store;
  std::optional<std::string> vault;
  std::size_t n = 0;
  for (const auto& p : parts()) {
    auto r = mask_into_vault(store, vault, p, {}, 0, {});
    if (!r) {
      std::fprintf(stderr, "masking refused: %s\n", r.error().c_str());
      std::exit(1);
    }
    vault = r->vault_id;
    n += r->masked.size();
  }
  return n;
}

void BM_DetectParts(benchmark::State& state) {
  detect_all();
  for (auto _ : state) benchmark::DoNotOptimize(detect_all());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (10u << 20)));
}
BENCHMARK(BM_DetectParts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MaskParts(benchmark::State& state) {
  std::size_t masked = mask_all();
  for (auto _ : state) benchmark::DoNotOptimize(masked = mask_all());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (10u << 20)));
  state.counters["masked"] = static_cast<double>(masked);
}
BENCHMARK(BM_MaskParts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int print_ratio(int rounds) {
  using Clock = std::chrono::steady_clock;
  detect_all();
  mask_all();
  std::vector<double> ratios, detect_ms, mask_ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    detect_all();
    const auto t1 = Clock::now();
    mask_all();
    const auto t2 = Clock::now();
    const double d = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double m = std::chrono::duration<double, std::milli>(t2 - t1).count();
    detect_ms.push_back(d);
    mask_ms.push_back(m);
    ratios.push_back(m / d);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("parts %zu detect %.1f ms mask_text %.1f ms ratio %.3f (median of %d pairs)\n", parts().size(),
              median(detect_ms), median(mask_ms), median(ratios), rounds);
  return 0;
}

}  // namespace
}  // namespace wendral::masking

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--ratio", 7) == 0) {
    const char* n = std::strchr(argv[1], '=');
    return wendral::masking::print_ratio(n ? std::atoi(n + 1) : 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
