// Browser sign-in to local MCP servers through the window-less driver and
// its headless opener, against our authorization server on the SDK's auth
// router and the SDK's own OAuth example: sign-in end to end and tools with
// the token, the stored credentials across restarts, refresh before expiry
// and after a 401, concurrent refreshes with a rotating refresh token, a
// refused refresh, the guards, and each refusal sentence.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "local_mcp/sign_in.hpp"
#include "local_mcp/tests/driver.hpp"
#include "local_mcp/tests/peer.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::local_mcp::testing::Driver;
using wendral::local_mcp::testing::Peer;
using wendral::local_mcp::testing::Script;
using wendral::local_mcp::testing::Session;

namespace {
Json add(const std::string& name, const std::string& url, Json extra = Json::object()) {
  Json args = {{"name", name}, {"url", url}};
  for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
  return {{"cmd", "local_mcp_add"}, {"args", args}};
}
Json authorize(const std::string& id) { return {{"cmd", "local_mcp_authorize"}, {"args", {{"id", id}}}}; }
Json signed_in_probe(const std::string& id) { return {{"signed_in_probe", id}}; }
Json list() { return {{"cmd", "local_mcp_list"}}; }

// The driver whose sign-ins visit the link themselves instead of a browser.
struct SigningDriver : Driver {
  SigningDriver() { options = {"--headless-opener"}; }
};

std::unique_ptr<Peer> auth_peer(std::vector<std::string> options = {}) {
  return std::make_unique<Peer>(Script{"auth_server.mjs"}, std::move(options));
}

// Adds the server (which answers 401, so it is stored as needing sign-in)
// and answers its id.
std::string add_locked(Session& s, const std::string& name, const std::string& url) {
  Json a = s.call(add(name, url));
  EXPECT_EQ(a["ok"]["status"], "needs_auth") << a;
  EXPECT_EQ(a["ok"]["authKind"], "oauth") << a;
  return a["ok"].value("id", "");
}

Json view_of(Session& s, const std::string& id) {
  Json all = s.call(list());
  for (const auto& v : all["ok"])
    if (v["id"] == id) return v;
  return Json();
}

// Secrets of a sign-in: no log line carries a token, and none the
// authorization request's state.
void expect_no_secret(const std::string& log, const std::vector<std::string>& also = {}) {
  static const std::regex token("[ar]t-[0-9a-f]{8}-[0-9a-f]{4}");
  EXPECT_FALSE(std::regex_search(log, token)) << log;
  for (const auto& s : also) {
    if (!s.empty()) {
      EXPECT_EQ(log.find(s), std::string::npos) << s << " in\n" << log;
    }
  }
}
}  // namespace

TEST(SignIn, EndToEndThenToolsWithTheTokenAcrossRestarts) {
  // The authorization server pokes the loopback port before its redirect:
  // a silent connection, "/callbacks", a wrong state, an error without state.
  auto p = auth_peer({"--hostile-callback"});
  SigningDriver d;
  std::string id, log;
  {
    Session s(d);
    id = add_locked(s, "Locked tools", p->url());
    Json v = s.call(authorize(id));
    ASSERT_TRUE(v.contains("ok")) << v;
    EXPECT_EQ(v["ok"]["status"], "ready");
    EXPECT_EQ(v["ok"]["lastError"], nullptr);
    EXPECT_EQ(v["ok"]["serverName"], "peer-oauth");
    EXPECT_EQ(v["ok"]["accountLabel"], "Locked tools");
    EXPECT_EQ(v["ok"]["tools"].size(), 2u);
    EXPECT_EQ(s.call(signed_in_probe(id))["ok"], Json::parse(R"({"tools":2,"retried":false})"));
    log = s.finish();
  }
  Json stats = p->control("/_peer/stats");
  EXPECT_EQ(stats["registrations"], 1);
  EXPECT_EQ(stats["codeGrants"], 1);
  EXPECT_EQ(stats["refreshGrants"], 0);
  // The hostile requests were answered and did not end the sign-in.
  EXPECT_EQ(stats["hostile"], Json::parse(R"([{"path":"/callbacks","status":404},{"path":"wrong state","status":400},
                                              {"path":"error without state","status":400}])"));
  // Scope from the protected resource (not every scope the authorization
  // server knows), the resource indicator naming the server.
  ASSERT_EQ(stats["authorizations"].size(), 1u);
  EXPECT_EQ(stats["authorizations"][0]["scopes"], Json::parse(R"(["mcp:tools"])"));
  EXPECT_EQ(stats["authorizations"][0]["resource"], p->url());
  std::string state = stats["authorizations"][0].value("state", "");
  EXPECT_EQ(state.size(), 22u);
  Json link;
  for (const auto& r : p->requests())
    if (r["path"] == "/authorize") link = r["query"];
  EXPECT_EQ(link["code_challenge_method"], "S256");
  EXPECT_EQ(link["code_challenge"].get<std::string>().size(), 43u);
  EXPECT_EQ(link["response_type"], "code");
  EXPECT_TRUE(std::regex_match(link["redirect_uri"].get<std::string>(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/callback")));
  expect_no_secret(log, {state, link.value("code_challenge", "")});

  // A new process reads the credentials from the sealed store and uses them.
  Session again(d);
  EXPECT_EQ(view_of(again, id)["status"], "ready");
  EXPECT_EQ(again.call(signed_in_probe(id))["ok"], Json::parse(R"({"tools":2,"retried":false})"));
  expect_no_secret(again.finish());
  EXPECT_EQ(p->control("/_peer/stats")["codeGrants"], 1);
}

TEST(SignIn, TheSdkOAuthExample) {
  Peer p(Script{"sdk_oauth_example.mjs"}, {});
  SigningDriver d;
  Session s(d);
  std::string id = add_locked(s, "Example", p.url());
  Json v = s.call(authorize(id));
  ASSERT_TRUE(v.contains("ok")) << v << s.finish();
  EXPECT_EQ(v["ok"]["status"], "ready");
  EXPECT_FALSE(v["ok"]["tools"].empty());
  // The example issues no refresh token: the stored access token is used.
  EXPECT_EQ(s.call(signed_in_probe(id))["ok"]["retried"], false);
}

TEST(SignIn, RefreshBeforeExpiryAndAfterA401) {
  // Tokens that live 20 s are always within 30 s of expiry: refreshed first.
  auto short_lived = auth_peer({"--expires-in", "20"});
  auto revoking = auth_peer();
  SigningDriver d;
  std::string a, b;
  {
    Session s(d);
    a = add_locked(s, "Short", short_lived->url());
    b = add_locked(s, "Revoked", revoking->url());
    ASSERT_EQ(s.call(authorize(a))["ok"]["status"], "ready");
    ASSERT_EQ(s.call(authorize(b))["ok"]["status"], "ready");
    EXPECT_EQ(s.call(signed_in_probe(a))["ok"]["retried"], false);
    EXPECT_EQ(short_lived->control("/_peer/stats")["refreshGrants"], 1);

    EXPECT_EQ(s.call(signed_in_probe(b))["ok"]["retried"], false);
    revoking->control("/_peer/revoke");
    EXPECT_EQ(s.call(signed_in_probe(b))["ok"]["retried"], true);
    EXPECT_EQ(revoking->control("/_peer/stats")["refreshGrants"], 1);
    expect_no_secret(s.finish());
  }
  // The refreshed token was stored: a new process uses it without a refresh.
  Session again(d);
  EXPECT_EQ(again.call(signed_in_probe(b))["ok"]["retried"], false);
  EXPECT_EQ(revoking->control("/_peer/stats")["refreshGrants"], 1);
  EXPECT_EQ(view_of(again, b)["status"], "ready");
}

TEST(SignIn, ConcurrentRefreshesSpendARotatingRefreshTokenOnce) {
  // Refresh answers take a moment, so the requests overlap; every refresh
  // token is good for one use.
  auto p = auth_peer({"--expires-in", "20", "--refresh-delay", "300"});
  SigningDriver d;
  Session s(d);
  std::string id = add_locked(s, "Rotating", p->url());
  ASSERT_EQ(s.call(authorize(id))["ok"]["status"], "ready");
  std::vector<long> seqs;
  for (int i = 0; i < 4; ++i) seqs.push_back(s.send(signed_in_probe(id)));
  for (long seq : seqs) EXPECT_EQ(s.answer(seq)["ok"]["tools"], 2) << s.answer(seq);
  Json stats = p->control("/_peer/stats");
  EXPECT_EQ(stats["refreshGrants"], 1);
  EXPECT_EQ(stats["refusedRefreshes"], 0);
  EXPECT_EQ(view_of(s, id)["status"], "ready");
}

TEST(SignIn, ARefusedRefreshAsksForANewSignIn) {
  auto p = auth_peer({"--reject-refresh"});
  SigningDriver d;
  Session s(d);
  std::string id = add_locked(s, "Refused", p->url());
  ASSERT_EQ(s.call(authorize(id))["ok"]["status"], "ready");
  p->control("/_peer/revoke");
  Json r = s.call(signed_in_probe(id));
  const std::string why = "sign-in required: OAuth refresh token was rejected: invalid_grant: refresh token is not valid";
  EXPECT_EQ(r["err"], why) << r;
  Json v = view_of(s, id);
  EXPECT_EQ(v["status"], "needs_auth");
  EXPECT_EQ(v["lastError"], why);
  EXPECT_NE(s.finish().find("local-mcp: " + id + " needs sign-in: " + why), std::string::npos);
}

TEST(SignIn, GuardsAndOneSignInAtATime) {
  auto held = auth_peer({"--hold"});
  Peer open_server("streamable");
  SigningDriver d;
  Session s(d);
  EXPECT_EQ(s.call(authorize("no-such-id"))["err"], "server not found");
  std::string open_id = s.call(add("Open", open_server.url()))["ok"].value("id", "");
  EXPECT_EQ(s.call(authorize(open_id))["err"], "this server does not require sign-in");
  std::string keyed = s.call(add("Keyed", held->url(), {{"staticToken", "pasted"}}))["ok"].value("id", "");
  EXPECT_EQ(s.call(authorize(keyed))["err"],
            "this server uses a pasted access token; remove and re-add it to change that");
  // No network traffic for any of these.
  EXPECT_TRUE(held->requests().size() <= 1u);

  std::string id = add_locked(s, "Held", held->url());
  long first = s.send(authorize(id));
  // The authorization server holds the browser's request: the sign-in waits.
  held->requests_when([](const std::vector<Json>& rs) {
    for (const auto& r : rs)
      if (r["path"] == "/authorize") return true;
    return false;
  });
  EXPECT_EQ(s.call(authorize(id))["err"], "a sign-in for this server is already in progress");
  held->control("/_peer/release");
  EXPECT_EQ(s.answer(first)["ok"]["status"], "ready") << s.answer(first);
}

TEST(SignIn, RefusalsAndFallbackTable) {
  struct Case {
    std::vector<std::string> options;
    std::string error;  // empty: signed in
    std::string log_has;
  } cases[] = {
      {{"--no-registration"}, "this server does not support dynamic client registration", ""},
      {{"--no-s256"}, std::string(kNoS256), ""},
      {{"--foreign-as", "http://169.254.169.254/"},
       "could not discover the server's sign-in settings: the server names an authorization server this client "
       "will not contact: `169.254.169.254` is a link-local, metadata or reserved address",
       ""},
      {{"--deny"}, "authorization server returned access_denied: the user said no", ""},
      {{"--iss", "bad"}, "token exchange failed: the authorization response names another issuer (iss)", ""},
      {{"--iss", "good"}, "", ""},
      // The first advertised server has no metadata: the program's own second
      // look tries the next one.
      {{"--decoy-as"}, "", ""},
      // Nothing found at all: the legacy guesses on the server's own origin.
      {{"--no-prm"}, "client registration failed: registration answered HTTP 404 Not Found: <!DOCTYPE html>",
       "local-mcp oauth: no OAuth metadata found for 127.0.0.1; using legacy endpoint guesses"},
  };
  std::vector<std::future<std::unique_ptr<Peer>>> starting;
  for (const auto& c : cases) starting.push_back(std::async(std::launch::async, [o = c.options] { return auth_peer(o); }));
  std::vector<std::unique_ptr<Peer>> peers;
  for (auto& f : starting) peers.push_back(f.get());

  SigningDriver d;
  Session s(d);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < peers.size(); ++i) ids.push_back(add_locked(s, "S" + std::to_string(i), peers[i]->url()));
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const Case& c = cases[i];
    Json r = s.call(authorize(ids[i]));
    std::string label = c.options.front();
    if (c.error.empty()) {
      EXPECT_EQ(r["ok"]["status"], "ready") << label << ": " << r;
      continue;
    }
    ASSERT_TRUE(r.contains("err")) << label << ": " << r;
    std::string got = r["err"].get<std::string>();
    EXPECT_TRUE(got.starts_with(c.error)) << label << ": " << got;
    Json v = view_of(s, ids[i]);
    EXPECT_EQ(v["status"], "needs_auth") << label;
    EXPECT_EQ(v["lastError"], got) << label;
  }
  std::string log = s.finish();
  for (const auto& c : cases) {
    if (!c.log_has.empty()) {
      EXPECT_NE(log.find(c.log_has), std::string::npos) << c.log_has << "\n" << log;
    }
  }
  // Only the fallback asks the second advertised server for its metadata.
  const Peer& decoy = *peers[6];
  bool asked = false;
  for (const auto& r : peers[6]->requests())
    asked = asked || (r["path"] == "/.well-known/oauth-authorization-server" &&
                      r["headers"].value("host", "") == "127.0.0.1:" + std::to_string(decoy.as_port()));
  EXPECT_TRUE(asked);
  // No token was written to the log.
  expect_no_secret(log);
}
