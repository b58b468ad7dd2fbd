// Windows-1254 decoding and UTF-8 checks for the extraction child.
#include "extract/text_decode.hpp"

#include <array>
#include <cstdint>

#include "core/utf8.hpp"

namespace wendral::extract {
namespace {

// Turns bytes of unknown encoding into UTF-8. decode_text_bytes() validates the whole input first
// and copies it if it passes; otherwise each byte goes through cp1254_char(), which has an answer
// for every value, so the fallback cannot fail. Utf8Validator keeps its place inside a sequence in
// need_, lo_ and hi_ between calls, so pieces must be fed in order and finish() asked last.
constexpr std::array<char16_t, 32> kC1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};

char32_t cp1254_char(unsigned char b) {
  if (b < 0x80) return b;
  if (b < 0xA0) return kC1[b - 0x80];
  switch (b) {
    case 0xD0: return 0x011E;
    case 0xDD: return 0x0130;
    case 0xDE: return 0x015E;
    case 0xF0: return 0x011F;
    case 0xFD: return 0x0131;
    case 0xFE: return 0x015F;
    default: return b;
  }
}

}  // namespace

std::string cp1254_to_unicode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) append_utf8(out, cp1254_char(static_cast<unsigned char>(ch)));
  return out;
}

bool Utf8Validator::feed(std::string_view piece) {
  if (!ok_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::size_t i = 0;
  while (i < n) {
    if (need_ == 0) {
      // Runs of ASCII, eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        // A set high bit in any of the eight bytes ends the fast run; the bytes before it are then
        // taken singly below.
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
      if (i >= n) break;
      const unsigned char b = p[i++];
      if (b < 0x80) continue;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        // The narrowed ranges shut out overlong forms (E0 80 80), surrogates (ED A0 80 would be
        // U+D800) and values above U+10FFFF (F4 90 80 80).
        if (b == 0xE0) lo_ = 0xA0;
        if (b == 0xED) hi_ = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        if (b == 0xF0) lo_ = 0x90;
        if (b == 0xF4) hi_ = 0x8F;
      } else {
        return ok_ = false;
      }
      continue;
    }
    const unsigned char b = p[i++];
    if (b < lo_ || b > hi_) return ok_ = false;
    // Only the first continuation byte has a narrowed range, so the later ones get the full one
    // back.
    lo_ = 0x80;
    hi_ = 0xBF;
    --need_;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator v;
  v.feed(bytes);
  return v.finish();
}

std::string decode_text_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return cp1254_to_unicode(bytes);
}

}  // namespace wendral::extract
