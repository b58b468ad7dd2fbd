// Check digits of the Turkish identifiers and the IBAN length table.
#pragma once
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace wendral::masking {

struct IbanLength {
  std::string_view country;
  unsigned length;
};
extern const std::array<IbanLength, 111> IBAN_LENGTHS;
// First entry with that country code, top to bottom.
std::optional<unsigned> iban_length(std::string_view country);

bool tckn_is_valid(std::string_view s);
bool vkn_is_valid(std::string_view s);
// ISO 13616: white space dropped, ASCII upper-cased, table length, MOD 97-10.
bool iban_is_valid(std::string_view s);
// Luhn over the ASCII digits of `digits` (which must hold only digits).
bool luhn_valid(std::string_view digits);

}  // namespace wendral::masking
