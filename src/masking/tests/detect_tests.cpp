// The detection engine (cue test, candidate helpers, pass order) and the
// Turkish identifier rules.
#include <gtest/gtest.h>

#include "masking/countries/table.hpp"
#include "masking/detect.hpp"
#include "masking/turkish.hpp"
#include "masking/tests/support.hpp"

namespace wendral::masking {
namespace {

using testing::Found;
using testing::run;
using V = std::vector<Found>;
constexpr auto W = Certainty::weak;
constexpr auto S = Certainty::strong;
constexpr auto VAL = Certainty::validated;

const std::string& valid_tckn() {
  static const std::string v = testing::fixture_values("tckn_is_valid", true).at(0);
  return v;
}
std::string bad_tckn() {
  std::string v = valid_tckn();
  v[10] = static_cast<char>('0' + (v[10] - '0' + 1) % 10);
  return v;
}
const std::string& valid_vkn() {
  static const std::string v = testing::fixture_values("vkn_is_valid", true).at(0);
  return v;
}
std::string bad_vkn() {
  std::string v = valid_vkn();
  v[9] = static_cast<char>('0' + (v[9] - '0' + 1) % 10);
  return v;
}
// A valid Turkish IBAN, compact.
std::string valid_tr_iban() {
  for (const auto& v : testing::fixture_values("iban_is_valid", true)) {
    if (v.starts_with("TR")) return v;
  }
  throw std::logic_error("no TR IBAN in fixtures");
}
std::string grouped(const std::string& s, std::size_t n, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += n) out += (i ? sep : "") + s.substr(i, n);
  return out;
}
// Digits completed with their Luhn digit (or with a wrong one).
std::string luhn_number(std::string body, bool right) {
  for (char d = '0'; d <= '9'; ++d) {
    if (luhn_valid(body + d) == right) return body + d;
  }
  return body;
}

TEST(CueNearSpan, WindowEdgesAreFortyBytes) {
  const std::string num = "1234567890";
  const std::array<std::string_view, 1> cue{"vkn"};
  for (std::size_t gap : {36u, 37u, 38u}) {
    // Cue before: it starts 3 + gap bytes before the span.
    const std::string before = std::string(10, '.') + "vkn" + std::string(gap, ' ') + num;
    const std::size_t s = 13 + gap;
    EXPECT_EQ(cue_near_span(before, s, s + 10, cue), 3 + gap <= 40) << gap;
    // Cue after: it ends 3 + gap bytes after the span.
    const std::string after = num + std::string(gap, ' ') + "vkn" + std::string(10, '.');
    EXPECT_EQ(cue_near_span(after, 0, 10, cue), 3 + gap <= 40) << gap;
  }
}

TEST(CueNearSpan, ShortAndLongCues) {
  struct Case {
    const char* text;
    bool found;
  };
  const std::array<std::string_view, 2> cues{"vkn", "vergi kimlik"};
  const Case cases[] = {
      {"VKN: 1234567890", true},
      {"(vkn 1234567890)", true},
      {"xvkn 1234567890", false},
      {"vkns 1234567890", true},
      {"ğvkn 1234567890", false},  // a Turkish letter glued to the front
      {"7vkn 1234567890", false},
      {"abcvergi kimlikxyz 1234567890", true},
      {"VERGİ KIMLIK 1234567890", true},  // folded: both i forms
      {"1234567890", false},
  };
  for (const auto& c : cases) {
    const std::string_view t = c.text;
    const auto at = t.find("1234567890");
    EXPECT_EQ(cue_near_span(t, at, at + 10, cues), c.found) << c.text;
  }
  // Empty cues are skipped, not found everywhere.
  const std::array<std::string_view, 1> empty{""};
  EXPECT_FALSE(cue_near_span("x 1", 2, 3, empty));
}

// Folded cue lists are kept per thread; a list is known by its cues, so the
// same storage holding other cues, or many lists, give the right answers.
TEST(CueNearSpan, ListsAreKnownByTheirCues) {
  const std::string text = "VKN 1234567890 tckn";
  struct Case {
    const char* first;
    const char* second;
    bool found;
  };
  const Case cases[] = {{"vkn", "x", true}, {"abc", "x", false}, {"x", "TCKN", true}, {"x", "ckn", false},
                        {"vkn", "x", true}, {"VKN 1", "x", true}, {"vkn 2", "x", false}};
  std::array<std::string, 2> storage;
  for (const auto& c : cases) {
    storage = {c.first, c.second};
    const std::array<std::string_view, 2> cues{storage[0], storage[1]};
    EXPECT_EQ(cue_near_span(text, 4, 14, cues), c.found) << c.first << " " << c.second;
  }
  for (int i = 0; i < 200; ++i) {
    const std::string cue = "k" + std::to_string(i) + "k";
    const std::array<std::string_view, 1> one{cue};
    EXPECT_EQ(cue_near_span("k150k 1234567890", 6, 16, one), i == 150) << cue;
  }
}

TEST(CueNearSpan, WindowSnapsToWholeCharacters) {
  const std::array<std::string_view, 1> front{"ğa"};
  // "ğ" takes bytes 0-1; the span starts at 41, so start - 40 falls inside "ğ".
  const std::string t1 = "ğa" + std::string(38, ' ') + "12345";
  EXPECT_TRUE(cue_near_span(t1, 41, 46, front));
  const std::array<std::string_view, 1> back{"aş"};
  // "ş" straddles end + 40: the window grows to take it whole.
  const std::string t2 = "12345" + std::string(38, ' ') + "aş";
  EXPECT_TRUE(cue_near_span(t2, 0, 5, back));
  const std::string t3 = "12345" + std::string(39, ' ') + "aş";
  EXPECT_FALSE(cue_near_span(t3, 0, 5, back));
}

TEST(Engine, CandidateHelpers) {
  CandidateList list;
  const Regex re(R"((?:x(\d+)|y\d+))");
  push_pattern_captures(re, "ab x12 y34 x5", PiiKind::phone, "test-id", list);
  EXPECT_EQ(testing::found(list), (V{{"test-id", "12", S}, {"test-id", "5", S}}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].start, 4u);
  EXPECT_EQ(list[0].end, 6u);
  EXPECT_EQ(list[1].kind, PiiKind::phone);
  EXPECT_FALSE(list[1].cued);
  EXPECT_FALSE(list[1].normalised);
}

TEST(Engine, EmptyTextAndOrder) {
  EXPECT_TRUE(detect_candidates("").empty());
  // A US SSN (country row) and an e-mail (Turkish rule 10): countries come first
  // even when the Turkish match is earlier in the text.
  const auto list = detect_candidates("a@b.com ssn 123-45-6789");
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front().evidence, "us-ssn");
  EXPECT_EQ(list.back().evidence, "email");
}

TEST(Engine, IllFormedUtf8IsScannedWithOffsetsKept) {
  const std::string text = "\xFF\xC3 TC " + valid_tckn() + " \xE2\x82";
  const auto list = detect_candidates(text);
  ASSERT_FALSE(list.empty());
  bool seen = false;
  for (const auto& c : list) {
    if (c.evidence != "tckn-checksum") continue;
    seen = true;
    EXPECT_EQ(c.start, 6u);
    EXPECT_EQ(c.text, valid_tckn());
  }
  EXPECT_TRUE(seen);
}

TEST(CountryPass, CertaintyByValidatorCueAndUncheckedAccept) {
  // uk-nhs has a validator; us-ssn none; kr-rrn an unchecked-accept.
  auto nhs_of = [](std::string_view text) {
    CandidateList list;
    country_pass(text, list);
    std::vector<std::pair<Certainty, bool>> out;
    for (const auto& c : list) {
      if (c.evidence == "uk-nhs") out.emplace_back(c.certainty, c.cued);
    }
    return out;
  };
  using P = std::vector<std::pair<Certainty, bool>>;
  const std::string filler(26, ' ');
  EXPECT_EQ(nhs_of("number 943 476 5918"), P{});
  EXPECT_EQ(nhs_of("nhs" + filler + "943 476 5918"), (P{{W, true}}));
  EXPECT_EQ(nhs_of("number 943 476 5919"), (P{{VAL, false}}));
  EXPECT_EQ(nhs_of("nhs number 943 476 5919"), (P{{VAL, true}}));

  auto of = [](std::string_view text, std::string_view id) {
    CandidateList list;
    country_pass(text, list);
    std::vector<std::pair<Certainty, bool>> out;
    for (const auto& c : list) {
      if (c.evidence == id) out.emplace_back(c.certainty, c.cued);
    }
    return out;
  };
  EXPECT_EQ(of("number 123-45-6789", "us-ssn"), (P{{W, false}}));
  EXPECT_EQ(of("ssn 123-45-6789", "us-ssn"), (P{{S, true}}));
  // Right check digit or wrong, a well-formed RRN is taken.
  const std::string rrn = testing::fixture_values("kr_rrn_valid", true).at(0);
  std::string wrong = rrn;
  wrong[12] = static_cast<char>('0' + (rrn[12] - '0' + 1) % 10);
  EXPECT_EQ(of(rrn, "kr-rrn"), (P{{VAL, false}}));
  EXPECT_EQ(of(wrong, "kr-rrn"), (P{{W, false}}));
  EXPECT_EQ(of("RRN: " + wrong, "kr-rrn"), (P{{S, true}}));
}

TEST(TurkishRules, Tckn) {
  const std::string& ok = valid_tckn();
  const std::string bad = bad_tckn();
  EXPECT_EQ(run(rule_tckn_checksum, "no " + ok + "."), (V{{"tckn-checksum", ok, VAL}}));
  EXPECT_EQ(run(rule_tckn_checksum, "no " + bad), V{});
  EXPECT_EQ(run(rule_tckn_cued_bad, "no " + bad), V{});
  EXPECT_EQ(run(rule_tckn_cued_bad, "T.C. KIMLIK " + bad), (V{{"tckn-cued-bad-checksum", bad, W}}));
  EXPECT_EQ(run(rule_tckn_cued_bad, "TC Kimlik No: " + ok), V{});
  // A leading zero is never a TCKN, and a Turkish letter glued on blocks \b.
  EXPECT_EQ(run(rule_tckn_checksum, "0" + ok.substr(1)), V{});
  EXPECT_EQ(run(rule_tckn_cued_bad, "tckn 0" + ok.substr(1)), V{});
  EXPECT_EQ(run(rule_tckn_checksum, "ş" + ok), V{});

  // Grouped forms keep their separators; plain runs are left to rules 1 and 4.
  for (const std::string sep : {" ", ".", "-"}) {
    const std::string g = ok.substr(0, 3) + sep + ok.substr(3, 3) + sep + ok.substr(6, 3) + sep + ok.substr(9);
    EXPECT_EQ(run(rule_tckn_grouped, "x " + g + " y"), (V{{"tckn-grouped", g, VAL}})) << g;
  }
  EXPECT_EQ(run(rule_tckn_grouped, ok), V{});
  const std::string gb = bad.substr(0, 3) + " " + bad.substr(3, 4) + " " + bad.substr(7);
  EXPECT_EQ(run(rule_tckn_grouped, gb), V{});
  EXPECT_EQ(run(rule_tckn_grouped, "tc kimlik: " + gb), (V{{"tckn-grouped-bad-checksum", gb, W}}));
  EXPECT_EQ(run(rule_tckn_grouped, "tckn 123 456 789 0"), V{});      // 10 digits
  EXPECT_EQ(run(rule_tckn_grouped, "tckn 123 456 789 012"), V{});    // 12 digits
  const std::string zero = "0" + ok.substr(1, 2) + " " + ok.substr(3);
  EXPECT_EQ(run(rule_tckn_grouped, zero), V{});
}

TEST(TurkishRules, Vkn) {
  const std::string& ok = valid_vkn();
  const std::string bad = bad_vkn();
  EXPECT_EQ(run(rule_vkn_checksum, "VKN " + ok), (V{{"vkn-checksum", ok, VAL}}));
  EXPECT_EQ(run(rule_vkn_checksum, "ş" + ok), V{});
  EXPECT_EQ(run(rule_vkn_checksum, ok + "ğ"), V{});
  EXPECT_EQ(run(rule_vkn_cued_bad, "vergi no: " + bad), (V{{"vkn-cued-bad-checksum", bad, W}}));
  EXPECT_EQ(run(rule_vkn_cued_bad, "xvkn " + bad), V{});
  EXPECT_EQ(run(rule_vkn_cued_bad, "vkn " + ok), V{});
}

TEST(TurkishRules, Iban) {
  const std::string ok = valid_tr_iban();
  const std::string spaced = grouped(ok, 4, " ");
  EXPECT_EQ(run(rule_iban_mod97, "IBAN: " + spaced + "."), (V{{"iban-mod97", spaced, VAL}}));
  EXPECT_EQ(run(rule_iban_mod97, ok), (V{{"iban-mod97", ok, VAL}}));
  EXPECT_EQ(run(rule_iban_mod97, grouped(ok, 4, "  ")), V{});  // two spaces stop the walk
  EXPECT_EQ(run(rule_iban_mod97, ok + "7"), V{});                // glued digit
  EXPECT_EQ(run(rule_iban_mod97, ok + "X"), V{});
  EXPECT_EQ(run(rule_iban_cued_bad, "IBAN " + spaced), V{});     // left to the mod-97 rule
  // Wrong check: only the cued rule, and only with a cue.
  std::string bad = ok;
  bad[25] = static_cast<char>('0' + (bad[25] - '0' + 1) % 10);
  EXPECT_EQ(run(rule_iban_mod97, bad), V{});
  EXPECT_EQ(run(rule_iban_cued_bad, bad), V{});
  EXPECT_EQ(run(rule_iban_cued_bad, "hesap no " + bad), (V{{"iban-cued-bad-checksum", bad, W}}));
  // Unknown country, or a length the table does not give, is never validated.
  const std::string unknown = "QQ" + ok.substr(2);
  EXPECT_FALSE(iban_is_valid(unknown));
  EXPECT_EQ(run(rule_iban_mod97, unknown), V{});
  EXPECT_EQ(run(rule_iban_cued_bad, "iban " + unknown), (V{{"iban-cued-bad-checksum", unknown, W}}));
  EXPECT_FALSE(iban_is_valid(ok + "0"));
  // White space of any kind is dropped and lower case raised by the check.
  std::string lower = spaced;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(iban_is_valid(lower));
  EXPECT_TRUE(iban_is_valid(grouped(ok, 4, "\xE3\x80\x80")));
  EXPECT_FALSE(iban_is_valid(grouped(ok, 4, "-")));
  EXPECT_EQ(IBAN_LENGTHS.size(), 111u);
  EXPECT_EQ(iban_length("TR"), 26u);
  EXPECT_EQ(iban_length("NO"), 15u);
  EXPECT_EQ(iban_length("RU"), 33u);
}

TEST(TurkishRules, Cards) {
  const std::string good = luhn_number("453201511283036", true);
  const std::string bad = luhn_number("453201511283036", false);
  for (const std::string sep : {" ", "-"}) {
    const std::string g = grouped(good, 4, sep);
    EXPECT_EQ(run(rule_card, "kart " + g + "."), (V{{"luhn", g, VAL}}));
    const std::string b = grouped(bad, 4, sep);
    EXPECT_EQ(run(rule_card, "no " + b), V{});
    EXPECT_EQ(run(rule_card, "kredi kartı: " + b), (V{{"card-cued-bad-luhn", b, W}}));
  }
  EXPECT_EQ(run(rule_card, "cvv 123456789012"), V{});  // 12 digits: no match
}

TEST(TurkishRules, Phones) {
  struct Case {
    std::string text;
    std::vector<std::string> numbers;
  };
  const Case cases[] = {
      {"tel 0532 123 45 67", {"0532 123 45 67"}},
      {"tel: +90 532 123 45 67.", {"+90 532 123 45 67"}},
      {"(0090 (532) 123-45-67)", {"0090 (532) 123-45-67"}},
      {"05321234567", {"05321234567"}},
      {"0212.555.11.22", {"0212.555.11.22"}},
      {"0632 123 45 67", {}},  // area digit 6
      {"0132 123 45 67", {}},
      {"0032 123 45 67", {}},
      {"x05321234567", {}},  // glued to a letter
      {"+905321234567", {"+905321234567"}},
      {"05321234567 05321234568", {"05321234567"}},  // one separator is consumed twice
      {"05321234567  05321234568", {"05321234567", "05321234568"}},
  };
  for (const auto& c : cases) {
    V want;
    for (const auto& n : c.numbers) want.push_back({"phone-tr", n, S});
    EXPECT_EQ(run(rule_phone, c.text), want) << c.text;
  }
}

TEST(TurkishRules, Email) {
  EXPECT_EQ(run(rule_email, "yaz: ayse.yilmaz+is@ornek.com.tr, lütfen"),
            (V{{"email", "ayse.yilmaz+is@ornek.com.tr", S}}));
  EXPECT_EQ(run(rule_email, "a@b"), V{});
  EXPECT_EQ(run(rule_email, "ş@örnek.com"), V{});
}

TEST(TurkishRules, Plates) {
  struct Case {
    const char* text;
    std::vector<Found> want;
  };
  const Case cases[] = {
      {"34 ABC 12", {{"plate-tr", "34 ABC 12", S}}},
      {"06 A 1234", {{"plate-tr", "06 A 1234", S}}},
      {"34 AB 123 park", {{"plate-tr", "34 AB 123", S}}},
      {"34AB1234", {{"plate-tr", "34AB1234", S}}},
      {"34 Q 1234", {}},
      {"plaka 34 Q 1234", {{"plate-tr-foreign-letters", "34 Q 1234", W}}},
      {"34 ABC 1234", {}},
      {"aracın plakası 34 ABC 1234", {{"plate-tr-malformed", "34 ABC 1234", W}}},
      {"00 A 1234", {}},
      {"82 A 1234", {}},
      {"99 AB 123", {}},
      {"81 AB 123", {{"plate-tr", "81 AB 123", S}}},
      {"x34 ABC 12", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(rule_plate, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace wendral::masking
