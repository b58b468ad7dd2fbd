// One server-sent event of a chat turn's answer turned into a chat frame:
// the event's JSON envelope, the gateway kind mapped onto a frame kind, the
// payload read by the frame reader. Kept apart from the turn's coroutine so
// the whole path from bytes to frames can be tested and fuzzed directly.
#pragma once
#include <optional>
#include <string>

#include "core/json.hpp"

#include "streams/chat_frame.hpp"
#include "streams/sse.hpp"

namespace wendral::streams {

// Maps a gateway event kind to its frame kind; nothing when dropped. May edit
// the payload ("gatewayKind" for agent-text, "requestId" for queued).
std::optional<std::string> normalize_gateway_event(const std::string& kind, Json& payload);

struct ChatEventOutcome {
  enum class What {
    skip,          // no data, blank data, not an object, no text "kind": nothing to say
    dropped_kind,  // a kind the page has no frame for (`text` names it)
    frame,         // `frame` is ready to send
    decode_error,  // `text` is the reader's message; the turn ends
  };
  What what = What::skip;
  ChatFrame frame;
  std::string text;
};

ChatEventOutcome chat_frame_from_event(const sse::SseEvent& event);

}  // namespace wendral::streams
