// Asset table and context build benchmarks.
//
// AssetGet vs PlainBrotli: the provider's get (lookup + decode) against a
// bare one-shot Brotli decode of the same stored bytes into a buffer of the
// known size, in the same run. Target: get throughput / plain >= 0.95
// (the "ratio" counter of GetVsPlain).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <chrono>
#include <random>

#include "context/app_context.hpp"
#include "context/asset_builder.hpp"
#include "context/embedded.hpp"

using namespace wendral::context;

namespace {

// Script-like text: repeated identifiers and punctuation compress like a
// bundled front end does (roughly 4:1).
std::string script_text(std::size_t size, std::mt19937& rng) {
  static const char* words[] = {"function", "return", "const", "let", "this", "props", "state", "useEffect",
                                "=>", "{", "}", "(", ")", ";", "null", "undefined", "await", "async",
                                "import", "export", "default", "children", "className", "onClick"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
    s += (rng() % 7 == 0) ? "\n" : " ";
    if (rng() % 5 == 0) s += "v" + std::to_string(rng() % 4096);
  }
  s.resize(size);
  return s;
}

struct Table {
  std::string image;
  AssetDescriptor descriptor;
  std::vector<std::pair<std::string, std::size_t>> files;  // path, plain size
  std::size_t plain_bytes = 0;
};

const Table& synthetic() {
  static const Table t = [] {
    Table t;
    std::mt19937 rng(42);
    AssetImageInput in;
    const std::size_t sizes[] = {800, 4'000, 20'000, 90'000, 400'000, 1'500'000};
    for (int i = 0; i < 120; ++i) {
      const std::size_t size = sizes[i % std::size(sizes)];
      const std::string plain = script_text(size, rng);
      const std::string path = "/assets/chunk-" + std::to_string(i) + ".js";
      in.files.push_back({path, brotli_encode(plain, 9).value(), static_cast<std::uint32_t>(size)});
      t.files.emplace_back(path, size);
      t.plain_bytes += size;
    }
    t.image = write_asset_image(in).value();
    t.descriptor = parse_asset_image(Bytes(reinterpret_cast<const std::uint8_t*>(t.image.data()), t.image.size()))
                       .value();
    return t;
  }();
  return t;
}

std::size_t plain_decode(Bytes stored, std::string& out) {
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return 0;
  return size;
}

void BM_AssetGet(benchmark::State& state) {
  const Table& t = synthetic();
  const AssetProvider provider(t.descriptor);
  for (auto _ : state)
    for (const auto& [path, size] : t.files) benchmark::DoNotOptimize(provider.get(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.plain_bytes));
}
BENCHMARK(BM_AssetGet)->Unit(benchmark::kMillisecond);

void BM_PlainBrotli(benchmark::State& state) {
  const Table& t = synthetic();
  for (auto _ : state)
    for (const auto& [path, size] : t.files) {
      std::string out(size, '\0');
      benchmark::DoNotOptimize(plain_decode(t.descriptor.assets.find(path)->content, out));
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.plain_bytes));
}
BENCHMARK(BM_PlainBrotli)->Unit(benchmark::kMillisecond);

// Both in one loop, interleaved, so machine noise hits them alike.
void BM_GetVsPlain(benchmark::State& state) {
  const Table& t = synthetic();
  const AssetProvider provider(t.descriptor);
  using clock = std::chrono::steady_clock;
  clock::duration get_time{}, plain_time{};
  bool get_first = true;
  auto run_get = [&](const std::string& path) {
    auto a = clock::now();
    benchmark::DoNotOptimize(provider.get(path));
    get_time += clock::now() - a;
  };
  auto run_plain = [&](const std::string& path, std::size_t size) {
    auto a = clock::now();
    std::string out(size, '\0');
    benchmark::DoNotOptimize(plain_decode(t.descriptor.assets.find(path)->content, out));
    plain_time += clock::now() - a;
  };
  for (auto _ : state) {
    // Alternate which runs first so neither always finds the input cached.
    for (const auto& [path, size] : t.files) {
      if (get_first) {
        run_get(path);
        run_plain(path, size);
      } else {
        run_plain(path, size);
        run_get(path);
      }
      get_first = !get_first;
    }
  }
  state.counters["ratio"] = std::chrono::duration<double>(plain_time).count() /
                            std::chrono::duration<double>(get_time).count();
}
BENCHMARK(BM_GetVsPlain)->Unit(benchmark::kMillisecond);

// The application's own packed front end, whatever this build carries.
void BM_AppTableGetAll(benchmark::State& state) {
  const AssetProvider provider(app_asset_descriptor());
  std::size_t bytes = 0;
  for (auto _ : state)
    provider.iter([&](std::string_view path, Bytes) {
      auto got = provider.get(path);
      bytes += got ? got->size() : 0;
    });
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(app_asset_descriptor().assets.entries.size());
}
BENCHMARK(BM_AppTableGetAll)->Unit(benchmark::kMillisecond);

void BM_BuildAppContext(benchmark::State& state) {
  const AssetDescriptor& d = app_asset_descriptor();
  for (auto _ : state) benchmark::DoNotOptimize(build_app_context(d));
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// What start-up pays: the 8 MiB-stack thread, the build and the join.
void BM_BuildOnContextThread(benchmark::State& state) {
  const AssetDescriptor& d = app_asset_descriptor();
  for (auto _ : state) benchmark::DoNotOptimize(run_on_context_thread([&d] { return build_app_context(d); }));
}
BENCHMARK(BM_BuildOnContextThread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
