// View ids, the register and release commands, the MCP app document and the
// rewrite of its policy.
#include <gtest/gtest.h>

#include <set>

#include "views/csp.hpp"
#include "views/registry.hpp"
#include "views/texts.hpp"

using namespace wendral::views;

namespace {
// A valid id; the bad ones below are mostly made from it by a small change.
const std::string kId = "0123456789abcdef0123456789abcdef";
// These become the frame-ancestors sources at the end of each stored policy.
const std::vector<std::string> kOrigins = {"wendral-app://localhost"};
// mcp_app_csp takes the hash source as an argument and inserts it as given, so the expected
// policies can be built from this text.
const std::string kHash = "'sha256-PRELUDE'";
}  // namespace

TEST(Registry, ViewIdsAreExactly32LowercaseHexDigits) {
  struct C {
    std::string id;
    bool ok;
  };
  // Each bad id breaks one rule. The last has the right length, but a slash as its final
  // character.
  const C cases[] = {
      {kId, true},
      {kId.substr(1), false},                      // 31
      {kId + "0", false},                          // 33
      {"0123456789ABCDEF0123456789abcdef", false},  // uppercase
      {"0123456789abcdeg0123456789abcdef", false},  // past f
      {"", false},
      {"0123456789abcdef0123456789abcde/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_view_id(c.id), c.ok) << c.id;
    EXPECT_EQ(parse_view_id("/app/" + c.id, "/app/").has_value(), c.ok) << c.id;
    ArtifactRegistry r;
    auto err = register_artifact_view(r, c.id, "<p>x</p>");
    // register_artifact_view returns an error text or nothing, so a value here means the id was
    // refused. A refused view must not be stored either.
    EXPECT_EQ(err.has_value(), !c.ok) << c.id;
    if (err) {
      EXPECT_EQ(*err, "id must be 32 lowercase hex characters");
    }
    EXPECT_EQ(r.size(), c.ok ? 1u : 0u);
  }
  // The id is valid but the path has another prefix, so one kind of view cannot be looked up
  // through another kind's path.
  EXPECT_FALSE(parse_view_id("/email/" + kId, "/app/"));
  EXPECT_EQ(*parse_view_id("/artifact/" + kId, "/artifact/"), kId);
}

TEST(Registry, FreshIdsAreVersion4UuidsInSimpleHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    auto id = new_view_id();
    ASSERT_TRUE(is_view_id(id)) << id;
    EXPECT_EQ(id[12], '4');
    // In a UUID without dashes, index 12 holds the version and index 16 the variant. The variant's
    // top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    seen.insert(id);
  }
  // The set drops duplicates, so a repeated id would make it smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Registry, RegisterReplacesAndReleaseNeverFails) {
  ArtifactRegistry r;
  EXPECT_FALSE(register_artifact_view(r, kId, "<p>one</p>"));
  EXPECT_FALSE(register_artifact_view(r, kId, "<link rel=preload href=x><p>two</p>"));
  EXPECT_EQ(r.size(), 1u);
  // Artifacts are stored unchanged, hint links included.
  EXPECT_EQ(r.get(kId)->html, "<link rel=preload href=x><p>two</p>");
  // Releasing an unknown id, a malformed one or the same one twice does nothing and reports
  // nothing, so callers need not track what is still registered.
  release_artifact_view(r, "never registered");
  release_artifact_view(r, "BAD ID");
  EXPECT_EQ(r.size(), 1u);
  release_artifact_view(r, kId);
  EXPECT_EQ(r.size(), 0u);
  release_artifact_view(r, kId);
}

TEST(Registry, EmailsLoseEveryLinkAndNoscript) {
  EmailRegistry r;
  // One link with a hint, one plain stylesheet and one without rel: for e-mails all three go, and
  // the noscript goes together with the image inside it.
  const std::string html =
      "<link rel=\"Preload stylesheet\" href=a><link rel=stylesheet href=b><link href=c>"
      "<noscript><img src=https://t.example/open.gif></noscript><p>Hello</p>";
  EXPECT_FALSE(register_email_view(r, kId, html, true));
  auto v = r.get(kId);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->html, "<p>Hello</p>");
  EXPECT_TRUE(v->remote_images);
  EXPECT_EQ(*register_email_view(r, "x", html, false), "id must be 32 lowercase hex characters");
}

TEST(Registry, McpAppsAreWrappedAfterThePrelude) {
  McpAppRegistry r;
  EXPECT_FALSE(register_mcp_app(r, kId, "<link rel=preload href=x><noscript>n</noscript><p>app</p>",
                                "default-src 'none'", kOrigins));
  auto v = r.get(kId);
  ASSERT_TRUE(v);
  // The app's hint link and noscript are removed before wrapping. The prelude sits in the head, so
  // it runs before any script of the app in the body.
  const std::string expected = "<!DOCTYPE html><html><head><script>" + std::string(prelude_script()) +
                               "</script></head><body><p>app</p></body></html>";
  EXPECT_EQ(v->html, expected);
  // The prelude cannot end its own script element or start an escape.
  EXPECT_EQ(std::string(prelude_script()).find("</script"), std::string::npos);
  EXPECT_EQ(std::string(prelude_script()).find("<!--"), std::string::npos);
}

TEST(Registry, McpAppChecksIdThenPolicy) {
  McpAppRegistry r;
  EXPECT_EQ(*register_mcp_app(r, kId, "x", "   ", kOrigins), "csp is required");
  EXPECT_EQ(*register_mcp_app(r, kId, "x", "\xE2\x80\x83\t", kOrigins), "csp is required");  // Unicode spaces
  // Both arguments are bad here; the id is checked first, so its error is the one returned.
  EXPECT_EQ(*register_mcp_app(r, "bad", "x", "", kOrigins), "id must be 32 lowercase hex characters");
  // A lone semicolon is not blank, so it passes, although it holds no directive. The size of 1
  // below also shows that the refused calls stored nothing.
  EXPECT_FALSE(register_mcp_app(r, kId, "x", ";", kOrigins));
  EXPECT_EQ(r.size(), 1u);
}

TEST(Registry, McpAppPolicyRewrite) {
  struct Case {
    const char* what;
    const char* csp;
    std::string stored;
  };
  // Ends each stored policy. The app's own versions of these directives are dropped first, because
  // a browser uses the first of two directives with the same name.
  const std::string tail = "frame-src 'none'; object-src 'none'; base-uri 'none'; frame-ancestors wendral-app://localhost";
  // The hash goes to the directive that governs script elements: script-src-elem, else script-src,
  // else a new script-src copied from default-src. Where 'unsafe-inline' is in force nothing is
  // added, since a hash would make browsers ignore it and block the app's own inline scripts.
  // 'none' only counts when it stands alone, so the hash replaces it.
  const Case cases[] = {
      {"the documented case",
       "default-src 'self';FRAME-SRC https://x;  ; img-src https://i  ",
       "default-src 'self'; img-src https://i; script-src 'self' " + kHash + "; " + tail},
      {"a single ;", ";", tail},
      {"longer names are kept", "frame-srcx a; object-src-x b; base-uri2 c",
       "frame-srcx a; object-src-x b; base-uri2 c; " + tail},
      {"the app's own ancestors and reports go",
       "script-src 'unsafe-inline'; frame-ancestors *; report-uri https://r; Report-To g; base-uri 'self'",
       "script-src 'unsafe-inline'; " + tail},
      {"a hash-based script-src gets the prelude's hash", "script-src 'sha256-abc'",
       "script-src 'sha256-abc' " + kHash + "; " + tail},
      {"a nonce makes 'unsafe-inline' void", "script-src 'unsafe-inline' 'nonce-xyz'",
       "script-src 'unsafe-inline' 'nonce-xyz' " + kHash + "; " + tail},
      {"'none' gives way to the hash", "script-src 'none'", "script-src " + kHash + "; " + tail},
      {"script-src-elem governs elements", "script-src-elem https://a; script-src 'unsafe-inline'",
       "script-src-elem https://a " + kHash + "; script-src 'unsafe-inline'; " + tail},
      {"no script directive at all", "img-src *", "img-src *; " + tail},
      {"default-src 'unsafe-inline' lets it run", "default-src 'unsafe-inline'",
       "default-src 'unsafe-inline'; " + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_app_csp(c.csp, kOrigins, kHash), c.stored) << c.what;
}

TEST(Registry, KeptDirectivesYieldTrimmedPiecesInOrder) {
  // The blank piece between the semicolons is skipped, and FRAME-SRC matches the dropped name
  // despite its case.
  KeptDirectives k(" a 1 ;\t;b 2;FRAME-SRC x; c", {"frame-src"});
  std::vector<std::string> got;
  while (auto d = k.next()) got.emplace_back(*d);
  EXPECT_EQ(got, (std::vector<std::string>{"a 1", "b 2", "c"}));
  // A no-break space ends the name just as an ordinary space would.
  EXPECT_EQ(directive_name("img-src\xC2\xA0x"), "img-src");
  EXPECT_EQ(trim_unicode_space("\xC2\xA0 x \xE3\x80\x80"), "x");
  // A fixed known answer: the base64 SHA-256 of exactly these eight bytes, without any script
  // tags.
  EXPECT_EQ(script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}
