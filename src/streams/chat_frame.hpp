// Chat frames: the 25 kinds of a chat turn's live answer as the page gets
// them. The reader is a strict filter between the gateway and the page (only
// known members pass, aliases come out camelCase, types are checked, absent
// members are filled in or left out); the writer produces the exact compact
// text the page parses.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace wendral::streams {

// Kinds in their fixed order (the order of the unknown-variant message).
enum class FrameKind : std::size_t {
  token, reasoning, step_start, step_finish, plan, confirm, confirm_resolved, question, clarify,
  refused, handoff, agent_addressed, agent_working, accepted, space_ask, final_, cache,
  text_retract, progress, memory_proposal, artifact_revision, tool_search, compaction, error, done,
};
inline constexpr std::size_t kFrameKindCount = 25;

std::string_view frame_kind_name(FrameKind k);
std::optional<FrameKind> frame_kind_from_name(std::string_view name);

// One frame. `members` holds the payload's members in declared order (none =
// absent); for artifact_revision `any` holds the payload unchanged. The usage
// of a final frame is held as its own member list in `usage`.
struct ChatFrame {
  FrameKind kind = FrameKind::done;
  std::vector<std::optional<Json>> members;
  std::vector<std::optional<Json>> usage;
  Json any;

  // Member access by camelCase name, for tests and callers that inspect.
  const std::optional<Json>* get(std::string_view member) const;
};

// Reads an envelope {"kind", "data"}; the error is the reader's message text.
std::variant<ChatFrame, std::string> chat_frame_from_value(Json envelope);

// Appends the frame's compact JSON text.
void chat_frame_to_json(const ChatFrame& frame, std::string& out);
inline std::string chat_frame_text(const ChatFrame& frame) {
  std::string out;
  out.reserve(128);
  chat_frame_to_json(frame, out);
  return out;
}

// The closing frames of a failed turn.
ChatFrame empty_final_frame();
ChatFrame error_frame(std::string message);
ChatFrame done_frame();

// How the reader describes a JSON value in its messages ("integer `-3`").
std::string describe_found(const Json& v);

}  // namespace wendral::streams
