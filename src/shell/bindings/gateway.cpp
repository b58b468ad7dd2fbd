// Cloud gateway and session commands: thin adapters from the command table
// to the gateway library. Every body takes the one `GatewayState` (key
// "state"), built here at start-up with the data folder of this user.

#include "gateway/claude_auth.hpp"
#include "gateway/image.hpp"
#include "gateway/request.hpp"
#include "gateway/session.hpp"
#include "gateway/state.hpp"
#include "gateway/uploads.hpp"
#include "plugins/opener.hpp"
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {

using gateway::GatewayState;

// Binds the session, sign-in, picture and request commands to the gateway library, and builds the
// one GatewayState they share with the file commands. Each body takes that state from the call,
// runs one library function and shapes its answer, through a reply overload where the function
// returns a Result, or straight into Reply::ok where it returns a plain value.
// manage_gateway_states must run before the first command, since the state is looked up on each
// call.
template <class T, class E>
Reply reply(const gateway::Result<T, E>& r) {
  if (r) return Reply::ok(r.value());
  return Reply::error(r.error().to_json());
}

// Overload resolution prefers this non-template function for exactly this Result type. Its error
// is a plain string without to_json, so a failure "offline" is answered as the JSON string
// "offline".
Reply reply(const gateway::Result<Json, std::string>& r) {
  if (r) return Reply::ok(r.value());
  return Reply::error(Json(r.error()));
}

std::shared_ptr<GatewayState> state_of(const Call& c) { return c.args.state<GatewayState>("state"); }

ArgSpec state_arg() { return arg::state<GatewayState>("state"); }

// Makes the body for the three picture uploads, which differ only in target.
AsyncBody upload(gateway::UploadTarget target) {
  // The target lives in the closure, not in the coroutine frame, so the stored AsyncBody must
  // outlive the start of the body, where the target is read.
  return [target](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    auto r = co_await gateway::upload_picture(*s, target, c->inv.payload, c->inv.headers);
    co_return reply(r);
  };
}

}  // namespace

// The returned function yields nullopt when the link was opened and an error text otherwise.
OpenUrl system_url_opener() {
  return [](std::string url) -> rt::awaitable<std::optional<std::string>> {
    std::optional<std::string> failed;
    try {
      // Captures url by reference, which holds because url is a parameter in this coroutine's
      // frame and the work is awaited below. Work that was not awaited would need its own copy.
      auto work = [&url] { return plugins::open_url(url); };
      failed = co_await rt::blocking(std::move(work));
    } catch (const std::exception& e) {
      // A thrown std::exception becomes a text too, so callers handle one form of failure: what()
      // of "no thread" gives "opener task failed: no thread".
      failed = std::string("opener task failed: ") + e.what();
    }
    co_return failed;
  };
}

// Uses the system opener directly; the context's sign_in_opener is meant for local MCP servers and
// has no effect here.
void manage_gateway_states(StateContext& ctx) {
  gateway::GatewayConfig config;
  config.data_dir = ctx.folders.data;
  config.open_url = system_url_opener();
  // Throws "build pooled image http client: <cause>" when that client cannot be built.
  manage_once(ctx.app->states(), std::make_shared<GatewayState>(std::move(config)));
}

void bind_gateway_commands(CommandTable& t) {
  t.add(raw_binding("agent_upload_avatar", {state_arg(), arg::request()}, upload(gateway::UploadTarget::agent_avatar)));
  t.add(async_binding("auth_refresh_token_get", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    // Nothing is awaited in this body. The temporary shared_ptr lasts until the end of the full
    // expression, so the state outlives the call.
    co_return Reply::ok(gateway::auth_refresh_token_get(*state_of(*c)));
  }));
  t.add(async_binding("auth_status", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    co_return Reply::ok(gateway::auth_status(*state_of(*c)));
  }));
  t.add(async_binding("auth_token_clear", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    auto r = co_await gateway::auth_token_clear(*s);
    co_return reply(r);
  }));
  t.add(async_binding("auth_token_persist", {state_arg(), arg::text("token"), arg::opt_text("refreshToken")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        auto r = co_await gateway::auth_token_persist(*s, c->args.text("token"),
                                                                      c->args.opt_text("refreshToken"));
                        co_return reply(r);
                      }));
  t.add(async_binding("auth_token_restore", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    auto r = co_await gateway::auth_token_restore(*s);
    co_return reply(r);
  }));
  // Begin and complete are linked only by the GatewayState both receive; this binding hands
  // nothing from one to the other.
  t.add(async_binding("claude_auth_begin", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    auto r = co_await gateway::claude_auth_begin(*s);
    co_return reply(r);
  }));
  t.add(async_binding("claude_auth_complete", {state_arg(), arg::text("code")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        auto r = co_await gateway::claude_auth_complete(*s, c->args.text("code"));
                        co_return reply(r);
                      }));
  t.add(async_binding("fetch_image", {state_arg(), arg::text("url")}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    auto s = state_of(*c);
    auto r = co_await gateway::fetch_image(*s, c->args.text("url"));
    co_return reply(r);
  }));
  t.add(async_binding("gateway_get_base_urls", {state_arg()}, [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
    co_return Reply::ok(gateway::gateway_get_base_urls(*state_of(*c)));
  }));
  t.add(async_binding("gateway_init",
                      {state_arg(), arg::text("authUrl"), arg::text("apiUrl"), arg::opt_text("deviceId")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        // Both URLs are strings, so a swap would compile: auth comes first, then
                        // api.
                        auto r = co_await gateway::gateway_init(*s, c->args.text("authUrl"), c->args.text("apiUrl"),
                                                                c->args.opt_text("deviceId"));
                        co_return reply(r);
                      }));
  t.add(async_binding("gateway_request",
                      {state_arg(), arg::variant("host", {"auth", "api"}), arg::text("method"), arg::text("path"),
                       arg::opt_json("body")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto s = state_of(*c);
                        // The variant check has already refused other texts, so the else branch
                        // means "api". A third name added to the list would also land there unless
                        // this line changes.
                        auto host = c->args.text("host") == "auth" ? gateway::GatewayHost::auth
                                                                    : gateway::GatewayHost::api;
                        std::optional<Json> body;
                        // A missing body and an explicit null both leave the optional empty. Other
                        // values, even {}, 0 or false, are copied and passed on as a body.
                        if (const Json* b = c->args.opt_json("body"); b && !b->is_null()) body = *b;
                        auto r = co_await gateway::gateway_request(*s, host, c->args.text("method"),
                                                                   c->args.text("path"), std::move(body));
                        co_return reply(r);
                      }));
  t.add(async_binding("gateway_set_auth", {state_arg(), arg::opt_text("token")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        // gateway_set_auth returns its Result directly, so there is nothing to
                        // await; a call without a token passes an empty optional.
                        co_return reply(gateway::gateway_set_auth(*state_of(*c), c->args.opt_text("token")));
                      }));
  t.add(raw_binding("members_upload_avatar", {state_arg(), arg::request()},
                    upload(gateway::UploadTarget::member_avatar)));
  t.add(raw_binding("org_upload_logo", {state_arg(), arg::request()}, upload(gateway::UploadTarget::org_logo)));
}

}  // namespace wendral::shell
