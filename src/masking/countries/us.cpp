// United States social security and individual taxpayer identification numbers.
#include <string>

#include "masking/countries/modules.hpp"

namespace wendral::masking::countries {
namespace {
// Area 001-999 except 666, group 01-99, serial 0001-9999; one separator kind
// used twice, never mixed.
const std::string& ssn_pattern() {
  static const std::string pattern = [] {
    // Spelled as ranges to leave out one number: 665 and 667 fit the last branch, 666 fits none.
    // Areas 900-999 do fit, so 912-70-1234 matches both rows.
    const std::string area = "(?:00[1-9]|0[1-9][0-9]|[1-57-9][0-9]{2}|6[0-57-9][0-9]|66[0-57-9])";
    const std::string group = "(?:0[1-9]|[1-9][0-9])";
    const std::string serial = "(?:000[1-9]|00[1-9][0-9]|0[1-9][0-9]{2}|[1-9][0-9]{3})";
    std::string alternatives;
    // One branch per separator keeps the two equal: 123-45 6789 fits none.
    for (const char* sep : {"-", " ", "\\."}) {
      if (!alternatives.empty()) alternatives += "|";
      alternatives += area + sep + group + sep + serial;
    }
    // Without the group, each \b would bind only to the first or last branch.
    return "\\b(?:" + alternatives + ")\\b";
  }();
  return pattern;
}
}  // namespace

constexpr std::string_view kUsSsnCues[] = {"social", "security", "ssn", "ssns", "ssid"};
// Short cues match at a word start and may run on, so "tax" also hits "taxation".
constexpr std::string_view kUsItinCues[] = {"individual", "taxpayer", "itin", "tax", "payer", "taxid", "tin"};
// Middle pairs 66-69, 89 and 93 fail. The separators are independent here: 912-70 1234 passes.
constexpr std::string_view kUsItinPattern = R"re(\b9\d{2}[- ](5\d|6[0-5]|7\d|8[0-8]|9([0-2]|[4-9]))[- ]\d{4}\b)re";

std::vector<RowDef> us_rows() {
  return {
      {"us-ssn", ssn_pattern(), kUsSsnCues, nullptr, nullptr, PiiKind::national_id},
      {"us-itin", kUsItinPattern, kUsItinCues, nullptr, nullptr, PiiKind::tax_number},
  };
}
}  // namespace wendral::masking::countries
