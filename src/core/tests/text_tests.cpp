// The core's text helpers: percent-decoding (lenient and strict) and ASCII
// case, which must not follow the process locale.
#include <clocale>
#include <cctype>

#include <gtest/gtest.h>

#include "core/ascii.hpp"
#include "core/percent.hpp"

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
