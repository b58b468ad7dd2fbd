// Fuzzes the timeline readers with an event's data text: whatever the event
// holds, the subscription frames built from it are valid JSON objects of a
// "sub_" kind.
#include <cstdint>
#include <cstdlib>

#include "core/json_read.hpp"
#include "streams/timeline.hpp"

using namespace wendral;
using namespace wendral::streams;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

void check_frame(const SubFrame& f) {
  auto v = json::read_sorted(sub_frame_to_json(f));
  check(v.ok() && v.value().is_object() && v.value()["data"].is_object());
  check(v.value()["kind"].get<std::string>().rfind("sub_", 0) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = read_timeline_event(text);
  auto d = dispatch_timeline_event(text);
  using W = DispatchedEvent::What;
  check(env.has_value() || d.what == W::none);
  switch (d.what) {
    case W::lifecycle: check_frame(status_frame(*d.lifecycle)); break;
    case W::delta: check_frame(read_agent_event(*d.delta)); break;
    case W::approval: check_frame(approval_frame(*d.entry)); break;
    case W::message:
      check_frame(message_frame(*d.entry, "agent", true));
      check_frame(message_frame(*d.entry, "", false));
      break;
    case W::none: break;
  }
  return 0;
}
