// The regex layer: dialect translation and the matching semantics the
// detectors rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "masking/countries/table.hpp"
#include "masking/regex.hpp"

namespace wendral::masking {
namespace {

std::vector<std::string> all_matches(const Regex& re, std::string_view text) {
  std::vector<std::string> out;
  re.for_each_match(text, [&](const RegexMatch& m) { out.emplace_back(text.substr(m.start, m.end - m.start)); });
  return out;
}

struct Case {
  const char* pattern;
  const char* text;
  std::vector<std::string> expected;
};

TEST(Regex, DialectSemantics) {
  const std::vector<Case> cases = {
      // Turkish letters are word characters for \w and \b.
      {R"(\b[0-9]{3}\b)", "ş123 123ş 123", {"123"}},
      // A combining mark continues a word (NFD capital dotted I).
      {R"(\p{Lu}\w*)", "I\xCC\x87STANBUL x", {"I\xCC\x87STANBUL"}},
      // \d is every decimal digit; [0-9] only ASCII.
      {R"(\d+)", "a\xD9\xA3\xD9\xA4 12", {"\xD9\xA3\xD9\xA4", "12"}},
      {R"([0-9]+)", "a\xD9\xA3\xD9\xA4 12", {"12"}},
      // \s is White_Space: NEL and ideographic space in, U+180E out.
      {R"(a\sb)", "a\xC2\x85" "b a\xE3\x80\x80" "b a\xE1\xA0\x8E" "b", {"a\xC2\x85" "b", "a\xE3\x80\x80" "b"}},
      // $ is the very end only, never before a final newline; no multi-line ^.
      {R"(x$)", "x\n", {}},
      {R"(^x)", "y\nx", {}},
      // Leftmost-first alternation.
      {R"(ab|abc)", "abc", {"ab"}},
      // ASCII boundary: a Hangul letter is not a word character, a Latin one is.
      {R"((?-u:\b)[0-9]{3}(?-u:\b))", "\xEB\xB2\x88" "123 x123 123", {"123", "123"}},
      // Under (?i) the ASCII boundary still ignores the Kelvin sign.
      {R"((?i)(?-u:\b)[0-9]{2}(?-u:\b))", "\xE2\x84\xAA" "12 k34", {"12"}},
      // (?i) folds the Kelvin sign onto k for letters themselves.
      {R"((?i)k)", "\xE2\x84\xAA", {"\xE2\x84\xAA"}},
      // \w inside a class, and a negated class over \w.
      {R"([\w.]+)", "a.ğ b", {"a.ğ", "b"}},
      {R"([^\w]x)", "ğx -x", {"-x"}},
      // \B: inside a word.
      {R"(\Bb)", "ab b", {"b"}},
  };
  for (const auto& c : cases) {
    const Regex re(c.pattern);
    EXPECT_EQ(all_matches(re, c.text), c.expected) << c.pattern << " / " << re.translated();
  }
}

// A boundary before an item that always takes a word character is written in
// a shorter form; wrapping the item in a group keeps the general form. Both
// must find the same matches.
TEST(Regex, ShortBoundaryFormsMatchTheGeneralForm) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {R"(\b[1-9][0-9]{2}\b)", R"(\b(?:[1-9])[0-9]{2}\b)"},
      {R"(\b\d{2})", R"(\b(?:\d){2})"},
      {R"(\bA\w)", R"(\b(?:A)\w)"},
      {R"((?i)\b[A-Z]{2})", R"((?i)\b(?:[A-Z]){2})"},
      {R"((?-u:\b)[0-9]{2})", R"((?-u:\b)(?:[0-9]){2})"},
      {R"((?-u:\b)9\d)", R"((?-u:\b)(?:9)\d)"},
      {R"((?i)(?-u:\b)[a-z]\d)", R"((?i)(?-u:\b)(?:[a-z])\d)"},  // letters keep the general form
      {R"(\b[0-9]?x)", R"(\b(?:[0-9])?x)"},
      {R"((?-u:\b)\d{2})", R"((?-u:\b)(?:\d){2})"},
      {R"((?i)(?-u:\b)[0-9]{2})", R"((?i)(?-u:\b)(?:[0-9]){2})"},  // Kelvin sign before digits
  };
  const std::string corpus =
      "12 345 ş12 12ş x12 _12 ١٢ x١٢ 9١ A1 ab Aş \xE2\x84\xAA" "1 \xC5\xBF" "1 k1 K2 1x 123 99 x 7x";
  for (const auto& [short_form, general] : pairs) {
    const Regex a(short_form);
    const Regex b(general);
    EXPECT_EQ(all_matches(a, corpus), all_matches(b, corpus)) << short_form << " vs " << b.translated();
    EXPECT_FALSE(all_matches(b, corpus).empty()) << general;
  }
  EXPECT_EQ(translate_pattern(R"(\b[1-9])").find("(?!"), std::string::npos);
  EXPECT_NE(translate_pattern(R"(\b[1-9]?)").find("(?!"), std::string::npos);
}

TEST(Regex, GroupsReportParticipationAndOffsets) {
  const Regex re(R"((?:(a)|b)c)");
  std::vector<std::pair<bool, std::size_t>> seen;
  re.for_each_match("ac bc", [&](const RegexMatch& m) { seen.emplace_back(m.participated(1), m.start); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_FALSE(seen[1].first);
  EXPECT_EQ(seen[1].second, 3u);
  RegexMatch m;
  ASSERT_TRUE(re.search("xxac", 0, m));
  EXPECT_EQ(m.group_start(1), 2u);
  EXPECT_EQ(m.group_end(1), 3u);
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters) {
  const Regex re("x*");
  std::vector<std::size_t> starts;
  re.for_each_match("ğx", [&](const RegexMatch& m) { starts.push_back(m.start); });
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(Regex, EscapeLiteralMatchesItselfOnly) {
  const std::string literal = R"(a\.+*?()[]{}|^$#&-~ b)";
  const std::string escaped = escape_literal(literal);
  EXPECT_EQ(escaped, R"(a\\\.\+\*\?\(\)\[\]\{\}\|\^\$\#\&\-\~ b)");
  const Regex re(escaped);
  EXPECT_EQ(all_matches(re, "zz" + literal + "zz"), std::vector<std::string>{literal});
  EXPECT_TRUE(all_matches(re, "a.+*?()[]{}|^$#&-~ b").empty());
}

TEST(Regex, TranslatorLeavesEscapesAndClassesIntact) {
  // \b inside a class is a backspace, a leading ] is literal, \p{..} is copied.
  EXPECT_EQ(translate_pattern(R"([\b])"), R"([\b])");
  EXPECT_EQ(translate_pattern(R"([]a]\p{Lu})"), R"([]a]\p{Lu})");
  EXPECT_EQ(translate_pattern(R"(\\w)"), R"(\\w)");
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
  EXPECT_EQ(Regex::try_compile("(unclosed"), nullptr);
}

// The start bytes only ever rule out places where no match can begin: an
// anchored search succeeds nowhere they say no, over every pattern of the
// country table and the mixed-case and non-ASCII cases below.
TEST(Regex, StartBytesNeverRuleOutAMatch) {
  std::vector<std::string> patterns = {R"((?i)k[0-9])", R"(\bs\d)", R"([0-9]{3})", R"(\p{Lu}\w*)", R"(^ab|cd)",
                                       R"((?:x|)y)", R"(ş[0-9])", R"((?i)Ş[0-9])"};
  for (const CountryDetector& row : country_detectors()) patterns.push_back(row.pattern->source());
  std::string text = "k1 K1 \u212A1 s2 S2 \u017F2 123 İstanbul ab cd y xy ş1 Ş1 _a1 ";
  for (int b = 0x21; b < 0x7F; ++b) (text += static_cast<char>(b)) += "1234567890 ";
  text += "ABCPE1234F RSSMRA85T10A562S S1234567D 12-345-678-901 X1234567L AB123456C ١٢٣٤٥٦٧٨٩٠١ ";
  std::size_t ruled_out = 0;
  for (const std::string& p : patterns) {
    const Regex plain(p);
    const Regex anchored(p, true);
    RegexMatch m;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      if (plain.may_start_with(static_cast<unsigned char>(text[at]))) continue;
      ++ruled_out;
      EXPECT_FALSE(anchored.search(text, at, m)) << p << " at " << at;
    }
  }
  EXPECT_GT(ruled_out, 1000u);  // the analysis does rule places out
  const Regex caseless("(?i)k[0-9]");
  EXPECT_TRUE(caseless.may_start_with('K'));
  EXPECT_TRUE(caseless.may_start_with(0xE2));  // the Kelvin sign
  EXPECT_FALSE(caseless.may_start_with('1'));
}

}  // namespace
}  // namespace wendral::masking
