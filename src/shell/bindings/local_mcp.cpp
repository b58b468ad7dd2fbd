// Local MCP server commands. Until that subsystem lands, each answers "not
// available in this build" after reading its arguments; `LocalMcpState` (key
// "state") joins them once it exists.
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {

void manage_local_mcp_states(StateContext&) {}

void bind_local_mcp_commands(CommandTable& t) {
  t.add(async_binding("local_mcp_add",
                      {arg::text("name"), arg::text("url"), arg::opt_text("staticToken"),
                       arg::opt_text("transport"), arg::opt_text_map("headers")},
                      unavailable_async));
  t.add(async_binding("local_mcp_authorize", {arg::text("id")}, unavailable_async));
  t.add(async_binding("local_mcp_connect", {arg::text("id"), arg::text("orgId")}, unavailable_async));
  t.add(async_binding("local_mcp_list", {}, unavailable_async));
  t.add(async_binding("local_mcp_relay_status", {}, unavailable_async));
  t.add(async_binding("local_mcp_remove", {arg::text("id")}, unavailable_async));
}

}  // namespace wendral::shell
