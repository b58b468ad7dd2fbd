// Digit readers and calendar helpers shared by the country validators.
#include "masking/countries/digits.hpp"

#include <chrono>

#include "masking/countries/validators.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

// Reduces matched text to bare ASCII digits that checksum code can index, and supplies calendar
// arithmetic for date checks. The two counting readers reject the whole text on a foreign
// character or a wrong count, while all_digits drops what is not a digit and leaves the length to
// its caller. The current day is counted in whole days from the system clock's epoch, and a clock
// set before it gives 0.
std::int64_t system_days_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto days = std::chrono::duration_cast<std::chrono::seconds>(now).count() / 86400;
  return days < 0 ? 0 : days;
}

namespace countries {

std::optional<std::string> separated_digits(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Decoded by character, so white space of several bytes, such as a no-break space, is skipped
    // too; stripped_digits goes byte by byte.
    const char32_t c = next_char(text, i);
    if (c >= U'0' && c <= U'9') {
      out += static_cast<char>(c);
    } else if (c != U'-' && !is_white_space(c)) {
      return std::nullopt;
    }
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

std::optional<std::string> stripped_digits(std::string_view text, std::string_view separators,
                                           std::size_t count) {
  std::string out;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) continue;
    if (c < '0' || c > '9') return std::nullopt;
    out += c;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

std::string all_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// An empty string gives true, so the caller has to test the length itself.
bool is_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Both places must exist and hold digits; neither is tested here.
int two_digits(std::string_view s, std::size_t at) { return dv(s[at]) * 10 + dv(s[at + 1]); }

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1..12 has 0 days, so a test of the form day > days_in_month refuses every day
  // from 1 up.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian date of a day count (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Negative counts are shifted first so that the division rounds down instead of towards zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Counted years begin in March, so January and February belong to the next calendar year. Day 0
  // gives counted year 1969 and month 1, and the added one makes it 1970-01-01.
  return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace countries
}  // namespace wendral::masking
