// Connecting a local server to the cloud as a device connection of one of
// the user's organisations (a fresh relay token each time, then the relay
// serves it), and removing a server (its sign-in cancelled, its connection
// revoked, its bridge session closed, the relay told or stopped).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/cloud_api.hpp"
#include "local_mcp/state.hpp"

namespace wendral::local_mcp {

// What connecting and removing need of the relay (subsystem 8 implements it).
class RelayControl {
 public:
  virtual ~RelayControl() = default;
  virtual void start_relay(std::string org_id) = 0;
  virtual void notify_connections_changed() = 0;
  virtual void stop_relay() = 0;
  virtual rt::awaitable<void> close_bridge_session_for(std::string server_id) = 0;
};

struct ConnectDeps {
  std::function<rt::awaitable<Result<Json, ApiError>>(std::string method, std::string path, std::optional<Json> body)>
      api;
  std::function<std::string()> device_id;  // empty: not elected yet
  std::shared_ptr<RelayControl> relay;
};

// "dr1.{org}.{device}.{43 random base64url characters}".
Result<std::string, std::string> mint_relay_token(std::string_view org_id, std::string_view device_id);
Json write_device_connection_body(const ServerRecord& record, const std::string& device_id,
                                  const std::string& relay_token, const std::string& external_account_id,
                                  const std::string& label);
std::string connect_error_message(const ApiError& e);
Result<std::string, std::string> read_import_reply(const Json& value);

rt::awaitable<Result<Json, std::string>> local_mcp_connect(LocalMcpState& state, ConnectDeps deps, std::string id,
                                                          std::string org_id);
rt::awaitable<Result<Json, std::string>> local_mcp_remove(LocalMcpState& state, ConnectDeps deps, std::string id);

}  // namespace wendral::local_mcp
