// The session token store: the bearer and refresh tokens in memory
// (GatewayState) and sealed on disk in "session.bin". The three file
// commands hold the state's session mutex for their whole run (memory and
// file), so they take effect in the order they were called.
#pragma once
#include <optional>
#include <string>

#include "gateway/sealed_file.hpp"
#include "gateway/state.hpp"

namespace wendral::gateway {

inline constexpr std::string_view kSessionMarker = "wendral:session:v2";

struct SessionTokens {
  std::string bearer;
  std::optional<std::string> refresh;
};

std::string session_plaintext(const std::string& bearer, const std::optional<std::string>& refresh);
std::optional<SessionTokens> parse_session_plaintext(std::string_view plaintext);

// Each answers its JSON result or a TokenStoreError; the blocking work runs
// on the blocking pool.
rt::awaitable<StoreResult<Json>> auth_token_persist(GatewayState& state, std::string token,
                                                    std::optional<std::string> refresh_token);
rt::awaitable<StoreResult<Json>> auth_token_restore(GatewayState& state);
// Signs out: runs the sign-out hooks (vaults, streams), empties both tokens,
// deletes the file.
rt::awaitable<StoreResult<Json>> auth_token_clear(GatewayState& state);
Json auth_refresh_token_get(const GatewayState& state);
Json auth_status(const GatewayState& state);

// Blocking forms (what the awaitables run).
StoreResult<Json> persist_session_blocking(GatewayState& state, const std::string& token,
                                           const std::optional<std::string>& refresh_token);
StoreResult<Json> restore_session_blocking(GatewayState& state);
StoreResult<Json> clear_session_blocking(GatewayState& state);

}  // namespace wendral::gateway
