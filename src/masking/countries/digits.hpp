// Ways the country validators read the digits of a matched text, and the
// calendar helpers the date checks share.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "masking/turkish.hpp"  // luhn_valid

namespace wendral::masking::countries {

// ASCII digits in order, skipping "-" and White_Space; anything else, or a
// count other than `count`, gives nothing.
std::optional<std::string> separated_digits(std::string_view text, std::size_t count);
// `separators` removed; the rest must be exactly `count` ASCII digits.
std::optional<std::string> stripped_digits(std::string_view text, std::string_view separators,
                                           std::size_t count);
// Every ASCII digit in order; all other characters ignored.
std::string all_digits(std::string_view text);
bool is_digits(std::string_view s);
inline int dv(char c) { return c - '0'; }
int two_digits(std::string_view s, std::size_t at);

bool is_leap_year(std::int64_t year);
int days_in_month(std::int64_t year, int month);

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};
CivilDate civil_from_days(std::int64_t days);

}  // namespace wendral::masking::countries
