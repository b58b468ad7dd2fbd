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

void rule_case_cued(std::string_view text, CandidateList& list);
void rule_case_suffixed(std::string_view text, CandidateList& list);
void rule_case_bare(std::string_view text, CandidateList& list);
void rule_court(std::string_view text, CandidateList& list);
void rule_address(std::string_view text, CandidateList& list);
void rule_dob_cued(std::string_view text, CandidateList& list);
void rule_dob_suffix(std::string_view text, CandidateList& list);
void rule_organization(std::string_view text, CandidateList& list);
void rule_person_role(std::string_view text, CandidateList& list);
void rule_person_run(std::string_view text, CandidateList& list);

}  // namespace wendral::masking
