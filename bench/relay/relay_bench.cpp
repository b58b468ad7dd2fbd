// The relay's costs over loopback, each against the same work done directly:
// a tools/call round trip relayed through the fake relay against the same
// POST sent straight to the local server (counters: p50 of both and the
// p50 the relay adds), a 100 MB answer relayed against read directly with
// the device's HTTP client (counter "ratio": relayed MB/s over direct MB/s;
// "ratio_to_socket" against a bare socket's read), and the device's peak
// memory with 1,000 relayed requests (256 KiB answers each) queued behind a
// relay that stopped reading (counter "queued_max_rss_mb", the peak while
// they wait, and "max_rss_mb" to the last answer, with the outgoing byte
// budget and the memory before beside it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "core/state.hpp"
#include "local_mcp/tests/app.hpp"
#include "gateway/encoding.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/state.hpp"
#include "net/tests/raw_server.hpp"
#include "relay/relay.hpp"
#include "relay/tests/fake_relay.hpp"

using namespace wendral;
using namespace wendral::relay;
using namespace std::chrono_literals;
using net::testing::Conn;
using net::testing::RawServer;

namespace {

const std::string kToolResult =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"hello from the local server"}]}})";
constexpr std::size_t kBig = 100u << 20;

// A local server: small JSON answers on /mcp, 100 MB on /mcp?big=1.
RawServer& local_server() {
  static RawServer s([](Conn& c) {
    static const std::string big(kBig, 'b');
    while (auto r = c.read_request()) {
      if (r->target.find("big=1") != std::string::npos) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(big.size()) + "\r\n\r\n") ||
            !c.write(big))
          return;
      } else if (r->target.find("slow=1") != std::string::npos) {
        static const std::string mb(256u << 10, 's');
        if (!c.write(Conn::response(200, mb))) return;
      } else if (!c.write(Conn::response(200, kToolResult, "Content-Type: application/json\r\n"))) {
        return;
      }
    }
  });
  return s;
}

struct Rig {
  gateway::testing::TempDir dir{"wendral-relay-bench"};
  std::shared_ptr<local_mcp::LocalMcpState> state;
  testing::FakeRelay relay_server;
  std::shared_ptr<Relay> relay;
  std::shared_ptr<testing::FakePeer> peer;
  int next_id = 0;

  Rig() {
    std::ofstream(dir.path / "machine-id") << "00112233445566778899aabbccddeeff\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    local_mcp::LocalMcpConfig c;
    c.data_dir = dir.path / "data";
    c.keys = std::make_shared<gateway::StoreKeyProvider>(s);
    state = std::make_shared<local_mcp::LocalMcpState>(std::move(c), std::make_shared<local_mcp::testing::RecordingApp>());
    gateway::testing::run(put());
    RelayEnv env;
    env.state = state;
    env.api = [this](std::string, std::string, std::optional<Json>) -> rt::awaitable<Result<Json, local_mcp::ApiError>> {
      co_return Json{{"ticket", "t"}, {"relayUrl", relay_server.url()}};
    };
    env.device_id = [] { return std::string("bench"); };
    env.tuning.hosts = RelayHostRule{"wendral.ai", true};
    relay = std::make_shared<Relay>(env);
    relay->start("org");
    peer = relay_server.accept(10s);
    if (!peer || !peer->next_of("hello")) throw std::runtime_error("the relay did not connect");
    peer->set_auto_pong(true);
  }
  ~Rig() { relay->stop(); }

  rt::awaitable<int> put() {
    co_await state->ensure_servers_loaded();
    local_mcp::ServerRecord r;
    r.id = "s";
    r.name = "s";
    r.url = local_server().base() + "/mcp";
    r.status = local_mcp::ServerStatus::offline;
    r.org_id = "org";
    r.connection_id = "c";
    r.relay_token = "dr1.org.bench.x";
    r.added_at = "2026-01-01T00:00:00Z";
    std::function<bool(std::vector<local_mcp::ServerRecord>&)> f = [&](std::vector<local_mcp::ServerRecord>& l) {
      l = {r};
      return true;
    };
    co_await state->update(std::move(f));
    co_return 0;
  }

  std::string send(std::string_view path, std::string_view method = "POST") {
    std::string id = "r" + std::to_string(next_id++);
    Json j = {{"type", "http_request"}, {"requestId", id}, {"connectionId", "c"}, {"method", method}, {"path", path},
              {"headers", Json::array({Json::array({"content-type", "application/json"})})},
              {"body", gateway::base64_encode(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})")}};
    peer->send_text(j.dump());
    return id;
  }
  // A string member of a frame, found from its start: the device writes
  // "type" first and "requestId" right after "v", and body data (base64)
  // holds no quote. The cloud's relay parses frames on its own machine;
  // here the reader must cost little beside the device, or the figure
  // measures it (parsing each frame whole, or searching a 350 KB body frame
  // from its end, took more than the device's whole side).
  static std::string member(const std::string& text, std::string_view key) {
    std::string pattern = "\"" + std::string(key) + "\":\"";
    auto at = text.find(pattern);
    if (at == std::string::npos) return {};
    at += pattern.size();
    auto end = text.find('"', at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
  }
  // Raw bytes of the answers' body frames, once every one of `ids` has
  // ended; frames of other requests are dropped.
  std::size_t wait_all(std::set<std::string> ids) {
    std::size_t bytes = 0;
    while (!ids.empty()) {
      auto t = peer->next_text(30s);
      if (!t) throw std::runtime_error("no answer");
      auto it = ids.find(member(*t, "requestId"));
      if (it == ids.end()) continue;
      std::string type = member(*t, "type");
      if (type == "http_body") bytes += t->size();
      if (type == "http_end") ids.erase(it);
      if (type == "http_error") throw std::runtime_error(*t);
    }
    return bytes;
  }
  std::size_t wait_end(const std::string& id) { return wait_all({id}); }
};

// A memory line of /proc/self/status in MiB: "VmRSS" now, "VmHWM" the peak
// since the last reset_peak_rss.
double status_mb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == ':')
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

rt::awaitable<std::size_t> direct(const net::Client& client, std::string url) {
  net::Request r;
  r.method = "POST";
  r.url = net::parse_url(url).value();
  r.body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})";
  auto s = co_await client.open(std::move(r));
  if (!s) co_return 0;
  std::size_t n = 0;
  for (;;) {
    auto c = co_await s->next_chunk();
    if (!c || !c.value()) break;
    n += c.value()->size();
  }
  co_return n;
}

// The same answer read by a bare blocking socket, the wire's own speed: a
// figure beside the ratio, which compares with the device's HTTP client.
std::size_t socket_read(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t body = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "GET /mcp?big=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      std::vector<char> buf(1 << 20);
      std::string head;
      bool in_body = false;
      ssize_t n;
      while (body < kBig && (n = ::read(fd, buf.data(), buf.size())) > 0) {
        std::size_t got = static_cast<std::size_t>(n);
        if (!in_body) {
          head.append(buf.data(), got);
          auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          in_body = true;
          body = head.size() - end - 4;
        } else {
          body += got;
        }
      }
    }
  }
  ::close(fd);
  return body;
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ToolsCallRoundTrip(benchmark::State& st) {
  Rig rig;
  auto client = local_mcp::build_local_mcp_client();
  std::vector<double> d_us, r_us;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    gateway::testing::run(direct(client, local_server().base() + "/mcp"));
    auto t1 = std::chrono::steady_clock::now();
    rig.wait_end(rig.send("/mcp"));
    auto t2 = std::chrono::steady_clock::now();
    d_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    r_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  st.counters["direct_p50_us"] = p50(d_us);
  st.counters["relayed_p50_us"] = p50(r_us);
  st.counters["added_p50_us"] = p50(r_us) - p50(d_us);
}
BENCHMARK(BM_ToolsCallRoundTrip)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_HundredMegabyteAnswer(benchmark::State& st) {
  Rig rig;
  auto client = local_mcp::build_local_mcp_client();
  double direct_s = 0, relayed_s = 0, socket_s = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto n = gateway::testing::run(direct(client, local_server().base() + "/mcp?big=1"));
    auto t1 = std::chrono::steady_clock::now();
    rig.wait_end(rig.send("/mcp?big=1", "GET"));
    auto t2 = std::chrono::steady_clock::now();
    auto raw = socket_read(local_server().port());
    auto t3 = std::chrono::steady_clock::now();
    if (n != kBig || raw != kBig) st.SkipWithError("short direct read");
    direct_s += std::chrono::duration<double>(t1 - t0).count();
    relayed_s += std::chrono::duration<double>(t2 - t1).count();
    socket_s += std::chrono::duration<double>(t3 - t2).count();
  }
  double mb = 100.0 * static_cast<double>(st.iterations());
  st.counters["direct_MBps"] = mb / direct_s;
  st.counters["relayed_MBps"] = mb / relayed_s;
  st.counters["ratio"] = (mb / relayed_s) / (mb / direct_s);
  st.counters["socket_MBps"] = mb / socket_s;
  st.counters["ratio_to_socket"] = (mb / relayed_s) / (mb / socket_s);
}
BENCHMARK(BM_HundredMegabyteAnswer)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandQueuedBehindASlowRelay(benchmark::State& st) {
  for (auto _ : st) {
    Rig rig;
    // The earlier benchmarks' 100 MB answers are gone; their peak is not
    // this one's.
    double before = status_mb("VmRSS");
    reset_peak_rss();
    rig.peer->pause_reading(true);
    std::set<std::string> ids;
    for (int i = 0; i < 1000; i++) ids.insert(rig.send("/mcp?slow=1"));
    // Let the device fill its queue and the socket's buffers.
    std::this_thread::sleep_for(3s);
    // The device's peak while the 1,000 wait; the drain after it also holds
    // what the fake relay in this process reads faster than it is taken.
    double queued_peak = status_mb("VmHWM");
    rig.peer->pause_reading(false);
    std::size_t bytes = rig.wait_all(std::move(ids));
    st.counters["rss_before_mb"] = before;
    st.counters["queued_max_rss_mb"] = queued_peak;
    st.counters["queued_growth_mb"] = queued_peak - before;
    st.counters["max_rss_mb"] = status_mb("VmHWM");
    st.counters["growth_mb"] = status_mb("VmHWM") - before;
    st.counters["budget_mb"] = static_cast<double>(RelayTuning{}.outgoing_budget) / (1u << 20);
    st.counters["relayed_mb"] = static_cast<double>(bytes) / (1u << 20);
  }
}
BENCHMARK(BM_ThousandQueuedBehindASlowRelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
