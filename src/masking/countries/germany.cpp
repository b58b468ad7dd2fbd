// German tax identification numbers (Steuer-IdNr).
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Accepts an eleven-digit German number that does not start with 0, holds no digit more than three
// times among its first ten, and ends in the right check digit. Digits are picked out of whatever
// surrounds them, so the count is tested before anything is indexed.
bool de_tax_id_valid(std::string_view text) {
  const std::string d = all_digits(text);
  if (d.size() != 11 || d[0] == '0') return false;
  int seen[10] = {};
  for (std::size_t i = 0; i < 10; ++i) {
    if (++seen[dv(d[i])] > 3) return false;
  }
  // ISO 7064 MOD 11,10
  int p = 10;
  for (std::size_t i = 0; i < 10; ++i) {
    int s = (p + dv(d[i])) % 10;
    // Taking 0 as 10 keeps `p` within 1..10; a zero would wipe out the carry from earlier digits.
    if (s == 0) s = 10;
    p = (2 * s) % 11;
  }
  int check = 11 - p;
  // `p` = 1 gives 10, which does not fit one digit and is written as 0.
  if (check == 10) check = 0;
  return check == dv(d[10]);
}

namespace countries {
constexpr std::string_view kDeTaxIdCues[] = {"steueridentifikationsnummer", "steuer-id", "steuerid", "steuerliche identifikationsnummer", "steuerliche identifikation", "persönliche identifikationsnummer", "steuer identifikation", "idnr", "steuer-idnr", "steuernummer", "bzst"};
constexpr std::string_view kDeTaxIdPattern = R"re(\b[1-9][0-9]{10}\b)re";

std::vector<RowDef> germany_rows() {
  return {
      {"de-tax-id", kDeTaxIdPattern, kDeTaxIdCues, &de_tax_id_valid, nullptr, PiiKind::tax_number},
  };
}
}  // namespace countries
}  // namespace wendral::masking
