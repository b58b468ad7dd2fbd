// The stream and chat commands. Each stream runs as the calling task until it
// ends, registered under the page's subId; failures inside a running stream
// reach the page as frames, the command's own answer is null or a
// GatewayError.
#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gateway/state.hpp"
#include "core/ipc.hpp"
#include "streams/chat_events.hpp"
#include "streams/registry.hpp"
#include "streams/stream_common.hpp"

namespace wendral::streams {

using gateway::GatewayError;
using gateway::GatewayState;
using gateway::Result;

// The `body` argument of chat_stream: members kept as given, in the order
// they are written to the cloud.
struct ChatTurnBody {
  Json value;  // an object holding only the known members
  std::optional<std::string> space_id;
  std::optional<std::string> idempotency_key;
  bool has_space_ask = false;
  std::optional<std::string> space_ask_channel_id;
  std::optional<std::string> space_ask_title;
};
// Reads the argument; the error is the reader's message ("missing field `text`").
std::variant<ChatTurnBody, std::string> read_chat_turn_body(const Json& v);
// The request body: every member but "spaceAsk"; "mentions" always.
Json chat_turn_body_to_value(const ChatTurnBody& body);

rt::awaitable<Result<Json>> chat_stream(const GatewayState& gateway, ChatStreamRegistry& registry, ChatTurnBody body,
                                        std::string sub_id, Channel on_frame);

rt::awaitable<Result<Json>> chat_thread_subscribe(const GatewayState& gateway, ChatStreamRegistry& registry,
                                                  std::string agent_id, std::string thread_id, std::string sub_id,
                                                  Channel on_frame, bool consumer_settles);

rt::awaitable<Result<Json>> chat_run_replay(const GatewayState& gateway, ChatStreamRegistry& registry,
                                            std::string run_id, std::string sub_id, Channel on_frame);

rt::awaitable<Result<Json>> thread_stream_subscribe(const GatewayState& gateway, ThreadStreamRegistry& registry,
                                                    std::string thread_id, std::string sub_id, Channel on_frame);
rt::awaitable<Result<Json>> space_stream_subscribe(const GatewayState& gateway, SpaceStreamRegistry& registry,
                                                   std::string space_id, std::string sub_id, Channel on_frame);

rt::awaitable<Result<Json>> inbox_subscribe(const GatewayState& gateway, InboxStreamRegistry& registry,
                                            std::string sub_id, Channel on_frame);

rt::awaitable<Result<Json>> gate_decision(const GatewayState& gateway, std::string gate_id, std::string decision);

// Sign-out stops every running stream of the four registries.
void stop_all_streams(ChatStreamRegistry& chat, ThreadStreamRegistry& threads, SpaceStreamRegistry& spaces,
                      InboxStreamRegistry& inbox);

}  // namespace wendral::streams
