// The relay's pure rules: the connect URL, back-off delays, paths and
// headers of relayed requests, and which organisation start-up relays for.
#include <gtest/gtest.h>

#include "relay/connect_url.hpp"
#include "relay/forward.hpp"
#include "relay/relay.hpp"

using namespace wendral;
using namespace wendral::relay;

namespace {
// Calls the relay's rule functions directly, without sockets or waiting, mostly through tables of
// input and expected result. They follow a relay's work in order: the ticket answer's URL becomes
// a connect URL if the host rule admits it, failed attempts are spaced by the back-off, and
// relayed requests and their answers have paths and headers filtered on the way. The last test
// picks the organisation to relay for at start-up. Expected failure texts are part of what is
// checked.
RelayHostRule cloud_only() { return RelayHostRule{"wendral.ai", false}; }
// Also admits a relay on the loopback interface, which may then be plaintext.
RelayHostRule with_loopback() { return RelayHostRule{"wendral.ai", true}; }
}  // namespace

TEST(ConnectUrl, MapsSchemeReplacesPathAndQuery) {
  struct Case {
    std::string relay;
    std::string want;
  };
  // Scheme, path and query are replaced, while host and fragment are kept. A port survives unless
  // it is the scheme's default: 8443 stays, 443 goes.
  const Case cases[] = {
      {"https://relay.wendral.ai/base?x=1", "wss://relay.wendral.ai/relay/connect?org=o1&device=d1&ticket=t1"},
      {"wss://relay.wendral.ai", "wss://relay.wendral.ai/relay/connect?org=o1&device=d1&ticket=t1"},
      {"https://relay.wendral.ai:8443/a/b", "wss://relay.wendral.ai:8443/relay/connect?org=o1&device=d1&ticket=t1"},
      {"https://relay.wendral.ai:443/", "wss://relay.wendral.ai/relay/connect?org=o1&device=d1&ticket=t1"},
      {"https://wendral.ai/#frag", "wss://wendral.ai/relay/connect?org=o1&device=d1&ticket=t1#frag"},
  };
  for (const auto& c : cases) {
    auto u = relay_connect_url(c.relay, "o1", "d1", "t1", cloud_only());
    ASSERT_TRUE(u) << c.relay << ": " << u.error();
    EXPECT_EQ(u.value(), c.want);
  }
  // The values are form-encoded, so a ticket holding "&", "=" or "+" cannot split the query or
  // change its meaning: "a+b=c&" becomes "a%2Bb%3Dc%26".
  auto spaced = relay_connect_url("wss://relay.wendral.ai", "my org", "d/1", "a+b=c&", cloud_only());
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced.value(), "wss://relay.wendral.ai/relay/connect?org=my+org&device=d%2F1&ticket=a%2Bb%3Dc%26");
}

TEST(ConnectUrl, PlaintextOnlyOnLoopbackAndOnlyCloudHosts) {
  struct Case {
    std::string relay;
    RelayHostRule rule;
    std::string want;  // connect URL, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {"http://localhost:9000", with_loopback(), "ws://localhost:9000/relay/connect?org=o&device=d&ticket=t", true},
      {"ws://LOCALHOST:9000", with_loopback(), "ws://localhost:9000/relay/connect?org=o&device=d&ticket=t", true},
      {"ws://127.20.30.40:1", with_loopback(), "ws://127.20.30.40:1/relay/connect?org=o&device=d&ticket=t", true},
      {"ws://[::1]:5", with_loopback(), "ws://[::1]:5/relay/connect?org=o&device=d&ticket=t", true},
      {"ws://10.0.0.5", with_loopback(), "relayUrl must be https/wss (got a plaintext relay at 10.0.0.5)", false},
      {"ws://[::ffff:127.0.0.1]", with_loopback(),
       "relayUrl must be https/wss (got a plaintext relay at [::ffff:7f00:1])", false},
      {"http://relay.wendral.ai", with_loopback(),
       "relayUrl must be https/wss (got a plaintext relay at relay.wendral.ai)", false},
      {"ftp://relay.wendral.ai", with_loopback(), "bad relayUrl scheme ftp", false},
      {"not a url", with_loopback(), "bad relayUrl: ", false},
      // A loopback relay in a build without the loopback cloud, and hosts
      // outside the cloud's domain, never get the ticket.
      {"ws://127.0.0.1:9000", cloud_only(), "relayUrl host 127.0.0.1 is not a Wendral cloud host", false},
      {"wss://evil.example", with_loopback(), "relayUrl host evil.example is not a Wendral cloud host", false},
      {"wss://notwendral.ai", with_loopback(), "relayUrl host notwendral.ai is not a Wendral cloud host", false},
      {"wss://wendral.ai.evil.example", with_loopback(),
       "relayUrl host wendral.ai.evil.example is not a Wendral cloud host", false},
  };
  for (const auto& c : cases) {
    auto u = relay_connect_url(c.relay, "o", "d", "t", c.rule);
    ASSERT_EQ(bool(u), c.ok) << c.relay;
    // Failures are compared by prefix, because "bad relayUrl: " is followed by the parser's own
    // words.
    if (c.ok)
      EXPECT_EQ(u.value(), c.want);
    else
      EXPECT_EQ(u.error().rfind(c.want, 0), 0u) << c.relay << " -> " << u.error();
  }
  // The whole query is cut, not just the ticket, so no parameter reaches the log.
  EXPECT_EQ(loggable_connect_url("wss://r.wendral.ai/relay/connect?org=o&ticket=secret"),
            "wss://r.wendral.ai/relay/connect");
}

TEST(Backoff, DoublesToThirtySecondsWithTheFactor) {
  struct Case {
    std::uint32_t attempt;
    std::uint64_t low, high;  // factor 0.5 and just under 1
  };
  // The delay in milliseconds is 1000 doubled per attempt, capped at 30000, times the factor and
  // rounded down. Attempt 4 gives 16000 * 0.5 = 8000; attempt 5 would be 32000, so the cap makes
  // it 15000. The largest attempt number must give the capped delay too, without the doubling
  // overflowing.
  const Case cases[] = {{0, 500, 999}, {1, 1000, 1999}, {2, 2000, 3999}, {3, 4000, 7999},
                        {4, 8000, 15999}, {5, 15000, 29999}, {6, 15000, 29999}, {UINT32_MAX, 15000, 29999}};
  for (const auto& c : cases) {
    EXPECT_EQ(relay_backoff_delay(c.attempt, 0.5), c.low) << c.attempt;
    EXPECT_EQ(relay_backoff_delay(c.attempt, 0.9999999), c.high) << c.attempt;
  }
  EXPECT_EQ(relay_backoff_delay(0, 0.1), 500u);  // clamped
  // The upper clamp is 1.0 itself, which gives the full 1000, although the random factor below
  // stays under it.
  EXPECT_EQ(relay_backoff_delay(0, 7.0), 1000u);
  for (int i = 0; i < 1000; i++) {
    double f = relay_backoff_factor();
    ASSERT_GE(f, 0.5);
    ASSERT_LT(f, 1.0);
  }
}

TEST(RelayedRequests, PathsNormaliseWithoutResolving) {
  // Empty, "." and ".." segments are dropped, and ".." does not remove the segment before it:
  // "/a/../b" becomes "/a/b", not "/b". Letter case is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"/mcp", "/mcp"}, {"/mcp/", "/mcp"}, {"//mcp", "/mcp"}, {"/./mcp", "/mcp"}, {"", "/"},
      {"/", "/"}, {"/a/../b", "/a/b"}, {"/api/../api/tools", "/api/api/tools"}, {"/MCP", "/MCP"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(RelayedRequests, HeadersMergeAndRefuse) {
  // Names are matched without regard to case. Credentials, Host, the device header, client address
  // headers and connection-level headers are dropped, and so is X-Drop, because the Connection
  // header lists it.
  HeaderPairs relayed = {{"Accept", "application/json"}, {"Authorization", "Bearer stolen"},
                         {"HOST", "evil"},                {"X-Wendral-Device", "d"},
                         {"X-Custom", "relayed"},         {"x-custom", "again"},
                         {"Connection", "keep-alive, X-Drop"}, {"X-Drop", "gone"},
                         {"Forwarded", "for=1.2.3.4"},    {"X-Real-IP", "1.2.3.4"},
                         {"True-Client-IP", "1.2.3.4"},   {"Proxy-Connection", "x"},
                         {"Expect", "100-continue"},      {"mcp-session-id", "s1"}};
  // A custom header replaces every relayed one of its name: "x-CUSTOM" removes both spellings and
  // keeps its own. Authorization is refused from here as well. The result lists the remaining
  // relayed headers first, then the custom ones.
  HeaderPairs custom = {{"x-CUSTOM", "mine"}, {"authorization", "never"}, {"X-Key", "k"}};
  HeaderPairs want = {{"Accept", "application/json"}, {"mcp-session-id", "s1"}, {"x-CUSTOM", "mine"}, {"X-Key", "k"}};
  EXPECT_EQ(merge_forward_headers(relayed, custom), want);
  EXPECT_TRUE(merge_forward_headers({}, {}).empty());
}

TEST(RelayedRequests, AnswerHeadersAndErrorCodes) {
  net::HeaderList h;
  h.add("Content-Type", "application/json");
  h.add("Connection", "close");
  h.add("Transfer-Encoding", "chunked");
  h.add("CONTENT-LENGTH", "5");
  h.add("mcp-session-id", "abc");
  h.add("X-Odd", "caf\xc3\xa9");
  h.add("Set-Cookie", "a=1");
  h.add("Set-Cookie", "b=2");
  // The framing headers are gone, since they describe the local hop only, and so is X-Odd, whose
  // value is not ASCII. The two cookies stay separate pairs in their order.
  HeaderPairs want = {{"Content-Type", "application/json"}, {"mcp-session-id", "abc"}, {"Set-Cookie", "a=1"},
                      {"Set-Cookie", "b=2"}};
  EXPECT_EQ(response_header_pairs(h), want);
  // Failing to connect and getting no answer in time both count as unreachable; a connection reset
  // is an error of the server's own.
  EXPECT_EQ(classify_upstream_error(net::Error{net::ErrorKind::connect, "refused"}), "server_unreachable");
  EXPECT_EQ(classify_upstream_error(net::Error{net::ErrorKind::read_timeout, "slow"}), "server_unreachable");
  EXPECT_EQ(classify_upstream_error(net::Error{net::ErrorKind::reset, "reset"}), "upstream_error");
}

TEST(Startup, RelaysForTheFirstConnectedServerOnly) {
  auto rec = [](std::optional<std::string> conn, std::optional<std::string> org) {
    local_mcp::ServerRecord r;
    r.connection_id = std::move(conn);
    r.org_id = std::move(org);
    return r;
  };
  EXPECT_EQ(startup_relay_org({}), std::nullopt);
  // The first record has an organisation but no connection, so it is passed over and "b" is taken
  // from the second.
  EXPECT_EQ(startup_relay_org({rec(std::nullopt, "a"), rec("c", "b")}), "b");
  // The first connected record decides even when it has no organisation; the search does not go on
  // to "d".
  EXPECT_EQ(startup_relay_org({rec("c", std::nullopt), rec("d", "b")}), std::nullopt);
}
