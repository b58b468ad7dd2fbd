// The session token store: tokens in memory and sealed on disk in "session.bin".
#include "gateway/session.hpp"

#include <openssl/crypto.h>

#include <system_error>

#include "gateway/encoding.hpp"

namespace wendral::gateway {

namespace fs = std::filesystem;

namespace {
// Keeps the bearer and refresh tokens in step between GatewayState and the sealed file. Persisting
// checks the tokens, updates memory, then builds a marked plaintext, seals it and writes it;
// restoring runs the same path backwards and touches memory only once everything has parsed. The
// blocking functions do the work under the session mutex, and the awaitables just move them to the
// blocking pool. Plaintext strings are wiped when their scope ends.
struct Wipe {
  std::string* s;
  ~Wipe() { OPENSSL_cleanse(s->data(), s->size()); }
};
}  // namespace

// The second line break is written even without a refresh token, so the layout is the marker line,
// the bearer line, then the rest. The tokens are not checked here; the caller must keep line
// breaks out of them.
std::string session_plaintext(const std::string& bearer, const std::optional<std::string>& refresh) {
  std::string p(kSessionMarker);
  p += '\n';
  p += bearer;
  p += '\n';
  if (refresh) p += *refresh;
  return p;
}

std::optional<SessionTokens> parse_session_plaintext(std::string_view p) {
  // The size check comes first so that the index of the line break after the marker is in range.
  if (p.size() < kSessionMarker.size() + 1 || p.substr(0, kSessionMarker.size()) != kSessionMarker ||
      p[kSessionMarker.size()] != '\n')
    return std::nullopt;
  std::string_view rest = p.substr(kSessionMarker.size() + 1);
  auto nl = rest.find('\n');
  SessionTokens t;
  // After the marker line, "abc\nxyz" gives bearer "abc" and refresh "xyz"; "abc\n" and "abc" both
  // give bearer "abc" and no refresh.
  if (nl == std::string_view::npos) {
    t.bearer = std::string(rest);
  } else {
    t.bearer = std::string(rest.substr(0, nl));
    std::string_view refresh = rest.substr(nl + 1);
    if (!refresh.empty()) t.refresh = std::string(refresh);
  }
  return t;
}

StoreResult<Json> persist_session_blocking(GatewayState& state, const std::string& token,
                                           const std::optional<std::string>& refresh_token) {
  // A token that could split a header line, or the file's lines, is refused
  // before anything changes.
  if (!is_valid_token(token) || (refresh_token && !is_valid_token(*refresh_token)))
    return TokenStoreError::other("token holds a line break or another control character");
  std::lock_guard serial(state.session_mutex());
  // No refresh token in the call means keep the current one, so a renewed bearer does not drop it.
  std::optional<std::string> refresh = refresh_token ? refresh_token : state.refresh_token();
  // Memory changes before any disk step, so when a later step fails the caller gets an error but
  // the new tokens stay in use for this run.
  state.set_bearer_token(token);
  state.set_refresh_token(refresh);

  auto path = session_file_path(state.config().data_dir);
  if (!path) return path.error();
  auto key = state.store_keys()->derive_store_key();
  if (!key) return key.error();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return token_store_other_error(ec);
  // An empty refresh token is stored as none (the file cannot tell them apart).
  std::string plain = session_plaintext(token, refresh && !refresh->empty() ? refresh : std::nullopt);
  // Declared after the string it points to, so it is destroyed first and wipes the buffer while
  // that still exists, on the error returns too.
  Wipe wipe{&plain};
  auto sealed = seal_bytes({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key.value());
  if (!sealed) return sealed.error();
  auto w = write_sealed_file(path.value(), sealed.value());
  if (!w) return w.error();
  return Json(nullptr);
}

StoreResult<Json> restore_session_blocking(GatewayState& state) {
  std::lock_guard serial(state.session_mutex());
  auto path = session_file_path(state.config().data_dir);
  if (!path) return path.error();
  auto data = read_store_file(path.value());
  if (!data) return data.error();
  // False means nothing was restored: no file, no key that opens it, or content that is not a
  // session. Errors are kept for a failing path, read or key provider. In all these cases the
  // tokens in memory stay as they were.
  if (!data.value()) return Json(false);
  auto keys = state.store_keys()->keys();
  if (!keys) return keys.error();
  std::optional<Bytes> plain;
  // A wrong key fails the tag check and is simply a miss, so the keys can be tried in order until
  // one fits.
  for (const auto& k : keys->read_keys) {
    plain = open_sealed(*data.value(), k);
    if (plain) break;
  }
  if (!plain) return Json(false);
  std::string text(plain->begin(), plain->end());
  // The text is now a second copy of the secret, so the first is wiped at once and the second when
  // the function returns.
  OPENSSL_cleanse(plain->data(), plain->size());
  Wipe wipe{&text};
  if (!is_utf8(text)) return Json(false);
  auto tokens = parse_session_plaintext(text);
  if (!tokens) return Json(false);
  state.set_bearer_token(std::move(tokens->bearer));
  state.set_refresh_token(std::move(tokens->refresh));
  return Json(true);
}

StoreResult<Json> clear_session_blocking(GatewayState& state) {
  std::lock_guard serial(state.session_mutex());
  // The hooks run first, while the tokens are still set and the session mutex is held.
  state.sign_out_hooks().run_all();
  // Memory is emptied before the path is worked out, so the tokens are gone from this run even if
  // the file cannot be deleted.
  state.set_bearer_token(std::nullopt);
  state.set_refresh_token(std::nullopt);
  auto path = session_file_path(state.config().data_dir);
  if (!path) return path.error();
  std::error_code ec;
  // Removing a file that does not exist is no error, so signing out twice succeeds.
  fs::remove(path.value(), ec);
  if (ec) return token_store_other_error(ec);
  return Json(nullptr);
}

// The blocking work captures by reference only (the arguments live in this
// frame until it is done): g++ 12 can destroy a function object handed
// through co_spawn twice, which is harmless only when it owns nothing.
rt::awaitable<StoreResult<Json>> auth_token_persist(GatewayState& state, std::string token,
                                                    std::optional<std::string> refresh_token) {
  auto work = [&state, &token, &refresh_token] { return persist_session_blocking(state, token, refresh_token); };
  auto r = co_await rt::blocking(std::move(work));
  co_return r;
}

rt::awaitable<StoreResult<Json>> auth_token_restore(GatewayState& state) {
  auto work = [&state] { return restore_session_blocking(state); };
  auto r = co_await rt::blocking(std::move(work));
  co_return r;
}

rt::awaitable<StoreResult<Json>> auth_token_clear(GatewayState& state) {
  auto work = [&state] { return clear_session_blocking(state); };
  auto r = co_await rt::blocking(std::move(work));
  co_return r;
}

Json auth_refresh_token_get(const GatewayState& state) {
  auto r = state.refresh_token();
  if (!r) return nullptr;
  return *r;
}

// Tells only whether a bearer is in memory; neither the file nor the token's validity is looked
// at.
Json auth_status(const GatewayState& state) {
  Json j = Json::object();
  j["hasToken"] = state.bearer_token().has_value();
  return j;
}

}  // namespace wendral::gateway
