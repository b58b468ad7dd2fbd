// The relay connection task against the fake relay on 127.0.0.1: the
// connect URL and hello, acknowledgements, pings both ways, unreadable
// frames, revocation, announcements, keepalive misses and liveness, a clock
// jump, how sockets end, back-off, waiting for a device id and a sign-in,
// wss with the test CA, and the handle's start and stop.
#include "relay/tests/relay_fixture.hpp"

using namespace wendral;
using namespace wendral::relay;
using namespace wendral::relay::testing;
using local_mcp::ApiError;
using local_mcp::ServerStatus;

namespace {

// Runs a Relay over real sockets against the fake relay and plays the cloud's side by hand. A test
// builds a RelayFixture, starts a Relay from its env(), takes the socket that accept() hands over,
// sends frames on it and reads the outcome from the relay status, the server records and the
// captured log. The relay works concurrently with the test body, so a result is polled with
// eventually() unless an earlier wait already proves it. Durations are in the fixture's units of
// 20 ms, which stand for a second each.
std::optional<local_mcp::ServerRecord> server(RelayFixture& f, std::string_view id) { return f.state->server_by_id(id); }

}  // namespace

TEST(RelayTask, HelloAckPingsRevocationAnnouncementsAndStop) {
  RelayFixture f;
  // Only s1 may be announced for org1: s2 belongs to another organisation, and s3 has the right
  // organisation and a connection id but no token to show.
  auto other = connected_record("s2", "http://127.0.0.1:1/mcp", "org2", "c2");
  auto no_token = connected_record("s3", "http://127.0.0.1:1/mcp", "org1", "c3");
  no_token.relay_token.reset();
  f.servers({connected_record("s1", "http://127.0.0.1:1/mcp", "org1", "c1"), other, no_token});
  auto relay = std::make_shared<Relay>(f.env());
  relay->start("org1");
  auto peer = f.relay_server->accept();
  ASSERT_TRUE(peer);
  peer->set_auto_pong(true);
  // The ticket answer's own path and query ("/ignored?q=1") are replaced, and the space in the
  // ticket "tk 1" is form-encoded as "+".
  EXPECT_EQ(peer->target(), "/relay/connect?org=org1&device=dev-1&ticket=tk+1");
  auto hello = peer->next_of("hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, Json::parse(R"({"type":"hello","v":1,"deviceId":"dev-1",)"
                                R"("connections":[{"connectionId":"c1","token":"dr1.tok.c1"}],"app":{"version":"0.1.375"}})"));
  // An open socket with its hello sent is not yet "connected"; the hello_ack makes it so. The
  // status already names the relay, by the URL as the ticket answer gave it, so the ticket is not
  // in it.
  EXPECT_FALSE(f.status().connected);
  EXPECT_EQ(f.status().relay_url, f.relay_server->url() + "/ignored?q=1");

  peer->send_text(R"({"type":"hello_ack","hosted":["c1"]})");
  ASSERT_TRUE(eventually([&] { return f.status().connected && f.status().since; }));
  // The server record is updated apart from the status, so it gets its own wait. The ack's
  // "hosted" list names c1 alone, and s2 stays offline.
  ASSERT_TRUE(eventually([&] { return server(f, "s1")->status == ServerStatus::online; }));
  EXPECT_EQ(server(f, "s2")->status, ServerStatus::offline);
  EXPECT_TRUE(logged("relay: hello_ack, 1 hosted connection(s)"));

  // An unreadable frame is logged and skipped; the socket goes on.
  peer->send_text("not json at all");
  // Frames are answered in order: the pong to this ping shows both that the socket outlived the
  // unreadable frame and that the frame has been handled, so its log line can be checked below
  // without polling.
  peer->send_text(R"({"type":"ping"})");
  auto pong = peer->next_of("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, Json::parse(R"({"type":"pong","v":1})"));
  EXPECT_TRUE(logged("relay: unreadable frame ("));
  // A ping control frame of the WebSocket protocol, unlike the JSON ping above; it is answered by
  // a control pong, which the peer counts separately.
  peer->send_ws_ping();
  EXPECT_TRUE(eventually([&] { return peer->ws_pongs_seen() >= 1; }));

  relay->notify_connections_changed();
  auto update = peer->next_of("connections_update");
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["connections"], Json::parse(R"([{"connectionId":"c1","token":"dr1.tok.c1"}])"));

  peer->send_text(R"({"type":"connection_revoked","connectionId":"nope"})");
  EXPECT_TRUE(eventually([] { return logged("relay: connection_revoked for unknown connection nope; ignored"); }));
  peer->send_text(R"({"type":"connection_revoked","connectionId":"c1"})");
  // Losing the connection id is the sign that the revocation was applied. The record is then
  // copied once, so the checks below look at one state: token and organisation gone too, and the
  // server kept as a local one.
  ASSERT_TRUE(eventually([&] { return !server(f, "s1")->connection_id; }));
  auto s1 = *server(f, "s1");
  EXPECT_EQ(s1.status, ServerStatus::ready);
  EXPECT_FALSE(s1.relay_token);
  EXPECT_FALSE(s1.org_id);
  EXPECT_EQ(s1.last_error, "Disconnected from Wendral on another device");
  EXPECT_TRUE(eventually([] { return logged("local-mcp: connection c1 revoked by the cloud; s1 back to ready"); }));

  // Starting again for the same organisation only re-announces.
  relay->start("org1");
  // The list is empty because c1 was just revoked and neither s2 nor s3 qualifies. One accepted
  // TCP connection in total proves that the second start kept the socket.
  auto update2 = peer->next_of("connections_update");
  ASSERT_TRUE(update2);
  EXPECT_EQ((*update2)["connections"], Json::array());
  EXPECT_EQ(f.relay_server->tcp_accepts(), 1);

  relay->stop();
  EXPECT_TRUE(peer->ended());
  EXPECT_TRUE(eventually([&] { return relay->live_tasks() == 0; }));
  // Stopping clears what describes a live socket, but the last known relay URL stays in the
  // status.
  EXPECT_FALSE(f.status().connected);
  EXPECT_FALSE(f.status().since);
  EXPECT_EQ(f.status().relay_url, f.relay_server->url() + "/ignored?q=1");
  EXPECT_FALSE(relay->running_org());
}

TEST(RelayTask, UnansweredPingsReconnectButAnyFrameIsLiveness) {
  RelayFixture f;
  auto relay = std::make_shared<Relay>(f.env());
  relay->start("org1");
  // Automatic pongs stay off for this peer, so the relay's pings go unanswered.
  auto peer = f.relay_server->accept();
  ASSERT_TRUE(peer);
  // Pings at 5 and 25 units, the end at 40 (20 ms units).
  ASSERT_TRUE(peer->ended(3s));
  // In real time the pings come at about 100 and 500 ms and the end at 800 ms, well inside the 3 s
  // allowed above. Such an end counts as a reconnect, so it leaves no last_error.
  EXPECT_EQ(peer->pings_seen(), 2);
  EXPECT_TRUE(eventually([] { return logged("relay socket reconnecting: no pong to 2 consecutive pings"); }));
  EXPECT_FALSE(f.status().last_error);

  // The next socket: the relay answers nothing to pings, but sends other
  // frames; they keep the socket alive.
  auto peer2 = f.relay_server->accept();
  ASSERT_TRUE(peer2);
  // 30 frames with 40 ms between them take at least 1200 ms, longer than the 800 ms after which
  // the silent socket was given up. Pings still go out unanswered meanwhile, so only the other
  // frames can be what keeps this socket open.
  for (int i = 0; i < 30; i++) {
    peer2->send_text(R"({"type":"hello_ack"})");
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_FALSE(peer2->ended(0ms));
  EXPECT_GE(peer2->pings_seen(), 2);
  EXPECT_EQ(f.relay_server->tcp_accepts(), 2);
  relay->stop();
}

TEST(RelayTask, ClockJumpReconnects) {
  RelayFixture f;
  f.state->write_relay_status([](local_mcp::RelayStatus& s) { s.last_error = "old"; });
  auto relay = std::make_shared<Relay>(f.env());
  relay->start("org1");
  auto peer = f.relay_server->accept();
  ASSERT_TRUE(peer);
  // Pongs are answered here, so missed pings cannot be what ends the socket.
  peer->set_auto_pong(true);
  ASSERT_TRUE(peer->next_of("hello"));
  // The env's clock adds this offset to the boot clock, so the relay sees 1220 ms pass in one step
  // while hardly any real time does.
  f.clock_offset_ns += std::chrono::duration_cast<Nanos>(61 * 20ms).count();  // a sleep of 61 units
  ASSERT_TRUE(peer->ended(3s));
  EXPECT_TRUE(eventually([] { return logged("relay socket reconnecting: clock jumped (wake from sleep)"); }));
  EXPECT_TRUE(f.relay_server->accept());
  // The seeded error is still there: a reconnect after a wake neither sets nor clears last_error.
  EXPECT_EQ(f.status().last_error, "old");
  relay->stop();
}

TEST(RelayTask, HowSocketsEnd) {
  struct Case {
    std::string name;
    std::function<void(FakePeer&)> act;
    std::string last_error;  // prefix; "old" when untouched
    std::string log;
  };
  // Close 4002 is taken as a request to reconnect: it is logged as "reconnecting" and leaves
  // last_error alone. The other four ends are logged as "ended" and recorded. The oversize text is
  // 2 << 20 bytes, 2 MiB, which the relay refuses to read as one message.
  const Case cases[] = {
      {"close 4002", [](FakePeer& p) { p.send_close(4002, "maintenance"); }, "old",
       "relay socket reconnecting: close 4002: maintenance"},
      {"close 1000", [](FakePeer& p) { p.send_close(1000, "bye"); }, "close 1000: bye",
       "relay socket ended: close 1000: bye"},
      {"close without code", [](FakePeer& p) { p.send_close(std::nullopt, ""); }, "close", "relay socket ended: close"},
      {"dropped", [](FakePeer& p) { p.drop(); }, "relay closed the socket", "relay socket ended: relay closed the socket"},
      {"oversize", [](FakePeer& p) { p.send_text(std::string(2 << 20, 'x')); }, "socket error: ",
       "relay socket ended: socket error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayFixture f;
    f.state->write_relay_status([](local_mcp::RelayStatus& s) { s.last_error = "old"; });
    auto relay = std::make_shared<Relay>(f.env());
    relay->start("org1");
    auto peer = f.relay_server->accept();
    ASSERT_TRUE(peer);
    peer->set_auto_pong(true);
    ASSERT_TRUE(peer->next_of("hello"));
    c.act(*peer);
    // The task reconnects after its back-off.
    ASSERT_TRUE(f.relay_server->accept());
    // The second accept shows that the task is past the first socket's end, so the status is read
    // without polling. rfind(x, 0) can match only at index 0, which makes it a prefix test.
    EXPECT_EQ(f.status().last_error.value_or("").rfind(c.last_error, 0), 0u) << f.status().last_error.value_or("");
    EXPECT_TRUE(logged(c.log));
    relay->stop();
  }
}

TEST(RelayTask, MaskedFramesFromTheRelayFailTheSocket) {
  // In the WebSocket protocol only clients mask their frames, and a client must fail the
  // connection when a masked one arrives.
  RelayFixture f(FakeRelay::Options{false, FakeRelay::Mode::masked_frame});
  auto relay = std::make_shared<Relay>(f.env());
  relay->start("org1");
  // The fake relay never closes its side: the teardown is bounded, and the
  // fault itself is what the status names.
  ASSERT_TRUE(eventually([&] { return f.status().last_error.value_or("").rfind("socket error: ", 0) == 0; }))
      << f.status().last_error.value_or("(none)");
  EXPECT_EQ(f.status().last_error, "socket error: The WebSocket frame was masked");
  relay->stop();
}

TEST(RelayTask, FailedAttemptsBackOff) {
  struct Case {
    std::string name;
    // When null, the attempt gets a valid ticket for the fake relay itself and has to fail later,
    // at the upgrade.
    std::function<Result<Json, ApiError>(RelayFixture&)> ticket;
    std::string last_error;  // prefix
    FakeRelay::Mode mode = FakeRelay::Mode::websocket;
  };
  // The cases fail at successive stages: the ticket call, reading its reply, checking the relay
  // URL, the TCP connect and the upgrade. Each must end in the same back-off.
  const Case cases[] = {
      {"cloud error",
       [](RelayFixture&) { return Result<Json, ApiError>(err(ApiError{ApiError::Kind::http, "boom", std::nullopt, 503})); },
       "boom (http 503)"},
      {"unreadable reply", [](RelayFixture&) { return Result<Json, ApiError>(Json{{"ticket", 1}}); },
       "ticket reply unreadable: "},
      {"bad scheme",
       [](RelayFixture&) { return Result<Json, ApiError>(Json{{"ticket", "t"}, {"relayUrl", "ftp://relay.wendral.ai"}}); },
       "bad relayUrl scheme ftp"},
      {"plaintext elsewhere",
       [](RelayFixture&) { return Result<Json, ApiError>(Json{{"ticket", "t"}, {"relayUrl", "http://10.0.0.5"}}); },
       "relayUrl must be https/wss (got a plaintext relay at 10.0.0.5)"},
      {"not a cloud host",
       [](RelayFixture&) { return Result<Json, ApiError>(Json{{"ticket", "t"}, {"relayUrl", "wss://evil.example"}}); },
       "relayUrl host evil.example is not a Wendral cloud host"},
      {"refused",
       [](RelayFixture&) { return Result<Json, ApiError>(Json{{"ticket", "tkt-9f2c"}, {"relayUrl", "ws://127.0.0.1:1"}}); },
       "relay connect failed: "},
      {"never upgrades", nullptr, "relay connect timed out", FakeRelay::Mode::never_upgrade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayFixture f(FakeRelay::Options{false, c.mode});
    // Filled by the ticket hook, which the fixture calls with f.mu held; reading it takes the same
    // lock.
    std::vector<std::chrono::steady_clock::time_point> calls;
    f.ticket = [&]() -> Result<Json, ApiError> {
      calls.push_back(std::chrono::steady_clock::now());
      if (c.ticket) return c.ticket(f);
      return Json{{"ticket", "tkt-9f2c"}, {"relayUrl", f.relay_server->url()}};
    };
    auto relay = std::make_shared<Relay>(f.env());
    relay->start("org1");
    // Four calls give the three gaps measured below.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(f.mu);
      return calls.size() >= 4;
    }, 10s));
    relay->stop();
    // The hook refers to this iteration's locals, so no task may be left to call it when they go
    // out of scope.
    ASSERT_TRUE(eventually([&] { return relay->live_tasks() == 0; }));
    EXPECT_EQ(f.status().last_error.value_or("").rfind(c.last_error, 0), 0u) << f.status().last_error.value_or("");
    // 500, 1000, 2000 ms at the factor 0.5, in 20 ms units: 10, 20, 40 ms.
    std::lock_guard l(f.mu);
    // Only a lower bound is checked, since the time an attempt itself takes, such as the connect
    // limit in "never upgrades", adds to the gap.
    for (std::size_t i = 1; i < 4; i++)
      EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(10 << (i - 1))) << i;
  }
  // Captured lines outlive each case's fixture, so these checks after the loop cover all the
  // cases.
  EXPECT_TRUE(logged("device-relay ticket failed: boom (http 503)"));
  EXPECT_TRUE(logged("relay connect failed: "));
  // The connect URL's query holds the ticket: no failure line shows it.
  EXPECT_FALSE(logged("tkt-9f2c"));
  EXPECT_FALSE(logged("ticket="));
}

TEST(RelayTask, WaitsForTheDeviceIdAndForSignIn) {
  RelayFixture f;
  {
    std::lock_guard l(f.mu);
    f.device = "";
  }
  auto relay = std::make_shared<Relay>(f.env());
  relay->start("org1");
  // Three reads of the empty device id are two of its waits: the task went
  // round twice, and without a device it asked for no ticket.
  ASSERT_TRUE(eventually([&] { return f.device_id_reads >= 3; }));
  EXPECT_EQ(f.ticket_calls.load(), 0);
  std::atomic<bool> signed_in{false};
  {
    std::lock_guard l(f.mu);
    // Device and hook change under one lock. If the id became visible first, the relay could get
    // the fixture's default ticket and connect before the sign-in part begins.
    f.device = "dev-1";
    f.ticket = [&]() -> Result<Json, ApiError> {
      if (!signed_in) return err(ApiError::not_signed_in());
      return Json{{"ticket", "t"}, {"relayUrl", f.relay_server->url()}};
    };
  }
  // A call is counted before it is answered, so the third one shows that two "not signed in"
  // answers were handled. They are a reason to wait, not a failure: no last_error, and no relay
  // URL without a ticket.
  ASSERT_TRUE(eventually([&] { return f.ticket_calls >= 3; }));
  EXPECT_FALSE(f.status().last_error);
  EXPECT_FALSE(f.status().relay_url);
  signed_in = true;
  auto peer = f.relay_server->accept();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->next_of("hello"));
  relay->stop();
}

TEST(RelayTask, WssChecksTheCertificate) {
  {
    RelayFixture f(FakeRelay::Options{true});
    auto relay = std::make_shared<Relay>(f.env());
    relay->start("org1");
    auto peer = f.relay_server->accept();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->next_of("hello"));
    relay->stop();
  }
  {
    RelayFixture f(FakeRelay::Options{true});
    // The same TLS server again; only the test CA is taken away, so the failure can come from
    // nothing but the certificate.
    auto env = f.env();
    env.tuning.ca_file.clear();  // the system's trust store alone
    auto relay = std::make_shared<Relay>(env);
    relay->start("org1");
    ASSERT_TRUE(eventually([&] { return f.status().last_error.has_value(); }));
    auto e = *f.status().last_error;
    EXPECT_EQ(e.rfind("relay connect failed: ", 0), 0u) << e;
    EXPECT_NE(e.find("certificate verify failed"), std::string::npos) << e;
    relay->stop();
  }
}

TEST(RelayHandle, AnotherOrganisationReplacesTheRelay) {
  RelayFixture f;
  auto relay = std::make_shared<Relay>(f.env());
  relay->stop();  // an empty slot: only the status is reset
  EXPECT_FALSE(f.status().connected);
  relay->start("org");
  auto a = f.relay_server->accept();
  ASSERT_TRUE(a);
  a->set_auto_pong(true);
  ASSERT_TRUE(a->next_of("hello"));
  a->send_text(R"({"type":"hello_ack"})");
  ASSERT_TRUE(eventually([&] { return f.status().connected; }));
  relay->start("Org");  // letter case makes another organisation
  EXPECT_TRUE(a->ended());
  auto b = f.relay_server->accept();
  ASSERT_TRUE(b);
  // "/relay/connect?" is 15 characters long, so org must be the first parameter; the "&" in the
  // pattern makes "Org" its whole value.
  EXPECT_EQ(b->target().find("org=Org&"), std::string("/relay/connect?").size());
  EXPECT_EQ(relay->running_org(), "Org");
  // The replaced relay's task may need a moment to finish after its socket has ended, hence the
  // wait for the count to fall to one.
  EXPECT_TRUE(eventually([&] { return relay->live_tasks() == 1; }));
  relay->stop();
  EXPECT_TRUE(eventually([&] { return relay->live_tasks() == 0; }));
}
