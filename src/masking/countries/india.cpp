// Indian Aadhaar, PAN, GSTIN and voter identity numbers.
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

namespace {
// Checks twelve-digit Aadhaar numbers with the Verhoeff scheme and lists the Indian detector rows.
// verhoeff_valid permutes each digit by its place through kVerhoeffP and folds it into a running
// value through kVerhoeffD. The PAN, GSTIN and voter rows have no validator, so only pattern and
// cue words describe them.
constexpr int kVerhoeffD[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr int kVerhoeffP[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};

// Runs from the last digit to the first and needs to end at 0. For "15", the 5 gives 5, then the 1
// is permuted to 5 and combining 5 with 5 gives 0, so it passes. An empty string would pass as
// well, so the caller must fix the length first.
bool verhoeff_valid(const std::string& d) {
  int c = 0;
  std::size_t i = 0;
  for (auto it = d.rbegin(); it != d.rend(); ++it, ++i) c = kVerhoeffD[c][kVerhoeffP[i % 8][dv(*it)]];
  return c == 0;
}
}  // namespace

bool in_aadhaar_valid(std::string_view text) {
  const auto d = stripped_digits(text, " -:", 12);
  // Compares characters, not values: a first digit of 0 or 1 is refused.
  if (!d || (*d)[0] < '2') return false;
  // Numbers that read the same backwards are refused whatever their check digit, such as
  // 234567765432 or one digit repeated twelve times.
  if (std::string(d->rbegin(), d->rend()) == *d) return false;
  return verhoeff_valid(*d);
}

namespace countries {
constexpr std::string_view kInAadhaarCues[] = {"aadhaar", "uidai"};
constexpr std::string_view kInAadhaarPattern = R"re(\b[0-9]{12}\b)re";
constexpr std::string_view kInPanCues[] = {"permanent account number", "pan"};
// Ten characters, where only the fourth letter is limited to a set; both cases are spelled out
// because the pattern has no (?i).
constexpr std::string_view kInPanPattern = R"re(\b([A-Za-z]{3}[AaBbCcFfGgHhJjLlPpTt]{1}[A-Za-z]{1}[0-9]{4}[A-Za-z]{1})\b)re";
constexpr std::string_view kInGstinCues[] = {"gstin", "gst", "goods and services tax", "tax identification", "gst number", "gst registration"};
// Fifteen characters, of which the fourteenth must be Z in either case.
constexpr std::string_view kInGstinPattern = R"re((?i)\b([0-9]{2}[A-Za-z0-9]{11}Z[A-Za-z0-9]{1})\b)re";
constexpr std::string_view kInVoterCues[] = {"voter", "epic", "elector photo identity card"};
constexpr std::string_view kInVoterPattern = R"re(\b([A-Za-z]{1}[ABCDGHJKMNPRSYabcdghjkmnprsy]{1}[A-Za-z]{1}([0-9]){7})\b)re";

std::vector<RowDef> india_rows() {
  return {
      {"in-aadhaar", kInAadhaarPattern, kInAadhaarCues, &in_aadhaar_valid, nullptr, PiiKind::national_id},
      {"in-pan", kInPanPattern, kInPanCues, nullptr, nullptr, PiiKind::tax_number},
      {"in-gstin", kInGstinPattern, kInGstinCues, nullptr, nullptr, PiiKind::tax_number},
      {"in-voter", kInVoterPattern, kInVoterCues, nullptr, nullptr, PiiKind::national_id},
  };
}
}  // namespace countries
}  // namespace wendral::masking
