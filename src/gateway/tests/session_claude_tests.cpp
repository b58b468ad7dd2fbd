// Tests of the session store and of the Claude sign-in against a loopback token endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway/claude_auth.hpp"
#include "gateway/session.hpp"
#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/run.hpp"
#include "gateway/tests/temp_dir.hpp"

using namespace wendral;
using namespace wendral::gateway;
using namespace wendral::gateway::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
using gateway::Result;
// One installation: a data folder and a machine id, no keyring.
struct Install {
  // Declared before data, whose initializer reads dir.path; members are initialized in declaration
  // order.
  TempDir dir{"wendral-session"};
  // The fixture only names this folder and never makes it, so the first persist must succeed
  // without it being there.
  fs::path data = dir.path / "data" / "ai.wendral.desktop";
  std::shared_ptr<StoreKeyProvider> keys;
  Install() {
    // The temporary stream closes at the end of this statement, so the id is on disk before any
    // key provider looks for it.
    std::ofstream(dir.path / "machine-id") << "machine-1\n";
    StoreKeySources s;
    s.machine_id_files = {dir.path / "machine-id"};
    keys = std::make_shared<StoreKeyProvider>(s);
  }
  // A fresh state as a new process would build it.
  std::unique_ptr<GatewayState> process() const {
    // Each call builds a new config and a new key provider, so two states share nothing but what
    // is on disk: the session file and the machine id. That is what lets a test play a restart, or
    // a changed machine, by calling this again.
    GatewayConfig c;
    c.data_dir = data;
    c.keys = std::make_shared<StoreKeyProvider>(StoreKeySources{{dir.path / "machine-id"}, nullptr});
    return std::make_unique<GatewayState>(c);
  }
  fs::path file() const { return data / "session.bin"; }
};

// Flattens a result to one string, so a check compares value and failure alike: a stored null
// gives "null", a refusal gives "error " followed by the error's JSON. A mismatch then prints the
// whole error.
std::string out(const StoreResult<Json>& r) { return r ? r.value().dump() : "error " + r.error().to_json().dump(); }
}  // namespace

// Each block is one process lifetime. The state is destroyed at the closing brace, so the next
// block can learn the tokens only from the file.
TEST(SessionStore, PersistRestoreClearAcrossRestarts) {
  Install inst;
  {
    auto s = inst.process();
    EXPECT_EQ(out(run(auth_token_restore(*s))), "false") << "no file yet";
    EXPECT_EQ(out(run(auth_token_persist(*s, "bearer-1", std::string("refresh-1")))), "null");
    struct stat st {};
    ASSERT_EQ(::stat(inst.file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The stored file is exactly 28 bytes longer than the plaintext, so a change in the stored
    // layout shows up here.
    EXPECT_EQ(fs::file_size(inst.file()), session_plaintext("bearer-1", "refresh-1").size() + 28);
  }
  {
    auto s = inst.process();
    // Building a state does not read the file; the token appears only after auth_token_restore.
    EXPECT_EQ(auth_status(*s).dump(), R"({"hasToken":false})");
    EXPECT_EQ(out(run(auth_token_restore(*s))), "true");
    EXPECT_EQ(s->bearer_token(), "bearer-1");
    EXPECT_EQ(auth_refresh_token_get(*s), Json("refresh-1"));
    // Null keeps the refresh token held in memory, and writes it.
    EXPECT_EQ(out(run(auth_token_persist(*s, "bearer-2", std::nullopt))), "null");
  }
  {
    // This third lifetime proves that the null refresh token given above was written as
    // "refresh-1", not as absent.
    auto s = inst.process();
    ASSERT_EQ(out(run(auth_token_restore(*s))), "true");
    EXPECT_EQ(s->bearer_token(), "bearer-2");
    EXPECT_EQ(auth_refresh_token_get(*s), Json("refresh-1"));
    int vault_cleared = 0;
    // The hook counts sign-outs. It must run once for each clear, including the second one below,
    // which finds no file to remove.
    s->sign_out_hooks().add([&] { ++vault_cleared; });
    EXPECT_EQ(out(run(auth_token_clear(*s))), "null");
    EXPECT_EQ(vault_cleared, 1);
    EXPECT_EQ(auth_status(*s).dump(), R"({"hasToken":false})");
    EXPECT_EQ(auth_refresh_token_get(*s), Json(nullptr));
    EXPECT_FALSE(fs::exists(inst.file()));
    EXPECT_EQ(out(run(auth_token_clear(*s))), "null") << "no file is fine";
    EXPECT_EQ(vault_cleared, 2);
  }
  auto s = inst.process();
  EXPECT_EQ(out(run(auth_token_restore(*s))), "false");
}

TEST(SessionStore, PlaintextFormEdgeCases) {
  // Without a refresh token the text still ends in a newline after the bearer.
  EXPECT_EQ(session_plaintext("T", std::nullopt), "wendral:session:v2\nT\n");
  // The first line must be the exact v2 header with its newline; the bearer runs to the next
  // newline and the refresh token is all the rest. So "T\nR\nmore" gives "T" and "R\nmore", while
  // an empty rest, as in "T\n", reads back as no refresh token. A header with nothing after it
  // still parses, with an empty bearer.
  struct Case {
    std::string plain;
    std::optional<std::string> bearer, refresh;
    bool parses;
  } cases[] = {
      {"wendral:session:v2\nT\n", "T", std::nullopt, true},
      {"wendral:session:v2\n", "", std::nullopt, true},
      {"wendral:session:v2", std::nullopt, std::nullopt, false},
      {"wendral:session:v2\nT\nR\nmore", "T", "R\nmore", true},
      {"wendral:session:v1\nT\n", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto t = parse_session_plaintext(c.plain);
    // An assertion rather than an expectation, since the lines below read through t. For refused
    // texts there is nothing further to compare.
    ASSERT_EQ(t.has_value(), c.parses) << c.plain;
    if (!t) continue;
    EXPECT_EQ(t->bearer, c.bearer);
    EXPECT_EQ(t->refresh, c.refresh);
  }
}

// A restore that cannot open the file answers false instead of an error, keeps the token already
// in memory and leaves the file in place.
TEST(SessionStore, DamagedFilesRestoreNothingAndStay) {
  Install inst;
  auto s = inst.process();
  ASSERT_EQ(out(run(auth_token_persist(*s, "T", std::nullopt))), "null");
  std::string good;
  {
    std::ifstream in(inst.file(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Opening truncates the old content and the temporary closes at once, so the next process sees
  // exactly these bytes.
  auto write = [&](const std::string& bytes) { std::ofstream(inst.file(), std::ios::binary) << bytes; };
  std::string flipped = good;
  // Changes a single bit in the middle and keeps the length, so the damage cannot be noticed by
  // size.
  flipped[flipped.size() / 2] ^= 0x20;
  // Four kinds of damage: one changed bit, the last byte cut off, only the first 20 bytes left,
  // and an empty file.
  for (const std::string& bad : {flipped, good.substr(0, good.size() - 1), good.substr(0, 20), std::string()}) {
    write(bad);
    auto p = inst.process();
    // A token set beforehand makes it visible if a failed restore overwrites or drops it.
    ASSERT_TRUE(gateway_set_auth(*p, "earlier"));
    EXPECT_EQ(out(run(auth_token_restore(*p))), "false");
    EXPECT_EQ(p->bearer_token(), "earlier") << "memory untouched";
    EXPECT_TRUE(fs::exists(inst.file())) << "the file stays";
  }
  // Another machine's file does not open.
  write(good);
  // The intact bytes are back in place, so the machine id is the only thing that differs from the
  // process that wrote them.
  std::ofstream(inst.dir.path / "machine-id") << "machine-2\n";
  auto other = inst.process();
  EXPECT_EQ(out(run(auth_token_restore(*other))), "false");
}

TEST(SessionStore, RefusalsAndUnavailableStore) {
  Install inst;
  auto s = inst.process();
  // Line feed, carriage return and NUL are refused. A line feed inside the bearer would end it
  // early in the line-based plaintext. The length 2 keeps the NUL, which a plain C string would
  // lose.
  for (const std::string& bad : {std::string("a\nb"), std::string("a\r"), std::string("a\0", 2)}) {
    auto r = run(auth_token_persist(*s, bad, std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TokenStoreError::Kind::other);
    EXPECT_FALSE(s->bearer_token()) << "nothing set";
  }
  // The refresh token is held to a check of its own: here the bearer is fine and the call still
  // fails.
  EXPECT_FALSE(run(auth_token_persist(*s, "ok", std::string("r\nx"))));

  GatewayConfig c;  // no data folder, no machine id
  // The id file does not exist and the second source is null, so this provider has nothing to make
  // a key from.
  c.keys = std::make_shared<StoreKeyProvider>(StoreKeySources{{inst.dir.path / "missing-id"}, nullptr});
  GatewayState nowhere(c);
  EXPECT_EQ(out(run(auth_token_persist(nowhere, "T", std::nullopt))),
            R"(error {"kind":"unavailable","message":"unknown path"})");
  EXPECT_EQ(auth_status(nowhere).dump(), R"({"hasToken":true})") << "memory is set first";
  // Now there is a folder but still no key, which separates the two reasons for an unavailable
  // store.
  c.data_dir = inst.dir.path / "d2";
  GatewayState no_key(c);
  auto r = run(auth_token_persist(no_key, "T", std::string("")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TokenStoreError::Kind::unavailable);
  // Memory keeps an empty refresh token as an empty string, distinct from null, even though the
  // write failed.
  EXPECT_EQ(auth_refresh_token_get(no_key), Json(""));
}

// Each round races five persists against one clear on the same state, then checks that file and
// memory tell the same story. Any interleaving is allowed; a file that disagrees with memory is
// not.
TEST(SessionStore, ClearThatAnsweredIsNeverUndoneByAPersist) {
  Install inst;
  auto s = inst.process();
  // Persists and clears race; afterwards memory and file must agree, and a
  // clear issued after a persist answered wins.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> go{0};
    std::thread persister([&] {
      // Both threads spin until go is set, so they start as close together as possible and the
      // calls really overlap.
      while (go.load() == 0) {
      }
      // The answers are ignored because the order is open; only the state left at the end counts.
      for (int i = 0; i < 5; ++i) (void)run(auth_token_persist(*s, "T" + std::to_string(i), std::nullopt));
    });
    std::thread clearer([&] {
      while (go.load() == 0) {
      }
      (void)run(auth_token_clear(*s));
    });
    go = 1;
    persister.join();
    clearer.join();
    // Both threads are joined, so nothing writes any more. A fresh state reads the file alone, and
    // s still holds the memory side.
    auto p = inst.process();
    bool restored = run(auth_token_restore(*p)).value().get<bool>();
    EXPECT_EQ(restored, s->bearer_token().has_value()) << "round " << round;
    if (restored) {
      EXPECT_EQ(p->bearer_token(), s->bearer_token());
    }
    // This clear starts after all persists have answered, so no token may come back from the file.
    ASSERT_EQ(out(run(auth_token_clear(*s))), "null");
    auto after = inst.process();
    EXPECT_EQ(out(run(auth_token_restore(*after))), "false") << "a clear that answered stays";
  }
  // No temporary file may be left behind by the racing writes.
  EXPECT_FALSE(fs::exists(inst.data / "session.bin.tmp"));
}

// ---- sign-in with Claude ----------------------------------------------------

namespace {
// Points the token exchange at the loopback server and records URLs instead of opening a browser.
// The callback keeps the raw pointer, so the vector must outlive the state; the tests declare it
// first.
GatewayConfig claude_config(const FakeCloud& token_server, std::vector<std::string>* opened) {
  GatewayConfig c;
  c.claude.token_url = token_server.origin() + "/v1/oauth/token";
  // Answers that there is no client id from the environment, so a variable on the test machine
  // cannot change the id expected below.
  c.claude_client_id_env = [] { return std::optional<std::string>(); };
  c.open_url = [opened](std::string url) -> rt::awaitable<std::optional<std::string>> {
    opened->push_back(url);
    co_return std::nullopt;
  };
  // No case here waits for it: long enough for a sanitizer build on a loaded machine.
  c.tuning.token_exchange_timeout = 5s;
  return c;
}

// Returns the raw value, still percent-encoded, or an empty string when the name is absent. The
// "=" in the search keeps code_challenge from matching code_challenge_method.
std::string query_value(const std::string& url, const std::string& name) {
  auto p = url.find("&" + name + "=");
  if (p == std::string::npos) p = url.find("?" + name + "=");
  if (p == std::string::npos) return {};
  // Skips the separator, the name and the "=": the name's length plus 2.
  p += name.size() + 2;
  // For the last parameter find gives npos; npos - p is then a huge count, which substr cuts at
  // the end of the string.
  return url.substr(p, url.find('&', p) - p);
}

std::string said(const SentenceResult& r) { return r ? r.value().dump() : "error: " + r.error(); }
}  // namespace

TEST(ClaudeSignIn, AuthorizationUrlAndPkceValues) {
  FakeCloud tokens([](const Received&, Conn& c) { c.json(200, R"({"access_token":"a"})"); });
  std::vector<std::string> opened;
  GatewayState s(claude_config(tokens, &opened));
  auto r = run(claude_auth_begin(s));
  ASSERT_TRUE(r) << r.error();
  std::string url = r.value().get<std::string>();
  ASSERT_EQ(opened, std::vector<std::string>{url});
  auto pending = pending_sign_in();
  ASSERT_TRUE(pending);
  std::string challenge = query_value(url, "code_challenge");
  // The challenge is taken out of the URL and put back here, so this line fixes the order and the
  // other values only. The next check ties the challenge to the verifier.
  EXPECT_EQ(url, "https://claude.ai/cai/oauth/authorize?code=true&client_id=5f0c3a1e-8d2b-4c7a-9e61-2b7d4f9a0c38"
                 "&response_type=code&redirect_uri=https%3A%2F%2Fplatform.claude.com%2Foauth%2Fcode%2Fcallback"
                 "&scope=user%3Ainference&code_challenge=" +
                     challenge + "&code_challenge_method=S256&state=" + pending->state);
  EXPECT_EQ(challenge, pkce_challenge(pending->verifier));
  for (const std::string& v : {pending->verifier, pending->state, challenge}) {
    // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters without
    // padding. The verifier and the state have the same length.
    EXPECT_EQ(v.size(), 43u);
    EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  }
  // Known answer (SHA-256 then base64url, computed with Python).
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9oLrBEGBz7lD9fIeFIwH4xEWQ"), "8QE4giB6yDdnfewbaYYU2Xl10qCh3Na16GMeE0MQrds");
}

TEST(ClaudeSignIn, CodeExchangeAgainstATokenEndpoint) {
  // The handler captures answer and status by reference, so each step below sets them before it
  // starts an exchange.
  std::string answer = R"({"access_token":"a"})";
  int status = 200;
  FakeCloud tokens([&](const Received& r, Conn& c) {
    // The code in the request body picks the special behaviours, so a table row can ask for them
    // by its code alone.
    if (r.body.find("\"code\":\"stall\"") != std::string::npos) {
      // Shorter than the 5 s exchange timeout, so the client meets a closed connection and not its
      // own deadline.
      c.stall(2s);
      return c.close();
    }
    if (r.body.find("\"code\":\"moved\"") != std::string::npos)
      return c.respond(307, {{"Location", "/elsewhere"}});
    c.respond(status, {{"Content-Type", "application/json"}}, answer);
  });
  std::vector<std::string> opened;
  GatewayState s(claude_config(tokens, &opened));
  // Starts a sign-in and returns a copy of the pending one, which stays usable after the exchange
  // has ended the original.
  auto begin = [&] {
    EXPECT_TRUE(run(claude_auth_begin(s)));
    return *pending_sign_in();
  };

  // The pending sign-in lives outside GatewayState, so one left by an earlier test would still be
  // here.
  set_pending_sign_in(std::nullopt);
  EXPECT_EQ(said(run(claude_auth_complete(s, "abc"))), "error: no sign-in in progress \u2014 start again");

  auto p = begin();
  // An empty code does not end the sign-in: the next call succeeds with the same state.
  EXPECT_EQ(said(run(claude_auth_complete(s, "  #" + p.state))),
            "error: that code looks empty \u2014 copy it again from the browser");
  // Blanks around the whole text and around "#" are dropped. With no expires_in the expiry is
  // null, and with no scope field the scopes fall back to user:inference.
  EXPECT_EQ(said(run(claude_auth_complete(s, " \n code-1 # " + p.state + " \n"))),
            R"({"access_token":"a","refresh_token":null,"expires_at":null,"scopes":["user:inference"]})");
  Received sent = tokens.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/oauth/token");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // The token endpoint gets neither a bearer nor the client capabilities header.
  EXPECT_FALSE(sent.header("authorization"));
  EXPECT_FALSE(sent.header("x-wendral-client-caps"));
  EXPECT_EQ(sent.body, R"({"client_id":"5f0c3a1e-8d2b-4c7a-9e61-2b7d4f9a0c38","code":"code-1","code_verifier":")" +
                           p.verifier +
                           R"(","expires_in":31536000,"grant_type":"authorization_code","redirect_uri":"https://platform.claude.com/oauth/code/callback","state":")" +
                           p.state + R"("})");
  // The success above used up the sign-in, so the same code cannot be sent twice.
  EXPECT_EQ(said(run(claude_auth_complete(s, "code-1#" + p.state))), "error: no sign-in in progress \u2014 start again");

  answer = R"({"access_token":"x","refresh_token":"r","expires_in":60,"scope":"","extra":1})";
  begin();
  // Taken before the exchange, so the expiry is at least before + 60; the upper bound leaves 2
  // seconds for the call and rounding.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The state is compared only when the pasted text carries one; a bare code is accepted.
  auto full = run(claude_auth_complete(s, "no-state-given"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full.value()["refresh_token"], "r");
  EXPECT_GE(full.value()["expires_at"].get<std::int64_t>(), before + 60);
  EXPECT_LE(full.value()["expires_at"].get<std::int64_t>(), before + 62);
  // An empty scope string gives an empty list, unlike a missing scope field.
  EXPECT_EQ(full.value()["scopes"], Json::array());

  // Scopes split at runs of blanks: two spaces and a tab still give three names and no empty one.
  answer = R"({"access_token":"x","scope":"a  b\tc"})";
  begin();
  EXPECT_EQ(said(run(claude_auth_complete(s, "c"))), R"({"access_token":"x","refresh_token":null,"expires_at":null,"scopes":["a","b","c"]})");

  struct Failure {
    std::string code, answer;
    int status;
    // Only the start is compared, since the text of a parse or transport error may follow it.
    std::string expect_prefix;
  } failures[] = {
      {"c#wrong-state", R"({"access_token":"a"})", 200, "error: that code is from a different sign-in \u2014 start again"},
      {"c", R"({"access_token":"a"})", 401, "error: token exchange rejected (401 Unauthorized)"},
      {"c", "", 499, "error: token exchange rejected (499 <unknown status code>)"},
      {"c", "not json", 200, "error: token response was not readable: "},
      {"c", R"({"token":"a"})", 200, "error: token response was not readable: "},
      {"stall", "", 200, "error: token "},
      {"moved", "", 200, "error: token exchange rejected (307 Temporary Redirect)"},
  };
  for (const auto& f : failures) {
    answer = f.answer;
    status = f.status;
    // Each row needs its own sign-in, because every failure in this table ends the pending one.
    begin();
    std::string r = said(run(claude_auth_complete(s, f.code)));
    EXPECT_EQ(r.rfind(f.expect_prefix, 0), 0u) << f.code << " -> " << r;
    EXPECT_FALSE(pending_sign_in()) << "the sign-in ended";
  }
  // The redirect row is the last in the table, so the latest request must still be the one to the
  // original path.
  EXPECT_EQ(tokens.requests().back().target, "/v1/oauth/token") << "the redirect was not followed";

  // Every registered status carries its phrase; an unregistered one says so.
  const std::vector<std::pair<int, std::string>> phrases = {
      {305, "Use Proxy"},
      {407, "Proxy Authentication Required"},
      {411, "Length Required"},
      {414, "URI Too Long"},
      {418, "I'm a teapot"},
      {425, "Too Early"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
      {420, "<unknown status code>"},
      {599, "<unknown status code>"},
  };
  answer = "";
  for (const auto& [code, phrase] : phrases) {
    status = code;
    begin();
    // The whole sentence is compared here, so the phrase must match to the letter.
    EXPECT_EQ(said(run(claude_auth_complete(s, "c"))),
              "error: token exchange rejected (" + std::to_string(code) + " " + phrase + ")");
  }
}
