// The file commands against the system's own tools, each pair in one run on
// the same input (counter "ratio": ours / theirs):
// - the folder walk of a picked folder of 10,000 files against
//   `find <dir> -type f | wc -l` (target <= 1.5);
// - reading and hashing a picked 256 MiB file, as set_upload_path does,
//   against `sha256sum` (target <= 1.1);
// - chat_download_file of a 64 MiB body from a loopback server against
//   `curl -o /dev/null` (target <= 1.2).
// The external tools are timed as whole processes, like ours is timed as
// the work of one command.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "files/downloads.hpp"
#include "files/set_upload.hpp"
#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"

namespace {

using namespace wendral;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using gateway::testing::TempDir;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of one run of a shell command line; negative when it failed.
double time_command(const std::string& cmd) {
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double ms = ms_since(start);
  return rc == 0 ? ms : -1;
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& theirs,
            const char* our_name, const char* their_name) {
  double a = median(ours), b = median(theirs);
  state.counters[our_name] = a;
  state.counters[their_name] = b;
  state.counters["ratio"] = b > 0 ? a / b : -1;
}

void BM_FolderScanVsFind(benchmark::State& state) {
  TempDir tree("wendral-bench-scan");
  // 10,000 files in 100 folders of 10 sub-folders, as a document tree looks.
  for (int d = 0; d < 100; ++d)
    for (int s = 0; s < 10; ++s) {
      auto dir = tree.path / fmt::format("project-{:03}", d) / fmt::format("part-{}", s);
      fs::create_directories(dir);
      for (int f = 0; f < 10; ++f) std::ofstream(dir / fmt::format("note-{}.txt", f)) << "x";
    }
  const std::string find = "find '" + tree.path.string() + "' -type f | wc -l > /dev/null";
  (void)files::scan_picked_folder(tree.path.string());  // warm the caches for both sides
  (void)time_command(find);
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto start = Clock::now();
    auto scan = files::scan_picked_folder(tree.path.string(), {files::kMaxSetFileBytes, 100'000});
    ours.push_back(ms_since(start));
    if (!scan || scan->files.size() != 10'000) state.SkipWithError("scan failed");
    theirs.push_back(time_command(find));
  }
  report(state, ours, theirs, "scan_ms", "find_ms");
}
BENCHMARK(BM_FolderScanVsFind)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void BM_PickedFileHashVsSha256sum(benchmark::State& state) {
  TempDir dir("wendral-bench-hash");
  constexpr std::size_t kSize = std::size_t(256) << 20;
  {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream f(dir.path / "big.bin", std::ios::binary);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::string sum = "sha256sum '" + (dir.path / "big.bin").string() + "' > /dev/null";
  (void)time_command(sum);  // the file in the page cache for both sides
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    {
      auto start = Clock::now();
      auto file = files::read_picked_file(dir.path.string(), "big.bin", kSize);
      ours.push_back(ms_since(start));
      if (!file || file->content.size() != kSize) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(file);
    }
    theirs.push_back(time_command(sum));
  }
  report(state, ours, theirs, "read_hash_ms", "sha256sum_ms");
}
BENCHMARK(BM_PickedFileHashVsSha256sum)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_DownloadVsCurl(benchmark::State& state) {
  const std::string body(std::size_t(64) << 20, 'd');
  gateway::testing::FakeCloud cloud([&](const gateway::testing::Received&, gateway::testing::Conn& c) {
    c.respond(200, {{"Content-Type", "application/octet-stream"}}, body);
  });
  gateway::GatewayState gw;
  auto init = gateway::testing::run(gateway::gateway_init(gw, cloud.origin(), cloud.origin(), "bench"));
  if (!init) {
    state.SkipWithError(init.error().display().c_str());
    return;
  }
  (void)gateway::gateway_set_auth(gw, "bench-token");
  const std::string curl = "curl -s -f -o /dev/null -H 'Authorization: Bearer bench-token' '" + cloud.origin() +
                           "/v2/conversations/c/files/f/download'";
  (void)time_command(curl);
  (void)gateway::testing::run(files::fetch_conversation_file(gw, "c", "f", std::nullopt));
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    {
      auto start = Clock::now();
      auto bytes = gateway::testing::run(files::fetch_conversation_file(gw, "c", "f", std::nullopt));
      ours.push_back(ms_since(start));
      if (!bytes || bytes->size() != body.size()) state.SkipWithError("download failed");
    }
    theirs.push_back(time_command(curl));
  }
  report(state, ours, theirs, "download_ms", "curl_ms");
}
BENCHMARK(BM_DownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
