// Server records: the stored form, the strict reader, the page's view and
// the timestamp text.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "local_mcp/records.hpp"
#include "local_mcp/store.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

namespace {
// The expected texts in the stored-form and view tests are written out from these values, so a
// change to a field here has to be made there too. The token and the header values are also what
// the view test searches for to show that they stay out of the page's view.
ServerRecord sample() {
  ServerRecord r;
  r.id = "lm_0123456789abcdef0123456789abcdef";
  r.name = "Files";
  r.url = "http://127.0.0.1:3000/mcp";
  r.auth = AuthState::static_token("sekrit");
  // The repeated name is deliberate: the stored form must keep both X-Team pairs in order, and the
  // view must count them as two of its three headers.
  r.headers = {{"X-Team", "a"}, {"X-Team", "b"}, {"Accept-Language", "tr"}};
  // The last member is left unset, and the stored text then has no key for it, unlike the record's
  // own unset fields, which are written as null.
  r.tools = {{"search", std::string("Find files"), Json::parse(R"({"type":"object"})"), std::nullopt}};
  r.status = ServerStatus::ready;
  r.server_name = "files";
  // Empty is not the same as unset: both the stored form and the view must write "" here, not null
  // and not a missing key.
  r.server_version = "";
  r.added_at = "2026-01-02T03:04:05Z";
  return r;
}

// Builds what parse_store_plaintext expects: the marker, one line feed, then the JSON array. The
// line feed is part of the form, since the table below has the bare marker refused.
std::string plain(const std::string& json_array) { return std::string(kStoreMarker) + "\n" + json_array; }

// A minimal valid stored record with `extra` spliced in before "added_at".
std::string record_text(const std::string& extra = "", const std::string& status = "\"ready\"") {
  // A non-empty `extra` must end with its own comma, because it lands between two members.
  // `status` is raw JSON text, so a string has to bring its own quotes, as in "\"paused\"".
  return R"({"id":"lm_1","name":"n","url":"http://h/","auth":{"kind":"none"},)" + extra +
         R"("status":)" + status + R"(,"added_at":"2026-01-01T00:00:00Z"})";
}
}  // namespace

// The whole text is compared, so a moved, renamed or dropped key fails the test. Six fields that
// the sample leaves unset, such as relay_token and last_error, must still appear as null.
TEST(Records, StoredFormHasTheSeventeenKeysInOrder) {
  std::string text = json::dump(record_to_json(sample()));
  EXPECT_EQ(text,
            R"({"id":"lm_0123456789abcdef0123456789abcdef","name":"Files","url":"http://127.0.0.1:3000/mcp",)"
            R"("auth":{"kind":"static","token":"sekrit"},"transport":"streamable_http",)"
            R"("headers":[["X-Team","a"],["X-Team","b"],["Accept-Language","tr"]],"relay_token":null,)"
            R"("connection_id":null,"org_id":null,"account_label":null,"external_account_id":null,)"
            R"("server_name":"files","server_version":"","tools":[{"name":"search","description":"Find files",)"
            R"("inputSchema":{"type":"object"}}],"status":"ready","last_error":null,"added_at":"2026-01-02T03:04:05Z"})");
}

// Writes a record with full OAuth state, reads it back through the strict reader and compares both
// the record and its text, so nothing may be lost or reordered on the way.
TEST(Records, OAuthStateRoundTripsWithExtraMembers) {
  ServerRecord r = sample();
  r.auth = AuthState::oauth(std::string("Bearer resource_metadata=\"x\""));
  AuthServerMetadata m;
  m.authorization_endpoint = "https://as/authorize";
  m.token_endpoint = "https://as/token";
  m.scopes_supported = std::vector<std::string>{"a", "b"};
  // Members with no field of their own are kept in `extra`, nested objects included, and have to
  // come back after a write and a read.
  m.extra = Json::parse(R"({"grant_types_supported":["authorization_code"],"x_vendor":{"k":1}})");
  r.auth.metadata = m;
  OAuthCredentials c;
  c.client_id = "cid";
  c.token_received_at = 1700000000;
  // The token response has its own `extra`, apart from that of the server metadata; here it holds
  // id_token.
  c.token_response = StoredTokens{"at", "bearer", 3600, std::string("rt"), std::nullopt, Json::parse(R"({"id_token":"j"})")};
  r.auth.credentials = c;
  std::string text = json::dump(records_to_json({r}));
  std::string why;
  auto back = parse_store_plaintext(plain(text), &why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], r);
  // A second write must give the same bytes, so reading and saving a store again does not change
  // it.
  EXPECT_EQ(json::dump(records_to_json(*back)), text);
}

// Each row changes one thing in an otherwise valid store text. One bad record makes the whole list
// unreadable; it is not skipped. An unknown key is ignored, but an unknown status, transport or
// auth kind is refused.
TEST(Records, StrictReadingTable) {
  struct Case {
    const char* what;
    std::string plaintext;
    bool readable;
  };
  // In the duplicate-key row, record_text already has "name":"n", so the spliced "name" is the
  // second one. The row with `kind` after `token` shows that the reader may not rely on the kind
  // coming first. The nesting row has balanced brackets, 5000 open and 5000 close, so only its
  // depth can make it unreadable.
  const Case cases[] = {
      {"marker only", std::string(kStoreMarker), false},
      {"marker and line feed, no JSON", plain(""), false},
      {"empty list", plain("[]"), true},
      {"white space around the list", plain(" \n[] \t"), true},
      {"trailing bytes", plain("[]x"), false},
      {"wrong marker", "wendral:local-mcp:v2\n[]", false},
      {"minimal record", plain("[" + record_text() + "]"), true},
      {"extra key ignored", plain("[" + record_text(R"("future":1,)") + "]"), true},
      {"unknown status", plain("[" + record_text("", "\"paused\"") + "]"), false},
      {"unknown transport", plain("[" + record_text(R"("transport":"websocket",)") + "]"), false},
      {"duplicate key", plain("[" + record_text(R"("name":"again",)") + "]"), false},
      {"header pair of three", plain("[" + record_text(R"("headers":[["a","b","c"]],)") + "]"), false},
      {"header value not text", plain("[" + record_text(R"("headers":[["a",1]],)") + "]"), false},
      {"static without token",
       plain(R"([{"id":"i","name":"n","url":"u","auth":{"kind":"static"},"status":"ready","added_at":"t"}])"), false},
      {"kind after other members",
       plain(R"([{"id":"i","name":"n","url":"u","auth":{"token":"t","kind":"static"},"status":"ready","added_at":"t"}])"),
       true},
      {"unknown auth kind",
       plain(R"([{"id":"i","name":"n","url":"u","auth":{"kind":"magic"},"status":"ready","added_at":"t"}])"), false},
      {"missing added_at", plain(R"([{"id":"i","name":"n","url":"u","auth":{"kind":"none"},"status":"ready"}])"), false},
      {"tool without a name", plain("[" + record_text(R"("tools":[{"description":"d"}],)") + "]"), false},
      {"relay token of the wrong type", plain("[" + record_text(R"("relay_token":7,)") + "]"), false},
      {"deep nesting", plain("[" + record_text(R"("tools":[{"name":"t","inputSchema":)" + std::string(5000, '[') +
                                               std::string(5000, ']') + "}],") +
                             "]"),
       false},
  };
  for (const auto& c : cases) {
    std::string why;
    auto r = parse_store_plaintext(c.plaintext, &why);
    EXPECT_EQ(r.has_value(), c.readable) << c.what << ": " << why;
  }
}

// The first record leaves out transport and headers and has nulls inside its tool; the second has
// an auth object with nothing but its kind. Both must load, with the gaps filled by defaults or
// left unset.
TEST(Records, DefaultsAndNullsOnRead) {
  std::string why;
  auto list = parse_store_plaintext(
      plain("[" + record_text(R"("tools":[{"name":"t","description":null,"inputSchema":null}],)") + "," +
            R"({"id":"i","name":"n","url":"u","auth":{"kind":"o_auth"},"status":"needs_auth","added_at":"t"}])"),
      &why);
  ASSERT_TRUE(list) << why;
  const auto& a = (*list)[0];
  EXPECT_EQ(a.transport, Transport::streamable_http);
  EXPECT_TRUE(a.headers.empty());
  ASSERT_EQ(a.tools.size(), 1u);
  EXPECT_FALSE(a.tools[0].description);
  EXPECT_FALSE(a.tools[0].input_schema);
  // A null in a stored tool reads as unset and is then written by leaving the key out, so the
  // nulls do not come back.
  EXPECT_EQ(json::dump(tool_to_json(a.tools[0])), R"({"name":"t"})");
  const auto& b = (*list)[1];
  // The stored spelling is "o_auth", while the page's view says "oauth"; the two must not be mixed
  // up.
  EXPECT_EQ(b.auth.kind, AuthState::Kind::oauth);
  EXPECT_EQ(json::dump(record_to_json(b)["auth"]),
            R"({"kind":"o_auth","www_authenticate":null,"metadata":null,"credentials":null})");
}

// Fills in the fields that must not reach the page, searches the view's text for them, and then
// compares the whole text so that a newly added key is noticed as well.
TEST(Records, ViewCarriesNoSecret) {
  ServerRecord r = sample();
  r.relay_token = "relay-secret";
  r.external_account_id = "me@127.0.0.1:3000";
  r.connection_id = "conn-1";
  Json v = server_view_of(r);
  std::string text = json::dump(v);
  EXPECT_EQ(text.find("sekrit"), std::string::npos);
  EXPECT_EQ(text.find("relay-secret"), std::string::npos);
  EXPECT_EQ(text.find("me@"), std::string::npos);
  // The quotes are part of the search: a bare letter a would be found in ordinary words such as
  // "name".
  EXPECT_EQ(text.find("\"a\""), std::string::npos);  // header values
  // Unset fields such as the last error are left out here, where the stored form writes null. Of
  // the headers only their number is shown: three pairs give 3, though two share a name.
  EXPECT_EQ(text,
            R"({"id":"lm_0123456789abcdef0123456789abcdef","name":"Files","slug":"custom-mcp",)"
            R"("url":"http://127.0.0.1:3000/mcp","authKind":"static","transport":"streamable_http","headersCount":3,)"
            R"("status":"ready","connectionId":"conn-1","serverName":"files","serverVersion":"",)"
            R"("tools":[{"name":"search","description":"Find files","inputSchema":{"type":"object"}}],)"
            R"("addedAt":"2026-01-02T03:04:05Z"})");
  r.auth = AuthState::oauth(std::nullopt);
  // The id set above has to be cleared first, so that the last check sees how an unset one is
  // shown.
  r.connection_id.reset();
  Json o = server_view_of(r);
  EXPECT_EQ(o["authKind"], "oauth");
  EXPECT_FALSE(o.contains("connectionId"));
}

// Negative seconds are held at the epoch, so -5 gives the same text as 0. The leap days cover a
// century year (2000) and an ordinary one (2024), and the year 10000 is written with five digits,
// not cut to four.
TEST(Records, TimestampText) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},         {951827696, "2000-02-29T12:34:56Z"},
               {-5, "1970-01-01T00:00:00Z"},        {4102444799, "2099-12-31T23:59:59Z"},
               {253402300800, "10000-01-01T00:00:00Z"}, {1709164800, "2024-02-29T00:00:00Z"}};
  for (const auto& c : cases) EXPECT_EQ(rfc3339_of(c.seconds), c.text) << c.seconds;
  // Ten characters of date, the T, eight of time and the Z make 20, so the current time carries no
  // fraction of a second and no numeric offset.
  EXPECT_EQ(now_rfc3339().size(), 20u);
}

// Headers are written as an array of pairs because an object could not hold the same name twice.
TEST(Records, HeaderPairsWriter) {
  Json o = Json::object();
  write_header_pairs(o, {});
  EXPECT_EQ(json::dump(o), R"({"headers":[]})");
  // The second call works on the same object and must replace the earlier array, not add to it or
  // write a second "headers" key.
  write_header_pairs(o, {{"a", "1"}, {"a", "2"}});
  EXPECT_EQ(json::dump(o), R"({"headers":[["a","1"],["a","2"]]})");
}
