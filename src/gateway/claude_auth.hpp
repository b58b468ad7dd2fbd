// Sign-in with Claude: OAuth 2.0 authorization code with PKCE (S256), the
// user pasting "code#state" back from the browser. Both commands answer
// failures as plain sentences; the tokens go to the page and nowhere else.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "gateway/error.hpp"
#include "gateway/state.hpp"

namespace wendral::gateway {

using SentenceResult = Result<Json, std::string>;

// 32 random bytes as base64url without padding (43 characters); nothing and
// "randomness unavailable: {}" in `error` when the random source fails.
std::optional<std::string> random_pkce_string(std::string* error);
std::string pkce_challenge(const std::string& verifier);
std::string claude_client_id(const GatewayConfig& config);
std::vector<std::string> split_scopes(std::string_view text);
std::string claude_authorize_url(const GatewayConfig& config, const std::string& client_id,
                                 const std::string& challenge, const std::string& state);

// The one sign-in in progress (process-wide).
struct PendingSignIn {
  std::string verifier;
  std::string state;
};
void set_pending_sign_in(std::optional<PendingSignIn> p);
std::optional<PendingSignIn> pending_sign_in();

rt::awaitable<SentenceResult> claude_auth_begin(const GatewayState& state);
rt::awaitable<SentenceResult> claude_auth_complete(const GatewayState& state, std::string code);

}  // namespace wendral::gateway
