// Finnish personal identity codes (henkilötunnus).
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Accepts an eleven-character Finnish code when its shape, birth date and check character all
// hold, and lists the one row that uses this test. The shape comes first because the later steps
// index fixed places. The sign after the date picks the century, which the date test needs to
// settle 29 February.
bool fi_hetu_valid(std::string_view t) {
  if (t.size() != 11 || !is_digits(t.substr(0, 6)) || !is_digits(t.substr(7, 3))) return false;
  // The pattern ignores case, so small letters are raised to capitals here and for the check
  // character.
  const char sign = static_cast<char>(t[6] >= 'a' && t[6] <= 'z' ? t[6] - 32 : t[6]);
  int century = 0;
  if (sign >= 'A' && sign <= 'F') {
    century = 2000;
  } else if (sign == '-' || (sign >= 'U' && sign <= 'Y')) {
    century = 1900;
  } else if (sign == '+') {
    century = 1800;
  } else {
    return false;
  }
  const int day = two_digits(t, 0);
  const int month = two_digits(t, 2);
  const int year = century + two_digits(t, 4);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  std::uint64_t n = 0;
  // Place 6 is the sign and is skipped. 010100A001F gives 10100001, whose remainder by 31 is 15,
  // the place of F in kCheck.
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) n = n * 10 + static_cast<unsigned>(dv(t[i]));
  static constexpr std::string_view kCheck = "0123456789ABCDEFHJKLMNPRSTUVWXY";
  const char last = static_cast<char>(t[10] >= 'a' && t[10] <= 'z' ? t[10] - 32 : t[10]);
  return last == kCheck[n % 31];
}

namespace countries {
constexpr std::string_view kFiHetuCues[] = {"hetu", "henkilötunnus", "personbeteckningen", "personal identity code"};
constexpr std::string_view kFiHetuPattern = R"re((?i)\b(\d{6})([-+ABCDEFYXWVU])(\d{3})([0123456789ABCDEFHJKLMNPRSTUVWXY])\b)re";

std::vector<RowDef> finland_rows() {
  return {
      {"fi-hetu", kFiHetuPattern, kFiHetuCues, &fi_hetu_valid, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
