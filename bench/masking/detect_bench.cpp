// Detection throughput over a large mixed text, and time per MiB of every
// rule on hostile input at 256 KiB .. 2 MiB (it must stay flat: linear time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "masking/countries/table.hpp"
#include "masking/detect.hpp"
#include "masking/turkish.hpp"
#include "masking/words.hpp"
#include "mixed_text.hpp"

namespace wendral::masking {
namespace {

void BM_DetectMixed(benchmark::State& state) {
  const std::string text = mixed_text(10u << 20);
  detect_candidates("warm up 12345678901");  // compile every pattern outside the timing
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = detect_candidates(text);
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["candidates"] = static_cast<double>(found);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_DetectMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two passes apart, over 2 MiB of the mixed text.
void BM_CountryPass(benchmark::State& state) {
  const std::string text = mixed_text(2u << 20);
  for (auto _ : state) {
    CandidateList list;
    country_pass(text, list);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountryPass)->Unit(benchmark::kMillisecond);

void BM_TurkishPass(benchmark::State& state) {
  const std::string text = mixed_text(2u << 20);
  for (auto _ : state) {
    CandidateList list;
    turkish_pass(text, list);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TurkishPass)->Unit(benchmark::kMillisecond);

void BM_DigitStarts(benchmark::State& state) {
  const std::string text = mixed_text(2u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(digit_starts(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DigitStarts)->Unit(benchmark::kMillisecond);

// CPU time of this thread: time slices lost to other processes on a busy
// machine must not show up as a growth with the input size.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Hostile inputs: a long run of what a pattern loops on.
std::string repeat(std::string_view unit, std::size_t bytes, std::string_view tail = {}) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() + tail.size() < bytes) s += unit;
  s += tail;
  return s;
}

struct Hostile {
  std::string name;
  std::function<void(std::string_view, CandidateList&)> scan;
  std::string unit;
  std::string tail;
};

std::vector<Hostile> hostile_inputs() {
  std::vector<Hostile> h;
  auto add = [&](std::string name, void (*rule)(std::string_view, CandidateList&), std::vector<std::string> units,
                 std::string tail = {}) {
    for (std::size_t i = 0; i < units.size(); ++i) h.push_back({name + "#" + std::to_string(i), rule, units[i], tail});
  };
  add("tckn-checksum", rule_tckn_checksum, {"1", "12345678901 "});
  add("vkn-checksum", rule_vkn_checksum, {"1", "1234567890 "});
  add("tckn-grouped", rule_tckn_grouped, {"1 ", "1.", "12 34 56 78 901 "});
  add("tckn-cued-bad-checksum", rule_tckn_cued_bad, {"tckn 12345678901 ", "1"});
  add("vkn-cued-bad-checksum", rule_vkn_cued_bad, {"vkn 1234567890 ", "1"});
  add("iban-cued-bad-checksum", rule_iban_cued_bad, {"TR12 ", "A", "TR12 iban 3456 "});
  add("iban-mod97", rule_iban_mod97, {"TR12", "TR12 ", "TR1"});
  add("luhn", rule_card, {"1 ", "1-", "cvv 1234 5678 9012 3456 "});
  add("phone-tr", rule_phone, {"0 ", "+90 ", "0532 1"});
  add("email", rule_email, {"a", "a.", "a@", "@a.", "a@a."}, "@a.1");
  add("case-cued", rule_case_cued, {" ", "esas ", "esas no "}, "x");
  add("case-suffixed", rule_case_suffixed, {"2023/1 ", " "}, "x");
  add("case-bare", rule_case_bare, {"2023/1", "2023/"});
  add("court-suffix", rule_court, {"A", "Aa ", "1. ", "ve ", "aB", "A\n"});
  add("address-street-type", rule_address, {"A", "Aa ", "1. ", "aB", "Aa Sokak No 1 D 1 K 1 "});
  add("dob-cued", rule_dob_cued, {" ", "doğum tarihi "}, "x");
  add("dob-suffix", rule_dob_suffix, {"1.1.1990 ", " "}, "x");
  add("plate-tr", rule_plate, {"34 A ", "34A", "34 ABC 1234 "});
  add("org-legal-form", rule_organization, {"A", "Aa ", "A.", "ve ", "aB", "A\n"});
  add("person-role-cue", rule_person_role, {"Av. ", " ", "Av. Aa "}, "x");
  add("person-capitalised-run", rule_person_run, {"A", "Aa ", "Ahmet ", "Ankara Üniversitesi "});
  // Country rows: digit runs, spaced and hyphenated digits, letters and mixes.
  const std::vector<std::string> country_units = {"1", "1 ", "1-", "A", "A1", "1A", "1."};
  for (const CountryDetector& row : country_detectors()) {
    for (std::size_t i = 0; i < country_units.size(); ++i) {
      h.push_back({std::string(row.id) + "#" + std::to_string(i),
                   [&row](std::string_view t, CandidateList& l) {
                     country_pass(t, l, CountryPassTuning{.only_row = &row});  // the pass's own block walk
                   },
                   country_units[i], {}});
    }
  }
  return h;
}

// Each rule alone over 2 MiB of the mixed text: where the time of a pass goes.
void register_per_rule() {
  static const std::vector<Hostile> inputs = hostile_inputs();
  static const std::string text = mixed_text(2u << 20);
  std::string last;
  for (const Hostile& in : inputs) {
    const std::string rule = in.name.substr(0, in.name.find('#'));
    if (rule == last) continue;
    last = rule;
    benchmark::RegisterBenchmark(("BM_RuleOnMixed/" + rule).c_str(), [&in](benchmark::State& state) {
      for (auto _ : state) {
        CandidateList list;
        in.scan(text, list);
        benchmark::DoNotOptimize(list);
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    })->Unit(benchmark::kMillisecond);
  }
}

void register_hostile() {
  static const std::vector<Hostile> inputs = hostile_inputs();
  for (const Hostile& in : inputs) {
    for (std::size_t kib : {256u, 512u, 1024u, 2048u}) {
      benchmark::RegisterBenchmark(("BM_Hostile/" + in.name + "/" + std::to_string(kib) + "KiB").c_str(),
                                   [&in, kib](benchmark::State& state) {
                                     const std::string text = repeat(in.unit, kib * 1024, in.tail);
                                     double ms = 1e300;  // best of the iterations
                                     // One list for all iterations: the rule's time, not that of
                                     // fresh pages for a growing list (page faults are slow here
                                     // and would swamp the rule on inputs with many matches).
                                     CandidateList list;
                                     for (auto _ : state) {
                                       list.clear();
                                       const double t0 = thread_cpu_ms();
                                       in.scan(text, list);
                                       benchmark::DoNotOptimize(list);
                                       ms = std::min(ms, thread_cpu_ms() - t0);
                                     }
                                     const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
                                     state.counters["ms_per_MiB"] = ms / mib;
                                   })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
}

}  // namespace
}  // namespace wendral::masking

namespace wendral::masking {
namespace {

// FNV-1a over every field of every candidate, in list order: a change of any
// result (or of the order) shows as a different digest.
struct Digest {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void num(std::uint64_t v) { bytes(&v, sizeof v); }
  void str(std::string_view s) {
    num(s.size());
    bytes(s.data(), s.size());
  }
};

// `--digest[=MiB]`: detects over the benchmark text (10 MiB unless given)
// and prints the count and digest of the candidates, for comparing a faster
// build with the previous one.
int print_digest(std::size_t mib) {
  const std::string text = mixed_text(mib << 20);
  const CandidateList list = detect_candidates(text);
  Digest d;
  for (const DetectionCandidate& c : list) {
    d.str(c.text);
    d.num(c.normalised.has_value());
    if (c.normalised) d.str(*c.normalised);
    d.str(c.evidence);
    d.num(c.start);
    d.num(c.end);
    d.num(c.cued);
    d.num(static_cast<std::uint64_t>(c.certainty));
    d.num(static_cast<std::uint64_t>(c.kind));
  }
  std::printf("bytes %zu candidates %zu digest %016llx\n", text.size(), list.size(),
              static_cast<unsigned long long>(d.h));
  return 0;
}

}  // namespace
}  // namespace wendral::masking

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--digest", 8) == 0) {
    const char* size = std::strchr(argv[1], '=');
    return wendral::masking::print_digest(size ? std::strtoul(size + 1, nullptr, 10) : 10);
  }
  wendral::masking::register_per_rule();
  wendral::masking::register_hostile();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
