// Costs of the plugin work that sits on user-visible paths: saving the
// app-state store after each write, and verifying an update's signature.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/minisign.hpp"
#include "plugins/store.hpp"

using namespace wendral;
using namespace wendral::plugins;
namespace fs = std::filesystem;

namespace {
fs::path temp_dir() {
  std::string t = (fs::temp_directory_path() / "wendral-bench-XXXXXX").string();
  return ::mkdtemp(t.data());
}

// An app-state store of the size the page keeps (14 keys, snapshots of a few KB).
void fill(Store& s) {
  for (int i = 0; i < 14; ++i) s.set("key." + std::to_string(i), std::string(i % 3 == 0 ? 4000 : 64, 'x'));
}
}  // namespace

static void StoreSetAndSave(benchmark::State& state) {
  auto dir = temp_dir();
  Store s(dir / "app-state.json");
  fill(s);
  int n = 0;
  for (auto _ : state) {
    s.set("shell.contentSnapshot", n++);
    s.save();
  }
  fs::remove_all(dir);
}
BENCHMARK(StoreSetAndSave)->Unit(benchmark::kMicrosecond);

static void StoreLoad(benchmark::State& state) {
  auto dir = temp_dir();
  {
    Store s(dir / "app-state.json");
    fill(s);
    s.save();
  }
  for (auto _ : state) {
    Store s(dir / "app-state.json");
    s.load();
    benchmark::DoNotOptimize(s.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(StoreLoad)->Unit(benchmark::kMicrosecond);

// Verifying a prehashed signature over an update of state.range(0) MiB,
// signed by the minisign tool.
static void MinisignVerify(benchmark::State& state) {
  auto dir = temp_dir();
  auto file = dir / "update.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string mib(1 << 20, 'u');
    for (int i = 0; i < state.range(0); ++i) out << mib;
  }
  std::string d = dir.string();
  if (std::system(("cd " + d + " && minisign -G -W -f -p k.pub -s k.key >/dev/null 2>&1 && "
                   "minisign -S -W -s k.key -m update.bin >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("minisign is not installed");
    return;
  }
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto key = parse_minisign_public_key(read(dir / "k.pub"));
  auto sig = parse_minisign_signature(read(dir / "update.bin.minisig"));
  for (auto _ : state) {
    auto err = minisign_verify_file(key, sig, file);
    if (err) state.SkipWithError(err->c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
  fs::remove_all(dir);
}
BENCHMARK(MinisignVerify)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
