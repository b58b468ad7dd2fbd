// South African identity numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Checks a 13-digit identity number in steps: fixed digit positions, a real birth date that is not
// in the future, then the Luhn checksum over the whole number. The day is passed in because both
// the century and the future test depend on it; the one-argument overload used by the table takes
// it from the system clock.
bool za_id_valid(std::string_view t, std::int64_t today_days) {
  if (t.size() != 13 || !is_digits(t)) return false;
  if (t[10] > '2' || (t[11] != '8' && t[11] != '9')) return false;
  const CivilDate today = civil_from_days(today_days < 0 ? 0 : today_days);
  const int yy = two_digits(t, 0);
  const int month = two_digits(t, 2);
  const int day = two_digits(t, 4);
  // The two-digit year goes to the 1900s only when it lies beyond the current one: in 2025, 26
  // means 1926 and 25 means 2025. The full year is needed before the day test, since it decides
  // whether 29 February exists.
  const std::int64_t year = (yy > today.year % 100 ? 1900 : 2000) + yy;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // With a clock in the 2000s the chosen year is never past today's, so it is the month and day of
  // the current year that can fail here.
  const bool future = year != today.year ? year > today.year
                      : month != today.month ? month > today.month
                                              : day > today.day;
  if (future) return false;
  return luhn_valid(t);
}

bool za_id_valid(std::string_view text) { return za_id_valid(text, system_days_since_epoch()); }

namespace countries {
constexpr std::string_view kZaIdCues[] = {"id", "identity", "identity number", "id number", "south african id", "rsa id", "smart id", "national id"};
constexpr std::string_view kZaIdPattern = R"re(\b\d{10}[0-2][89]\d\b)re";

std::vector<RowDef> south_africa_rows() {
  return {
      {"za-id", kZaIdPattern, kZaIdCues, &za_id_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
