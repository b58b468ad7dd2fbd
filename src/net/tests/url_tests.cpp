// URL parser against the web-platform-tests data, plus the failure texts and
// the authority forms the HTTP layer depends on.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/url.hpp"

using wendral::net::parse_url;
using wendral::net::Url;

namespace {

// A missing or unreadable file leaves the text empty, and parsing that throws, so the test fails
// instead of running no cases.
nlohmann::json load_wpt() {
  std::ifstream f(WENDRAL_NET_TESTDATA "/urltestdata.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(ss.str());
}

// No port gives empty text, which stays distinct from an explicit port 0.
std::string port_text(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }

}  // namespace

TEST(UrlWpt, EveryCaseOfTheSuite) {
  auto data = load_wpt();
  ASSERT_TRUE(data.is_array());
  int run = 0;
  // Differences are collected rather than asserted one by one, so a single run lists them all.
  std::vector<std::string> mismatches;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto& t = data[i];
    if (!t.is_object()) continue;  // comment lines
    ++run;
    const std::string input = t["input"];
    wendral::net::UrlParse r;
    // The const lookup does not check for a missing key, so every case object must carry "base",
    // with null for none.
    if (t["base"].is_null()) {
      r = parse_url(input);
    } else {
      r = parse_url(input, std::string(t["base"]));
    }
    const bool want_fail = t.value("failure", false);
    std::string where = "#" + std::to_string(i) + " " + nlohmann::json(input).dump() + " base " +
                        t["base"].dump();
    // An expected failure has no URL fields to compare, so the case ends here whether or not the
    // parser rejected it.
    if (want_fail) {
      if (r) mismatches.push_back(where + ": parsed as " + r->href() + ", expected failure");
      continue;
    }
    if (!r) {
      mismatches.push_back(where + ": failed (" + r.error() + "), expected " +
                           std::string(t["href"]));
      continue;
    }
    const Url& u = *r;
    // Skips a field that the case does not list, so an absent expectation is never counted as a
    // mismatch.
    auto check = [&](const char* field, const std::string& got) {
      if (!t.contains(field)) return;
      if (got != t[field].get<std::string>())
        mismatches.push_back(where + ": " + field + " " + nlohmann::json(got).dump() +
                             " != " + t[field].dump());
    };
    check("href", u.href());
    check("origin", u.origin());
    check("protocol", u.protocol());
    check("username", u.username);
    check("password", u.password);
    check("host", u.host_and_port());
    check("hostname", u.hostname());
    check("port", port_text(u));
    check("pathname", u.pathname());
    check("search", u.search());
    check("hash", u.hash());
  }
  // Without a floor, an empty or heavily shortened data file would pass with nothing compared.
  EXPECT_GT(run, 800);
  std::string all;
  for (auto& m : mismatches) all += m + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << run << " cases differ:\n"
                                  << all;
}

TEST(UrlParse, FailureDescriptions) {
  // The texts are matched exactly. Port 65536 is one past the 16-bit range and "8a" is not a
  // number, yet both give the same text; "user@" has credentials but still no host.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"/relative", "relative URL without a base"},
      {"https://host:65536/", "invalid port number"},
      {"https://host:8a/", "invalid port number"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://a<b/", "invalid domain character"},
      {"https://xn--a.example/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto r = parse_url(c.input);
    EXPECT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// What the HTTP layer relies on: the host that a check sees is the host the
// serialised form names, whatever tricks the authority holds.
TEST(UrlParse, AuthorityTricksResolveToOneHost) {
  // In special schemes a backslash acts as a slash, so in the first row the host ends before the
  // '@' and the rest becomes path. A '#' ends the authority in the same way, whereas in the third
  // row the text before '@' is only a username. In "0x7f.1" the hex part is 127 and the last part
  // fills the remaining three bytes, giving 127.0.0.1. The "b\xC3\xBC" literal is split because
  // the following 'c' would be read as another hex digit.
  struct Case {
    const char* input;
    const char* host;
    const char* href;
  } cases[] = {
      {"https://api.allowed.test\\@evil.test/v2/x", "api.allowed.test",
       "https://api.allowed.test/@evil.test/v2/x"},
      {"https://evil.test#@api.allowed.test/", "evil.test", "https://evil.test/#@api.allowed.test/"},
      {"https://api.allowed.test@evil.test/", "evil.test", "https://api.allowed.test@evil.test/"},
      {"HTTPS://API.Allowed.TEST:443/a/../b", "api.allowed.test", "https://api.allowed.test/b"},
      {"https://b\xC3\xBC" "cher.example/", "xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
      {"https://0x7f.1/", "127.0.0.1", "https://127.0.0.1/"},
      {"https://api.allowed.test\t\n/", "api.allowed.test", "https://api.allowed.test/"},
  };
  for (const auto& c : cases) {
    auto r = parse_url(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error();
    EXPECT_EQ(r->host, c.host) << c.input;
    EXPECT_EQ(r->href(), c.href) << c.input;
  }
  auto creds = parse_url("https://a:b@h.test/");
  ASSERT_TRUE(creds);
  EXPECT_TRUE(creds->has_credentials());
  // Only the fragment is dropped: credentials stay here, and the query stays in the next check.
  EXPECT_EQ(creds->href_without_fragment(), "https://a:b@h.test/");
  EXPECT_EQ(parse_url("https://h.test:8443/p?q#f")->href_without_fragment(),
            "https://h.test:8443/p?q");
}

// Generated inputs compared with Node's URL. Node 20 follows older rules than
// the suite above in a few places, which are left out here: it keeps '^' in
// paths and spaces before '?' in opaque paths, resolves relative input against
// an opaque-path base such as "about:blank" (the standard fails), and drops
// the empty segment that ".." leaves at the end of a non-special path; and
// in file paths it takes a first segment like "a:b" for a drive letter, which
// ".." then does not remove.
TEST(UrlParse, AgreesWithNodeOnGeneratedInputs) {
  const std::vector<std::string> schemes = {"http:", "https:", "file:", "foo:", "ws:", "HTTP:",
                                            "", "mailto:", "ftp:", "wss:"};
  const std::vector<std::string> slashes = {"//", "/", "\\\\", "///", "", "/\\"};
  // The empty string is listed twice to double its weight, here 2 in 8, so that plainer URLs come
  // up more often. Ports, queries and fragments do the same.
  const std::vector<std::string> users = {"", "", "user@", "u:p@", "a@b@", ":@", "%41@",
                                          "u\\@"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com", "127.0.0.1", "0x7f.1", "1.2.3", "[::1]", "[1:2::3]",
      "xn--nxasmq6b", "b\xC3\xBC" "cher.de", "a..b", "%41.com", "ex ample", "exa\tmple",
      "1.2.3.4.5", "999999999", "[::ffff:1.2.3.4]", "", "fa\xC3\x9F.de", "0", "%zz", "a.b.",
      "4294967296", "0x100000000", "[0:0:0:0:0:0:0:1]", "h%00st", "\xEF\xBC\xA1.com"};
  const std::vector<std::string> ports = {"", "", ":80", ":443", ":0", ":65536", ":8080", ":",
                                          ":1a", ":00021"};
  const std::vector<std::string> paths = {"", "/", "/a/b", "/./a/../b", "/%2e%2E/c", "/a b",
                                          "/\xC3\xBC", "\\x\\y", "/c|/d", "/..", "/a/./",
                                          "/{x}", "/C:/x/../..", "a/b"};
  const std::vector<std::string> queries = {"", "", "?", "?a=b", "?'q'", "?a b", "?\xC3\xBC",
                                            "?<>"};
  const std::vector<std::string> frags = {"", "", "#", "#f", "#a b", "#`x`", "#\xC3\xBC"};
  // None of these bases has an opaque path and no list contains '^', so those two differences
  // cannot arise and need no filter below.
  const std::vector<const char*> bases = {nullptr, "http://example.org/foo/bar",
                                          "file:///C:/a/b", "foo://h/p/q"};
  std::mt19937 rng(20261215);
  auto pick = [&](const auto& v) -> const auto& { return v[rng() % v.size()]; };
  nlohmann::json cases = nlohmann::json::array();
  for (int i = 0; i < 3000; ++i) {
    std::string in = pick(schemes) + pick(slashes) + pick(users) + pick(hosts) + pick(ports) +
                     pick(paths) + pick(queries) + pick(frags);
    const char* base = pick(bases);
    cases.push_back({in, base ? nlohmann::json(base) : nlohmann::json(nullptr)});
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("wendral-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, so the whole file is on disk before node opens it.
    std::ofstream f(dir / "cases.json");
    f << cases.dump();
  }
  std::string cmd = "node " WENDRAL_NET_TESTS "/url_oracle.mjs " + (dir / "cases.json").string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[65536];
  while (std::size_t k = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, k);
  ASSERT_EQ(::pclose(pipe), 0) << "node failed";
  std::filesystem::remove_all(dir);
  auto node = nlohmann::json::parse(out);
  // Results are paired with cases by index, and a null entry stands for a URL that node rejected.
  ASSERT_EQ(node.size(), cases.size());
  int compared = 0, failures = 0;
  std::vector<std::string> diffs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string in = cases[i][0];
    auto r = cases[i][1].is_null() ? parse_url(in) : parse_url(in, std::string(cases[i][1]));
    // Wider than the known difference: any space in the input skips the case once the result has
    // an opaque path. Rejected inputs are still compared.
    if (r && r->opaque_path && in.find(' ') != std::string::npos) continue;
    if (r && (!r->is_special() || r->scheme == "file") &&
        in.find("..") != std::string::npos)
      continue;
    ++compared;
    std::string ours = r ? r->href() : "<failure: " + r.error() + ">";
    std::string theirs = node[i].is_null() ? "<failure>" : std::string(node[i]);
    if (!r) ++failures;
    // Two failures count as agreement whatever our error text says, since node's side gives no
    // reason.
    bool same = r ? (!node[i].is_null() && ours == theirs) : node[i].is_null();
    if (!same)
      diffs.push_back(nlohmann::json(in).dump() + " base " + cases[i][1].dump() + ": ours " +
                      ours + ", node " + theirs);
  }
  // Of 3000 cases, fewer than 500 may be skipped, so the filters cannot quietly grow to hide real
  // differences.
  EXPECT_GT(compared, 2500);
  EXPECT_GT(failures, 100);  // the generator reaches failure paths too
  std::string all;
  for (std::size_t i = 0; i < diffs.size() && i < 40; ++i) all += diffs[i] + "\n";
  EXPECT_TRUE(diffs.empty()) << diffs.size() << " differ:\n" << all;
}

// Random bytes (deterministic seed) from an alphabet rich in URL syntax: the
// parser never crashes, and whatever it accepts parses again to the same
// href (serialising is a fixed point).
TEST(UrlParse, RandomInputsRoundTrip) {
  const std::string alphabet = "aZ09:/\\?#@[].%-+_~!$&'()*,;= \t\n\x01\x7f<>^`{|}\"xn.1";
  const std::vector<std::string> starts = {"http://", "https://", "file:", "foo:", "foo://",
                                           "", "//", "ws:/"};
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string in = starts[rng() % starts.size()];
    int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) {
      // About one character in 16 is a byte from 0x80 to 0xFF, drawn alone, so it seldom forms
      // valid UTF-8.
      if (rng() % 16 == 0) in += static_cast<char>(0x80 + rng() % 0x80);  // stray UTF-8
      else in += alphabet[rng() % alphabet.size()];
    }
    // Starts without a scheme need a base to be accepted. Here it is passed as a parsed Url, not
    // as text as in the tests above.
    auto base = parse_url("http://example.org/a/b?c#d");
    auto r = parse_url(in, &*base);
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << in;
      continue;
    }
    ++accepted;
    // No base is given this time: an accepted URL must serialise to an absolute one that stands by
    // itself.
    auto again = parse_url(r->href());
    ASSERT_TRUE(again) << nlohmann::json(in).dump() << " -> " << r->href() << ": "
                       << again.error();
    EXPECT_EQ(again->href(), r->href()) << nlohmann::json(in).dump();
  }
  // At least a quarter of the inputs must get through, or the round trip would hardly be tested.
  EXPECT_GT(accepted, 5000);
}
