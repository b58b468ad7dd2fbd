// Choosing among detected spans: ranking overlapping candidates, finding
// the later capitalised mentions of a detected name, and joining adjacent
// pieces of one value into one span.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "masking/vocabulary.hpp"

namespace wendral::masking {

// Two spans overlap when each starts before the other ends.
inline bool spans_overlap(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end) {
  return a_start < b_end && b_start < a_end;
}

// The text that stands for a candidate's value.
inline std::string_view key_source(const DetectionCandidate& c) {
  return c.normalised ? std::string_view(*c.normalised) : std::string_view(c.text);
}

// A candidate takes two cache lines, and a list holds them rule by rule:
// a walk over a selection (by start) misses on each one, so such walks
// fetch the candidate a few places ahead.
inline void fetch_candidate(const DetectionCandidate& c) {
  __builtin_prefetch(&c);
  __builtin_prefetch(reinterpret_cast<const char*>(&c) + sizeof(c) - 1);
}
inline constexpr std::size_t kFetchAhead = 8;
inline void fetch_ahead(const CandidateList& all, const std::vector<std::uint32_t>& selection, std::size_t at) {
  if (at + kFetchAhead < selection.size()) fetch_candidate(all[selection[at + kFetchAhead]]);
}

// Ranks the candidates (longer, then more certain, then a Turkish kind over
// a generic one, then cued, then earlier; ties keep their order), keeps
// those that overlap nothing ranked above them, and answers them by start.
CandidateList resolve_overlaps(CandidateList list);

// Every capitalised word of `text` that repeats a word (3 characters or
// more, not a stop word) of a person or organisation among `found`, and
// overlaps none of them: heuristic "person-alias" candidates whose value is
// that whole name, in text order.
CandidateList match_person_aliases(std::string_view text, const CandidateList& found);

// Joins each candidate into the one before it when both have the same kind
// and value and only white space stands between them. `list` is ordered by
// start.
CandidateList merge_adjacent_spans(std::string_view text, CandidateList list);

// The same three over a selection of one list's candidates, by index, so
// that ranking moves no candidate: the pipeline's form. Alias hits are
// appended to `all`; merging changes the candidate it grows in place.
using Selection = std::vector<std::uint32_t>;
Selection resolve_overlaps(const CandidateList& all, Selection selection);
// resolve_overlaps of the candidates above weak and of the weak ones, each
// taken by index, from one walk over the list.
std::pair<Selection, Selection> resolve_overlaps_apart(const CandidateList& all);
Selection match_person_aliases(std::string_view text, CandidateList& all, const Selection& found);
Selection merge_adjacent_spans(std::string_view text, CandidateList& all, const Selection& selection);

// Answers, for spans sorted or not, whether [start, end) overlaps any of
// them, in logarithmic time per question.
class OverlapIndex {
 public:
  OverlapIndex() = default;
  template <class It, class StartOf, class EndOf>
  OverlapIndex(It first, It last, StartOf start_of, EndOf end_of) {
    for (; first != last; ++first) spans_.push_back({start_of(*first), end_of(*first)});
    build();
  }
  explicit OverlapIndex(const CandidateList& list);
  OverlapIndex(const CandidateList& all, const Selection& selection);

  bool overlaps(std::size_t start, std::size_t end) const;
  // The same for questions asked with ends that never decrease: `place`
  // (0 at first) moves along the spans instead of a search each time.
  bool overlaps_in_order(std::size_t& place, std::size_t start, std::size_t end) const {
    while (place < spans_.size() && spans_[place].start < end) ++place;
    return place > 0 && reach_[place - 1] > start;
  }
  bool empty() const { return spans_.empty(); }

 private:
  struct Span {
    std::size_t start;
    std::size_t end;
  };
  void build();
  std::vector<Span> spans_;         // by start
  std::vector<std::size_t> reach_;  // greatest end among spans_[0..i]
};

}  // namespace wendral::masking
