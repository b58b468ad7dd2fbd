// The sign-in's wait for the browser, with an opener of the test's own
// against our authorization server: no answer within the (shortened) limit,
// a cancel that arrived before the wait, an opener that fails, and the
// record each leaves behind; what a sign-in tells the relay, and a removal
// of the server while its sign-in waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/commands.hpp"
#include "local_mcp/connect.hpp"
#include "local_mcp/oauth_records.hpp"
#include "local_mcp/sign_in.hpp"
#include "local_mcp/tests/app.hpp"
#include "local_mcp/tests/peer.hpp"
#include "local_mcp/tests/recording_relay.hpp"
#include "net/http.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;
using wendral::gateway::testing::TempDir;
using wendral::local_mcp::testing::Peer;
using wendral::local_mcp::testing::RecordingApp;
using wendral::local_mcp::testing::RecordingRelay;
using wendral::local_mcp::testing::Script;

namespace {
using AsyncOpen = std::function<rt::awaitable<std::optional<std::string>>(LocalMcpState&, std::string)>;

struct Fixture {
  TempDir dir{"wendral-lmcp-sign-in"};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<LocalMcpState> state;
  std::shared_ptr<RecordingRelay> relay = std::make_shared<RecordingRelay>();
  std::mutex mu;
  std::vector<std::string> opened;
  AsyncOpen async_open;  // when set, instead of the plain opener

  explicit Fixture(std::function<std::optional<std::string>(LocalMcpState&, const std::string&)> on_open) {
    std::ofstream(dir.path / "machine-id") << "00112233445566778899aabbccddeeff\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    LocalMcpConfig c;
    c.data_dir = dir.path / "data";
    c.keys = std::make_shared<gateway::StoreKeyProvider>(s);
    c.sign_in.callback_wait = net::Millis(300);
    c.open_url = [this, on_open](std::string url) -> rt::awaitable<std::optional<std::string>> {
      {
        std::lock_guard l(mu);
        opened.push_back(url);
      }
      if (async_open) co_return co_await async_open(*state, std::move(url));
      co_return on_open(*state, url);
    };
    state = std::make_shared<LocalMcpState>(std::move(c), app);
  }

  std::string add(const std::string& url) {
    AddArgs a;
    a.name = "Locked";
    a.url = url;
    auto r = run(local_mcp_add(*state, std::move(a)));
    if (!r) throw std::runtime_error(r.error());
    return r.value()["id"].get<std::string>();
  }
  Result<Json, std::string> authorize(const std::string& id) { return run(local_mcp_authorize(*state, id, relay)); }
  rt::awaitable<int> put_connection(std::string id, std::optional<std::string> conn, std::optional<std::string> org) {
    std::function<bool(std::vector<ServerRecord>&)> f = [&](std::vector<ServerRecord>& list) {
      for (auto& r : list)
        if (r.id == id) {
          r.connection_id = conn;
          r.org_id = org;
          return true;
        }
      return false;
    };
    co_await state->update(std::move(f));
    co_return 0;
  }
  void connection(const std::string& id, std::optional<std::string> conn, std::optional<std::string> org) {
    run(put_connection(id, std::move(conn), std::move(org)));
  }
};

// The browser of a user who approves: the sign-in link, then the redirect
// it answers with, which leads to the sign-in's loopback callback.
rt::awaitable<void> visit(std::string link) {
  net::ClientOptions o;
  o.redirect = net::redirect_none();
  o.overall_timeout = net::Millis(30'000);
  auto client = net::Client::build(std::move(o));
  if (!client) co_return;
  net::Request req;
  req.url = net::parse_url(link).value();
  auto first = co_await client->send(std::move(req));
  if (!first) co_return;
  auto location = first->headers.get("location");
  if (!location) co_return;
  net::Request back;
  back.url = net::parse_url(*location).value();
  auto answered = co_await client->send(std::move(back));
  (void)answered;
}
rt::awaitable<std::optional<std::string>> approve(LocalMcpState&, std::string link) {
  rt::spawn(visit(std::move(link)));
  co_return std::nullopt;
}
std::optional<std::string> never(LocalMcpState&, const std::string&) { return std::nullopt; }

// The port of the link's redirect URI.
int redirect_port(const std::string& link) {
  auto u = net::parse_url(link);
  auto r = u && u->query ? callback_param(*u->query, "redirect_uri") : std::nullopt;
  auto ru = r ? net::parse_url(*r) : net::UrlParse(err(std::string("no redirect")));
  return ru && ru->port ? *ru->port : 0;
}

bool port_refuses(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}
}  // namespace

TEST(SignInWait, OutcomesTable) {
  Peer p(Script{"auth_server.mjs"}, {});
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(LocalMcpState&, const std::string&)> on_open;
    std::string error;
  } cases[] = {
      // The browser never comes back.
      {"timeout", [](LocalMcpState&, const std::string&) { return std::nullopt; },
       "sign-in timed out — no response from the browser within 5 minutes"},
      // A cancel that arrives before the wait begins ends the wait at once.
      {"cancel",
       [](LocalMcpState& s, const std::string&) -> std::optional<std::string> {
         std::unique_lock<std::mutex> lock;
         for (auto& [id, sender] : s.authorizing_locked(lock)) signal_cancel(sender);
         return std::nullopt;
       },
       "sign-in cancelled"},
      // The opener's own failure, unchanged.
      {"opener", [](LocalMcpState&, const std::string&) { return std::string("no browser could be started"); },
       "no browser could be started"},
  };
  for (const auto& c : cases) {
    Fixture f(c.on_open);
    std::string id = f.add(p.url());
    auto r = f.authorize(id);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    ASSERT_EQ(f.opened.size(), 1u) << c.what;
    // The link the browser was given, and nothing left listening afterwards.
    auto link = net::parse_url(f.opened[0]);
    ASSERT_TRUE(link && link->query) << c.what;
    EXPECT_EQ(callback_param(*link->query, "code_challenge_method"), "S256");
    EXPECT_EQ(callback_param(*link->query, "state").value_or("").size(), 22u);
    int port = redirect_port(f.opened[0]);
    ASSERT_NE(port, 0) << c.what;
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
      closed = port_refuses(port);
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(closed) << c.what;
    auto stored = f.state->server_by_id(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, ServerStatus::needs_auth) << c.what;
    EXPECT_EQ(stored->last_error, c.error) << c.what;
    EXPECT_FALSE(stored->auth.credentials) << c.what;
    // The registry entry is gone: another sign-in may start.
    std::unique_lock<std::mutex> lock;
    EXPECT_TRUE(f.state->authorizing_locked(lock).empty()) << c.what;
  }
}

TEST(SignInRelay, ASignInClosesTheBridgeSessionAndStartsTheRelayOfAConnectedServer) {
  Peer p(Script{"auth_server.mjs"}, {});
  struct Case {
    const char* what;
    std::optional<std::string> connection, org;
    ServerStatus status;
    std::vector<std::string> told;  // after "close bridge {id}"
  } cases[] = {
      {"connected", "dc_1", "org_1", ServerStatus::offline, {"start org_1"}},
      {"not connected", std::nullopt, std::nullopt, ServerStatus::ready, {}},
      // No organisation to start a relay for.
      {"connection without organisation", "dc_1", std::nullopt, ServerStatus::offline, {}},
  };
  for (const auto& c : cases) {
    Fixture f(never);
    f.async_open = approve;
    std::string id = f.add(p.url());
    f.connection(id, c.connection, c.org);
    auto r = f.authorize(id);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r.value()["status"], c.status == ServerStatus::ready ? "ready" : "offline") << c.what;
    auto stored = f.state->server_by_id(id);
    ASSERT_TRUE(stored && stored->auth.credentials) << c.what;
    EXPECT_EQ(stored->status, c.status) << c.what;
    std::vector<std::string> told{"close bridge " + id};
    told.insert(told.end(), c.told.begin(), c.told.end());
    EXPECT_EQ(f.relay->calls(), told) << c.what;
  }
}

TEST(SignInRelay, RemovingTheServerEndsItsWaitingSignIn) {
  Peer p(Script{"auth_server.mjs"}, {});
  Fixture f(never);
  std::vector<std::string> api_calls;
  Result<Json, std::string> removed = err(std::string("not removed"));
  // The user removes the server while the browser is open.
  f.async_open = [&](LocalMcpState& s, std::string) -> rt::awaitable<std::optional<std::string>> {
    ConnectDeps d;
    d.api = [&](std::string m, std::string path, std::optional<Json>) -> rt::awaitable<Result<Json, ApiError>> {
      api_calls.push_back(m + " " + path);
      co_return Json(nullptr);
    };
    d.device_id = [] { return std::string("dev-1"); };
    d.relay = f.relay;
    std::string id = s.servers().at(0).id;
    removed = co_await local_mcp_remove(s, std::move(d), std::move(id));
    co_return std::nullopt;
  };
  std::string id = f.add(p.url());
  f.connection(id, "dc_1", "org_1");
  auto r = f.authorize(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server was removed during sign-in");
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(f.state->server_by_id(id));
  EXPECT_EQ(api_calls, (std::vector<std::string>{"DELETE /v2/members/me/integrations/device-connections/dc_1"}));
  // The relay is stopped and not started again by the ended sign-in.
  EXPECT_EQ(f.relay->calls(), (std::vector<std::string>{"close bridge " + id, "stop"}));
  std::unique_lock<std::mutex> lock;
  EXPECT_TRUE(f.state->authorizing_locked(lock).empty());
  // No code was ever asked for.
  EXPECT_EQ(p.control("/_peer/stats")["codeGrants"], 0);
}
