// Local MCP server commands: adapters from the command table to the local
// MCP library. Every body takes the one `LocalMcpState` (key "state"), built
// here at start-up with the data folder of this user, the gateway's store
// key and the browser opener of sign-ins, and the device relay beside it
// (key "relay"): started at start-up for the first connected server's
// organisation and by connecting a server, stopped at sign-out and started
// again once a session is back.
#include "gateway/state.hpp"
#include "local_mcp/cloud_api.hpp"
#include "local_mcp/commands.hpp"
#include "local_mcp/connect.hpp"
#include "local_mcp/sign_in.hpp"
#include "local_mcp/state.hpp"
#include "relay/relay.hpp"
#include "shell/bindings/bindings.hpp"
#include "shell/commands.hpp"

namespace wendral::shell {
namespace {

using local_mcp::LocalMcpState;

ArgSpec state_arg() { return arg::state<LocalMcpState>("state"); }
std::shared_ptr<LocalMcpState> state_of(const Call& c) { return c.args.state<LocalMcpState>("state"); }
ArgSpec relay_arg() { return arg::state<relay::Relay>("relay"); }

local_mcp::ConnectDeps connect_deps(const Call& c) {
  local_mcp::ConnectDeps d;
  auto r = c.args.state<relay::Relay>("relay");
  d.api = r->env().api;
  d.device_id = r->env().device_id;
  d.relay = r;
  return d;
}

// After a sign-out stopped the relay: once the gateway holds a session
// again, the start-up rule starts it anew (the page signs in through the
// gateway's own commands, so this looks every 1.5 s).
rt::awaitable<void> restart_after_sign_in(std::weak_ptr<gateway::GatewayState> weak_gw,
                                          std::weak_ptr<relay::Relay> weak_relay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(1500));
    co_await timer.async_wait(rt::use_awaitable);
    auto gw = weak_gw.lock();
    auto r = weak_relay.lock();
    if (!gw || !r) co_return;
    if (r->running_org()) co_return;  // started meanwhile (a connect)
    if (gw->bearer_token()) {
      co_await relay::relay_startup(r);
      co_return;
    }
  }
}

}  // namespace

void manage_local_mcp_states(StateContext& ctx) {
  local_mcp::LocalMcpConfig config;
  config.data_dir = ctx.folders.data;
  // One key provider for every sealed file of this process.
  if (auto gw = ctx.app->states().try_get<gateway::GatewayState>()) config.keys = gw->store_keys();
  config.open_url = ctx.sign_in_opener ? ctx.sign_in_opener : system_url_opener();
  if (ctx.probe_attempt_deadline) config.probe.attempt_deadline = *ctx.probe_attempt_deadline;
  // Throws "build local-mcp http client: ..." when the client cannot be built.
  auto state = std::make_shared<LocalMcpState>(std::move(config), ctx.app);
  manage_once(ctx.app->states(), state);

  relay::RelayEnv env;
  env.state = state;
  auto gw = ctx.app->states().try_get<gateway::GatewayState>();
  std::weak_ptr<gateway::GatewayState> weak_gw = gw;
  env.api = [weak_gw](std::string method, std::string path,
                      std::optional<Json> body) -> rt::awaitable<Result<Json, local_mcp::ApiError>> {
    auto g = weak_gw.lock();
    if (!g) co_return err(local_mcp::ApiError::not_signed_in());
    co_return co_await local_mcp::local_mcp_api_call(*g, std::move(method), std::move(path), std::move(body));
  };
  env.device_id = [] { return elected_device_id(); };
  env.tuning.user_agent = gateway::user_agent();
  if (gw) env.tuning.ca_file = gw->config().ca_file;
  auto r = std::make_shared<relay::Relay>(std::move(env));
  manage_once(ctx.app->states(), r);
  if (gw) {
    std::weak_ptr<relay::Relay> weak_relay = r;
    gw->sign_out_hooks().add([weak_gw, weak_relay] {
      auto rl = weak_relay.lock();
      if (!rl) return;
      rl->stop();
      rt::spawn(restart_after_sign_in(weak_gw, weak_relay));
    });
  }
}

void spawn_local_mcp_startup(AppHandle& app) {
  auto state = app.states().try_get<LocalMcpState>();
  if (!state) return;
  auto r = app.states().try_get<relay::Relay>();
  rt::spawn([state, r]() -> rt::awaitable<void> {
    co_await local_mcp::local_mcp_startup(state);
    if (r) co_await relay::relay_startup(r);
  });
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
  t.add(async_binding("local_mcp_authorize", {state_arg(), relay_arg(), arg::text("id")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        std::shared_ptr<local_mcp::RelayControl> relay = c->args.state<relay::Relay>("relay");
                        auto r = co_await local_mcp::local_mcp_authorize(*s, c->args.text("id"), std::move(relay));
                        if (!r) co_return Reply::error(Json(r.error()));
                        co_return Reply::ok(std::move(r.value()));
                      }));
  t.add(async_binding("local_mcp_connect", {state_arg(), relay_arg(), arg::text("id"), arg::text("orgId")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        auto r = co_await local_mcp::local_mcp_connect(*s, connect_deps(*c), c->args.text("id"),
                                                                       c->args.text("orgId"));
                        if (!r) co_return Reply::error(Json(r.error()));
                        co_return Reply::ok(std::move(r.value()));
                      }));
  t.add(async_binding("local_mcp_list", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    Json views = co_await local_mcp::local_mcp_list(*s);
    co_return Reply::ok(std::move(views));
  }));
  t.add(async_binding("local_mcp_relay_status", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    co_return Reply::ok(local_mcp::local_mcp_relay_status(*state_of(*c)));
  }));
  t.add(async_binding("local_mcp_remove", {state_arg(), relay_arg(), arg::text("id")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        auto r = co_await local_mcp::local_mcp_remove(*s, connect_deps(*c), c->args.text("id"));
                        if (!r) co_return Reply::error(Json(r.error()));
                        co_return Reply::ok(std::move(r.value()));
                      }));
}

}  // namespace wendral::shell
