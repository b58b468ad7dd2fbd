// Thai national identification numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Accepts exactly 13 digits without separators whose last digit agrees with a sum of the first
// twelve, weighted from 13 down to 2.
bool th_tnin_valid(std::string_view t) {
  if (t.size() != 13 || !is_digits(t)) return false;
  int s = 0;
  for (std::size_t i = 0; i < 12; ++i) s += dv(t[i]) * static_cast<int>(13 - i);
  // 123456789012 sums to 352, remainder 0, so 11 % 10 asks for 1. Remainder 1 gives 10 and so asks
  // for 0; the result is always one digit.
  return dv(t[12]) == (11 - s % 11) % 10;
}

namespace countries {
constexpr std::string_view kThTninCues[] = {"Thai National ID", "Thai ID Number", "TNIN", "เลขประจำตัวประชาชน", "เลขบัตรประชาชน", "รหัสปชช"};
constexpr std::string_view kThTninPattern = R"re(\b[1-9](?:[134][0-9]|2[0-7]|5[0-8]|[67][01234567]|[89][0123456])\d{10}\b)re";

std::vector<RowDef> thailand_rows() {
  return {
      {"th-tnin", kThTninPattern, kThTninCues, &th_tnin_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
