// Check digits of the Turkish identifiers and the IBAN length table.
#include "masking/turkish.hpp"

#include <string>

#include "masking/text.hpp"

namespace wendral::masking {

// Checks identifier strings by their check digits: the two Turkish numbers, IBANs and numbers
// under the Luhn rule. The validators keep no state and answer false for malformed input.
// iban_is_valid first compacts its input, then gets the expected length from this table through
// iban_length, and last runs the remainder test. The other three want bare ASCII digits, so
// separators must be gone before the call.
const std::array<IbanLength, 111> IBAN_LENGTHS{{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AO", 25}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16},
    {"BF", 28}, {"BG", 22}, {"BH", 22}, {"BI", 27}, {"BJ", 28}, {"BR", 29}, {"BY", 28}, {"CF", 27},
    {"CG", 27}, {"CH", 21}, {"CI", 28}, {"CM", 27}, {"CR", 22}, {"CV", 25}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"DZ", 24}, {"EE", 20}, {"EG", 29}, {"ES", 24},
    {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GA", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23},
    {"GL", 18}, {"GQ", 27}, {"GR", 27}, {"GT", 28}, {"GW", 25}, {"HN", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IR", 26}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KM", 27},
    {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21},
    {"LY", 25}, {"MA", 28}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MG", 27}, {"MK", 19}, {"ML", 28},
    {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"MZ", 25}, {"NE", 28}, {"NI", 28}, {"NL", 18},
    {"NO", 15}, {"OM", 23}, {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24},
    {"RS", 22}, {"RU", 33}, {"SA", 24}, {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24},
    {"SM", 27}, {"SN", 28}, {"SO", 23}, {"ST", 25}, {"SV", 28}, {"TD", 27}, {"TG", 28}, {"TL", 23},
    {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
}};

// The comparison is exact, so the code must be in upper case; iban_is_valid has raised its letters
// before it asks.
std::optional<unsigned> iban_length(std::string_view country) {
  for (const auto& e : IBAN_LENGTHS) {
    if (e.country == country) return e.length;
  }
  return std::nullopt;
}

namespace {
// True for an empty string, so callers check the size themselves.
bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// The first nine digits fix the last two: 100000001 gives odd 2 and even 0, so the tenth is 14 %
// 10 = 4 and the eleventh (1 + 1 + 4) % 10 = 6.
bool tckn_is_valid(std::string_view s) {
  if (s.size() != 11 || !all_ascii_digits(s) || s[0] == '0') return false;
  int d[11];
  for (int i = 0; i < 11; ++i) d[i] = s[static_cast<std::size_t>(i)] - '0';
  const int odd = d[0] + d[2] + d[4] + d[6] + d[8];
  const int even = d[1] + d[3] + d[5] + d[7];
  // The difference can be negative and % keeps the sign: odd 1 with even 36 gives -29 % 10 = -9,
  // which the added 10 turns into 1.
  const int tenth = ((7 * odd - even) % 10 + 10) % 10;
  if (d[9] != tenth) return false;
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += d[i];
  return d[10] == sum % 10;
}

bool vkn_is_valid(std::string_view s) {
  if (s.size() != 10 || !all_ascii_digits(s)) return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    // For 1234567890 every t is 10 % 10 = 0, so the sum stays 0 and the outer % 10 in the return
    // turns 10 into check digit 0.
    const int t = (s[static_cast<std::size_t>(i)] - '0' + 9 - i) % 10;
    if (t == 0) continue;
    int p = (t * (1 << (9 - i))) % 9;
    // A power of two shares no factor with 9, so the remainder is 0 only when t is 9, and that
    // counts as 9.
    if (p == 0) p = 9;
    sum += p;
  }
  return s[9] - '0' == (10 - sum % 10) % 10;
}

bool iban_is_valid(std::string_view s) {
  std::string compact;
  compact.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = next_char(s, i);
    if (is_white_space(c)) continue;
    if (c >= U'a' && c <= U'z') {
      compact += static_cast<char>(c - 32);
    } else {
      // Other characters are copied whole, so a non-ASCII letter or a dash survives to fail the
      // check below.
      compact.append(s.substr(at, i - at));
    }
  }
  // Also guarantees that the four leading characters read below exist.
  if (compact.size() < 15 || compact.size() > 34) return false;
  for (char c : compact) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !upper) return false;  // lower case is gone already
  }
  if (compact[0] < 'A' || compact[0] > 'Z' || compact[1] < 'A' || compact[1] > 'Z') return false;
  const auto len = iban_length(std::string_view(compact).substr(0, 2));
  if (!len || *len != compact.size()) return false;
  if (compact[2] < '0' || compact[2] > '9' || compact[3] < '0' || compact[3] > '9') return false;
  // The country code and check digits move to the end before the number is read.
  const std::string rotated = compact.substr(4) + compact.substr(0, 4);
  unsigned r = 0;
  for (char c : rotated) {
    if (c >= '0' && c <= '9') {
      r = (r * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else {
      // A letter stands for two digits, A for 10 up to Z for 35, hence the factor 100. Reducing at
      // each step keeps r below 97, so nothing overflows.
      r = (r * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    }
  }
  return r == 1;
}

bool luhn_valid(std::string_view digits) {
  if (digits.empty() || !all_ascii_digits(digits)) return false;
  unsigned sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned v = static_cast<unsigned>(*it - '0');
    if (twice) {
      v *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14, and 14 - 9 = 5 = 1 + 4.
      if (v > 9) v -= 9;
    }
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

}  // namespace wendral::masking
