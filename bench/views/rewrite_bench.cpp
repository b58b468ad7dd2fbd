// The hint-link rewrite on large documents: 5 MiB against a plain copy loop
// over the same bytes (target at most 3x), and 50 MiB against 5 MiB
// (linear: at most 11x). The documents are the HTML corpus repeated, with
// links of every kind mixed in. Ratios are printed after the run, from the
// medians of repetitions that run in a random interleaving (the copy loop
// and both sizes take turns), so that all three meet the same load; flags
// given on the command line replace these defaults.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "views/hint_links.hpp"

namespace {

std::string corpus_text() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(WENDRAL_VIEWS_CORPUS))
    if (e.is_regular_file() && e.path().extension() == ".html") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    all += "<link rel=preload href=/a.js><link rel=stylesheet href=/b.css><noscript><p>n</p></noscript>";
  }
  return all;
}

const std::string& document(std::size_t bytes) {
  static std::map<std::size_t, std::string> made;
  auto& doc = made[bytes];
  if (doc.empty()) {
    static const std::string unit = corpus_text();
    doc.reserve(bytes + unit.size());
    while (doc.size() < bytes) doc += unit;
    doc.resize(bytes);
  }
  return doc;
}

constexpr std::size_t kMiB = 1 << 20;

void BM_StripHintLinks(benchmark::State& state) {
  const auto& doc = document(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) {
    auto out = wendral::views::strip_hint_links(doc, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The baseline: every byte copied into a new text, one at a time.
void BM_CopyLoop(benchmark::State& state) {
  const auto& doc = document(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) {
    std::string out;
    out.reserve(doc.size());
    for (char c : doc) {
      out.push_back(c);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_CopyLoop)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripHintLinks)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        wall_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // By wall time and by CPU time, the steadier of the two on a shared machine.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto* times : {&wall_, &cpu_}) {
      const char* clock = times == &wall_ ? "wall" : "CPU";
      auto at = [&](const char* k) { return times->count(k) ? (*times)[k] : 0.0; };
      const double copy = at("BM_CopyLoop/5"), strip5 = at("BM_StripHintLinks/5"), strip50 = at("BM_StripHintLinks/50");
      if (copy > 0 && strip5 > 0)
        std::printf("ratio strip/copy at 5 MiB by %s time: %.2f (target <= 3)\n", clock, strip5 / copy);
      if (strip5 > 0 && strip50 > 0)
        std::printf("ratio 50 MiB / 5 MiB by %s time: %.2f (target <= 11)\n", clock, strip50 / strip5);
    }
  }

 private:
  std::map<std::string, double> wall_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  // Every output from the heap, kept after its free: glibc maps blocks past
  // 32 MiB afresh and returns them on free, so each 50 MiB output met new
  // pages (a page fault per 4 KiB, dear in a virtual machine) while the
  // 5 MiB one reused the heap's, and the ratio weighed the faults rather
  // than the rewrite.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
