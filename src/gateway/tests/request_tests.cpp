// Tests of gateway_request and the upstream clients against a loopback stand-in cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/build_target.hpp"
#include "gateway/request.hpp"
#include "gateway/state.hpp"
#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/run.hpp"

using namespace wendral;
using namespace wendral::gateway;
using namespace wendral::gateway::testing;
using namespace std::chrono_literals;

namespace {
using gateway::Result;
// Drives URL validation, set-once initialisation, token checks and full requests, comparing both
// the returned result and what a loopback server received. A request test builds a GatewayState,
// gives it the server's origin through gateway_init, may add a token with gateway_set_auth, and
// then sends with gateway_request; run() blocks until each coroutine ends. Since origins cannot be
// changed once set, a test that needs other settings builds a new state. The tests that send to
// the loopback server, and the one for a request before init, are compiled only with
// WENDRAL_LOOPBACK_CLOUD.
GatewayConfig test_config() {
  GatewayConfig c;
  // Short, so that the stalled answer in the status test, which takes 3 s, runs into the timeout
  // quickly.
  c.tuning.request_timeout = 400ms;
  return c;
}

// Folds a result into one string, so a single comparison covers both outcomes. The "ok: " prefix
// keeps a successful value from being mistaken for an error with the same JSON.
std::string error_json(const Result<Json>& r) { return r ? "ok: " + r.value().dump() : r.error().to_json().dump(); }
}  // namespace

TEST(UpstreamUrl, ValidationOrderAndMessages) {
  GatewayConfig c;
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://api.wendral.ai", nullptr},
      {"https://API.Wendral.AI:8443/base/", nullptr},
      {"https://auth.dev.wendral.ai/", nullptr},
      {"http://api.wendral.ai", "upstream url must use https: http://api.wendral.ai"},
      {"http://evil.test", "upstream host not allowed: evil.test"},
      {"https://evil.test", "upstream host not allowed: evil.test"},
      {"mailto:x@api.wendral.ai", "upstream url has no host: mailto:x@api.wendral.ai"},
      {"https://", "invalid upstream url 'https://': "},
      {"not a url", "invalid upstream url 'not a url': "},
      // What is checked is what is sent: authorities other readers split
      // differently are refused outright.
      {"https://api.wendral.ai\\@evil.test/v2", "invalid upstream url 'https://api.wendral.ai\\@evil.test/v2': "},
      {"https://evil.test@api.wendral.ai/", "invalid upstream url 'https://evil.test@api.wendral.ai/': "},
      {"https://u:p@api.wendral.ai", "invalid upstream url 'https://u:p@api.wendral.ai': "},
  };
  for (const auto& k : cases) {
    auto r = validate_upstream_url(c, k.url);
    if (!k.error) {
      EXPECT_TRUE(r) << k.url << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << k.url;
    EXPECT_EQ(r.error().kind, GatewayError::Kind::invalid_argument);
    // rfind from position 0 is a prefix test. The parse errors go on after the colon with the
    // parser's own text, which the table leaves open.
    EXPECT_EQ(r.error().message.rfind(k.error, 0), 0u) << k.url << " -> " << r.error().message;
  }
}

TEST(UpstreamUrl, LoopbackOnlyInLoopbackBuildsAndOnlyWhenAllowed) {
  GatewayConfig c;
  // Comparing with the build constant lets the same lines hold in both kinds of build: accepted
  // where it is true, refused where it is false.
  EXPECT_EQ(bool(validate_upstream_url(c, "http://127.0.0.1:9/")), kLoopbackCloudBuild);
  EXPECT_EQ(bool(validate_upstream_url(c, "http://localhost:9")), kLoopbackCloudBuild);
  // The run-time switch can take loopback away even in a build that has it. The address is then
  // refused as a host, before its http scheme is looked at.
  c.allow_loopback = false;
  auto r = validate_upstream_url(c, "http://127.0.0.1:9/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "upstream host not allowed: 127.0.0.1");
}

TEST(GatewayInit, SetOnceSameOriginsOnlyAndNothingStoredOnFailure) {
  GatewayState s(test_config());
  EXPECT_EQ(gateway_get_base_urls(s), Json(nullptr));
  // The auth origin is good and the api origin is not. The pair is stored together or not at all,
  // so the getter still answers null afterwards.
  auto bad_api = run(gateway_init(s, "https://auth.wendral.ai/", "http://api.wendral.ai", std::nullopt));
  EXPECT_EQ(error_json(bad_api),
            R"({"kind":"invalid_argument","message":"upstream url must use https: http://api.wendral.ai"})");
  EXPECT_EQ(gateway_get_base_urls(s), Json(nullptr));

  // All trailing slashes are dropped before storing: "//" goes as a whole, and "/base/" becomes
  // "/base".
  ASSERT_TRUE(run(gateway_init(s, "https://auth.wendral.ai//", "https://api.wendral.ai/base/", "d1")));
  EXPECT_EQ(gateway_get_base_urls(s).dump(), R"({"auth":"https://auth.wendral.ai","api":"https://api.wendral.ai/base"})");
  // Repeating the stored origins succeeds, so a caller may initialise twice. A different device id
  // does not turn the repeat into a refusal.
  EXPECT_TRUE(run(gateway_init(s, "https://auth.wendral.ai", "https://api.wendral.ai/base", "other-device")));
  // Origins are compared with the case of the host kept, so AUTH counts as another origin although
  // validation accepts upper-case hosts.
  auto repoint = run(gateway_init(s, "https://AUTH.wendral.ai", "https://api.wendral.ai/base", std::nullopt));
  EXPECT_EQ(error_json(repoint),
            R"({"kind":"invalid_argument","message":"gateway origin already configured; refusing to repoint"})");
}

// The image client is built with the state; when it cannot be, the start-up
// failure says why.
TEST(GatewayState, ImageClientFailureKeepsItsCause) {
  GatewayConfig c = test_config();
  // A line break is not allowed in a header value, which makes building the client fail inside the
  // constructor.
  c.user_agent = "wendral\r\nX-Injected: 1";
  try {
    GatewayState s(c);
    ADD_FAILURE() << "the state was built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "build pooled image http client: invalid user agent");
  }
}

TEST(GatewaySetAuth, RefusesTokensThatCouldSplitAHeader) {
  GatewayState s(test_config());
  s.set_refresh_token("r");
  EXPECT_TRUE(gateway_set_auth(s, "tok"));
  // The explicit length 3 keeps the zero byte in the string; without it the constructor would stop
  // at "a" and the case would test a valid token.
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto r = gateway_set_auth(s, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GatewayError::Kind::invalid_argument);
  }
  // The refused values left the earlier token in place.
  EXPECT_EQ(s.bearer_token(), "tok");
  // An absent token clears the bearer token and leaves the refresh token, which is held
  // separately.
  EXPECT_TRUE(gateway_set_auth(s, std::nullopt));
  EXPECT_FALSE(s.bearer_token());
  EXPECT_EQ(s.refresh_token(), "r");
}

#ifdef WENDRAL_LOOPBACK_CLOUD
TEST(GatewayRequest, NotInitializedBeforeInit) {
  GatewayState s(test_config());
  // No server is needed, because the missing origin is reported before any connection is tried.
  auto r = run(gateway_request(s, GatewayHost::api, "GET", "/v2/x", std::nullopt));
  EXPECT_EQ(error_json(r), R"({"kind":"not_initialized"})");
}

TEST(GatewayRequest, HeaderSetOfTheUpstreamClients) {
  FakeCloud cloud([](const Received&, Conn& c) { c.respond(204); });
  struct Case {
    std::optional<std::string> device;
    // The header value the server should see; nullopt means the header is absent, which differs
    // from an empty value. A device id of "" is sent as an empty header, while one with a line
    // break is dropped without failing init.
    std::optional<std::string> sent;
  } cases[] = {{"dev-1", "dev-1"}, {"", ""}, {"bad\nid", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& k : cases) {
    // Initialisation is set-once, so each device id needs its own state.
    GatewayState s(test_config());
    ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin() + "/", k.device)));
    ASSERT_TRUE(gateway_set_auth(s, "secret-token"));
    ASSERT_EQ(error_json(run(gateway_request(s, GatewayHost::auth, "GET", "/v2/me", std::nullopt))), "ok: null");
    Received r = cloud.last();
    EXPECT_EQ(r.header("x-wendral-device"), k.sent);
    EXPECT_EQ(r.header("x-wendral-client-caps"),
              "relay-files,dm-reply-by-conversation,memory-proposals,no-remote-images,no-remote-loads,report-v1,"
              "report-v2,report-v2-chunked,report-v2-run-total");
    EXPECT_EQ(r.header("user-agent"), "wendral-desktop/0.1.375 (linux; " + std::string(kTargetArch) + ")");
    EXPECT_EQ(r.header("authorization"), "Bearer secret-token");
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  // Without gateway_set_auth the authorization header is left out altogether, not sent empty.
  GatewayState anon(test_config());
  ASSERT_TRUE(run(gateway_init(anon, cloud.origin(), cloud.origin(), std::nullopt)));
  (void)run(gateway_request(anon, GatewayHost::api, "GET", "/", std::nullopt));
  EXPECT_FALSE(cloud.last().header("authorization"));
}

TEST(GatewayRequest, ABurstQueuesForThePooledConnectionsAndReusesThem) {
  // Each answer takes a moment, so the calls of a burst overlap.
  FakeCloud cloud([](const Received&, Conn& c) {
    c.stall(20ms);
    c.json(200, R"({"ok":true})");
  });
  GatewayConfig config = test_config();
  // Replaces the short test timeout, since calls beyond the connection bound wait their turn. Five
  // times the bound means about five rounds of 20 ms each, and more on a busy machine.
  config.tuning.request_timeout = 20s;
  GatewayState s(config);
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin(), std::nullopt)));
  const long bound = config.tuning.max_connections_per_host;
  ASSERT_GT(bound, 0);
  // Starts all calls at once on the shared runtime, blocks until the last has ended and returns
  // how many failed. The coroutines refer to its local variables, so it must not return earlier.
  auto burst = [&](int calls) {
    std::atomic<int> left{calls}, failed{0};
    std::promise<void> all;
    for (int i = 0; i < calls; ++i)
      boost::asio::co_spawn(
          rt::executor(),
          [&, i]() -> boost::asio::awaitable<void> {
            // i is captured by value, because the loop moves on while this coroutine is suspended.
            auto r = co_await gateway_request(s, GatewayHost::api, "GET", "/v2/items/" + std::to_string(i),
                                              std::nullopt);
            if (!r || r.value() != Json::parse(R"({"ok":true})")) failed.fetch_add(1);
            // fetch_sub returns the value before the subtraction, so exactly one call sees 1 and
            // releases the waiter. Failures are counted before this step, so the total is complete
            // by then.
            if (left.fetch_sub(1) == 1) all.set_value();
          },
          boost::asio::detached);
    all.get_future().wait();
    return failed.load();
  };
  EXPECT_EQ(burst(static_cast<int>(bound) * 5), 0);
  const int first = cloud.connections();
  EXPECT_GE(first, 1);
  // With a bound of 4, for instance, 20 calls may use at most 4 connections.
  EXPECT_LE(first, bound) << "a burst opened a connection a call";
  EXPECT_EQ(burst(static_cast<int>(bound) * 5), 0);
  // The server's count is cumulative, so an equal number means the second burst opened no
  // connection.
  EXPECT_EQ(cloud.connections(), first) << "the second burst reused the pool";
}

TEST(GatewayRequest, AnswersByStatusAndContentType) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    const std::string& t = r.target;
    if (t == "/204") return c.respond(204, {{"Content-Length", "0"}});
    // The byte FF is not valid UTF-8 and comes back as the replacement character, EF BF BD.
    if (t == "/text") return c.respond(200, {{"Content-Type", "text/plain"}}, "hello \xFF");
    // A charset parameter does not stop the body from being read as JSON. Keys come back sorted at
    // every level and the last duplicate wins: b is 1, then 3, and the result holds a first and
    // then b as 3.
    if (t == "/json") return c.respond(200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"b":1,"a":{"z":1,"y":2},"b":3})");
    // The content type is matched with case, so this body is returned as a plain string instead of
    // an object.
    if (t == "/Json") return c.respond(200, {{"Content-Type", "Application/json"}}, R"({"a":1})");
    if (t == "/empty-json") return c.respond(200, {{"Content-Type", "application/json"}}, "");
    if (t == "/404") return c.json(404, R"({"error":{"code":"NOT_FOUND"}})");
    if (t == "/500-reset") {
      // Promises 100 bytes, sends 7 and resets. The status is already known, so the result stays
      // an http error with 500 and an empty body, not a network error.
      c.write("HTTP/1.1 500 X\r\nContent-Length: 100\r\n\r\npartial");
      return c.reset();
    }
    if (t == "/stall") {
      c.stall(3s);
      return c.json(200, "{}");
    }
    c.respond(200, {{"Content-Type", "application/json"}}, "[]");
  });
  GatewayState s(test_config());
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin(), std::nullopt)));
  struct Case {
    const char* path;
    const char* expect;
  } cases[] = {
      {"/204", "ok: null"},
      {"/text", "ok: \"hello \xEF\xBF\xBD\""},
      {"/json", R"(ok: {"a":{"y":2,"z":1},"b":3})"},
      {"/Json", R"(ok: "{\"a\":1}")"},
      {"/404", R"({"kind":"http","status":404,"body":"{\"error\":{\"code\":\"NOT_FOUND\"}}"})"},
      {"/500-reset", R"({"kind":"http","status":500,"body":""})"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_json(run(gateway_request(s, GatewayHost::api, "GET", k.path, std::nullopt))), k.expect) << k.path;
  // An empty body under a JSON content type cannot be parsed, and that counts as a network error
  // just as the timeout does.
  for (const char* p : {"/empty-json", "/stall"}) {
    auto r = run(gateway_request(s, GatewayHost::api, "GET", p, std::nullopt));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, GatewayError::Kind::network) << p;
  }
}

TEST(GatewayRequest, MethodPathAndBodyAsSent) {
  FakeCloud cloud([](const Received&, Conn& c) { c.respond(204); });
  GatewayState s(test_config());
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin() + "/base/", std::nullopt)));

  (void)run(gateway_request(s, GatewayHost::api, "patch", "v2/items?q=a%20b&x=1", Json::parse(R"({"k":[1,"2"]})")));
  Received r = cloud.last();
  EXPECT_EQ(r.method, "patch");
  EXPECT_EQ(r.target, "/base/v2/items?q=a%20b&x=1");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"k":[1,"2"]})");

  (void)run(gateway_request(s, GatewayHost::api, "POST", "", Json(nullptr)));
  r = cloud.last();
  // An empty path still gets the slash after the base path. A JSON null body is treated as no
  // body, so no content type is sent.
  EXPECT_EQ(r.target, "/base/");
  EXPECT_FALSE(r.header("content-type"));
  EXPECT_EQ(r.body, "");

  // Counted beforehand to show that the method, invalid because of its space, is refused before
  // anything reaches the server.
  std::size_t before = cloud.requests().size();
  auto bad = run(gateway_request(s, GatewayHost::api, "GE T", "/x", std::nullopt));
  EXPECT_EQ(error_json(bad), R"({"kind":"invalid_argument","message":"invalid http method 'GE T': invalid HTTP method"})");
  EXPECT_EQ(cloud.requests().size(), before) << "nothing is sent";
}

TEST(GatewayRequest, RedirectsStayOnHttpsAndTurn303IntoGet) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    // The relative location is resolved against the request's own origin, and the DELETE with a
    // body is followed as a GET.
    if (r.target == "/see-other") return c.respond(303, {{"Location", "/landed"}});
    // This host passes validation over https, so the http scheme is what stands against the
    // redirect. The caller gets a network error, not the 302.
    if (r.target == "/downgrade") return c.respond(302, {{"Location", "http://api.wendral.ai/x"}});
    c.json(200, R"({"ok":true})");
  });
  GatewayState s(test_config());
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin(), std::nullopt)));
  ASSERT_TRUE(gateway_set_auth(s, "t"));
  EXPECT_EQ(error_json(run(gateway_request(s, GatewayHost::api, "DELETE", "/see-other", Json::object()))),
            R"(ok: {"ok":true})");
  EXPECT_EQ(cloud.last().method, "GET");
  EXPECT_EQ(cloud.last().target, "/landed");
  auto down = run(gateway_request(s, GatewayHost::api, "GET", "/downgrade", std::nullopt));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, GatewayError::Kind::network);
}

TEST(GatewayRequest, ConnectionFailureNamesTheUrl) {
  // Borrows a port from a server that is gone by the end of the scope, so connecting to it is
  // refused.
  int port;
  {
    FakeCloud gone([](const Received&, Conn& c) { c.respond(204); });
    port = gone.port();
  }
  GatewayState s(test_config());
  std::string origin = fmt::format("http://127.0.0.1:{}", port);
  ASSERT_TRUE(run(gateway_init(s, origin, origin, std::nullopt)));
  auto r = run(gateway_request(s, GatewayHost::api, "GET", "/v2/x", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GatewayError::Kind::network);
  // The message has to name the origin, so that a log entry shows which upstream could not be
  // reached.
  EXPECT_NE(r.error().message.find(origin), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().display(), "network error: " + r.error().message);
}
#endif
