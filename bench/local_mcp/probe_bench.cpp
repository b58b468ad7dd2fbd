// Probing a server with 500 tools over streamable HTTP, against the MCP SDK's
// own TypeScript client doing initialize and the full tools/list on the same
// server, the two taking turns in rounds (counter "ratio": native time / SDK
// time over every round; the target is <= 0.5; "cpu_ratio": the same by each
// client process's CPU time, which a loaded machine's waits for a core do
// not blur); and saving and loading a sealed list of 200 servers.
//
// Both clients are timed the same way: a batch of probes run one after
// another inside the client's own event loop (the SDK's in its Node process,
// ours in one task on the runtime, where a command awaits a probe), each
// probe's result dropped before the next starts; both warm up with three
// probes; the turns alternate which client goes first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/probe.hpp"
#include "local_mcp/store.hpp"
#include "local_mcp/tests/peer.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

namespace {
testing::Peer& large_peer() {
  // Without the request log, which nothing here reads: its lines would cost
  // the server time in both clients' figures and wake a reader thread of
  // this process in the middle of each of our probes.
  static testing::Peer p("large", {"--tools", "500"}, false);
  return p;
}

// The SDK's client in its own warm Node process (tests/mcp-peers/sdk_client.mjs),
// which runs a batch of probes on request and reports the batch's time.
class SdkClient {
 public:
  explicit SdkClient(const std::string& url) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      std::string script = WENDRAL_MCP_PEERS "/sdk_client.mjs";
      ::execlp("node", "node", script.c_str(), url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
    if (!line().value("ready", false)) throw std::runtime_error("the SDK client did not start");
  }
  ~SdkClient() {
    std::fclose(in_);  // its input ends: the client ends
    std::fclose(out_);
    ::waitpid(pid_, nullptr, 0);
  }
  SdkClient(const SdkClient&) = delete;
  SdkClient& operator=(const SdkClient&) = delete;

  struct Batch {
    double wall_ms = -1;  // negative when the probes failed
    double cpu_ms = 0;
  };
  // `runs` probes, timed by the client's own process.
  Batch batch(int runs, std::size_t tools) {
    std::fprintf(in_, "%d\n", runs);
    std::fflush(in_);
    Json j = line();
    if (!j.is_object() || j.value("tools", std::size_t{0}) != tools) return {};
    return {j["total_ms"].get<double>(), j["cpu_ms"].get<double>()};
  }

 private:
  Json line() {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, out_)) return Json();
    return Json::parse(buf, nullptr, false);
  }
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

struct NativeBatch {
  double wall_ms = 0;
  bool ok = true;
};

// `runs` probes in one task on the runtime, timed there. (Named values only
// in the co_await: g++ 12 destroys a class-type temporary there twice.)
rt::awaitable<NativeBatch> native_batch(const net::Client* client, const std::string* url, int runs) {
  NativeBatch b;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; i++) {
    ProbeRequest req{*client, *url, std::nullopt, {}, TransportChoice::streamable_http};
    ProbeTuning tuning;
    auto r = co_await probe_server(std::move(req), std::move(tuning));
    b.ok = b.ok && r && r.value().tools.size() == 500;
  }
  b.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  co_return b;
}

// Rounds that take turns, a batch of the SDK's probes and a batch of ours,
// so that both meet the same load on a shared machine; odd rounds start
// with ours, so neither batch always follows the other's.
void BM_ProbeStreamable500Tools(benchmark::State& state) {
  constexpr int kBatch = 5;
  net::Client client = build_local_mcp_client();
  std::string url = large_peer().url();
  SdkClient sdk(url);
  if (!gateway::testing::run(native_batch(&client, &url, 3)).ok) {  // warm, as the SDK's client is
    state.SkipWithError("probe failed");
    return;
  }
  // Every thread of this process: the probe runs on the runtime's threads.
  auto process_cpu_ms = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  double sdk_ms = 0, native_ms = 0, sdk_cpu_ms = 0, native_cpu_ms = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    bool native_first = ratios.size() % 2 == 1;
    auto ours = [&] {
      double cpu_start = process_cpu_ms();
      auto b = gateway::testing::run(native_batch(&client, &url, kBatch));
      native_cpu_ms += process_cpu_ms() - cpu_start;
      if (!b.ok) state.SkipWithError("probe failed");
      return b.wall_ms;
    };
    double n = native_first ? ours() : 0;
    auto s = sdk.batch(kBatch, 500);
    if (s.wall_ms <= 0) {
      state.SkipWithError("the SDK's probe failed");
      break;
    }
    if (!native_first) n = ours();
    sdk_ms += s.wall_ms;
    sdk_cpu_ms += s.cpu_ms;
    native_ms += n;
    ratios.push_back(n / s.wall_ms);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  double runs = static_cast<double>(ratios.size()) * kBatch;
  state.counters["native_ms"] = native_ms / runs;
  state.counters["sdk_ms"] = sdk_ms / runs;
  state.counters["ratio"] = native_ms / sdk_ms;
  state.counters["native_cpu_ms"] = native_cpu_ms / runs;
  state.counters["sdk_cpu_ms"] = sdk_cpu_ms / runs;
  state.counters["cpu_ratio"] = sdk_cpu_ms > 0 ? native_cpu_ms / sdk_cpu_ms : 0;
  state.counters["round_ratio_min"] = ratios.front();
  state.counters["round_ratio_max"] = ratios.back();
}
BENCHMARK(BM_ProbeStreamable500Tools)->Unit(benchmark::kMillisecond)->Iterations(20);

// Our probes alone, one task a probe as above, for profiling our side
// (perf, strace, callgrind) without the SDK's process.
void BM_ProbeStreamable500ToolsNativeOnly(benchmark::State& state) {
  net::Client client = build_local_mcp_client();
  std::string url = large_peer().url();
  for (auto _ : state)
    if (!gateway::testing::run(native_batch(&client, &url, 1)).ok) state.SkipWithError("probe failed");
}
BENCHMARK(BM_ProbeStreamable500ToolsNativeOnly)->Unit(benchmark::kMillisecond);

std::vector<ServerRecord> two_hundred() {
  std::vector<ServerRecord> list;
  for (int i = 0; i < 200; ++i) {
    ServerRecord r;
    r.id = "lm_" + std::to_string(100000 + i);
    r.name = "server " + std::to_string(i);
    r.url = "http://127.0.0.1:" + std::to_string(3000 + i) + "/mcp";
    r.auth = AuthState::static_token("token-" + std::to_string(i));
    r.headers = {{"X-Team", "t"}};
    for (int t = 0; t < 10; ++t)
      r.tools.push_back({"tool_" + std::to_string(t), std::string("does a thing"),
                         Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"), std::nullopt});
    r.status = ServerStatus::ready;
    r.added_at = "2026-01-01T00:00:00Z";
    list.push_back(std::move(r));
  }
  return list;
}

struct StoreBench {
  gateway::testing::TempDir dir{"wendral-lmcp-bench"};
  std::shared_ptr<gateway::StoreKeyProvider> keys;
  StoreBench() {
    std::ofstream(dir.path / "id") << "0123456789abcdef0123456789abcdef\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "id"};
    keys = std::make_shared<gateway::StoreKeyProvider>(s);
  }
};

void BM_StoreSave200(benchmark::State& state) {
  StoreBench b;
  ServerStore store({b.dir.path / "data", b.keys});
  (void)store.load();
  auto list = two_hundred();
  std::uint64_t seq = 0;
  for (auto _ : state) store.save(++seq, list, nullptr);
}
BENCHMARK(BM_StoreSave200)->Unit(benchmark::kMillisecond);

void BM_StoreLoad200(benchmark::State& state) {
  StoreBench b;
  {
    ServerStore store({b.dir.path / "data", b.keys});
    (void)store.load();
    store.save(1, two_hundred(), nullptr);
  }
  for (auto _ : state) {
    ServerStore store({b.dir.path / "data", b.keys});
    auto r = store.load();
    if (!r || r.value().size() != 200) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_StoreLoad200)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
