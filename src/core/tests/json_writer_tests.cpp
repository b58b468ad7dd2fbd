// Tests of the JSON writer: float layout, string escapes, sorted parsed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.hpp"

using namespace wendral;

// Doubles, strings, parsed documents and single values go through the JSON writer, and the
// resulting text is compared byte for byte. Plain digits run from 1e-5 up to 1e15, and 1e-6 and
// 1e16 switch to an exponent. Whole doubles keep a ".0", which tells them from integers in output
// and in error descriptions alike.
TEST(JsonWriter, FloatsInShortestRoundTripFormWithRyuLayout) {
  struct {
    double v;
    const char* want;
  } cases[] = {
      {2.0, "2.0"},       {0.8, "0.8"},         {1.5, "1.5"},     {-3.25, "-3.25"},
      {1e16, "1e16"},     {1e15, "1000000000000000.0"},            {1e-6, "1e-6"},
      {1e-5, "0.00001"},  {0.1 + 0.2, "0.30000000000000004"},       {1.234e30, "1.234e30"},
      {123456.789, "123456.789"}, {5e-324, "5e-324"},             {0.0, "0.0"},
      {std::numeric_limits<double>::infinity(), "null"},          {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_f64(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
    // Infinity and NaN are written as null, which strtod cannot read back, so they skip the round
    // trip.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v);
    }
  }
}

TEST(JsonWriter, StringEscapesOnlyWhatJsonRequires) {
  std::string out;
  // Only the quote, the backslash and the control bytes below 0x20 change. The slash, the two-byte
  // é and 0x7F pass through as they are.
  json::append_string(out, "a\"b\\c\n\x01\t/é\x7f");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\t/é\x7f\"");
}

TEST(JsonWriter, ParsedValuesComeOutSortedWithLastDuplicateKept) {
  auto v = json::parse_canonical(R"({"b":1,"a":{"z":[1,2.5,true,null],"y":"x"},"b":3})");
  EXPECT_EQ(json::dump(v), R"({"a":{"y":"x","z":[1,2.5,true,null]},"b":3})");
  // Both 64-bit integer limits must keep every digit; going through a double would round the first
  // up to 18446744073709551616.
  auto big = json::parse_canonical("[18446744073709551615,-9223372036854775808,1e300]");
  EXPECT_EQ(json::dump(big), "[18446744073709551615,-9223372036854775808,1e300]");
}

TEST(JsonWriter, UnexpectedValuesAreNamedAsTheDecodersDo) {
  using wendral::json::describe_unexpected;
  const std::pair<Json, std::string> cases[] = {
      {Json(), "null"},
      {Json(true), "boolean `true`"},
      {Json(-3), "integer `-3`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(2.0), "floating point `2.0`"},
      {Json("a\"b"), "string \"a\\\"b\""},
      // Not UTF-8: named with U+FFFD instead of throwing out of the decoder.
      {Json(std::string("a\xff")), "string \"a\xef\xbf\xbd\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(describe_unexpected(value), name);
}
