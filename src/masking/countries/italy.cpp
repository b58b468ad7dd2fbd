// Italian fiscal codes (codice fiscale) and VAT numbers (partita IVA).
#include "masking/countries/digits.hpp"
#include "masking/countries/modules.hpp"
#include "masking/countries/validators.hpp"

namespace wendral::masking {
using namespace countries;

// Validates Italian fiscal codes by their closing letter and VAT numbers by their last digit, and
// lists a row for each. The fiscal code test requires ASCII letters or digits in the first fifteen
// places but leaves which of them belongs where to the pattern. It works on a copy raised to
// capitals, since the pattern ignores case.
bool it_fiscal_code_valid(std::string_view text) {
  if (text.size() != 16) return false;
  // Odd-position values of 0-9, then A-Z.
  static constexpr int kOddDigits[10] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};
  // The first ten letters carry the same values as the ten digits, so A counts like 0.
  static constexpr int kOddLetters[26] = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                          20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
  std::string s(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  int sum = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'Z';
    if (!digit && !letter) return false;
    if (i % 2 == 0) {  // 1st, 3rd, ... 15th
      sum += digit ? kOddDigits[c - '0'] : kOddLetters[c - 'A'];
    } else {
      sum += digit ? c - '0' : c - 'A';
    }
  }
  // Fifteen A's have eight odd places worth 1 each and even places worth 0, so the sum is 8 and
  // the closing letter I.
  return s[15] == static_cast<char>('A' + sum % 26);
}

bool it_vat_code_valid(std::string_view text) {
  // The underscore is among the separators because the pattern lets one follow each digit.
  const auto d = stripped_digits(text, " -_", 11);
  // Eleven zeros would otherwise pass, as their sum and check digit are both 0.
  if (!d || *d == "00000000000") return false;
  int s = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    int v = dv((*d)[i]);
    if (i % 2 == 1) {
      v *= 2;
      // Same as adding the two digits of the product: 7 doubles to 14 and counts as 5.
      if (v > 9) v -= 9;
    }
    s += v;
  }
  // For 00000000018 the tenth digit doubles to 2, so the check digit is 8.
  const int check = s % 10 == 0 ? 0 : 10 - s % 10;
  return dv((*d)[10]) == check;
}

namespace countries {
constexpr std::string_view kItFiscalCodeCues[] = {"codice fiscale", "cf"};
constexpr std::string_view kItFiscalCodePattern = R"re((?i)\b((?:[A-Z][AEIOU][AEIOUX]|[AEIOU]X{2}|[B-DF-HJ-NP-TV-Z]{2}[A-Z]){2}(?:[\dLMNP-V]{2}(?:[A-EHLMPR-T](?:[04LQ][1-9MNP-V]|[15MR][\dLMNP-V]|[26NS][0-8LMNP-U])|[DHPS][37PT][0L]|[ACELMRT][37PT][01LM]|[AC-EHLMPR-T][26NS][9V])|(?:[02468LNQSU][048LQU]|[13579MPRTV][26NS])B[26NS][9V])(?:[A-MZ][1-9MNP-V][\dLMNP-V]{2}|[A-M][0L](?:[1-9MNP-V][\dLMNP-V]|[0L][1-9MNP-V]))[A-Z])\b)re";
constexpr std::string_view kItVatCodeCues[] = {"piva", "partita iva", "pi"};
constexpr std::string_view kItVatCodePattern = R"re(\b(?:[0-9]_?){11}\b)re";

std::vector<RowDef> italy_rows() {
  return {
      {"it-fiscal-code", kItFiscalCodePattern, kItFiscalCodeCues, &it_fiscal_code_valid, nullptr, PiiKind::national_id},
      {"it-vat-code", kItVatCodePattern, kItVatCodeCues, &it_vat_code_valid, nullptr, PiiKind::tax_number},
  };
}
}  // namespace countries
}  // namespace wendral::masking
