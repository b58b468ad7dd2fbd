// The relayed requests' credentials: the local MCP sign-in's tokens, their
// refreshes and the needs-sign-in mark.
#include "relay/credentials.hpp"

#include "local_mcp/state.hpp"

namespace wendral::relay {

RelayCredentials local_credentials(std::shared_ptr<local_mcp::LocalMcpState> state) {
  RelayCredentials c;
  c.bearer = [state](std::string id) -> rt::awaitable<Result<Bearer, std::string>> {
    co_return co_await local_mcp::relay_bearer(*state, std::move(id));
  };
  c.refresh_after_401 = [state](std::string id, Bearer used) -> rt::awaitable<Result<Bearer, std::string>> {
    co_return co_await local_mcp::refresh_after_401(*state, std::move(id), std::move(used));
  };
  c.mark_needs_sign_in = [state](std::string id, std::string reason) -> rt::awaitable<void> {
    co_await local_mcp::mark_needs_sign_in(*state, std::move(id), std::move(reason));
  };
  return c;
}

}  // namespace wendral::relay
