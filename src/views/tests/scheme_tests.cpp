// Every answer of the view scheme: routes, methods, policies, HEAD, the
// 404 and 405 answers and the bare 500.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "views/csp.hpp"
#include "views/guard.hpp"
#include "views/scheme.hpp"
#include "views/texts.hpp"

using namespace wendral;
using namespace wendral::views;

namespace {

// Sends requests through handle_artifact_request and compares the status, the header names in
// order, the header values and the body with literal answers. A test puts views into the
// registries of a Fixture, then takes a ViewSource from source() and passes it to the handler. The
// expected policies are written out in full, so a changed directive, source or order fails a test.
// The later tests call the helpers behind the answers directly: the plain error answer, the
// rendition check, the shell texts, the protocol adapter and the guard script.
const std::string kId = "0123456789abcdef0123456789abcdef";
// Has the same shape as kId, 32 lowercase hex digits, so a view stored under it fills a registry
// while a lookup of kId still misses.
const std::string kOther = "fedcba9876543210fedcba9876543210";
// The origin that the expected policies below name in frame-ancestors, and the one the guard
// script must list.
const std::string kApp = "wendral-app://localhost";
// Just one img-src entry here may reach the artifact policy: the https one ending in
// /v2/attachment-renditions/. The others each miss on one point: another path, a bare scheme, or
// http instead of https.
const std::string kAppPolicy =
    "default-src 'self'; img-src 'self' data: blob: https://api.example.com/v2/attachment-renditions/ "
    "https://api.example.com/v2/favicons/ https: https://cdn.example.com/x/ http://a/v2/attachment-renditions/; "
    "script-src 'self'";
// Expected for the shell page and script, for 404 answers of paths that match no e-mail or
// artifact route, and for every 405 tested below.
const std::string kShellPolicy =
    "default-src 'none'; script-src wendral-artifact://localhost 'unsafe-eval'; style-src 'unsafe-inline'; img-src "
    "data: blob:; font-src data:; connect-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors "
    "wendral-app://localhost";
// Its img-src holds data: and blob: followed by the single rendition source taken from kAppPolicy.
const std::string kArtifactPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob: "
    "https://api.example.com/v2/attachment-renditions/; font-src data:; media-src data: blob:; connect-src 'none'; "
    "frame-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors wendral-app://localhost";
// The two variants differ in img-src alone: remote adds https:, which lets images load from any
// https host.
std::string email_policy(bool remote) {
  return std::string("default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src ") +
         (remote ? "data: blob: https:" : "data: blob:") +
         "; font-src data:; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'; "
         "frame-ancestors wendral-app://localhost";
}

// The registries are held by shared_ptr, so a view put after source() was called is still found
// through the source handed out earlier. The protocol adapter test relies on this.
struct Fixture {
  std::shared_ptr<McpAppRegistry> apps = std::make_shared<McpAppRegistry>();
  std::shared_ptr<EmailRegistry> emails = std::make_shared<EmailRegistry>();
  std::shared_ptr<ArtifactRegistry> artifacts = std::make_shared<ArtifactRegistry>();
  // Builds a new ViewSource on each call, so a test can change a field such as app_policy without
  // touching other sources; only the registries are shared.
  ViewSource source() const {
    ViewSource s;
    s.apps = apps;
    s.emails = emails;
    s.artifacts = artifacts;
    s.app_policy = kAppPolicy;
    s.app_origins = {kApp};
    s.version = "0.1.375";
    return s;
  }
};

std::string body(const ArtifactResponse& r) { return std::string(r.body.begin(), r.body.end()); }
std::string header(const ArtifactResponse& r, const char* name) {
  auto h = r.header(name);
  return h ? std::string(*h) : "<none>";
}
// Keeps the order of the answer, so comparing with a list checks order and duplicates as well as
// presence.
std::vector<std::string> names(const ArtifactResponse& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers) out.push_back(k);
  return out;
}

}  // namespace

// The same id goes into all three registries with a different body each, so a route that looked in
// the wrong registry would return the wrong text.
TEST(Scheme, EveryRouteWithItsHeadersAndPolicy) {
  Fixture f;
  f.apps->put(kId, McpAppView{"<p>app</p>", "default-src 'none'; frame-src 'none'"});
  f.emails->put(kId, EmailView{"<p>mail</p>", true});
  f.artifacts->put(kId, ArtifactView{"<p>artifact</p>"});
  const auto src = f.source();
  const std::vector<std::string> view_headers = {"Content-Type", "Content-Security-Policy", "X-Content-Type-Options",
                                                 "Cache-Control"};
  // The list for e-mails and artifacts. It differs from view_headers by Referrer-Policy, which
  // comes before Cache-Control.
  const std::vector<std::string> private_headers = {"Content-Type", "Content-Security-Policy",
                                                    "X-Content-Type-Options", "Referrer-Policy", "Cache-Control"};
  struct Case {
    std::string uri;
    int status;
    std::string type, policy, cache, body;
    std::vector<std::string> headers;
  };
  const std::string page = shell_index_html("0.1.375");
  // The artifact row shows that query and fragment play no part in routing. An empty path, "/" and
  // "/index.html" give the same page. The script row asks for v=9.9 while the source has version
  // 0.1.375 and still gets 200: the version in the query is not checked, it only makes the URL
  // differ per version, which is what allows the immutable year-long caching.
  const Case cases[] = {
      {"wendral-artifact://localhost/app/" + kId, 200, "text/html; charset=utf-8",
       "default-src 'none'; frame-src 'none'", "no-store", "<p>app</p>", view_headers},
      {"wendral-artifact://localhost/email/" + kId, 200, "text/html; charset=utf-8", email_policy(true), "no-store",
       "<p>mail</p>", private_headers},
      {"wendral-artifact://localhost/artifact/" + kId + "?x=1#f", 200, "text/html; charset=utf-8", kArtifactPolicy,
       "no-store", "<p>artifact</p>", private_headers},
      {"wendral-artifact://localhost/", 200, "text/html; charset=utf-8", kShellPolicy, "no-store", page, view_headers},
      {"wendral-artifact://localhost", 200, "text/html; charset=utf-8", kShellPolicy, "no-store", page, view_headers},
      {"wendral-artifact://localhost/index.html", 200, "text/html; charset=utf-8", kShellPolicy, "no-store", page,
       view_headers},
      {"wendral-artifact://localhost/shell.js?v=9.9", 200, "text/javascript; charset=utf-8", kShellPolicy,
       "public, max-age=31536000, immutable", std::string(shell_script()), view_headers},
  };
  for (const auto& c : cases) {
    auto r = handle_artifact_request(src, "GET", c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(names(r), c.headers) << c.uri;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.uri;
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy) << c.uri;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << c.uri;
    EXPECT_EQ(header(r, "Cache-Control"), c.cache) << c.uri;
    // Five names means private_headers, the only list here with Referrer-Policy; for the other
    // rows the comparison of names already proves it absent.
    if (c.headers.size() == 5) {
      EXPECT_EQ(header(r, "Referrer-Policy"), "no-referrer") << c.uri;
    }
    EXPECT_EQ(body(r), c.body) << c.uri;

    // HEAD: the same answer without a body.
    auto h = handle_artifact_request(src, "HEAD", c.uri);
    EXPECT_EQ(h.status, r.status) << c.uri;
    // Compares names, values and order with the GET answer, so a header added for one method alone
    // fails.
    EXPECT_EQ(h.headers, r.headers) << c.uri;
    EXPECT_TRUE(h.body.empty()) << c.uri;
  }
}

// A well-formed e-mail or artifact path keeps its route's policy even when the view is missing. A
// missing app gets the shell policy, because an app's own policy is stored with its view.
// Malformed ids and unknown paths fall back to the shell policy too.
TEST(Scheme, MissingViewsAndOtherPathsAnswer404WithTheirRoutesPolicy) {
  Fixture f;
  f.emails->put(kOther, EmailView{"<p>remote images</p>", true});
  const auto src = f.source();
  struct Case {
    std::string path;
    std::string policy;
  };
  // Paths are matched byte for byte: "%69" is not decoded to "i", a trailing slash is not dropped,
  // and kId.substr(1) has 31 digits, one too few for an id.
  const Case cases[] = {
      {"/app/" + kId, kShellPolicy},
      {"/email/" + kId, email_policy(false)},  // even though another e-mail allows remote images
      {"/artifact/" + kId, kArtifactPolicy},
      {"/app/0123456789ABCDEF0123456789abcdef", kShellPolicy},  // an uppercase digit
      {"/app/" + kId + "/", kShellPolicy},
      {"/app/" + kId.substr(1), kShellPolicy},
      {"/artifact/", kShellPolicy},
      {"/index.htm", kShellPolicy},
      {"/%69ndex.html", kShellPolicy},
      {"/shell.js/", kShellPolicy},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      auto r = handle_artifact_request(src, method, "wendral-artifact://localhost" + c.path);
      EXPECT_EQ(r.status, 404) << c.path;
      // A 404 carries no Cache-Control and no Referrer-Policy, unlike the 200 answers of the same
      // routes.
      EXPECT_EQ(names(r), (std::vector<std::string>{"Content-Type", "Content-Security-Policy", "X-Content-Type-Options"}))
          << c.path;
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8") << c.path;
      EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy) << c.path;
      EXPECT_TRUE(r.body.empty()) << c.path;
    }
  }
  // A source without registries finds no view.
  auto none = handle_artifact_request(ViewSource{}, "GET", "wendral-artifact://localhost/artifact/" + kId);
  EXPECT_EQ(none.status, 404);
}

// The method is judged before the path: "/nowhere" gives 405 rather than 404, and the stored
// artifact answers with the shell policy instead of its own. Method names are case-sensitive, so
// "get" is refused.
TEST(Scheme, OnlyGetAndHeadAreServed) {
  Fixture f;
  f.artifacts->put(kId, ArtifactView{"<p>a</p>"});
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get", "PATCH"}) {
    // The literals are wrapped in std::string because a braced list in a range-for needs elements
    // of one type, and the middle one is already a std::string.
    for (const std::string& path : {std::string("/"), "/artifact/" + kId, std::string("/nowhere")}) {
      auto r = handle_artifact_request(f.source(), method, "wendral-artifact://localhost" + path);
      EXPECT_EQ(r.status, 405) << method << " " << path;
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(header(r, "Content-Security-Policy"), kShellPolicy);
      EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
      EXPECT_TRUE(r.body.empty());
    }
  }
}

// An app's policy is sent as a header value as it was stored. If it holds CR, LF, NUL or DEL, the
// whole answer is replaced by a status without headers or body, so the document is never sent
// without its policy.
TEST(Scheme, AHeaderThatCannotBeSentGivesABare500) {
  Fixture f;
  // The NUL case passes its length, 3, since the constructor from a plain literal would stop at
  // the NUL and leave "a", a value that can be sent.
  for (const std::string& csp : {std::string("default-src 'none'\r\nSet-Cookie: a=b"), std::string("a\nb"),
                                 std::string("a\0b", 3), std::string("a\x7f")}) {
    // Each put replaces the view stored before under the same id; the 200 expected after the loop
    // depends on that.
    f.apps->put(kId, McpAppView{"<p>x</p>", csp});
    auto r = handle_artifact_request(f.source(), "GET", "wendral-artifact://localhost/app/" + kId);
    EXPECT_EQ(r.status, 500) << csp;
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }
  // A tab and bytes above 0x7F, here the two UTF-8 bytes C3 A9, are accepted in a header value.
  f.apps->put(kId, McpAppView{"<p>x</p>", "default-src 'none';\tscript-src 'self' \xC3\xA9"});
  EXPECT_EQ(handle_artifact_request(f.source(), "GET", "wendral-artifact://localhost/app/" + kId).status, 200);
  // The plain error answer with a broken policy is bare too.
  auto bare = plain_error_response(404, "x\r\ny");
  // The status given by the caller stays 404; only the headers are dropped, and it does not turn
  // into a 500.
  EXPECT_EQ(bare.status, 404);
  EXPECT_TRUE(bare.headers.empty());
}

// The artifact policy takes its image hosts from the first img-src directive of the app policy,
// keeping only rendition sources and their order.
TEST(Scheme, ImageSourcesOfArtifactsComeFromTheRenditionPath) {
  struct Case {
    // Empty stands for a source without an app policy, which leaves data: and blob: as the only
    // image sources.
    std::optional<std::string> app_policy;
    std::string img;
  };
  // Each expected text ends in ";", so a source too many fails as well as one too few. In the last
  // row the leading space is skipped, a.example and b.example are kept in order, and c.example is
  // left out because it stands in a second img-src directive.
  const Case cases[] = {
      {kAppPolicy, "img-src data: blob: https://api.example.com/v2/attachment-renditions/;"},
      {std::nullopt, "img-src data: blob:;"},
      {"default-src 'self'", "img-src data: blob:;"},
      {"IMG-SRC https://a.example/v2/attachment-renditions/", "img-src data: blob:;"},  // lowercase only
      {" img-src https://a.example/v2/attachment-renditions/ https://b.example/v2/attachment-renditions/ ; "
       "img-src https://c.example/v2/attachment-renditions/",
       "img-src data: blob: https://a.example/v2/attachment-renditions/ https://b.example/v2/attachment-renditions/;"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.artifacts->put(kId, ArtifactView{"x"});
    auto src = f.source();
    src.app_policy = c.app_policy;
    auto r = handle_artifact_request(src, "GET", "wendral-artifact://localhost/artifact/" + kId);
    EXPECT_NE(header(r, "Content-Security-Policy").find(c.img), std::string::npos)
        << c.app_policy.value_or("<none>") << "\n" << header(r, "Content-Security-Policy");
  }
  struct S {
    const char* source;
    bool ok;
  };
  const S sources[] = {
      {"https://a/v2/attachment-renditions/", true},
      {"https:/v2/attachment-renditions/", false},  // 25 bytes
      {"http://a.example/v2/attachment-renditions/", false},
      {"https://a.example/v2/attachment-renditions", false},
      {"https://a.example/v2/favicons/", false},
  };
  for (const auto& s : sources) EXPECT_EQ(is_rendition_source(s.source), s.ok) << s.source;
}

// The version in the script's URL makes a new version fetch a new URL, which matters because the
// script is served as immutable.
TEST(Scheme, ShellPageNamesTheVersionedScript) {
  const std::string page = shell_index_html("0.1.375");
  EXPECT_NE(page.find("src=\"./shell.js?v=0.1.375\""), std::string::npos);
  // The closing quote right after "shell.js" makes this match the unversioned reference only,
  // which must be gone from the page.
  EXPECT_EQ(page.find("src=\"./shell.js\""), std::string::npos);
  EXPECT_NE(page.find("<title>Wendral view</title>"), std::string::npos);
  EXPECT_NE(page.find("id=\"root\""), std::string::npos);
  // No inline script: the shell policy allows scripts of the view origin only.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// The page and script served are the view shell build's bytes, whole.
TEST(Scheme, ShellTextsAreTheBuiltBundle) {
  auto read = [](const char* path) {
    // Binary mode keeps line endings as they are on disk, so the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  };
  const std::string js = read(WENDRAL_VIEWS_SHELL_JS);
  // A file that cannot be opened reads as an empty string, so this stops the test before it
  // compares against nothing.
  ASSERT_FALSE(js.empty());
  EXPECT_EQ(std::string(shell_script()), js);
  std::string page = read(WENDRAL_VIEWS_SHELL_PAGE);
  const std::string ref = "src=\"./shell.js\"";
  // Must stop the test when the reference is absent, since replace() throws when given npos as its
  // position.
  ASSERT_NE(page.find(ref), std::string::npos);
  page.replace(page.find(ref), ref.size(), "src=\"./shell.js?v=9.8.7\"");
  EXPECT_EQ(shell_index_html("9.8.7"), page);
}

// The adapter turns an ArtifactResponse into the platform's SchemeResponse, moving Content-Type
// out of the header list into a field of its own.
TEST(Scheme, ProtocolAdapterHandsTheAnswerToTheResponder) {
  Fixture f;
  f.artifacts->put(kId, ArtifactView{"<p>a</p>"});
  auto handler = artifact_protocol(std::make_shared<ViewSource>(f.source()));
  // The responder writes to locals of this lambda through references, so the handler has to answer
  // before it returns; the check of answered right after the call holds it to that.
  auto call = [&](std::string method, std::string uri) {
    platform::SchemeResponse got;
    bool answered = false;
    platform::SchemeRequest req;
    req.method = std::move(method);
    req.uri = std::move(uri);
    handler(req, platform::SchemeResponder([&](platform::SchemeResponse r) {
              got = std::move(r);
              answered = true;
            }));
    EXPECT_TRUE(answered);
    return got;
  };
  auto ok = call("GET", "wendral-artifact://localhost/artifact/" + kId);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "<p>a</p>");
  // Four is the five private headers less Content-Type. The assertion also guards the indexing
  // below.
  ASSERT_EQ(ok.headers.size(), 4u);  // Content-Type travels as the content type
  EXPECT_EQ(ok.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(ok.headers[0].second, kArtifactPolicy);

  // Put after the handler was made: the handler sees it because its source shares the registry.
  f.apps->put(kId, McpAppView{"x", "a\r\nb"});
  auto bare = call("GET", "wendral-artifact://localhost/app/" + kId);
  EXPECT_EQ(bare.status, 500);
  // With no Content-Type header in the bare answer there is nothing to move, so the field stays
  // empty.
  EXPECT_TRUE(bare.content_type.empty());
  EXPECT_TRUE(bare.headers.empty());
}

// The origins are written into the script as a JSON array, so quotes inside an origin are escaped
// and cannot end the string early. An empty list gives "[]".
TEST(Scheme, GuardScriptCarriesTheAppOrigins) {
  EXPECT_EQ(app_origins(), std::vector<std::string>{kApp});
  EXPECT_EQ(origins_json(app_origins()), "[\"wendral-app://localhost\"]");
  EXPECT_EQ(origins_json({}), "[]");
  EXPECT_EQ(origins_json({"a\"b"}), "[\"a\\\"b\"]");
  auto plugin = ipc_guard_plugin(app_origins());
  EXPECT_EQ(plugin.name, "wendral-artifact-guard");
  ASSERT_EQ(plugin.scripts.size(), 1u);
  EXPECT_NE(plugin.scripts[0].find("var origins = [\"wendral-app://localhost\"];"), std::string::npos);
  // The placeholder must be gone entirely, not just replaced at its first place.
  EXPECT_EQ(plugin.scripts[0].find("__WENDRAL_APP_ORIGINS__"), std::string::npos);
  // The plugin consists of its script alone and registers no handler.
  EXPECT_FALSE(plugin.handler);
}
