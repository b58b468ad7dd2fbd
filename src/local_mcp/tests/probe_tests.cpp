// Probing real MCP servers (the SDK's own server classes on Node) over both
// transports, and the legacy transport against scripted byte-exact servers.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "core/json_writer.hpp"
#include "gateway/tests/run.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/probe.hpp"
#include "local_mcp/sse_transport.hpp"
#include "local_mcp/tests/peer.hpp"
#include "net/tests/raw_server.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;
using wendral::local_mcp::testing::Peer;
using wendral::net::testing::Conn;
using wendral::net::testing::RawServer;

namespace {
// Short limits: a deadline case costs this, not 20 s.
ProbeTuning quick() {
  // FailuresAreClassified spells the first limit out in its expected texts ("within 1500ms"), so
  // the two have to change together.
  ProbeTuning t;
  t.attempt_deadline = net::Millis(1500);
  t.endpoint_wait = net::Millis(1000);
  return t;
}

// Built on the first call and kept until the program ends; each caller gets a copy of that one
// client.
net::Client client() {
  static net::Client c = build_local_mcp_client();
  return c;
}

// Runs the probe coroutine to its end on the calling thread's behalf, so a test sees a plain
// result. The token and headers are taken by value because they are moved into the request.
Result<ProbeOutcome, ProbeFailure> probe(const std::string& url, TransportChoice choice = TransportChoice::automatic,
                                         std::optional<std::string> token = std::nullopt, HeaderPairs headers = {},
                                         ProbeTuning tuning = quick()) {
  return run(probe_server({client(), url, std::move(token), std::move(headers), choice}, tuning));
}

// Every peer kind this file uses, started together once (Node takes a moment).
class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Peers::peer() finds only the kinds listed here, so a test that needs another peer has to add
    // it to this list first. The strings beside a kind are further options for its script.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"streamable", {}},    {"streamable-sse", {}}, {"legacy", {}},      {"both", {}},
        {"paging", {}},        {"endless-cursor", {}}, {"silent-init", {}}, {"auth-401", {}},
        {"auth-401-bare", {}}, {"scope-403", {}},      {"echo", {}},        {"tools-error", {}},
        {"no-info", {}},       {"large", {"--tools", "500"}},
    };
    std::vector<std::future<std::unique_ptr<Peer>>> starting;
    // A Peer's constructor blocks until the child has printed its port, for up to 60 s. Started
    // side by side, the suite waits about as long as the slowest one takes, not for the sum of
    // them. The lambda copies the kind and its options, so it depends on nothing in the loop.
    for (const auto& [k, extra] : kinds)
      starting.push_back(std::async(std::launch::async, [k, extra] { return std::make_unique<Peer>(k, extra); }));
    // The futures were pushed in the order of the kinds, so index i pairs them again. get()
    // rethrows what a constructor threw, so a peer that did not start fails the suite's setup and
    // not some later test.
    for (std::size_t i = 0; i < kinds.size(); ++i) peers_[kinds[i].first] = starting[i].get();
  }
  // Destroying the peers here ends each child process and joins its reader thread while the test
  // program is still running normally, not during static destruction.
  static void TearDownTestSuite() { peers_.clear(); }
  // at() throws for a kind that was not started, where operator[] would add a null pointer to the
  // map and crash on the dereference.
  static Peer& peer(const std::string& kind) { return *peers_.at(kind); }
  // Shared by the tests of the suite, and so are the request logs the peers collect. The tests
  // that read a log use a kind no other test probes ("paging", "echo", "silent-init"); a second
  // user would add requests to the counts and positions they check.
  static inline std::map<std::string, std::unique_ptr<Peer>> peers_;
};

// Keeps the order of the listing, so a comparison with an expected vector checks the order of the
// tools as well as their names.
std::vector<std::string> names(const ProbeOutcome& o) {
  std::vector<std::string> out;
  for (const auto& t : o.tools) out.push_back(t.name);
  return out;
}
}  // namespace

TEST_F(Peers, WorkingServersOverEachTransport) {
  // `choice` is what the probe is asked for and `used` what it must report in the end. The two
  // differ in meaning for automatic: "both" gives sse at /sse but streamable HTTP at /mcp, so the
  // path decides there.
  struct Case {
    std::string kind, path;
    TransportChoice choice;
    Transport used;
  } cases[] = {
      {"streamable", "/mcp", TransportChoice::automatic, Transport::streamable_http},
      {"streamable-sse", "/mcp", TransportChoice::streamable_http, Transport::streamable_http},
      {"streamable-sse", "/mcp", TransportChoice::automatic, Transport::streamable_http},
      {"legacy", "/mcp", TransportChoice::automatic, Transport::sse},  // streamable POST is 404: falls back
      {"legacy", "/sse", TransportChoice::sse, Transport::sse},
      {"both", "/sse", TransportChoice::automatic, Transport::sse},
      {"both", "/mcp", TransportChoice::automatic, Transport::streamable_http},
  };
  for (const auto& c : cases) {
    auto r = probe(peer(c.kind).url(c.path), c.choice);
    ASSERT_TRUE(r) << c.kind << c.path << ": " << r.error().display();
    EXPECT_EQ(r.value().transport, c.used) << c.kind << c.path;
    EXPECT_EQ(r.value().server_name, "peer-" + c.kind);
    EXPECT_EQ(r.value().server_version, "1.2.3");
    // An ASSERT and not an EXPECT: the lines below index tools[0], which must not happen on an
    // empty list.
    ASSERT_EQ(names(r.value()), (std::vector<std::string>{"tool_0", "tool_1", "tool_2"})) << c.kind << c.path;
    const auto& t = r.value().tools[0];
    EXPECT_EQ(t.description, "Does thing number 0");
    ASSERT_TRUE(t.input_schema);
    EXPECT_EQ((*t.input_schema)["required"], Json::array({"query"}));
    ASSERT_TRUE(t.annotations);
    EXPECT_EQ(*t.annotations, Json::parse(R"({"title":"Tool 0","readOnlyHint":true,"openWorldHint":false})"));
  }
}

TEST_F(Peers, PagesEmptyInfoAndLargeLists) {
  auto paged = probe(peer("paging").url());
  ASSERT_TRUE(paged) << paged.error().display();
  EXPECT_EQ(names(paged.value()), (std::vector<std::string>{"first_0", "first_1", "second_0"}));
  // Every page was asked for, the last one with its cursor.
  int lists = 0;
  // One entry for each tools/list request, null where the request had no cursor.
  std::vector<Json> cursors;
  // The DELETE that ends the session is the last request of a probe, so once it is at the back of
  // the log the listing requests are all there. Reading the log straight after the probe could
  // miss the latest ones, since the log travels on a pipe of its own.
  for (const auto& r : peer("paging").requests_when(
           [](const std::vector<Json>& rs) { return !rs.empty() && rs.back()["method"] == "DELETE"; })) {
    // A request without a body is logged with an empty string, which the parser would throw on. It
    // is read as "null" instead, which is no object and so is passed over by the next check.
    auto body = Json::parse(r["body"].get<std::string>().empty() ? "null" : r["body"].get<std::string>());
    if (body.is_object() && body["method"] == "tools/list") {
      ++lists;
      // value() throws on anything but an object, so this relies on the request carrying a params
      // object even for the first page, where only the cursor is absent.
      cursors.push_back(body["params"].value("cursor", Json()));
    }
  }
  EXPECT_EQ(lists, 3);
  // The first request has no cursor, the second repeats the "p2" it was given, the third "p3".
  // That the list ends there shows that the probe stops once a page names no further cursor.
  EXPECT_EQ(cursors, (std::vector<Json>{Json(), "p2", "p3"}));

  // Missing server details are no failure: the probe succeeds and leaves both strings empty.
  auto empty = probe(peer("no-info").url());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().server_name, "");
  EXPECT_EQ(empty.value().server_version, "");

  // This peer was started with "--tools 500". The names count from 0, so the last one is tool_499,
  // and the size is asserted before that index is read.
  auto large = probe(peer("large").url());
  ASSERT_TRUE(large);
  ASSERT_EQ(large.value().tools.size(), 500u);
  EXPECT_EQ(large.value().tools[499].name, "tool_499");
}

// Several peers appear twice, once with streamable HTTP alone and once with automatic. For
// "auth-401-bare" the first gives the failure of the POST and the second the sign-in asked for by
// the GET: after a refused POST, automatic goes on to the legacy transport and returns that
// attempt's failure. A challenge on the POST, or no answer at all, is returned without such a
// second attempt.
TEST_F(Peers, FailuresAreClassified) {
  struct Case {
    std::string what, url;
    TransportChoice choice;
    ProbeFailure::Kind kind;
    std::string text_prefix;  // of display()
    std::optional<std::string> www;
  } cases[] = {
      {"401 with WWW-Authenticate", peer("auth-401").url(), TransportChoice::automatic,
       ProbeFailure::Kind::sign_in_required, "sign-in required",
       "Bearer error=\"invalid_token\", resource_metadata=\"http://127.0.0.1:" + std::to_string(peer("auth-401").port()) +
           "/.well-known/oauth-protected-resource/mcp\""},
      {"401 without it: streamable alone fails", peer("auth-401-bare").url(), TransportChoice::streamable_http,
       ProbeFailure::Kind::failed, "Send message error unexpected server response: HTTP 401 Unauthorized", std::nullopt},
      {"401 without it: the legacy GET asks for a sign-in", peer("auth-401-bare").url(), TransportChoice::automatic,
       ProbeFailure::Kind::sign_in_required, "sign-in required", std::nullopt},
      {"403 insufficient scope is no sign-in", peer("scope-403").url(), TransportChoice::streamable_http,
       ProbeFailure::Kind::failed, "Send message error Insufficient scope", std::nullopt},
      {"403, then the legacy transport's answer", peer("scope-403").url(), TransportChoice::automatic,
       ProbeFailure::Kind::failed, "GET answered http 403 Forbidden", std::nullopt},
      {"tools/list error", peer("tools-error").url(), TransportChoice::streamable_http, ProbeFailure::Kind::failed,
       "tools/list failed: Mcp error: -32603: listing is broken here", std::nullopt},
      {"never answers initialize", peer("silent-init").url(), TransportChoice::automatic,
       ProbeFailure::Kind::unreachable, "server unreachable: no MCP response within 1500ms", std::nullopt},
      {"endless cursor", peer("endless-cursor").url(), TransportChoice::automatic, ProbeFailure::Kind::unreachable,
       "server unreachable: no MCP response within 1500ms", std::nullopt},
      {"legacy at a streamable-only server", peer("streamable").url(), TransportChoice::sse, ProbeFailure::Kind::failed,
       "GET answered http 400 Bad Request", std::nullopt},
      {"not a URL", "not a url", TransportChoice::automatic, ProbeFailure::Kind::failed, "bad url: ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = probe(c.url, c.choice);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().display();
    // Only the start is compared, because a text can go on with details the table does not pin,
    // such as the URL parser's reason after "bad url: ".
    EXPECT_TRUE(r.error().display().starts_with(c.text_prefix)) << c.what << ": " << r.error().display();
    // The challenge is compared for sign-in failures alone; in the other rows `www` is not looked
    // at. An empty optional there means that no challenge was passed on, as for "auth-401-bare".
    if (c.kind == ProbeFailure::Kind::sign_in_required) {
      EXPECT_EQ(r.error().www_authenticate, c.www) << c.what;
    }
  }
  // A silent server is tried over one transport only: no legacy GET reached it.
  for (const auto& r : peer("silent-init").requests()) EXPECT_NE(r["method"], "GET");
}

TEST_F(Peers, NothingListeningIsUnreachableAtOnce) {
  int port = 0;
  // The port is obtained by listening on it and is free again once the socket is closed, so a
  // connection to it is refused at once.
  int fd = net::testing::listen_loopback(1, port);
  ::close(fd);  // a port that was just free
  auto r = probe("http://127.0.0.1:" + std::to_string(port) + "/mcp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProbeFailure::Kind::unreachable) << r.error().display();
  // The text tells a refused connection from a silent server: both are unreachable, but the silent
  // one reports "no MCP response within 1500ms". This prefix therefore also shows that the
  // deadline was not waited for.
  EXPECT_TRUE(r.error().display().starts_with("server unreachable: Send message error ")) << r.error().display();
}

TEST_F(Peers, HeadersTokenSessionAndVersionReachTheServer) {
  // X-Team is given twice in different case to show that names are matched without regard to case,
  // and the query to show that it survives on the way to the server.
  auto r = probe(peer("echo").url("/mcp?tenant=7"), TransportChoice::streamable_http, "tok-1",
                 {{"X-Team", "a"}, {"x-team", "b"}, {"X-Other", "o"}});
  ASSERT_TRUE(r) << r.error().display();
  auto reqs = peer("echo").requests_when(
      [](const std::vector<Json>& r) { return !r.empty() && r.back()["method"] == "DELETE"; });
  // The checks below index the first two requests and the last: the initialize, the notification
  // that follows it, and the DELETE.
  ASSERT_GE(reqs.size(), 3u);
  const Json& init = reqs[0];
  EXPECT_EQ(init["method"], "POST");
  // The peer logs the path without its query, which has an object of its own.
  EXPECT_EQ(init["path"], "/mcp");
  EXPECT_EQ(init["query"]["tenant"], "7");
  EXPECT_EQ(init["headers"]["authorization"], "Bearer tok-1");
  EXPECT_EQ(init["headers"]["x-team"], "b");  // one value per name, the last
  EXPECT_EQ(init["headers"]["x-other"], "o");
  // The whole string is pinned, version and platform included, so a change to either in the client
  // has to be made here too.
  EXPECT_EQ(init["headers"]["user-agent"], "wendral-desktop/0.1.375 (linux; x86_64) local-mcp");
  // The session id is handed out in the answer to this request, so it cannot be in it yet. Absence
  // is checked with contains() because operator[] on a const object needs the key to exist.
  EXPECT_FALSE(init["headers"].contains("mcp-session-id"));
  EXPECT_FALSE(init["headers"].contains("accept-encoding"));
  Json body = Json::parse(init["body"].get<std::string>());
  EXPECT_EQ(body["method"], "initialize");
  EXPECT_EQ(body["params"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(body["params"]["capabilities"], Json::object());
  // Later requests carry the session and the agreed version; the end is a DELETE.
  const Json& note = reqs[1];
  EXPECT_EQ(Json::parse(note["body"].get<std::string>())["method"], "notifications/initialized");
  EXPECT_TRUE(note["headers"].contains("mcp-session-id"));
  EXPECT_EQ(note["headers"]["mcp-protocol-version"], "2025-11-25");
  EXPECT_EQ(reqs.back()["method"], "DELETE");
  EXPECT_EQ(reqs.back()["headers"]["mcp-session-id"], note["headers"]["mcp-session-id"]);

  auto bad = probe(peer("echo").url(), TransportChoice::automatic, std::nullopt, {{"X Bad", "v"}});
  ASSERT_FALSE(bad);  // the header fails streamable; the legacy attempt's own refusal is what is returned
  EXPECT_EQ(bad.error().display(), "invalid header name 'X Bad'");
  // The two transports word the same bad header differently, so the text shows which attempt's
  // failure was returned: here the streamable one, above the legacy one.
  auto bad_only = probe(peer("echo").url(), TransportChoice::streamable_http, std::nullopt, {{"X Bad", "v"}});
  ASSERT_FALSE(bad_only);
  EXPECT_EQ(bad_only.error().display(), "bad header name `X Bad`: invalid HTTP header name");
}

// ---- the legacy transport against scripted servers ------------------------

namespace {
// No Content-Length is given, so the body lasts until the connection closes. Callers append events
// to the head and then hold the connection open, or let it end to cut the stream.
std::string sse_head(std::string_view content_type = "text/event-stream") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) + "\r\nCache-Control: no-cache\r\n\r\n";
}

// The default wait of 800 ms is repeated in the texts ConnectOutcomes expects ("within 800ms").
Result<std::unique_ptr<LegacySseTransport>, ProbeFailure> connect_legacy(const std::string& url,
                                                                          net::Millis wait = net::Millis(800)) {
  // X-A is given twice so that a test can count both on the wire. The null is the place of the
  // abort signal, which these tests do without.
  LegacyConfig cfg{client(), url, std::string("tok"), {{"X-A", "1"}, {"X-A", "2"}}, nullptr, wait, net::Millis(5000)};
  return run(legacy_sse_connect(std::move(cfg)));
}
}  // namespace

TEST(LegacyTransport, ConnectOutcomes) {
  struct Case {
    const char* what;
    std::string answer;  // what the server writes to the GET (then it keeps the connection)
    ProbeFailure expected;
  } cases[] = {
      {"not an event stream", Conn::response(200, "{}", "Content-Type: application/json\r\n"),
       ProbeFailure::failed("GET answered content-type `application/json`, not text/event-stream")},
      {"404", Conn::response(404, ""), ProbeFailure::failed("GET answered http 404 Not Found")},
      // A redirect is an answer: followed, the GET would meet this server's
      // event stream at the new place.
      {"redirect", Conn::response(302, "", "Location: /sse?moved=1\r\n"),
       ProbeFailure::failed("GET answered http 302 Found")},
      {"unknown status", Conn::response(599, ""), ProbeFailure::failed("GET answered http 599 <unknown status code>")},
      {"401 without a challenge", Conn::response(401, ""), ProbeFailure::sign_in(std::nullopt)},
      {"401 with a non-ASCII challenge", Conn::response(401, "", "WWW-Authenticate: Bearer r\xC3\xA9\r\n"),
       ProbeFailure::sign_in(std::nullopt)},
      {"401 with an empty challenge", Conn::response(401, "", "WWW-Authenticate:\r\n"), ProbeFailure::sign_in("")},
      {"ends before the endpoint", sse_head() + "event: message\ndata: {}\n\n", ProbeFailure::failed("stream ended before the endpoint event")},
      {"blank endpoint", sse_head() + "event: endpoint\ndata:   \n\n", ProbeFailure::failed("empty endpoint event")},
      {"other origin", sse_head() + "event: endpoint\ndata: http://localhost:1/messages\n\n", ProbeFailure::failed("")},
      {"silent after the head", sse_head() + ": keep\n\n", ProbeFailure::failed("no endpoint event within 800ms")},
      {"wrong case of the name", sse_head() + "event: Endpoint\ndata: /m\n\n", ProbeFailure::failed("no endpoint event within 800ms")},
  };
  for (const auto& c : cases) {
    // The row's description steers the server: only a row starting with "ends" has its connection
    // closed after the answer. Reworded, that row would keep the stream open and report the 800 ms
    // wait instead of the end of the stream.
    bool close_after = std::string_view(c.what).starts_with("ends");
    RawServer server([&](Conn& conn) {
      auto req = conn.read_request();
      if (!req) return;
      // Reached only by a client that follows the redirect. It would find a valid endpoint here
      // and connect, and the ASSERT_FALSE below would catch that.
      if (req->target.find("moved=1") != std::string::npos)
        conn.write(sse_head() + "event: endpoint\ndata: /messages\n\n");
      else
        conn.write(c.answer);
      if (!close_after) conn.hang();
    });
    auto r = connect_legacy(server.base() + "/sse");
    ASSERT_FALSE(r) << c.what;
    // The expected text holds the server's origin, whose port is known only once the server runs,
    // so it is built here and the row's own empty text is not compared.
    if (std::string_view(c.what) == "other origin") {
      EXPECT_EQ(r.error().text, "endpoint `http://localhost:1/messages` is not on the server origin " + server.base());
    } else {
      EXPECT_EQ(r.error(), c.expected) << c.what << ": " << r.error().display();
    }
    server.stop();
  }
}

TEST(LegacyTransport, CaseInsensitiveTypeAndMessagesInTheEndpointChunk) {
  // Handed over by the handler and read once the connection stands. A promise can be set only
  // once, so the handler counts on a single GET.
  std::promise<net::testing::RawRequest> get_seen;
  RawServer server([&](Conn& conn) {
    auto req = conn.read_request();
    if (!req) return;
    if (req->method == "GET") {
      get_seen.set_value(*req);
      // All of this goes out in one write, so events behind the endpoint can arrive in the same
      // chunk and must be kept for receive(). The "hello" event before the endpoint is skipped,
      // and the event without a name counts as a message, which is the default of event streams.
      conn.write(sse_head("TEXT/EVENT-STREAM; charset=utf-8") + "event: hello\ndata: skip me\n\n" +
                 "event: endpoint\ndata:  /messages?session_id=abc \n\n" +
                 "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n\n" +
                 "data: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n\n" + "event: message\n\n" +
                 "event: message\ndata: {not json\n\n");
      conn.hang();
    }
  });
  auto r = connect_legacy(server.base() + "/sse");
  ASSERT_TRUE(r) << r.error().display();
  // The data had two spaces before the path and one behind it. The event stream format removes
  // only the first, so the others have to be trimmed before the path is resolved against the
  // server's address.
  EXPECT_EQ(r.value()->endpoint().href(), server.base() + "/messages?session_id=abc");
  auto get = get_seen.get_future().get();
  EXPECT_EQ(get.header("accept"), "text/event-stream");
  EXPECT_EQ(get.count("x-a"), 2u);  // the legacy transport sends every pair
  EXPECT_EQ(get.header("authorization"), "Bearer tok");
  auto first = run(r.value()->receive());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value()["method"], "notifications/x");
  auto second = run(r.value()->receive());
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value()["id"], 9);
  server.stop();
}

TEST(LegacyTransport, RefusedPostEndsTheSessionAtOnce) {
  std::atomic<int> posts{0};
  RawServer server([&](Conn& conn) {
    // The loop serves several requests on one connection. The GET never gets back to it, as its
    // connection is held for the event stream; the POSTs arrive on another one.
    while (auto req = conn.read_request()) {
      if (req->method == "GET") {
        conn.write(sse_head() + "event: endpoint\ndata: /messages\n\n");
        conn.hang();
        return;
      }
      ++posts;
      conn.write(Conn::response(500, "no"));
    }
  });
  auto r = connect_legacy(server.base() + "/sse");
  ASSERT_TRUE(r) << r.error().display();
  auto& t = *r.value();
  auto sent = run(t.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}));
  // send() succeeds although the server refuses the POST: success means that the message was taken
  // for sending, not that it was accepted.
  ASSERT_TRUE(sent);
  // The answer would have come on the event stream; the refusal is reported instead.
  auto got = run(t.receive());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "POST answered http 500 Internal Server Error");
  auto later = run(t.send(Json{{"jsonrpc", "2.0"}, {"method", "x"}}));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "sse transport closed");
  // Still one: the second send was refused by the transport itself and never reached the server.
  EXPECT_EQ(posts.load(), 1);
  server.stop();
}

// Close lets the writer finish the POST it has in flight and returns only
// once it has: a closed transport leaves no request running. The server
// holds its answer until close has begun, so only a close that waits sees it.
TEST(LegacyTransport, CloseWaitsForThePostInFlight) {
  std::promise<void> post_seen;
  std::promise<void> closing;
  auto closing_started = closing.get_future();
  std::atomic<bool> answered{false};
  RawServer server([&](Conn& conn) {
    while (auto req = conn.read_request()) {
      if (req->method == "GET") {
        conn.write(sse_head() + "event: endpoint\ndata: /messages\n\n");
        conn.hang();
        return;
      }
      // A second POST would set the promise again, which throws, so the test may send only one
      // message before the close.
      post_seen.set_value();
      // The wait is bounded so that a test that fails before it closes the transport does not
      // leave this handler stuck.
      closing_started.wait_for(std::chrono::seconds(10));
      // Set before the answer is written: once the client has the answer, the flag is certain to
      // be true.
      answered = true;
      conn.write(Conn::response(202, ""));
    }
  });
  auto r = connect_legacy(server.base() + "/sse");
  ASSERT_TRUE(r) << r.error().display();
  auto& t = *r.value();
  ASSERT_TRUE(run(t.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}})));
  // Without this wait the close could begin before the POST is under way, and the test would not
  // show what it is meant to.
  ASSERT_EQ(post_seen.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The server is released between making the close and awaiting it; released after the await, it
  // would hold its answer for the full 10 s. The lambda has a name because a coroutine reaches its
  // captures through the lambda object, which must live until run() returns.
  auto close = [&t, &closing]() -> rt::awaitable<int> {
    auto done = t.close();
    closing.set_value();
    co_await std::move(done);
    co_return 0;
  };
  run(close());
  EXPECT_TRUE(answered.load());
  auto later = run(t.send(Json{{"jsonrpc", "2.0"}, {"method", "x"}}));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "sse transport closed");
  server.stop();
}

TEST(LegacyTransport, AbortWakesAWaitingReceive) {
  RawServer server([&](Conn& conn) {
    if (!conn.read_request()) return;
    conn.write(sse_head() + "event: endpoint\ndata: /messages\n\n");
    conn.hang();
  });
  auto abort = AbortSignal::make();
  LegacyConfig cfg{client(), server.base() + "/sse", std::nullopt, {}, abort, net::Millis(2000), net::Millis(2000)};
  auto r = run(legacy_sse_connect(std::move(cfg)));
  ASSERT_TRUE(r);
  std::thread firer([abort] {
    // Gives the main thread time to be waiting in receive() when the signal fires.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort->fire();
  });
  auto got = run(r.value()->receive());
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  firer.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, mcp::TransportError::Kind::cancelled);
  server.stop();
}

// ---- the listing from scripted streamable servers -------------------------

namespace {
// A streamable server that answers the handshake and DELETE itself and each
// tools/list with the next of `pages` ({id} stands for the request's id),
// as JSON or, for a page starting "event:", as an event stream.
class ScriptedListing {
 public:
  explicit ScriptedListing(std::vector<std::string> pages)
      : pages_(std::move(pages)), server_([this](Conn& conn) { serve(conn); }) {}
  ~ScriptedListing() { server_.stop(); }
  std::string url() { return server_.base() + "/mcp"; }

  // The page as a client reads it, for the failure texts.
  static std::string with_id(std::string page, int id) {
    // For id 1, `"id":{id}` becomes `"id":1`. The search starts anew after each replacement and
    // ends because a number never contains the mark.
    for (auto at = page.find("{id}"); at != std::string::npos; at = page.find("{id}"))
      page.replace(at, 4, std::to_string(id));
    return page;
  }

 private:
  void serve(Conn& conn) {
    while (auto req = conn.read_request()) {
      // Handled before the body is parsed, since a DELETE has none and the parser would throw.
      if (req->method == "DELETE") {
        conn.write(Conn::response(200, ""));
        continue;
      }
      Json body = Json::parse(req->body);
      std::string method = body.value("method", "");
      // Notifications have no id. The -1 reaches no answer for them, as they get the bare 202
      // below.
      int id = body.contains("id") ? body["id"].get<int>() : -1;
      if (method == "initialize") {
        std::string init = with_id(
            R"({"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"scripted","version":"9"}}})",
            id);
        conn.write(Conn::response(200, init, "Content-Type: application/json\r\nMcp-Session-Id: s-1\r\n"));
      } else if (method == "tools/list") {
        std::string page;
        {
          // Requests can come in on different connections, and the pages must still be given out
          // once each and in order.
          std::lock_guard lk(m_);
          // A request beyond the last page gets an object that is no JSON-RPC message, so a client
          // that asks too often fails instead of seeing a page again.
          page = next_ < pages_.size() ? pages_[next_++] : "{}";
        }
        page = with_id(page, id);
        bool events = page.starts_with("event:");
        conn.write(Conn::response(200, page,
                                  events ? "Content-Type: text/event-stream\r\n" : "Content-Type: application/json\r\n"));
      } else {
        conn.write(Conn::response(202, ""));
      }
    }
  }

  std::mutex m_;
  std::vector<std::string> pages_;
  std::size_t next_ = 0;
  // Declared last so that it is built after the lock, the pages and the index its handler uses,
  // and destroyed before them.
  RawServer server_;
};

// Takes the reader's own reason for a page, so the expected texts follow its wording. A page that
// turns out to be readable fails the test here.
std::string unreadable(const std::string& page) {
  std::string why;
  EXPECT_FALSE(read_json(page, {}, &why)) << page;
  return why;
}
}  // namespace

TEST(ScriptedListing, PagesAsJsonAndAsEvents) {
  // The answer with id 0 belongs to no open request, since the first listing has id 1, so "stale"
  // must not show up. The cursor "two" brings the second request, which is answered as an event
  // stream: one listing may mix both forms.
  ScriptedListing server({
      // A batch: a notification and a late answer around ours; escapes.
      R"([{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}},)"
      R"({"jsonrpc":"2.0","id":0,"result":{"tools":[{"name":"stale"}]}},)"
      R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"caf\u00e9","title":"x","description":"a\nb",)"
      R"("inputSchema":{"type":"object","properties":{"q":{"type":"string"}}},"annotations":{"readOnlyHint":true,"title":"T"}}],"nextCursor":"two"}}])",
      "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"tools\":[{\"name\":\"second\"}]}}\n\n",
  });
  auto r = probe(server.url(), TransportChoice::streamable_http);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().server_name, "scripted");
  ASSERT_EQ(names(r.value()), (std::vector<std::string>{"caf\xc3\xa9", "second"}));
  const auto& t = r.value().tools[0];
  EXPECT_EQ(t.description, "a\nb");
  ASSERT_TRUE(t.input_schema);
  EXPECT_EQ(json::dump(*t.input_schema), R"({"type":"object","properties":{"q":{"type":"string"}}})");
  ASSERT_TRUE(t.annotations);
  // The page has readOnlyHint before title, yet title comes first here: the annotations are
  // written in an order of their own, while the schema above keeps the order it was sent in.
  EXPECT_EQ(json::dump(*t.annotations), R"({"title":"T","readOnlyHint":true})");
}

TEST(ScriptedListing, FailuresKeepTheirTexts) {
  // JSON knows no escape \q. The number 1e999 below is well formed but too large for a double, and
  // the 600 nested arrays go past the limit of 512 levels inside a tool's schema.
  const std::string bad_json = R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"a\q"}]}})";
  const std::string bad_event = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"tools\":[{\"name\":1e999}]}}\n\n";
  const std::string too_deep =
      R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"a","inputSchema":{"x":)" + std::string(600, '[') +
      std::string(600, ']') + "}}]}}";
  // The expected reasons are computed from exactly what the client parses: the page with id 1
  // filled in, or for an event its data alone without the "event:" and "data:" parts.
  struct Case {
    std::string what, page, text;
  } cases[] = {
      {"a tool without a name", R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"a"},{"title":"b"}]}})",
       "tools/list failed: Unexpected response type"},
      {"no tools", R"({"jsonrpc":"2.0","id":{id},"result":{"tool":[]}})", "tools/list failed: Unexpected response type"},
      {"a result that is no object", R"({"jsonrpc":"2.0","id":{id},"result":[{"name":"a"}]})",
       "tools/list failed: Unexpected response type"},
      {"an error answer", R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32000,"message":"nope"},"result":{"tools":[]}})",
       "tools/list failed: Mcp error: -32000: nope"},
      {"not JSON", bad_json,
       "tools/list failed: Transport send error: unreadable answer: " + unreadable(ScriptedListing::with_id(bad_json, 1))},
      {"not JSON in an event", bad_event,
       "tools/list failed: Transport send error: unreadable event: " +
           unreadable(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":1e999}]}})")},
      {"nested too deep", too_deep,
       "tools/list failed: Transport send error: unreadable answer: nested deeper than 512 levels"},
      {"no JSON-RPC message", R"({"jsonrpc":"1.0","id":{id},"result":{"tools":[]}})",
       "tools/list failed: Transport send error: unreadable answer: not a JSON-RPC message"},
  };
  for (const auto& c : cases) {
    ScriptedListing server({c.page});
    auto r = probe(server.url(), TransportChoice::streamable_http);
    ASSERT_FALSE(r) << c.what;
    // The server did answer, so none of these counts as unreachable.
    EXPECT_EQ(r.error().kind, ProbeFailure::Kind::failed) << c.what;
    EXPECT_EQ(r.error().display(), c.text) << c.what;
  }
}
