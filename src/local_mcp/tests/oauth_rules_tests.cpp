// The sign-in's pure rules: the WWW-Authenticate parser and the Bearer
// challenge, the blocked address ranges, the authorization-server rule, the
// rule for every other fetch and the rule for the link opened in the browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "local_mcp/oauth_rules.hpp"
#include "local_mcp/www_authenticate.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

namespace {
net::Url url(const std::string& text) {
  auto u = net::parse_url(text);
  if (!u) throw std::runtime_error("test url " + text + ": " + u.error());
  return u.value();
}

using Params = std::vector<std::pair<std::string, std::string>>;
}  // namespace

TEST(WwwAuthenticate, ChallengeTable) {
  struct Case {
    const char* value;
    std::vector<AuthChallenge> want;
  } cases[] = {
      {"Bearer", {{"Bearer", std::nullopt, {}}}},
      {R"(Bearer realm="mcp", error="invalid_token")", {{"Bearer", std::nullopt, Params{{"realm", "mcp"}, {"error", "invalid_token"}}}}},
      // Names fold to lower case; quoted values lose their quotes and escapes.
      {R"(Bearer Resource_Metadata="http://h/x?a=1,b", Scope="a b")",
       {{"Bearer", std::nullopt, Params{{"resource_metadata", "http://h/x?a=1,b"}, {"scope", "a b"}}}}},
      {R"(Bearer error="say \"no\"")", {{"Bearer", std::nullopt, Params{{"error", R"(say "no")"}}}}},
      // Token values, white space around "=", empty list elements.
      {"Bearer  error = invalid_token ,, scope=read", {{"Bearer", std::nullopt, Params{{"error", "invalid_token"}, {"scope", "read"}}}}},
      // A repeated name keeps its first value.
      {"Bearer scope=a, scope=b", {{"Bearer", std::nullopt, Params{{"scope", "a"}}}}},
      // token68, then a second challenge in the same value.
      {"Basic dXNlcjpwYXNz==, Bearer realm=x",
       {{"Basic", "dXNlcjpwYXNz==", {}}, {"Bearer", std::nullopt, Params{{"realm", "x"}}}}},
      {R"(Newauth realm="apps", type=1, title="Login to \"apps\"", Basic realm="simple")",
       {{"Newauth", std::nullopt, Params{{"realm", "apps"}, {"type", "1"}, {"title", R"(Login to "apps")"}}},
        {"Basic", std::nullopt, Params{{"realm", "simple"}}}}},
      // What precedes a syntax error counts.
      {R"(Bearer realm="open)", {{"Bearer", std::nullopt, {}}}},
      {"Bearer realm=x, =broken", {{"Bearer", std::nullopt, Params{{"realm", "x"}}}}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_www_authenticate(c.value), c.want) << c.value;
}

TEST(WwwAuthenticate, BearerChallengeResolvesMetadataAndSplitsScopes) {
  net::Url server = url("http://127.0.0.1:3100/mcp");
  struct Case {
    const char* value;
    std::optional<std::string> metadata;
    std::vector<std::string> scopes;
    std::optional<std::string> error;
  } cases[] = {
      {R"(Bearer error="invalid_token", resource_metadata="http://127.0.0.1:3100/.well-known/oauth-protected-resource/mcp")",
       "http://127.0.0.1:3100/.well-known/oauth-protected-resource/mcp", {}, "invalid_token"},
      // Relative to the server URL.
      {R"(Bearer resource_metadata="/.well-known/oauth-protected-resource", scope="  mcp:tools	files:read  ")",
       "http://127.0.0.1:3100/.well-known/oauth-protected-resource", {"mcp:tools", "files:read"}, std::nullopt},
      // Only the first Bearer challenge is read; other schemes are passed over.
      {R"(Basic realm="x", Bearer scope="one", Bearer scope="two")", std::nullopt, {"one"}, std::nullopt},
      {R"(Basic realm="x")", std::nullopt, {}, std::nullopt},
      // A metadata URL that does not parse is left out.
      {R"(bearer resource_metadata="http://[bad")", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto b = read_bearer_challenge(c.value, server);
    EXPECT_EQ(b.resource_metadata ? std::optional(b.resource_metadata->href()) : std::nullopt, c.metadata) << c.value;
    EXPECT_EQ(b.scopes, c.scopes) << c.value;
    EXPECT_EQ(b.error, c.error) << c.value;
  }
}

TEST(OAuthRules, BlockedRangesTable) {
  struct V4 {
    const char* a;
    bool blocked;
  } v4[] = {
      {"0.0.0.0", true},        {"0.255.1.1", true},    {"255.255.255.255", true}, {"169.254.169.254", true},
      {"169.254.0.1", true},    {"224.0.0.1", true},    {"239.255.255.255", true}, {"192.0.2.7", true},
      {"198.51.100.1", true},   {"203.0.113.9", true},  {"127.0.0.1", false},      {"10.0.0.1", false},
      {"172.16.0.1", false},    {"192.168.1.1", false}, {"100.64.0.1", false},     {"8.8.8.8", false},
      {"240.0.0.1", false},     {"169.253.1.1", false}, {"192.0.3.1", false},      {"255.255.255.254", false},
  };
  for (const auto& c : v4) {
    Ipv4 a{};
    ASSERT_EQ(::inet_pton(AF_INET, c.a, a.data()), 1) << c.a;
    EXPECT_EQ(ipv4_blocked(a), c.blocked) << c.a;
  }
  struct V6 {
    const char* a;
    bool blocked;
  } v6[] = {
      {"::", true},           {"ff02::1", true},         {"fe80::1", true},          {"febf::1", true},
      {"fc00::1", true},      {"fd12:3456::1", true},    {"::ffff:169.254.169.254", true},
      {"::ffff:0.0.0.1", true}, {"::1", false},          {"fec0::1", false},         {"2001:db8::1", false},
      {"::ffff:192.168.1.7", false}, {"::ffff:127.0.0.1", false},
  };
  for (const auto& c : v6) {
    Ipv6 a{};
    ASSERT_EQ(::inet_pton(AF_INET6, c.a, a.data()), 1) << c.a;
    EXPECT_EQ(ipv6_blocked(a), c.blocked) << c.a;
  }
}

TEST(OAuthRules, AuthorizationServerAllowedTable) {
  struct Case {
    const char* server;
    const char* candidate;
    bool allowed;
  } cases[] = {
      // Same host name: any port and path; another name, a sibling included, is refused.
      {"https://mcp.example.com/mcp", "https://mcp.example.com:8443/oauth", true},
      {"https://mcp.example.com/mcp", "https://auth.example.com/", false},
      {"https://mcp.example.com/mcp", "https://example.com/", false},
      // Letter case and trailing full stops do not matter.
      {"https://mcp.example.com/mcp", "https://MCP.EXAMPLE.COM./", true},
      {"https://mcp.example.com./mcp", "https://mcp.example.com/", true},
      // Only http and https.
      {"https://mcp.example.com/mcp", "ftp://mcp.example.com/", false},
      {"http://127.0.0.1/mcp", "ws://127.0.0.1/", false},
      // Loopback, for any server.
      {"https://mcp.example.com/mcp", "http://127.0.0.5:9000/", true},
      {"https://mcp.example.com/mcp", "http://[::1]:9000/", true},
      // Metadata names, even on the server's own name; link-local always.
      {"http://metadata/mcp", "http://metadata/", false},
      {"http://instance-data/mcp", "http://INSTANCE-DATA./", false},
      {"https://x.example/mcp", "http://metadata.google.internal/", false},
      {"http://169.254.169.254/mcp", "http://169.254.169.254/", false},
      // The server's own private network: same first two octets.
      {"http://192.168.1.20/mcp", "http://192.168.7.7/", true},
      {"http://10.1.2.3/mcp", "http://10.1.200.1/", true},
      {"http://10.1.2.3/mcp", "http://10.2.0.1/", false},
      {"http://172.20.0.5/mcp", "http://172.20.9.9/", true},
      {"http://172.20.0.5/mcp", "http://172.32.0.1/", false},
      {"http://192.168.1.20/mcp", "http://10.0.0.1/", false},
      // The network rule needs the server's own address.
      {"https://mcp.example.com/mcp", "http://192.168.1.5/", false},
      // Public addresses only when they are the server's own.
      {"http://8.8.8.8/mcp", "http://8.8.8.8:81/", true},
      {"http://8.8.8.8/mcp", "http://8.8.4.4/", false},
      // IPv4-mapped addresses are judged as their IPv4 part.
      {"http://192.168.1.20/mcp", "http://[::ffff:192.168.1.7]/", true},
      {"http://192.168.1.20/mcp", "http://[::ffff:169.254.169.254]/", false},
      {"https://mcp.example.com/mcp", "http://[::ffff:127.0.0.1]/", true},
      // Unique-local and link-local IPv6 are refused; a public one only when it is the server's.
      {"http://[fd00::1]/mcp", "http://[fd00::1]/", false},
      {"http://[fe80::1]/mcp", "http://[fe80::1]/", false},
      {"http://[2001:db8::5]/mcp", "http://[2001:DB8::5]:8080/", true},
      {"http://[2001:db8::5]/mcp", "http://[2001:db8::6]/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(authorization_server_allowed(url(c.server), url(c.candidate)), c.allowed) << c.server << " -> " << c.candidate;
  // A server URL without a host admits nothing.
  EXPECT_FALSE(authorization_server_allowed(url("file:///tmp/x"), url("http://127.0.0.1/")));
}

TEST(OAuthRules, FetchRefusalTable) {
  struct Case {
    const char* server;
    const char* target;
    std::optional<std::string> refusal;
  } cases[] = {
      // Public hosts are fine for any server: authorization servers are often elsewhere.
      {"https://mcp.example.com/mcp", "https://auth.other.example/token", std::nullopt},
      {"http://127.0.0.1:3100/mcp", "https://auth.other.example/token", std::nullopt},
      // Metadata and link-local never.
      {"http://127.0.0.1:3100/mcp", "http://169.254.169.254/latest/meta-data", "`169.254.169.254` is a link-local, metadata or reserved address"},
      {"https://mcp.example.com/mcp", "http://metadata.google.internal/x", "`metadata.google.internal` is a cloud metadata address"},
      {"https://mcp.example.com/mcp", "http://[fe80::1]/x", "`fe80::1` is a link-local, metadata or reserved address"},
      {"https://mcp.example.com/mcp", "http://[::ffff:169.254.169.254]/x", "`::ffff:a9fe:a9fe` is a link-local, metadata or reserved address"},
      {"https://mcp.example.com/mcp", "http://0.0.0.0:80/x", "`0.0.0.0` is a link-local, metadata or reserved address"},
      // Loopback and private targets only for a server on this machine...
      {"http://127.0.0.1:3100/mcp", "http://127.0.0.1:3101/token", std::nullopt},
      {"http://localhost:3100/mcp", "http://192.168.1.9/token", std::nullopt},
      {"http://[::1]:3100/mcp", "http://10.0.0.9/token", std::nullopt},
      // ...or as the authorization-server rule allows.
      {"http://192.168.1.20/mcp", "http://192.168.7.7/token", std::nullopt},
      {"http://192.168.1.20/mcp", "http://192.168.1.20:9000/token", std::nullopt},
      {"https://mcp.example.com/mcp", "http://127.0.0.1:8080/admin", "`127.0.0.1` is a loopback address and the server is not"},
      {"https://mcp.example.com/mcp", "http://localhost/admin", "`localhost` is a loopback address and the server is not"},
      {"https://mcp.example.com/mcp", "http://10.0.0.5/admin", "`10.0.0.5` is a private-network address and the server is not"},
      {"http://10.1.2.3/mcp", "http://10.2.0.1/admin", "`10.2.0.1` is a private-network address and the server is not"},
      // Only http and https.
      {"https://mcp.example.com/mcp", "file:///etc/passwd", "`file:` is not an http or https address"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_refusal(url(c.server), url(c.target)), c.refusal) << c.server << " -> " << c.target;
}

TEST(OAuthRules, OnLoopbackAndSignInLink) {
  for (const char* u : {"http://127.0.0.1/", "http://127.9.9.9:1/", "http://[::1]/", "http://localhost:3/",
                        "http://a.localhost/", "http://[::ffff:127.0.0.1]/"})
    EXPECT_TRUE(on_loopback(url(u))) << u;
  for (const char* u : {"http://10.0.0.1/", "http://example.com/", "http://localhost.example.com/", "http://[::2]/"})
    EXPECT_FALSE(on_loopback(url(u))) << u;

  EXPECT_EQ(sign_in_link_refusal(url("https://auth.example.com/authorize?x=1")), std::nullopt);
  const std::string refused = "the server's sign-in page is not on https — refusing to open it";
  EXPECT_EQ(sign_in_link_refusal(url("http://auth.example.com/authorize")), refused);
  EXPECT_EQ(sign_in_link_refusal(url("javascript:alert(1)")), refused);
  EXPECT_EQ(sign_in_link_refusal(url("file:///tmp/page.html")), refused);
#if defined(WENDRAL_LOOPBACK_CLOUD)
  EXPECT_EQ(sign_in_link_refusal(url("http://127.0.0.1:3101/authorize")), std::nullopt);
#else
  EXPECT_EQ(sign_in_link_refusal(url("http://127.0.0.1:3101/authorize")), refused);
#endif
}
