// Cloud gateway and session commands. Bodies come with the gateway subsystem;
// until then each answers "not available in this build" after its arguments
// are read. Its managed state (`GatewayState`, key "state") is read first or
// where the table puts it once the type exists.
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

void manage_gateway_states(StateContext&) {}

void bind_gateway_commands(CommandTable& t) {
  t.add(raw_binding("agent_upload_avatar", {arg::request()}, unavailable_async));
  t.add(async_binding("auth_refresh_token_get", {}, unavailable_async));
  t.add(async_binding("auth_status", {}, unavailable_async));
  t.add(async_binding("auth_token_clear", {}, unavailable_async));
  t.add(async_binding("auth_token_persist", {arg::text("token"), arg::opt_text("refreshToken")},
                      unavailable_async));
  t.add(async_binding("auth_token_restore", {}, unavailable_async));
  t.add(async_binding("claude_auth_begin", {}, unavailable_async));
  t.add(async_binding("claude_auth_complete", {arg::text("code")}, unavailable_async));
  t.add(async_binding("fetch_image", {arg::text("url")}, unavailable_async));
  t.add(async_binding("gateway_get_base_urls", {}, unavailable_async));
  t.add(async_binding("gateway_init",
                      {arg::text("authUrl"), arg::text("apiUrl"), arg::opt_text("deviceId")},
                      unavailable_async));
  t.add(async_binding("gateway_request",
                      {arg::variant("host", {"auth", "api"}), arg::text("method"), arg::text("path"),
                       arg::opt_json("body")},
                      unavailable_async));
  t.add(async_binding("gateway_set_auth", {arg::opt_text("token")}, unavailable_async));
  t.add(raw_binding("members_upload_avatar", {arg::request()}, unavailable_async));
  t.add(raw_binding("org_upload_logo", {arg::request()}, unavailable_async));
}

}  // namespace wendral::shell
