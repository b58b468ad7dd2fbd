// Relayed requests to the MCP SDK's own servers: a streamable-HTTP server
// answered through the relay, and a legacy HTTP+SSE server answered through
// the local bridge (initialize, listing, GET, DELETE, a stale session).
#include "core/ascii.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/tests/peer.hpp"
#include "relay/tests/relay_fixture.hpp"

using namespace wendral;
using namespace wendral::relay;
using namespace wendral::relay::testing;

namespace {

struct Answer {
  int status = 0;
  Json headers;
  std::string body;
  std::optional<Json> error;
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers)
      if (ascii::iequals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
    return std::nullopt;
  }
};

struct Rig {
  RelayFixture f;
  std::shared_ptr<Relay> relay;
  std::shared_ptr<FakePeer> peer;
  int n = 0;
  explicit Rig(local_mcp::ServerRecord rec) {
    f.servers({std::move(rec)});
    relay = std::make_shared<Relay>(f.env());
    relay->start("org1");
    peer = f.hello_socket();
    if (!peer) throw std::runtime_error("no relay socket with a hello");
  }
  // The bridge session a test opened is closed, and waited for, before the
  // relay stops: nothing of it may still run when the program ends.
  ~Rig() {
    run(close_bridge());
    relay->stop();
  }
  rt::awaitable<int> close_bridge() {
    co_await relay->close_bridge_session_for("s1");
    co_return 0;
  }

  Answer call(std::string method, std::optional<std::string> body, std::optional<std::string> session = std::nullopt) {
    std::string id = "q" + std::to_string(n++);
    Json headers = Json::array({Json::array({"content-type", "application/json"}),
                                Json::array({"accept", "application/json, text/event-stream"})});
    if (session) headers.push_back(Json::array({"Mcp-Session-Id", *session}));
    Json frame = {{"type", "http_request"}, {"requestId", id}, {"connectionId", "c1"}, {"method", method},
                  {"path", "/mcp"},         {"headers", headers}};
    if (body) frame["body"] = gateway::base64_encode(*body);
    peer->send_text(frame.dump());
    Answer a;
    for (;;) {
      auto t = peer->next_text(20s);
      if (!t) throw std::runtime_error("no answer to " + id);
      auto j = Json::parse(*t);
      if (j.value("requestId", "") != id) continue;
      auto type = j["type"].get<std::string>();
      if (type == "http_response") {
        a.status = j["status"];
        a.headers = j["headers"];
      } else if (type == "http_body") {
        std::string why;
        auto b = gateway::base64_decode(j["data"].get<std::string>(), &why);
        a.body.append(b->begin(), b->end());
      } else if (type == "http_error") {
        a.error = j;
        return a;
      } else if (type == "http_end") {
        return a;
      }
    }
  }
};

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"cloud","version":"1"}}})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

}  // namespace

// A peer that ends before it prints its port fails the test that needed it,
// not the whole program (its reader thread is joined on the way out).
TEST(RelayToSdkServers, APeerThatNeverStartsFailsOnlyItsTest) {
  using local_mcp::testing::Peer;
  using local_mcp::testing::Script;
  try {
    Peer gone(Script{"no-such-peer.mjs"}, {});
    FAIL() << "a peer without a script started on port " << gone.port();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the peer no-such-peer.mjs did not start");
  }
}

TEST(RelayToSdkServers, StreamableServerThroughTheRelay) {
  local_mcp::testing::Peer server("streamable");
  Rig rig(connected_record("s1", server.url(), "org1", "c1"));
  auto init = rig.call("POST", kInit);
  ASSERT_FALSE(init.error) << init.error->dump();
  EXPECT_EQ(init.status, 200);
  auto session = init.header("mcp-session-id");
  ASSERT_TRUE(session);
  EXPECT_NE(init.body.find("\"protocolVersion\""), std::string::npos) << init.body;
  auto list = rig.call("POST", kList, session);
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("tool_0"), std::string::npos) << list.body;
}

TEST(RelayToSdkServers, LegacyServerThroughTheBridge) {
  local_mcp::testing::Peer server("legacy");
  auto rec = connected_record("s1", server.url(), "org1", "c1");
  rec.transport = local_mcp::Transport::sse;
  Rig rig(rec);
  auto before = rig.call("POST", kList, "nope");
  EXPECT_EQ(before.status, 404);
  EXPECT_EQ(Json::parse(before.body), Json::parse(R"({"error":{"code":-32001,"message":"Session not found; re-initialize"},"id":null,"jsonrpc":"2.0"})"));
  EXPECT_FALSE(before.header("mcp-session-id"));

  auto init = rig.call("POST", kInit);
  ASSERT_FALSE(init.error) << init.error->dump();
  ASSERT_EQ(init.status, 200) << init.body;
  auto session = init.header("mcp-session-id");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->size(), 36u);
  auto result = Json::parse(init.body);
  EXPECT_EQ(result["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["result"]["serverInfo"]["name"], "peer-legacy");

  auto list = rig.call("POST", kList, session);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Json::parse(list.body)["result"]["tools"][0]["name"], "tool_0");
  // A batch: a supported request and an unsupported one.
  auto batch = rig.call("POST", R"([{"jsonrpc":"2.0","id":3,"method":"ping"},{"jsonrpc":"2.0","id":4,"method":"resources/subscribe","params":{"uri":"x"}}])", session);
  ASSERT_EQ(batch.status, 200) << batch.body;
  auto replies = Json::parse(batch.body);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1]["error"]["message"], "method not supported by the local bridge: resources/subscribe");
  auto note = rig.call("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
  EXPECT_EQ(note.status, 202);
  EXPECT_TRUE(note.body.empty());
  auto get = rig.call("GET", std::nullopt);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(Json::parse(get.body)["error"]["message"], "the local bridge has no server-push stream");
  auto del = rig.call("DELETE", std::nullopt, session);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.header("mcp-session-id"), session);
  EXPECT_EQ(rig.call("POST", kList, session).status, 404);
}

// A bridge session keeps the token it was opened with: once the server's
// token changes (a refresh, a new sign-in), the session is closed and the
// cloud's next call with it is told to initialize anew, which opens the
// legacy stream with the new token.
TEST(RelayToSdkServers, ABridgeSessionEndsWhenTheServersTokenChanges) {
  local_mcp::testing::Peer server("legacy");
  auto rec = connected_record("s1", server.url(), "org1", "c1");
  rec.transport = local_mcp::Transport::sse;
  rec.auth = local_mcp::AuthState::static_token("first-token");
  Rig rig(rec);
  auto init = rig.call("POST", kInit);
  ASSERT_EQ(init.status, 200) << init.body;
  auto session = init.header("mcp-session-id");
  ASSERT_TRUE(session);
  ASSERT_EQ(rig.call("POST", kList, session).status, 200);

  rec.auth = local_mcp::AuthState::static_token("second-token");
  rig.f.servers({rec});
  auto stale = rig.call("POST", kList, session);
  EXPECT_EQ(stale.status, 404) << stale.body;
  auto again = rig.call("POST", kInit);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_NE(again.header("mcp-session-id"), session);

  auto streams_opened = [](const std::vector<Json>& log) {
    std::vector<std::string> auth;
    for (const auto& r : log)
      if (r.value("method", "") == "GET") auth.push_back(r["headers"].value("authorization", ""));
    return auth;
  };
  auto log = server.requests_when([&](const std::vector<Json>& l) { return streams_opened(l).size() >= 2; });
  EXPECT_EQ(streams_opened(log), (std::vector<std::string>{"Bearer first-token", "Bearer second-token"}));
}
