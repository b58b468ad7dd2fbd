// UTF-8 checks and repair for text that comes from outside the process:
// answers and streams of the cloud, the page, local servers. Repair replaces
// each maximal ill-formed subpart with U+FFFD, as the WHATWG decoder does.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wendral {

// Length of the well-formed sequence starting at s[i]; 0 when ill-formed,
// with `bad` set to the length of the maximal ill-formed subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad);

// Describes the first invalid sequence ("invalid utf-8 sequence of 1 bytes
// from index 3"), or nothing when `s` is valid UTF-8.
std::optional<std::string> utf8_error(std::string_view s);
inline bool is_utf8(std::string_view s) { return !utf8_error(s).has_value(); }

// `s` decoded as UTF-8, each maximal ill-formed subpart becoming U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of a scalar value; a surrogate or a value past
// U+10FFFF appends nothing.
void append_utf8(std::string& out, char32_t c);

}  // namespace wendral
