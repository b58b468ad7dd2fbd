// Live streams and chat commands. Until the streams subsystem lands, each
// answers "not available in this build" after reading its arguments; its
// registries (key "registry") and `GatewayState` (key "state") join the
// argument lists once their types exist.
#include "shell/bindings/bindings.hpp"

namespace wendral::shell {
namespace {
RecordCheck chat_turn_body_check() {
  return [](const Json& v) -> std::optional<std::string> {
    if (!v.is_object()) return invalid_type(v, "struct ChatTurnBody");
    return std::nullopt;
  };
}
}  // namespace

void manage_streams_states(StateContext&) {}

void bind_streams_commands(CommandTable& t) {
  t.add(async_binding("chat_run_replay",
                      {arg::text("runId"), arg::text("subId"), arg::channel("onFrame")},
                      unavailable_async));
  t.add(async_binding("chat_stream",
                      {arg::record("body", "ChatTurnBody", chat_turn_body_check()), arg::text("subId"),
                       arg::channel("onFrame")},
                      unavailable_async));
  t.add(sync_binding("chat_stream_unsubscribe", {arg::text("subId")}, unavailable_sync));
  t.add(async_binding("chat_thread_subscribe",
                      {arg::text("agentId"), arg::text("threadId"), arg::text("subId"),
                       arg::channel("onFrame"), arg::opt_boolean("consumerSettles")},
                      unavailable_async));
  t.add(async_binding("gate_decision", {arg::text("gateId"), arg::text("decision")}, unavailable_async));
  t.add(async_binding("inbox_subscribe", {arg::text("subId"), arg::channel("onFrame")},
                      unavailable_async));
  t.add(sync_binding("inbox_unsubscribe", {arg::text("subId")}, unavailable_sync));
  t.add(async_binding("space_stream_subscribe",
                      {arg::text("spaceId"), arg::text("subId"), arg::channel("onFrame")},
                      unavailable_async));
  t.add(sync_binding("space_stream_unsubscribe", {arg::text("subId")}, unavailable_sync));
  t.add(async_binding("thread_stream_subscribe",
                      {arg::text("threadId"), arg::text("subId"), arg::channel("onFrame")},
                      unavailable_async));
  t.add(sync_binding("thread_stream_unsubscribe", {arg::text("subId")}, unavailable_sync));
}

}  // namespace wendral::shell
