// The table of other countries' identity and tax numbers, in the engine's scan order.
#include "masking/countries/table.hpp"

#include <algorithm>
#include <map>

#include "masking/countries/modules.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

const std::array<std::string_view, 17> COUNTRY_ORDER{
    "australia", "canada",    "finland",      "germany", "india",  "italy",    "korea", "nigeria", "philippines",
    "poland",    "singapore", "south_africa", "spain",   "sweden", "thailand", "uk",    "us"};

namespace {

std::vector<countries::RowDef> module_rows(std::string_view country) {
  using namespace countries;
  if (country == "australia") return australia_rows();
  if (country == "canada") return canada_rows();
  if (country == "finland") return finland_rows();
  if (country == "germany") return germany_rows();
  if (country == "india") return india_rows();
  if (country == "italy") return italy_rows();
  if (country == "korea") return korea_rows();
  if (country == "philippines") return philippines_rows();
  if (country == "poland") return poland_rows();
  if (country == "singapore") return singapore_rows();
  if (country == "south_africa") return south_africa_rows();
  if (country == "spain") return spain_rows();
  if (country == "sweden") return sweden_rows();
  if (country == "thailand") return thailand_rows();
  if (country == "uk") return uk_rows();
  if (country == "us") return us_rows();
  return {};  // nigeria
}

// Leading digit counts of the rows whose every match starts with digits
// (checked against plain scans by the tests).
unsigned lead_digits_of(std::string_view id) {
  static const std::map<std::string_view, unsigned> hints = {
      {"au-abn", 11}, {"au-abn-grouped", 2}, {"au-acn", 3},      {"au-tfn", 3},   {"au-medicare", 4},
      {"ca-sin", 3},  {"fi-hetu", 6},        {"de-tax-id", 11},  {"in-aadhaar", 12}, {"in-gstin", 2},
      {"it-vat-code", 1}, {"kr-rrn", 6},     {"kr-frn", 6},      {"kr-brn", 3},   {"kr-driver-license", 2},
      {"ph-tin", 3},  {"ph-umid", 4},        {"pl-pesel", 11},   {"za-id", 13},   {"es-nif", 7},
      {"se-personnummer", 6}, {"se-orgnr", 6}, {"th-tnin", 13}, {"uk-nhs", 3},   {"us-ssn", 3},
      {"us-itin", 3}};
  const auto it = hints.find(id);
  return it == hints.end() ? 0 : it->second;
}

// Rows whose leading digits are always followed by a non-digit: the start's
// digit run is exactly lead_digits characters (also checked by the tests).
bool lead_exact_of(std::string_view id) {
  static constexpr std::array<std::string_view, 11> exact = {
      "au-abn-grouped", "au-acn", "au-tfn", "au-medicare", "ca-sin", "fi-hetu",
      "kr-brn",         "ph-tin", "ph-umid", "us-ssn",     "us-itin"};
  return std::find(exact.begin(), exact.end(), id) != exact.end();
}

// Letter-led rows and the exact count of letters every match begins with
// (also checked by the tests).
unsigned lead_letters_of(std::string_view id) {
  static const std::map<std::string_view, unsigned> hints = {
      {"in-pan", 5},      {"in-voter", 3},   {"kr-passport", 1}, {"ph-passport", 1},
      {"sg-nric-fin", 1}, {"uk-nino", 2},    {"uk-passport", 2}};
  const auto it = hints.find(id);
  return it == hints.end() ? 0 : it->second;
}

// Letter-led rows whose matches may also begin with a digit, and the most
// letters every match begins with (also checked by the tests).
unsigned most_letters_of(std::string_view id) {
  static const std::map<std::string_view, unsigned> hints = {
      {"es-nie", 1},               // [X-Z]?[0-9]?[0-9]{7}[-]?[A-Z]
      {"sg-uen", 1},               // \d{8}[A-Z] | \d{9}[A-Z] | [TSR]\d{2}[A-Z]{2}\d{4}[A-Z]
      {"uk-driving-licence", 5}};  // [A-Z]{5} | [A-Z]{4}9 | ... then a digit
  const auto it = hints.find(id);
  return it == hints.end() ? CountryDetector::kAnyLetters : it->second;
}

unsigned lead_word_of(std::string_view id) {
  static const std::map<std::string_view, unsigned> hints = {
      {"in-pan", 10},     {"in-voter", 10},   {"it-fiscal-code", 16}, {"kr-passport", 9}, {"ph-passport", 9},
      {"sg-nric-fin", 9}, {"sg-uen", 9},      {"es-nie", 7},          {"uk-nino", 2},     {"uk-driving-licence", 16},
      {"uk-passport", 9},
      // Digit-led rows whose whole match is a word run.
      {"it-vat-code", 11}, {"in-gstin", 15}};
  const auto it = hints.find(id);
  return it == hints.end() ? 0 : it->second;
}

// The ASCII bytes each row's classes hold (see CountryDetector::ascii_bytes;
// checked by the second scan's equivalence tests). \s holds the ASCII
// blanks; (?i) makes both cases of every letter.
constexpr std::string_view kRowDigits = "0123456789";
constexpr std::string_view kRowDigitsDash = "0123456789-";
constexpr std::string_view kRowDigitsDashBlank = "0123456789- ";
constexpr std::string_view kRowDigitsBlanks = "0123456789 \t\n\v\f\r\x1c\x1d\x1e\x1f";
constexpr std::string_view kRowAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kRowAlnumDash = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";
std::string_view ascii_bytes_of(std::string_view id) {
  static const std::map<std::string_view, std::string_view> bytes = {
      {"au-abn", kRowDigits},                // [1-9][0-9]{10}
      {"au-abn-grouped", kRowDigitsBlanks},  // \d{2}\s\d{3}\s\d{3}\s\d{3}
      {"au-acn", kRowDigitsBlanks},          // \d{3}\s\d{3}\s\d{3}
      {"au-tfn", kRowDigitsBlanks},          // the same
      {"au-medicare", kRowDigitsBlanks},     // [2-6]\d{3}\s\d{5}\s\d
      {"ca-sin", kRowDigitsDashBlank},       // \d{3}-\d{3}-\d{3} or with blanks
      {"fi-hetu", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-+"},
      {"de-tax-id", kRowDigits},
      {"in-aadhaar", kRowDigits},
      {"in-pan", kRowAlnum},
      {"in-gstin", kRowAlnum},
      {"in-voter", kRowAlnum},
      {"it-fiscal-code", kRowAlnum},
      {"it-vat-code", "0123456789_"},  // (?:[0-9]_?){11}
      {"kr-rrn", kRowDigitsDash},
      {"kr-frn", kRowDigitsDash},
      {"kr-brn", kRowDigitsDash},
      {"kr-driver-license", kRowDigitsDashBlank},
      {"kr-passport", kRowAlnum},
      {"ph-tin", kRowDigitsDash},
      {"ph-passport", kRowAlnum},
      {"ph-umid", kRowDigitsDash},
      {"pl-pesel", kRowDigits},
      {"sg-nric-fin", kRowAlnum},
      {"sg-uen", kRowAlnum},
      {"za-id", kRowDigits},
      {"es-nif", kRowAlnumDash},  // [0-9]?[0-9]{7}[-]?[A-Z], (?i)
      {"es-nie", kRowAlnumDash},
      {"se-personnummer", "0123456789-+"},  // (\d{6,8})([-+]?)\d{4}
      {"se-orgnr", kRowDigitsDash},
      {"th-tnin", kRowDigits},
      {"uk-nhs", kRowDigitsDashBlank},  // [0-9]{3}[- ]?[0-9]{3}[- ]?[0-9]{4}
      {"uk-nino", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz "},
      {"uk-driving-licence", kRowAlnum},
      {"uk-passport", kRowAlnum},
      {"us-ssn", "0123456789- ."},  // one of "-", " ", "." twice
      {"us-itin", kRowDigitsDashBlank}};
  const auto it = bytes.find(id);
  return it == bytes.end() ? std::string_view{} : it->second;
}

bool ascii_word(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_';
}

}  // namespace

namespace {
// What (?i) can turn an ASCII letter into: the Kelvin sign and the long s.
bool word_run_char(char32_t c) { return ascii_word(c) || is_decimal_digit(c) || c == U'\u212A' || c == U'\u017F'; }

bool ascii_word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// End of the run of characters satisfying `in` that starts at `i`; ASCII
// bytes are judged by `in_ascii` without decoding (it must agree with `in`).
template <class In, class InAscii>
std::size_t run_end_from(std::string_view text, std::size_t i, In in, InAscii in_ascii) {
  std::size_t j = i;
  while (j < text.size()) {
    const auto b = static_cast<unsigned char>(text[j]);
    if (b < 0x80) {
      if (!in_ascii(b)) break;
      ++j;
      continue;
    }
    std::size_t next = j;
    if (!in(next_char(text, next))) break;
    j = next;
  }
  return j;
}

std::size_t digit_run_end(std::string_view text, std::size_t i) {
  return run_end_from(text, i, is_decimal_digit, [](unsigned char b) { return b >= '0' && b <= '9'; });
}
std::size_t word_run_end(std::string_view text, std::size_t i) {
  return run_end_from(text, i, word_run_char, ascii_word_byte);
}
// Characters in [from, end), counted up to DigitStart::kRunCharsCap.
std::size_t run_chars(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = from; i < end && n < DigitStart::kRunCharsCap; ++i) {
    n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  }
  return n;
}
bool letter_char(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'\u212A' || c == U'\u017F';
}

// Letters from `from`, counted up to DigitStart::kRunCharsCap.
std::size_t letter_chars(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < text.size() && n < DigitStart::kRunCharsCap; ++n) {
    const auto b = static_cast<unsigned char>(text[i]);
    const char32_t c = b < 0x80 ? (++i, static_cast<char32_t>(b)) : next_char(text, i);
    if (!letter_char(c)) break;
  }
  return n;
}
}  // namespace

StartScanner::StartScanner(std::string_view text, std::size_t from)
    : text_(text), i_(from), prev_word_(from > 0 && ascii_word_byte(static_cast<unsigned char>(text[from - 1]))) {}

void StartScanner::scan_until(std::size_t limit, std::vector<DigitStart>& out) {
  const std::string_view text = text_;
  // Locals, not members, in the loop: the appends would force reloads.
  std::size_t i = i_;
  bool prev_word = prev_word_;
  std::size_t digit_end = digit_end_;
  std::size_t word_end = word_end_;
  while (i < text.size() && i < limit) {
    const std::size_t at = i;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // most of a text: judged by the byte alone
      ++i;
      if (!ascii_word_byte(b)) {  // ASCII punctuation and blanks: never a start
        prev_word = false;
        continue;
      }
      if (prev_word) {
        // Inside an ASCII word no place is a start: skip the rest of it. A
        // run end is the same from any place of its run, so the ends are
        // taken at the next start instead.
        while (i < text.size() && ascii_word_byte(static_cast<unsigned char>(text[i]))) ++i;
        continue;
      }
      const bool digit = b >= '0' && b <= '9';
      if (digit && at >= digit_end) digit_end = digit_run_end(text, at);
      if (at >= word_end) word_end = word_run_end(text, at);
      if (!prev_word) {
        out.push_back({at, digit ? digit_end - at : 0, word_end - at, digit ? run_chars(text, at, digit_end) : 0,
                       digit ? 0 : letter_chars(text, at)});
      }
      prev_word = true;
      continue;
    }
    const char32_t c = next_char(text, i);
    const bool word = ascii_word(c);
    const bool digit = is_decimal_digit(c);
    const bool in_run = word_run_char(c);
    if (digit && at >= digit_end) digit_end = digit_run_end(text, at);
    if (in_run && at >= word_end) word_end = word_run_end(text, at);
    if (in_run && word != prev_word) {
      out.push_back({at, digit ? digit_end - at : 0, word_end - at, digit ? run_chars(text, at, digit_end) : 0,
                     digit ? 0 : letter_chars(text, at)});
    }
    prev_word = word;
  }
  i_ = i;
  prev_word_ = prev_word;
  digit_end_ = digit_end;
  word_end_ = word_end;
}

std::vector<DigitStart> digit_starts(std::string_view text) {
  std::vector<DigitStart> out;
  StartScanner(text).scan_until(text.size(), out);
  return out;
}

std::string ascii_boundaries(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'b') {
        out += "(?-u:\\b)";
      } else {
        out += p[i];
        out += p[i + 1];
      }
      ++i;
      continue;
    }
    out += p[i];
  }
  return out;
}

std::vector<CountryDetector> build_country_detectors() {
  // One compiled value per distinct pattern text (two rows share one).
  std::map<std::string, std::shared_ptr<const Regex>, std::less<>> compiled;
  auto compile = [&](const std::string& text) -> std::shared_ptr<const Regex> {
    if (auto it = compiled.find(text); it != compiled.end()) return it->second;
    std::shared_ptr<const Regex> re = Regex::try_compile(text);
    compiled.emplace(text, re);
    return re;
  };
  std::vector<CountryDetector> table;
  for (std::string_view country : COUNTRY_ORDER) {
    for (const countries::RowDef& row : module_rows(country)) {
      std::shared_ptr<const Regex> re;
      if (row.pattern.find("\\b") != std::string_view::npos) re = compile(ascii_boundaries(row.pattern));
      if (!re) re = compile(std::string(row.pattern));
      if (!re) continue;  // fixed texts always compile; a broken row is skipped, never half-used
      CountryDetector d;
      d.pattern = std::move(re);
      d.cues = row.cues;
      d.id = row.id;
      d.validator = row.validator;
      d.unchecked_accept = row.unchecked_accept;
      d.kind = row.kind;
      d.ascii_bytes = ascii_bytes_of(row.id);
      const unsigned digits = lead_digits_of(row.id);
      const unsigned word = lead_word_of(row.id);
      if (digits > 0 || word > 0) {
        if (auto anchored = Regex::try_compile(d.pattern->source(), true)) {
          d.lead_digits = digits;
          d.lead_word = word;
          d.lead_exact = digits > 0 && lead_exact_of(row.id);
          d.lead_letters = word > 0 ? lead_letters_of(row.id) : 0;
          d.most_letters = word > 0 ? most_letters_of(row.id) : CountryDetector::kAnyLetters;
          d.anchored = std::move(anchored);
        }
      }
      table.push_back(std::move(d));
    }
  }
  return table;
}

const std::vector<CountryDetector>& country_detectors() {
  static const std::vector<CountryDetector> table = build_country_detectors();
  return table;
}

}  // namespace wendral::masking
