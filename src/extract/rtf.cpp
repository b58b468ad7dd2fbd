// RTF to text: one walk over the decoded characters with a group depth, the
// depth at which a skipped group began and the \uN fallback still to pass.
#include "extract/rtf.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "extract/text_decode.hpp"

namespace wendral::extract {
namespace {

// Groups that hold tables, settings, pictures or page furniture instead of body text. The match is
// exact, so "headerl" is not covered by "header".
constexpr std::array<std::string_view, 11> kSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "header",
    "footer", "generator", "listtable", "listoverridetable", "rsidtbl"};

// Byte length of the UTF-8 character that starts at s[i].
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Clipped to what is left, so a character cut off at the end never moves the walk past it.
  return std::min(n, s.size() - i);
}

}  // namespace

Result<std::string, std::string> rtf_to_text(std::string_view bytes) {
  // The views below point into this decoded copy, so it must live until the walk ends.
  const std::string text = decode_text_bytes(bytes);
  const std::string_view t = text;
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v'))
    ++i;
  if (t.substr(i, 5) != "{\\rtf") return err(std::string("not an RTF document"));

  std::string out;
  out.reserve(t.size() / 2);
  std::int32_t depth = 0;
  std::optional<std::int32_t> skip;
  // A \uN escape stands for its character; the fallback that follows it
  // (\ucN units, one by default) is not read. Groups restore \uc.
  std::vector<std::pair<std::int32_t, int>> uc_stack;  // (depth, units) set by \uc
  int fallback = 0;
  // The first half of a surrogate pair, waiting for its second; 0 when none is pending.
  char16_t high_surrogate = 0;
  auto units = [&] { return uc_stack.empty() ? 1 : uc_stack.back().second; };
  auto emit = [&](std::string_view s) {
    if (!skip) out.append(s);
  };
  auto emit_char = [&](char32_t c) {
    if (skip) return;
    char buf[4];
    std::size_t n = 0;
    if (c < 0x80) {
      buf[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      buf[n++] = static_cast<char>(0xC0 | (c >> 6));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (c >> 12));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buf[n++] = static_cast<char>(0xF0 | (c >> 18));
      buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(buf, n);
  };
  // One unit of a \u fallback taken in place of being read.
  auto in_fallback = [&] {
    if (fallback == 0) return false;
    --fallback;
    return true;
  };
  auto flush_surrogate = [&] {
    // A first half that never met its second becomes U+FFFD. Called before other output so that
    // the mark lands in the right place.
    if (high_surrogate) emit_char(0xFFFD);
    high_surrogate = 0;
  };
  i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n' || c == '\r') {
      ++i;
    } else if (c == '{') {
      // A brace ends a fallback early, so a count that is too large cannot swallow text beyond its
      // group.
      fallback = 0;
      ++depth;
      ++i;
    } else if (c == '}') {
      fallback = 0;
      --depth;
      // With skip at 2, the brace that takes depth from 2 to 1 ends the skipping; closing a nested
      // group at 3 does not.
      if (skip && depth < *skip) skip.reset();
      while (!uc_stack.empty() && uc_stack.back().first > depth) uc_stack.pop_back();
      ++i;
    } else if (c != '\\') {
      const std::size_t n = char_len(t, i);
      if (!in_fallback()) {
        flush_surrogate();
        emit(t.substr(i, n));
      }
      i += n;
    } else if (i + 1 >= t.size()) {
      break;  // a backslash as the last character
    } else {
      const char d = t[i + 1];
      if (d == '\\' || d == '{' || d == '}') {
        if (!in_fallback()) {
          flush_surrogate();
          emit(t.substr(i + 1, 1));
        }
        i += 2;
      } else if (d == '*') {
        // An outer skipped group keeps its depth. Replacing it with an inner one would resume
        // output too early.
        if (!skip) skip = depth;
        i += 2;
      } else if (d == '\'') {
        // Two characters after the apostrophe, hexadecimal or not.
        std::size_t j = i + 2;
        std::size_t after = j;
        int count = 0;
        while (count < 2 && after < t.size()) {
          after += char_len(t, after);
          ++count;
        }
        // Too little input is left for two characters, so only the backslash and apostrophe are
        // passed.
        if (count < 2) {
          i += 2;
          continue;
        }
        // in_fallback comes first because the escape uses up one unit even when its digits are
        // bad. Bad digits outside a fallback are dropped. \'41 gives 4 * 16 + 1 = 65, "A".
        if (!in_fallback() && after == j + 2 && ascii::hex_value(t[j]) >= 0 && ascii::hex_value(t[j + 1]) >= 0) {
          flush_surrogate();
          const char byte = static_cast<char>(ascii::hex_value(t[j]) * 16 + ascii::hex_value(t[j + 1]));
          emit(cp1254_to_unicode(std::string_view(&byte, 1)));
        }
        i = after;
      } else if (ascii::is_alpha(d)) {
        std::size_t j = i + 1;
        while (j < t.size() && ascii::is_alpha(t[j])) ++j;
        const std::string_view word = t.substr(i + 1, j - i - 1);
        const std::size_t param_at = j;
        while (j < t.size() && (t[j] == '-' || ascii::is_digit(t[j]))) ++j;
        const std::string_view param = t.substr(param_at, j - param_at);
        // One space after a control word belongs to the word and is not text; a second one is.
        if (j < t.size() && t[j] == ' ') ++j;
        i = j;
        // A control word inside a fallback has no effect, not even that of starting a skipped
        // group.
        if (in_fallback()) continue;
        std::optional<long> number;
        if (!param.empty() && param.size() <= 7) {
          long v = 0;
          auto [p, ec] = std::from_chars(param.data(), param.data() + param.size(), v);
          // The scan above accepts a minus sign anywhere, so "1-2" gets this far; from_chars stops
          // at the "-" and no number is set.
          if (ec == std::errc() && p == param.data() + param.size()) number = v;
        }
        bool skipped = false;
        for (auto dest : kSkippedDestinations) skipped = skipped || dest == word;
        if (skipped) {
          if (!skip) skip = depth;
        } else if (word == "u" && number && *number >= -32768 && *number <= 65535) {
          // Parameters may be written as signed 16-bit values: -10179 becomes 55357, which is
          // 0xD83D, a first half.
          const auto unit = static_cast<char16_t>(*number < 0 ? *number + 65536 : *number);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            flush_surrogate();
            high_surrogate = unit;
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // second half on its own becomes U+FFFD.
            if (high_surrogate) emit_char(0x10000 + ((char32_t(high_surrogate) - 0xD800) << 10) + (unit - 0xDC00));
            else emit_char(0xFFFD);
            high_surrogate = 0;
          } else {
            flush_surrogate();
            emit_char(unit);
          }
          fallback = units();
        } else if (word == "uc" && number && *number >= 0 && *number <= 16) {
          if (!uc_stack.empty() && uc_stack.back().first == depth) uc_stack.back().second = static_cast<int>(*number);
          else uc_stack.emplace_back(depth, static_cast<int>(*number));
        } else if (word == "par" || word == "line" || word == "pard" || word == "sect") {
          flush_surrogate();
          emit("\n");
        } else if (word == "tab") {
          flush_surrogate();
          emit("\t");
        }
      } else {
        // The symbol may be a character of several bytes, so its full length is passed. It still
        // uses up one fallback unit.
        i += 1 + char_len(t, i + 1);  // a control symbol: nothing
        (void)in_fallback();
      }
    }
  }
  // The text may end while a first half is still waiting.
  flush_surrogate();
  return out;
}

}  // namespace wendral::extract
