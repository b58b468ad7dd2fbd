// Australian business, company and tax file numbers and Medicare cards.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

namespace {
// Tests Australian numbers by weighted digit sums and lists the rows that join each pattern and
// its cue words to a test. Each test first takes the bare digits through separated_digits and
// fails if that gives nothing. The sum helper reads one digit per weight from the left, so its
// string must be at least as long as the weight list.
int weighted(const std::string& d, std::initializer_list<int> w) {
  int s = 0;
  std::size_t i = 0;
  for (int x : w) s += dv(d[i++]) * x;
  return s;
}
}  // namespace

bool au_abn_valid(std::string_view text) {
  const auto d = separated_digits(text, 11);
  if (!d) return false;
  static constexpr int kW[11] = {10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  int s = 0;
  // The first digit is lowered by one before weighting, so 0 in that place counts as -10.
  for (std::size_t i = 0; i < 11; ++i) s += (dv((*d)[i]) - (i == 0 ? 1 : 0)) * kW[i];
  // The sum can be negative, and adding 89 brings the remainder into 0..88: eleven zeros give -10,
  // hence 79, and fail.
  return ((s % 89) + 89) % 89 == 0;
}

bool au_acn_valid(std::string_view text) {
  const auto d = separated_digits(text, 9);
  if (!d) return false;
  const int s = weighted(*d, {8, 7, 6, 5, 4, 3, 2, 1});
  // A remainder of 0 keeps the check digit at 0 instead of 10. For 100 000 002 the sum is 8 and
  // the check digit 2.
  const int check = s % 10 == 0 ? 0 : 10 - s % 10;
  return dv((*d)[8]) == check;
}

bool au_tfn_valid(std::string_view text) {
  const auto d = separated_digits(text, 9);
  // The last digit is weighted too, so the whole sum must divide by 11: 100 000 001 gives 1 + 10 =
  // 11.
  return d && weighted(*d, {1, 4, 3, 7, 5, 8, 6, 9, 10}) % 11 == 0;
}

bool au_medicare_valid(std::string_view text) {
  const auto d = separated_digits(text, 10);
  // The ninth digit checks the first eight; the tenth must be there but is not compared. In 2000
  // 00002 1 the sum is 2, matching the ninth digit.
  return d && dv((*d)[8]) == weighted(*d, {1, 3, 7, 9, 1, 3, 7, 9}) % 10;
}

namespace countries {
constexpr std::string_view kAuAbnCues[] = {"australian business number", "abn"};
constexpr std::string_view kAuAbnPattern = R"re(\b[1-9][0-9]{10}\b)re";
constexpr std::string_view kAuAbnGroupedCues[] = {"australian business number", "abn"};
constexpr std::string_view kAuAbnGroupedPattern = R"re(\b\d{2}\s\d{3}\s\d{3}\s\d{3}\b)re";
constexpr std::string_view kAuAcnCues[] = {"australian company number", "acn"};
constexpr std::string_view kAuAcnPattern = R"re(\b\d{3}\s\d{3}\s\d{3}\b)re";
constexpr std::string_view kAuTfnCues[] = {"tax file number", "tfn"};
// Same shape as the ACN pattern, so cue words and validator tell the two rows apart.
constexpr std::string_view kAuTfnPattern = R"re(\b\d{3}\s\d{3}\s\d{3}\b)re";
constexpr std::string_view kAuMedicareCues[] = {"medicare"};
constexpr std::string_view kAuMedicarePattern = R"re(\b[2-6]\d{3}\s\d{5}\s\d\b)re";

std::vector<RowDef> australia_rows() {
  return {
      {"au-abn", kAuAbnPattern, kAuAbnCues, &au_abn_valid, nullptr, PiiKind::tax_number},
      {"au-abn-grouped", kAuAbnGroupedPattern, kAuAbnGroupedCues, &au_abn_valid, nullptr, PiiKind::tax_number},
      {"au-acn", kAuAcnPattern, kAuAcnCues, &au_acn_valid, nullptr, PiiKind::tax_number},
      {"au-tfn", kAuTfnPattern, kAuTfnCues, &au_tfn_valid, nullptr, PiiKind::tax_number},
      {"au-medicare", kAuMedicarePattern, kAuMedicareCues, &au_medicare_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
