// Turkish rules over words: case numbers, courts, addresses, dates of birth,
// companies and person names, with the word lists they use.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "masking/regex.hpp"
#include "masking/vocabulary.hpp"

namespace wendral::masking {

// One or more blanks, or one line break with optional blanks around it.
inline constexpr std::string_view LINE_GAP = "(?:[ \\t]+|[ \\t]*\\r?\\n[ \\t]*)";

extern const std::array<std::string_view, 20> STREET_TYPES;
extern const std::array<std::string_view, 29> ROLE_CUES;
extern const std::array<std::string_view, 27> ORG_WORDS;
extern const std::array<std::string_view, 192> FIRST_NAMES;

// ROLE_CUES by character count, longest first, ties in table order.
const std::vector<std::string_view>& ordered_role_cues();

// Case-insensitive pattern piece of a word that keeps Turkish i/ı apart:
// "i" matches i and İ only, "ı" matches ı and I only.
std::string turkish_word_pattern(std::string_view word);

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
};
// Maximal runs of non-White_Space characters; offsets are `base` plus their
// offsets within `text`.
std::vector<Token> whitespace_tokens(std::string_view text, std::size_t base);
// The same into `tokens` (cleared first), reusing its storage.
void whitespace_tokens_into(std::vector<Token>& tokens, std::string_view text, std::size_t base);
// Drops stop words from the front, then from the back.
std::span<const Token> trim_stop_words(std::span<const Token> tokens);
bool is_first_name(std::string_view word);

// Pattern text of the company rule, built from its words.
std::string organization_pattern();
// The compiled patterns of the court, address and company rules, each
// searched from the places of its gate (see GatedRegex).
const GatedRegex& court_regex();
const GatedRegex& address_regex();
const GatedRegex& organization_regex();

// The pattern of the person-after-role-word rule. Its matches begin with
// the start of the text or one non-word character, right before a role
// word: it is tried only there, before a byte a role word may begin with
// and after anything but an ASCII word byte. Same matches as
// plain().for_each_match.
class RoleCuePattern {
 public:
  RoleCuePattern();

  template <class F>
  void for_each_match(std::string_view text, F&& f) const {
    RegexMatch m;
    std::size_t at = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const auto b = static_cast<unsigned char>(text[k]);
      if ((b & 0xC0) == 0x80 || !cues_.may_start_with(b)) continue;
      std::size_t s = 0;
      if (k > 0) {
        const auto p = static_cast<unsigned char>(text[k - 1]);
        if (p < 0x80 && ((p >= '0' && p <= '9') || (p >= 'A' && p <= 'Z') || (p >= 'a' && p <= 'z') || p == '_')) {
          continue;  // a word character before: no role word starts here
        }
        s = k - 1;
        while (s > 0 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
      }
      if (s < at || !anchored_.search(text, s, m)) continue;
      f(static_cast<const RegexMatch&>(m));
      at = m.end;  // matches are never empty
    }
  }

  const Regex& plain() const { return plain_; }

 private:
  Regex plain_;
  Regex anchored_;
  Regex cues_;  // the role words alone: where one may begin
};
const RoleCuePattern& person_role_pattern();

void rule_case_cued(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_case_cued_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_case_suffixed(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_case_suffixed_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_case_bare(std::string_view text, CandidateList& list);
// Where the gates of the court, address and company rules matched in one
// text, each in order (see GatedRegex::for_each_match).
struct WordGates {
  std::vector<GatePlace> court;
  std::vector<GatePlace> address;
  std::vector<GatePlace> organization;
};
void rule_court(std::string_view text, CandidateList& list);
void rule_address(std::string_view text, CandidateList& list);
void rule_organization(std::string_view text, CandidateList& list);
// The same, adding the places of the rule's gate to `gates` when not null.
void rule_court_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates);
void rule_address_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates);
void rule_organization_noting(std::string_view text, CandidateList& list, std::vector<GatePlace>* gates);
// The same findings, given every place the rule's gate matches in `text`.
void rule_court_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list);
void rule_address_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list);
void rule_organization_at(std::string_view text, std::span<const std::size_t> gates, CandidateList& list);
// The address gate ends with a word boundary, so it reads the character
// after its match; from its first byte (a blank) to that character it
// spans at most this many bytes. The other two gates read nothing past
// their match.
std::size_t address_gate_reach();
void rule_dob_cued(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_dob_cued_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_dob_suffix(std::string_view text, CandidateList& list);
// The same, scanning from byte `from`.
void rule_dob_suffix_from(std::string_view text, std::size_t from, CandidateList& list);
void rule_person_role(std::string_view text, CandidateList& list);
void rule_person_run(std::string_view text, CandidateList& list);

}  // namespace wendral::masking
