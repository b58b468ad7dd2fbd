#include "masking/countries/table.hpp"

#include <map>

#include "masking/countries/modules.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

const std::array<std::string_view, 17> COUNTRY_ORDER{
    "australia", "canada",    "finland",      "germany", "india",  "italy",    "korea", "nigeria", "philippines",
    "poland",    "singapore", "south_africa", "spain",   "sweden", "thailand", "uk",    "us"};

namespace {

std::vector<countries::RowSpec> module_rows(std::string_view country) {
  using namespace countries;
  if (country == "australia") return australia_rows();
  if (country == "canada") return canada_rows();
  if (country == "finland") return finland_rows();
  if (country == "germany") return germany_rows();
  if (country == "india") return india_rows();
  if (country == "italy") return italy_rows();
  if (country == "korea") return korea_rows();
  if (country == "philippines") return philippines_rows();
  if (country == "poland") return poland_rows();
  if (country == "singapore") return singapore_rows();
  if (country == "south_africa") return south_africa_rows();
  if (country == "spain") return spain_rows();
  if (country == "sweden") return sweden_rows();
  if (country == "thailand") return thailand_rows();
  if (country == "uk") return uk_rows();
  if (country == "us") return us_rows();
  return {};  // nigeria
}

// Leading digit counts of the rows whose every match starts with digits
// (checked against plain scans by the tests).
unsigned lead_digits_of(std::string_view id) {
  static const std::map<std::string_view, unsigned> hints = {
      {"au-abn", 11}, {"au-abn-grouped", 2}, {"au-acn", 3},      {"au-tfn", 3},   {"au-medicare", 4},
      {"ca-sin", 3},  {"fi-hetu", 6},        {"de-tax-id", 11},  {"in-aadhaar", 12}, {"in-gstin", 2},
      {"it-vat-code", 1}, {"kr-rrn", 6},     {"kr-frn", 6},      {"kr-brn", 3},   {"kr-driver-license", 2},
      {"ph-tin", 3},  {"ph-umid", 4},        {"pl-pesel", 11},   {"za-id", 13},   {"es-nif", 7},
      {"se-personnummer", 6}, {"se-orgnr", 6}, {"th-tnin", 13}, {"uk-nhs", 3},   {"us-ssn", 3},
      {"us-itin", 3}};
  const auto it = hints.find(id);
  return it == hints.end() ? 0 : it->second;
}

bool ascii_word(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
}

}  // namespace

std::vector<DigitStart> digit_starts(std::string_view text) {
  std::vector<DigitStart> out;
  bool prev_word = false;
  std::size_t run_end = 0;  // end of the digit run the scan is in
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next_char(text, i);
    const bool word = ascii_word(c);
    const bool digit = is_decimal_digit(c);
    if (digit && at >= run_end) {
      run_end = i;
      for (std::size_t j = i; j < text.size();) {
        if (!is_decimal_digit(next_char(text, j))) break;
        run_end = j;
      }
    }
    // `run` is in bytes, never fewer than the characters it holds.
    if (digit && word != prev_word) out.push_back({at, run_end - at});
    prev_word = word;
  }
  return out;
}

std::string ascii_boundaries(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'b') {
        out += "(?-u:\\b)";
      } else {
        out += p[i];
        out += p[i + 1];
      }
      ++i;
      continue;
    }
    out += p[i];
  }
  return out;
}

std::vector<CountryDetector> build_country_detectors() {
  // One compiled value per distinct pattern text (two rows share one).
  std::map<std::string, std::shared_ptr<const Regex>, std::less<>> compiled;
  auto compile = [&](const std::string& text) -> std::shared_ptr<const Regex> {
    if (auto it = compiled.find(text); it != compiled.end()) return it->second;
    std::shared_ptr<const Regex> re = Regex::try_compile(text);
    compiled.emplace(text, re);
    return re;
  };
  std::vector<CountryDetector> table;
  for (std::string_view country : COUNTRY_ORDER) {
    for (const countries::RowSpec& row : module_rows(country)) {
      std::shared_ptr<const Regex> re;
      if (row.pattern.find("\\b") != std::string_view::npos) re = compile(ascii_boundaries(row.pattern));
      if (!re) re = compile(std::string(row.pattern));
      if (!re) continue;  // fixed texts always compile; a broken row is skipped, never half-used
      CountryDetector d{std::move(re), row.cues, row.id, row.validator, row.unchecked_accept, row.kind, 0, nullptr};
      if (const unsigned lead = lead_digits_of(row.id); lead > 0) {
        if (auto anchored = Regex::try_compile(d.pattern->source(), true)) {
          d.lead_digits = lead;
          d.anchored = std::move(anchored);
        }
      }
      table.push_back(std::move(d));
    }
  }
  return table;
}

const std::vector<CountryDetector>& country_detectors() {
  static const std::vector<CountryDetector> table = build_country_detectors();
  return table;
}

}  // namespace wendral::masking
