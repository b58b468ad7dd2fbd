// Spanish DNI/NIF and NIE numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

namespace {
// Both checks strip blanks and dashes, upper-case the text, reduce its number modulo 23 and
// compare the last letter with this table. The table's order is the checksum, and its 23 letters
// cover every remainder. The two differ in how they build the number: one takes the digits found,
// the other turns a leading X, Y or Z into a digit first.
constexpr std::string_view kDniLetters = "TRWAGMYFPDXBNJZSQVHLCKE";

std::string compact(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return out;
}
bool ascii_letter(char c) { return c >= 'A' && c <= 'Z'; }
}  // namespace

bool es_nif_valid(std::string_view text) {
  const std::string s = compact(text);
  // The empty test must stay first, as back() on an empty string is undefined.
  if (s.empty() || !ascii_letter(s.back())) return false;
  const std::string d = all_digits(s);
  if (d.empty()) return false;
  std::uint64_t n = 0;
  for (char c : d) {
    const auto v = static_cast<std::uint64_t>(dv(c));
    // The digit count is not limited here, so a number too large for 64 bits is refused before the
    // multiplication can wrap.
    if (n > (UINT64_MAX - v) / 10) return false;
    n = n * 10 + v;
  }
  // 12345678 % 23 is 14, which gives Z.
  return s.back() == kDniLetters[n % 23];
}

bool es_nie_valid(std::string_view text) {
  const std::string s = compact(text);
  if (s.size() != 8 && s.size() != 9) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  // The pattern leaves the prefix letter optional, so a match without X, Y or Z is turned down
  // here.
  if (s[0] < 'X' || s[0] > 'Z' || !ascii_letter(s.back())) return false;
  const std::string_view middle = std::string_view(s).substr(1, s.size() - 2);
  if (!is_digits(middle)) return false;
  // X, Y and Z become a leading 0, 1 or 2: Y1234567 is read as 11234567, whose remainder 10 gives
  // X. At most seven digits follow, so this cannot overflow.
  std::uint64_t n = static_cast<std::uint64_t>(s[0] - 'X');
  for (char c : middle) n = n * 10 + static_cast<std::uint64_t>(dv(c));
  return s.back() == kDniLetters[n % 23];
}

namespace countries {
constexpr std::string_view kEsNifCues[] = {"documento nacional de identidad", "dni", "nif", "identificación"};
constexpr std::string_view kEsNifPattern = R"re((?i)\b[0-9]?[0-9]{7}[-]?[A-Z]\b)re";
constexpr std::string_view kEsNieCues[] = {"número de identificación de extranjero", "nie"};
constexpr std::string_view kEsNiePattern = R"re((?i)\b[X-Z]?[0-9]?[0-9]{7}[-]?[A-Z]\b)re";

std::vector<RowDef> spain_rows() {
  return {
      {"es-nif", kEsNifPattern, kEsNifCues, &es_nif_valid, nullptr, PiiKind::national_id},
      {"es-nie", kEsNiePattern, kEsNieCues, &es_nie_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
