// The detection engine: scans one text and returns every span that may be
// personal data. The country table runs first, then the Turkish rules in
// their fixed order; nothing is ranked, merged or de-duplicated here.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "masking/regex.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {

// Never fails. Offsets are byte offsets on character boundaries of `text`.
// Ill-formed UTF-8 is scanned as if each bad byte were "?" (offsets kept).
CandidateList detect_candidates(std::string_view text);
// Only the findings of certainty `at_least` or higher, in the same order as
// detect_candidates gives them; rules that never reach it do not run.
CandidateList detect_candidates(std::string_view text, Certainty at_least);
// The same for text the caller has already found to be valid UTF-8 (the
// masking pipeline checks its input once and builds its masked text from
// whole characters): the check is not made again.
CandidateList detect_candidates_in_valid_utf8(std::string_view text, Certainty at_least);
// The same, keeping in `gates` the places where the gates of the court,
// address and company rules matched.
struct WordGates;
CandidateList detect_candidates_in_valid_utf8(std::string_view text, Certainty at_least, WordGates& gates);

// True when a cue lies inside the window of 40 bytes around [start, end),
// both sides folded with turkish_fold. Cues of 7 or fewer characters must
// not follow a letter or digit.
bool cue_near_span(std::string_view text, std::size_t start, std::size_t end, std::span<const std::string_view> cues);

void push_candidate(CandidateList& list, PiiKind kind, std::size_t start, std::size_t end, std::string_view matched,
                    Certainty certainty, std::string_view evidence);
// Group 1 of every match, strong; matches without group 1 add nothing.
void push_pattern_captures(const Regex& pattern, std::string_view text, PiiKind kind, std::string_view evidence,
                           CandidateList& list, std::size_t from = 0);

// The two passes of detect_candidates, for callers and tests that need one.
// Text must be valid UTF-8.
void country_pass(std::string_view text, CandidateList& list);
struct CountryDetector;
struct CountryPassTuning {
  // Bytes of text whose start places every row walks before the next block.
  std::size_t block_bytes = 32 * 1024;
  // When set, the pass runs this row of the table alone (per-row benchmarks).
  const CountryDetector* only_row = nullptr;
};
void country_pass(std::string_view text, CandidateList& list, const CountryPassTuning& tuning);
void turkish_pass(std::string_view text, CandidateList& list);
struct DigitStart;
// One row of the country pass. With `starts` (digit_starts of the text) a
// row with a scan hint only tries those places; the matches are the same.
void country_row_pass(const CountryDetector& row, std::string_view text, CandidateList& list,
                      const std::vector<DigitStart>* starts = nullptr);

extern const std::array<std::string_view, 6> TCKN_CUES;
extern const std::array<std::string_view, 4> VKN_CUES;
extern const std::array<std::string_view, 4> IBAN_CUES;
extern const std::array<std::string_view, 8> CARD_CUES;
extern const std::array<std::string_view, 9> PLATE_CUES;

// Rule steps of the identifier rules (numbers and codes).
void rule_tckn_checksum(std::string_view text, CandidateList& list);
void rule_vkn_checksum(std::string_view text, CandidateList& list);
void rule_tckn_grouped(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_tckn_grouped_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_tckn_cued_bad(std::string_view text, CandidateList& list);
void rule_vkn_cued_bad(std::string_view text, CandidateList& list);
void rule_iban_cued_bad(std::string_view text, CandidateList& list);
void rule_iban_mod97(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_iban_mod97_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_card(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_card_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_phone(std::string_view text, CandidateList& list);
void rule_phone_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_email(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_email_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_plate(std::string_view text, CandidateList& list);
void rule_plate_from(std::string_view text, std::size_t from, CandidateList& list);

// Rules of the strong floor that are made of a few ASCII byte classes: an
// ASCII byte outside a rule's classes never lies inside one of its matches,
// nor is it passed by any attempt at one, and a match reads at most one
// character on either side (its boundaries). Such a byte therefore cuts
// the rule's scan in two independent halves, which lets the second scan of
// masked text run these rules only where placeholders changed the text.
enum class ConfinedRule : std::uint8_t {
  tckn_vkn,  // the checksum rules of the two number patterns
  tckn_grouped,
  iban,
  card,
  email,
  case_cued,
  case_suffixed,
  dob_cued,
  dob_suffix,
  // These two take one character of any kind before and after the run of
  // their classes: only two bytes outside the classes in a row, on a
  // character boundary, end their matches.
  phone,
  plate,
};
inline constexpr std::size_t kConfinedRuleCount = 11;
// True when ASCII byte `b` ends every match of the rule (any byte from 0x80
// on is taken as one that may not); for phone and plate, true for every byte
// outside the classes of their run, ASCII or not.
bool rule_stops_at(ConfinedRule rule, unsigned char b);
inline bool rule_takes_neighbours(ConfinedRule rule) {
  return rule == ConfinedRule::phone || rule == ConfinedRule::plate;
}
// The rule that gives findings with this evidence id, if it is confined.
std::optional<ConfinedRule> confined_rule_of(std::string_view evidence);
// The rule's strong findings among the matches of a scan that starts at
// byte `from` (a character boundary) of valid text.
void confined_rule_pass(ConfinedRule rule, std::string_view text, std::size_t from, CandidateList& list);
// The strong findings of every other rule of the strong floor: with
// `words` the Turkish rules not confined (courts, addresses, companies), and
// with `countries` the country table. Text must be valid UTF-8.
CandidateList detect_strong_unconfined(std::string_view text, bool countries = true, bool words = true);

// A country row confined the same way (its CountryDetector::ascii_bytes):
// its strong findings among the matches of a scan that starts at byte `from`
// (a character boundary) and reads nothing from byte `seen` on, each judged
// with its cue window in the whole of `text`. `starts`: those StartScanner
// gives for that stretch.
void country_row_stretch(const CountryDetector& row, std::string_view text, std::size_t from, std::size_t seen,
                         std::span<const DigitStart> starts, CandidateList& list);
// A match [start, end) of the row in `text`, judged there; added when strong.
void country_row_judge(const CountryDetector& row, std::string_view text, std::size_t start, std::size_t end,
                       CandidateList& list);

}  // namespace wendral::masking
