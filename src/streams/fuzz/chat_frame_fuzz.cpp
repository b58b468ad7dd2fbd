// Fuzzes the chat frame reader and writer on envelopes {"kind", "data"}: a
// frame that reads is written as JSON that reads back to the same frame, and
// a refusal is a message, never a crash.
#include <cstdint>

#include "streams/fuzz/frame_check.hpp"

using namespace wendral;
using namespace wendral::streams;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::read_sorted(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto frame = chat_frame_from_value(std::move(value.value()));
  if (auto* f = std::get_if<ChatFrame>(&frame)) fuzz::check_round_trip(*f);
  else fuzz::check(is_utf8(std::get<std::string>(frame)));
  return 0;
}
