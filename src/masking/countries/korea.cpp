// Korean resident and foreigner registration numbers, business numbers, licences, passports.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

namespace {
// Remainder of the weighted sum for a well-formed 13-digit number.
std::optional<std::pair<int, int>> resident_check(std::string_view text) {
  const auto d = stripped_digits(text, "-", 13);
  // The missing case has to be tested first, since two_digits does not check its places. The
  // eighth and ninth digits read as one number must stay below 96: 95 goes on, 96 gives nothing.
  if (!d || two_digits(*d, 7) >= 96) return std::nullopt;
  static constexpr int kW[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int s = 0;
  for (std::size_t i = 0; i < 12; ++i) s += dv((*d)[i]) * kW[i];
  // Hands back the remainder with the thirteenth digit, so that the two number types can share the
  // sum and differ only in the constant they compare with.
  return std::pair<int, int>{s % 11, dv((*d)[12])};
}
}  // namespace

bool kr_rrn_valid(std::string_view text) {
  const auto rc = resident_check(text);
  // The difference runs from 1 to 11, and the modulo folds 10 and 11 to 0 and 1. For
  // 000101-1000002 the sum is 20, the remainder 9 and the check digit 2.
  return rc && rc->second == (11 - rc->first) % 10;
}

bool kr_frn_valid(std::string_view text) {
  const auto rc = resident_check(text);
  // With 13 in place of 11, the same remainder asks for a digit two higher, modulo 10. For
  // 000101-5000005 the sum is 52, the remainder 8 and the check digit 5.
  return rc && rc->second == (13 - rc->first) % 10;
}

// True for a well-formed number whose check digit does not match. A well-formed text therefore
// passes exactly one of kr_rrn_valid and this test, and a malformed one passes neither; the next
// function pairs with kr_frn_valid in the same way.
bool kr_rrn_unchecked(std::string_view text) { return resident_check(text) && !kr_rrn_valid(text); }
bool kr_frn_unchecked(std::string_view text) { return resident_check(text) && !kr_frn_valid(text); }

bool kr_brn_valid(std::string_view text) {
  const auto d = stripped_digits(text, "-", 10);
  if (!d) return false;
  static constexpr int kW[8] = {1, 3, 7, 1, 3, 7, 1, 3};
  int s = 0;
  for (std::size_t i = 0; i < 8; ++i) s += dv((*d)[i]) * kW[i];
  const int ninth = 5 * dv((*d)[8]);
  // The ninth digit is multiplied by five and the tens of the product are added once more: 7 gives
  // 35 + 3 = 38.
  s += ninth + ninth / 10;
  // For 100-00-00009 the sum is 1, so the check digit is 9.
  const int check = s % 10 == 0 ? 0 : 10 - s % 10;
  return dv((*d)[9]) == check;
}

namespace countries {
constexpr std::string_view kKrRrnCues[] = {"Korean RRN", "Korean Resident Registration Number", "Resident Registration Number", "RRN", "rrn", "rrn#"};
constexpr std::string_view kKrRrnPattern = R"re(\b\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12][0-9]|3[01])-?[1-4]\d{6}\b)re";
constexpr std::string_view kKrFrnCues[] = {"외국인등록번호", "Korean FRN", "FRN", "Foreigner Registration Number", "Korean Foreigner Registration Number", "외국인번호"};
// Differs from the RRN pattern only in the digit after the optional hyphen, 5-8 instead of 1-4, so
// one number cannot match both.
constexpr std::string_view kKrFrnPattern = R"re(\b\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12][0-9]|3[01])-?[5-8]\d{6}\b)re";
constexpr std::string_view kKrBrnCues[] = {"사업자등록번호", "사업자번호", "사업자", "BRN", "Business Registration Number", "Korean BRN", "business number", "tax registration number"};
constexpr std::string_view kKrBrnPattern = R"re(\b\d{3}-\d{2}-\d{5}\b)re";
constexpr std::string_view kKrDriverLicenseCues[] = {"운전면허", "운전면허번호", "면허번호", "Korean driver license", "Korean driver's license"};
// The leading pair may be 11 to 26 or 28; each separator may be a hyphen, a space or nothing.
constexpr std::string_view kKrDriverLicensePattern = R"re(\b(?:1[1-9]|2[0-68])[- ]?\d{2}[- ]?\d{6}[- ]?\d{2}\b)re";
constexpr std::string_view kKrPassportCues[] = {"Korean passport", "Korean passport number", "대한민국 여권", "여권", "passport", "passport number"};
constexpr std::string_view kKrPassportPattern = R"re((?i)\b[MSROD](?:\d{3}[A-Z]\d{4}|\d{8})\b)re";

// Only the RRN and FRN rows carry an unchecked_accept test beside the validator. The licence and
// passport rows have neither.
std::vector<RowDef> korea_rows() {
  return {
      {"kr-rrn", kKrRrnPattern, kKrRrnCues, &kr_rrn_valid, &kr_rrn_unchecked, PiiKind::national_id},
      {"kr-frn", kKrFrnPattern, kKrFrnCues, &kr_frn_valid, &kr_frn_unchecked, PiiKind::national_id},
      {"kr-brn", kKrBrnPattern, kKrBrnCues, &kr_brn_valid, nullptr, PiiKind::tax_number},
      {"kr-driver-license", kKrDriverLicensePattern, kKrDriverLicenseCues, nullptr, nullptr, PiiKind::national_id},
      {"kr-passport", kKrPassportPattern, kKrPassportCues, nullptr, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
