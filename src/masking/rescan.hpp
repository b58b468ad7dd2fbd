// The second scan of masked text. A finding of the masked text either lies,
// with everything its rule reads, in text that masking left as it was (and
// then the first pass saw it with the same surroundings), or it reads some
// place that masking changed. The windowed scan takes the first kind from
// the first pass and rescans only around each placeholder for the second,
// for the rules whose reach is bounded by bytes they cannot cross; the other
// rules scan the whole masked text. Both give the same findings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "masking/vocabulary.hpp"

namespace wendral::masking {

// Bytes [start, end) of the scanned input became [masked_start, masked_end)
// of the masked text (a placeholder). Edits are in order and apart.
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t masked_start = 0;
  std::size_t masked_end = 0;
};

enum class SecondScan : std::uint8_t {
  windowed,  // around the edits, with the first pass for the rest
  whole,     // every rule over the whole masked text
  off,       // none (tests only: shows what the scan catches)
};

struct WordGates;

// The strong findings of `masked` (valid UTF-8), in no particular order.
// `first_pass`: the findings of the input at every certainty, with their
// input offsets (their texts are not read). `gates`: where the word rules'
// gates matched in the input (from the first pass); without them those
// rules scan the whole masked text.
CandidateList rescan_masked_text(std::string_view masked, std::span<const TextEdit> edits,
                                 const CandidateList& first_pass, SecondScan how = SecondScan::windowed,
                                 const WordGates* gates = nullptr);

}  // namespace wendral::masking
