// Percent-decoding of URL parts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wendral {

// Decodes every "%XX"; a "%" without two hexadecimal digits after it stays as
// written ("%zz", a trailing "%"), as the URL Standard decodes.
std::string percent_decode(std::string_view text);

// The same, but nothing when a "%" lacks its two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace wendral
