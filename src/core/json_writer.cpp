// The compact JSON writer: mandatory escapes only, shortest round-trip floats.
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/json_read.hpp"

namespace wendral::json {

// Produces the string and number pieces of compact JSON by appending to the caller's buffer, so
// one buffer can grow through a whole nested value. Strings are copied in runs between escapes;
// floats are laid out again from the digits and exponent of std::to_chars. The parsing side goes
// through the capped reader and turns its error result into an exception.
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes before this one; run then points past it, since its escape is
    // written separately.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits and exponent, then laid out with the
  // thresholds of the Ryu formatter: plain notation while the decimal point
  // falls within (-5, 16], exponent form beyond.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view t(sci, static_cast<std::size_t>(r.ptr - sci));
  bool neg = t[0] == '-';
  if (neg) t.remove_prefix(1);
  auto e = t.find('e');
  std::string digits;
  for (char ch : t.substr(0, e))
    if (ch != '.') digits.push_back(ch);
  // For 1500 the text is 1.5e+03: digits "15", exponent 3, so kk is 4. std::stoi accepts the plus
  // sign.
  int exp10 = std::stoi(std::string(t.substr(e + 1)));
  int len = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // digits before the decimal point
  if (neg) out.push_back('-');
  if (kk > 0 && kk <= 16) {
    if (len <= kk) {
      out += digits;
      // Zeros fill up to the decimal point: "15" with kk 4 gives 1500.0.
      out.append(static_cast<std::size_t>(kk - len), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: "125" with kk 2 gives 12.5.
      out.append(digits, 0, static_cast<std::size_t>(kk));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(kk));
    }
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // For 0.0015, kk is -2, so two zeros come before "15".
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // Turns kk back into the exponent after one leading digit: 1e16 has kk 17, and 1e-6 has kk -5.
    out += std::to_string(kk - 1);
  }
}

Json parse_canonical(std::string_view text) {
  auto v = read_sorted(text);
  if (!v) throw std::invalid_argument(v.error().message);
  return std::move(v.value());
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s = fmt::format("{}", v.get<double>());
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "2" reads as "2.0"
      return fmt::format("floating point `{}`", s);
    }
    // The replace handler matters: by default dump() throws on invalid UTF-8.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace wendral::json
