// Relayed requests end to end: the fake relay sends http_request frames, the
// device forwards them to a scripted server on 127.0.0.1 and streams the
// answers back; refusals, unreachable servers, cancels mid-stream and 401s.
#include "gateway/encoding.hpp"
#include "net/tests/raw_server.hpp"
#include "relay/forward.hpp"
#include "relay/tests/relay_fixture.hpp"

using namespace wendral;
using namespace wendral::relay;
using namespace wendral::relay::testing;
using net::testing::Conn;
using net::testing::RawRequest;
using net::testing::RawServer;

namespace {

std::string b64(std::string_view s) { return gateway::base64_encode(s); }
// Text that does not decode becomes a marker that matches no expected body, so the caller's
// comparison fails with something readable. A value that is not a JSON string throws from get
// instead.
std::string unb64(const Json& v) {
  std::string why;
  auto bytes = gateway::base64_decode(v.get<std::string>(), &why);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad base64>";
}

// Headers become an array of [name, value] pairs, which keeps their order and lets a name occur
// twice, as an object could not. Values go in as given, so a test can send a lower-case method or
// an odd path.
Json request_frame(std::string id, std::string conn, std::string method, std::string path, HeaderPairs headers = {},
                   std::optional<std::string> body = std::nullopt) {
  Json h = Json::array();
  for (auto& [n, v] : headers) h.push_back(Json::array({n, v}));
  Json j = {{"type", "http_request"}, {"requestId", id}, {"connectionId", conn}, {"method", method},
            {"path", path},           {"headers", h}};
  // No body means no member at all, while an empty string still writes "body":"".
  if (body) j["body"] = b64(*body);
  return j;
}

// The frames of one request up to its http_end or http_error.
std::vector<Json> frames_of(FakePeer& peer, const std::string& id, std::chrono::milliseconds wait = 10s) {
  // Reads in slices of 100 ms until the closing frame or the deadline. On a timeout it returns
  // what it has so far, so callers check the size before they index. Frames of other requests, and
  // pings, are consumed and lost to later reads.
  std::vector<Json> out;
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    auto t = peer.next_text(100ms);
    if (!t) continue;
    // Exceptions are off here: text that is not JSON parses to a discarded value, fails is_object
    // and is skipped.
    auto j = Json::parse(*t, nullptr, false);
    if (!j.is_object() || j.value("requestId", "") != id) continue;
    out.push_back(j);
    auto type = j.value("type", "");
    if (type == "http_end" || type == "http_error") break;
  }
  return out;
}

// Collects what a scripted server received. The server's handler adds while the test body asks for
// the size, hence the mutex around both.
struct Served {
  std::mutex mu;
  std::vector<RawRequest> requests;
  void add(RawRequest r) {
    std::lock_guard l(mu);
    requests.push_back(std::move(r));
  }
  std::size_t size() {
    std::lock_guard l(mu);
    return requests.size();
  }
};

// One running device relay with its fake peer. The tests declare their RawServer before this
// object, so it is destroyed first and the relay has stopped before the server it forwards to goes
// away. Inside, f comes first and so outlives relay and peer.
struct Forwarding {
  RelayFixture f;
  std::shared_ptr<Relay> relay;
  std::shared_ptr<FakePeer> peer;
  // Sockets taken up to the hello; any later one is a reconnect.
  int accepts_at_hello = 0;
  // The order matters: the records are stored before the relay starts, so its hello can announce
  // them, and adjust edits the environment before the Relay is built from it. It returns void
  // because ASSERT_TRUE leaves by a plain return.
  void start(std::vector<local_mcp::ServerRecord> servers, std::function<void(RelayEnv&)> adjust = {}) {
    f.servers(std::move(servers));
    auto env = f.env();
    if (adjust) adjust(env);
    relay = std::make_shared<Relay>(env);
    relay->start("org1");
    peer = f.hello_socket();
    ASSERT_TRUE(peer) << "no relay socket with a hello";
    // Taken once the hello is in, as the baseline: a later count equal to this one means no
    // further socket was opened.
    accepts_at_hello = f.relay_server->tcp_accepts();
  }
  ~Forwarding() {
    // relay is null when start was not called. Stopping here, in the destructor body, comes before
    // any member is destroyed.
    if (relay) relay->stop();
  }
};

}  // namespace

// One request checks both directions: which status, headers and bytes come back to the relay, and
// which method, target, headers and body reach the local server.
TEST(Forward, StreamsTheAnswerWithTheServersCredentialAndHeaders) {
  Served served;
  const std::string answer(600'000, 'a');
  RawServer local([&](Conn& c) {
    while (auto r = c.read_request()) {
      served.add(*r);
      // Four headers go out but the relay should see two. X-Odd holds bytes outside ASCII and
      // Connection concerns this one hop, so the comparison below expects neither.
      c.write(Conn::response(200, answer,
                             "Content-Type: application/json\r\nmcp-session-id: s-9\r\nX-Odd: caf\xc3\xa9\r\n"
                             "Connection: keep-alive\r\n"));
    }
  });
  Forwarding t;
  // The stored URL carries its own query and a fragment, to show how they combine with the relayed
  // path: a=1 comes first, b=2 is appended and #frag is not sent.
  auto rec = connected_record("s1", local.base() + "/mcp?a=1#frag", "org1", "c1");
  rec.auth = local_mcp::AuthState::static_token("pasted-token");
  // Each header sets up a conflict. X-Custom is also sent by the relay and the stored value must
  // win; the stored authorization must lose to the static token.
  rec.headers = {{"X-Custom", "mine"}, {"authorization", "never"}};
  t.start({rec});
  // The lower-case method, the doubled slash and the trailing slash must all be accepted as POST
  // on /mcp. Authorization, Host and X-Wendral-Device are the relayed headers that must not reach
  // the server.
  t.peer->send_text(request_frame("r1", "c1", "post", "//mcp/?b=2",
                                  {{"Authorization", "Bearer relay-token"}, {"Host", "evil"},
                                   {"x-custom", "relayed"}, {"X-Wendral-Device", "d"}, {"Accept", "text/event-stream"}},
                                  "{\"jsonrpc\":\"2.0\"}")
                        .dump());
  auto frames = frames_of(*t.peer, "r1");
  // Three is the least for an answer with a body: http_response, one http_body, http_end. The
  // number of body frames is left open.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front()["type"], "http_response");
  EXPECT_EQ(frames.front()["status"], 200);
  EXPECT_EQ(frames.front()["headers"],
            Json::parse(R"([["Content-Type","application/json"],["mcp-session-id","s-9"]])"));
  std::string body;
  // Runs over the frames between the first and the last. Writing i + 1 < size rather than i < size
  // - 1 avoids unsigned wraparound for an empty list.
  for (std::size_t i = 1; i + 1 < frames.size(); i++) {
    ASSERT_EQ(frames[i]["type"], "http_body");
    auto piece = unb64(frames[i]["data"]);
    // The limit applies to the decoded bytes; the base64 text in the frame is about a third
    // longer.
    EXPECT_LE(piece.size(), kBodyChunk);
    body += piece;
  }
  EXPECT_EQ(body, answer);
  EXPECT_EQ(frames.back()["type"], "http_end");

  ASSERT_EQ(served.size(), 1u);
  const RawRequest& got = served.requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/mcp?a=1&b=2");  // the relayed query after the stored one, no fragment
  EXPECT_EQ(got.header("authorization"), "Bearer pasted-token");
  // The value alone would not show a second Authorization header beside the right one, so the
  // count is checked too. The same goes for x-custom.
  EXPECT_EQ(got.count("authorization"), 1u);
  EXPECT_EQ(got.header("x-custom"), "mine");
  EXPECT_EQ(got.count("x-custom"), 1u);
  EXPECT_FALSE(got.header("x-wendral-device"));
  EXPECT_EQ(got.header("host"), "127.0.0.1:" + std::to_string(local.port()));
  EXPECT_EQ(got.header("accept"), "text/event-stream");
  EXPECT_EQ(got.body, "{\"jsonrpc\":\"2.0\"}");
}

// A long event stream: the socket is read while the answer is written, so
// a relay ping gets its pong and the device's own keepalive goes on in the
// middle of it (the server holds the second half back until both were
// seen), and nothing reconnects.
TEST(Forward, AFiftyMegabyteStreamKeepsTheSocketAlive) {
  // 50 << 20 is 52,428,800 bytes, sent as 87 pieces of 600,000 and a last one of 228,800.
  constexpr std::size_t kTotal = 50u << 20, kPiece = 600'000;
  // Each byte follows from its position, so both sides can compute it and no 50 MB copy is kept
  // for comparison. The i / 4096 term shifts the pattern from block to block: position 0 gives
  // 'a', position 4096 gives 'v'. A lost or repeated block therefore shows up as a mismatch.
  auto byte_at = [](std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); };
  std::atomic<bool> resume{false};
  RawServer local([&](Conn& c) {
    if (!c.read_request()) return;
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    std::string piece;
    for (std::size_t at = 0; at < kTotal; at += piece.size()) {
      // The half is 26,214,400 bytes, so the first piece held back is the one at 26,400,000. When
      // the wait runs out the server carries on; whether resume was set is checked at the end of
      // the test.
      if (at >= kTotal / 2) eventually([&] { return resume.load(); }, 10s);
      piece.resize(std::min(kPiece, kTotal - at));
      for (std::size_t i = 0; i < piece.size(); i++) piece[i] = byte_at(at + i);
      if (!c.write(Conn::chunk(piece))) return;
    }
    // The zero-length chunk ends a chunked body; without it the answer would be incomplete.
    c.write("0\r\n\r\n");
  });
  Forwarding t;
  // Units of 100 ms: the stream takes seconds under a sanitizer on a busy
  // machine, and at the usual 20 ms a pause of 1.2 s between two keepalive
  // ticks reads as a wake from sleep, which ends the socket.
  t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1")},
          [](RelayEnv& env) { env.tuning.second = 100ms; });
  t.peer->send_text(request_frame("big", "c1", "GET", "/mcp").dump());
  std::size_t got = 0, biggest = 0;
  // -1 means that no body frame has arrived yet, so pings from before the stream cannot release
  // the server.
  int device_pings = -1;
  bool pinged = false, ponged = false, ended = false, matches = true;
  while (!ended) {
    auto text = t.peer->next_text(10s);
    ASSERT_TRUE(text) << "stream stalled after " << got << " bytes";
    auto f = Json::parse(*text);
    std::string type = f.value("type", "");
    if (type == "pong") ponged = true;
    // Needs both signs of life: the pong to the relay's ping, and one device ping more than were
    // counted at the first body frame. It stands before the requestId filter because pings and
    // pongs carry no request id and would be skipped there.
    if (ponged && device_pings >= 0 && t.peer->pings_seen() > device_pings) resume = true;
    if (f.value("requestId", "") != "big") continue;
    ASSERT_NE(type, "http_error") << *text;
    ended = type == "http_end";
    if (type != "http_body") continue;
    if (!pinged) {
      // The stream has begun: the relay pings, and counts the device's pings from here.
      device_pings = t.peer->pings_seen();
      t.peer->send_text(R"({"type":"ping"})");
      pinged = true;
    }
    std::string piece = unb64(f["data"]);
    biggest = std::max(biggest, piece.size());
    // got is the offset of this piece in the whole stream. The first mismatch ends the loop and
    // leaves matches false for good, so later pieces are no longer compared but still counted.
    for (std::size_t i = 0; i < piece.size() && matches; i++) matches = piece[i] == byte_at(got + i);
    got += piece.size();
  }
  EXPECT_TRUE(resume) << "the pong or the device's keepalive came only after the stream";
  EXPECT_EQ(got, kTotal);
  EXPECT_TRUE(matches);
  EXPECT_LE(biggest, kBodyChunk);
  // The same accept count as at the hello rules out a reconnect, and the zero wait below asks
  // whether the socket is open right now.
  EXPECT_EQ(t.f.relay_server->tcp_accepts(), t.accepts_at_hello);
  EXPECT_FALSE(t.peer->ended(0ms));
}

TEST(Forward, RefusesWhatIsNotItsToServe) {
  Served served;
  RawServer local([&](Conn& c) {
    while (auto r = c.read_request()) {
      served.add(*r);
      c.write(Conn::response(200, "{}"));
    }
  });
  Forwarding t;
  // org2's server has a connection but is not this relay's to serve; s3 is
  // org1's but has no relay token, so it was never announced.
  auto no_token = connected_record("s3", local.base() + "/mcp", "org1", "c3");
  no_token.relay_token.reset();
  t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1"),
           connected_record("s2", local.base() + "/mcp", "org2", "c2"), no_token});
  // message is the expected start of the error text, not all of it: the base64 case ends with a
  // detail that the test does not pin down.
  struct Case {
    Json frame;
    std::string message;
  };
  // The first three cases share one message, so the relay cannot tell an unknown connection from
  // another organisation's or an unannounced one. Paths compare case-sensitively and without their
  // query: /mcp/extra?x=1 is reported as /mcp/extra.
  const Case cases[] = {
      {request_frame("a", "nope", "POST", "/mcp"), "no local server for this connection"},
      {request_frame("b", "c2", "POST", "/mcp"), "no local server for this connection"},
      {request_frame("b3", "c3", "POST", "/mcp"), "no local server for this connection"},
      {request_frame("c", "c1", "POST", "/MCP"), "path `/MCP` is not the MCP endpoint (expected /mcp)"},
      {request_frame("d", "c1", "POST", "/mcp/extra?x=1"), "path `/mcp/extra` is not the MCP endpoint (expected /mcp)"},
      {request_frame("e", "c1", "PUT", "/mcp"), "method PUT is not allowed on a local MCP server (GET, POST, DELETE only)"},
      {[] {
         // request_frame would encode any body properly, so the bad text is put in afterwards.
         auto j = request_frame("f", "c1", "POST", "/mcp");
         j["body"] = "not*base64";
         return j;
       }(),
       "bad request body encoding: "},
  };
  // All cases run over one socket, so a refusal must also leave the relay able to answer the next
  // request.
  for (const auto& c : cases) {
    t.peer->send_text(c.frame.dump());
    auto id = c.frame["requestId"].get<std::string>();
    auto frames = frames_of(*t.peer, id);
    // Exactly one frame: a refusal is a lone http_error with no http_response before it.
    ASSERT_EQ(frames.size(), 1u) << id;
    EXPECT_EQ(frames[0]["type"], "http_error");
    EXPECT_EQ(frames[0]["code"], "upstream_error");
    EXPECT_EQ(frames[0]["message"].get<std::string>().rfind(c.message, 0), 0u) << frames[0]["message"];
  }
  // Checked after all the cases: none of the refused requests may have reached the local server,
  // which would have answered 200.
  EXPECT_EQ(served.size(), 0u);
}

// A redirect is the local server's answer, and a coded body goes back as
// the server sent it: the device neither follows the one nor decodes the
// other, so headers and bytes stay consistent.
TEST(Forward, RedirectsAndCodedBodiesPassAsSent) {
  static const char kGzip[] =  // gzip of {"jsonrpc":"2.0","id":1,"result":{}}
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\x2a\xce\xcf\x2b\x2a\x48\x56\xb2\x52\x32\xd2"
      "\x33\x50\xd2\x51\xca\x4c\x51\xb2\x32\xd4\x51\x2a\x4a\x2d\x2e\xcd\x29\x51\xb2\xaa\xae\xad\x05\x00"
      "\x6c\xbd\x59\xc0\x24\x00\x00\x00";
  // The data contains zero bytes, so the length is passed explicitly; the minus one leaves out the
  // terminator of the literal.
  const std::string gz(kGzip, sizeof kGzip - 1);
  Served served;
  RawServer local([&](Conn& c) {
    while (auto r = c.read_request()) {
      served.add(*r);
      // The trap for a followed redirect: a request to /elsewhere would be recorded and answered
      // with 200, which the checks on status, count and targets would all catch.
      if (r->target != "/mcp") c.write(Conn::response(200, "followed"));
      else if (r->method == "GET") c.write(Conn::response(302, "", "Location: /elsewhere\r\n"));
      else c.write(Conn::response(200, gz, "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"));
    }
  });
  Forwarding t;
  t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1")});

  t.peer->send_text(request_frame("moved", "c1", "GET", "/mcp").dump());
  auto moved = frames_of(*t.peer, "moved");
  // An empty body yields no http_body frame, just the head and the end.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["type"], "http_response");
  EXPECT_EQ(moved[0]["status"], 302);
  EXPECT_EQ(moved[0]["headers"], Json::parse(R"([["Location","/elsewhere"]])"));
  EXPECT_EQ(moved[1]["type"], "http_end");
  EXPECT_EQ(served.size(), 1u);

  t.peer->send_text(request_frame("coded", "c1", "POST", "/mcp", {{"Accept-Encoding", "gzip"}}, "{}").dump());
  auto coded = frames_of(*t.peer, "coded");
  ASSERT_GE(coded.size(), 3u);
  EXPECT_EQ(coded[0]["headers"], Json::parse(R"([["Content-Type","application/json"],["Content-Encoding","gzip"]])"));
  std::string body;
  // Each frame is base64 on its own, so the pieces are decoded one by one and then joined.
  for (std::size_t i = 1; i + 1 < coded.size(); i++) body += unb64(coded[i]["data"]);
  EXPECT_EQ(body, gz);
  EXPECT_EQ(coded.back()["type"], "http_end");
  ASSERT_EQ(served.size(), 2u);
  std::lock_guard l(served.mu);
  EXPECT_EQ(served.requests[0].target, "/mcp");
  EXPECT_EQ(served.requests[1].target, "/mcp");
}

TEST(Forward, UnreachableAndMalformedServers) {
  RawServer garbage([](Conn& c) {
    if (c.read_request()) c.write("this is not HTTP\r\n\r\n");
  });
  // The port comes from a server that is gone by the end of the inner block, so it was valid a
  // moment ago and nothing listens on it now.
  int closed_port;
  {
    RawServer gone([](Conn&) {});
    closed_port = gone.port();
  }
  Forwarding t;
  t.start({connected_record("s1", "http://127.0.0.1:" + std::to_string(closed_port) + "/mcp", "org1", "c1"),
           connected_record("s2", garbage.base() + "/mcp", "org1", "c2")});
  t.peer->send_text(request_frame("r1", "c1", "POST", "/mcp").dump());
  auto down = frames_of(*t.peer, "r1");
  ASSERT_EQ(down.size(), 1u);
  // A connection that cannot be made has its own code. The second server does accept and read the
  // request but replies with something that is not HTTP, which counts as upstream_error.
  EXPECT_EQ(down[0]["code"], "server_unreachable");
  t.peer->send_text(request_frame("r2", "c2", "POST", "/mcp").dump());
  auto bad = frames_of(*t.peer, "r2");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0]["code"], "upstream_error");
}

TEST(Forward, CancelAbortsMidStreamAndFreesThePermit) {
  std::atomic<bool> saw_close{false};
  RawServer local([&](Conn& c) {
    auto r = c.read_request();
    if (!r) return;
    // The slow answer sends one event and no closing chunk, so it can end just by the device
    // closing the connection. peer_closed waits up to 10 s for that and reports whether it came.
    if (r->target == "/mcp?slow=1") {
      c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
      c.write(Conn::chunk("data: first\n\n"));
      saw_close = c.peer_closed(10s);
      return;
    }
    c.write(Conn::response(200, "ok"));
  });
  Forwarding t;
  t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1")});
  t.peer->send_text(request_frame("slow", "c1", "GET", "/mcp?slow=1").dump());
  // Waiting for the first body frame puts the cancel in mid-stream. It also consumes the
  // http_response and that body frame, so frames_of sees just what follows the cancel.
  ASSERT_TRUE(t.peer->next_of("http_body"));
  t.peer->send_text(R"({"type":"cancel","requestId":"slow"})");
  auto rest = frames_of(*t.peer, "slow");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], Json::parse(R"({"type":"http_error","v":1,"requestId":"slow","code":"cancelled","message":"cancelled by relay"})"));
  EXPECT_TRUE(eventually([&] { return saw_close.load(); }, 10s));
  // A cancel for an id never seen, or already finished, sends nothing.
  t.peer->send_text(R"({"type":"cancel","requestId":"never"})");
  // A fresh request on the same connection must run to its http_end, which shows that the
  // cancelled one no longer holds it up.
  t.peer->send_text(request_frame("after", "c1", "POST", "/mcp").dump());
  auto after = frames_of(*t.peer, "after");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()["type"], "http_end");
  t.peer->send_text(R"({"type":"cancel","requestId":"after"})");
  // The ping serves as a marker: the first frame that is not a keepalive must be its pong, so a
  // reply to the late cancel read ahead of it would fail the test.
  t.peer->send_text(R"({"type":"ping"})");
  // The device's own keepalive pings may come between; nothing else may.
  std::optional<std::string> next;
  do next = t.peer->next_text();
  while (next && Json::parse(*next)["type"] == "ping");
  ASSERT_TRUE(next);
  EXPECT_EQ(Json::parse(*next)["type"], "pong");
}

// However the socket ends, its requests end with it: a local stream still
// waiting for its next event is closed, not left holding the server.
TEST(Forward, EverySocketEndAbortsItsRequests) {
  struct Case {
    const char* what;
    // The second case sends 2 << 20, that is 2,097,152 characters, in a single message. The third
    // closes in the orderly way, which must abort the stream just as an abrupt end does.
    std::function<void(FakePeer&)> end;
  } cases[] = {
      {"the relay drops the connection", [](FakePeer& p) { p.drop(); }},
      {"a message over the limit", [](FakePeer& p) { p.send_text(std::string(2 << 20, 'x')); }},
      {"close 1000", [](FakePeer& p) { p.send_close(1000, "bye"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the server whose handler writes it, so it is still there when the handler
    // returns. Each case gets a server and a relay of its own, because the previous socket has
    // ended.
    std::atomic<bool> saw_close{false};
    RawServer local([&](Conn& conn) {
      if (!conn.read_request()) return;
      conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
      conn.write(Conn::chunk("data: first\n\n"));
      saw_close = conn.peer_closed(10s);
    });
    Forwarding t;
    t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1")});
    t.peer->send_text(request_frame("long", "c1", "GET", "/mcp").dump());
    // Ending the socket earlier could hit a request that has not reached the server yet; a body
    // frame proves that the local stream is open.
    ASSERT_TRUE(t.peer->next_of("http_body"));
    c.end(*t.peer);
    EXPECT_TRUE(eventually([&] { return saw_close.load(); }, 10s));
  }
}

// A static token leaves nothing to renew, so one 401 settles it: the relay gets an error in place
// of the server's 401 answer, and the record is marked for the user.
TEST(Forward, A401WithoutRenewalMarksTheServer) {
  RawServer local([&](Conn& c) {
    while (c.read_request()) c.write(Conn::response(401, "no", "WWW-Authenticate: Bearer\r\n"));
  });
  Forwarding t;
  auto rec = connected_record("s1", local.base() + "/mcp", "org1", "c1");
  rec.auth = local_mcp::AuthState::static_token("old");
  t.start({rec});
  t.peer->send_text(request_frame("r", "c1", "POST", "/mcp").dump());
  auto frames = frames_of(*t.peer, "r");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["code"], "auth_expired");
  EXPECT_EQ(frames[0]["message"], "the server rejected its credential (401)");
  // Read right after the error frame with no wait, so the new status must be stored by the time
  // that frame has arrived.
  auto after = t.f.state->server_by_id("s1");
  EXPECT_EQ(after->status, local_mcp::ServerStatus::needs_auth);
  EXPECT_EQ(after->last_error, "the server rejected its credential (401)");
}

// Replaces the credential hooks and logs both the requests and the marking in one list, so that
// their order can be compared as a whole.
TEST(Forward, An401ToAnOAuthTokenIsRenewedOnceAndRetried) {
  std::atomic<int> refreshes{0};
  std::mutex mu;
  std::vector<std::string> seen;
  RawServer local([&](Conn& c) {
    while (auto r = c.read_request()) {
      auto auth = r->header("authorization").value_or("");
      {
        std::lock_guard l(mu);
        seen.push_back(r->target + " " + auth);
      }
      // The new token is accepted except on the always401 target, which gives one request that
      // renewal rescues and one that it cannot.
      bool ok = auth == "Bearer new" && r->target != "/mcp?always401=1";
      c.write(ok ? Conn::response(200, "fine") : Conn::response(401, "no"));
    }
  });
  Forwarding t;
  auto env_hook = [&](RelayEnv& e) {
    // Hands out "old" even after a renewal, so both requests begin with a 401. The hooks refer to
    // locals declared before t, which outlive the relay calling them.
    e.credentials.bearer = [](std::string) -> rt::awaitable<Result<Bearer, std::string>> {
      co_return Bearer{Bearer::Kind::oauth, "old", 100};
    };
    e.credentials.refresh_after_401 = [&](std::string, Bearer used) -> rt::awaitable<Result<Bearer, std::string>> {
      refreshes++;
      EXPECT_EQ(used.token, "old");
      co_return Bearer{Bearer::Kind::oauth, "new", 200};
    };
    e.credentials.mark_needs_sign_in = [&](std::string id, std::string reason) -> rt::awaitable<void> {
      std::lock_guard l(mu);
      seen.push_back("marked " + id + ": " + reason);
      co_return;
    };
  };
  t.start({connected_record("s1", local.base() + "/mcp", "org1", "c1")}, env_hook);
  t.peer->send_text(request_frame("r1", "c1", "POST", "/mcp").dump());
  auto ok = frames_of(*t.peer, "r1");
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok.front()["status"], 200);
  EXPECT_EQ(ok.back()["type"], "http_end");
  EXPECT_EQ(refreshes.load(), 1);
  t.peer->send_text(request_frame("r2", "c1", "POST", "/mcp?always401=1").dump());
  auto refused = frames_of(*t.peer, "r2");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["code"], "auth_expired");
  EXPECT_EQ(refused[0]["message"], "the server rejected its credential (401)");
  // One more than after the first request: the second 401, now to the new token, does not start
  // another renewal.
  EXPECT_EQ(refreshes.load(), 2);
  std::lock_guard l(mu);
  // Two attempts per request, old then new, and the marking last. The request that succeeded on
  // its retry leaves no mark.
  EXPECT_EQ(seen, (std::vector<std::string>{"/mcp Bearer old", "/mcp Bearer new", "/mcp?always401=1 Bearer old",
                                            "/mcp?always401=1 Bearer new",
                                            "marked s1: the server rejected its credential (401)"}));
}
