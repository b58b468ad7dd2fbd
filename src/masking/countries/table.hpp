// The table of national identity and tax numbers of other countries: one row
// per kind of number, in the fixed scan order of the detection engine.
#pragma once
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "masking/regex.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {

using TextCheck = bool (*)(std::string_view text);

struct CountryDetector {
  std::shared_ptr<const Regex> pattern;
  std::span<const std::string_view> cues;
  std::string_view id;
  TextCheck validator = nullptr;         // true when the check holds
  TextCheck unchecked_accept = nullptr;  // true: taken on its cue alone
  PiiKind kind = PiiKind::national_id;
  // Scan hint: when non-zero, every match begins, at an ASCII word boundary,
  // with at least this many decimal digits in a row, and `anchored` is the
  // same pattern compiled to match only at its start. The country pass then
  // tries just those places instead of every position of the text.
  unsigned lead_digits = 0;
  // Scan hint for the other rows, and a further one for some digit-led
  // rows: every match begins at an ASCII word boundary with at least this
  // many characters of a word run (ASCII letters, digits, "_", decimal
  // digits, the Kelvin sign and long s).
  unsigned lead_word = 0;
  // With lead_digits: the digit run a match begins with is never longer
  // (a non-digit always follows those digits).
  bool lead_exact = false;
  // With lead_word: every match begins with exactly this many letters
  // (ASCII, the Kelvin sign and long s, which (?i) takes for k and s).
  unsigned lead_letters = 0;
  // With lead_word: every match begins with at most this many letters (as
  // lead_letters counts them); kAnyLetters when not worked out.
  static constexpr unsigned kAnyLetters = ~0u;
  unsigned most_letters = kAnyLetters;
  std::shared_ptr<const Regex> anchored;
  // Every ASCII byte a match, or an attempt at one, may take in (its
  // boundaries read one character on either side without taking it). An
  // ASCII byte outside them cuts the row's scan in two independent halves;
  // empty when not worked out (the row then scans whole texts only).
  std::string_view ascii_bytes;
};

// Places where a country row may start: a decimal digit or a word-run
// character at an ASCII word boundary, with the byte lengths (never fewer
// than the characters) of the digit run and the word run from there.
struct DigitStart {
  std::size_t at;
  std::size_t run;       // decimal digits; 0 when the start is not a digit
  std::size_t word_run;  // word-run characters
  // The digit run in characters, counted up to kRunCharsCap (bounded work
  // per start however long the run).
  std::size_t run_chars = 0;
  // The letters from here (see lead_letters), counted up to the same cap.
  std::size_t letter_chars = 0;
  static constexpr std::size_t kRunCharsCap = 32;
};
std::vector<DigitStart> digit_starts(std::string_view text);

// Whether a start passes every scan hint of a row with hints.
inline bool start_fits_hints(const CountryDetector& row, const DigitStart& s) {
  return s.run >= row.lead_digits && s.word_run >= row.lead_word &&
         (!row.lead_exact || s.run_chars == row.lead_digits) &&
         (row.lead_letters == 0 || s.letter_chars == row.lead_letters) && s.letter_chars <= row.most_letters;
}

// digit_starts a stretch at a time, so that a long text never needs the
// whole list at once: the stretches given in order add up to digit_starts.
class StartScanner {
 public:
  explicit StartScanner(std::string_view text) : text_(text) {}
  // From byte `from` (a character boundary) on, the text before it seen
  // only for the word boundary there: the starts digit_starts gives from
  // `from` on, when no word or digit run crosses it.
  StartScanner(std::string_view text, std::size_t from);
  // Appends the starts before byte `limit` that no earlier call gave.
  void scan_until(std::size_t limit, std::vector<DigitStart>& out);
  bool done() const { return i_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
  bool prev_word_ = false;
  std::size_t digit_end_ = 0;  // end of the digit run the scan is in
  std::size_t word_end_ = 0;   // end of the word run the scan is in
};

// The order of the country modules; "nigeria" has no rows.
extern const std::array<std::string_view, 17> COUNTRY_ORDER;

// Builds the rows of every module in order, each `\b` of a pattern turned
// into the ASCII boundary `(?-u:\b)`.
std::vector<CountryDetector> build_country_detectors();
// The process-wide table, built once at first use.
const std::vector<CountryDetector>& country_detectors();

// Replaces every `\b` escape of a pattern text by `(?-u:\b)`.
std::string ascii_boundaries(std::string_view pattern);

}  // namespace wendral::masking
