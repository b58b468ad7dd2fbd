// The masking pipeline against the detection pass alone: 10 MiB of mixed
// Turkish and multi-country text, masked in parts of at most 2 MiB (the
// most one call takes) into one vault, and the same parts only detected.
// `--ratio` times the two in turns and prints the median of pipeline over
// detection, pair by pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>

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

std::size_t mask_all(SecondScan how = SecondScan::windowed) {
  VaultStore store;
  std::optional<std::string> vault;
  std::size_t n = 0;
  for (const auto& p : parts()) {
    auto r = mask_into_vault(store, vault, p, {}, 0, {}, MaskTuning{how});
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

// The masked parts, for timing the second scan alone.
const std::vector<std::string>& masked_parts() {
  static const std::vector<std::string> m = [] {
    VaultStore store;
    std::optional<std::string> vault;
    std::vector<std::string> out;
    for (const auto& p : parts()) {
      auto r = mask_into_vault(store, vault, p, {}, 0, {});
      if (!r) std::exit(1);
      vault = r->vault_id;
      out.push_back(r->text);
    }
    return out;
  }();
  return m;
}

std::size_t rescan_all() {
  std::size_t n = 0;
  for (const auto& p : masked_parts()) n += detect_candidates(p, Certainty::strong).size();
  return n;
}

// Wall and this thread's CPU time of one call, in milliseconds: on a shared
// machine the CPU time is the steadier of the two.
struct Took {
  double wall = 0;
  double cpu = 0;
  long faults = 0;    // minor page faults: first touches of fresh memory
  double system = 0;  // of `cpu`, the kernel's part (faults, returning memory)
};
template <class F>
Took took(F&& f) {
  timespec c0{}, c1{};
  rusage u0{}, u1{};
  getrusage(RUSAGE_SELF, &u0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  const auto w0 = std::chrono::steady_clock::now();
  f();
  const auto w1 = std::chrono::steady_clock::now();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  getrusage(RUSAGE_SELF, &u1);
  return {std::chrono::duration<double, std::milli>(w1 - w0).count(),
          (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6, u1.ru_minflt - u0.ru_minflt,
          (u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) * 1e3 + (u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) / 1e3};
}

int print_ratio(int rounds) {
  detect_all();
  mask_all();
  mask_all(SecondScan::whole);
  rescan_all();
  std::vector<double> ratio_wall, ratio_cpu, whole_cpu, whole_wall, detect_ms, mask_ms, whole_ms, rescan_ms;
  std::vector<double> detect_faults, mask_faults, detect_system, mask_system;
  for (int i = 0; i < rounds; ++i) {
    const Took d = took(detect_all);
    const Took m = took([] { return mask_all(); });
    const Took w = took([] { return mask_all(SecondScan::whole); });
    const Took r = took(rescan_all);
    detect_ms.push_back(d.cpu);
    detect_faults.push_back(static_cast<double>(d.faults));
    mask_faults.push_back(static_cast<double>(m.faults));
    detect_system.push_back(d.system);
    mask_system.push_back(m.system);
    mask_ms.push_back(m.cpu);
    whole_ms.push_back(w.cpu);
    rescan_ms.push_back(r.cpu);
    ratio_wall.push_back(m.wall / d.wall);
    ratio_cpu.push_back(m.cpu / d.cpu);
    whole_wall.push_back(w.wall / d.wall);
    whole_cpu.push_back(w.cpu / d.cpu);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "parts %zu, CPU time: detection %.1f ms, mask_text %.1f ms, mask_text with the whole second scan %.1f ms "
      "(that scan alone %.1f ms); mask_text / detection %.3f by CPU time, %.3f by wall time; with the whole "
      "second scan %.3f by CPU time, %.3f by wall time (medians of %d rounds)\n",
      parts().size(), median(detect_ms), median(mask_ms), median(whole_ms), median(rescan_ms), median(ratio_cpu),
      median(ratio_wall), median(whole_cpu), median(whole_wall), rounds);
  std::printf(
      "a round's page faults: detection %.0f, mask_text %.0f; its system time: detection %.1f ms, mask_text %.1f ms\n",
      median(detect_faults), median(mask_faults), median(detect_system), median(mask_system));
  return 0;
}

// How much of the masked text lies within `radius` bytes of a placeholder's
// bracket, for radii up to the cue window: the part a rescan confined to the
// places masking changed would still have to cover.
int print_edge_reach() {
  const std::size_t radii[] = {4, 8, 16, 24, 40};
  std::size_t total = 0;
  std::array<std::size_t, std::size(radii)> near{};
  for (const auto& m : masked_parts()) {
    total += m.size();
    for (std::size_t r = 0; r < std::size(radii); ++r) {
      // Bytes covered by [edge - radius, edge + radius] of some bracket.
      std::size_t covered_to = 0;
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] != '[' && m[i] != ']') continue;
        const std::size_t a = std::max(covered_to, i > radii[r] ? i - radii[r] : 0);
        const std::size_t b = std::min(m.size(), i + radii[r] + 1);
        if (b > a) near[r] += b - a;
        covered_to = std::max(covered_to, b);
      }
    }
  }
  for (std::size_t r = 0; r < std::size(radii); ++r)
    std::printf("within %2zu bytes of a placeholder: %.1f%% of the masked text\n", radii[r],
                100.0 * static_cast<double>(near[r]) / static_cast<double>(total));
  return 0;
}

}  // namespace
}  // namespace wendral::masking

int main(int argc, char** argv) {
  // One detection or one masking of the first part, for counting
  // instructions (valgrind --tool=callgrind) where the load makes timings
  // unsteady.
  if (argc > 1 && std::strncmp(argv[1], "--once=", 7) == 0) {
    using namespace wendral::masking;
    const std::string& part = parts().front();
    if (std::strcmp(argv[1] + 7, "detect") == 0) return detect_candidates(part).empty() ? 1 : 0;
    if (std::strcmp(argv[1] + 7, "rescan") == 0) return masked_parts().empty() || rescan_all() > 0;
    // mask: the windowed second scan; mask-whole: the whole one.
    const SecondScan how = std::strcmp(argv[1] + 7, "mask-whole") == 0 ? SecondScan::whole : SecondScan::windowed;
    VaultStore store;
    return mask_into_vault(store, std::nullopt, part, {}, 0, {}, MaskTuning{how}) ? 0 : 1;
  }
  // Rounds of one side alone over the 10 MiB, for a sampling profiler.
  if (argc > 1 && std::strncmp(argv[1], "--loop=", 7) == 0) {
    using namespace wendral::masking;
    const bool mask = std::strcmp(argv[1] + 7, "mask") == 0;
    std::size_t n = 0;
    for (int i = 0; i < 6; ++i) n += mask ? mask_all() : detect_all();
    return n == 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--edges") == 0) return wendral::masking::print_edge_reach();
  if (argc > 1 && std::strncmp(argv[1], "--ratio", 7) == 0) {
    const char* n = std::strchr(argv[1], '=');
    return wendral::masking::print_ratio(n ? std::atoi(n + 1) : 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
