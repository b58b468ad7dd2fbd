// gateway_request against libcurl on the same loopback endpoint, in the same
// run:
// - sequential: 100 requests per round, each side on one reused connection
//   (the gateway's in one coroutine on the shared runtime, as the command
//   runs); both p50s, their ratio, and the connections the server saw.
// - a burst: 5,000 gateway_request calls started at once against the curl
//   program fetching the same 5,000 URLs with --parallel --parallel-max 8;
//   both wall times, their ratio, and the connections each side opened.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "gateway/request.hpp"
#include "gateway/tests/fake_cloud.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wendral;
// Both rounds loop to this count, so each iteration adds the same number of samples to either
// side.
constexpr int kRequests = 100;

// Takes the vector by value, so sorting leaves the caller's samples in order. With an even count
// it picks the upper of the two middle values: 2,000 samples give index 1000. The vector must not
// be empty.
double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each request is awaited before the next starts, so they never overlap. The calling thread blocks
// in get() until the coroutine ends, which keeps `task` and the captured `state` alive for it.
std::vector<double> gateway_round(const gateway::GatewayState& state) {
  auto task = [&]() -> boost::asio::awaitable<std::vector<double>> {
    std::vector<double> t;
    for (int i = 0; i < kRequests; ++i) {
      auto start = Clock::now();
      auto r = co_await gateway::gateway_request(state, gateway::GatewayHost::api, "GET", "/v2/members/me", std::nullopt);
      // The exception leaves the coroutine through the future and is rethrown by get() on the
      // benchmark's thread.
      if (!r) throw std::runtime_error(r.error().display());
      benchmark::DoNotOptimize(r.value());
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_return t;
  };
  return boost::asio::co_spawn(rt::executor(), task(), boost::asio::use_future).get();
}

// libcurl may deliver one body in several pieces, hence the append. Returning anything other than
// the full byte count would make libcurl abort the transfer.
size_t sink(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

std::vector<double> curl_round(CURL* easy) {
  std::vector<double> t;
  for (int i = 0; i < kRequests; ++i) {
    std::string body;
    // `body` is a new string on every pass, so the handle must be pointed at it again before each
    // transfer.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    curl_easy_perform(easy);
    // Parsing sits inside the timed span, so curl's figure covers the way from request to parsed
    // JSON, not the transfer alone.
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

  // Samples are pooled over all rounds, so each p50 is taken over 20 x 100 = 2,000 single
  // requests, not over per-round medians.
  std::vector<double> ours, direct;
  for (auto _ : state) {
    auto a = gateway_round(gw);
    auto b = curl_round(easy);
    ours.insert(ours.end(), a.begin(), a.end());
    direct.insert(direct.end(), b.begin(), b.end());
  }
  // The handle goes first: libcurl keeps a pointer to the header list rather than a copy, so the
  // list must outlive it.
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  const double p_ours = p50(ours), p_direct = p50(direct);
  state.counters["gateway_p50_us"] = p_ours;
  state.counters["curl_p50_us"] = p_direct;
  // Below 1 means the gateway's median request was faster than curl's.
  state.counters["p50_ratio"] = p_ours / p_direct;
  // No baseline is subtracted, so this covers both clients together, warm-up included.
  state.counters["connections"] = cloud.connections();
}
BENCHMARK(BM_GatewayRequestVsCurl)->Unit(benchmark::kMillisecond)->Iterations(20);

// Sets the countdown, the number of calls started and the number of URLs in curl's config. The
// countdown and the loop must agree, or the wait would not match the last answer.
constexpr int kBurst = 5000;

std::string burst_path(int i) { return "/v2/items/" + std::to_string(i); }

// Starts every call at once and waits for the last answer.
double gateway_burst(const gateway::GatewayState& state) {
  // The coroutines use these locals by reference, so this frame must stay until the last one has
  // counted down.
  std::atomic<int> left{kBurst};
  std::atomic<int> failed{0};
  std::promise<void> all;
  auto start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    // The lambda itself is passed, not its result, so co_spawn keeps the closure, with its own
    // copy of `i`, alive while the coroutine runs.
    boost::asio::co_spawn(
        rt::executor(),
        [&, i]() -> boost::asio::awaitable<void> {
          auto r = co_await gateway::gateway_request(state, gateway::GatewayHost::api, "GET", burst_path(i),
                                                     std::nullopt);
          if (!r) failed.fetch_add(1);
          // fetch_sub returns the value before the subtraction, so only the call that sees 1
          // fulfils the promise. Failures are counted before this step, so the total is complete
          // when the waiter wakes.
          if (left.fetch_sub(1) == 1) all.set_value();
        },
        boost::asio::detached);
  }
  all.get_future().wait();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (failed.load()) throw std::runtime_error(std::to_string(failed.load()) + " burst calls failed");
  return ms;
}

// The curl program on the same URLs; the config file is written beforehand.
double curl_burst(const std::string& config) {
  const std::string cmd = "curl --silent --show-error --fail --parallel --parallel-max 8 --config " + config;
  auto start = Clock::now();
  // The time includes starting the shell and curl and reading the config file.
  int rc = std::system(cmd.c_str());
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (rc != 0) throw std::runtime_error("curl failed: " + std::to_string(rc));
  return ms;
}

void BM_GatewayBurstVsCurlParallel(benchmark::State& state) {
  gateway::testing::FakeCloud cloud(
      [](const gateway::testing::Received&, gateway::testing::Conn& c) { c.json(200, R"({"id":"i","ok":true})"); });
  gateway::GatewayState gw;
  auto init = boost::asio::co_spawn(rt::executor(), gateway::gateway_init(gw, cloud.origin(), cloud.origin(), "bench"),
                                    boost::asio::use_future)
                  .get();
  if (!init) {
    state.SkipWithError(init.error().display().c_str());
    return;
  }
  (void)gateway::gateway_set_auth(gw, "bench-token");

  // mkdtemp writes the generated name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/wendral-burst-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string config = std::string(dir) + "/urls.conf";
  {
    // The enclosing block closes the stream, which flushes the whole config to disk before curl
    // first reads it.
    std::ofstream f(config);
    f << "header = \"Authorization: Bearer bench-token\"\n";
    f << "user-agent = \"" << gateway::user_agent() << "\"\n";
    // Each URL gets its own output line, because curl pairs outputs with URLs one to one and would
    // print a body left without one.
    for (int i = 0; i < kBurst; ++i)
      f << "url = \"" << cloud.origin() << burst_path(i) << "\"\noutput = \"/dev/null\"\n";
  }

  std::vector<double> ours, theirs;
  int ours_connections = 0, curl_connections = 0;
  for (auto _ : state) {
    // The server's count keeps growing, so each side's share is a difference: readings of 3, 11
    // and 19 would give 8 and 8. The maximum over the rounds is kept, since a later gateway burst
    // can reuse open connections and add fewer.
    int before = cloud.connections();
    ours.push_back(gateway_burst(gw));
    int between = cloud.connections();
    theirs.push_back(curl_burst(config));
    ours_connections = std::max(ours_connections, between - before);
    curl_connections = std::max(curl_connections, cloud.connections() - between);
  }
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(config.c_str());
  rmdir(dir);
  // One sample per round: with five rounds this is the third smallest time.
  const double a = p50(ours), b = p50(theirs);
  state.counters["gateway_ms"] = a;
  state.counters["curl_ms"] = b;
  state.counters["ratio"] = a / b;
  state.counters["gateway_connections"] = ours_connections;
  state.counters["curl_connections"] = curl_connections;
}
BENCHMARK(BM_GatewayBurstVsCurlParallel)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
