// Pure rules: forwardable headers, account ids and tokens, protocol-version
// negotiation, candidate order, failure classification, the legacy endpoint
// rule, the streamable header map, tool summaries and the capped JSON reader.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/account.hpp"
#include "local_mcp/headers.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/probe.hpp"
#include "local_mcp/streamable_http.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

// Names are matched without regard to ASCII case, some as a whole and some by prefix. The dash
// belongs to the prefix: "x-internal-" is held back but "x-internal" passes, and likewise "cf-ray"
// against "cf". Whole names must match exactly, so "trailer" is held back and "trailers" passes.
TEST(Rules, ForwardableHeaderTable) {
  struct Case {
    const char* name;
    bool passes;
  } cases[] = {
      {"authorization", false},
      {"Authorization", false},
      {"AUTHORIZATION", false},
      {"aUtHoRiZaTiOn", false},
      {"Host", false},
      {"TE", false},
      {"Keep-Alive", false},
      {"Proxy-Authorization", false},
      {"connection", false},
      {"upgrade", false},
      {"trailer", false},
      {"content-length", false},
      {"Transfer-Encoding", false},
      {"x-wendral-device", false},
      {"X-Wendral-Client-Caps", false},
      {"x-WENDRAL-upload", false},
      {"cf-ray", false},
      {"CF-Connecting-IP", false},
      {"x-forwarded-for", false},
      {"X-Forwarded-Host", false},
      {"x-internal-", false},
      {"x-internal-token", false},
      {"x-wendral-", false},
      {"forwarded", true},
      {"x-forwarded", true},
      {"x-internal", true},
      {"cf", true},
      {"proxy-connection", true},
      {"trailers", true},
      {"accept", true},
      {"content-type", true},
      {"user-agent", true},
      {"last-event-id", true},
      {"mcp-session-id", true},
      {"X-Team", true},
      // Only A-Z fold: a dotless capital I (U+0130) is not "i".
      {"author\xC4\xB0zation", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(forwardable_header(c.name), c.passes) << '"' << c.name << '"';
}

// The filter leaves out pairs but neither sorts nor merges: of five pairs, Host and cf-x drop out,
// and the two Accept values stay apart with x-a between them.
TEST(Rules, ForwardableHeadersKeepOrderAndRepeats) {
  HeaderPairs in{{"Accept", "1"}, {"Host", "h"}, {"x-a", "2"}, {"Accept", "3"}, {"cf-x", "4"}};
  HeaderPairs out;
  for (const auto& p : forwardable_headers_iter(in)) out.push_back(p);
  EXPECT_EQ(out, (HeaderPairs{{"Accept", "1"}, {"x-a", "2"}, {"Accept", "3"}}));
  // Two ways to get nothing: each pair filtered out, and no pairs to begin with.
  HeaderPairs none{{"host", "h"}, {"te", "t"}}, empty;
  EXPECT_TRUE(std::ranges::empty(forwardable_headers_iter(none)));
  EXPECT_TRUE(std::ranges::empty(forwardable_headers_iter(empty)));
  // Filtering gives a view over the list and must leave the list itself as it was.
  EXPECT_EQ(in.size(), 5u);
}

namespace {
// Builds a three-part token in which only the middle part varies: the claims text in base64url
// without padding. The first and last parts are fixed, as the id rule below does not depend on
// them.
std::string jwt(const std::string& claims) {
  std::string p = gateway::base64url_nopad(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size());
  return "eyJhbGciOiJub25lIn0." + p + ".c2ln";
}
}  // namespace

// The id is "who@where". Who is the token's `sub` if it is a number or non-empty text, else the
// trimmed server name, else "anonymous". Where is the URL's host, with its port unless that is the
// scheme's default, else "local". So a blank name with "no url" gives "anonymous@local", and port
// 443 is dropped from an https URL while 8443 stays. A token that cannot be read is no error; it
// just falls back to the name.
TEST(Rules, ExternalAccountIdTable) {
  struct Case {
    std::optional<std::string> token;
    const char* server_name;
    const char* url;
    const char* id;
  } cases[] = {
      {jwt(R"({"sub":"user-7"})"), "srv", "https://mcp.example:8443/mcp", "user-7@mcp.example:8443"},
      {jwt(R"({"sub":"user-7"})"), "srv", "https://mcp.example:443/mcp", "user-7@mcp.example"},
      {jwt(R"({"sub":42})"), "srv", "http://127.0.0.1:3000/", "42@127.0.0.1:3000"},
      {jwt(R"({"sub":""})"), " srv ", "http://localhost/", "srv@localhost"},
      {jwt(R"({"sub":"x"})") + "==", "srv", "http://h/", "x@h"},  // the signature is not looked at
      {"not-a-jwt", "Files", "http://h:80/", "Files@h"},
      {"a.b.c.d", "Files", "http://h/", "Files@h"},
      {"a.!!!.c", "Files", "http://h/", "Files@h"},
      {jwt("[1]"), "Files", "http://h/", "Files@h"},
      {std::nullopt, "", "http://[::1]:9/", "anonymous@[::1]:9"},
      {std::nullopt, "  ", "no url", "anonymous@local"},
      {std::nullopt, "name", "mailto:x@y", "name@local"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(external_account_id(c.token, c.server_name, c.url), c.id) << c.url << " " << c.token.value_or("-");
  // A padded payload is still read when its "=" are removed.
  std::string claims = R"({"sub":"pad"})";
  // These claims are 13 bytes: four groups of three and one byte over, so the encoding is 20
  // characters and really ends in "==".
  std::string std64 = gateway::base64_encode(claims);
  // Turns the standard alphabet into the URL-safe one and leaves the "=" signs in place, since
  // they are what is being tested.
  for (char& ch : std64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  EXPECT_EQ(external_account_id("h." + std64 + ".s", "n", "http://h/"), "pad@h");
}

// Walks one record through its auth states. A static token is returned as it is; an OAuth record
// has a token only once its credentials hold a token response.
TEST(Rules, ServerAccessToken) {
  ServerRecord r;
  EXPECT_FALSE(server_access_token(r));
  r.auth = AuthState::static_token("st");
  EXPECT_EQ(server_access_token(r), "st");
  r.auth = AuthState::oauth(std::nullopt);
  EXPECT_FALSE(server_access_token(r));
  // Credentials with a client id alone are the state after registration but before any token was
  // granted, and must read as no token.
  r.auth.credentials = OAuthCredentials{"cid", std::nullopt, {}, std::nullopt, std::nullopt};
  EXPECT_FALSE(server_access_token(r));
  r.auth.credentials->token_response =
      StoredTokens{"oat", "bearer", std::nullopt, std::nullopt, std::nullopt, Json::object()};
  EXPECT_EQ(server_access_token(r), "oat");
}

// A version is agreed only if it matches a supported one exactly, and the answer is then that same
// text. Dates older and newer than the supported ones are both refused, so this is not a
// comparison by date, and a trailing space is enough to fail.
TEST(Rules, ProtocolVersionNegotiation) {
  struct Case {
    const char* server;
    std::optional<std::string> agreed;
  } cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
               {"2024-11-05", "2024-11-05"}, {"2024-10-07", std::nullopt}, {"2026-01-01", std::nullopt},
               {"", std::nullopt},           {"2025-11-25 ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(mcp::negotiate_protocol_version(c.server), c.agreed) << c.server;
}

// With the automatic choice both transports are tried, and the URL only decides which goes first.
// SSE leads when the last path segment is exactly "sse" in lower case; trailing slashes, the query
// and the fragment do not count. Thus "/a/sse#f" starts with SSE, but "/SSE" and "/xsse" do not.
// Text that is no URL gets the ordinary order, and an explicit choice gives a single candidate
// whatever the path says.
TEST(Rules, CandidateOrder) {
  using T = Transport;
  struct Case {
    TransportChoice choice;
    const char* url;
    std::vector<T> order;
  } cases[] = {
      {TransportChoice::automatic, "http://127.0.0.1:3000/sse", {T::sse, T::streamable_http}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/sse/", {T::sse, T::streamable_http}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/sse//", {T::sse, T::streamable_http}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/sse?x=1", {T::sse, T::streamable_http}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/a/sse#f", {T::sse, T::streamable_http}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/SSE", {T::streamable_http, T::sse}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/mcp", {T::streamable_http, T::sse}},
      {TransportChoice::automatic, "http://127.0.0.1:3000", {T::streamable_http, T::sse}},
      {TransportChoice::automatic, "http://127.0.0.1:3000/xsse", {T::streamable_http, T::sse}},
      {TransportChoice::automatic, "not a url /sse", {T::streamable_http, T::sse}},
      {TransportChoice::streamable_http, "http://h/sse", {T::streamable_http}},
      {TransportChoice::sse, "http://h/mcp", {T::sse}},
  };
  for (const auto& c : cases) EXPECT_EQ(candidate_order(c.choice, c.url), c.order) << c.url;
}

// Only a demand for sign-in leads to sign_in, with the challenge passed on when there is one.
// Connection failures and timeouts count as unreachable, and the rest as failed.
TEST(Rules, HandshakeFailureClassification) {
  using K = mcp::TransportError::Kind;
  // The outer text differs from the cause's own "boom" so that the table can tell which one is
  // reported: the expected failures carry the full outer text.
  auto with = [](K kind, std::optional<std::string> www = std::nullopt) {
    mcp::InitError e;
    e.kind = mcp::InitError::Kind::transport;
    e.text = "Send message error boom, when send initialize request";
    e.cause = mcp::TransportError{kind, "boom", std::move(www), 0};
    return e;
  };
  // The insufficient_scope row has a challenge too, yet is expected as a plain failure: having a
  // challenge is not what makes a failure a sign-in. The last row has no transport cause, so the
  // classifier must cope with an empty one.
  struct Case {
    mcp::InitError error;
    ProbeFailure expected;
  } cases[] = {
      {with(K::auth_required, std::string("Bearer realm=\"x\"")),
       ProbeFailure::sign_in(std::string("Bearer realm=\"x\""))},
      {with(K::auth_required), ProbeFailure::sign_in(std::nullopt)},
      {with(K::insufficient_scope, std::string("Bearer error=\"insufficient_scope\"")),
       ProbeFailure::failed("Send message error boom, when send initialize request")},
      {with(K::connect), ProbeFailure::unreachable("Send message error boom, when send initialize request")},
      {with(K::timeout), ProbeFailure::unreachable("Send message error boom, when send initialize request")},
      {with(K::http_status), ProbeFailure::failed("Send message error boom, when send initialize request")},
      {with(K::protocol), ProbeFailure::failed("Send message error boom, when send initialize request")},
      {mcp::InitError{mcp::InitError::Kind::jsonrpc_error, "JSON-RPC error: -32600: no", std::nullopt},
       ProbeFailure::failed("JSON-RPC error: -32600: no")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_handshake_failure(c.error), c.expected) << c.error.text;
  EXPECT_EQ(ProbeFailure::sign_in(std::nullopt).display(), "sign-in required");
  EXPECT_EQ(ProbeFailure::unreachable("x").display(), "server unreachable: x");
  // A plain failure is shown without a prefix, because its text is already a complete sentence
  // from the handshake.
  EXPECT_EQ(ProbeFailure::failed("y").display(), "y");
}

// The event's data is trimmed, resolved against the server's URL and then accepted only on the
// same scheme, host and port. With the server at "/sse", "messages" becomes "/messages".
TEST(Rules, LegacyEndpointRule) {
  struct Case {
    const char* server;
    const char* data;
    const char* result;  // the endpoint, or the failure text
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080/sse", "  /messages?session_id=abc \t", "http://127.0.0.1:8080/messages?session_id=abc",
       true},
      {"http://127.0.0.1:8080/sse", "messages", "http://127.0.0.1:8080/messages", true},
      {"http://127.0.0.1/sse", "http://127.0.0.1:80/messages", "http://127.0.0.1/messages", true},
      {"http://LOCALHOST:8080/sse", "http://localhost:8080/m", "http://localhost:8080/m", true},
      {"http://localhost:8080/sse", "http://127.0.0.1:8080/messages",
       "endpoint `http://127.0.0.1:8080/messages` is not on the server origin http://localhost:8080", false},
      {"http://127.0.0.1:8080/sse", "https://127.0.0.1:8080/m",
       "endpoint `https://127.0.0.1:8080/m` is not on the server origin http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/sse", "http://127.0.0.1:8081/m",
       "endpoint `http://127.0.0.1:8081/m` is not on the server origin http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/sse", "//evil.example/m",
       "endpoint `//evil.example/m` is not on the server origin http://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/sse", "   ", "empty endpoint event", false},
      {"http://127.0.0.1:8080/sse", "http://[::1", "bad endpoint `http://[::1`: ", false},
      {"http://[::1]:9/sse", "http://[0:0::1]:9/m", "http://[::1]:9/m", true},
  };
  for (const auto& c : cases) {
    auto server = net::parse_url(c.server);
    ASSERT_TRUE(server) << c.server;
    auto r = resolve_endpoint(c.data, *server);
    EXPECT_EQ(r.ok(), c.ok) << c.data;
    if (r.ok()) EXPECT_EQ(r.value().href(), c.result);
    else EXPECT_TRUE(r.error().starts_with(c.result)) << r.error();
  }
}

// Unlike the stored list, this map has one value for a name. Names are lowercased, and a repeat
// puts its value in the first one's place: X-Team "a" and then x-team "b" give x-team "b", still
// ahead of accept-language.
TEST(Rules, StreamableHeaderMap) {
  auto m = streamable_header_map({{"X-Team", "a"}, {"x-team", "b"}, {"Accept-Language", "tr"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value(), (HeaderPairs{{"x-team", "b"}, {"accept-language", "tr"}}));
  auto bad_name = streamable_header_map({{"X Team", "a"}});
  ASSERT_FALSE(bad_name);
  // The message quotes the name as the user typed it, not the lowercased form.
  EXPECT_EQ(bad_name.error(), "bad header name `X Team`: invalid HTTP header name");
  // A line feed would end the header line on the wire, so the value is refused rather than cleaned
  // up. The message names the header but does not repeat the value.
  auto bad_value = streamable_header_map({{"X-Team", "a\nb"}});
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error(), "bad header value for `X-Team`: failed to parse header value");
  // Tab is the one control character shown to be allowed in a value; DEL is refused.
  EXPECT_TRUE(streamable_header_map({{"X-T", "tab\tok"}}));
  EXPECT_FALSE(streamable_header_map({{"X-T", std::string("del\x7f")}}));
}

// A summary keeps the name, description, input schema and known annotations, and drops the rest.
// An optional member of the wrong type is left out without losing the tool, but without a text
// name there is no tool.
TEST(Rules, ToolSummaries) {
  struct Case {
    const char* tool;
    const char* kept;  // nullptr: not a tool
  } cases[] = {
      {R"({"name":"a","title":"A","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}},"outputSchema":{},"icons":[],"_meta":{}})",
       R"({"name":"a","inputSchema":{"type":"object","properties":{"q":{"type":"string"}}}})"},
      {R"({"name":"b","description":"B","annotations":{"title":"T","readOnlyHint":true,"x":1}})",
       R"({"name":"b","description":"B","annotations":{"title":"T","readOnlyHint":true}})"},
      {R"({"name":"c","annotations":{"openWorldHint":false,"destructiveHint":true}})",
       R"({"name":"c","annotations":{"destructiveHint":true,"openWorldHint":false}})"},
      {R"({"name":"d","annotations":{"readOnlyHint":"yes"}})", R"({"name":"d"})"},
      {R"({"name":"e","annotations":{}})", R"({"name":"e","annotations":{}})"},
      // Already in the kept form (known members in order, none null): kept whole.
      {R"({"name":"g","annotations":{"title":"G","readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}})",
       R"({"name":"g","annotations":{"title":"G","readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true}})"},
      {R"({"name":"h","annotations":{"title":null,"readOnlyHint":true,"openWorldHint":null}})",
       R"({"name":"h","annotations":{"readOnlyHint":true}})"},
      {R"({"name":"i","annotations":{"readOnlyHint":true,"title":7}})", R"({"name":"i"})"},
      {R"({"name":"j","annotations":{"readOnlyHint":true,"title":"J"}})",
       R"({"name":"j","annotations":{"title":"J","readOnlyHint":true}})"},
      {R"({"name":"f","description":null,"inputSchema":"x"})", R"({"name":"f"})"},
      {R"({"description":"no name"})", nullptr},
      {R"({"name":3})", nullptr},
      {R"([1])", nullptr},
  };
  for (const auto& c : cases) {
    auto t = tool_summary_of(Json::parse(c.tool));
    if (!c.kept) {
      EXPECT_FALSE(t) << c.tool;
      continue;
    }
    ASSERT_TRUE(t) << c.tool;
    EXPECT_EQ(json::dump(tool_to_json(*t)), c.kept);
  }
}

// The reader builds what nlohmann's own parser builds: member order, a
// repeated name's last value in its first place, objects in arrays in objects.
TEST(Rules, JsonReaderMatchesTheLibraryParser) {
  // In the fourth text the second "a" replaces the first one's value but not its position, giving
  // a, b, c. The integer rows sit on the limits: 18446744073709551615 is the largest 64-bit
  // unsigned value and one more becomes a double; below zero the same happens just past
  // -9223372036854775808.
  const char* same[] = {
      R"({})",
      R"({"a":1,"b":[{},{"c":{"d":[1,{"e":null}]}}],"f":"g"})",
      R"({"z":1,"a":2,"m":3,"b":4,"y":5,"c":6,"x":7,"d":8,"w":9})",
      R"({"a":1,"b":{"k":[1]},"a":{"x":[{"y":2}]},"c":3})",
      R"([{"n":1,"n":2,"o":{"p":{"q":{"r":{}}}}},[],{"s":[{"t":1,"t":[2]}]}])",
      R"(  "text"  )",
      // Escapes, surrogate pairs, UTF-8 as it is, a NUL by escape; DEL needs none.
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "é€😀", "a\u0000b"])",
      // Integers signed while negative, unsigned up to 64 bits, then doubles;
      // fractions and exponents, an underflow to zero.
      R"([0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
      R"([0.1, -1.5E-10, 1e+2, 4.9e-324, 1.7976931348623157e308, 1e-400, 123456789012345678901234567890])",
      " \t\r\n[ true , false , null ] \n",
      "\"\x7f\"",
      "\xEF\xBB\xBF{\"after a byte order mark\":1}",
  };
  for (const char* text : same) {
    std::string why;
    auto v = read_json(text, {}, &why);
    ASSERT_TRUE(v) << text << ": " << why;
    // The written texts are compared so that the order of members counts as well as their values.
    EXPECT_EQ(json::dump(*v), json::dump(Json::parse(text))) << text;
  }
  // 1e400 is beyond the range of a double and is refused, whereas 1e-400 in the list above reads
  // as zero. The last two rows are valid JSON that only their options refuse: three nested arrays
  // against a depth limit of 2, and a repeated name inside an inner object.
  struct Refused {
    const char* text;
    JsonReadOptions options;
  } refused[] = {
      {R"({"a":1} x)", {}},
      {R"({"a":)", {}},
      // Grammar: what the library's parser refuses, this reader refuses.
      {"", {}},
      {"[1,]", {}},
      {R"({"a":1,})", {}},
      {R"({"a" 1})", {}},
      {"{1:2}", {}},
      {"[1 2]", {}},
      {"01", {}},
      {"1.", {}},
      {".5", {}},
      {"+1", {}},
      {"1e+", {}},
      {"0x10", {}},
      {"1e400", {}},
      {"NaN", {}},
      {"tru", {}},
      {"nulls", {}},
      {R"("unterminated)", {}},
      {"\"tab\tinside\"", {}},
      {R"("\x")", {}},
      {R"("\u12g4")", {}},
      {R"("\ud83d")", {}},
      {R"("\ude00")", {}},
      {R"("\ud83d\u0041")", {}},
      {"\"\xc3\"", {}},
      {"\"\xed\xa0\x80\"", {}},
      {"\"\xf4\x90\x80\x80\"", {}},
      {"\xEF\xBB[1]", {}},
      {R"([[[1]]])", {2, false, nullptr}},
      {R"({"a":{"b":1,"b":2}})", {kStoreMaxDepth, true, nullptr}},
  };
  for (const auto& r : refused) {
    std::string why;
    EXPECT_FALSE(read_json(r.text, r.options, &why)) << r.text;
    // A refusal must also say why, since callers show that text.
    EXPECT_FALSE(why.empty()) << r.text;
    // Rows with options of their own are skipped here, because the library has neither limit set
    // and would accept them.
    if (r.options.max_depth == kPeerMaxDepth && !r.options.reject_duplicate_names) {
      EXPECT_FALSE(Json::accept(r.text)) << "the library reads it: " << r.text;
    }
  }
}

TEST(Rules, JsonReaderStringsAcrossBlockEdges) {
  // Each kind of byte that ends a run of plain ones, at every place in strings
  // up to three 16-byte blocks long: read as the library reads it, or refused
  // where it refuses.
  const std::string ends[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\xe2\x82\xac", "\x7f",
                              std::string("\x01", 1), "\xff", "\"x", "\xc3"};
  // Counts the texts that were read, so that the test cannot pass with both parsers refusing
  // everything.
  int read = 0;
  for (const auto& end : ends)
    for (std::size_t len = 0; len <= 48; ++len)
      for (std::size_t at = 0; at <= len; ++at) {
        // `at` plain characters stand before the special bytes and the remaining ones after, so
        // those bytes move through each offset of a block, including its first and last.
        std::string text = "[\"" + std::string(at, 'a') + end + std::string(len - at, 'b') + "\"]";
        std::string why;
        auto v = read_json(text, {}, &why);
        // Stops at the first mismatch; with this loop a single fault could otherwise print
        // thousands of lines.
        ASSERT_EQ(v.has_value(), Json::accept(text)) << text << ": " << why;
        if (!v) continue;
        EXPECT_EQ(*v, Json::parse(text)) << text;
        ++read;
      }
  // Lengths 0 to 48 with each position give 1 + 2 + ... + 49 = 1225 texts for one kind. Seven of
  // the eleven kinds are valid, so 8575 texts are read against the bound of 8400; losing one whole
  // kind would leave 7350 and fail. A new entry in `ends` calls for a new look at this bound.
  EXPECT_GT(read, 7 * 1200);  // the refused kinds aside, every text was read
}
