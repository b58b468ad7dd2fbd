// Incremental server-sent-events reader shared by every cloud stream and the
// legacy local MCP transport. It reads only what the cloud sends: the fields
// id, event and data, comments, and blank-line boundaries (LF LF or LF CR LF).
// Unlike a browser's EventSource it keeps CR-only line breaks inside lines and
// returns events without data; callers decide what to do with those.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wendral::sse {

inline constexpr std::uint64_t kOverflowLimit = 16'777'216;   // bytes without a complete event
inline constexpr std::uint64_t kCompactHighWater = 1'048'577;  // a buffer that once held > 1 MiB ...
inline constexpr std::uint64_t kCompactCeiling = 65'536;       // ... and now holds <= 64 KiB is shrunk

struct SseEvent {
  std::optional<std::string> id;
  std::optional<std::string> event;
  std::optional<std::string> data;
  bool operator==(const SseEvent&) const = default;
};

struct SseOverflow {
  std::uint64_t buffered = 0;
  std::string message() const;  // "sse buffer overflow: {} bytes with no complete event"
};

struct NeedMore {};

using SseNext = std::variant<SseEvent, NeedMore, SseOverflow>;

class SseBuffer {
 public:
  explicit SseBuffer(std::size_t capacity);

  void push(std::string_view chunk);
  void push(const std::uint8_t* data, std::size_t size) {
    push(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  SseNext next_event();

  // Introspection for tests and the compaction rule.
  std::size_t buffered() const { return bytes_.size() - head_; }
  std::size_t capacity() const { return bytes_.capacity(); }
  std::uint64_t high_water() const { return high_water_; }

 private:
  // bytes_[head_, size) are unconsumed; consuming advances head_ so removing
  // an event never copies the rest. The dead prefix is reclaimed when it
  // outgrows the live part.
  std::vector<char> bytes_;
  std::size_t head_ = 0;
  std::uint64_t scan_ = 0;  // relative to head_
  std::uint64_t high_water_ = 0;
};

inline SseBuffer sse_buffer_new(std::size_t capacity) { return SseBuffer(capacity); }
inline void sse_buffer_push(SseBuffer& b, std::string_view chunk) { b.push(chunk); }
inline SseNext sse_next_event(SseBuffer& b) { return b.next_event(); }

// Unicode White_Space removed at both ends.
std::string trim_unicode(std::string_view s);

// Parses one event's text (no trailing boundary). Exposed for tests.
SseEvent parse_event_text(std::string_view text);

}  // namespace wendral::sse
