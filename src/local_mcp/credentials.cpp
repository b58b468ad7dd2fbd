// Stored OAuth credentials: lifetimes, the client of a stored server,
// refreshes under the server's refresh lock, write-back, marking a server
// as needing sign-in, and the credential of a request.
#include "local_mcp/credentials.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "local_mcp/account.hpp"

namespace wendral::local_mcp {

namespace {
// Turns a server's stored OAuth state into a bearer for a request and replaces it when it is close
// to expiry or was refused. The two request entry points, relay_bearer and refresh_after_401, both
// go through refresh_locked, which takes the server's lock, reads the record again, refreshes over
// HTTP and writes the result back before the lock is released. The pair of access token and
// received time acts as the version of the stored credentials: comparing it shows whether another
// refresh got there first. oauth_access_token works on passed-in values alone, without lock or
// record.
constexpr std::string_view kCredentialsLog = "wendral::local_mcp";
// Seconds, compared strictly: 30 left is not yet due, 29 is.
constexpr std::int64_t kRefreshMargin = 30;

// The class decides how a caller reacts, while the text ends up in its log line or error message.
struct RefreshFailure {
  AuthFailureClass cls = AuthFailureClass::refresh_failed;
  std::string text;
};

// The mode matters only once the stored bearer is known to equal the caller's; a changed bearer is
// returned in both modes.
enum class RefreshMode { always, when_due };

// Under the server's refresh lock: the bearer stored now when it is no
// longer `seen` (another refresh won) or, in when_due mode, no longer
// expiring; otherwise a refresh, written back over `seen` only.
rt::awaitable<Result<StoredBearer, RefreshFailure>> refresh_locked(LocalMcpState& state, std::string id,
                                                                   std::optional<StoredBearer> seen,
                                                                   RefreshMode mode) {
  auto lock = state.refresh_lock(id);
  // The guard lives until the coroutine ends, so the network refresh and the write-back both
  // happen under the lock. The record is read after this point because it may have changed during
  // the wait.
  auto guard = co_await lock->lock();
  auto rec = state.server_by_id(id);
  std::optional<StoredBearer> current = rec ? stored_oauth_bearer(*rec) : std::nullopt;
  if (!rec || !current) co_return RefreshFailure{AuthFailureClass::sign_in_required, "not signed in"};
  // Two requests refused with token A show the purpose: the first stores B, and the second, once
  // it has the lock, finds B instead of A and returns it without a refresh. An empty `seen`
  // differs from any stored bearer, so it also ends here.
  if (current != seen) co_return std::move(*current);
  if (!rec->auth.credentials || !rec->auth.metadata)
    co_return RefreshFailure{AuthFailureClass::sign_in_required, "not signed in"};
  if (mode == RefreshMode::when_due && !needs_refresh(*rec->auth.credentials, state.unix_now()))
    co_return std::move(*current);
  auto r = co_await refresh_server_credentials(state.http_client(), rec->url, *rec->auth.metadata,
                                               *rec->auth.credentials, state.config().sign_in.clock);
  if (!r) co_return RefreshFailure{classify_auth_error(r.error()), r.error().text};
  if (!r.value() || !r.value()->token_response)
    co_return RefreshFailure{AuthFailureClass::refresh_failed, "refresh saved no credentials"};
  OAuthCredentials fresh = std::move(*r.value());
  // The bearer is copied out before `fresh` is moved into the write-back, and it is returned
  // whether or not that write took place.
  StoredBearer out{fresh.token_response->access_token, fresh.token_received_at};
  co_await store_refreshed_credentials(state, id, std::move(fresh), current);
  co_return out;
}

BearerSource oauth_bearer(StoredBearer b) { return {BearerSource::Kind::oauth, std::move(b.access_token), b.received_at}; }
}  // namespace

// With expires_in 3600, received at 1000 and now 4575, 3575 seconds have elapsed and 25 are left.
// A clock behind the received time counts as no time elapsed, and a negative expires_in counts as
// zero.
std::optional<std::int64_t> remaining_lifetime(const OAuthCredentials& c, std::int64_t now) {
  if (!c.token_response || !c.token_response->expires_in || !c.token_received_at) return std::nullopt;
  std::int64_t expires = std::max<std::int64_t>(*c.token_response->expires_in, 0);
  std::int64_t received = *c.token_received_at;
  now = std::max<std::int64_t>(now, 0);
  std::int64_t elapsed = now > received ? now - received : 0;
  return expires > elapsed ? expires - elapsed : 0;
}

// An unknown lifetime is never due, so such a token stays in use until a server refuses it.
bool needs_refresh(const OAuthCredentials& c, std::int64_t now) {
  auto left = remaining_lifetime(c, now);
  return left && *left < kRefreshMargin;
}

Result<ServerOAuth, OAuthError> build_server_oauth_client(const net::Client& http, std::string_view server_url,
                                                         const AuthServerMetadata& metadata,
                                                         const OAuthCredentials& credentials, UnixClock clock) {
  auto client = OAuthClient::create(server_url);
  if (!client) return client.error();
  // Both endpoints must parse as http or https before the client is set up; otherwise the caller
  // gets a configuration error and no request is made.
  for (const std::string* endpoint : {&metadata.authorization_endpoint, &metadata.token_endpoint}) {
    auto u = net::parse_url(*endpoint);
    if (!u || (u->scheme != "http" && u->scheme != "https"))
      return OAuthError{OAuthError::Kind::configuration, "the stored authorization server endpoints are unusable"};
  }
  client->set_http_client(http);
  client->set_clock(std::move(clock));
  // The client's store and the returned struct share this slot, which is how callers read what a
  // refresh saved.
  auto slot = CredentialSlot::make(credentials);
  client->install_store(std::make_shared<ServerCredentialStore>(slot));
  client->set_metadata(metadata);
  client->configure(credentials.client_id);
  return ServerOAuth{std::move(client.value()), std::move(slot)};
}

// Nothing is written to a record here: a caller that wants to keep refreshed credentials takes
// them from `refreshed`, which is empty when the given token was still good.
rt::awaitable<Result<CurrentToken, OAuthError>> oauth_access_token(net::Client http, std::string server_url,
                                                                   AuthServerMetadata metadata,
                                                                   OAuthCredentials credentials, UnixClock clock) {
  std::int64_t now = clock ? clock() : system_unix_now();
  auto built = build_server_oauth_client(http, server_url, metadata, credentials, clock);
  if (!built) co_return built.error();
  if (!needs_refresh(credentials, now)) {
    // Credentials without a token response have no known lifetime and so are never due, which is
    // why the missing token is caught in this branch.
    if (!credentials.token_response) co_return OAuthError::authorization_required();
    co_return CurrentToken{credentials.token_response->access_token, std::nullopt};
  }
  auto r = co_await built->client.refresh();
  if (!r) {
    if (r.error().kind == OAuthError::Kind::authorization_required ||
        r.error().kind == OAuthError::Kind::refresh_rejected)
      co_return OAuthError::authorization_required();
    co_return r.error();
  }
  auto fresh = built->slot->read();
  if (!fresh || !fresh->token_response) co_return OAuthError::authorization_required();
  std::string token = fresh->token_response->access_token;
  co_return CurrentToken{std::move(token), std::move(fresh)};
}

// Success can still carry an empty optional or credentials without a token response, so callers
// check both before using the token.
rt::awaitable<Result<std::optional<OAuthCredentials>, OAuthError>> refresh_server_credentials(
    net::Client http, std::string server_url, AuthServerMetadata metadata, OAuthCredentials credentials,
    UnixClock clock) {
  auto built = build_server_oauth_client(http, server_url, metadata, credentials, std::move(clock));
  if (!built) co_return built.error();
  auto r = co_await built->client.refresh();
  if (!r) co_return r.error();
  co_return built->slot->read();
}

std::optional<StoredBearer> stored_oauth_bearer(const ServerRecord& r) {
  if (r.auth.kind != AuthState::Kind::oauth || !r.auth.credentials || !r.auth.credentials->token_response)
    return std::nullopt;
  return StoredBearer{r.auth.credentials->token_response->access_token, r.auth.credentials->token_received_at};
}

rt::awaitable<bool> store_refreshed_credentials(LocalMcpState& state, std::string server_id,
                                                OAuthCredentials refreshed, std::optional<StoredBearer> made_from) {
  bool stale = false;
  // The comparison and the assignment sit in one callback, so both act on the same list. Without
  // `made_from` the credentials are replaced unconditionally, provided the record is still OAuth.
  auto change = [&](std::vector<ServerRecord>& list) {
    for (auto& r : list) {
      if (r.id != server_id) continue;
      if (r.auth.kind != AuthState::Kind::oauth) return false;
      if (made_from && stored_oauth_bearer(r) != made_from) {
        // Sets a lost race apart from a removed server or a changed auth kind, which also write
        // nothing but are not logged.
        stale = true;
        return false;
      }
      r.auth.credentials = std::move(refreshed);
      return true;
    }
    return false;
  };
  std::function<bool(std::vector<ServerRecord>&)> fn = change;
  bool wrote = co_await state.update(std::move(fn));
  if (stale) log::info(kCredentialsLog, "local-mcp: refreshed credentials for {} dropped: newer ones were stored", server_id);
  co_return wrote;
}

rt::awaitable<void> mark_needs_sign_in(LocalMcpState& state, std::string server_id, std::string reason) {
  log::warn(kCredentialsLog, "local-mcp: {} needs sign-in: {}", server_id, reason);
  auto change = [&](std::vector<ServerRecord>& list) {
    for (auto& r : list)
      if (r.id == server_id) {
        r.status = ServerStatus::needs_auth;
        r.last_error = reason;
        return true;
      }
    return false;
  };
  std::function<bool(std::vector<ServerRecord>&)> fn = change;
  bool saved = co_await state.update(std::move(fn));
  // When nothing was saved, for example because the id is unknown, the notice is sent from here.
  if (!saved) state.note_connections_changed();
}

// The text is checked as well as the kind, so an error of another kind carrying one of these
// messages still counts as a lost sign-in. Rewording those messages would change the result.
AuthFailureClass classify_auth_error(const OAuthError& e) {
  if (e.kind == OAuthError::Kind::authorization_required || e.kind == OAuthError::Kind::refresh_rejected ||
      e.text == "OAuth authorization required" || e.text.starts_with("OAuth refresh token was rejected: "))
    return AuthFailureClass::sign_in_required;
  return AuthFailureClass::refresh_failed;
}

rt::awaitable<Result<BearerSource, std::string>> relay_bearer(LocalMcpState& state, std::string server_id) {
  auto rec = state.server_by_id(server_id);
  if (!rec) co_return err(std::string("server removed"));
  if (rec->auth.kind == AuthState::Kind::none) co_return BearerSource{};
  if (rec->auth.kind == AuthState::Kind::static_token)
    co_return BearerSource{BearerSource::Kind::static_token, rec->auth.token, std::nullopt};
  if (!rec->auth.credentials || !rec->auth.metadata) co_return err(std::string("not signed in"));
  auto stored = stored_oauth_bearer(*rec);
  // The common case takes no lock: a token that is not due is returned straight from the record.
  if (stored && !needs_refresh(*rec->auth.credentials, state.unix_now())) co_return oauth_bearer(std::move(*stored));
  if (!stored) co_return err(std::string(OAuthError::authorization_required().text));
  // Passing the bearer just read lets refresh_locked notice a replacement stored while this
  // request waited for the lock.
  auto r = co_await refresh_locked(state, server_id, stored, RefreshMode::when_due);
  if (r) co_return oauth_bearer(std::move(r.value()));
  const RefreshFailure& f = r.error();
  // The refresh before a request treats a refused refresh token as a lost sign-in.
  if (f.cls == AuthFailureClass::sign_in_required) co_return err(std::string(OAuthError::authorization_required().text));
  log::warn(kCredentialsLog, "local-mcp: token refresh hiccup for {}: {}", server_id, f.text);
  // A temporary failure does not block the request: the old token goes out even if it has little
  // or no lifetime left.
  co_return oauth_bearer(std::move(*stored));
}

rt::awaitable<Result<BearerSource, std::string>> refresh_after_401(LocalMcpState& state, std::string server_id,
                                                                   BearerSource used) {
  // Stays empty when the refused request carried no OAuth token; refresh_locked then returns the
  // stored bearer without refreshing it.
  std::optional<StoredBearer> seen;
  if (used.kind == BearerSource::Kind::oauth) seen = StoredBearer{used.token, used.received_at};
  auto r = co_await refresh_locked(state, server_id, seen, RefreshMode::always);
  if (!r) {
    const RefreshFailure& f = r.error();
    co_return err(fmt::format("{}{}", f.cls == AuthFailureClass::sign_in_required ? "sign-in required: " : "token refresh failed: ",
                              f.text));
  }
  std::optional<std::int64_t> received;
  if (auto rec = state.server_by_id(server_id))
    if (auto b = stored_oauth_bearer(*rec)) received = b->received_at;
  co_return BearerSource{BearerSource::Kind::oauth, r.value().access_token, received};
}

}  // namespace wendral::local_mcp
