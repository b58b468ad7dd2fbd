// Fuzzes a chat turn's answer whole, from the event-stream bytes to the
// frames the page gets: every frame round-trips through its text, every
// decode error is a UTF-8 message, and dropped kinds are named.
#include <cstdint>

#include "streams/chat_events.hpp"
#include "streams/fuzz/frame_check.hpp"

using namespace wendral;
using namespace wendral::streams;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sse::SseBuffer buf(8192);
  buf.push(std::string_view(reinterpret_cast<const char*>(data), size));
  for (;;) {
    auto next = buf.next_event();
    auto* ev = std::get_if<sse::SseEvent>(&next);
    if (!ev) break;
    auto got = chat_frame_from_event(*ev);
    using W = ChatEventOutcome::What;
    switch (got.what) {
      case W::frame: fuzz::check_round_trip(got.frame); break;
      case W::decode_error: fuzz::check(!got.text.empty() && is_utf8(got.text)); break;
      case W::dropped_kind: fuzz::check(is_utf8(got.text)); break;
      case W::skip: break;
    }
  }
  return 0;
}
