// Percent-decoding of URL parts, lenient and strict.
#include "core/percent.hpp"

#include "core/ascii.hpp"

namespace wendral {

namespace {
// The byte "%XX" at text[i] stands for, or -1 when it is not such an escape.
int escape_at(std::string_view text, std::size_t i) {
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  int h = ascii::hex_value(text[i + 1]), l = ascii::hex_value(text[i + 2]);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int b = escape_at(text, i);
    if (b < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(b);
    i += 2;
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int b = escape_at(text, i);
    if (b < 0) return std::nullopt;
    out += static_cast<char>(b);
    i += 2;
  }
  return out;
}

}  // namespace wendral
