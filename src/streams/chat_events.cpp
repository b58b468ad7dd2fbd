// Chat turn events to chat frames: envelope, kind mapping, frame reader.
#include "streams/chat_events.hpp"

#include "core/json_read.hpp"

namespace wendral::streams {

// Turns one server-sent event into a chat frame, or into the reason why there is none. The trimmed
// data is parsed as an envelope, its kind is mapped to a frame kind while the payload is adjusted,
// and both are wrapped in a new envelope for the frame reader. The mapping must come first, since
// the reader rejects gateway names such as "step-start". No state is kept between events.
std::optional<std::string> normalize_gateway_event(const std::string& kind, Json& payload) {
  static const char* same[] = {"token", "reasoning", "plan", "confirm", "confirm_resolved", "question", "clarify",
                               "refused", "handoff", "agent_addressed", "agent_working", "accepted", "space_ask",
                               "final", "cache", "text_retract", "progress", "memory_proposal", "artifact_revision",
                               "tool_search", "compaction", "error", "done"};
  static const std::pair<const char*, const char*> renamed[] = {
      {"step-start", "step_start"},     {"step-finish", "step_finish"},   {"agent-text", "token"},
      {"agent-thinking", "reasoning"},  {"agent-tool-call", "step_start"}, {"agent-tool-result", "step_finish"},
      {"agent-finish", "final"},        {"queued", "accepted"},           {"routed", "final"}};
  std::optional<std::string> out;
  for (const char* s : same)
    if (kind == s) out = s;
  if (!out)
    for (const auto& [from, to] : renamed)
      if (kind == from) out = to;
  if (!out) return out;
  if (payload.is_object()) {
    if (*out == "token") {
      // Set here because the frame kind alone no longer tells "agent-text" from a plain "token".
      if (kind == "agent-text") payload["gatewayKind"] = "agent-text";
      payload.erase("_gateway_kind");
    }
    // The resulting "accepted" frame then has a null requestId; an event that arrives as
    // "accepted" keeps its own.
    if (kind == "queued") payload.erase("requestId");
  }
  return out;
}

ChatEventOutcome chat_frame_from_event(const sse::SseEvent& ev) {
  using W = ChatEventOutcome::What;
  ChatEventOutcome out;
  if (!ev.data) return out;
  std::string data = sse::trim_unicode(*ev.data);
  if (data.empty()) return out;
  auto parsed = json::read_sorted(data);
  if (!parsed) {
    out.what = W::decode_error;
    out.text = std::move(parsed.error().message);
    return out;
  }
  Json& event = parsed.value();
  if (!event.is_object()) return out;
  auto k = event.find("kind");
  if (k == event.end() || !k->is_string()) return out;
  // Stays null when the event carries no payload, which the reader reports as an error for every
  // kind except artifact_revision.
  Json payload;
  if (auto d = event.find("data"); d != event.end() && d->is_object())
    if (auto p = d->find("payload"); p != d->end()) payload = std::move(*p);
  std::string source = k->get<std::string>();
  // The payload's own kind wins: "token" with a _gateway_kind of "agent-text" is mapped as
  // "agent-text" and so gets its gatewayKind.
  if (payload.is_object())
    if (auto g = payload.find("_gateway_kind"); g != payload.end() && g->is_string()) source = g->get<std::string>();
  auto frame_kind = normalize_gateway_event(source, payload);
  if (!frame_kind) {
    out.what = W::dropped_kind;
    out.text = std::move(source);
    return out;
  }
  Json envelope = Json::object();
  envelope["kind"] = std::move(*frame_kind);
  envelope["data"] = std::move(payload);
  auto frame = chat_frame_from_value(std::move(envelope));
  if (auto* err = std::get_if<std::string>(&frame)) {
    out.what = W::decode_error;
    out.text = std::move(*err);
    return out;
  }
  out.what = W::frame;
  out.frame = std::move(std::get<ChatFrame>(frame));
  return out;
}

}  // namespace wendral::streams
