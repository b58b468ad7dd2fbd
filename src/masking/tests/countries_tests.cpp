// The country table: rows, order, ASCII boundaries and the shapes each row
// finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "masking/countries/table.hpp"
#include "masking/countries/validators.hpp"
#include "masking/detect.hpp"
#include "masking/text.hpp"
#include "masking/tests/support.hpp"

namespace wendral::masking {
namespace {

// Matched texts of one row over a text, with the certainty the pass gives.
std::vector<std::pair<std::string, Certainty>> row_hits(std::string_view id, std::string_view text) {
  CandidateList list;
  country_pass(text, list);
  std::vector<std::pair<std::string, Certainty>> out;
  for (const auto& c : list) {
    if (c.evidence == id) out.emplace_back(c.text, c.certainty);
  }
  return out;
}

std::vector<std::string> row_texts(std::string_view id, std::string_view text) {
  std::vector<std::string> out;
  for (auto& [t, c] : row_hits(id, text)) out.push_back(t);
  return out;
}

TEST(CountryTable, RowsInOrder) {
  const std::vector<std::string_view> ids = {
      "au-abn", "au-abn-grouped", "au-acn", "au-tfn", "au-medicare", "ca-sin", "fi-hetu", "de-tax-id",
      "in-aadhaar", "in-pan", "in-gstin", "in-voter", "it-fiscal-code", "it-vat-code", "kr-rrn", "kr-frn",
      "kr-brn", "kr-driver-license", "kr-passport", "ph-tin", "ph-passport", "ph-umid", "pl-pesel",
      "sg-nric-fin", "sg-uen", "za-id", "es-nif", "es-nie", "se-personnummer", "se-orgnr", "th-tnin",
      "uk-nhs", "uk-nino", "uk-driving-licence", "uk-passport", "us-ssn", "us-itin"};
  const auto& table = country_detectors();
  ASSERT_EQ(table.size(), ids.size());
  std::set<const Regex*> patterns;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, ids[i]);
    EXPECT_FALSE(table[i].cues.empty()) << ids[i];
    EXPECT_TRUE(table[i].kind == PiiKind::national_id || table[i].kind == PiiKind::tax_number);
    patterns.insert(table[i].pattern.get());
  }
  // One compiled value per distinct pattern text (au-acn and au-tfn share
  // theirs, and so do au-abn and de-tax-id).
  for (const auto& a : table) {
    for (const auto& b : table) {
      EXPECT_EQ(a.pattern == b.pattern, a.pattern->translated() == b.pattern->translated()) << a.id << " " << b.id;
    }
  }
  EXPECT_EQ(table[2].pattern, table[3].pattern);
  EXPECT_EQ(patterns.size(), ids.size() - 2);
  EXPECT_EQ(table[14].unchecked_accept != nullptr, true);
  EXPECT_EQ(table[9].validator, nullptr);  // in-pan
  EXPECT_EQ(&country_detectors(), &table);  // built once
}

TEST(CountryTable, BoundaryRewrite) {
  EXPECT_EQ(ascii_boundaries(R"(\b\d{3}\b|\\b)"), R"((?-u:\b)\d{3}(?-u:\b)|\\b)");
  // A number right after Hangul or Thai is found; glued to a Latin letter it is not.
  EXPECT_EQ(row_texts("kr-rrn", "번호800101-1234567"), std::vector<std::string>{"800101-1234567"});
  EXPECT_EQ(row_texts("kr-rrn", "เลข800101-1234567"), std::vector<std::string>{"800101-1234567"});
  EXPECT_TRUE(row_texts("kr-rrn", "x8001011234567").empty());
  EXPECT_TRUE(row_texts("kr-rrn", "8001011234567_").empty());
  // Turkish letters are not ASCII word characters either.
  EXPECT_FALSE(row_texts("us-ssn", "ş123-45-6789ğ").empty());
}

TEST(CountryTable, SharedShapesAndGroupedAbn) {
  // 12 345 678 901: au-abn-grouped matches it; validated only if its check holds.
  const auto abn = testing::fixture_values("au_abn_valid", true).at(0);
  const std::string g = abn.substr(0, 2) + " " + abn.substr(2, 3) + " " + abn.substr(5, 3) + " " + abn.substr(8);
  EXPECT_EQ(row_hits("au-abn-grouped", g), (std::vector<std::pair<std::string, Certainty>>{{g, Certainty::validated}}));
  EXPECT_EQ(row_hits("au-abn", abn), (std::vector<std::pair<std::string, Certainty>>{{abn, Certainty::validated}}));
  using Hits = std::vector<std::pair<std::string, Certainty>>;
  const std::string sample = "12 345 678 901";
  EXPECT_EQ(row_hits("au-abn-grouped", sample), (au_abn_valid(sample) ? Hits{{sample, Certainty::validated}} : Hits{}));
  // A wrong check digit is reported only with a cue, and then weak.
  std::string bad = g;
  bad.back() = static_cast<char>('0' + (bad.back() - '0' + 1) % 10);
  ASSERT_FALSE(au_abn_valid(bad));
  EXPECT_EQ(row_hits("au-abn-grouped", bad), Hits{});
  EXPECT_EQ(row_hits("au-abn-grouped", "ABN: " + bad), (Hits{{bad, Certainty::weak}}));
  // 123 456 789 is the shape of au-acn, au-tfn and the spaced ca-sin; each row
  // judges it with its own check, and with cues all three report it.
  const std::string both = "acn tfn sin 123 456 789";
  EXPECT_EQ(row_texts("au-acn", both).size(), 1u);
  EXPECT_EQ(row_texts("au-tfn", both).size(), 1u);
  EXPECT_EQ(row_texts("ca-sin", both).size(), 1u);
  EXPECT_TRUE(row_texts("au-tfn", "123 456 789").empty());  // no cue, check fails
}

TEST(CountryTable, UsSsnForms) {
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"123-45-6789", true},  {"123 45 6789", true},  {"123.45.6789", true},  {"123-45 6789", false},
      {"666-45-6789", false}, {"123-00-6789", false}, {"123-45-0000", false}, {"000-45-6789", false},
      {"999-45-6789", true},  {"1123-45-6789", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!row_texts("us-ssn", c.text).empty(), c.found) << c.text;
}

TEST(CountryTable, ShapesOfRowsWithoutValidator) {
  struct Case {
    const char* id;
    const char* text;
    const char* match;  // null: no match
  };
  const Case cases[] = {
      {"in-pan", "pan ABCPE1234F.", "ABCPE1234F"},
      {"in-pan", "ABCQE1234F", nullptr},  // 4th letter not a holder type
      {"in-gstin", "gstin 27ABCPE1234F1Z5", "27ABCPE1234F1Z5"},
      {"in-voter", "epic ABC1234567", "ABC1234567"},
      {"kr-driver-license", "운전면허 11-22-123456-78", "11-22-123456-78"},
      {"kr-passport", "여권 m12345678", "m12345678"},
      {"ph-passport", "passport P1234567A", "P1234567A"},
      {"ph-umid", "umid 1234-5678901-2", "1234-5678901-2"},
      {"sg-nric-fin", "nric S1234567D", "S1234567D"},
      {"uk-nino", "ni number AB 12 34 56 C", "AB 12 34 56 C"},
      {"uk-nino", "BG123456C", nullptr},
      {"uk-driving-licence", "dvla MORGA657054SM9IJ", "MORGA657054SM9IJ"},
      {"uk-passport", "passport AB1234567", "AB1234567"},
      {"uk-passport", "ab1234567", nullptr},  // case-sensitive
      {"us-itin", "itin 912-70-1234", "912-70-1234"},
      {"us-itin", "912-93-1234", nullptr},
  };
  for (const auto& c : cases) {
    const auto hits = row_hits(c.id, c.text);
    if (!c.match) {
      EXPECT_TRUE(hits.empty()) << c.id << " " << c.text;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.id << " " << c.text;
    EXPECT_EQ(hits[0].first, c.match);
    // Every one of these texts holds a cue of its row.
    EXPECT_EQ(hits[0].second, Certainty::strong) << c.id;
  }
}

// Digit, letter, mixed and non-ASCII starts around every hinted row's
// shapes, valid and invalid fixture values among them.
std::string hint_corpus() {
  std::string corpus = "ş800101-1234567 x8001011234567 번호800101-1234567 ١٢٣٤٥٦٧٨٩٠١ 12٣45678901 "
                       "ssn 123-45-6789 123 456 789 12 345 678 901 0123_4567_890 27ABCPE1234F1Z5 "
                       "131052-308T 12345678Z 9١2-70-1234 _12345678901 12345678901_ 1234 5678 9012 "
                       "pan ABCPE1234F xABCPE1234F epic ABC1234567 RSSMRA85T10A562S m12345678 \u212A1234567A "
                       "\u017F1234567D S1234567D T08LL0001A 201912345Z X1234567L x-1234567-l AB 12 34 56 C "
                       "MORGA657054SM9IJ AB1234567 _AB1234567 ş AB1234567ş P1234567A "
                       // Other decimal digits: runs of as many characters, more bytes.
                       "١٢ ٣٤٥ ٦٧٨ ٩٠١ ١٢٣ ٤٥٦ ٧٨٩ ٢٣٤٥ ٦٧٨٩٠ ١ 1٢3 456 789 ٠١٠١٠١-1234567 "
                       // Letters that (?i) takes for k and s, inside the letter-led shapes.
                       "\u212AB123456C A\u212A 12 34 56 C \u017F1234567A \u212A1234567 ABCP\u212A1234F "
                       "AB 123456 C AB123456 CD12 AB12 34 56 A M12345678 S123A4567 ";
  for (const char* f : {"tckn_is_valid", "au_abn_valid", "de_tax_id_valid", "in_aadhaar_valid", "za_id_valid",
                        "th_tnin_valid", "pl_pesel_valid", "kr_rrn_valid", "se_personnummer_valid", "uk_nhs_valid",
                        "es_nif_valid", "fi_hetu_valid", "it_vat_code_valid", "ca_sin_valid", "it_fiscal_code_valid",
                        "sg_uen_valid", "es_nie_valid"}) {
    for (const auto& v : testing::fixture_values(f, true)) corpus += "a " + v + ", " + v.substr(0, 3) + " " + v.substr(3) + "ş";
    for (const auto& v : testing::fixture_values(f, false)) corpus += v + "-" + v + "\n";
  }
  return corpus;
}

// Rows with a scan hint try only the digit starts of the text; they must
// report exactly what a scan of every position reports.
TEST(CountryTable, ScanHintsKeepTheMatches) {
  const std::string corpus = hint_corpus();
  const auto starts = digit_starts(corpus);
  std::size_t hinted = 0;
  std::size_t reported = 0;
  for (const CountryDetector& row : country_detectors()) {
    if (!row.anchored) continue;
    ++hinted;
    CandidateList plain;
    CandidateList fast;
    country_row_pass(row, corpus, plain);
    country_row_pass(row, corpus, fast, &starts);
    EXPECT_EQ(testing::found(plain), testing::found(fast)) << row.id;
    reported += plain.size();
  }
  EXPECT_EQ(hinted, 37u);
  EXPECT_GT(reported, 500u);
}

// Every field of every candidate, in list order.
std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t, bool, Certainty>> fields(
    const CandidateList& list) {
  std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t, bool, Certainty>> out;
  for (const auto& c : list) out.emplace_back(c.evidence, c.text, c.start, c.end, c.cued, c.certainty);
  return out;
}

// The pass walks the starts a block at a time, all rows per block; its
// candidates must be those of each row scanning every position alone, in
// table order, wherever the block edges fall (inside matches, inside
// multi-byte characters, between a match and its cue).
TEST(CountryPass, BlocksGiveTheRowByRowResult) {
  const std::string corpus = hint_corpus() + hint_corpus();
  CandidateList expected;
  for (const CountryDetector& row : country_detectors()) country_row_pass(row, corpus, expected);
  ASSERT_GT(expected.size(), 1000u);
  for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 1000u, 4096u, 1u << 20}) {
    CandidateList got;
    country_pass(corpus, got, CountryPassTuning{block});
    EXPECT_EQ(fields(got), fields(expected)) << "block " << block;
  }
  CandidateList defaults;
  country_pass(corpus, defaults);
  EXPECT_EQ(fields(defaults), fields(expected));
}

// digit_starts from its definition, one decoded character at a time.
std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> naive_starts(
    std::string_view text) {
  std::vector<std::pair<std::size_t, char32_t>> chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    chars.emplace_back(at, next_char(text, i));
  }
  auto ascii_word = [](char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
  };
  auto letter = [](char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'\u212A' || c == U'\u017F';
  };
  auto in_word_run = [&](char32_t c) { return ascii_word(c) || is_decimal_digit(c) || c == U'\u212A' || c == U'\u017F'; };
  auto offset = [&](std::size_t j) { return j < chars.size() ? chars[j].first : text.size(); };
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> out;
  for (std::size_t j = 0; j < chars.size(); ++j) {
    const char32_t c = chars[j].second;
    const bool prev_word = j > 0 && ascii_word(chars[j - 1].second);
    if (!in_word_run(c) || ascii_word(c) == prev_word) continue;
    std::size_t d = j;
    while (d < chars.size() && is_decimal_digit(chars[d].second)) ++d;
    std::size_t w = j;
    while (w < chars.size() && in_word_run(chars[w].second)) ++w;
    std::size_t l = j;
    while (l < chars.size() && letter(chars[l].second)) ++l;
    const bool digit = d > j;
    const std::size_t cap = DigitStart::kRunCharsCap;
    out.emplace_back(chars[j].first, offset(d) - chars[j].first, offset(w) - chars[j].first,
                     std::min(d - j, cap), digit ? 0 : std::min(l - j, cap));
  }
  return out;
}

TEST(CountryTable, DigitStartsFollowTheirDefinition) {
  std::string long_runs = std::string(40, '7') + " " + std::string(40, 'k') + " ";
  for (int i = 0; i < 40; ++i) long_runs += "\u212A";
  long_runs += " ";
  for (int i = 0; i < 40; ++i) long_runs += "\u0662";
  for (const std::string& text : {hint_corpus(), long_runs, std::string("a_1 _a 1\u0662a \u0662\u06621 x\u017Fy ş1 1ş")}) {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> got;
    for (const auto& s : digit_starts(text)) got.emplace_back(s.at, s.run, s.word_run, s.run_chars, s.letter_chars);
    EXPECT_EQ(got, naive_starts(text)) << text.substr(0, 60);
  }
}

TEST(CountryTable, StartScannerStretchesAddUpToDigitStarts) {
  const std::string corpus = hint_corpus();
  const auto whole = digit_starts(corpus);
  ASSERT_GT(whole.size(), 100u);
  auto key = [](const std::vector<DigitStart>& v) {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> out;
    for (const auto& s : v) out.emplace_back(s.at, s.run, s.word_run, s.run_chars, s.letter_chars);
    return out;
  };
  for (std::size_t step : {1u, 5u, 13u, 100u}) {
    StartScanner scanner(corpus);
    std::vector<DigitStart> pieces;
    for (std::size_t limit = step; !scanner.done(); limit += step) scanner.scan_until(limit, pieces);
    EXPECT_EQ(key(pieces), key(whole)) << "step " << step;
  }
}

TEST(CountryTable, ValidatedRowsFindFixtureValues) {
  // Each validator row reports the valid fixture values it can match, validated.
  struct Row {
    const char* id;
    const char* fixture;
  };
  const Row rows[] = {{"fi-hetu", "fi_hetu_valid"},   {"de-tax-id", "de_tax_id_valid"}, {"in-aadhaar", "in_aadhaar_valid"},
                      {"pl-pesel", "pl_pesel_valid"}, {"za-id", "za_id_valid"},         {"es-nif", "es_nif_valid"},
                      {"th-tnin", "th_tnin_valid"},   {"uk-nhs", "uk_nhs_valid"},       {"it-fiscal-code", "it_fiscal_code_valid"}};
  for (const auto& r : rows) {
    std::size_t found = 0;
    for (const auto& v : testing::fixture_values(r.fixture, true)) {
      const auto hits = row_hits(r.id, "x " + v + " y");
      for (const auto& [t, c] : hits) {
        if (t == v && c == Certainty::validated) ++found;
      }
    }
    EXPECT_GT(found, 10u) << r.id;
  }
}

}  // namespace
}  // namespace wendral::masking
