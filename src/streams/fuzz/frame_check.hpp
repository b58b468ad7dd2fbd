// What the chat frame fuzzers check of every frame they get: its text is
// valid UTF-8 JSON, and reading that text back gives a frame that writes
// the same text.
#pragma once
#include <cstdlib>

#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "streams/chat_frame.hpp"

namespace wendral::streams::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void check_round_trip(const ChatFrame& frame) {
  const std::string text = chat_frame_text(frame);
  check(is_utf8(text));
  auto parsed = json::read_sorted(text);
  check(parsed.ok());
  auto again = chat_frame_from_value(std::move(parsed.value()));
  check(std::holds_alternative<ChatFrame>(again));
  const ChatFrame& f = std::get<ChatFrame>(again);
  check(f.kind == frame.kind);
  check(chat_frame_text(f) == text);
}

}  // namespace wendral::streams::fuzz
