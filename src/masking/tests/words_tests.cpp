// Turkish rules over words: case numbers, courts, addresses, dates of birth,
// companies and persons.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <utility>

#include "masking/detect.hpp"
#include "masking/tests/support.hpp"
#include "masking/text.hpp"
#include "masking/words.hpp"

namespace wendral::masking {
namespace {

using testing::Found;
using testing::run;
using V = std::vector<Found>;
// Runs each word rule alone on short Turkish texts and compares the evidence name, the exact
// matched text and the certainty with what is expected. The pattern builders, word lists and
// tokenizer that the rules rest on are checked first. Two randomized tests then hold the searches
// that skip places to the results of their plain patterns. The last test sends a text through the
// whole detection pass, where findings of several rules meet in one list.
constexpr auto W = Certainty::weak;
constexpr auto H = Certainty::heuristic;
constexpr auto S = Certainty::strong;

// Each letter becomes a class of its Turkish upper and lower form, so i pairs with İ and ı with I,
// which ordinary case-insensitive matching would not do. The case of the input does not matter, a
// dot is escaped and a blank stays as it is.
TEST(Words, TurkishWordPattern) {
  EXPECT_EQ(turkish_word_pattern("ve"), "[Vv][Ee]");
  EXPECT_EQ(turkish_word_pattern("şti"), "[Şş][Tt][İi]");
  EXPECT_EQ(turkish_word_pattern("Sayın"), "[Ss][Aa][Yy][Iı][Nn]");
  EXPECT_EQ(turkish_word_pattern("d.t."), R"([Dd]\.[Tt]\.)");
  EXPECT_EQ(turkish_word_pattern("doğum tarihi"), "[Dd][Oo][Ğğ][Uu][Mm] [Tt][Aa][Rr][İi][Hh][İi]");
  EXPECT_EQ(turkish_word_pattern("İşçi"), "[İi][Şş][Çç][İi]");
  EXPECT_EQ(turkish_word_pattern("Hâkim"), "[Hh][Ââ][Kk][İi][Mm]");
  // One to eight name words, each "ve" or starting with a capital, must be followed by a legal
  // form. The gap between words takes at most one line break, so an empty line ends a name.
  EXPECT_EQ(organization_pattern(),
            R"((?:(?:[Vv][Ee]|\p{Lu}[\w.]*)(?:[ \t]+|[ \t]*\r?\n[ \t]*)){1,8}(?:[Aa]\.?[ ]?[Şş]\.?|[Ll][Tt][Dd]\.[ ]?[Şş][Tt][İi]\.?|[Ll][İi][Mm][İi][Tt][Ee][Dd][ ][Şş][İi][Rr][Kk][Ee][Tt][İi]|[Aa][Nn][Oo][Nn][İi][Mm][ ][Şş][İi][Rr][Kk][Ee][Tt][İi]))");
}

TEST(Words, ListsAndOrder) {
  EXPECT_EQ(FIRST_NAMES.size(), 192u);
  EXPECT_EQ(STREET_TYPES.size(), 20u);
  EXPECT_EQ(ORG_WORDS.size(), 27u);
  // Longer cues come first, so that an alternation tries Müvekkilim before Müvekkil and Bayan
  // before Bay. Length is counted in characters, not bytes: Arabulucu (9 bytes) stands before
  // Bilirkişi (10 bytes) because both have nine characters.
  const std::vector<std::string_view> want = {
      "Müvekkilim", "Arabulucu", "Bilirkişi", "Müvekkil", "Alacaklı", "Müşteki", "Mirasçı", "İşveren",
      "Avukat",     "Davacı",    "Davalı",    "Mağdur",   "Borçlu",   "Vekili",  "Sayın",   "Prof.",
      "Hâkim",      "Hakim",     "Savcı",     "Bayan",    "Sanık",    "Tanık",   "Vekil",   "Varis",
      "Doç.",       "İşçi",      "Av.",       "Dr.",      "Bay"};
  EXPECT_EQ(ordered_role_cues(), want);
  EXPECT_TRUE(is_first_name("AHMET"));
  EXPECT_TRUE(is_first_name("İşıl"));
  EXPECT_FALSE(is_first_name("Işıl"));  // dotless capital: ışıl is not işıl
  EXPECT_TRUE(is_first_name("İpek"));
  EXPECT_FALSE(is_first_name("Yılmaz"));
}

TEST(Words, TokensAndTrimming) {
  const std::string text = "Sayın\u00a0 Mehmet\n\tYılmaz  ";
  // The second argument is added to each byte offset. "Sayın" takes 6 bytes, the no-break space 2
  // and the blank 1, so Mehmet starts at 100 + 9 = 109. The mixed blanks between words yield no
  // empty tokens.
  const auto tokens = whitespace_tokens(text, 100);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].text, "Sayın");
  EXPECT_EQ(tokens[1].start, 100 + text.find("Mehmet"));
  EXPECT_EQ(tokens[2].end, 100 + text.find("Yılmaz") + std::string("Yılmaz").size());
  const auto kept = trim_stop_words(tokens);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "Mehmet");
  // When all words are stop words, nothing is left, and callers must expect an empty result.
  const auto none = whitespace_tokens("Bu Karar", 0);
  EXPECT_TRUE(trim_stop_words(none).empty());
  EXPECT_TRUE(whitespace_tokens(" \u3000 ", 0).empty());
}

// ASCII bytes are judged without decoding: they must split words exactly
// where the White_Space property says, as the other characters do.
TEST(Words, TokensSplitAtWhiteSpaceOnly) {
  // One vector serves all rounds, so the sizes below hold only if whitespace_tokens_into drops the
  // tokens of the round before.
  std::vector<Token> reused;
  // The last three (zero width space, soft hyphen, Mongolian vowel separator) lack the White_Space
  // property and must leave the word whole.
  for (char32_t c : std::vector<char32_t>{0x00A0, 0x0085, 0x1680, 0x2028, 0x3000, 0x200B, 0x00AD, 0x180E}) {
    std::string t = "a";
    append_utf8(t, c);
    t += "b";
    EXPECT_EQ(whitespace_tokens(t, 0).size(), is_white_space(c) ? 2u : 1u) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c = 1; c < 0x80; ++c) {
    const std::string t = std::string("a") + static_cast<char>(c) + "b";
    whitespace_tokens_into(reused, t, 7);
    ASSERT_EQ(reused.size(), is_white_space(c) ? 2u : 1u) << static_cast<unsigned>(c);
    // With one token or two, the three bytes span 7 to 10: the first token starts at the base and
    // the last ends at 7 + 3.
    EXPECT_EQ(reused.front().start, 7u);
    EXPECT_EQ(reused.back().end, 10u);
  }
  EXPECT_EQ(is_white_space(U' ') + is_white_space(U'\t') + is_white_space(U'\r') + is_white_space(U'\x0b'), 4);
  EXPECT_FALSE(is_white_space(U'\x1c'));
}

TEST(Words, CaseNumbers) {
  // The same number is found by two rules, and the cue in front is what lifts it from weak to
  // strong. The cue itself stays outside the match.
  const std::string text = "Esas No: 2023/1234 sayılı";
  EXPECT_EQ(run(rule_case_cued, text), (V{{"case-cued", "2023/1234", S}}));
  EXPECT_EQ(run(rule_case_bare, text), (V{{"case-bare", "2023/1234", W}}));
  EXPECT_EQ(run(rule_case_cued, "KARAR NUMARASI 2019 / 77"), (V{{"case-cued", "2019 / 77", S}}));
  EXPECT_EQ(run(rule_case_suffixed, "dosya 2023 / 1234 E. ile"), (V{{"case-suffixed", "2023 / 1234", S}}));
  EXPECT_EQ(run(rule_case_suffixed, "2021/55 Karar"), (V{{"case-suffixed", "2021/55", S}}));
  EXPECT_EQ(run(rule_case_bare, "1999/7 alone"), (V{{"case-bare", "1999/7", W}}));
  EXPECT_EQ(run(rule_case_cued, "1999/7 alone"), V{});
  EXPECT_EQ(run(rule_case_suffixed, "1999/7 alone"), V{});
  // A year of 2150 is refused by each of the three rules, even with a cue before it and a suffix
  // after it.
  for (auto rule : {rule_case_cued, rule_case_suffixed, rule_case_bare}) {
    EXPECT_EQ(run(rule, "Esas 2150/3 E."), V{});
  }
}

TEST(Words, Courts) {
  // The match starts at the capitalised name, so the lower-case "dava" before it stays out.
  const std::string court = "İstanbul 5. Asliye Hukuk Mahkemesi";
  EXPECT_EQ(run(rule_court, "dava " + court + " önünde"), (V{{"court-suffix", court, S}}));
  const std::string caps = "İSTANBUL 5. ASLİYE HUKUK MAHKEMESİ";
  EXPECT_EQ(run(rule_court, caps), (V{{"court-suffix", caps, S}}));
  const std::string split = "İstanbul 5. Asliye Hukuk\nMahkemesi";
  EXPECT_EQ(run(rule_court, split), (V{{"court-suffix", split, S}}));
  // A single line break inside the name is accepted above, but an empty line separates two
  // paragraphs and breaks the match.
  EXPECT_EQ(run(rule_court, "Ankara Hukuk\n\nMahkemesi"), V{});
  EXPECT_EQ(run(rule_court, "Ankara Cumhuriyet Başsavcılığı"), (V{{"court-suffix", "Ankara Cumhuriyet Başsavcılığı", S}}));
  EXPECT_EQ(run(rule_court, "Kadıköy Tapu Müdürlüğü"), (V{{"court-suffix", "Kadıköy Tapu Müdürlüğü", S}}));
}

TEST(Words, Addresses) {
  // The match runs on through door number, flat and district, but leaves the closing full stop
  // out.
  const std::string addr = "Atatürk Caddesi No: 12 Daire 3 Kadıköy/İstanbul";
  EXPECT_EQ(run(rule_address, "adres: " + addr + "."), (V{{"address-street-type", addr, S}}));
  EXPECT_EQ(run(rule_address, "12. Sokak No:5 K:2"), (V{{"address-street-type", "12. Sokak No:5 K:2", S}}));
  // A street type alone is not enough: the lower-case "bir" cannot serve as a street name.
  EXPECT_EQ(run(rule_address, "bir sokak gördük"), V{});
  EXPECT_EQ(run(rule_address, "Gül Sokakları"), V{});  // street type must end at a word boundary
  EXPECT_EQ(run(rule_address, "Lale Küme Evleri"), (V{{"address-street-type", "Lale Küme Evleri", S}}));
}

// Random texts of the words, numbers, blanks and punctuation the court,
// address and company patterns loop on, with their endings among them.
std::vector<std::string> word_rule_texts(std::size_t count) {
  static const std::vector<std::string> tokens = {
      " ", "  ", "\t", "\n", "\r\n", "\n\n", ",", ".", ":", "/", "-", "(", "Aa", "AB", "İstanbul", "Kadıköy",
      "ÇAĞ", "ab", "ış", "\u00e9", "e\u0301", "\u01c5", "5.", "12", "1234.", "ve", "VE", "Mahkemesi", "mahkeme",
      "MAHKEMESİ", "Müdürlüğü", "Başsavcılığı", "başkanlığı", "Sokak", "sokağı", "Cad.", "Caddesi", "küme evleri",
      "Küme Evleri", "No", "no:", "D", "K", "Daire", "Kat", "Blok", "3", "A", "A.Ş.", "a.ş", "AŞ", "Ltd.", "Şti.",
      "ltd.şti", "Limited", "Şirketi", "Anonim", "ŞİRKETİ", "x", "_", "١٢", "Gül ", "12. ", "Ali ", "Ata "};
  // The fixed seed gives the same texts in each run. The raw generator output with % is the same
  // on all platforms, which the standard distributions do not promise.
  std::mt19937 rng(11);
  // These fixed texts are in the result whatever the count, even when it is smaller than their
  // number.
  std::vector<std::string> texts = {"dava İstanbul 5. Asliye Hukuk Mahkemesi önünde",
                                    "Ankara Hukuk\n\nMahkemesi", "adres: Atatürk Caddesi No: 12 Daire 3 Kadıköy/İstanbul.",
                                    "Gül Sokakları", "ABC Gıda Sanayi ve Ticaret A.Ş.", "Demir LIMITED ŞIRKETI",
                                    // Names of as many words as the patterns take, and one more.
                                    "x A B C D E F Mahkemesi", "x A B C D E F G Mahkemesi", "1. 2. 3. 4. 5. 6. 7. Mahkemesi",
                                    "A \n B\t C  D \r\n E F\nG Mahkemesi", "x A B C D Sokak", "x A B C D E Sokak",
                                    "A B C D E F G H Ltd. Şti.", "A B C D E F G H I Ltd. Şti.", "A\tB \n C D E F G H\nI A.Ş."};
  while (texts.size() < count) {
    std::string t;
    // Up to 39 tokens are joined with no separator, so words also run into each other, as in
    // "AaSokak", and a text may be empty.
    for (std::size_t n = rng() % 40; n > 0; --n) t += tokens[rng() % tokens.size()];
    texts.push_back(t);
  }
  return texts;
}

// These rules search from their gates' places only; the matches must be
// those of the pattern searched at every place.
TEST(Words, GatedRulesMatchThePlainSearch) {
  const std::pair<const char*, const GatedRegex*> cases[] = {
      {"court", &court_regex()}, {"address", &address_regex()}, {"organization", &organization_regex()}};
  const auto texts = word_rule_texts(4000);
  // The joined text adds what short ones lack: matches across the seams and many matches in a row,
  // where each search resumes behind the last one.
  std::string joined;
  for (const auto& t : texts) joined += t;
  for (const auto& [name, re] : cases) {
    const GatedRegex& gated = *re;
    // A generic lambda, because the gated regex and its plain pattern are passed through the same
    // code.
    auto spans = [](const auto& r, std::string_view t) {
      std::vector<std::pair<std::size_t, std::size_t>> out;
      r.for_each_match(t, [&](const RegexMatch& m) { out.emplace_back(m.start, m.end); });
      return out;
    };
    std::size_t matched = 0;
    for (const auto& t : texts) {
      const auto want = spans(gated.plain(), t);
      ASSERT_EQ(spans(gated, t), want) << name << " '" << t << "'";
      matched += want.size();
    }
    EXPECT_GT(matched, 150u) << name;  // the texts do reach the rule
    EXPECT_EQ(spans(gated, joined), spans(gated.plain(), joined)) << name;
  }
}

// The role rule tries its pattern only before places a role word may begin;
// matches and names must be those of the pattern searched at every place.
TEST(Words, RoleCuePatternMatchesThePlainSearch) {
  // The list mixes role words with near misses such as "sayin" and "IŞVEREN", and with letters,
  // marks and blanks that may land directly before a role word and decide whether it begins there.
  static const std::vector<std::string> tokens = {
      "Av.", "AV.", "av.", "Avukat", "Sayın", "SAYIN", "sayin", "Dr.", "Prof.", "Doç.", "Hâkim", "HÂKİM", "Müvekkilim",
      "Müvekkil", "İşveren", "işveren", "IŞVEREN", "İşçi", "Bay", "Bayan", "Vekili", "Vekil", "Davacı", " ", " ", "\t",
      ":", " : ", "\n", ",", "(", "x", "_", "1", "ş", "é", "\u00a0", "Mehmet", "Ali", "YILMAZ", "Ek", "Bu", "İpek",
      "Çağrı", "ab", "\u0301"};
  std::mt19937 rng(5);
  std::vector<std::string> texts = {"Av. Mehmet Yılmaz", "Davacı: Ayşe Nur Kaya Demir Can", "MüvekkilimAli Veli",
                                    "xSayın Ali Veli", "(Sayın Ali)", "şSayın Ali", "Sayın Dr. Mehmet"};
  while (texts.size() < 4000) {
    std::string t;
    for (std::size_t n = rng() % 30; n > 0; --n) t += tokens[rng() % tokens.size()];
    texts.push_back(t);
  }
  const RoleCuePattern& re = person_role_pattern();
  auto spans = [](const auto& r, std::string_view t) {
    // Group 1 is the name, so its bounds are compared as well: an equal match with a different
    // group would report a wrong person.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> out;
    r.for_each_match(t, [&](const RegexMatch& m) { out.emplace_back(m.start, m.end, m.group_start(1), m.group_end(1)); });
    return out;
  };
  std::size_t matched = 0;
  for (const auto& t : texts) {
    const auto want = spans(re.plain(), t);
    ASSERT_EQ(spans(re, t), want) << "'" << t << "'";
    matched += want.size();
  }
  // Two empty lists are equal too, so this makes sure that the comparison really saw matches.
  EXPECT_GT(matched, 500u);
}

TEST(Words, DatesOfBirth) {
  // Only the date is reported, not the cue. Day and month may have one digit, and dots, slashes
  // and hyphens all occur as separators here.
  EXPECT_EQ(run(rule_dob_cued, "Doğum tarihi: 05.03.1985"), (V{{"dob-cued", "05.03.1985", S}}));
  EXPECT_EQ(run(rule_dob_cued, "D.T. 5/3/1985"), (V{{"dob-cued", "5/3/1985", S}}));
  EXPECT_EQ(run(rule_dob_cued, "DOĞUM TARİHİ 1.1.2001"), (V{{"dob-cued", "1.1.2001", S}}));
  EXPECT_EQ(run(rule_dob_suffix, "05-03-1985 doğumlu"), (V{{"dob-suffix", "05-03-1985", S}}));
  // The form is right and the cue is there, but the years 1885 and 2185 are outside what the rules
  // accept.
  EXPECT_EQ(run(rule_dob_cued, "Doğum tarihi: 05.03.1885"), V{});
  EXPECT_EQ(run(rule_dob_suffix, "05.03.2185 doğumlu"), V{});
}

TEST(Words, Organizations) {
  EXPECT_EQ(run(rule_organization, "Yılmaz İnşaat Ltd. Şti. ile"), (V{{"org-legal-form", "Yılmaz İnşaat Ltd. Şti.", S}}));
  // ABC, Gıda, Sanayi, ve and Ticaret are five of the at most eight name words; "ve" passes in
  // lower case because the pattern names it. A.Ş. then closes the match with its last dot.
  EXPECT_EQ(run(rule_organization, "ABC Gıda Sanayi ve Ticaret A.Ş."),
            (V{{"org-legal-form", "ABC Gıda Sanayi ve Ticaret A.Ş.", S}}));
  EXPECT_EQ(run(rule_organization, "Demir LİMİTED ŞİRKETİ"), (V{{"org-legal-form", "Demir LİMİTED ŞİRKETİ", S}}));
  // Dotless capital I is not the i of "limited şirketi".
  EXPECT_EQ(run(rule_organization, "Demir LIMITED ŞIRKETI"), V{});
}

TEST(Words, PersonAfterRoleWord) {
  struct Case {
    const char* text;
    V want;
  };
  // A name takes at most three words, so five capitalised words give "Ayşe Nur Kaya". Stop words
  // are trimmed afterwards: "Mahkeme Kemal" leaves Kemal, and a name made only of stop words gives
  // no finding. The role word must stand apart on both sides, which rules out "xSayın" and
  // "MüvekkilimAli".
  const Case cases[] = {
      {"Av. Mehmet Yılmaz", {{"person-role-cue", "Mehmet Yılmaz", H}}},
      {"Av. Mehmet", {{"person-role-cue", "Mehmet", H}}},
      {"Av. Ek Yazı", {}},
      {"Sayın Dr. Mehmet", {}},
      {"Davacı: Ayşe Nur Kaya Demir Can", {{"person-role-cue", "Ayşe Nur Kaya", H}}},
      {"MüvekkilimAli Veli", {}},
      {"xSayın Ali Veli", {}},
      {"İşveren Kemal Sunal", {{"person-role-cue", "Kemal Sunal", H}}},
      {"Sayın Mahkeme Başkanı", {}},  // both words stop words (başkan is a prefix entry)
      {"Sayın Mahkeme Kemal", {{"person-role-cue", "Kemal", H}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(rule_person_role, c.text), c.want) << c.text;
}

TEST(Words, CapitalisedRuns) {
  struct Case {
    const char* text;
    V want;
  };
  // A first name followed by another word makes a heuristic finding that starts at that first
  // name. "Yılmaz Ahmet" has its first name last and stays a weak run, as does "Ahmet Sağlık
  // Ocağı" although it begins with one. A single word gives nothing, and five words are cut to
  // three.
  const Case cases[] = {
      {"Ahmet Yılmaz geldi", {{"person-gazetteer", "Ahmet Yılmaz", H}}},
      {"Yılmaz Ahmet geldi", {{"person-capitalised-run", "Yılmaz Ahmet", W}}},
      {"Mehmet Ali Kaya Demir Can", {{"person-gazetteer", "Mehmet Ali Kaya", H}}},
      {"Ankara Üniversitesi Rektörlüğü", {{"person-capitalised-run", "Ankara Üniversitesi Rektörlüğü", W}}},
      {"Ahmet Sağlık Ocağı", {{"person-capitalised-run", "Ahmet Sağlık Ocağı", W}}},
      {"Sayın Mehmet Yılmaz", {{"person-gazetteer", "Mehmet Yılmaz", H}}},
      {"Bu Karar", {}},
      {"Yılmaz", {}},
      // One line break joins the run; the first first name (Demir) starts the span.
      {"Kaya Demir\nMehmet Öz", {{"person-gazetteer", "Demir\nMehmet Öz", H}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(rule_person_run, c.text), c.want) << c.text;
}

TEST(Words, WholePassOnALegalText) {
  // Both person rules see "Sayın Mehmet Yılmaz"; the list keeps both.
  const auto list = detect_candidates("Sayın Mehmet Yılmaz");
  // Only the person findings are kept, so that findings of other rules cannot disturb the
  // comparison. The order counts: the role rule comes before the run rule.
  V persons;
  for (const auto& f : testing::found(list)) {
    if (f.evidence.starts_with("person")) persons.push_back(f);
  }
  EXPECT_EQ(persons, (V{{"person-role-cue", "Mehmet Yılmaz", H}, {"person-gazetteer", "Mehmet Yılmaz", H}}));
}

}  // namespace
}  // namespace wendral::masking
