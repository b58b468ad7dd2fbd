// The credential a relayed request carries, as a seam over the local MCP
// sign-in: the bearer to send, one renewal after a 401, and marking a server
// as needing a new sign-in.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/credentials.hpp"

namespace wendral::relay {

// None, the pasted token, or an OAuth access token with its received time.
using Bearer = local_mcp::BearerSource;

struct RelayCredentials {
  // Failure texts: "server removed", "not signed in", or the refresh's text.
  std::function<rt::awaitable<Result<Bearer, std::string>>(std::string server_id)> bearer;
  // After a 401 to `used` (OAuth only); failure texts begin "sign-in
  // required: " or "token refresh failed: ".
  std::function<rt::awaitable<Result<Bearer, std::string>>(std::string server_id, Bearer used)> refresh_after_401;
  std::function<rt::awaitable<void>(std::string server_id, std::string reason)> mark_needs_sign_in;
};

// The sign-in's own: `relay_bearer`, `refresh_after_401` (under the
// server's refresh lock) and `mark_needs_sign_in`.
RelayCredentials local_credentials(std::shared_ptr<local_mcp::LocalMcpState> state);

}  // namespace wendral::relay
