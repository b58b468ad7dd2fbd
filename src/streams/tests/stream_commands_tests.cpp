// The stream commands against scripted loopback servers.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json_writer.hpp"
#include "streams/commands.hpp"
#include "streams/tests/script_server.hpp"

using namespace wendral;
using namespace wendral::streams;
using wendral::testing::ScriptServer;
using wendral::testing::SeenRequest;
using wendral::testing::sse_event;
using wendral::testing::Step;
using namespace std::chrono_literals;

namespace {
using gateway::Result;

// Collects the text of each frame a command sends, whatever channel id it names. Frames arrive
// from the runtime while the test thread reads them, so the list and the flag are touched only
// under the mutex.
class RecordingSink : public ChannelSink {
 public:
  bool send(std::uint32_t, std::string text) override {
    std::lock_guard l(mu_);
    if (gone_) return false;
    frames_.push_back(std::move(text));
    return true;
  }
  void close(std::uint32_t) override {}
  // Returns a copy taken under the lock, so a test can look at the frames while a stream is still
  // sending.
  std::vector<std::string> frames() const {
    std::lock_guard l(mu_);
    return frames_;
  }
  // Reduces each frame to its name. Two frame shapes share this sink: some name themselves in
  // "kind", the others in "type". The lock is left to frames(), because mu_ is not recursive and
  // taking it here as well would deadlock.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& f : frames()) {
      auto v = nlohmann::json::parse(f);
      out.push_back(v.contains("kind") ? v["kind"].get<std::string>() : v["type"].get<std::string>());
    }
    return out;
  }
  void set_gone() {
    std::lock_guard l(mu_);
    gone_ = true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> frames_;
  bool gone_ = false;
};

// Runs a coroutine on the runtime and blocks the test thread until it ends. The limit turns a
// stream that never finishes into a failed test instead of a hung run, and an exception thrown
// inside the coroutine comes out of get().
template <class T>
T await(rt::awaitable<T> a, std::chrono::seconds limit = 20s) {
  auto f = boost::asio::co_spawn(rt::executor(), std::move(a), boost::asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out");
  return f.get();
}

// co_spawn needs a default-constructible result: carry it in an optional.
template <class F>
auto run_cmd(F f, std::chrono::seconds limit = 20s) {
  using R = typename decltype(f())::value_type;
  // The callable is passed as a parameter, not captured, so it is moved into the coroutine frame
  // and its captures live as long as the coroutine runs. The optional is always filled when the
  // coroutine returns, so value() only unwraps it.
  return await([](F fn) -> rt::awaitable<std::optional<R>> { co_return co_await fn(); }(std::move(f)), limit).value();
}

// Reduces the result to a bool, which is default-constructible, so start() can hand it to co_spawn
// without the optional that run_cmd needs.
rt::awaitable<bool> answered_ok(rt::awaitable<gateway::Result<Json>> cmd) { co_return (co_await std::move(cmd)).ok(); }

// Starts a command on the runtime; the future says whether it answered ok.
std::future<bool> start(rt::awaitable<gateway::Result<Json>> cmd) {
  // Returns at once while the command runs on. Tests use this when they must act on a stream that
  // is still open, and then wait on the future with their own limit.
  return boost::asio::co_spawn(rt::executor(), answered_ok(std::move(cmd)), boost::asio::use_future);
}

// Answers of at most 1 MiB: the cap shortened as time limits are.
gateway::GatewayConfig small_answers() {
  gateway::GatewayConfig c;
  // 1 << 20 is 1048576. The "huge" gate answer further down is twice this size, and its test looks
  // for this very number in the error message, so the two must change together.
  c.tuning.max_answer_bytes = 1 << 20;
  return c;
}

// One test's whole world: a scripted server, a gateway pointed at it, the four stream registries
// and a recording channel. Members are built in the order they are declared and destroyed in
// reverse, so the registries and the gateway go before the server they talk to.
struct Cloud {
  ScriptServer server;
  gateway::GatewayState gateway;
  ChatStreamRegistry chat;
  ThreadStreamRegistry threads;
  SpaceStreamRegistry spaces;
  InboxStreamRegistry inbox;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Built from sink, so it must stay declared after it. The sink ignores the id 7.
  Channel channel{sink, 7};

  explicit Cloud(ScriptServer::Handler h, bool signed_in = true) : server(std::move(h)), gateway(small_answers()) {
    // The casts give the four registry types one common pointer type for the list. A pause of 1 ms
    // between attempts keeps the tests that use up a reconnect budget, such as the one with 60
    // attempts, within the time limit.
    for (StreamRegistry* r : {static_cast<StreamRegistry*>(&chat), static_cast<StreamRegistry*>(&threads),
                              static_cast<StreamRegistry*>(&spaces), static_cast<StreamRegistry*>(&inbox)})
      r->tuning.pause = [] { return 1ms; };
    // The server is already constructed here, so its origin is known. A failure throws because
    // gtest's ASSERT macros cannot be used in a constructor.
    auto init = run_cmd([&] { return gateway::gateway_init(gateway, server.origin(), server.origin(), std::nullopt); });
    if (!init.ok()) throw std::runtime_error("gateway_init failed: " + init.error().display());
    // Without this call the gateway has no token, which is the state the test of errors before the
    // answer starts from.
    if (signed_in) (void)gateway::gateway_set_auth(gateway, std::string("tok-1"));
  }
};

// Wraps a payload in the gateway's envelope by plain concatenation. The payload must therefore be
// valid JSON already, and the kind must need no escaping.
std::string payload_event(const std::string& kind, const std::string& payload) {
  return sse_event(R"({"kind":")" + kind + R"(","data":{"payload":)" + payload + "}}");
}

// If the reader refuses the JSON, the variant holds its other alternative and std::get throws, so
// a mistyped body fails the test at once.
ChatTurnBody body_of(const std::string& json) {
  auto r = read_chat_turn_body(Json::parse(json));
  return std::get<ChatTurnBody>(r);
}

}  // namespace

TEST(ChatStream, StreamsFramesAndSendsTheTurn) {
  Cloud c([](const SeenRequest&, int) {
    return std::vector<Step>{Step::Head(200), Step::Bytes(payload_event("agent-text", R"({"text":"Hel"})")),
                             Step::Bytes(payload_event("token", R"({"text":"lo","_gateway_kind":"agent-thinking"})")),
                             Step::Bytes(": keepalive\n\n"),
                             Step::Bytes(payload_event("step-start", R"({"toolName":"search","callId":"c1"})")),
                             Step::Bytes(payload_event("step_start", R"({"toolName":"x","callId":"y"})")),
                             Step::Bytes(payload_event("queued", R"({"requestId":"r"})")),
                             Step::Bytes(payload_event("agent-finish", R"({"text":"Hello","usage":{"inputTokens":3,"outputTokens":2}})")),
                             Step::Bytes(payload_event("done", "{}")), Step::Close()};
  });
  auto r = run_cmd([&] {
    return chat_stream(c.gateway, c.chat, body_of(R"({"text":"hi","conversationId":"cv","spaceAsk":{}})"), "s1", c.channel);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  auto frames = c.sink->frames();
  // Seven events and one keepalive comment give six frames. The hyphenated "step-start" becomes a
  // step_start frame, while the event already spelled "step_start" gives none.
  ASSERT_EQ(frames.size(), 6u);
  // An "agent-text" event turns into a token that keeps its wire kind in gatewayKind.
  EXPECT_EQ(frames[0], R"({"kind":"token","data":{"text":"Hel","gatewayKind":"agent-text"}})");
  // This event's outer kind was "token", but the "_gateway_kind" in its payload decides, so it
  // comes out as reasoning.
  EXPECT_EQ(frames[1], R"({"kind":"reasoning","data":{"text":"lo"}})");
  EXPECT_EQ(frames[2], R"({"kind":"step_start","data":{"toolName":"search","args":null,"callId":"c1"}})");
  // A "queued" event becomes "accepted", and its requestId "r" is not passed on.
  EXPECT_EQ(frames[3], R"({"kind":"accepted","data":{"requestId":null}})");
  // The first 16 characters reach just past the comma after "final", so this checks the kind and
  // leaves the contents of data open.
  EXPECT_EQ(frames[4].substr(0, 16), R"({"kind":"final",)");
  EXPECT_EQ(frames[5], R"({"kind":"done","data":{}})");
  // The stream ended after "done" without extra frames; the registry is empty.
  EXPECT_EQ(c.chat.size(), 0u);
  auto req = c.server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v2/assistant/turns");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
  // The body had no idempotencyKey, so no header is sent. The missing mentions go out as an empty
  // array, and the empty spaceAsk is left out.
  EXPECT_FALSE(req.has("idempotency-key"));
  auto sent = Json::parse(req.body);
  EXPECT_EQ(sent["mentions"], Json::array());
  EXPECT_FALSE(sent.contains("spaceAsk"));
}

TEST(ChatStream, SpacePathEncodesTheIdAndCarriesTheIdempotencyKey) {
  Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(200), Step::Bytes(payload_event("done", "{}"))}; });
  auto r = run_cmd([&] {
    return chat_stream(c.gateway, c.chat,
                       body_of(R"({"text":"q","conversationId":"cv","spaceId":"a/b c","idempotencyKey":"k1","mentions":["m"],"spaceAsk":{"title":"T"}})"),
                       "s1", c.channel);
  });
  ASSERT_TRUE(r.ok());
  auto req = c.server.requests().at(0);
  // The id "a/b c" must stay a single path segment: the slash becomes %2F and the space %20.
  // Unescaped, the slash would address a different resource.
  EXPECT_EQ(req.path, "/v2/spaces/a%2Fb%20c/asks");
  EXPECT_EQ(req.header("idempotency-key"), "k1");
  auto sent = Json::parse(req.body);
  // A space ask has a body of its own. The conversation, the space id and the mentions are dropped
  // even though the turn gave them, the missing channelId is sent as an explicit null, and the
  // title inside spaceAsk moves to the top level. The idempotency key travels both here and in the
  // header.
  EXPECT_FALSE(sent.contains("conversationId"));
  EXPECT_FALSE(sent.contains("spaceId"));
  EXPECT_FALSE(sent.contains("mentions"));
  EXPECT_TRUE(sent["channelId"].is_null());
  EXPECT_EQ(sent["title"], "T");
  EXPECT_EQ(sent["idempotencyKey"], "k1");
}

// A turn that fails once the answer has begun closes with one final, the
// error and done: an empty final when none came yet, and no second one after
// a real final (a page that keeps the last final must not lose the answer).
TEST(ChatStream, FailuresAfterTheAnswerCloseWithOneFinalErrorAndDone) {
  const std::string final_event =
      payload_event("final", R"({"text":"the answer","usage":{"inputTokens":3,"outputTokens":2}})");
  // Compared as text, so it also fixes the order of the members and requires the cache counts to
  // be null where the other two counts are 0.
  const std::string empty_final =
      R"({"kind":"final","data":{"text":"","usage":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":null,"cacheCreationTokens":null}}})";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string error_message_prefix;
    std::string final_text;  // empty: the empty final closes the turn
  };
  // The cases cover a refused status, unreadable events, a clean close without "done" and a
  // connection reset, with and without an earlier final. The pause before each reset gives the
  // client time to read what was sent, since a reset can discard data still waiting in its buffer.
  // For the status case the message is the status and the body joined, "503:busy".
  std::vector<Case> cases = {
      {"status", {Step::Head(503, "content-type: text/plain\r\n"), Step::Bytes("busy"), Step::Close()}, "503:busy", ""},
      {"not json", {Step::Head(200), Step::Bytes(sse_event("{nope")), Step::Close()}, "decode_failed:", ""},
      {"bad frame", {Step::Head(200), Step::Bytes(payload_event("token", "{}")), Step::Close()}, "decode_failed:missing field `text`", ""},
      {"ends without done", {Step::Head(200), Step::Bytes(payload_event("token", R"({"text":"a"})")), Step::Close()}, "stream_interrupted", ""},
      {"reset", {Step::Head(200), Step::Bytes(payload_event("token", R"({"text":"a"})")), Step::Pause(50), Step::Reset()}, "stream_interrupted", ""},
      {"reset after final", {Step::Head(200), Step::Bytes(final_event), Step::Pause(50), Step::Reset()}, "stream_interrupted", "the answer"},
      {"ends after final", {Step::Head(200), Step::Bytes(final_event), Step::Close()}, "stream_interrupted", "the answer"},
      {"decode error after final", {Step::Head(200), Step::Bytes(final_event), Step::Bytes(sse_event("{nope")), Step::Close()},
       "decode_failed:", "the answer"},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Cloud c([&](const SeenRequest&, int) { return cs.steps; });
    auto r = run_cmd([&] { return chat_stream(c.gateway, c.chat, body_of(R"({"text":"x","conversationId":"c"})"), "s", c.channel); });
    ASSERT_TRUE(r.ok());
    auto frames = c.sink->frames();
    // Must be an ASSERT: the code below steps back three frames from the end, which is undefined
    // with fewer.
    ASSERT_GE(frames.size(), 3u);
    // Counted over all frames and not just the last three, so a second final earlier in the turn
    // is caught too.
    std::size_t finals = 0;
    for (const auto& f : frames) finals += Json::parse(f)["kind"] == "final";
    EXPECT_EQ(finals, 1u) << ::testing::PrintToString(frames);
    // The expected tail is final, error, done. When the server sent a real final, it must be the
    // frame right before the error, which shows that no empty one was put in between.
    std::vector<std::string> last(frames.end() - 3, frames.end());
    if (cs.final_text.empty())
      EXPECT_EQ(last[0], empty_final);
    else
      EXPECT_EQ(Json::parse(last[0])["data"]["text"], cs.final_text) << last[0];
    auto err = Json::parse(last[1]);
    EXPECT_EQ(err["kind"], "error");
    EXPECT_TRUE(err["data"]["message"].get<std::string>().starts_with(cs.error_message_prefix)) << last[1];
    EXPECT_EQ(last[2], R"({"kind":"done","data":{}})");
  }
}

TEST(ChatStream, ErrorsBeforeTheAnswerAreTheCommandsAndSendNoFrame) {
  Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(200), Step::Close()}; }, /*signed_in=*/false);
  auto r = run_cmd([&] { return chat_stream(c.gateway, c.chat, body_of(R"({"text":"x","conversationId":"c"})"), "s", c.channel); });
  // Not signed in, so the command itself answers with an error. After sign-in the second call
  // fails as well, because a key holding a line break cannot be sent as a header value.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, gateway::GatewayError::Kind::not_initialized);
  (void)gateway::gateway_set_auth(c.gateway, std::string("tok"));
  auto bad = run_cmd([&] {
    return chat_stream(c.gateway, c.chat, body_of(R"({"text":"x","conversationId":"c","spaceId":"s","spaceAsk":{},"idempotencyKey":"a\nb"})"),
                       "s", c.channel);
  });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, gateway::GatewayError::Kind::network);
  // Neither failure reached the page or the server, and neither left a registry entry behind. A
  // caller can thus tell a turn that never began from one that closes with final, error and done.
  EXPECT_TRUE(c.sink->frames().empty());
  EXPECT_TRUE(c.server.requests().empty());
  EXPECT_EQ(c.chat.size(), 0u);
}

TEST(ChatStream, UnsubscribeMidStreamEndsWithoutFramesAndOldTaskKeepsTheNewEntry) {
  // Each connection sends one token and then stays open, so a turn can end here only from the
  // client's side.
  Cloud c([](const SeenRequest&, int) {
    return std::vector<Step>{Step::Head(200), Step::Bytes(payload_event("token", R"({"text":"a"})")), Step::Hang()};
  });
  auto first = start(chat_stream(c.gateway, c.chat, body_of(R"({"text":"x","conversationId":"c"})"), "s", c.channel));
  ASSERT_TRUE(c.server.wait_requests(1));
  // Waits up to 200 times 5 ms, about a second, for the first token. Starting the second turn
  // earlier could stop the first before its token arrived, and the two tokens expected at the end
  // would not add up.
  for (int i = 0; i < 200 && c.sink->frames().empty(); i++) std::this_thread::sleep_for(5ms);
  // A second turn under the same subId stops the first; the first one's end
  // must not take the second's registry entry with it.
  auto second = start(chat_stream(c.gateway, c.chat, body_of(R"({"text":"y","conversationId":"c"})"), "s", c.channel));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(c.server.wait_requests(2));
  for (int i = 0; i < 200 && c.sink->frames().size() < 2; i++) std::this_thread::sleep_for(5ms);
  // The first task has finished by now, so the one entry left belongs to the second turn.
  EXPECT_EQ(c.chat.size(), 1u);
  c.chat.unsubscribe("s");
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(c.chat.size(), 0u);
  // One token from each turn and nothing else: a turn that is replaced or unsubscribed sends no
  // final, error or done.
  EXPECT_EQ(c.sink->kinds(), (std::vector<std::string>{"token", "token"}));
}

TEST(ThreadSubscribe, ResumesWithLastEventIdAndEndsOnTheAgentMessage) {
  // Three connections in turn: two deltas and a close, a 503, then an agent message on a
  // connection that stays open. The command can return only because that message ends the
  // subscription.
  Cloud c([](const SeenRequest&, int index) {
    if (index == 0)
      return std::vector<Step>{Step::Head(200),
                               Step::Bytes(sse_event(R"({"type":"stream_delta","data":{"threadId":"t1","runId":"r","seq":1,"text":"he"}})", "stream_delta", "e1")),
                               Step::Bytes(sse_event(R"({"type":"stream_delta","data":{"threadId":"other","runId":"r","seq":2,"text":"x"}})", "stream_delta", "e2")),
                               Step::Close()};
    if (index == 1) return std::vector<Step>{Step::Head(503)};
    return std::vector<Step>{Step::Head(200), Step::Bytes("event: reconnect\ndata: x\n\n"),
                             Step::Bytes(sse_event(R"({"type":"entry","data":{"id":"m1","threadId":"t1","authorKind":"agent","entryType":"message","payload":{"text":"hello"}}})", "entry", "e3")),
                             Step::Hang()};
  });
  auto r = run_cmd([&] { return chat_thread_subscribe(c.gateway, c.chat, "ag/1", "t1", "s", c.channel, false); });
  ASSERT_TRUE(r.ok());
  // The delta of thread "other" is not forwarded. The two reconnects leave a single sub_gap.
  EXPECT_EQ(c.sink->kinds(), (std::vector<std::string>{"sub_delta", "sub_gap", "sub_message", "sub_done"}));
  auto reqs = c.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v2/agents/ag%2F1/inbox/t1/stream");
  EXPECT_FALSE(reqs[0].has("last-event-id"));
  // The id advances to e2 although that event belonged to another thread and gave no frame. The
  // 503 brought no id, so the third request repeats e2.
  EXPECT_EQ(reqs[1].header("last-event-id"), "e2");
  EXPECT_EQ(reqs[2].header("last-event-id"), "e2");
  EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
}

TEST(ThreadSubscribe, AttemptBudgetEndsWithSubDone) {
  Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(503)}; });
  auto r = run_cmd([&] { return chat_thread_subscribe(c.gateway, c.chat, "a", "t", "s", c.channel, false); });
  ASSERT_TRUE(r.ok());
  // A 503 is retried and not treated as final, so the attempts run out at 60. The page gets just
  // the closing sub_done, with no error frame and no gap.
  EXPECT_EQ(c.server.requests().size(), 60u);
  EXPECT_EQ(c.sink->kinds(), (std::vector<std::string>{"sub_done"}));
}

TEST(ThreadSubscribe, LifetimeBudgetUsesTheInjectedClock) {
  Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(503)}; });
  auto t = std::make_shared<std::atomic<long>>(0);
  // Each reading of the clock is five minutes later than the one before: 0, 5, 10 and so on. The
  // lambda shares ownership of the counter, and the counter is atomic because the runtime reads
  // the clock off the test thread.
  c.chat.tuning.now = [t] { return Clock::time_point(std::chrono::minutes(t->fetch_add(5))); };
  auto r = run_cmd([&] { return chat_thread_subscribe(c.gateway, c.chat, "a", "t", "s", c.channel, false); });
  ASSERT_TRUE(r.ok());
  // The exact count depends on how often an attempt reads the clock, so the test only asks for
  // fewer than 5, far below the 60 that the attempt budget would allow.
  EXPECT_LT(c.server.requests().size(), 5u);
  EXPECT_EQ(c.sink->kinds(), (std::vector<std::string>{"sub_done"}));
}

TEST(LiveStreams, ThreadStreamForwardsTypedEventsAndEndsOnAFinalStatus) {
  Cloud c([](const SeenRequest&, int index) {
    if (index == 0)
      return std::vector<Step>{Step::Head(200), Step::Bytes(sse_event(R"({"type":"message.created","data":{"id":1},"x":2})", "", "i1")),
                               Step::Bytes(sse_event(R"({"a":1})", "updated")), Step::Bytes(sse_event(R"({"a":1})")),
                               Step::Bytes(sse_event("not json", "x")), Step::Close()};
    return std::vector<Step>{Step::Head(404)};
  });
  auto r = run_cmd([&] { return thread_stream_subscribe(c.gateway, c.threads, "t 1", "s", c.channel); });
  ASSERT_TRUE(r.ok());
  // Members other than type and data, such as "x", are dropped. An event without a type in its
  // JSON takes the SSE event name, here "updated", and its missing data becomes null. With neither
  // name, or with text that is not JSON, there is no frame. The 404 on the second connection ends
  // the stream.
  EXPECT_EQ(c.sink->frames(), (std::vector<std::string>{R"({"type":"message.created","data":{"id":1}})", R"({"type":"updated","data":null})",
                                                         R"({"type":"stream_error","data":{"code":"http_404"}})"}));
  auto reqs = c.server.requests();
  EXPECT_EQ(reqs[0].path, "/v2/threads/t%201/stream");
  // The later events carried no id, so i1 is still the one to resume from.
  EXPECT_EQ(reqs[1].header("last-event-id"), "i1");
}

TEST(LiveStreams, AnIdHoldingNulIsIgnoredAndTheStreamGoesOn) {
  // Such an id can never travel back as Last-Event-ID: kept, it made every
  // reconnect fail until the budget ended the stream.
  Cloud c([](const SeenRequest&, int index) {
    // The length 3 is given explicitly because a string built from the bare literal would stop at
    // the NUL and hold just "x".
    if (index == 0)
      return std::vector<Step>{Step::Head(200), Step::Bytes(sse_event(R"({"type":"a","data":1})", "", "i1")),
                               Step::Bytes(sse_event(R"({"type":"b","data":2})", "", std::string("x\0y", 3))),
                               Step::Close()};
    return std::vector<Step>{Step::Head(404)};
  });
  ASSERT_TRUE(run_cmd([&] { return thread_stream_subscribe(c.gateway, c.threads, "t", "s", c.channel); }).ok());
  EXPECT_EQ(c.sink->frames(), (std::vector<std::string>{R"({"type":"a","data":1})", R"({"type":"b","data":2})",
                                                         R"({"type":"stream_error","data":{"code":"http_404"}})"}));
  auto reqs = c.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The event with the NUL in its id was still forwarded, but the resume point stays at the last
  // usable id, i1.
  EXPECT_EQ(reqs[1].header("last-event-id"), "i1");
}

TEST(LiveStreams, SpaceStreamBudgetsEndWithTheirErrorFrames) {
  {
    Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(500)}; });
    ASSERT_TRUE(run_cmd([&] { return space_stream_subscribe(c.gateway, c.spaces, "sp", "s", c.channel); }).ok());
    // A 500 is retried like a lost connection until 12 requests have been made. The page sees one
    // error frame at the end and nothing for the single attempts.
    EXPECT_EQ(c.server.requests().size(), 12u);
    EXPECT_EQ(c.sink->frames(), (std::vector<std::string>{R"({"type":"stream_error","data":{"code":"reconnect_budget_exhausted"}})"}));
  }
  {
    // 17 << 20 is 17825792 bytes in one data line that never ends, so the reader has to give up on
    // the frame before it is complete. The time limit is raised to 60 s because this amount is
    // sent on more than one connection.
    Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(200), Step::Bytes("data: " + std::string(17 << 20, 'x'))}; });
    ASSERT_TRUE(run_cmd([&] { return space_stream_subscribe(c.gateway, c.spaces, "sp", "s", c.channel); }, 60s).ok());
    auto f = c.sink->frames();
    // Oversized frames run into a limit of their own: the first is reported as a reconnect, and
    // the fourth report is the error that ends the stream.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], R"({"type":"reconnect","data":{"reason":"frame_too_large"}})");
    EXPECT_EQ(f[3], R"({"type":"stream_error","data":{"code":"frame_too_large"}})");
  }
}

TEST(LiveStreams, InboxForwardsItemsAndNamesRefusals) {
  Cloud c([](const SeenRequest&, int index) {
    if (index == 0)
      return std::vector<Step>{Step::Head(200), Step::Bytes(sse_event(R"({"type":"inbox.created","item":{"id":"x"}})", "inbox.updated", "k1")),
                               Step::Bytes(sse_event(R"({"type":"inbox.updated"})", "keepalive", "k2")),
                               Step::Bytes(sse_event(R"({"type":"inbox.updated","type":"inbox.created"})")),
                               Step::Bytes(sse_event(R"({"type":"inbox.updated"})")), Step::Close()};
    return std::vector<Step>{Step::Head(401)};
  });
  ASSERT_TRUE(run_cmd([&] { return inbox_subscribe(c.gateway, c.inbox, "s", c.channel); }).ok());
  // The type in the JSON wins over the event name, so the first event is "created" although it was
  // sent as inbox.updated. The keepalive event and the one with "type" given twice give no frame.
  // An event without an item is forwarded with null. The 401 ends the stream with an error and
  // then done.
  EXPECT_EQ(c.sink->frames(), (std::vector<std::string>{R"({"kind":"created","data":{"item":{"id":"x"}}})", R"({"kind":"updated","data":{"item":null}})",
                                                         R"({"kind":"error","data":{"code":"unauthorized","message":"Inbox stream returned HTTP 401."}})",
                                                         R"({"kind":"done","data":{}})"}));
  auto reqs = c.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v2/members/me/inbox/stream");
  // The keepalive gave no frame, yet its id k2 still moved the resume point.
  EXPECT_EQ(reqs[1].header("last-event-id"), "k2");
}

TEST(RunReplay, TerminalStatusAndContentTypeRules) {
  {
    Cloud c([](const SeenRequest&, int) {
      return std::vector<Step>{Step::Head(200, "content-type: text/event-stream; charset=utf-8\r\n"),
                               Step::Bytes(sse_event(R"({"type":"run_lifecycle","data":{"runId":"r","status":"Completed"}})", "stream_delta")),
                               Step::Bytes(sse_event(R"({"type":"entry","data":{"id":"m","runId":"r","authorKind":"agent","entryType":"message","payload":{"text":"t"}}})", "entry")),
                               Step::Bytes(sse_event(R"({"type":"run_lifecycle","data":{"runId":"r","status":"completed"}})", "run_lifecycle")),
                               Step::Hang()};
    });
    ASSERT_TRUE(run_cmd([&] { return chat_run_replay(c.gateway, c.chat, "a/b", "s", c.channel); }).ok());
    auto f = c.sink->frames();
    // The status "Completed" with a capital does not end the replay, and neither does the agent
    // message, unlike in a thread subscription. The lowercase "completed" does, while the
    // connection is still open. The first event was named stream_delta but is read by the type in
    // its JSON.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1], R"({"kind":"sub_message","data":{"entryId":"m","agentId":"","text":"t","channel":null,"createdAt":""}})");
    EXPECT_EQ(f[3], R"({"kind":"sub_done","data":{}})");
    EXPECT_EQ(c.server.requests().at(0).path, "/v2/runs/a%2Fb/stream-replay");
  }
  {
    // A 200 that is not an event stream is not parsed and not reported as an error; the replay
    // just closes with sub_done. The charset parameter in the case above does not count as a
    // different type.
    Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"), Step::Bytes("{}")}; });
    ASSERT_TRUE(run_cmd([&] { return chat_run_replay(c.gateway, c.chat, "r", "s", c.channel); }).ok());
    EXPECT_EQ(c.sink->kinds(), (std::vector<std::string>{"sub_done"}));
  }
}

TEST(GateDecision, ChecksTheDecisionAndAnswersTheServersJson) {
  // The path alone picks the answer: the decision is its last segment and the encoded gate id
  // comes before it.
  Cloud c([](const SeenRequest& r, int) {
    if (r.path.ends_with("/reject")) return std::vector<Step>{Step::Head(409, "content-type: application/json\r\n"), Step::Bytes(R"({"error":1})")};
    if (r.path.starts_with("/v2/gates/g%2F1")) return std::vector<Step>{Step::Head(204, "")};
    return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"), Step::Bytes(R"([1,"a"])")};
  });
  auto bad = run_cmd([&] { return gate_decision(c.gateway, "g", "Accept"); });
  ASSERT_FALSE(bad.ok());
  // The decision is matched exactly, so a capital letter is enough to refuse it.
  EXPECT_EQ(bad.error().message, "decision must be 'accept' or 'reject', got 'Accept'");
  auto ok = run_cmd([&] { return gate_decision(c.gateway, "g", "accept"); });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(json::dump(ok.value()), R"([1,"a"])");
  auto empty = run_cmd([&] { return gate_decision(c.gateway, "g/1", "accept"); });
  ASSERT_TRUE(empty.ok());
  // A 204 has no body to parse; the command still succeeds and answers null.
  EXPECT_TRUE(empty.value().is_null());
  auto conflict = run_cmd([&] { return gate_decision(c.gateway, "g", "reject"); });
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().status, 409);
  // The refusal's body is kept as the text the server sent, not parsed.
  EXPECT_EQ(conflict.error().body, R"({"error":1})");
  // The decision is already in the path, so the body is just an empty object.
  EXPECT_EQ(c.server.requests().at(0).body, "{}");
}

TEST(GateDecision, RefusalsKeepTheirStatusAndAnswersAreBounded) {
  Cloud c([](const SeenRequest& r, int) {
    if (r.path.starts_with("/v2/gates/cut/"))  // the body ends before its declared length
      return std::vector<Step>{Step::Head(500, "content-length: 100\r\n"), Step::Bytes("part"), Step::Reset()};
    if (r.path.starts_with("/v2/gates/latin1/"))
      return std::vector<Step>{Step::Head(409, "content-type: text/plain\r\n"), Step::Bytes("caf\xE9"), Step::Close()};
    if (r.path.starts_with("/v2/gates/bad-json/"))
      return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"), Step::Bytes("\"\xFF\""), Step::Close()};
    // 200,000 bytes is well under the 1 MiB cap, so this answer has to be refused for its nesting
    // and not for its size.
    if (r.path.starts_with("/v2/gates/deep/"))
      return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"),
                               Step::Bytes(std::string(100'000, '[') + std::string(100'000, ']')), Step::Close()};
    // 2 << 20 is 2097152 spaces, twice the cap that small_answers() sets.
    return std::vector<Step>{Step::Head(200, "content-type: application/json\r\n"), Step::Bytes(std::string(2 << 20, ' ')),
                             Step::Close()};
  });
  // Returns the error as the page would see it. An ASSERT cannot be used in a lambda that returns
  // a value, so an unexpected success gives a null Json, which the callers' checks then reject.
  auto decide = [&](const char* gate) {
    auto r = run_cmd([&] { return gate_decision(c.gateway, gate, "accept"); });
    EXPECT_FALSE(r.ok()) << gate;
    return r.ok() ? Json() : Json::parse(Responder::dump(r.error().to_json()));
  };
  // The status survives although the body broke off after 4 of 100 bytes, and the partial text is
  // dropped. In the next case the byte E9 is not valid UTF-8 and becomes the replacement character
  // U+FFFD.
  EXPECT_EQ(decide("cut"), Json::parse(R"({"kind":"http","status":500,"body":""})"));
  EXPECT_EQ(decide("latin1"), Json::parse(R"({"kind":"http","status":409,"body":"caf\ufffd"})"));
  for (const char* gate : {"bad-json", "deep", "huge"}) {
    Json e = decide(gate);
    ASSERT_TRUE(e.is_object()) << gate << " " << e;
    // These answers came with status 200, so there is no refusal to report; an unusable or
    // oversized body counts as a network error.
    EXPECT_EQ(e["kind"], "network") << gate;
    if (std::string_view(gate) == "huge") {
      EXPECT_NE(e["message"].get<std::string>().find("1048576"), std::string::npos) << e;
    }
  }
}

TEST(SignOut, StopsEveryRunningStream) {
  Cloud c([](const SeenRequest&, int) { return std::vector<Step>{Step::Head(200), Step::Hang()}; });
  auto a = start(inbox_subscribe(c.gateway, c.inbox, "i", c.channel));
  auto b = start(thread_stream_subscribe(c.gateway, c.threads, "t", "x", c.channel));
  // Both requests must have arrived before the stop, or the test would show nothing about streams
  // that are already running.
  ASSERT_TRUE(c.server.wait_requests(2));
  stop_all_streams(c.chat, c.threads, c.spaces, c.inbox);
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  // Streams stopped by sign-out end without a closing frame, and their commands still return.
  EXPECT_TRUE(c.sink->frames().empty());
}
