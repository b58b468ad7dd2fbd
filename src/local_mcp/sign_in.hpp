// Browser sign-in to a local MCP server that demands OAuth: the command
// `local_mcp_authorize` (guards, one sign-in per server, the record after
// it) and the flow itself: a loopback listener for the redirect, discovery
// (with the program's fallback), dynamic registration, the PKCE link opened
// in the browser, the wait for the redirect, the code exchange. The
// authorization server's metadata is refused when it does not offer PKCE
// with S256, and the link is opened only when it is https.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/records.hpp"
#include "local_mcp/state.hpp"
#include "streams/stop_signal.hpp"

namespace wendral::local_mcp {

// The sentence for authorization servers that do not advertise S256.
inline constexpr std::string_view kNoS256 =
    "this server's sign-in does not offer PKCE with S256, which keeps the sign-in code safe — it cannot be used";

// Registers a sign-in for `server_id`; nothing when one is in progress.
std::optional<streams::StopReceiver> begin_sign_in(LocalMcpState& state, const std::string& server_id);

using SignInResult = Result<std::pair<OAuthCredentials, AuthServerMetadata>, std::string>;
rt::awaitable<SignInResult> browser_sign_in(LocalMcpState& state, std::string server_url,
                                            std::optional<std::string> www_authenticate,
                                            streams::StopReceiver cancel);

class RelayControl;

// The command: the server's view after sign-in, or the sentence. With a
// relay, a successful sign-in closes the server's bridge session (it holds
// the old token) and, for a connected server, starts its organisation's
// relay.
rt::awaitable<Result<Json, std::string>> local_mcp_authorize(LocalMcpState& state, std::string server_id,
                                                            std::shared_ptr<RelayControl> relay = nullptr);

}  // namespace wendral::local_mcp
