// Sign-in with Claude: the PKCE authorization URL and the exchange of the pasted code for tokens.
#include "gateway/claude_auth.hpp"

#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"
#include "net/reason_phrase.hpp"

namespace wendral::gateway {

namespace {
// Sign-in runs in two calls that share one pending record under this mutex. The first makes a
// random verifier and state, stores both and opens a URL holding only the verifier's hash. The
// second takes the record out, checks the pasted text against it and posts the code with the
// verifier to the token endpoint. It then turns the answer into a token record with an absolute
// expiry time. Failures come back as plain strings and successes as Json, so the type of a
// returned value decides how it is read.
std::mutex g_pending_mu;
// There is room for one sign-in: beginning another replaces the verifier and state, and a code
// from the earlier one no longer matches them.
std::optional<PendingSignIn> g_pending;

// Splits the pasted "code#state" text.
struct Pasted {
  std::string code;
  // Absent when the text has no '#', but an empty string when nothing follows the '#'.
  std::optional<std::string> state;
};
// Cuts at the first '#' and trims both halves, so " abc # xyz " gives code "abc" and state "xyz".
Pasted split_pasted(std::string_view text) {
  std::string_view t = trim_unicode(text);
  auto hash = t.find('#');
  if (hash == std::string_view::npos) return {std::string(t), std::nullopt};
  return {std::string(trim_unicode(t.substr(0, hash))), std::string(trim_unicode(t.substr(hash + 1)))};
}
}  // namespace

// Encodes 32 random bytes as 43 characters without padding. The error pointer is written through
// on failure, so it must not be null.
std::optional<std::string> random_pkce_string(std::string* error) {
  std::uint8_t b[32];
  std::string why;
  if (!os_random_bytes(b, sizeof b, &why)) {
    *error = fmt::format("randomness unavailable: {}", why);
    return std::nullopt;
  }
  return base64url_nopad(b, sizeof b);
}

// Hashes the verifier's text as sent, not the 32 bytes behind it, because the server repeats the
// hash on the text it receives.
std::string pkce_challenge(const std::string& verifier) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size(), d);
  return base64url_nopad(d, sizeof d);
}

std::string claude_client_id(const GatewayConfig& config) {
  std::optional<std::string> env;
  // A configured lookup replaces the process environment completely: if it returns nothing, the
  // variable is not read and the built-in id is used.
  if (config.claude_client_id_env) {
    env = config.claude_client_id_env();
  } else if (const char* v = std::getenv("WENDRAL_CLAUDE_CLIENT_ID")) {
    env = std::string(v);
  }
  // A value that is not UTF-8 is passed over, as it could not be written into the JSON request
  // body.
  if (env && is_utf8(*env)) return *env;
  return config.claude.builtin_client_id;
}

// Each piece is copied into its own string, because claude_auth_complete passes a temporary text
// that the pieces must outlive.
std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : split_unicode_whitespace(text)) out.emplace_back(piece);
  return out;
}

// The challenge and state go in unencoded. That relies on both being base64url, whose letters,
// digits, '-' and '_' need no escaping in a query.
std::string claude_authorize_url(const GatewayConfig& config, const std::string& client_id,
                                 const std::string& challenge, const std::string& state) {
  return config.claude.authorize_url + "?code=true&client_id=" + encode_query_value(client_id) +
         "&response_type=code&redirect_uri=" + encode_query_value(config.claude.redirect_uri) +
         "&scope=" + encode_query_value("user:inference") + "&code_challenge=" + challenge +
         "&code_challenge_method=S256&state=" + state;
}

void set_pending_sign_in(std::optional<PendingSignIn> p) {
  std::lock_guard g(g_pending_mu);
  g_pending = std::move(p);
}

// Returns a copy, so the caller can read it after the lock is released.
std::optional<PendingSignIn> pending_sign_in() {
  std::lock_guard g(g_pending_mu);
  return g_pending;
}

rt::awaitable<SentenceResult> claude_auth_begin(const GatewayState& state) {
  std::string error;
  auto verifier = random_pkce_string(&error);
  if (!verifier) co_return error;
  auto st = random_pkce_string(&error);
  if (!st) co_return error;
  const GatewayConfig& config = state.config();
  std::string url = claude_authorize_url(config, claude_client_id(config), pkce_challenge(*verifier), *st);
  // Stored before the browser opens, so the record is there however soon the code is pasted. It
  // also stays in place when opening fails below.
  set_pending_sign_in(PendingSignIn{*verifier, *st});
  if (!config.open_url) co_return std::string("no system opener is available (install xdg-utils)");
  if (auto err = co_await config.open_url(url)) co_return *err;
  // Wrapped in Json because a bare string would be taken for an error sentence.
  co_return Json(url);
}

rt::awaitable<SentenceResult> claude_auth_complete(const GatewayState& state, std::string code) {
  PendingSignIn signin;
  Pasted pasted = split_pasted(code);
  {
    // The lock covers only this block and is released before the first co_await, since a coroutine
    // may resume on another thread and a mutex must be unlocked by the thread that locked it.
    std::lock_guard g(g_pending_mu);
    if (!g_pending) co_return std::string("no sign-in in progress \u2014 start again");
    // Checked before the record is taken, so an empty paste leaves the sign-in open for another
    // try.
    if (pasted.code.empty()) co_return std::string("that code looks empty \u2014 copy it again from the browser");
    signin = std::move(*g_pending);
    // Each record serves one attempt: a second call finds nothing pending, and any failure from
    // here on needs a new sign-in.
    g_pending.reset();
  }
  if (pasted.state && !pasted.state->empty() && *pasted.state != signin.state)
    co_return std::string("that code is from a different sign-in \u2014 start again");

  const GatewayConfig& config = state.config();
  Json body = Json::object();
  body["client_id"] = claude_client_id(config);
  body["code"] = pasted.code;
  body["code_verifier"] = signin.verifier;
  body["expires_in"] = 31536000;
  body["grant_type"] = "authorization_code";
  body["redirect_uri"] = config.claude.redirect_uri;
  body["state"] = signin.state;

  auto url = net::parse_url(config.claude.token_url);
  if (!url) co_return fmt::format("token exchange failed: {}", url.error());
  net::Request req;
  req.method = "POST";
  req.url = *url;
  req.headers.set("Content-Type", "application/json");
  // dump throws on text that is not UTF-8, which a pasted code may contain; the catch turns that
  // into a sentence.
  try {
    req.body = body.dump();
  } catch (const std::exception& e) {
    co_return fmt::format("token exchange failed: {}", e.what());
  }
  req.timeout = config.tuning.token_exchange_timeout;
  // The code and verifier must not be re-posted elsewhere: no redirects.
  req.redirect = net::redirect_none();

  net::ClientOptions o;
  o.user_agent = config.user_agent;
  o.redirect = net::redirect_none();
  o.resolve = config.resolve;
  o.ca_file = config.ca_file;
  auto client = net::Client::build(std::move(o));
  if (!client) co_return fmt::format("token exchange failed: {}", client.error().message);
  auto stream = co_await client->open(std::move(req));
  if (!stream) co_return fmt::format("token exchange failed: {}", stream.error().message);
  int status = stream->status();
  // With redirects off, a 3xx answer also ends here, so a 302 is reported as a rejection.
  if (status < 200 || status > 299) co_return fmt::format("token exchange rejected ({} {})", status, net::reason_phrase(status));
  auto text = co_await stream->read_all();
  if (!text) co_return fmt::format("token response was not readable: {}", text.error().message);
  Json resp;
  try {
    resp = Json::parse(*text);
  } catch (const std::exception& e) {
    co_return fmt::format("token response was not readable: {}", e.what());
  }
  if (!resp.is_object() || !resp.contains("access_token") || !resp["access_token"].is_string())
    co_return std::string("token response was not readable: missing field `access_token`");
  auto opt_text = [&](const char* k) -> std::optional<std::string> {
    auto it = resp.find(k);
    if (it == resp.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Wrong types are refused here because opt_text would treat them as absent and silently drop the
  // value.
  if ((resp.contains("refresh_token") && !resp["refresh_token"].is_null() && !resp["refresh_token"].is_string()) ||
      (resp.contains("scope") && !resp["scope"].is_null() && !resp["scope"].is_string()))
    co_return std::string("token response was not readable: invalid type, expected a string");
  std::optional<std::uint64_t> expires_in;
  if (auto it = resp.find("expires_in"); it != resp.end() && !it->is_null()) {
    // Accepts zero and positive integers; -1, 1.5 and "3600" are refused.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      co_return std::string("token response was not readable: invalid type, expected u64 for `expires_in`");
    expires_in = it->get<std::uint64_t>();
  }
  Json out = Json::object();
  out["access_token"] = resp["access_token"].get<std::string>();
  auto refresh = opt_text("refresh_token");
  out["refresh_token"] = refresh ? Json(*refresh) : Json(nullptr);
  if (expires_in) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // Turns a lifetime into a time in seconds since the Unix epoch: 3600 received at 1700000000
    // gives 1700003600. A clock set before the epoch counts as zero.
    out["expires_at"] = static_cast<std::uint64_t>(secs < 0 ? 0 : secs) + *expires_in;
  } else {
    out["expires_at"] = nullptr;
  }
  Json scopes = Json::array();
  auto scope = opt_text("scope");
  // Without a scope in the answer, the one asked for in the authorization URL is recorded.
  for (auto& s : split_scopes(scope ? *scope : std::string("user:inference"))) scopes.push_back(s);
  out["scopes"] = std::move(scopes);
  co_return out;
}

}  // namespace wendral::gateway
