// Local MCP server commands: adapters from the command table to the local
// MCP library. Every body takes the one `LocalMcpState` (key "state"), built
// here at start-up with the data folder of this user, the gateway's store
// key and the browser opener of sign-ins. Connecting and removing come with
// later work and answer "not available in this build" after reading their
// arguments.
#include "gateway/state.hpp"
#include "local_mcp/commands.hpp"
#include "local_mcp/sign_in.hpp"
#include "local_mcp/state.hpp"
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {

using local_mcp::LocalMcpState;

ArgSpec state_arg() { return arg::state<LocalMcpState>("state"); }
std::shared_ptr<LocalMcpState> state_of(const Call& c) { return c.args.state<LocalMcpState>("state"); }

}  // namespace

void manage_local_mcp_states(StateContext& ctx) {
  local_mcp::LocalMcpConfig config;
  config.data_dir = ctx.folders.data;
  // One key provider for every sealed file of this process.
  if (auto gw = ctx.app->states().try_get<gateway::GatewayState>()) config.keys = gw->store_keys();
  config.open_url = ctx.sign_in_opener ? ctx.sign_in_opener : system_url_opener();
  // Throws "build local-mcp http client: ..." when the client cannot be built.
  manage_once(ctx.app->states(), std::make_shared<LocalMcpState>(std::move(config), ctx.app));
}

void spawn_local_mcp_startup(AppHandle& app) {
  if (auto state = app.states().try_get<LocalMcpState>()) rt::spawn(local_mcp::local_mcp_startup(state));
}

void bind_local_mcp_commands(CommandTable& t) {
  t.add(async_binding("local_mcp_add",
                      {state_arg(), arg::text("name"), arg::text("url"), arg::opt_text("staticToken"),
                       arg::opt_text("transport"), arg::opt_text_map("headers")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        local_mcp::AddArgs a;
                        a.name = c->args.text("name");
                        a.url = c->args.text("url");
                        a.static_token = c->args.opt_text("staticToken");
                        a.transport = c->args.opt_text("transport");
                        if (const Json* h = c->args.opt_json("headers"); h && h->is_object())
                          for (auto it = h->begin(); it != h->end(); ++it)
                            a.headers.emplace_back(it.key(), it.value().get<std::string>());
                        auto s = state_of(*c);
                        auto r = co_await local_mcp::local_mcp_add(*s, std::move(a));
                        if (!r) co_return Reply::error(Json(r.error()));
                        co_return Reply::ok(std::move(r.value()));
                      }));
  t.add(async_binding("local_mcp_authorize", {state_arg(), arg::text("id")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        auto r = co_await local_mcp::local_mcp_authorize(*s, c->args.text("id"));
                        if (!r) co_return Reply::error(Json(r.error()));
                        co_return Reply::ok(std::move(r.value()));
                      }));
  t.add(async_binding("local_mcp_connect", {arg::text("id"), arg::text("orgId")}, unavailable_async));
  t.add(async_binding("local_mcp_list", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    Json views = co_await local_mcp::local_mcp_list(*s);
    co_return Reply::ok(std::move(views));
  }));
  t.add(async_binding("local_mcp_relay_status", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    co_return Reply::ok(local_mcp::local_mcp_relay_status(*state_of(*c)));
  }));
  t.add(async_binding("local_mcp_remove", {arg::text("id")}, unavailable_async));
}

}  // namespace wendral::shell
