// The GTK-free side of the IPC transport: command paths, caller checks,
// delivery scripts and the reading of call arguments.
#include "platform/ipc_wire.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"
#include "platform/app.hpp"

namespace wendral::platform {
namespace wire {

// Judges whether requests and navigations belong to the application, and converts the text
// exchanged with its page. refuse_caller and may_navigate both rest on on_origin, a prefix match
// that also checks where the origin ends. For output, callers append entries to one string, put
// the commas between them and pass it to delivery_script. A payload is therefore escaped twice,
// once inside its entry and once with the whole batch, and is still JSON text after the page's
// first parse. The functions share no mutable state.
void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      i++;
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(s, i, &bad);
    if (n == 0) {  // one U+FFFD per byte that starts no valid sequence
      out += "\\ufffd";
      i++;
      continue;
    }
    // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8. Testing n == 3 first keeps the reads
    // at i + 1 and i + 2 inside s.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Two empty keys do not match, so an empty invoke key admits no call.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // Collects the differences of all bytes instead of returning at the first one.
  for (std::size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool on_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool may_navigate(std::string_view uri, std::string_view app_origin, const std::vector<std::string>& schemes) {
  if (on_origin(uri, app_origin)) return true;
  for (std::string_view local : {"about:blank", "about:srcdoc"})
    if (uri.substr(0, local.size()) == local &&
        (uri.size() == local.size() || uri[local.size()] == '#' || uri[local.size()] == '?'))
      return true;
  constexpr std::string_view blob = "blob:";
  // The last condition wants something after the origin, so a bare "blob:" plus origin is refused.
  if (uri.substr(0, blob.size()) == blob && on_origin(uri.substr(blob.size()), app_origin) &&
      uri.size() > blob.size() + app_origin.size())
    return true;
  for (const auto& s : schemes)
    if (on_origin(uri, s + "://localhost")) return true;
  return false;
}

std::optional<std::string> refuse_caller(const Caller& c, std::string_view app_origin,
                                         std::string_view invoke_key) {
  // This tells only what the main frame shows; a frame inside it passes here and is told apart by
  // the headers below.
  if (!on_origin(c.page_uri, app_origin)) return "the web view is not showing the application";
  if (c.origin) {
    // Cross-origin requests (the IPC scheme is its own origin) carry the
    // caller's origin: another scheme's frame, or "null" for a sandboxed one.
    if (*c.origin != app_origin) return "request from another origin";
  } else if (!c.referer || !on_origin(*c.referer, app_origin)) {
    return "request without an application origin";
  }
  // Reached with a Referer only optional: when Origin matched, it may be missing, but if sent it
  // must agree.
  if (c.referer && !on_origin(*c.referer, app_origin)) return "request from another page";
  if (!c.key || !same_key(*c.key, invoke_key)) return "wrong invoke key";
  return std::nullopt;
}

std::optional<PluginCall> split_plugin_call(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  // Without a bar the command is empty: "plugin:window" gives "window" and "". Both views point
  // into key, which must outlive them.
  if (bar == std::string_view::npos) return PluginCall{rest, {}};
  return PluginCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

// The payload goes in as a string, not as nested JSON: channel 7, seq 0 and {"n":1} give
// [7,0,"{\"n\":1}"].
void append_frame_entry(std::string& out, std::uint32_t channel, std::uint64_t seq,
                        std::string_view json_text) {
  out += '[';
  out += std::to_string(channel);
  out += ',';
  out += std::to_string(seq);
  out += ',';
  append_json_string(out, json_text);
  out += ']';
}

// The missing third element sets an end marker apart from a frame, and the leading number sets it
// apart from an event.
void append_end_entry(std::string& out, std::uint32_t channel, std::uint64_t seq) {
  out += '[';
  out += std::to_string(channel);
  out += ',';
  out += std::to_string(seq);
  out += ']';
}

void append_event_entry(std::string& out, std::string_view event, std::string_view json_text) {
  out += '[';
  append_json_string(out, event);
  out += ',';
  append_json_string(out, json_text);
  out += ']';
}

// One string literal the page reads with JSON.parse: a fresh script of
// thousands of array literals costs the web view more to compile than one
// string costs to parse.
std::string delivery_script(std::string_view joined) {
  std::string batch;
  batch.reserve(joined.size() + 2);
  batch += '[';
  batch += joined;
  batch += ']';
  std::string s;
  s.reserve(batch.size() + batch.size() / 4 + 60);
  // The guard makes the script do nothing on a page without the delivery object.
  s += "window.__WENDRAL_IPC__&&void window.__WENDRAL_IPC__.j(";
  append_json_string(s, batch);
  s += ");";
  return s;
}

Result<CallArguments, std::string> read_call_arguments(std::string_view text, std::string_view what) {
  if (text.empty()) return CallArguments{};
  json::RepeatedNames repeated;
  json::ReadOptions o;
  // Passed by reference so that the names land in this local object, from which take() reads them
  // below.
  o.on_name = std::ref(repeated);
  auto v = json::read<Json>(text, o);
  if (v) return CallArguments{std::move(v.value()), repeated.take()};
  if (v.error().too_deep) return err(fmt::format("the arguments nest deeper than {} levels", json::kMaxDepth));
  return err(fmt::format("the {} is not valid JSON", what));
}

}  // namespace wire

std::string encode_command(std::string_view command) {
  // The set encodeURIComponent leaves alone.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so "a|b" becomes "a%7Cb" and é becomes "%C3%A9". The unsigned type keeps c >>
  // 4 within the hex table for bytes above 0x7F.
  for (unsigned char c : command) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> decode_command(std::string_view segment) {
  return percent_decode_strict(segment);
}

}  // namespace wendral::platform
