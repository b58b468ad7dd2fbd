// Live streams and chat commands: adapters from the command table to the
// streams library. The four registries are managed states; signing out stops
// every stream registered in them.
#include "gateway/state.hpp"
#include "shell/bindings/bindings.hpp"
#include "streams/commands.hpp"

namespace wendral::shell {
namespace {

using gateway::GatewayState;
namespace st = streams;

// Gateway errors go to the page in their own JSON form, through to_json(), and not as a bare
// sentence.
Reply reply(const gateway::Result<Json>& r) {
  if (r) return Reply::ok(r.value());
  return Reply::error(r.error().to_json());
}

// A stream's channel ends with its task: the page runs the channel's
// clean-up once the last frame is handed over.
Reply ended(const Call& c, const gateway::Result<Json>& r) {
  // Closed on success and on failure alike, before the reply is built. A new command that takes an
  // "onFrame" channel should return through here as the others do.
  c.args.channel("onFrame").close();
  return reply(r);
}

// Runs the real parser and keeps only its error text, dropping the parsed body. Check and command
// body thus apply the same rules, which is what lets chat_stream take the parsed value without
// testing it again.
RecordCheck chat_turn_body_check() {
  return [](const Json& v) -> std::optional<std::string> {
    auto r = st::read_chat_turn_body(v);
    if (auto* err = std::get_if<std::string>(&r)) return *err;
    return std::nullopt;
  };
}

// The gateway uses the key "state" and the stream registries use "registry". Four registry types
// share that second key, so the type named in a command's spec and the type its body asks for must
// match.
ArgSpec gateway_arg() { return arg::state<GatewayState>("state"); }

// One body for all the unsubscribe commands; the template argument picks the registry. Nothing
// that the registry call returns goes into the reply, so the page gets a plain success.
template <class R>
Reply unsubscribe(Call& c) {
  c.args.state<R>("registry")->unsubscribe(c.args.text("subId"));
  return Reply::ok();
}

}  // namespace

// Needs the gateway's state to be registered already, or the sign-out hook below is never added;
// manage_command_states calls the gateway's function first for this.
void manage_streams_states(StateContext& ctx) {
  auto& states = ctx.app->states();
  auto chat = std::make_shared<st::ChatStreamRegistry>();
  auto inbox = std::make_shared<st::InboxStreamRegistry>();
  auto spaces = std::make_shared<st::SpaceStreamRegistry>();
  auto threads = std::make_shared<st::ThreadStreamRegistry>();
  manage_once(states, chat);
  manage_once(states, inbox);
  manage_once(states, spaces);
  manage_once(states, threads);
  // Signing out stops every stream, so the old account's events stop
  // reaching the page.
  if (auto gw = states.try_get<GatewayState>()) {
    // Weak pointers, so that the hook kept by the gateway does not prolong the life of the
    // registries.
    std::weak_ptr<st::ChatStreamRegistry> c = chat;
    std::weak_ptr<st::ThreadStreamRegistry> t = threads;
    std::weak_ptr<st::SpaceStreamRegistry> s = spaces;
    std::weak_ptr<st::InboxStreamRegistry> i = inbox;
    gw->sign_out_hooks().add([c, t, s, i] {
      // The locked pointers keep the registries alive until the stop call has returned.
      auto cc = c.lock();
      auto tt = t.lock();
      auto ss = s.lock();
      auto ii = i.lock();
      // The call takes references to all four registries, so it is made only if every lock
      // succeeded. With three alive and one gone, it is skipped altogether.
      if (cc && tt && ss && ii) st::stop_all_streams(*cc, *tt, *ss, *ii);
    });
  }
}

// Subscribing commands are coroutines whose reply waits for the stream call to finish, while
// frames travel through the channel. Unsubscribing is a separate, synchronous command that finds
// the stream by the "subId" the page chose when subscribing.
void bind_streams_commands(CommandTable& t) {
  t.add(async_binding("chat_run_replay",
                      {gateway_arg(), arg::state<st::ChatStreamRegistry>("registry"), arg::text("runId"), arg::text("subId"),
                       arg::channel("onFrame")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        // These shared pointers live in the coroutine's frame, so the references
                        // passed below stay valid across each suspension. Dereferencing a
                        // temporary kept nowhere else would lose that guarantee.
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::ChatStreamRegistry>("registry");
                        auto r = co_await st::chat_run_replay(*gw, *reg, c->args.text("runId"), c->args.text("subId"),
                                                                     c->args.channel("onFrame"));
                        co_return ended(*c, r);
                      }));
  t.add(async_binding("chat_stream",
                      {gateway_arg(), arg::state<st::ChatStreamRegistry>("registry"),
                       arg::record("body", "ChatTurnBody", chat_turn_body_check()), arg::text("subId"),
                       arg::channel("onFrame")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::ChatStreamRegistry>("registry");
                        // std::get throws if the variant holds the error text. That does not arise
                        // here because the argument check has already run the same parser over
                        // this value; keep the two on the same function.
                        auto body = std::get<st::ChatTurnBody>(st::read_chat_turn_body(c->args.json("body")));
                        auto r = co_await st::chat_stream(*gw, *reg, std::move(body), c->args.text("subId"),
                                                                 c->args.channel("onFrame"));
                        co_return ended(*c, r);
                      }));
  // Serves chat_run_replay, chat_stream and chat_thread_subscribe, since all three are given the
  // chat registry.
  t.add(sync_binding("chat_stream_unsubscribe", {arg::state<st::ChatStreamRegistry>("registry"), arg::text("subId")},
                     unsubscribe<st::ChatStreamRegistry>));
  t.add(async_binding("chat_thread_subscribe",
                      {gateway_arg(), arg::state<st::ChatStreamRegistry>("registry"), arg::text("agentId"),
                       arg::text("threadId"), arg::text("subId"), arg::channel("onFrame"), arg::opt_boolean("consumerSettles")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::ChatStreamRegistry>("registry");
                        // An absent "consumerSettles" counts as false, so only an explicit true
                        // switches it on.
                        auto r = co_await st::chat_thread_subscribe(
                            *gw, *reg, c->args.text("agentId"), c->args.text("threadId"), c->args.text("subId"),
                            c->args.channel("onFrame"), c->args.opt_boolean("consumerSettles").value_or(false));
                        co_return ended(*c, r);
                      }));
  // A single request with no channel and no registry, so it answers through reply() and not
  // ended(). The decision is passed on as plain text; its value is not checked in this adapter.
  t.add(async_binding("gate_decision", {gateway_arg(), arg::text("gateId"), arg::text("decision")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        co_return reply(co_await st::gate_decision(*gw, c->args.text("gateId"), c->args.text("decision")));
                      }));
  // The only id is the subscription's own, as there is no space, thread or run to choose.
  t.add(async_binding("inbox_subscribe",
                      {gateway_arg(), arg::state<st::InboxStreamRegistry>("registry"), arg::text("subId"),
                       arg::channel("onFrame")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::InboxStreamRegistry>("registry");
                        auto r = co_await st::inbox_subscribe(*gw, *reg, c->args.text("subId"), c->args.channel("onFrame"));
                        co_return ended(*c, r);
                      }));
  t.add(sync_binding("inbox_unsubscribe", {arg::state<st::InboxStreamRegistry>("registry"), arg::text("subId")},
                     unsubscribe<st::InboxStreamRegistry>));
  // "spaceId" says what to follow and "subId" names this one subscription; only the latter is
  // needed to end it.
  t.add(async_binding("space_stream_subscribe",
                      {gateway_arg(), arg::state<st::SpaceStreamRegistry>("registry"), arg::text("spaceId"),
                       arg::text("subId"), arg::channel("onFrame")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::SpaceStreamRegistry>("registry");
                        auto r = co_await st::space_stream_subscribe(*gw, *reg, c->args.text("spaceId"),
                                                                            c->args.text("subId"), c->args.channel("onFrame"));
                        co_return ended(*c, r);
                      }));
  t.add(sync_binding("space_stream_unsubscribe", {arg::state<st::SpaceStreamRegistry>("registry"), arg::text("subId")},
                     unsubscribe<st::SpaceStreamRegistry>));
  // Uses the thread registry, not the chat registry that chat_thread_subscribe uses, although both
  // commands take a "threadId".
  t.add(async_binding("thread_stream_subscribe",
                      {gateway_arg(), arg::state<st::ThreadStreamRegistry>("registry"), arg::text("threadId"),
                       arg::text("subId"), arg::channel("onFrame")},
                      [](std::shared_ptr<Call> c) -> rt::awaitable<Reply> {
                        auto gw = c->args.state<GatewayState>("state");
                        auto reg = c->args.state<st::ThreadStreamRegistry>("registry");
                        auto r = co_await st::thread_stream_subscribe(*gw, *reg, c->args.text("threadId"),
                                                                             c->args.text("subId"), c->args.channel("onFrame"));
                        co_return ended(*c, r);
                      }));
  // Reaches only streams opened by thread_stream_subscribe. A subscription made with
  // chat_thread_subscribe sits in the chat registry and is ended by chat_stream_unsubscribe.
  t.add(sync_binding("thread_stream_unsubscribe", {arg::state<st::ThreadStreamRegistry>("registry"), arg::text("subId")},
                     unsubscribe<st::ThreadStreamRegistry>));
}

}  // namespace wendral::shell
