// Philippine tax identification numbers, passports and UMID cards.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Describes three kinds of number as rows of pattern, cue words and optional check; only the tax
// number row carries a check function, so passports and UMID cards rest on pattern and cues.
bool ph_tin_valid(std::string_view text) {
  auto d = stripped_digits(text, " -", 9);
  // The pattern's last group of three is optional, hence the second try at 12 digits. Those extra
  // digits never enter the sum.
  if (!d) d = stripped_digits(text, " -", 12);
  if (!d) return false;
  static constexpr int kW[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  int s = 0;
  for (std::size_t i = 0; i < 8; ++i) s += dv((*d)[i]) * kW[i];
  // For 123-456-78x the sum is 156 and 156 % 11 is 2, so 123-456-782 passes. A remainder of 10
  // equals no single digit, so such a number is refused whatever its ninth digit.
  return dv((*d)[8]) == s % 11;
}

namespace countries {
constexpr std::string_view kPhTinCues[] = {"tin", "taxpayer identification number", "bir", "taxpayer id", "tax id", "rdo", "revenue district office"};
constexpr std::string_view kPhTinPattern = R"re(\b\d{3}-\d{3}-\d{3}(?:-\d{3})?\b)re";
constexpr std::string_view kPhPassportCues[] = {"passport", "passport number", "passport no", "passport no.", "passport#", "passport id", "travel document", "philippine passport", "philippines passport", "pasaporte", "pasaporte number", "dfa"};
constexpr std::string_view kPhPassportPattern = R"re((?i)\b[A-Z]\d{7}[A-Z]\b)re";
constexpr std::string_view kPhUmidCues[] = {"umid", "unified multi-purpose id", "crn", "common reference number", "sss", "gsis", "philhealth", "pag-ibig", "umid number", "umid card", "unified multipurpose id"};
constexpr std::string_view kPhUmidPattern = R"re(\b\d{4}-\d{7}-\d\b)re";

std::vector<RowDef> philippines_rows() {
  return {
      {"ph-tin", kPhTinPattern, kPhTinCues, &ph_tin_valid, nullptr, PiiKind::tax_number},
      {"ph-passport", kPhPassportPattern, kPhPassportCues, nullptr, nullptr, PiiKind::national_id},
      {"ph-umid", kPhUmidPattern, kPhUmidCues, nullptr, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
