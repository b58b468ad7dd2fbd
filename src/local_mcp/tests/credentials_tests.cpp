// Stored OAuth credentials: the remaining-lifetime rule, and the refresh of
// a stored server's token against a scripted token endpoint on 127.0.0.1
// (what is sent, and how every kind of answer is reported).
#include <gtest/gtest.h>

#include <mutex>

#include "gateway/tests/run.hpp"
#include "local_mcp/credentials.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/oauth_records.hpp"
#include "net/tests/raw_server.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;
using wendral::net::testing::Conn;
using wendral::net::testing::RawServer;

namespace {
constexpr std::int64_t kNow = 1'800'000'000;

OAuthCredentials credentials(std::optional<std::int64_t> expires_in, std::optional<std::int64_t> received_at,
                             std::optional<std::string> refresh = "rt-old") {
  OAuthCredentials c;
  c.client_id = "client-1";
  StoredTokens t;
  t.access_token = "at-old";
  t.token_type = "bearer";
  t.expires_in = expires_in;
  t.refresh_token = std::move(refresh);
  c.token_response = t;
  c.granted_scopes = {"mcp:tools"};
  c.token_received_at = received_at;
  c.issuer = "http://127.0.0.1:1/";
  return c;
}

net::Client client() {
  static net::Client c = build_local_mcp_client();
  return c;
}
}  // namespace

TEST(Credentials, RemainingLifetimeTable) {
  struct Case {
    std::optional<std::int64_t> expires_in;
    std::optional<std::int64_t> received_at;
    std::int64_t now;
    std::optional<std::int64_t> left;
    bool refresh;
  } cases[] = {
      {3600, kNow - 3570, kNow, 30, false},  // 30 s left: used as it is
      {3600, kNow - 3571, kNow, 29, true},   // 29 s left: refreshed first
      {3600, kNow, kNow, 3600, false},
      {3600, kNow - 7200, kNow, 0, true},     // long expired: no negative lifetime
      {3600, kNow + 500, kNow, 3600, false},  // received "in the future": just received
      {20, kNow, kNow, 20, true},
      {0, kNow, kNow, 0, true},
      {3600, 10, -5, 3600, false},  // a clock before 1970 counts as time 0
      {std::nullopt, kNow - 99999, kNow, std::nullopt, false},
      {3600, std::nullopt, kNow, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto cr = credentials(c.expires_in, c.received_at);
    EXPECT_EQ(remaining_lifetime(cr, c.now), c.left) << c.expires_in.value_or(-1) << " / " << c.received_at.value_or(-1);
    EXPECT_EQ(needs_refresh(cr, c.now), c.refresh) << c.expires_in.value_or(-1) << " / " << c.received_at.value_or(-1);
  }
  OAuthCredentials no_tokens;
  EXPECT_EQ(remaining_lifetime(no_tokens, kNow), std::nullopt);
}

TEST(Credentials, RefreshAgainstATokenEndpointTable) {
  struct Case {
    const char* what;
    std::string answer;
    std::string access_error;   // oauth_access_token's error; empty: success
    std::string refresh_error;  // refresh_server_credentials' error; empty: success
  } cases[] = {
      {"rotated", net::testing::Conn::response(200, R"({"access_token":"at-new","token_type":"Bearer","expires_in":60,"refresh_token":"rt-new"})",
                                               "Content-Type: application/json\r\n"),
       "", ""},
      {"refresh token kept", net::testing::Conn::response(200, R"({"access_token":"at-new","token_type":"bearer"})",
                                                          "Content-Type: application/json\r\n"),
       "", ""},
      {"refused", net::testing::Conn::response(400, R"({"error":"invalid_grant","error_description":"spent"})",
                                               "Content-Type: application/json\r\n"),
       "OAuth authorization required", "OAuth refresh token was rejected: invalid_grant: spent"},
      {"server error", net::testing::Conn::response(500, "oops"), "the token endpoint answered HTTP 500",
       "the token endpoint answered HTTP 500"},
      {"unreadable", net::testing::Conn::response(200, R"({"token_type":"bearer"})"),
       "unreadable token answer: missing field `access_token`", "unreadable token answer: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::string> bodies;
    RawServer server([&](Conn& conn) {
      while (auto req = conn.read_request()) {
        {
          std::lock_guard l(mu);
          bodies.push_back(req->method + " " + req->target + " " + req->header("content-type").value_or("") + " " + req->body);
        }
        conn.write(c.answer);
      }
    });
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    AuthServerMetadata m;
    m.authorization_endpoint = base + "/authorize";
    m.token_endpoint = base + "/token";
    const std::string mcp = "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp";
    auto clock = [] { return kNow; };
    auto due = credentials(3600, kNow - 3590);

    auto a = run(oauth_access_token(client(), mcp, m, due, clock));
    auto r = run(refresh_server_credentials(client(), mcp, m, due, clock));
    if (c.access_error.empty()) {
      ASSERT_TRUE(a) << c.what << ": " << a.error().text;
      EXPECT_EQ(a->access_token, "at-new") << c.what;
      ASSERT_TRUE(a->refreshed) << c.what;
      ASSERT_TRUE(r && r.value()) << c.what;
      const OAuthCredentials& fresh = *r.value();
      EXPECT_EQ(fresh.token_response->access_token, "at-new");
      EXPECT_EQ(fresh.token_response->refresh_token, std::string(c.what) == "rotated" ? "rt-new" : "rt-old") << c.what;
      EXPECT_EQ(fresh.token_received_at, kNow);
      EXPECT_EQ(fresh.client_id, "client-1");
      EXPECT_EQ(*a->refreshed, fresh) << c.what;
    } else {
      ASSERT_FALSE(a) << c.what;
      EXPECT_TRUE(a.error().text.starts_with(c.access_error)) << c.what << ": " << a.error().text;
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().text.starts_with(c.refresh_error)) << c.what << ": " << r.error().text;
      EXPECT_EQ(classify_auth_error(r.error()) == AuthFailureClass::sign_in_required,
                std::string(c.what) == "refused")
          << c.what;
    }
    std::lock_guard l(mu);
    ASSERT_EQ(bodies.size(), 2u) << c.what;
    const std::string form = form_encode({{"grant_type", "refresh_token"},
                                          {"refresh_token", "rt-old"},
                                          {"client_id", "client-1"},
                                          {"resource", mcp}});
    for (const auto& b : bodies) EXPECT_EQ(b, "POST /token application/x-www-form-urlencoded " + form) << c.what;
  }
}

TEST(Credentials, ATokenNotDueIsUsedWithoutARequest) {
  std::atomic<int> requests{0};
  RawServer server([&](Conn& conn) {
    while (conn.read_request()) {
      ++requests;
      conn.write(Conn::response(500, "no"));
    }
  });
  AuthServerMetadata m;
  m.authorization_endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/authorize";
  m.token_endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/token";
  auto clock = [] { return kNow; };
  for (const auto& c :
       {credentials(3600, kNow - 3570), credentials(std::nullopt, kNow - 99999), credentials(3600, std::nullopt)}) {
    auto a = run(oauth_access_token(client(), "http://127.0.0.1:1/mcp", m, c, clock));
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->access_token, "at-old");
    EXPECT_FALSE(a->refreshed);
  }
  EXPECT_EQ(requests.load(), 0);
  // Without a refresh token a due token cannot be renewed: sign in again.
  auto none = run(refresh_server_credentials(client(), "http://127.0.0.1:1/mcp", m,
                                             credentials(3600, kNow - 3599, std::nullopt), clock));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "OAuth authorization required");
  // Stored endpoints that are not http(s) are refused before any traffic.
  AuthServerMetadata bad = m;
  bad.token_endpoint = "file:///etc/passwd";
  auto refused = run(refresh_server_credentials(client(), "http://127.0.0.1:1/mcp", bad, credentials(3600, kNow), clock));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the stored authorization server endpoints are unusable");
  EXPECT_EQ(requests.load(), 0);
}
