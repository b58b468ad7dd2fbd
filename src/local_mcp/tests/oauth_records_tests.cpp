// OAuth wire records: the registration request and answer, the token
// answer, the protected-resource and authorization-server documents, the
// redirect's query, the loopback answer and discovery URL lists.
#include <gtest/gtest.h>

#include "local_mcp/oauth_records.hpp"

using namespace wendral;
using namespace wendral::local_mcp;

namespace {
// Checks the readers and writers of the OAuth records against fixed texts, without a socket or a
// server. Most readers are driven by tables whose rows pair an input with either the expected
// fields or a fragment of the error, and longer documents are checked field by field after a
// single read. The tests share no state, so each one can run alone or in any order. The small URL
// helper takes the parsed value without looking for an error, so pass it only addresses that
// parse.
net::Url url(const std::string& text) { return net::parse_url(text).value(); }
}  // namespace

// The output is compared as one exact string, so member order and the absence of white space are
// part of what is checked. The first expectation also pins the defaults: with only the redirect
// set, the record still writes its name, grant types, auth method, response types and `native`.
TEST(OAuthRecords, RegistrationRequestIsCompactAndOrdered) {
  ClientRegistrationRequest r;
  r.redirect_uris = {"http://127.0.0.1:40123/callback"};
  EXPECT_EQ(write_registration_request(r),
            R"({"client_name":"Wendral","redirect_uris":["http://127.0.0.1:40123/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"],"application_type":"native"})");
  // The same record is reused with one optional set and another cleared. An unset optional leaves
  // no member at all rather than a null, and the scope is written after `response_types`.
  r.scope = "mcp:tools files:read";
  r.application_type.reset();
  EXPECT_EQ(write_registration_request(r),
            R"({"client_name":"Wendral","redirect_uris":["http://127.0.0.1:40123/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"token_endpoint_auth_method":"none",)"
            R"("response_types":["code"],"scope":"mcp:tools files:read"})");
}

// A null counts as absent: it is harmless for the optional `client_secret` but gives the
// missing-field error for the required `redirect_uris`. An empty redirect list is accepted, since
// only its presence and the type of its elements matter.
TEST(OAuthRecords, RegistrationResponseTable) {
  struct Case {
    const char* body;
    std::optional<std::string> client_id;  // nothing: unreadable
    // A fragment looked for inside the error, so wording around it may change freely. Rows that
    // can be read leave it empty, and it is not looked at for them.
    std::string error_has;
  } cases[] = {
      {R"({"client_id":"c1","redirect_uris":["http://127.0.0.1:1/callback"]})", "c1", ""},
      {R"({"client_id":"c2","redirect_uris":[],"client_secret":null,"client_name":"W","client_id_issued_at":1})", "c2", ""},
      {R"({"client_id":"c1"})", std::nullopt, "missing field `redirect_uris`"},
      {R"({"client_id":"c1","redirect_uris":null})", std::nullopt, "missing field `redirect_uris`"},
      {R"({"redirect_uris":[]})", std::nullopt, "missing field `client_id`"},
      {R"({"client_id":7,"redirect_uris":[]})", std::nullopt, "`client_id` is not a string"},
      {R"({"client_id":"a","redirect_uris":[1]})", std::nullopt, "`redirect_uris` holds a value that is not a string"},
      {R"({"client_id":"a","client_id":"b","redirect_uris":[]})", std::nullopt, "member `client_id` is given twice"},
      {R"({"client_id":"a","redirect_uris":[],"client_secret":1})", std::nullopt, "`client_secret` is not a string"},
      // Extra members may repeat: only the four read ones are watched.
      {R"({"client_id":"a","redirect_uris":[],"x":1,"x":2})", "a", ""},
      {R"(["client_id"])", std::nullopt, "not a JSON object"},
      {R"({"client_id":"a",)", std::nullopt, "malformed JSON"},
  };
  for (const auto& c : cases) {
    auto r = read_registration_response(c.body);
    if (c.client_id) {
      // An assertion rather than an expectation, because the next line dereferences the result.
      // The streamed error is evaluated only when the assertion fails, so it is not asked of a
      // successful result.
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->client_id, *c.client_id);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_NE(r.error().find(c.error_has), std::string::npos) << c.body << ": " << r.error();
    }
  }
  auto full = read_registration_response(
      R"({"client_id":"c","redirect_uris":["u"],"client_secret":"s","client_name":"n","grant_types":["x"]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->client_secret, "s");
  EXPECT_EQ(full->client_name, "n");
  // What the record has no field for is kept in `extra`. The four members that were read must not
  // show up there again, so only `grant_types` is left.
  EXPECT_EQ(full->extra, Json::parse(R"({"grant_types":["x"]})"));
}

// Known token types are matched without regard to case and come out in lower case, so `bEaReR`
// gives `bearer`. An unknown one such as `DPoP` is still readable and keeps its spelling. A null
// `expires_in`, `refresh_token` or `scope` reads as absent, while a negative, fractional or quoted
// lifetime makes the whole answer unreadable.
TEST(OAuthRecords, TokenAnswerTable) {
  struct Case {
    const char* body;
    bool readable;
    // The defaults from here on let a short row stop early. Rows expected to fail fill these
    // places only to reach the error fragment.
    TokenType type = TokenType::bearer;
    std::string token_type = {};
    std::optional<std::uint64_t> expires_in = {};
    std::optional<std::string> refresh = {};
    std::optional<std::vector<std::string>> scopes = {};
    std::string error_has = {};
  } cases[] = {
      {R"({"access_token":"a","token_type":"Bearer"})", true, TokenType::bearer, "bearer"},
      {R"({"access_token":"a","token_type":"bEaReR","expires_in":3600,"refresh_token":"r","scope":"x y"})", true,
       TokenType::bearer, "bearer", 3600, "r", std::vector<std::string>{"x", "y"}},
      {R"({"access_token":"a","token_type":"MAC","expires_in":null,"refresh_token":null,"scope":null})", true,
       TokenType::mac, "mac"},
      {R"({"access_token":"a","token_type":"DPoP","id_token":"i"})", true, TokenType::extension, "DPoP"},
      // Split at single spaces: doubled spaces leave no empty scope.
      {R"({"access_token":"a","token_type":"bearer","scope":"x  y"})", true, TokenType::bearer, "bearer", std::nullopt,
       std::nullopt, std::vector<std::string>{"x", "y"}},
      {R"({"token_type":"bearer"})", false, {}, "", {}, {}, {}, "missing field `access_token`"},
      {R"({"access_token":"a"})", false, {}, "", {}, {}, {}, "missing field `token_type`"},
      {R"({"access_token":"a","token_type":"bearer","expires_in":-1})", false, {}, "", {}, {}, {}, "`expires_in`"},
      {R"({"access_token":"a","token_type":"bearer","expires_in":"60"})", false, {}, "", {}, {}, {}, "`expires_in`"},
      {R"({"access_token":"a","token_type":"bearer","expires_in":1.5})", false, {}, "", {}, {}, {}, "`expires_in`"},
      {R"({"access_token":"a","access_token":"b","token_type":"bearer"})", false, {}, "", {}, {}, {}, "given twice"},
      {R"({"access_token":"a","token_type":"bearer","scope":"x","scope":"y"})", false, {}, "", {}, {}, {}, "given twice"},
      {R"({"access_token":"a","token_type":"bearer","other":1,"other":2})", true, TokenType::bearer, "bearer"},
      {"not json", false, {}, "", {}, {}, {}, "malformed JSON"},
  };
  for (const auto& c : cases) {
    auto t = read_token_response(c.body);
    if (!c.readable) {
      ASSERT_FALSE(t) << c.body;
      EXPECT_NE(t.error().find(c.error_has), std::string::npos) << c.body << ": " << t.error();
      // A failed read holds no record, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(t) << c.body << ": " << t.error();
    // Every readable row uses the token `a`, so the table needs no column for it; a new row has to
    // do the same.
    EXPECT_EQ(t->access_token, "a");
    EXPECT_EQ(t->type, c.type) << c.body;
    EXPECT_EQ(t->token_type, c.token_type) << c.body;
    EXPECT_EQ(t->expires_in, c.expires_in) << c.body;
    EXPECT_EQ(t->refresh_token, c.refresh) << c.body;
    // Compares optionals, so an answer without a scope must give no list at all, not an empty one.
    EXPECT_EQ(t->scopes, c.scopes) << c.body;
  }
  // The stored form holds the scopes as one string again, where the answer has a list: `x y` is
  // read as two scopes and stored as `x y`. The type is stored in its lower-case form.
  auto stored = read_token_response(R"({"access_token":"a","token_type":"Bearer","expires_in":60,"scope":"x y"})")->stored();
  EXPECT_EQ(stored.access_token, "a");
  EXPECT_EQ(stored.token_type, "bearer");
  EXPECT_EQ(stored.expires_in, 60);
  EXPECT_EQ(stored.scope, "x y");
  EXPECT_EQ(stored.refresh_token, std::nullopt);
}

TEST(OAuthRecords, ProtectedResourceAndMetadataDocuments) {
  auto prm = read_protected_resource(
      R"({"resource":"http://h/mcp","authorization_servers":["https://a/","https://b/"],"authorization_server":"https://c/","scopes_supported":["s"]})");
  ASSERT_TRUE(prm);
  // The single `authorization_server` goes ahead of the list even though it comes later in the
  // document, so the order is c, a, b.
  EXPECT_EQ(prm->advertised(), (std::vector<std::string>{"https://c/", "https://a/", "https://b/"}));
  EXPECT_EQ(prm->scopes_supported, std::vector<std::string>{"s"});
  // A null list and a missing `resource` are both accepted, and simply advertise nothing.
  auto empty = read_protected_resource(R"({"authorization_servers":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->advertised().empty());
  // Any member given twice makes the document unreadable, read ones or not.
  EXPECT_FALSE(read_protected_resource(R"({"resource":"a","resource":"b"})"));
  // The two similar names are not interchangeable: the plural must be an array and the singular a
  // string, and a mix-up makes the document unreadable.
  EXPECT_FALSE(read_protected_resource(R"({"authorization_servers":"https://a/"})"));
  EXPECT_FALSE(read_protected_resource(R"({"authorization_server":["https://a/"]})"));
  EXPECT_FALSE(read_protected_resource("[]"));

  auto m = read_authorization_server_metadata(
      R"({"issuer":"http://127.0.0.1:1/","authorization_endpoint":"http://127.0.0.1:1/authorize","token_endpoint":"http://127.0.0.1:1/token","code_challenge_methods_supported":["S256"],"revocation_endpoint":"http://127.0.0.1:1/revoke"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->issuer, "http://127.0.0.1:1/");
  EXPECT_EQ(m->code_challenge_methods_supported, std::vector<std::string>{"S256"});
  // A server that names no registration endpoint is still readable; the field just stays empty.
  EXPECT_EQ(m->registration_endpoint, std::nullopt);
  // Members without a field of their own survive in `extra`. The empty default makes a lost member
  // fail the comparison.
  EXPECT_EQ(m->extra.value("revocation_endpoint", ""), "http://127.0.0.1:1/revoke");
  EXPECT_FALSE(read_authorization_server_metadata(R"({"token_endpoint":"t"})"));
  EXPECT_FALSE(read_authorization_server_metadata("{"));
}

// Names are compared after percent-decoding but with case kept, so `co%64e` matches `code` and
// `Code` does not. The first of several equal names wins. A name with an empty value, or with no
// equals sign, gives an empty string, which is distinct from a missing name. Broken escapes such
// as `%zz` or a cut-off `%4` stay as written.
TEST(OAuthRecords, CallbackParamTable) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"code=abc&state=xyz", "code", "abc"},
      {"code=abc&state=xyz", "state", "xyz"},
      {"error=access_denied&error=other", "error", "access_denied"},
      {"error_description=the+user%20said%2C+no", "error_description", "the user said, no"},
      {"state=", "state", ""},
      {"state", "state", ""},
      {"&&code=1&", "code", "1"},
      {"Code=1", "code", std::nullopt},
      {"co%64e=1", "code", "1"},
      {"code=%zz%4", "code", "%zz%4"},
      {"", "code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_param(c.query, c.name), c.value) << c.query << " / " << c.name;
  // This is form encoding, not plain URL escaping: a space becomes `+`, `~` is escaped and `*` is
  // not.
  EXPECT_EQ(form_encode({{"a b", "x&y=z"}, {"redirect_uri", "http://127.0.0.1:1/callback"}, {"k", "~*"}}),
            "a+b=x%26y%3Dz&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback&k=%7E*");
  // Each value must survive encoding and decoding. A literal `+` is the delicate one: left
  // unescaped, it would come back as a space.
  for (const char* v : {"a b+c", "%+&=?", "ünï", "~"}) EXPECT_EQ(callback_param(form_encode({{"v", v}}), "v"), v);
}

TEST(OAuthRecords, LoopbackAnswerAndPages) {
  // The exact sizes catch an accidental edit to either page. After a deliberate change to the
  // success page, update the `Content-Length` expected below as well.
  EXPECT_EQ(kSignInFailurePage.size(), 463u);
  EXPECT_EQ(kSignInSuccessPage.size(), 464u);
  EXPECT_NE(kSignInSuccessPage.find("<h1>Signed in</h1><p>You can close this window and return to Wendral.</p>"),
            std::string::npos);
  // An empty body still gets a length of 0 and the blank line that ends the head.
  EXPECT_EQ(callback_response_text("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\n");
  std::string ok = callback_response_text("200 OK", kSignInSuccessPage);
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(ok.find("\r\nContent-Length: 464\r\n"), std::string::npos);
  EXPECT_TRUE(ok.ends_with("\r\n\r\n" + kSignInSuccessPage));
}

TEST(OAuthRecords, CandidateUrlsWithoutRepeats) {
  std::vector<net::Url> list;
  // The query and fragment are there to show that neither they nor the base path reach a
  // candidate.
  net::Url base = url("http://127.0.0.1:3100/mcp?x=1#f");
  push_candidate_url(list, base, "/.well-known/oauth-protected-resource/mcp");
  push_candidate_url(list, base, "/.well-known/oauth-protected-resource");
  // Differs from the base only in its path, so it produces the second URL again and is dropped.
  // The next push has another port and is kept, which leaves three entries from four pushes, in
  // the order they were first added.
  push_candidate_url(list, url("http://127.0.0.1:3100/other"), "/.well-known/oauth-protected-resource");
  push_candidate_url(list, url("http://127.0.0.1:3101/"), "/.well-known/oauth-protected-resource");
  std::vector<std::string> hrefs;
  for (const auto& u : list) hrefs.push_back(u.href());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"http://127.0.0.1:3100/.well-known/oauth-protected-resource/mcp",
                                             "http://127.0.0.1:3100/.well-known/oauth-protected-resource",
                                             "http://127.0.0.1:3101/.well-known/oauth-protected-resource"}));
}
