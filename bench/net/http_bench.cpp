// 100 sequential GETs over one reused loopback connection: our client (the
// requests run in one coroutine on the shared runtime, as commands do) against
// a direct libcurl easy-handle loop to the same endpoint, in the same run.
// Reports the p50 per request of both and their ratio.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/http.hpp"
#include "net/tests/raw_server.hpp"
#include "core/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wendral::net::testing::Conn;
using wendral::net::testing::RawServer;

constexpr int kRequests = 100;

void serve(Conn& c) {
  const std::string reply = Conn::response(200, R"({"ok":true,"items":[1,2,3]})",
                                           "Content-Type: application/json\r\n");
  while (c.read_request())
    if (!c.write(reply)) return;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `streamed`: open() and read_all(), the way callers that look at the head
// before the body use the client; otherwise send().
std::vector<double> client_round(const wendral::net::Client& client, const std::string& url,
                                 bool streamed) {
  auto task = [&]() -> boost::asio::awaitable<std::vector<double>> {
    std::vector<double> t;
    auto parsed = wendral::net::parse_url(url);
    if (!parsed) throw std::runtime_error(parsed.error());
    for (int i = 0; i < kRequests; ++i) {
      wendral::net::Request r;
      r.url = *parsed;
      auto start = Clock::now();
      if (streamed) {
        auto stream = co_await client.open(std::move(r));
        if (!stream) throw std::runtime_error(stream.error().message);
        auto body = co_await stream->read_all();
        if (!body) throw std::runtime_error(body.error().message);
        benchmark::DoNotOptimize(body->data());
      } else {
        auto resp = co_await client.send(std::move(r));
        if (!resp) throw std::runtime_error(resp.error().message);
        benchmark::DoNotOptimize(resp->body.data());
      }
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_return t;
  };
  return boost::asio::co_spawn(wendral::rt::executor(), task(), boost::asio::use_future).get();
}

size_t sink(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(size * n, '\0');
  return size * n;
}

std::vector<double> curl_round(CURL* easy) {
  std::vector<double> t;
  for (int i = 0; i < kRequests; ++i) {
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    curl_easy_perform(easy);
    benchmark::DoNotOptimize(body.data());
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return t;
}

void BM_Sequential100Gets(benchmark::State& state) {
  const bool streamed = state.range(0) != 0;
  RawServer server(&serve);
  const std::string url = server.base() + "/v2/members/me";
  wendral::net::ClientOptions o;
  o.user_agent = "wendral-bench";
  o.read_idle_timeout = std::chrono::seconds(120);
  auto built = wendral::net::Client::build(o);
  if (!built) {
    state.SkipWithError(built.error().message.c_str());
    return;
  }
  const wendral::net::Client& client = *built;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "wendral-bench");
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, br");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &sink);
  // Warm both connections so the rounds measure reuse only.
  client_round(client, url, streamed);
  curl_round(easy);

  std::vector<double> ours, direct;
  for (auto _ : state) {
    auto a = client_round(client, url, streamed);
    auto b = curl_round(easy);
    ours.insert(ours.end(), a.begin(), a.end());
    direct.insert(direct.end(), b.begin(), b.end());
  }
  curl_easy_cleanup(easy);
  const double p_ours = p50(ours), p_direct = p50(direct);
  state.counters["client_p50_us"] = p_ours;
  state.counters["curl_p50_us"] = p_direct;
  state.counters["p50_ratio"] = p_ours / p_direct;
}
// Arg 0: send(); arg 1: open() + read_all().
BENCHMARK(BM_Sequential100Gets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
