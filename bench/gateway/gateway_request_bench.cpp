// gateway_request against a direct libcurl request to the same loopback
// endpoint, in the same run: 100 sequential requests per round, each side on
// one reused connection (the gateway's in one coroutine on the shared
// runtime, as the command runs). Reports both p50s and their ratio, and the
// connections the server saw (2 means each side reused its one).
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "gateway/request.hpp"
#include "gateway/tests/fake_cloud.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wendral;
constexpr int kRequests = 100;

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> gateway_round(const gateway::GatewayState& state) {
  auto task = [&]() -> boost::asio::awaitable<std::vector<double>> {
    std::vector<double> t;
    for (int i = 0; i < kRequests; ++i) {
      auto start = Clock::now();
      auto r = co_await gateway::gateway_request(state, gateway::GatewayHost::api, "GET", "/v2/members/me", std::nullopt);
      if (!r) throw std::runtime_error(r.error().display());
      benchmark::DoNotOptimize(r.value());
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_return t;
  };
  return boost::asio::co_spawn(rt::executor(), task(), boost::asio::use_future).get();
}

size_t sink(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

std::vector<double> curl_round(CURL* easy) {
  std::vector<double> t;
  for (int i = 0; i < kRequests; ++i) {
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    curl_easy_perform(easy);
    benchmark::DoNotOptimize(Json::parse(body));
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return t;
}

void BM_GatewayRequestVsCurl(benchmark::State& state) {
  gateway::testing::FakeCloud cloud(
      [](const gateway::testing::Received&, gateway::testing::Conn& c) { c.json(200, R"({"id":"m1","name":"Ada","orgs":[1,2,3]})"); });
  gateway::GatewayState gw;
  auto init = boost::asio::co_spawn(rt::executor(), gateway::gateway_init(gw, cloud.origin(), cloud.origin(), "bench"),
                                    boost::asio::use_future)
                  .get();
  if (!init) {
    state.SkipWithError(init.error().display().c_str());
    return;
  }
  (void)gateway::gateway_set_auth(gw, "bench-token");

  const std::string url = cloud.origin() + "/v2/members/me";
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, gateway::user_agent().c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, br");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &sink);
  // Warm both connections so the rounds measure reuse only.
  gateway_round(gw);
  curl_round(easy);

  std::vector<double> ours, direct;
  for (auto _ : state) {
    auto a = gateway_round(gw);
    auto b = curl_round(easy);
    ours.insert(ours.end(), a.begin(), a.end());
    direct.insert(direct.end(), b.begin(), b.end());
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  const double p_ours = p50(ours), p_direct = p50(direct);
  state.counters["gateway_p50_us"] = p_ours;
  state.counters["curl_p50_us"] = p_direct;
  state.counters["p50_ratio"] = p_ours / p_direct;
  state.counters["connections"] = cloud.connections();
}
BENCHMARK(BM_GatewayRequestVsCurl)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
