// UTF-8 and Unicode character helpers of the detectors, over ICU.
#include "masking/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wendral::masking {

// Decodes and classifies UTF-8 text for the detectors through ICU. U8_NEXT gives a negative value
// for ill-formed bytes; reading turns that into U+FFFD, while the validity check and the repair
// see a length of 0. The position must be below the text size, and sizes must fit in int32_t.
char32_t next_char(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(p, at, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

namespace {
// Length of the well-formed sequence at `i`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(p, at, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0 : static_cast<std::size_t>(at) - i;
}
}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes are well-formed by themselves and skip the decoder.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each offending byte becomes one '?', so the length and all byte offsets stay the same: "\xC3"
// followed by "A" gives "?A".
std::string replace_invalid_utf8(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(s, i);
    if (n == 0) {
      out[i] = '?';
      ++i;
    } else {
      i += n;
    }
  }
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so "ış" has 4 bytes and 2
// characters.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Wider than is_decimal_digit: a superscript two counts here as an other number but is no decimal
// digit. An underscore is neither.
bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace wendral::masking
