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

namespace wendral::local_mcp {
class LocalMcpState;
}

namespace wendral::relay {

struct Bearer {
  enum class Kind { none, static_token, oauth };
  Kind kind = Kind::none;
  std::string token;
  std::optional<std::int64_t> received_at;  // oauth
  bool operator==(const Bearer&) const = default;
};

struct RelayCredentials {
  // Failure texts: "server removed", "not signed in", or the refresh's text.
  std::function<rt::awaitable<Result<Bearer, std::string>>(std::string server_id)> bearer;
  // After a 401 to `used` (OAuth only); failure texts begin "sign-in
  // required: " or "token refresh failed: ".
  std::function<rt::awaitable<Result<Bearer, std::string>>(std::string server_id, Bearer used)> refresh_after_401;
  std::function<rt::awaitable<void>(std::string server_id, std::string reason)> mark_needs_sign_in;
};

// The local MCP state's own credentials of its servers.
RelayCredentials local_credentials(std::shared_ptr<local_mcp::LocalMcpState> state);

}  // namespace wendral::relay
