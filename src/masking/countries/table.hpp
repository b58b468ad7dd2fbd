// The table of national identity and tax numbers of other countries: one row
// per kind of number, in the fixed scan order of the detection engine.
#pragma once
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
