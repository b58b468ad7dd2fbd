// Small UTF-8 and Unicode character helpers shared by the detectors (ICU
// supplies the character database).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace wendral::masking {

// Decodes the scalar value at byte `i` and advances `i` past it. Text is
// assumed valid UTF-8 (see `valid_utf8`).
char32_t next_char(std::string_view s, std::size_t& i);

bool valid_utf8(std::string_view s);
// Same length as `s`, every byte of an ill-formed sequence replaced by '?':
// offsets stay those of the input.
std::string replace_invalid_utf8(std::string_view s);

inline bool is_char_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);

bool is_decimal_digit(char32_t c);  // general category Nd
bool is_white_space(char32_t c);   // the White_Space property
bool is_alphanumeric(char32_t c);  // Alphabetic, or a numeric category (Nd, Nl, No)

}  // namespace wendral::masking
