// What a crash report may carry: personal fields removed, URLs cut to scheme and host.
#include "shell/crash/scrub.hpp"

namespace wendral::shell::crash {
namespace {
bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool host_char(unsigned char c) { return ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':'; }
bool scheme_char(unsigned char c) { return ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Length of the white-space character or delimiter at i, or 0 when there is
// none. White space is Unicode's White_Space set, read as UTF-8.
std::size_t stop_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case '"': case '\'': case ')': case ',': case '>': case ']':
      return 1;
    default: break;
  }
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Finds the next "<scheme>://" at or after `from`; sets scheme_start.
std::size_t find_url(std::string_view s, std::size_t from, std::size_t& scheme_start) {
  for (std::size_t p = s.find("://", from); p != std::string_view::npos; p = s.find("://", p + 1)) {
    std::size_t b = p;
    while (b > from && scheme_char(static_cast<unsigned char>(s[b - 1]))) --b;
    while (b < p && !ascii_alpha(static_cast<unsigned char>(s[b]))) ++b;  // a scheme starts with a letter
    if (b < p) {
      scheme_start = b;
      return p;
    }
  }
  return std::string_view::npos;
}
}  // namespace

std::string scrub_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t scheme_start = 0;
    std::size_t sep = find_url(text, pos, scheme_start);
    if (sep == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::size_t i = sep + 3;
    out.append(text.substr(pos, i - pos));  // text before, scheme and "://"
    // The authority ends at "/", "?", "#", white space or a delimiter; user
    // information is everything up to its last "@".
    std::size_t end = i;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && !stop_at(text, end))
      ++end;
    std::size_t at = text.substr(i, end - i).rfind('@');
    if (at != std::string_view::npos) i += at + 1;
    std::size_t host_end = i;
    while (host_end < text.size() && host_char(static_cast<unsigned char>(text[host_end]))) ++host_end;
    out.append(text.substr(i, host_end - i));
    // Already scrubbed (the extractor and the before-send hook both scrub):
    // keep the marker as it is instead of cutting it at its own "]".
    if (text.substr(host_end, kRedacted.size()) == kRedacted) {
      std::size_t after = host_end + kRedacted.size();
      if (after == text.size() || stop_at(text, after)) {
        out.append(kRedacted);
        pos = after;
        continue;
      }
    }
    std::size_t skip = host_end;
    while (skip < text.size() && !stop_at(text, skip)) ++skip;
    if (skip > host_end) out.append(kRedacted);
    pos = skip;
  }
  return out;
}

void scrub_event(Json& event) {
  if (!event.is_object()) return;
  event.erase("server_name");
  event.erase("user");
  event.erase("request");
  if (event.contains("breadcrumbs")) event["breadcrumbs"] = Json::array();
  auto scrub_member = [](Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) *it = scrub_urls(it->get_ref<const std::string&>());
  };
  scrub_member(event, "message");
  if (auto it = event.find("message"); it != event.end() && it->is_object()) scrub_member(*it, "formatted");
  scrub_member(event, "culprit");
  scrub_member(event, "transaction");
  if (auto it = event.find("logentry"); it != event.end() && it->is_object()) scrub_member(*it, "message");
  if (auto ex = event.find("exception"); ex != event.end() && ex->is_object()) {
    if (auto values = ex->find("values"); values != ex->end() && values->is_array())
      for (auto& v : *values)
        if (v.is_object()) scrub_member(v, "value");
  }
}

}  // namespace wendral::shell::crash
