// Singapore NRIC/FIN and unique entity numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Recognises two kinds of Singapore number, of which only the entity number has a check function.
// That check upper-cases its input, then picks one of three layouts by length and first character,
// each with its own weights and check letters. The day is a parameter, so the year test can be run
// against a fixed date; the overload in the table supplies the system clock.
bool sg_uen_valid(std::string_view text, std::int64_t today_days) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  // Reads one character per weight from the start of s, so each caller first makes sure that those
  // characters are digits.
  auto weighted = [&](std::initializer_list<int> w) {
    int sum = 0;
    std::size_t i = 0;
    for (int x : w) sum += dv(s[i++]) * x;
    return sum;
  };
  if (s.size() == 9) {
    if (!is_digits(std::string_view(s).substr(0, 8))) return false;
    static constexpr std::string_view kCheck = "XMKECAWLJDB";
    // 12345678 sums to 166, and 166 % 11 is 1, so the ninth character must be M.
    return s[8] == kCheck[static_cast<std::size_t>(weighted({10, 4, 9, 3, 8, 2, 7, 1}) % 11)];
  }
  if (s.size() != 10) return false;
  const bool letter_first = s[0] >= 'A' && s[0] <= 'Z';
  if (!letter_first) {
    if (!is_digits(std::string_view(s).substr(0, 9))) return false;
    // The digit test above has to come first: std::stoi throws on text that does not start with a
    // number.
    const int year = std::stoi(s.substr(0, 4));
    // A negative day counts as day 0, which makes 1970 the latest year accepted.
    if (year > civil_from_days(today_days < 0 ? 0 : today_days).year) return false;
    static constexpr std::string_view kCheck = "ZKCMDNERGWH";
    return s[9] == kCheck[static_cast<std::size_t>(weighted({10, 8, 6, 4, 9, 7, 5, 3, 1}) % 11)];
  }
  if (s[0] != 'T' && s[0] != 'S' && s[0] != 'R') return false;
  static constexpr std::string_view kEntityTypes[] = {
      "LP", "LL", "FC", "PF", "RF", "MQ", "MM", "NB", "CC", "CS", "MB", "FM", "GS", "DP", "CP", "NR", "CM", "CD", "MD", "HS",
      "VH", "CH", "MH", "CL", "XL", "CX", "HC", "RP", "TU", "TC", "FB", "FN", "PA", "PB", "SS", "MC", "SM", "GA", "GB"};
  const std::string_view type = std::string_view(s).substr(3, 2);
  bool known = false;
  for (auto e : kEntityTypes) known = known || e == type;
  if (!known) return false;
  // I, O, Y and Z are absent, and a character's value is its place here: A is 0, X is 21, the
  // digit 0 is 22. Reordering the string would change every sum.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWX0123456789";
  static constexpr int kW[9] = {4, 3, 5, 3, 10, 2, 2, 5, 7};
  int sum = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    const auto place = kAlphabet.find(s[i]);
    if (place == std::string_view::npos) return false;
    sum += static_cast<int>(place) * kW[i];
  }
  // T08LL1234 sums to 815; 810 % 11 is 7, so the last letter must be H.
  return s[9] == kAlphabet[static_cast<std::size_t>(((sum - 5) % 11 + 11) % 11)];
}

// The row's function pointer type takes text alone, so &sg_uen_valid picks this overload.
bool sg_uen_valid(std::string_view text) { return sg_uen_valid(text, system_days_since_epoch()); }

namespace countries {
constexpr std::string_view kSgNricFinCues[] = {"fin", "fin#", "nric", "nric#"};
constexpr std::string_view kSgNricFinPattern = R"re((?i)(\b[STFGM][0-9]{7}[A-Z]\b))re";
constexpr std::string_view kSgUenCues[] = {"uen", "unique entity number", "business registration", "ACRA"};
constexpr std::string_view kSgUenPattern = R"re((?i)(?:\b\d{8}[A-Z]\b|\b\d{9}[A-Z]\b|\b[TSR]\d{2}[A-Z]{2}\d{4}[A-Z]\b))re";

std::vector<RowDef> singapore_rows() {
  return {
      {"sg-nric-fin", kSgNricFinPattern, kSgNricFinCues, nullptr, nullptr, PiiKind::national_id},
      {"sg-uen", kSgUenPattern, kSgUenCues, &sg_uen_valid, nullptr, PiiKind::tax_number},
  };
}
}  // namespace countries
}  // namespace wendral::masking
