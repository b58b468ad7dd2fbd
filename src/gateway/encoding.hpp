// Byte-level codecs shared by the gateway commands: path-segment and query
// percent-encoding, strict Base64, UTF-8 checks, Unicode white space, and the
// header-value rule every outgoing header must pass.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace wendral::gateway {

// Percent-encodes one identifier for one URL path segment or query value:
// ASCII letters, digits and "-._~" stay, every other byte becomes %XX.
std::string encode_path_segment(std::string_view text);
inline std::string encode_query_value(std::string_view text) { return encode_path_segment(text); }

// Standard Base64 (RFC 4648, "+/", "=" padding, no line breaks).
std::string base64_encode(const std::uint8_t* data, std::size_t n);
inline std::string base64_encode(std::string_view s) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// The same, appended to `out`.
void base64_append(std::string& out, const std::uint8_t* data, std::size_t n);
inline void base64_append(std::string& out, std::string_view s) {
  base64_append(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Strict decoding: padding exactly where the RFC puts it, no set bits in the
// leftover low bits, no white space. On failure `error` holds why.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, std::string* error);

// Base64url without padding (PKCE values).
std::string base64url_nopad(const std::uint8_t* data, std::size_t n);

// UTF-8 checks and repair live in the core.
using wendral::is_utf8;
using wendral::utf8_error;
using wendral::utf8_lossy;

// Trims Unicode white space (White_Space property) from both ends of UTF-8
// text.
std::string_view trim_unicode(std::string_view s);
// The pieces between runs of Unicode white space, without empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

// A header value we are willing to send: no byte below 0x20 but tab, no 0x7F.
bool is_valid_header_value(std::string_view v);
// Visible ASCII and tab only (how received header values are read as text).
bool is_visible_ascii(std::string_view v);
// Tokens the session may carry: refuses CR, LF and NUL (they would split or
// end a header line) besides the header-value rule.
bool is_valid_token(std::string_view v);

}  // namespace wendral::gateway
