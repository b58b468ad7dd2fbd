// Fuzzes the server-sent-events reader: the events do not depend on how the
// bytes were cut into chunks, their texts are valid UTF-8, and an id never
// holds NUL.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/utf8.hpp"
#include "streams/sse.hpp"

using namespace wendral;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<sse::SseEvent> drain(sse::SseBuffer& b) {
  std::vector<sse::SseEvent> out;
  for (;;) {
    auto r = b.next_event();
    if (auto* e = std::get_if<sse::SseEvent>(&r)) {
      out.push_back(std::move(*e));
      continue;
    }
    check(std::holds_alternative<sse::NeedMore>(r));  // inputs stay far below the overflow limit
    return out;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto seed = in.ConsumeIntegral<std::uint32_t>();
  const std::string stream = in.ConsumeRemainingBytesAsString();

  sse::SseBuffer whole(16);
  whole.push(stream);
  const auto want = drain(whole);

  sse::SseBuffer pieces(16);
  std::vector<sse::SseEvent> got;
  std::uint32_t x = seed | 1;
  for (std::size_t i = 0; i < stream.size();) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    std::size_t n = 1 + x % 7;
    pieces.push(std::string_view(stream).substr(i, n));
    i += n;
    auto more = drain(pieces);
    got.insert(got.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  check(got == want);
  check(pieces.buffered() == whole.buffered());
  for (const auto& e : want) {
    if (e.id) check(is_utf8(*e.id) && e.id->find('\0') == std::string::npos);
    if (e.event) check(is_utf8(*e.event));
    if (e.data) check(is_utf8(*e.data));
  }
  return 0;
}
