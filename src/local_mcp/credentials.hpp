// A signed-in server's OAuth credentials after the sign-in: the OAuth client
// built from what the record stores (no discovery), the refresh before
// expiry and the refresh now, writing refreshed credentials back, marking a
// server as needing a new sign-in, and the credential a request to the
// server carries (the relay's forwarder is the main caller).
//
// Refreshes of one server are serialised by its refresh lock
// (`LocalMcpState::refresh_lock`): whoever takes it looks at the stored
// credentials again first and uses what another refresh stored meanwhile
// instead of spending the refresh token a second time, and refreshed
// credentials are written only over the credentials they were made from,
// never over newer ones. Authorization servers that rotate refresh tokens
// would otherwise see the old one twice and end the sign-in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/oauth_client.hpp"
#include "local_mcp/records.hpp"
#include "local_mcp/state.hpp"

namespace wendral::local_mcp {

// ---- lifetimes ------------------------------------------------------------

// Seconds left: expires_in minus the time since token_received_at, both
// subtractions stopping at zero; nothing when either value is missing.
std::optional<std::int64_t> remaining_lifetime(const OAuthCredentials& c, std::int64_t now);
// Less than 30 seconds left.
bool needs_refresh(const OAuthCredentials& c, std::int64_t now);

// ---- the OAuth client of a stored server ------------------------------------

struct ServerOAuth {
  OAuthClient client;
  std::shared_ptr<CredentialSlot> slot;
};
// The stored metadata and client id, no scopes, no discovery, the slot
// holding a copy of the stored credentials.
Result<ServerOAuth, OAuthError> build_server_oauth_client(const net::Client& http, std::string_view server_url,
                                                         const AuthServerMetadata& metadata,
                                                         const OAuthCredentials& credentials, UnixClock clock);

struct CurrentToken {
  std::string access_token;
  std::optional<OAuthCredentials> refreshed;  // when it refreshed
};
// The token to use now, refreshed first when less than 30 seconds are left.
// A refusal of the refresh answers "OAuth authorization required".
rt::awaitable<Result<CurrentToken, OAuthError>> oauth_access_token(net::Client http, std::string server_url,
                                                                   AuthServerMetadata metadata,
                                                                   OAuthCredentials credentials, UnixClock clock);
// A refresh now; what the slot holds afterwards. Errors as reported.
rt::awaitable<Result<std::optional<OAuthCredentials>, OAuthError>> refresh_server_credentials(
    net::Client http, std::string server_url, AuthServerMetadata metadata, OAuthCredentials credentials,
    UnixClock clock);

// ---- the record ---------------------------------------------------------------

struct StoredBearer {
  std::string access_token;
  std::optional<std::int64_t> received_at;
  bool operator==(const StoredBearer&) const = default;
};
// An OAuth record's stored access token and its received time.
std::optional<StoredBearer> stored_oauth_bearer(const ServerRecord& r);

// Writes refreshed credentials into the record (still OAuth) and saves.
// With `made_from`, only while the record still holds those credentials'
// token: a refresh that lost a race never replaces the winner's result.
// Answers whether it wrote.
rt::awaitable<bool> store_refreshed_credentials(LocalMcpState& state, std::string server_id,
                                                OAuthCredentials refreshed, std::optional<StoredBearer> made_from);

// "local-mcp: {} needs sign-in: {}"; status needs_auth with the reason,
// saved; the relay is told either way.
rt::awaitable<void> mark_needs_sign_in(LocalMcpState& state, std::string server_id, std::string reason);

// ---- the credential of a request ------------------------------------------------

struct BearerSource {
  enum class Kind { none, static_token, oauth };
  Kind kind = Kind::none;
  std::string token;
  std::optional<std::int64_t> received_at;  // oauth
  bool operator==(const BearerSource&) const = default;
};

enum class AuthFailureClass { sign_in_required, refresh_failed };
// "OAuth authorization required" and refusals of the refresh token mean a
// new sign-in; everything else is a failed refresh.
AuthFailureClass classify_auth_error(const OAuthError& e);

// What a request to the server carries now. An OAuth token with less than
// 30 seconds left is refreshed first, under the server's refresh lock; a
// refresh that fails for another reason than a refusal is logged and the
// stored token used. Failure texts: "server removed", "not signed in", or
// the refresh's own text when a new sign-in is needed.
rt::awaitable<Result<BearerSource, std::string>> relay_bearer(LocalMcpState& state, std::string server_id);

// After the server answered 401 to `used`: under the server's refresh lock,
// the token another request stored meanwhile, else a refreshed one. Failure
// texts begin with "sign-in required: " or "token refresh failed: ".
rt::awaitable<Result<BearerSource, std::string>> refresh_after_401(LocalMcpState& state, std::string server_id,
                                                                   BearerSource used);

}  // namespace wendral::local_mcp
