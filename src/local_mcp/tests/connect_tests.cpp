// The cloud API calls against a scripted cloud on 127.0.0.1, and connecting
// and removing servers against a scripted cloud API and a recording relay:
// the token and body, the cloud's error codes, what is stored, and what the
// relay is told.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "core/state.hpp"
#include "gateway/state.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"
#include "local_mcp/cloud_api.hpp"
#include "local_mcp/connect.hpp"
#include "local_mcp/tests/app.hpp"
#include "local_mcp/tests/recording_relay.hpp"
#include "net/tests/raw_server.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;

namespace {

using wendral::local_mcp::testing::RecordingRelay;

// One request as the scripted API received it. An absent body differs from a body that is JSON
// null.
struct Call {
  std::string method, path;
  std::optional<Json> body;
};

// Wires a real state and store in a temporary folder to a scripted API and a recording relay. The
// functions from deps() capture `this`, so the fixture must outlive each call that uses them;
// connect and remove run to the end before returning.
struct Fixture {
  gateway::testing::TempDir dir{"wendral-connect"};
  std::shared_ptr<LocalMcpState> state;
  std::shared_ptr<RecordingRelay> relay = std::make_shared<RecordingRelay>();
  std::vector<Call> calls;
  // By default a POST registers connection "dc_1" and other methods answer null, which is enough
  // for a successful removal. Tests replace this to play refusals.
  std::function<Result<Json, ApiError>(const Call&)> answer = [](const Call& c) -> Result<Json, ApiError> {
    if (c.method == "POST") return Json{{"connectionId", "dc_1"}};
    return Json(nullptr);
  };
  std::string device = "dev-1";

  Fixture() {
    // Gives the key provider a machine id of its own to read, in place of the process-wide
    // provider that a null `keys` would select.
    std::ofstream(dir.path / "machine-id") << "00112233445566778899aabbccddeeff\n";
    gateway::StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    LocalMcpConfig c;
    // This folder does not exist yet; the first save creates it.
    c.data_dir = dir.path / "data";
    c.keys = std::make_shared<gateway::StoreKeyProvider>(s);
    // The state holds the application handle weakly and the fixture keeps no handle of its own, so
    // these tests do not look at the events sent.
    state = std::make_shared<LocalMcpState>(std::move(c), std::make_shared<local_mcp::testing::RecordingApp>());
  }
  ConnectDeps deps() {
    ConnectDeps d;
    d.api = [this](std::string m, std::string p, std::optional<Json> b) -> rt::awaitable<Result<Json, ApiError>> {
      // Recorded before answering, so `calls` also counts requests that the script refuses.
      calls.push_back({m, p, b});
      co_return answer(calls.back());
    };
    // Reads `device` when called, so a test can change the id between two calls.
    d.device_id = [this] { return device; };
    d.relay = relay;
    return d;
  }
  rt::awaitable<int> put_list(std::vector<ServerRecord> list) {
    // The once-only load is done before the list is replaced, so it cannot run later on top of the
    // test's records.
    co_await state->ensure_servers_loaded();
    std::function<bool(std::vector<ServerRecord>&)> f = [&](std::vector<ServerRecord>& l) {
      l = list;
      // Answering true makes update() save the list, so the records also go through the store.
      return true;
    };
    co_await state->update(std::move(f));
    co_return 0;
  }
  void servers(std::vector<ServerRecord> list) { run(put_list(std::move(list))); }
  Result<Json, std::string> connect(std::string id, std::string org) {
    return run(local_mcp_connect(*state, deps(), std::move(id), std::move(org)));
  }
  Result<Json, std::string> remove(std::string id) { return run(local_mcp_remove(*state, deps(), std::move(id))); }
};

// Builds a server without a connection, organization or tools; tests add what they need. The host
// and port of the URL reappear in the account id that the connect test expects.
ServerRecord record(std::string id, ServerStatus status) {
  ServerRecord r;
  r.id = id;
  r.name = "Server " + id;
  r.url = "http://127.0.0.1:9/mcp";
  r.status = status;
  r.added_at = "2026-01-01T00:00:00Z";
  return r;
}

// The default message "nope" makes it easy to see in the expected sentences where the cloud's own
// text ends up.
ApiError http(std::uint16_t status, std::optional<std::string> code, std::string message = "nope") {
  return ApiError{ApiError::Kind::http, std::move(message), std::move(code), status};
}

}  // namespace

TEST(RelayToken, MintsFromCheckedParts) {
  auto t = mint_relay_token("org_1", "dev-1");
  ASSERT_TRUE(t) << t.error();
  // rfind with position 0 only tests the start of the string, so this checks the prefix.
  ASSERT_EQ(t->rfind("dr1.org_1.dev-1.", 0), 0u);
  EXPECT_EQ(t->size(), std::string("dr1.org_1.dev-1.").size() + 43);
  // The same organization and device give a different token each time, so the 43-character tail is
  // not derived from them alone.
  EXPECT_NE(*t, mint_relay_token("org_1", "dev-1").value());
  // A dot separates the parts of the token, so an id containing one would make the boundaries
  // ambiguous. An empty id is refused by the same rule.
  EXPECT_EQ(mint_relay_token("a.b", "d").error(), "cannot mint a relay token: org id `a.b` is not [A-Za-z0-9_-]+");
  EXPECT_EQ(mint_relay_token("o", "").error(), "cannot mint a relay token: device id `` is not [A-Za-z0-9_-]+");
}

// Each row pairs an API error with the sentence shown to the user. Codes are matched with their
// case, so "org_membership_required" gets the general wording, while any code starting with
// "DEVICE_RELAY_TOKEN_" counts as a rejected token, even the bare prefix. The two size errors pass
// the cloud's message through unchanged, and a gateway failure has no HTTP status to add.
TEST(Connect, ErrorSentences) {
  struct Case {
    ApiError e;
    std::string want;
  };
  const Case cases[] = {
      {ApiError::not_signed_in(), "not signed in to Wendral yet"},
      {http(403, "ORG_MEMBERSHIP_REQUIRED"), "you are not a member of this organization: nope"},
      {http(403, "INTEGRATION_CONNECTION_NOT_OWNED"), "this connection belongs to someone else: nope"},
      {http(400, "DEVICE_RELAY_TOKEN_"), "the relay token was rejected (DEVICE_RELAY_TOKEN_): nope"},
      {http(400, "DEVICE_RELAY_TOKEN_REUSED"), "the relay token was rejected (DEVICE_RELAY_TOKEN_REUSED): nope"},
      {http(404, "INTEGRATION_NOT_FOUND"), "the `custom-mcp` catalog row is missing on this environment (nope)"},
      {http(501, "INTEGRATION_NOT_CONFIGURED"), "device relay is not configured on this environment: nope"},
      {http(413, "DEVICE_CATALOG_TOO_LARGE", "too many"), "too many"},
      {http(413, "DEVICE_TOOL_SCHEMA_TOO_LARGE", "too big"), "too big"},
      {http(409, "org_membership_required"), "nope (org_membership_required, http 409)"},
      {http(500, std::nullopt, "request failed with http 500"),
       "could not register the connection: request failed with http 500 (http 500)"},
      {ApiError{ApiError::Kind::gateway, "network error: refused", std::nullopt, 0},
       "could not register the connection: network error: refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect_error_message(c.e), c.want);
}

TEST(CloudApi, AnswersAndErrorsOfTheCloud) {
#ifndef WENDRAL_LOOPBACK_CLOUD
  // The test needs plain HTTP to a loopback address, so other builds report it as skipped rather
  // than passed.
  GTEST_SKIP() << "a cloud on 127.0.0.1 needs a loopback-cloud build";
#else
  struct Answer {
    int status;
    std::string body;
  };
  // The path selects the scripted answer, so each shape of success or error body has a path of its
  // own.
  const std::map<std::string, Answer> answers = {
      {"/data", {200, R"({"data":{"x":1},"other":2})"}},
      {"/null-data", {200, R"({"data":null,"other":2})"}},
      {"/whole", {200, R"({"x":1})"}},
      {"/empty", {204, ""}},
      {"/nested", {403, R"({"error":{"code":"ORG_MEMBERSHIP_REQUIRED","message":"not a member","data":{}}})"}},
      {"/top", {400, R"({"code":"BAD","message":"bad input"})"}},
      {"/error-string", {502, R"({"error":"down"})"}},
      {"/numeric-code", {502, R"({"error":{"code":5}})"}},
      {"/not-json", {502, "<html>bad gateway</html>"}},
      {"/code-only", {409, R"({"error":{"code":"TAKEN"}})"}},
  };
  // `seen` is filled by the server's handler and read by the test, so both sides take this lock.
  std::mutex mu;
  std::vector<std::string> seen;  // "METHOD path bearer body"
  net::testing::RawServer cloud([&](net::testing::Conn& c) {
    // Serves request after request on one connection, so the client may reuse it.
    while (auto r = c.read_request()) {
      {
        std::lock_guard l(mu);
        seen.push_back(r->method + " " + r->target + " " + r->header("authorization").value_or("-") + " " + r->body);
      }
      auto it = answers.find(r->target);
      const Answer a = it == answers.end() ? Answer{404, "{}"} : it->second;
      if (!c.write(net::testing::Conn::response(a.status, a.body, "Content-Type: application/json\r\n"))) return;
    }
  });
  auto call = [](gateway::GatewayState& gw, std::string method, std::string path, std::optional<Json> body = {}) {
    return run(local_mcp_api_call(gw, std::move(method), std::move(path), std::move(body)));
  };

  // Not signed in: before the gateway knows the cloud, and without a token.
  gateway::GatewayState gw;
  // Made before gateway_init, so there is no cloud address yet. The call must answer with the
  // sign-in error and not attempt a request.
  auto before = call(gw, "POST", "/data");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().display(), "not signed in yet");
  ASSERT_TRUE(run(gateway::gateway_init(gw, cloud.base(), cloud.base(), std::string("dev-1"))));
  auto no_token = call(gw, "POST", "/data");
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().kind, ApiError::Kind::not_signed_in);
  {
    std::lock_guard l(mu);
    // Neither refused call may have reached the cloud.
    EXPECT_TRUE(seen.empty());
  }
  gw.set_bearer_token("member-token");

  // A row with a value expects success and compares the JSON; a row without one expects an HTTP
  // error with this display text. A "data" member is unwrapped even when it is null, a body
  // without one is returned whole, and an empty 204 becomes null.
  struct Case {
    std::string path;
    std::optional<Json> value;  // else the error's display text
    std::string error;
  };
  const Case cases[] = {
      {"/data", Json{{"x", 1}}, ""},
      {"/null-data", Json(nullptr), ""},
      {"/whole", Json{{"x", 1}}, ""},
      {"/empty", Json(nullptr), ""},
      {"/nested", std::nullopt, "not a member (ORG_MEMBERSHIP_REQUIRED, http 403)"},
      {"/top", std::nullopt, "bad input (BAD, http 400)"},
      {"/error-string", std::nullopt, "request failed with http 502 (http 502)"},
      {"/numeric-code", std::nullopt, "request failed with http 502 (http 502)"},
      {"/not-json", std::nullopt, "request failed with http 502 (http 502)"},
      {"/code-only", std::nullopt, "request failed with http 409 (TAKEN, http 409)"},
  };
  // A code that is not a string, such as 5, is ignored, and a missing message is replaced by one
  // naming the status. So the status appears twice in "request failed with http 502 (http 502)".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = call(gw, "POST", c.path, Json{{"deviceId", "dev-1"}});
    if (c.value) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r.value(), *c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ApiError::Kind::http);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  {
    std::lock_guard l(mu);
    // Exactly one request per row, which also shows that the error answers, 502 included, are not
    // retried.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen.front(), R"(POST /data Bearer member-token {"deviceId":"dev-1"})");
  }

  // A cloud that cannot be reached is the gateway's failure, as it words it.
  int port = 0;
  ::close(net::testing::listen_loopback(1, port));
  gateway::GatewayState gone;
  // The port was opened and closed again just above, so it is a valid number with no listener
  // behind it.
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // Setting up the gateway succeeds although the cloud is down, so the failure checked below comes
  // from the API call itself.
  ASSERT_TRUE(run(gateway::gateway_init(gone, origin, origin, std::string("dev-1"))));
  gone.set_bearer_token("member-token");
  auto unreachable = call(gone, "DELETE", "/v2/members/me/integrations/device-connections/dc_1");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, ApiError::Kind::gateway);
  // Only the start of the text is fixed; the rest depends on how the connection failed.
  EXPECT_TRUE(unreachable.error().display().starts_with("network error: ")) << unreachable.error().display();
#endif
}

TEST(Connect, RegistersStoresAndStartsTheRelay) {
  Fixture f;
  auto r = record("s1", ServerStatus::ready);
  // 600 tools exceed what is sent: the request carries the first 500 in their order, t0 to t499.
  for (int i = 0; i < 600; i++) r.tools.push_back(ToolSummary{"t" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt});
  f.servers({r});
  // The spaces around the organization id are trimmed before use; the stored id and the relay's
  // start both show "org1".
  auto view = f.connect("s1", "  org1 ");
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].path, "/v2/members/me/integrations/device-connections");
  const Json& body = *f.calls[0].body;
  EXPECT_EQ(body["slug"], "custom-mcp");
  EXPECT_EQ(body["deviceId"], "dev-1");
  EXPECT_EQ(body["discoveredTools"].size(), 500u);
  EXPECT_EQ(body["discoveredTools"][499]["name"], "t499");
  EXPECT_EQ(body["displayLabel"], "Server s1");
  EXPECT_EQ(body["externalAccountId"], "anonymous@127.0.0.1:9");
  auto stored = f.state->server_by_id("s1");
  EXPECT_EQ(stored->connection_id, "dc_1");
  EXPECT_EQ(stored->org_id, "org1");
  // The stored token must be the very one sent to the cloud. Each mint gives a new value, so
  // minting again for storage would fail here.
  EXPECT_EQ(stored->relay_token, body["relayToken"].get<std::string>());
  // A ready server becomes offline once connected, because registering it does not yet mean that
  // the relay is serving it.
  EXPECT_EQ(stored->status, ServerStatus::offline);
  EXPECT_EQ(f.relay->calls(), (std::vector<std::string>{"start org1"}));
}

TEST(Connect, RefusalsBeforeAndFromTheCloud) {
  Fixture f;
  f.servers({record("ok", ServerStatus::ready), record("auth", ServerStatus::needs_auth), record("bad", ServerStatus::error)});
  // An organization of spaces only is empty after trimming and is refused like a missing one.
  EXPECT_EQ(f.connect("ok", "   ").error(), "no active organization");
  EXPECT_EQ(f.connect("missing", "o").error(), "server not found");
  EXPECT_EQ(f.connect("auth", "o").error(), "sign in to this server first");
  EXPECT_EQ(f.connect("bad", "o").error(), "fix the server's error first (or remove and re-add it)");
  // The organization id is checked while the relay token is minted, before the request is made.
  EXPECT_EQ(f.connect("ok", "o/x").error(), "cannot mint a relay token: org id `o/x` is not [A-Za-z0-9_-]+");
  f.device = "";
  EXPECT_EQ(f.connect("ok", "o").error(), "device id not ready yet — try again in a moment");
  // All the refusals above are decided locally, so the API was not called once.
  EXPECT_TRUE(f.calls.empty());
  f.device = "dev-1";
  f.answer = [](const Call&) -> Result<Json, ApiError> { return err(http(403, "ORG_MEMBERSHIP_REQUIRED", "not yours")); };
  EXPECT_EQ(f.connect("ok", "o").error(), "you are not a member of this organization: not yours");
  // The cloud's refusal is kept on the record for display, but the status stays ready, so the same
  // server can be tried again, as the next call does.
  EXPECT_EQ(f.state->server_by_id("ok")->last_error, "you are not a member of this organization: not yours");
  EXPECT_EQ(f.state->server_by_id("ok")->status, ServerStatus::ready);
  // A successful answer without a connection id counts as a failure, and nothing of the connection
  // is stored.
  f.answer = [](const Call&) -> Result<Json, ApiError> { return Json{{"other", 1}}; };
  EXPECT_EQ(f.connect("ok", "o").error(), "unexpected reply from the api: missing field `connectionId`");
  EXPECT_FALSE(f.state->server_by_id("ok")->connection_id);
  // The relay hears of a server only after a successful registration.
  EXPECT_TRUE(f.relay->calls().empty());
}

TEST(Remove, RevokesThenTellsTheRelay) {
  Fixture f;
  auto a = record("a", ServerStatus::online);
  // The slash in the id checks that it is escaped in the path: "dc/a" must be sent as "dc%2Fa" and
  // stay one path segment.
  a.connection_id = "dc/a";
  a.org_id = "org1";
  // Copied from `a`, so both are connected in the same organization and removing one leaves
  // another for the relay to serve.
  auto b = a;
  b.id = "b";
  b.connection_id = "dc_b";
  f.servers({a, b, record("plain", ServerStatus::ready)});
  // Signed out: the server and its connection stay.
  f.answer = [](const Call&) -> Result<Json, ApiError> { return err(ApiError::not_signed_in()); };
  EXPECT_EQ(f.remove("a").error(),
            "not signed in to Wendral — sign in, then remove this server so its connection is revoked");
  f.answer = [](const Call&) -> Result<Json, ApiError> { return err(http(500, std::nullopt, "down")); };
  EXPECT_EQ(f.remove("a").error(), "could not revoke the connection: down (http 500)");
  // Both failed attempts leave the record in place, so its connection id is still there for a
  // later revocation.
  EXPECT_TRUE(f.state->server_by_id("a"));
  // One of two connected servers: the relay re-announces; the cloud no
  // longer knowing the connection (404) still removes it.
  f.answer = [](const Call&) -> Result<Json, ApiError> { return err(http(404, "NOT_FOUND")); };
  ASSERT_TRUE(f.remove("a"));
  EXPECT_EQ(f.calls.back().method, "DELETE");
  EXPECT_EQ(f.calls.back().path, "/v2/members/me/integrations/device-connections/dc%2Fa");
  EXPECT_FALSE(f.state->server_by_id("a"));
  // This is the full record of relay calls, so it also shows that the two failed removals told the
  // relay nothing.
  EXPECT_EQ(f.relay->calls(), (std::vector<std::string>{"close bridge a", "notify"}));
  // The last one stops it; a never-connected server leaves it alone.
  f.answer = [](const Call&) -> Result<Json, ApiError> { return Json(nullptr); };
  // `b` is the last connected server: "plain" is still in the list but has no connection, so the
  // relay gets "stop" and not "notify".
  ASSERT_TRUE(f.remove("b"));
  ASSERT_TRUE(f.remove("plain"));
  // Removing "plain" closes its bridge and does nothing more to the relay, since the set of
  // connections has not changed.
  EXPECT_EQ(f.relay->calls(),
            (std::vector<std::string>{"close bridge a", "notify", "close bridge b", "stop", "close bridge plain"}));
  // A second removal finds no record and reports that instead of succeeding quietly.
  EXPECT_EQ(f.remove("plain").error(), "server not found");
}
