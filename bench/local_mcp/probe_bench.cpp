// Probing a server with 500 tools over streamable HTTP, against the MCP SDK's
// own TypeScript client doing initialize and the full tools/list on the same
// server (counter "ratio": native time / SDK time; the target is <= 0.5);
// and saving and loading a sealed list of 200 servers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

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
  static testing::Peer p("large", {"--tools", "500"});
  return p;
}

// Mean milliseconds of the SDK client's probe, measured once in its own warm process.
double sdk_mean_ms() {
  static double mean = [] {
    std::string cmd = "node '" WENDRAL_MCP_PEERS "/sdk_client.mjs' '" + large_peer().url() + "' 30";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return -1.0;
    char buf[4096];
    std::string out;
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
    Json j = Json::parse(out, nullptr, false);
    return j.is_object() ? j["mean_ms"].get<double>() : -1.0;
  }();
  return mean;
}

void BM_ProbeStreamable500Tools(benchmark::State& state) {
  net::Client client = build_local_mcp_client();
  std::string url = large_peer().url();
  double sdk = sdk_mean_ms();
  ProbeTuning tuning;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = gateway::testing::run(probe_server({client, url, std::nullopt, {}, TransportChoice::streamable_http}, tuning));
    if (!r || r.value().tools.size() != 500) state.SkipWithError("probe failed");
    benchmark::DoNotOptimize(r);
  }
  double total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double native = total_ms / static_cast<double>(state.iterations());
  state.counters["native_ms"] = native;
  state.counters["sdk_ms"] = sdk;
  state.counters["ratio"] = sdk > 0 ? native / sdk : -1;
}
BENCHMARK(BM_ProbeStreamable500Tools)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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
