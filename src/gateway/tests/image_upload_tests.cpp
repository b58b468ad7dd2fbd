// Tests of image fetching, uploads and the caps on cloud answers, against loopback servers.
#include <gtest/gtest.h>

#include "core/build_target.hpp"
#include "core/ipc.hpp"
#include "gateway/encoding.hpp"
#include "gateway/image.hpp"
#include "gateway/request.hpp"
#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/uploads.hpp"

using namespace wendral;
using namespace wendral::gateway;
using namespace wendral::gateway::testing;
using namespace std::chrono_literals;

namespace {
using gateway::Result;
// Flattens a result into one string, so a single comparison checks success or failure together
// with the exact value or error object.
std::string outcome(const Result<Json>& r) { return r ? "ok: " + r.value().dump() : r.error().to_json().dump(); }
}  // namespace

TEST(ImageUrl, HostAndSchemeRule) {
  GatewayConfig c;
  c.allow_loopback = false;
  auto allowed = [&](const char* u) { return is_allowed_image_url(c, *net::parse_url(u)); };
  EXPECT_TRUE(allowed("https://images.wendral.ai/a.png"));
  // Letter case, an explicit port and a query don't matter to the host rule.
  EXPECT_TRUE(allowed("https://IMAGES.dev.wendral.AI:444/a.png?x=1"));
  EXPECT_FALSE(allowed("http://images.wendral.ai/a.png"));
  // The whole host must match; an allowed name as the mere beginning of another host is not
  // enough.
  EXPECT_FALSE(allowed("https://images.wendral.ai.evil.test/a.png"));
  EXPECT_FALSE(allowed("https://127.0.0.1/a.png"));
  GatewayState s(c);
  auto r = run(fetch_image(s, "http://images.wendral.ai/a.png"));
  EXPECT_EQ(outcome(r), R"({"kind":"invalid_argument","message":"image host not allowed: http://images.wendral.ai/a.png"})");
  auto bad = run(fetch_image(s, "::"));
  ASSERT_FALSE(bad);
  // Only the prefix is compared, which leaves the wording of the reason after it free.
  EXPECT_EQ(bad.error().message.rfind("invalid image url: ", 0), 0u);
}

#ifdef WENDRAL_LOOPBACK_CLOUD
TEST(FetchImage, DataUrlsCapsAndMediaTypes) {
  // Exactly at the limit, 8388608 bytes, so that one more byte is the smallest body over it.
  const std::string cap(kImageCap, 'x');
  FakeCloud cloud([&](const Received& r, Conn& c) {
    const std::string& t = r.target;
    if (t == "/png") return c.respond(200, {{"Content-Type", "image/png; x=1"}}, "\x89PNG");
    if (t == "/exact") return c.respond(200, {{"Content-Type", "image/jpeg"}}, cap);
    // respond() adds a Content-Length here, while the chunked case below announces no size. That
    // is why the first error can name 8388609 bytes and the second can only say that the limit was
    // exceeded.
    if (t == "/declared-over") return c.respond(200, {{"Content-Type", "image/jpeg"}}, cap + "y");
    if (t == "/chunked-over") return c.respond(200, {{"Content-Type", "image/jpeg"}}, cap + "y", true);
    if (t == "/no-type") return c.respond(200, {}, "abc");
    if (t == "/html") return c.respond(200, {{"Content-Type", "text/html"}}, "<b>");
    // In a data URL the first comma ends the media type and starts the data, so a type containing
    // one would shift where the picture begins.
    if (t == "/comma") return c.respond(200, {{"Content-Type", "image/png,evil"}}, "abc");
    if (t == "/empty") return c.respond(200, {{"Content-Type", "image/gif"}}, "");
    if (t == "/404") return c.respond(404, {}, "no such image");
    c.respond(500);
  });
  // The default configuration accepts the loopback origin because these tests are compiled only
  // into loopback-cloud builds.
  GatewayState s;
  auto fetch = [&](const char* path) { return run(fetch_image(s, cloud.origin() + path)); };
  // The parameter "x=1" does not reach the data URL; only the bare media type does.
  EXPECT_EQ(outcome(fetch("/png")), "ok: \"data:image/png;base64," + base64_encode("\x89PNG") + "\"");
  EXPECT_EQ(outcome(fetch("/empty")), "ok: \"data:image/gif;base64,\"");
  auto exact = fetch("/exact");
  ASSERT_TRUE(exact);
  // 8388608 is 3 × 2796202 + 2. The full groups give 11184808 characters, and the two bytes left
  // over need one more padded group, hence the + 4.
  EXPECT_EQ(exact.value().get<std::string>().size(), std::string("data:image/jpeg;base64,").size() + kImageCap / 3 * 4 + 4);
  EXPECT_EQ(outcome(fetch("/declared-over")),
            R"({"kind":"invalid_argument","message":"image too large: 8388609 bytes"})");
  EXPECT_EQ(outcome(fetch("/chunked-over")),
            R"({"kind":"invalid_argument","message":"image too large: exceeds 8388608 bytes"})");
  EXPECT_EQ(outcome(fetch("/no-type")),
            R"j({"kind":"invalid_argument","message":"proxied response is not an image (content-type: '')"})j");
  EXPECT_EQ(outcome(fetch("/html")),
            R"j({"kind":"invalid_argument","message":"proxied response is not an image (content-type: 'text/html')"})j");
  EXPECT_EQ(outcome(fetch("/comma")),
            R"j({"kind":"invalid_argument","message":"proxied response is not an image (content-type: 'image/png,evil')"})j");
  // The status is judged before the media type: this answer has no type, yet it is reported as a
  // 404 with its text.
  EXPECT_EQ(outcome(fetch("/404")), R"({"kind":"http","status":404,"body":"no such image"})");
  // Runs over all requests of the test, those with refused answers included: none may carry the
  // bearer or the capability words, and each names the application.
  for (const auto& r : cloud.requests()) {
    EXPECT_FALSE(r.header("authorization"));
    EXPECT_FALSE(r.header("x-wendral-client-caps"));
    EXPECT_EQ(r.header("user-agent"), "wendral-desktop/0.1.375 (linux; " + std::string(kTargetArch) + ")");
  }
}

TEST(FetchImage, RedirectChains) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    const std::string& t = r.target;
    if (t.rfind("/hop/", 0) == 0) {
      // "/hop/n" needs n redirects before the picture comes, so the number in the path is the
      // length of the chain. The relative Location keeps it on this server.
      int n = std::stoi(t.substr(5));
      if (n == 0) return c.respond(200, {{"Content-Type", "image/png"}}, "img");
      return c.respond(302, {{"Location", "/hop/" + std::to_string(n - 1)}});
    }
    if (t == "/off-list") return c.respond(302, {{"Location", "https://elsewhere.test/x.png"}}, "moved");
    if (t == "/to-http") return c.respond(301, {{"Location", "http://images.wendral.ai/x.png"}});
    c.respond(500);
  });
  GatewayState s;
  // Three redirects are followed and a fourth fails. An image chain is thus shorter than the ten
  // hops allowed to the upstream clients.
  EXPECT_EQ(outcome(run(fetch_image(s, cloud.origin() + "/hop/3"))), "ok: \"data:image/png;base64,aW1n\"");
  auto four = run(fetch_image(s, cloud.origin() + "/hop/4"));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().kind, GatewayError::Kind::network);
  EXPECT_NE(four.error().message.find("too many redirects"), std::string::npos) << four.error().message;
  // A redirect to a host off the list, or to plain http on a listed one, is not followed. The
  // redirect answer itself comes back as an http error with its own status and body.
  EXPECT_EQ(outcome(run(fetch_image(s, cloud.origin() + "/off-list"))), R"({"kind":"http","status":302,"body":"moved"})");
  EXPECT_EQ(outcome(run(fetch_image(s, cloud.origin() + "/to-http"))), R"({"kind":"http","status":301,"body":""})");
}

namespace {
// Builds the upload header from JSON. Blanks, control characters, non-ASCII bytes and "%" itself
// are percent-encoded, so a space becomes %20 and "%" becomes %25, and decoding gives back the
// same text.
Headers meta(const std::string& json) {
  std::string enc;
  // Unsigned, because a plain char may be negative above 0x7F and would then format as a negative
  // number.
  for (unsigned char c : json) {
    if (c < 0x21 || c > 0x7E || c == '%') enc += fmt::format("%{:02X}", c);
    else enc += static_cast<char>(c);
  }
  return Headers{{{"x-wendral-upload", enc}}};
}
}  // namespace

TEST(Uploads, MultipartBodyAsTheServerReceivesIt) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    // The stray 0xFF checks that an error body that is not UTF-8 still arrives as text, with
    // U+FFFD in its place.
    if (r.target == "/v2/orgs/o1/logo") return c.respond(413, {{"Content-Type", "text/plain"}}, "too big \xFF");
    if (r.target == "/v2/members/me/avatar") return c.respond(201, {}, "");
    c.json(200, R"({"url":"https://images.wendral.ai/a.png","b":[1]})");
  });
  GatewayState s;
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin(), "dev")));
  ASSERT_TRUE(gateway_set_auth(s, "tok"));

  // Holds a NUL and a CRLF, so a body handled as a C string or as lines of text would arrive
  // damaged.
  Payload png{Bytes{0x89, 'P', 'N', 'G', 0, '\r', '\n'}};
  // The file name tries to close its quotes and start a header line of its own, the id contains a
  // slash, and the unknown field "more" has to be ignored.
  auto r = run(agent_upload_avatar(
      s, png, meta(R"({"agentId":"x/y z","filename":"a\"b\r\nX: y.png","contentType":"image/png","more":1})")));
  // The fields come back sorted, "b" before "url", although the server sent them the other way
  // round: the answer was parsed and written anew.
  EXPECT_EQ(outcome(r), R"(ok: {"b":[1],"url":"https://images.wendral.ai/a.png"})");
  Received got = cloud.last();
  EXPECT_EQ(got.method, "POST");
  // The slash in the id is escaped, so the id stays one path segment and cannot lead to another
  // route.
  EXPECT_EQ(got.target, "/v2/agents/x%2Fy%20z/avatar");
  EXPECT_EQ(got.header("authorization"), "Bearer tok");
  EXPECT_EQ(got.header("x-wendral-device"), "dev");
  // The upload is sent with a known length rather than chunked, and that length matches the body
  // received.
  EXPECT_FALSE(got.header("transfer-encoding"));
  EXPECT_EQ(got.header("content-length"), std::to_string(got.body.size()));
  auto ct = got.header("content-type").value_or("");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  // Taken from the request's own header, so the body is checked against the boundary it announced.
  std::string boundary = ct.substr(std::string("multipart/form-data; boundary=").size());
  std::string head = got.body.substr(0, got.body.find("\r\n\r\n"));
  EXPECT_EQ(head.rfind("--" + boundary + "\r\n", 0), 0u);
  EXPECT_NE(head.find(R"(Content-Disposition: form-data; name="file"; filename="a\"b%0D%0AX: y.png")"), std::string::npos)
      << head;
  EXPECT_NE(head.find("Content-Type: image/png"), std::string::npos);
  // The part head is three lines, the boundary, the disposition and the type, and the cut before
  // the blank line leaves two line feeds. A raw line break from the file name would be a third.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 2) << "no forged part header line";
  std::string content = got.body.substr(head.size() + 4);
  // Seven bytes are counted by hand because of the NUL. The closing boundary follows at once, so
  // the form has exactly one part.
  EXPECT_EQ(content, std::string("\x89PNG\0\r\n", 7) + "\r\n--" + boundary + "--\r\n");

  // Both inputs take their other form here: the bytes as a JSON array of numbers, and the metadata
  // as an array in field order instead of an object.
  EXPECT_EQ(outcome(run(org_upload_logo(s, Payload{Json::parse("[1,2]")}, meta(R"(["o1","l.svg","image/svg+xml"])")))),
            R"({"kind":"http","status":413,"body":"too big )" "\xEF\xBF\xBD" R"("})");
  // A 2xx with an empty body stored the picture: success.
  EXPECT_EQ(outcome(run(members_upload_avatar(s, png, meta(R"({"filename":"","contentType":"image/png","agentId":"z"})")))),
            "ok: null");
  EXPECT_EQ(cloud.last().target, "/v2/members/me/avatar");
}

// Each call removes the cause of the refusal before it, so the sequence shows which check comes
// first. Reordering the checks in the upload code changes these answers.
TEST(Uploads, RefusalsInStepOrderSendNothing) {
  FakeCloud cloud([](const Received&, Conn& c) { c.json(200, "{}"); });
  Payload png{Bytes{1, 2, 3}};
  Headers ok_meta = meta(R"({"agentId":"a","filename":"f.png","contentType":"png"})");
  GatewayState fresh;
  EXPECT_EQ(outcome(run(agent_upload_avatar(fresh, png, ok_meta))), R"({"kind":"not_initialized"})");
  ASSERT_TRUE(run(gateway_init(fresh, cloud.origin(), cloud.origin(), std::nullopt)));
  // A missing token is reported with the same kind as missing clients, so the page cannot tell the
  // two apart by it.
  EXPECT_EQ(outcome(run(agent_upload_avatar(fresh, png, ok_meta))), R"({"kind":"not_initialized"})") << "no token";
  ASSERT_TRUE(gateway_set_auth(fresh, "t"));
  EXPECT_EQ(outcome(run(agent_upload_avatar(fresh, png, ok_meta))).rfind(
                R"({"kind":"invalid_argument","message":"invalid content type 'png': )", 0),
            0u);
  // The body and the header are both unusable here, and the error names the body, so the body is
  // checked first.
  EXPECT_EQ(outcome(run(agent_upload_avatar(fresh, Payload{Json("text")}, Headers{}))),
            R"({"kind":"invalid_argument","message":"upload body: expected file bytes, got a JSON body that is neither bytes nor base64"})");
  EXPECT_EQ(outcome(run(agent_upload_avatar(fresh, png, Headers{}))),
            R"({"kind":"invalid_argument","message":"missing x-wendral-upload header"})");
  auto missing = run(agent_upload_avatar(fresh, png, meta(R"({"agentId":"a","filename":"f"})")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, GatewayError::Kind::serialization);
  EXPECT_EQ(missing.error().message.rfind("missing field `contentType`", 0), 0u);
  // Also shows that gateway_init contacts nobody, since it ran against this same server.
  EXPECT_TRUE(cloud.requests().empty());
}

// What the page gets for answers it cannot use: a bounded read and always
// the error object, through gateway_request and an upload alike.
TEST(CloudAnswers, CappedAndAlwaysTheErrorObject) {
  // Pins the default limit, because the rest of the test runs with a smaller one.
  EXPECT_EQ(GatewayTuning{}.max_answer_bytes, std::size_t(64) << 20);
  const std::size_t cap = 1 << 20;  // shortened here, as the time limits are
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  FakeCloud cloud([&](const Received& r, Conn& c) {
    // "/<case>" from gateway_request, "/v2/orgs/<case>/logo" from the upload.
    std::string name = r.target.substr(r.target.starts_with("/v2/orgs/") ? 9 : 1);
    // From the upload's "/v2/orgs/over/logo" the line above leaves "over/logo", and this cuts it
    // to "over", so both routes share the cases below.
    if (name.ends_with("/logo")) name.resize(name.size() - 5);
    if (name == "exact") return c.respond(200, {{"Content-Type", "text/plain"}}, std::string(cap, 'a'));
    if (name == "over") return c.respond(200, {{"Content-Type", "application/json"}}, std::string(cap + 1, ' '));
    if (name == "refused-over") return c.respond(500, {{"Content-Type", "text/plain"}}, std::string(cap + 1, 'e'));
    // Never sends the last chunk. Each piece is 65536 blanks, so 16 reach the limit of 1048576
    // exactly and the 17th passes it. The loop ends when the client hangs up and a write fails, or
    // when the server stops.
    if (name == "endless") {
      c.write("HTTP/1.1 200 X\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string piece = fmt::format("{:x}\r\n{}\r\n", 1 << 16, std::string(1 << 16, ' '));
      while (!c.closed && c.stall(0ms)) c.write(piece);
      return c.close();
    }
    if (name == "bad-utf8") return c.json(200, "{\"a\":\"\xFF\xFE\"}");
    if (name == "deep") return c.json(200, deep);
    c.json(404, "{}");
  });
  GatewayConfig config;
  // Twice the default, so that a slow machine reaches the size limit before the time limit.
  config.tuning.request_timeout = 60s;
  config.tuning.max_answer_bytes = cap;
  GatewayState s(config);
  ASSERT_TRUE(run(gateway_init(s, cloud.origin(), cloud.origin(), std::nullopt)));
  ASSERT_TRUE(gateway_set_auth(s, "tok"));
  auto request = [&](const std::string& name) {
    return run(gateway_request(s, GatewayHost::api, "GET", "/" + name, std::nullopt));
  };
  auto upload = [&](const std::string& name) {
    return run(org_upload_logo(s, Payload{Bytes{1}}, meta(R"({"orgId":")" + name + R"(","filename":"f","contentType":"image/png"})")));
  };

  auto exact = request("exact");
  ASSERT_TRUE(exact) << outcome(exact);
  // A body of exactly the limit is still accepted; the "over" case is one byte longer. Being
  // text/plain, it arrives as a JSON string.
  EXPECT_EQ(exact.value().get_ref<const std::string&>().size(), cap);
  // A refusal too long to read has no text.
  auto refused = request("refused-over");
  ASSERT_FALSE(refused);
  // Still an http error with its status, unlike the 200 answers over the limit, which become
  // network errors.
  EXPECT_EQ(refused.error().kind, GatewayError::Kind::http);
  EXPECT_EQ(refused.error().status, 500);
  EXPECT_EQ(refused.error().body.size(), 0u);

  // For "deep", 512 opening brackets are accepted and the 513th is refused, which is why the
  // column is 513.
  struct Case {
    const char* name;
    std::string message_part;
  } cases[] = {
      {"over", "body exceeds 1048576 bytes"},
      {"endless", "body exceeds 1048576 bytes"},
      {"bad-utf8", "error decoding response body: "},
      {"deep", "error decoding response body: nesting deeper than 512 levels at line 1 column 513"},
  };
  for (const auto& k : cases) {
    // Both calls are made before the inner loop starts, so each case runs through the two routes
    // and must fail in the same way.
    for (auto [via, r] : {std::pair{"gateway_request", request(k.name)}, std::pair{"upload", upload(k.name)}}) {
      SCOPED_TRACE(std::string(via) + " " + k.name);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, GatewayError::Kind::network);
      EXPECT_NE(r.error().message.find(k.message_part), std::string::npos) << r.error().message;
      // The page receives the error object itself, not a writer's complaint.
      Json answer = Json::parse(Responder::dump(r.error().to_json()));
      // Dumps the error through the page's own writer and parses it back. For "bad-utf8" this also
      // shows that the message can be written as JSON although the answer was not valid UTF-8.
      ASSERT_TRUE(answer.is_object()) << answer;
      EXPECT_EQ(answer["kind"], "network");
    }
  }
}
#endif
