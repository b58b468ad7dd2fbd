// The relayed requests' credentials taken from the stored server records.
#include "relay/credentials.hpp"

#include "core/log.hpp"
#include "local_mcp/state.hpp"

namespace wendral::relay {

using local_mcp::AuthState;
using local_mcp::LocalMcpState;
using local_mcp::ServerRecord;
using local_mcp::ServerStatus;

RelayCredentials local_credentials(std::shared_ptr<LocalMcpState> state) {
  RelayCredentials c;
  c.bearer = [state](std::string id) -> rt::awaitable<Result<Bearer, std::string>> {
    auto r = state->server_by_id(id);
    if (!r) co_return err(std::string("server removed"));
    Bearer b;
    switch (r->auth.kind) {
      case AuthState::Kind::none: co_return b;
      case AuthState::Kind::static_token:
        b.kind = Bearer::Kind::static_token;
        b.token = r->auth.token;
        co_return b;
      case AuthState::Kind::oauth: break;
    }
    const auto& cred = r->auth.credentials;
    if (!cred || !r->auth.metadata || !cred->token_response) co_return err(std::string("not signed in"));
    b.kind = Bearer::Kind::oauth;
    b.token = cred->token_response->access_token;
    b.received_at = cred->token_received_at;
    co_return b;
  };
  c.refresh_after_401 = [](std::string, Bearer) -> rt::awaitable<Result<Bearer, std::string>> {
    co_return err(std::string("sign-in required: the stored token was refused"));
  };
  c.mark_needs_sign_in = [state](std::string id, std::string reason) -> rt::awaitable<void> {
    std::function<bool(std::vector<ServerRecord>&)> change = [&](std::vector<ServerRecord>& list) {
      for (auto& r : list) {
        if (r.id != id) continue;
        r.status = ServerStatus::needs_auth;
        r.last_error = reason;
        return true;
      }
      return false;
    };
    co_await state->update(std::move(change));
    log::info("wendral::local_mcp", "local-mcp: {} needs sign-in: {}", id, reason);
  };
  return c;
}

}  // namespace wendral::relay
