// What the relay tests share: a local MCP state in a temporary folder with
// servers in it, a scripted ticket answer, the fake relay and a polling wait.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/state.hpp"
#include "local_mcp/tests/app.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/state.hpp"
#include "relay/relay.hpp"
#include "relay/tests/fake_relay.hpp"

namespace wendral::relay::testing {

using namespace std::chrono_literals;
using gateway::testing::run;

// Log lines, captured process-wide.
inline std::mutex g_log_mu;
inline std::vector<std::string> g_log;
inline void capture_log(log::Level, std::string_view, std::string_view m) {
  std::lock_guard l(g_log_mu);
  g_log.emplace_back(m);
}
inline bool logged(std::string_view fragment) {
  std::lock_guard l(g_log_mu);
  for (const auto& s : g_log)
    if (s.find(fragment) != std::string::npos) return true;
  return false;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

inline local_mcp::ServerRecord connected_record(std::string id, std::string url, std::string org, std::string conn) {
  local_mcp::ServerRecord r;
  r.id = std::move(id);
  r.name = r.id;
  r.url = std::move(url);
  r.status = local_mcp::ServerStatus::offline;
  r.org_id = std::move(org);
  r.connection_id = conn;
  r.relay_token = "dr1.tok." + conn;
  r.added_at = "2026-01-01T00:00:00Z";
  return r;
}

struct RelayFixture {
  gateway::testing::TempDir dir{"wendral-relay"};
  std::shared_ptr<local_mcp::testing::RecordingApp> app = std::make_shared<local_mcp::testing::RecordingApp>();
  std::shared_ptr<local_mcp::LocalMcpState> state;
  std::shared_ptr<FakeRelay> relay_server;
  // What the relay's hooks read lives apart from the fixture: a relay's task
  // can still run a step after its test (and this fixture) has ended.
  struct Shared {
    std::mutex mu;
    std::string device = "dev-1";
    std::function<Result<Json, local_mcp::ApiError>()> ticket;  // null: the fake relay's ticket
    std::atomic<int> ticket_calls{0};
    std::atomic<int> device_id_reads{0};
    std::atomic<std::int64_t> clock_offset_ns{0};
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::mutex& mu = shared->mu;
  std::string& device = shared->device;
  std::function<Result<Json, local_mcp::ApiError>()>& ticket = shared->ticket;
  std::atomic<int>& ticket_calls = shared->ticket_calls;
  std::atomic<int>& device_id_reads = shared->device_id_reads;
  std::atomic<std::int64_t>& clock_offset_ns = shared->clock_offset_ns;

  explicit RelayFixture(FakeRelay::Options relay_options = {}) {
    log::set_sink(capture_log);
    std::ofstream(dir.path / "machine-id") << "00112233445566778899aabbccddeeff\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    local_mcp::LocalMcpConfig c;
    c.data_dir = dir.path / "data";
    c.keys = std::make_shared<gateway::StoreKeyProvider>(s);
    state = std::make_shared<local_mcp::LocalMcpState>(std::move(c), app);
    relay_server = std::make_shared<FakeRelay>(relay_options);
    run(load());
  }

  rt::awaitable<int> load() {
    co_await state->ensure_servers_loaded();
    co_return 0;
  }
  rt::awaitable<int> put(std::vector<local_mcp::ServerRecord> list) {
    std::function<bool(std::vector<local_mcp::ServerRecord>&)> f = [&](std::vector<local_mcp::ServerRecord>& l) {
      l = list;
      return true;
    };
    co_await state->update(std::move(f));
    co_return 0;
  }
  void servers(std::vector<local_mcp::ServerRecord> list) { run(put(std::move(list))); }

  RelayEnv env() {
    RelayEnv e;
    e.state = state;
    e.api = [s = shared, relay_server = relay_server](
                std::string method, std::string path,
                std::optional<Json> body) -> rt::awaitable<Result<Json, local_mcp::ApiError>> {
      s->ticket_calls++;
      EXPECT_EQ(method, "POST");
      EXPECT_EQ(path, "/v2/members/me/device-relay/ticket");
      {
        std::lock_guard l(s->mu);
        EXPECT_EQ(body, (Json{{"deviceId", s->device}}));
        if (s->ticket) co_return s->ticket();
      }
      co_return Json{{"ticket", "tk 1"}, {"relayUrl", relay_server->url() + "/ignored?q=1"}};
    };
    e.device_id = [s = shared] {
      s->device_id_reads++;
      std::lock_guard l(s->mu);
      return s->device;
    };
    e.tuning.second = 20ms;  // every limit 50 times shorter
    e.tuning.hosts = RelayHostRule{"wendral.ai", true};
    e.tuning.backoff_factor = [] { return 0.5; };
    e.tuning.now = [s = shared] { return boot_clock_now() + Nanos(s->clock_offset_ns.load()); };
    e.tuning.ca_file = FakeRelay::ca_file();
    return e;
  }

  local_mcp::RelayStatus status() const { return state->read_relay_status(); }

  // The socket the relay works on: the one its hello comes on. With the
  // shortened limits a loaded machine can let the connect limit pass after
  // the fake relay has upgraded the socket but before the relay read the
  // answer; the relay then drops that socket and connects again, so a socket
  // that ends without a hello is passed over for the next one.
  std::shared_ptr<FakePeer> hello_socket(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    };
    while (left().count() > 0) {
      auto peer = relay_server->accept(left());
      if (!peer) return nullptr;
      peer->set_auto_pong(true);
      while (left().count() > 0) {
        bool ended = peer->ended(0ms);
        // A hello read before the end is still taken.
        if (peer->next_of("hello", ended ? 1ms : 20ms)) return peer;
        if (ended) break;
      }
    }
    return nullptr;
  }
};

}  // namespace wendral::relay::testing
