// local_mcp_connect and local_mcp_remove with the registration's pieces.
#include "local_mcp/connect.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"
#include "local_mcp/account.hpp"

namespace wendral::local_mcp {

namespace {
// Registers a local server with the cloud as a device connection, and removes servers again.
// Connecting checks the record, mints a relay token, posts it with the tool list and, once the API
// has accepted it, writes token and connection id into the record and starts the relay. Removing
// goes the other way: cancel a pending sign-in, revoke the cloud connection, delete the record,
// then adjust the relay. Records are looked up again by id inside each update, because the list
// may change during the network calls.
constexpr std::string_view kConnectLog = "wendral::local_mcp::commands";
constexpr std::string_view kConnections = "/v2/members/me/integrations/device-connections";

// The relay token joins its parts with dots, so an id containing a dot would make the token
// impossible to split unambiguously.
bool token_part_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}
}  // namespace

// Both ids are checked before random bytes are drawn. Org "o1" and device "d7" give "dr1.o1.d7."
// followed by 43 characters, the unpadded base64url form of 32 bytes.
Result<std::string, std::string> mint_relay_token(std::string_view org_id, std::string_view device_id) {
  for (auto [name, value] : {std::pair{"org id", org_id}, std::pair{"device id", device_id}})
    if (!token_part_ok(value))
      return err(fmt::format("cannot mint a relay token: {} `{}` is not [A-Za-z0-9_-]+", name, value));
  std::uint8_t bytes[32];
  std::string why;
  if (!gateway::os_random_bytes(bytes, sizeof bytes, &why)) return err(fmt::format("randomness unavailable: {}", why));
  return fmt::format("dr1.{}.{}.{}", org_id, device_id, gateway::base64url_nopad(bytes, sizeof bytes));
}

Json write_device_connection_body(const ServerRecord& r, const std::string& device_id, const std::string& relay_token,
                                  const std::string& external_account_id, const std::string& label) {
  Json tools = Json::array();
  // At most the first 500 tools are sent, in stored order; with 620 tools, those from index 500 on
  // are left out without an error.
  for (std::size_t i = 0; i < r.tools.size() && i < 500; i++) tools.push_back(tool_to_json(r.tools[i]));
  return Json{{"slug", "custom-mcp"},
              {"deviceId", device_id},
              {"relayToken", relay_token},
              {"externalAccountId", external_account_id},
              {"externalAccountLabel", label},
              {"displayLabel", label},
              {"discoveredTools", std::move(tools)}};
}

// Known codes get their own sentence. An unknown code shows the plain display text, while an HTTP
// failure without a code and a gateway failure fall through to the general sentence at the end.
std::string connect_error_message(const ApiError& e) {
  if (e.kind == ApiError::Kind::not_signed_in) return "not signed in to Wendral yet";
  if (e.kind == ApiError::Kind::http && e.code) {
    const std::string& c = *e.code;
    if (c == "ORG_MEMBERSHIP_REQUIRED") return fmt::format("you are not a member of this organization: {}", e.message);
    if (c == "INTEGRATION_CONNECTION_NOT_OWNED") return fmt::format("this connection belongs to someone else: {}", e.message);
    // Matches by prefix, so the whole family of relay token codes shares one sentence that quotes
    // the exact code.
    if (c.rfind("DEVICE_RELAY_TOKEN_", 0) == 0) return fmt::format("the relay token was rejected ({}): {}", c, e.message);
    if (c == "INTEGRATION_NOT_FOUND")
      return fmt::format("the `{}` catalog row is missing on this environment ({})", "custom-mcp", e.message);
    if (c == "INTEGRATION_NOT_CONFIGURED") return fmt::format("device relay is not configured on this environment: {}", e.message);
    if (c == "DEVICE_CATALOG_TOO_LARGE" || c == "DEVICE_TOOL_SCHEMA_TOO_LARGE") return e.message;
    return e.display();
  }
  return fmt::format("could not register the connection: {}", e.display());
}

// Requires a string "connectionId" and ignores other members. The error text is a fragment that
// the caller puts behind its own prefix.
Result<std::string, std::string> read_import_reply(const Json& value) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected struct ImportReply", value.type_name()));
  auto it = value.find("connectionId");
  if (it == value.end()) return err(std::string("missing field `connectionId`"));
  if (!it->is_string()) return err(fmt::format("invalid type: {}, expected a string", it->type_name()));
  return it->get<std::string>();
}

// The refusals come before the token is minted and the API is called, so a server that needs
// sign-in or is in error leaves nothing behind in the cloud.
rt::awaitable<Result<Json, std::string>> local_mcp_connect(LocalMcpState& state, ConnectDeps deps, std::string id,
                                                          std::string org_in) {
  co_await state.ensure_servers_loaded();
  std::string org(gateway::trim_unicode(org_in));
  if (org.empty()) co_return err(std::string("no active organization"));
  auto rec = state.server_by_id(id);
  if (!rec) co_return err(std::string("server not found"));
  if (rec->status == ServerStatus::needs_auth) co_return err(std::string("sign in to this server first"));
  if (rec->status == ServerStatus::error)
    co_return err(std::string("fix the server's error first (or remove and re-add it)"));
  // A missing callback and one that has no id yet are treated alike: the user is asked to try
  // again.
  std::string device = deps.device_id ? deps.device_id() : std::string();
  if (device.empty()) co_return err(std::string("device id not ready yet — try again in a moment"));
  auto token = mint_relay_token(org, device);
  if (!token) co_return err(token.error());
  // An id already stored is reused, so connecting again keeps the same account; otherwise it is
  // derived from the token, the server name and the URL.
  std::string external = rec->external_account_id
                             ? *rec->external_account_id
                             : external_account_id(server_access_token(*rec), rec->server_name.value_or(""), rec->url);
  std::string label = rec->name;
  std::optional<Json> body = write_device_connection_body(*rec, device, token.value(), external, label);
  std::string method = "POST", path(kConnections);
  auto reply = co_await deps.api(std::move(method), std::move(path), std::move(body));
  if (!reply) {
    std::string message = connect_error_message(reply.error());
    // A failed registration changes nothing but last_error. The status is left alone, so the
    // checks above still let the user try again.
    std::function<bool(std::vector<ServerRecord>&)> f = [&](std::vector<ServerRecord>& list) {
      for (auto& r : list)
        if (r.id == id) {
          r.last_error = message;
          return true;
        }
      return false;
    };
    co_await state.update(std::move(f));
    co_return err(message);
  }
  auto conn = read_import_reply(reply.value());
  if (!conn) co_return err(fmt::format("unexpected reply from the api: {}", conn.error()));

  // Also serves as the sign that the record still existed: it is filled inside the update and
  // stays empty if the id was not found.
  std::optional<Json> view;
  std::function<bool(std::vector<ServerRecord>&)> f = [&](std::vector<ServerRecord>& list) {
    for (auto& r : list) {
      if (r.id != id) continue;
      // Token and connection id are stored together, and not before the API has accepted them, so
      // a failed attempt does not overwrite the pair from an earlier connection.
      r.relay_token = token.value();
      r.connection_id = conn.value();
      r.org_id = org;
      r.external_account_id = external;
      r.account_label = label;
      // Offline is the starting point after registration; the servers are switched to online
      // further down if the relay is already connected.
      r.status = ServerStatus::offline;
      r.last_error.reset();
      view = server_view_of(r);
      return true;
    }
    return false;
  };
  co_await state.update(std::move(f));
  if (!view) {
    // Removed while registering: the new connection would be left in the
    // cloud with a live relay token, so it is revoked (best effort).
    std::string del = "DELETE", dpath = std::string(kConnections) + "/" + gateway::encode_path_segment(conn.value());
    auto gone = co_await deps.api(std::move(del), std::move(dpath), std::nullopt);
    if (!gone) log::warn(kConnectLog, "local-mcp: could not revoke the connection of removed {}: {}", id, gone.error().display());
    co_return err(std::string("server was removed"));
  }
  log::info(kConnectLog, "local-mcp: {} connected as {} (org {})", id, conn.value(), org);
  // Started after the update, so the record with its new token is already in the list when the
  // relay begins.
  if (deps.relay) deps.relay->start_relay(org);
  if (state.read_relay_status().connected) co_await state.set_org_servers_online(org, true);
  // Read again because the online switch may have changed the status since the view was taken. The
  // earlier view is the fallback if the record has gone in the meantime.
  if (auto now = state.server_by_id(id)) co_return server_view_of(*now);
  co_return std::move(*view);
}

// The cloud connection is revoked before the local record is deleted. If revoking fails, the
// record stays with its connection id, and the user can try the removal again.
rt::awaitable<Result<Json, std::string>> local_mcp_remove(LocalMcpState& state, ConnectDeps deps, std::string id) {
  co_await state.ensure_servers_loaded();
  auto rec = state.server_by_id(id);
  if (!rec) co_return err(std::string("server not found"));
  {
    std::optional<streams::StopSender> sign_in;
    {
      std::unique_lock<std::mutex> lock;
      auto& map = state.authorizing_locked(lock);
      if (auto it = map.find(id); it != map.end()) {
        // The sender is moved out of the map under the lock and signalled after the lock is
        // released, so whatever the signal wakes can take that lock itself.
        sign_in.emplace(std::move(it->second));
        map.erase(it);
      }
    }
    if (sign_in) signal_cancel(*sign_in);
  }
  if (rec->connection_id) {
    std::string method = "DELETE", path = std::string(kConnections) + "/" + gateway::encode_path_segment(*rec->connection_id);
    auto r = co_await deps.api(std::move(method), std::move(path), std::nullopt);
    if (!r) {
      const ApiError& e = r.error();
      if (e.kind == ApiError::Kind::not_signed_in)
        co_return err(std::string("not signed in to Wendral — sign in, then remove this server so its connection is revoked"));
      // A 404 means the connection no longer exists, which is the state wanted here, so removal
      // goes on. Treating it as a failure would leave a record that could never be removed.
      if (!(e.kind == ApiError::Kind::http && e.status == 404))
        co_return err(fmt::format("could not revoke the connection: {}", e.display()));
    }
  }
  std::function<bool(std::vector<ServerRecord>&)> f = [&](std::vector<ServerRecord>& list) {
    return std::erase_if(list, [&](const ServerRecord& r) { return r.id == id; }) > 0;
  };
  co_await state.update(std::move(f));
  if (deps.relay) co_await deps.relay->close_bridge_session_for(id);
  log::info(kConnectLog, "local-mcp: removed {}", id);
  if (deps.relay) {
    // Counted after the record was deleted, so the removed server does not count itself. With two
    // connected servers in one org, removing the first notifies the relay and removing the second
    // stops it; a server that was never connected, with no others in its org, leaves the relay
    // alone.
    bool others = false;
    if (rec->org_id)
      for (const auto& r : state.servers()) others = others || (r.connection_id && r.org_id == rec->org_id);
    if (others)
      deps.relay->notify_connections_changed();
    else if (rec->connection_id)
      deps.relay->stop_relay();
  }
  co_return Json(nullptr);
}

}  // namespace wendral::local_mcp
