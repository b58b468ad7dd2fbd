// The core's text helpers: percent-decoding (lenient and strict), UTF-8
// checks and repair, and ASCII case, which must not follow the process locale.
#include <clocale>
#include <cctype>

#include <gtest/gtest.h>

#include "core/ascii.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"

using namespace wendral;

TEST(PercentDecode, LenientKeepsBrokenEscapesStrictRefusesThem) {
  struct Case {
    std::string_view in;
    std::string lenient;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain/path", "plain/path", "plain/path"},
      {"a%20b", "a b", "a b"},
      {"%2f%2F%41%61", "//Aa", "//Aa"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"%zz", "%zz", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"100%", "100%", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%4g%41", "%4gA", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(percent_decode_strict(c.in), c.strict) << c.in;
  }
}

// Each maximal ill-formed subpart is one U+FFFD: a lead byte with the
// continuation bytes that could still have completed it.
TEST(Utf8, RepairAndErrorsFollowMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string lossy;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"", "", std::nullopt},
      {"plain ascii that runs past eight bytes", "plain ascii that runs past eight bytes", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", std::nullopt},
      // overlong forms: C0/C1 never lead; E0 and F0 refuse the low second bytes
      {"a\xC0\xAF\x62", "a" + R + R + "b", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xE0\x80\xAF", R + R + R, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x8F\xBF\xBF", R + R + R + R, "invalid utf-8 sequence of 1 bytes from index 0"},
      // surrogates and what lies past U+10FFFF
      {"\xED\xA0\x80x", R + R + R + "x", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", R + R + R + R, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5\x80", R + R, "invalid utf-8 sequence of 1 bytes from index 0"},
      // truncated sequences: one U+FFFD for the lead and its fitting continuations
      {"\xE2\x82x", R + "x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xF0\x9F\x98", "x" + R, "incomplete utf-8 byte sequence from index 1"},
      {"\xE2", R, "incomplete utf-8 byte sequence from index 0"},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", "invalid utf-8 sequence of 2 bytes from index 0"},
      // lone continuation bytes, each its own fault
      {"\x80\xBF", R + R, "invalid utf-8 sequence of 1 bytes from index 0"},
      {std::string("\0\xFF", 2), std::string("\0", 1) + R, "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_error(c.in), c.error) << testing::PrintToString(c.in);
    EXPECT_EQ(is_utf8(c.in), !c.error.has_value());
    EXPECT_TRUE(is_utf8(utf8_lossy(c.in)));
  }
}

TEST(Utf8, AppendEncodesScalarValuesAndSkipsTheRest) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0xE7, "\xC3\xA7"},
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, ""},
      {0xDFFF, ""},
      {0x110000, ""},
  };
  for (const auto& [c, bytes] : cases) {
    std::string out = "x";
    append_utf8(out, c);
    EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(c);
  }
}

TEST(Ascii, CaseIsByteWiseWhateverTheLocale) {
  // A Turkish locale lower-cases 'I' to a dotless i in <cctype>; the helpers
  // must not. The check runs under whatever locale the machine has.
  for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "C.UTF-8"}) {
    if (!std::setlocale(LC_ALL, name)) continue;
    EXPECT_EQ(ascii::to_lower("Content-TYPE: IDN \xC3\x89"), "content-type: idn \xC3\x89") << name;
    EXPECT_TRUE(ascii::iequals("X-Wendral-Invoke-KEY", "x-wendral-invoke-key")) << name;
    EXPECT_FALSE(ascii::iequals("\xC3\x89", "\xC3\xA9")) << name;
    EXPECT_TRUE(ascii::istarts_with("</SCRIPT>", "</script")) << name;
    EXPECT_FALSE(ascii::istarts_with("</scr", "</script")) << name;
  }
  std::setlocale(LC_ALL, "C");
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    EXPECT_EQ(ascii::lower(ch), c < 128 ? static_cast<char>(std::tolower(c)) : ch) << c;
    EXPECT_EQ(ascii::upper(ch), c < 128 ? static_cast<char>(std::toupper(c)) : ch) << c;
    int hex = std::isxdigit(c) ? std::stoi(std::string(1, ch), nullptr, 16) : -1;
    EXPECT_EQ(ascii::hex_value(ch), hex) << c;
  }
}
