// Canadian social insurance numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Accepts a Canadian number when exactly nine digits remain without spaces and hyphens and they
// pass the Luhn check, and lists one row whose pattern wants the same separator in both gaps and a
// first digit other than 0 or 8.
bool ca_sin_valid(std::string_view text) {
  const auto d = stripped_digits(text, " -", 9);
  return d && luhn_valid(*d);
}

namespace countries {
constexpr std::string_view kCaSinCues[] = {"sin", "sin number", "social insurance", "social insurance number", "canada", "nas", "numéro nas", "numéro d'assurance sociale", "assurance sociale"};
constexpr std::string_view kCaSinPattern = R"re(\b[1-79]\d{2}-\d{3}-\d{3}\b|\b[1-79]\d{2} \d{3} \d{3}\b)re";

std::vector<RowDef> canada_rows() {
  return {
      {"ca-sin", kCaSinPattern, kCaSinCues, &ca_sin_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
