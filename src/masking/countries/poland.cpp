// Polish PESEL numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Pairs a pattern that limits the month and day digits with a weighted checksum over the eleven
// digits; the check itself does not look at the date.
bool pl_pesel_valid(std::string_view t) {
  if (t.size() != 11 || !is_digits(t)) return false;
  static constexpr int kW[10] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  int s = 0;
  for (std::size_t i = 0; i < 10; ++i) s += dv(t[i]) * kW[i];
  // A sum of 101 asks for 9; the outer % 10 turns the 10 that a sum of 100 gives into 0.
  return dv(t[10]) == (10 - s % 10) % 10;
}

namespace countries {
constexpr std::string_view kPlPeselCues[] = {"pesel"};
// Month tens may run past 1 because the century is added to the month: 21 to 32 are the months of
// the 2000s.
constexpr std::string_view kPlPeselPattern = R"re(\b[0-9]{2}(?:[02468][1-9]|[13579][012])(?:0[1-9]|1[0-9]|2[0-9]|3[01])[0-9]{5}\b)re";

std::vector<RowDef> poland_rows() {
  return {
      {"pl-pesel", kPlPeselPattern, kPlPeselCues, &pl_pesel_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
