// Check-digit functions against the generated oracle fixtures, plus the
// cases that have no oracle and the reading rules (separators, dates).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "masking/countries/digits.hpp"
#include "masking/countries/validators.hpp"
#include "masking/turkish.hpp"
#include "core/json.hpp"

namespace wendral::masking {
namespace {

using Check = std::function<bool(std::string_view)>;

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t parse_day(const std::string& iso) {
  return days_from_civil(std::stoi(iso.substr(0, 4)), static_cast<unsigned>(std::stoi(iso.substr(5, 2))),
                         static_cast<unsigned>(std::stoi(iso.substr(8, 2))));
}

const Json& fixtures() {
  static const Json j = [] {
    std::ifstream in(std::string(WENDRAL_MASKING_FIXTURES) + "/identifiers.json");
    if (!in) throw std::runtime_error("identifiers.json missing");
    return Json::parse(in);
  }();
  return j;
}

std::map<std::string, Check> checks(const Json& fx) {
  const std::int64_t sg_today = parse_day(fx.at("sg_uen_valid").at("today").get<std::string>());
  const std::int64_t za_today = parse_day(fx.at("za_id_valid").at("today").get<std::string>());
  return {
      {"tckn_is_valid", tckn_is_valid},
      {"vkn_is_valid", vkn_is_valid},
      {"iban_is_valid", iban_is_valid},
      {"luhn_valid", luhn_valid},
      {"au_abn_valid", au_abn_valid},
      {"au_acn_valid", au_acn_valid},
      {"au_tfn_valid", au_tfn_valid},
      {"ca_sin_valid", ca_sin_valid},
      {"fi_hetu_valid", fi_hetu_valid},
      {"de_tax_id_valid", de_tax_id_valid},
      {"in_aadhaar_valid", in_aadhaar_valid},
      {"it_fiscal_code_valid", it_fiscal_code_valid},
      {"it_vat_code_valid", it_vat_code_valid},
      {"kr_rrn_valid", kr_rrn_valid},
      {"pl_pesel_valid", pl_pesel_valid},
      {"sg_uen_valid", [sg_today](std::string_view s) { return sg_uen_valid(s, sg_today); }},
      {"za_id_valid", [za_today](std::string_view s) { return za_id_valid(s, za_today); }},
      {"es_nif_valid", es_nif_valid},
      {"es_nie_valid", es_nie_valid},
      {"se_personnummer_valid", se_personnummer_valid},
      {"se_orgnr_valid", se_orgnr_valid},
      {"th_tnin_valid", th_tnin_valid},
      {"uk_nhs_valid", uk_nhs_valid},
  };
}

// Every fixture entry has a validator and vice versa; each case, random or
// exhaustive one-digit substitution, gets the oracle's answer.
TEST(Validators, AgreeWithOracleFixtures) {
  const Json& fx = fixtures();
  const auto by_name = checks(fx);
  EXPECT_EQ(fx.size(), by_name.size());
  for (const auto& [name, check] : by_name) {
    ASSERT_TRUE(fx.contains(name)) << name;
    std::size_t valid = 0;
    std::size_t total = 0;
    for (const char* list : {"cases", "mutations"}) {
      for (const auto& c : fx.at(name).at(list)) {
        const auto text = c.at(0).get<std::string>();
        const bool expected = c.at(1).get<bool>();
        EXPECT_EQ(check(text), expected) << name << " " << list << " " << text;
        valid += expected;
        ++total;
      }
    }
    // A fixture of only one answer would prove little.
    EXPECT_GT(valid, 20u) << name;
    EXPECT_GT(total - valid, 100u) << name;
  }
}

// Validators that read separated or stripped digits give the same answer
// with their separators, and refuse any other character.
TEST(Validators, SeparatorsAreReadAsTheirRuleSays) {
  const Json& fx = fixtures();
  struct Sep {
    const char* name;
    Check check;
    std::string separator;  // accepted between digits
    bool letters_refused;   // a letter makes the text invalid
  };
  const Sep seps[] = {
      {"au_abn_valid", au_abn_valid, "\xC2\xA0", true},  // any White_Space
      {"au_acn_valid", au_acn_valid, "-", true},
      {"au_tfn_valid", au_tfn_valid, "\t", true},
      {"ca_sin_valid", ca_sin_valid, "-", true},
      {"in_aadhaar_valid", in_aadhaar_valid, ":", true},
      {"it_vat_code_valid", it_vat_code_valid, "_", true},
      {"uk_nhs_valid", uk_nhs_valid, " ", true},
      {"de_tax_id_valid", de_tax_id_valid, "/", false},  // all digits: others ignored
      {"se_orgnr_valid", se_orgnr_valid, "-", false},
  };
  for (const auto& s : seps) {
    for (const auto& c : fx.at(s.name).at("cases")) {
      const auto text = c.at(0).get<std::string>();
      const bool expected = c.at(1).get<bool>();
      const std::string spaced = text.substr(0, 3) + s.separator + text.substr(3, 3) + s.separator + text.substr(6);
      EXPECT_EQ(s.check(spaced), expected) << s.name << " " << spaced;
      if (s.letters_refused) {
        EXPECT_FALSE(s.check(text.substr(0, 4) + "x" + text.substr(4))) << s.name;
      }
    }
  }
  EXPECT_FALSE(au_abn_valid(""));
  EXPECT_FALSE(uk_nhs_valid(""));
}

TEST(Validators, CasesWithoutOracle) {
  struct Case {
    const char* name;
    Check check;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      // Medicare: 2,1,2,3,4,5,6,7 weighted 1,3,7,9,1,3,7,9 = 170, ninth digit 0; tenth unchecked.
      {"medicare", au_medicare_valid, "2123 45670 1", true},
      {"medicare", au_medicare_valid, "2123 45670 9", true},
      {"medicare", au_medicare_valid, "2123 45671 1", false},
      {"medicare", au_medicare_valid, "2123-45670-1", true},
      {"medicare", au_medicare_valid, "2123 4567 1", false},
      // PH TIN: 1..8 weighted 9..2 = 156, 156 mod 11 = 2.
      {"ph tin", ph_tin_valid, "123-456-782", true},
      {"ph tin", ph_tin_valid, "123-456-782-000", true},
      {"ph tin", ph_tin_valid, "123-456-783", false},
      {"ph tin", ph_tin_valid, "123-456-7820", false},  // 10 digits
      // A published business number: 124-81-00998.
      {"kr brn", kr_brn_valid, "124-81-00998", true},
      {"kr brn", kr_brn_valid, "1248100998", true},
      {"kr brn", kr_brn_valid, "124-81-00997", false},
      {"kr brn", kr_brn_valid, "124-81-0099", false},
      // NHS sample from the edge list.
      {"nhs", uk_nhs_valid, "943 476 5919", true},
      {"nhs", uk_nhs_valid, "943 476 5918", false},
      // Finnish sample, upper and lower check letter; 30 February.
      {"hetu", fi_hetu_valid, "131052-308T", true},
      {"hetu", fi_hetu_valid, "131052-308t", true},
      {"hetu", fi_hetu_valid, "131052-308U", false},
      {"hetu", fi_hetu_valid, "300252-308T", false},
      {"hetu", fi_hetu_valid, "131052Z308T", false},
      // Spain: X1234567L is the number 01234567; 12345678Z has no prefix.
      {"nie", es_nie_valid, "X1234567L", true},
      {"nie", es_nie_valid, "x-1234567-l", true},
      {"nie", es_nie_valid, "12345678Z", false},
      {"nif", es_nif_valid, "12345678Z", true},
      {"nif", es_nif_valid, "12345678-z", true},
      {"nif", es_nif_valid, "12345678A", false},
      {"nif", es_nif_valid, "99999999999999999999999Z", false},  // beyond 64 bits
      {"nif", es_nif_valid, "Z", false},
      // Italy VAT: all zeros refused, underscores read as one number.
      {"vat", it_vat_code_valid, "00000000000", false},
      {"aadhaar", in_aadhaar_valid, "1234 5678 9012", false},  // first digit 1
      {"fiscal", it_fiscal_code_valid, "RSSMRA85T10A562", false},
      {"fiscal", it_fiscal_code_valid, "RSSMRA85T10A562\xC3\x9C", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.valid) << c.name << " " << c.text;
  // 00000005 weighs 5 x 2 = 10: a remainder of 10 matches no ninth digit.
  for (char d = '0'; d <= '9'; ++d) EXPECT_FALSE(ph_tin_valid(std::string("000-000-05") + d)) << d;
}

TEST(Validators, ItalianVatWithUnderscores) {
  // Any fixture value written in groups joined by underscores reads the same.
  for (const auto& c : fixtures().at("it_vat_code_valid").at("cases")) {
    const auto t = c.at(0).get<std::string>();
    EXPECT_EQ(it_vat_code_valid(t.substr(0, 4) + "_" + t.substr(4, 4) + "_" + t.substr(8)), c.at(1).get<bool>()) << t;
  }
}

TEST(Validators, KoreanResidentNumbers) {
  for (const auto& c : fixtures().at("kr_rrn_valid").at("cases")) {
    const auto t = c.at(0).get<std::string>();
    if (!c.at(1).get<bool>()) continue;
    // A foreigner number's check is the resident one plus two (13 - r vs 11 - r).
    std::string frn = t;
    frn[12] = static_cast<char>('0' + (t[12] - '0' + 2) % 10);
    EXPECT_TRUE(kr_frn_valid(frn)) << frn;
    EXPECT_FALSE(kr_frn_unchecked(frn)) << frn;
    EXPECT_FALSE(kr_rrn_valid(frn)) << frn;
    EXPECT_TRUE(kr_rrn_unchecked(frn)) << frn;
    EXPECT_TRUE(kr_rrn_valid(t.substr(0, 6) + "-" + t.substr(6)));
    EXPECT_FALSE(kr_rrn_unchecked(t));
    // 96 or more in the 8th and 9th places: neither checked nor unchecked.
    std::string high = t;
    high[7] = '9';
    high[8] = '6';
    EXPECT_FALSE(kr_rrn_valid(high) || kr_rrn_unchecked(high) || kr_frn_valid(high) || kr_frn_unchecked(high));
  }
  EXPECT_FALSE(kr_rrn_unchecked("800101-123456"));  // 12 digits: malformed
}

TEST(Validators, DatesUseTheInjectedToday) {
  // za: 2026-12-15 as today; YY 27 is 1927, YY 26 is 2026; future births refused.
  const std::int64_t today = parse_day("2026-12-15");
  auto za = [&](std::string body) {  // complete a 12-digit body with its Luhn digit
    for (char d = '0'; d <= '9'; ++d) {
      if (luhn_valid(body + d)) return body + d;
    }
    return body;
  };
  EXPECT_TRUE(za_id_valid(za("270101000108"), today));  // 1927
  EXPECT_TRUE(za_id_valid(za("261215000108"), today));  // today
  EXPECT_FALSE(za_id_valid(za("261216000108"), today));  // tomorrow
  EXPECT_TRUE(za_id_valid(za("261216000108"), parse_day("2026-12-16")));
  EXPECT_TRUE(za_id_valid(za("000229000108"), today));  // 2000 is a leap year
  EXPECT_FALSE(za_id_valid(za("010229000108"), today));
  EXPECT_FALSE(za_id_valid(za("800101000138"), today));  // 11th digit 3
  EXPECT_FALSE(za_id_valid(za("800101000107"), today));  // 12th digit 7

  // sg: a local-company UEN whose year is after the current one is refused.
  auto local = [](std::string nine) {
    static constexpr int kW[9] = {10, 8, 6, 4, 9, 7, 5, 3, 1};
    int s = 0;
    for (int i = 0; i < 9; ++i) s += (nine[static_cast<std::size_t>(i)] - '0') * kW[i];
    return nine + "ZKCMDNERGWH"[s % 11];
  };
  EXPECT_TRUE(sg_uen_valid(local("202612345"), today));
  EXPECT_FALSE(sg_uen_valid(local("202712345"), today));
  EXPECT_TRUE(sg_uen_valid(local("202712345"), parse_day("2027-01-01")));
  // Lower case is upper-cased; an unknown entity type is refused whatever its check.
  bool any_other = false;
  for (const auto& c : fixtures().at("sg_uen_valid").at("cases")) {
    auto t = c.at(0).get<std::string>();
    if (!c.at(1).get<bool>() || t.size() != 10 || (t[0] != 'T' && t[0] != 'S' && t[0] != 'R')) continue;
    any_other = true;
    std::string lower = t;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(sg_uen_valid(lower, today)) << lower;
    for (char last : std::string("ABCDEFGHJKLMNPQRSTUVWX0123456789")) {
      std::string unknown = t;
      unknown[3] = 'Z';
      unknown[4] = 'Z';
      unknown[9] = last;
      EXPECT_FALSE(sg_uen_valid(unknown, today)) << unknown;
    }
  }
  EXPECT_TRUE(any_other);
  EXPECT_FALSE(sg_uen_valid("A123456789", today));  // 10 characters, letter A first

  // The calendar conversion the clock goes through.
  const auto d = countries::civil_from_days(parse_day("2024-02-29"));
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(countries::civil_from_days(0).year, 1970);
  EXPECT_GE(system_days_since_epoch(), parse_day("2024-01-01"));
}

TEST(Validators, SwedishLongAndShortFormsAgree) {
  for (const auto& c : fixtures().at("se_personnummer_valid").at("cases")) {
    const auto t = c.at(0).get<std::string>();
    EXPECT_EQ(se_personnummer_valid("19" + t), se_personnummer_valid(t)) << t;
    EXPECT_EQ(se_personnummer_valid(t.substr(0, 6) + "-" + t.substr(6)), c.at(1).get<bool>()) << t;
  }
}

TEST(Validators, GermanDigitRepetition) {
  // Four of one digit among the first ten is refused before the check.
  const std::string ten = "1111234567";
  for (char d = '0'; d <= '9'; ++d) EXPECT_FALSE(de_tax_id_valid(ten + d));
}

}  // namespace
}  // namespace wendral::masking
