// The incremental server-sent-events reader.
#include "streams/sse.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace wendral::sse {
namespace {

// Unicode White_Space at either end, as the field values are trimmed.
std::size_t ws_len_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  auto rest = s.substr(i);
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : multi)
    if (rest.starts_with(m)) return m.size();
  // U+2000..U+200A: E2 80 80..8A
  if (rest.size() >= 3 && (unsigned char)rest[0] == 0xE2 && (unsigned char)rest[1] == 0x80 &&
      (unsigned char)rest[2] >= 0x80 && (unsigned char)rest[2] <= 0x8A)
    return 3;
  return 0;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto l = ws_len_at(s, b);
    if (!l) break;
    b += l;
  }
  s = s.substr(b);
  // Trailing: walk back to the start of each code point and test it.
  for (;;) {
    if (s.empty()) break;
    std::size_t k = s.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
    auto l = ws_len_at(s, k);
    if (l && k + l == s.size()) s = s.substr(0, k);
    else break;
  }
  return std::string(s);
}


std::string SseOverflow::message() const {
  return fmt::format("sse buffer overflow: {} bytes with no complete event", buffered);
}

SseBuffer::SseBuffer(std::size_t capacity) { bytes_.reserve(capacity); }

void SseBuffer::push(std::string_view chunk) {
  if (chunk.empty()) return;
  // Reclaim the consumed prefix before growing, once it is at least as large
  // as what is live; this keeps appends amortised without copying per event.
  if (head_ > 0 && head_ >= bytes_.size() - head_ && bytes_.size() + chunk.size() > bytes_.capacity()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  high_water_ = std::max<std::uint64_t>(high_water_, buffered());
}

SseNext SseBuffer::next_event() {
  const char* base = bytes_.data() + head_;
  const std::uint64_t n = buffered();
  std::uint64_t i = scan_;
  std::uint64_t boundary_len = 0;
  while (i < n) {
    const void* hit = std::memchr(base + i, '\n', n - i);
    if (!hit) {
      i = n;
      break;
    }
    i = static_cast<std::uint64_t>(static_cast<const char*>(hit) - base);
    if (i + 1 == n) break;  // the next byte decides
    if (base[i + 1] == '\n') {
      boundary_len = 2;
      break;
    }
    if (base[i + 1] == '\r') {
      if (i + 2 == n) break;
      if (base[i + 2] == '\n') {
        boundary_len = 3;
        break;
      }
    }
    i++;
  }
  if (!boundary_len) {
    scan_ = i;
    if (n > kOverflowLimit) return SseOverflow{n};
    return NeedMore{};
  }
  std::uint64_t end = i;
  if (i > 0 && base[i - 1] == '\r') end = i - 1;
  SseEvent ev = parse_event_text(std::string_view(base, end));

  head_ += i + boundary_len;
  scan_ = 0;
  std::size_t left = buffered();
  if (left == 0) {
    bytes_.clear();
    head_ = 0;
  }
  if (high_water_ >= kCompactHighWater && left <= kCompactCeiling) {
    std::vector<char> fresh;
    fresh.reserve(left);
    fresh.insert(fresh.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_), bytes_.end());
    bytes_.swap(fresh);
    head_ = 0;
    high_water_ = left;
  }
  return ev;
}

static bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); i++)
    if (static_cast<unsigned char>(s[i]) & 0x80) return false;
  return true;
}

SseEvent parse_event_text(std::string_view raw) {
  // Most events are ASCII JSON: only other text needs the lossy decode copy.
  std::string decoded;
  // Bad bytes become U+FFFD, so an event is never lost to them.
  if (!is_ascii(raw)) decoded = utf8_lossy(raw);
  std::string_view rest = decoded.empty() ? raw : std::string_view(decoded);
  SseEvent ev;
  std::string_view first_data;
  std::size_t data_lines = 0;
  std::string joined;
  for (;;) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 3 && (line[0] == 'd' || line[0] == 'e' || line[0] == 'i')) {
      if (line.starts_with("id:")) {
        // An id holding NUL is ignored, as the event-stream standard says: it
        // could never travel back in a Last-Event-ID header.
        if (line.find('\0', 3) == std::string_view::npos) ev.id = trim_unicode(line.substr(3));
      } else if (line.starts_with("event:")) {
        ev.event = trim_unicode(line.substr(6));
      } else if (line.starts_with("data:")) {
        auto v = line.substr(5);
        if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
        if (data_lines == 0) {
          first_data = v;
        } else {
          if (data_lines == 1) joined.assign(first_data);
          joined.push_back('\n');
          joined.append(v);
        }
        data_lines++;
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (data_lines == 1) ev.data.emplace(first_data);
  else if (data_lines > 1) ev.data = std::move(joined);
  return ev;
}

}  // namespace wendral::sse
