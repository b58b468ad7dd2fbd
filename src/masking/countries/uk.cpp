// United Kingdom NHS numbers, national insurance numbers, driving licences and passports.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Supplies four kinds of number, of which only the NHS number has a checksum; the other three put
// their rules into the patterns.
bool uk_nhs_valid(std::string_view text) {
  const auto d = stripped_digits(text, " -", 10);
  if (!d) return false;
  int s = 0;
  for (std::size_t i = 0; i < 10; ++i) s += dv((*d)[i]) * static_cast<int>(10 - i);
  // The check digit is part of the sum with weight 1, so a good number leaves no remainder:
  // 1234567881 gives 209, which is 19 * 11.
  return s % 11 == 0;
}

namespace countries {
constexpr std::string_view kUkNhsCues[] = {"national health service", "nhs", "health services authority", "health authority"};
constexpr std::string_view kUkNhsPattern = R"re(\b([0-9]{3})[- ]?([0-9]{3})[- ]?([0-9]{4})\b)re";
constexpr std::string_view kUkNinoCues[] = {"national insurance", "ni number", "nino"};
// First letters with a branch of their own each lose some second letters, which shuts out BG, GB,
// NK, NT, KN, TN and ZZ.
constexpr std::string_view kUkNinoPattern = R"re((?i)\b(?:[ACEHJLMOPRSWXY][A-CEGHJ-NPR-TW-Z]|B[A-CEHJ-NPR-TW-Z]|G[ACEGHJ-NPR-TW-Z]|N[A-CEGHJLMNPRSW-Z]|K[A-CEGHJ-MPR-TW-Z]|T[A-CEGHJ-MPR-TW-Z]|Z[A-CEGHJ-NPR-TW-Y]) ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} ?[A-D]\b)re";
constexpr std::string_view kUkDrivingLicenceCues[] = {"driving licence", "driving license", "driver's licence", "driver's license", "dvla", "dl number", "licence number", "license number"};
// Short surnames are filled up to five places with 9, as in FOX99. The month may have 50 added, so
// 51 to 62 stand for 01 to 12. Every match is 16 characters long.
constexpr std::string_view kUkDrivingLicencePattern = R"re((?i)\b(?:[A-Z]{5}|[A-Z]{4}9|[A-Z]{3}9{2}|[A-Z]{2}9{3}|[A-Z]9{4})[0-9](?:0[1-9]|1[0-2]|5[1-9]|6[0-2])(?:0[1-9]|[12][0-9]|3[01])[0-9][A-Z9]{2}[A-Z0-9][A-Z]{2}\b)re";
constexpr std::string_view kUkPassportCues[] = {"passport", "passport number", "travel document", "uk passport", "british passport", "her majesty", "his majesty", "hm passport", "hmpo"};
// Unlike the two patterns above, this one has no (?i) and takes capitals only.
constexpr std::string_view kUkPassportPattern = R"re(\b[A-Z]{2}\d{7}\b)re";

std::vector<RowDef> uk_rows() {
  return {
      {"uk-nhs", kUkNhsPattern, kUkNhsCues, &uk_nhs_valid, nullptr, PiiKind::national_id},
      {"uk-nino", kUkNinoPattern, kUkNinoCues, nullptr, nullptr, PiiKind::national_id},
      {"uk-driving-licence", kUkDrivingLicencePattern, kUkDrivingLicenceCues, nullptr, nullptr, PiiKind::national_id},
      {"uk-passport", kUkPassportPattern, kUkPassportCues, nullptr, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
