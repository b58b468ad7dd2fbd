// Ranking of overlapping candidates, the person-alias matcher and the merge
// of adjacent spans of one value.
#include "masking/ranking.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>

#include "masking/regex.hpp"
#include "masking/text.hpp"

namespace wendral::masking {

OverlapIndex::OverlapIndex(const CandidateList& list) {
  spans_.reserve(list.size());
  for (const auto& c : list) spans_.push_back({c.start, c.end});
  build();
}

void OverlapIndex::build() {
  if (!std::is_sorted(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; }))
    std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  reach_.resize(spans_.size());
  std::size_t reach = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) reach_[i] = reach = std::max(reach, spans_[i].end);
}

bool OverlapIndex::overlaps(std::size_t start, std::size_t end) const {
  // Spans that start before `end`; the one reaching furthest decides.
  auto it = std::lower_bound(spans_.begin(), spans_.end(), end, [](const Span& s, std::size_t e) { return s.start < e; });
  if (it == spans_.begin()) return false;
  return reach_[static_cast<std::size_t>(it - spans_.begin()) - 1] > start;
}

namespace {

bool is_generic_kind(PiiKind k) { return k == PiiKind::national_id || k == PiiKind::tax_number; }

// Kept spans, disjoint, by start.
class KeptSpans {
 public:
  bool overlaps(std::size_t start, std::size_t end) const {
    auto it = by_start_.lower_bound(start);
    if (it != by_start_.end() && it->first < end) return true;
    if (it == by_start_.begin()) return false;
    --it;
    return it->second > start;
  }
  void add(std::size_t start, std::size_t end) { by_start_.emplace(start, end); }

 private:
  std::map<std::size_t, std::size_t> by_start_;
};

}  // namespace

CandidateList resolve_overlaps(CandidateList list) {
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t ia, std::size_t ib) {
    const DetectionCandidate& a = list[ia];
    const DetectionCandidate& b = list[ib];
    const std::size_t la = a.end - a.start;
    const std::size_t lb = b.end - b.start;
    if (la != lb) return la > lb;
    if (a.certainty != b.certainty) return a.certainty > b.certainty;
    if (is_generic_kind(a.kind) != is_generic_kind(b.kind)) return !is_generic_kind(a.kind);
    if (a.cued != b.cued) return a.cued;
    return a.start < b.start;
  });
  KeptSpans kept;
  std::vector<std::size_t> keep;
  keep.reserve(order.size());
  for (std::size_t i : order) {
    const auto& c = list[i];
    if (kept.overlaps(c.start, c.end)) continue;
    kept.add(c.start, c.end);
    keep.push_back(i);
  }
  std::stable_sort(keep.begin(), keep.end(), [&](std::size_t a, std::size_t b) { return list[a].start < list[b].start; });
  CandidateList out;
  out.reserve(keep.size());
  for (std::size_t i : keep) out.push_back(std::move(list[i]));
  return out;
}

namespace {

struct AliasWord {
  std::string name;
  PiiKind kind;
};

// The word without the characters at either end that are neither letters
// nor digits.
std::string_view trim_to_alphanumeric(std::string_view word) {
  std::size_t first = word.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    if (is_alphanumeric(next_char(word, i))) {
      first = std::min(first, at);
      last = i;
    }
  }
  return first < last ? word.substr(first, last - first) : std::string_view();
}

const Regex& alias_word_regex() {
  static const Regex re(R"(\p{Lu}\w*)");
  return re;
}

}  // namespace

CandidateList match_person_aliases(std::string_view text, const CandidateList& found) {
  CandidateList hits;
  std::unordered_map<std::string, AliasWord> words;
  for (const auto& c : found) {
    if (c.kind != PiiKind::person && c.kind != PiiKind::organization) continue;
    const std::string_view name = key_source(c);
    const std::string_view t = c.text;
    std::size_t i = 0;
    while (i < t.size()) {
      std::size_t at = i;
      if (is_white_space(next_char(t, i))) continue;
      std::size_t end = i;
      while (end < t.size()) {
        std::size_t j = end;
        if (is_white_space(next_char(t, j))) break;
        end = j;
      }
      i = end;
      const std::string_view word = trim_to_alphanumeric(t.substr(at, end - at));
      if (char_count(word) < 3) continue;
      std::string lowered = turkish_lowercase(word);
      if (is_lowered_stop_word(lowered)) continue;
      words.try_emplace(std::move(lowered), AliasWord{std::string(name), c.kind});
    }
  }
  if (words.empty()) return hits;
  const OverlapIndex taken(found);
  alias_word_regex().for_each_match(text, [&](const RegexMatch& m) {
    const std::string_view word = text.substr(m.start, m.end - m.start);
    auto it = words.find(turkish_lowercase(word));
    if (it == words.end() || taken.overlaps(m.start, m.end)) return;
    DetectionCandidate hit;
    hit.text = std::string(word);
    hit.normalised = it->second.name;
    hit.evidence = "person-alias";
    hit.start = m.start;
    hit.end = m.end;
    hit.cued = false;
    hit.certainty = Certainty::heuristic;
    hit.kind = it->second.kind;
    hits.push_back(std::move(hit));
  });
  return hits;
}

namespace {
bool only_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_char(s, i))) return false;
  return true;
}
}  // namespace

CandidateList merge_adjacent_spans(std::string_view text, CandidateList list) {
  CandidateList out;
  out.reserve(list.size());
  for (auto& c : list) {
    if (!out.empty()) {
      DetectionCandidate& prev = out.back();
      if (prev.kind == c.kind && key_source(prev) == key_source(c) && c.start >= prev.end &&
          only_white_space(text.substr(prev.end, c.start - prev.end))) {
        prev.end = c.end;
        prev.text = std::string(text.substr(prev.start, prev.end - prev.start));
        prev.certainty = std::max(prev.certainty, c.certainty);
        continue;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace wendral::masking
