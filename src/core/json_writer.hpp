// Compact JSON text exactly as the page and the cloud expect it: strings with
// only the mandatory escapes (raw UTF-8 otherwise), integers as integers, and
// floating-point numbers in their shortest round-trip form with a trailing
// ".0" for whole values and exponents without "+" (2.0, 0.8, 1e16, 1e-6).
// Non-finite numbers become null. Objects are written in the order the value
// holds them: a value read with sorted members therefore gives the canonical
// form in which every parsed-and-rewritten value leaves the program.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace wendral::json {

void append_string(std::string& out, std::string_view s);
void append_f64(std::string& out, double v);

// How a reader names a value it did not expect, in the words the page and the
// cloud know from their own decoders: "integer `-3`", "string \"a\"",
// "sequence", "map". Bytes that are not UTF-8 come out as U+FFFD.
std::string describe_unexpected(const Json& v);

template <class BasicJson>
void append(std::string& out, const BasicJson& v) {
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case T::number_float:
      append_f64(out, v.template get<double>());
      return;
    case T::string:
      append_string(out, v.template get_ref<const typename BasicJson::string_t&>());
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        append(out, e);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        append(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case T::binary:
      out += "null";
      return;
  }
}

template <class BasicJson>
std::string dump(const BasicJson& v) {
  std::string out;
  append(out, v);
  return out;
}

// Parses text into a value with sorted members (a repeated name keeps its
// last value). Throws std::invalid_argument with the reader's message.
Json parse_canonical(std::string_view text);

}  // namespace wendral::json
