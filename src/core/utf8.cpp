// UTF-8 validation and lossy repair (maximal subparts become U+FFFD).
#include "core/utf8.hpp"

#include <cstring>

#include <fmt/format.h>

namespace wendral {

// Validation and repair both skip the leading ASCII run, then step through the rest with this
// function, which judges one sequence at a time. A nonzero result is the distance to the next
// sequence; on zero, bad tells the checker what to report and the repairer how far to skip. The
// caller must pass an i below s.size(), since the lead byte is read unchecked. The encoder at the
// end works on its own.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need;
  // Only the second byte has special bounds: E0 and F0 raise lo to refuse overlong forms, ED
  // lowers hi to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) break;
  }
  // For E2 82 followed by "x" the loop stops at k = 2, short of need + 1 = 3, so bad becomes 2 and
  // the "x" is read afresh.
  if (k == need + 1) return need + 1;
  *bad = k;  // lead plus the continuation bytes that fitted
  return 0;
}

namespace {
// Length of the leading ASCII run (eight bytes at a time).
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The mask tests the top bit of all eight bytes, so byte order does not matter. The loop below
    // then finds the exact end of the run.
    if (w & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}
}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  for (std::size_t i = ascii_prefix(s); i < s.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(s, i, &bad);
    if (n == 0) {
      if (i + bad >= s.size() && bad > 1)
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      // A single bad byte at the end is incomplete only if it could lead a sequence: a final E2
      // is, a final FF is invalid.
      if (i + bad >= s.size() && bad == 1 && static_cast<unsigned char>(s[i]) >= 0xC2 &&
          static_cast<unsigned char>(s[i]) <= 0xF4)
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
    }
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
  std::size_t i = ascii_prefix(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, i));
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(s, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop moves on even over a lone stray byte.
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return;
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace wendral
