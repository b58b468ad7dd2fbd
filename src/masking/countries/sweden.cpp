// Swedish personal identity and organisation numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Tells apart two ten-digit numbers that can be written alike, both closed by a Luhn check. A
// personal number needs a plausible month and day, while an organisation number needs a third
// digit of 2 or more, which no month from 01 to 12 has, so no ten digits pass both.
bool se_personnummer_valid(std::string_view text) {
  const std::string all = all_digits(text);
  if (all.size() < 10) return false;
  // Keeps the last ten digits, dropping a written century: 19900115-1234 becomes 9001151234. The
  // Luhn sum is taken without it.
  const std::string d = all.substr(all.size() - 10);
  const int month = two_digits(d, 2);
  const int day = two_digits(d, 4);
  if (month < 1 || month > 12) return false;
  // Coordination numbers add 60 to the day, so 61 to 91 stand for 1 to 31.
  if (!((day >= 1 && day <= 31) || (day >= 61 && day <= 91))) return false;
  return luhn_valid(d);
}

bool se_orgnr_valid(std::string_view text) {
  const std::string d = all_digits(text);
  // The length test guards the read of d[2].
  return d.size() == 10 && d[2] >= '2' && luhn_valid(d);
}

namespace countries {
constexpr std::string_view kSePersonnummerCues[] = {"personnummer", "svenskt personnummer", "svensk id", "ssn", "personal identity number", "samordningsnummer"};
constexpr std::string_view kSePersonnummerPattern = R"re(\b(\d{6,8})([-+]?)\d{4}\b)re";
constexpr std::string_view kSeOrgnrCues[] = {"organisationsnummer", "orgnr", "org nr", "företagsnummer"};
constexpr std::string_view kSeOrgnrPattern = R"re(\b\d{6}[-]?\d{4}\b)re";

std::vector<RowDef> sweden_rows() {
  return {
      {"se-personnummer", kSePersonnummerPattern, kSePersonnummerCues, &se_personnummer_valid, nullptr, PiiKind::national_id},
      {"se-orgnr", kSeOrgnrPattern, kSeOrgnrCues, &se_orgnr_valid, nullptr, PiiKind::tax_number},
  };
}
}  // namespace countries
}  // namespace wendral::masking
