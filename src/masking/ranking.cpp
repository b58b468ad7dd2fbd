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

OverlapIndex::OverlapIndex(const CandidateList& all, const Selection& selection) {
  spans_.reserve(selection.size());
  for (auto i : selection) spans_.push_back({all[i].start, all[i].end});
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

Selection resolve_overlaps(const CandidateList& list, Selection order) {
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t ia, std::uint32_t ib) {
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
  Selection keep;
  keep.reserve(order.size());
  for (auto i : order) {
    const auto& c = list[i];
    if (kept.overlaps(c.start, c.end)) continue;
    kept.add(c.start, c.end);
    keep.push_back(i);
  }
  std::stable_sort(keep.begin(), keep.end(), [&](std::uint32_t a, std::uint32_t b) { return list[a].start < list[b].start; });
  return keep;
}

namespace {
Selection everything(const CandidateList& list) {
  Selection all(list.size());
  std::iota(all.begin(), all.end(), std::uint32_t{0});
  return all;
}
CandidateList take(CandidateList& list, const Selection& selection) {
  CandidateList out;
  out.reserve(selection.size());
  for (auto i : selection) out.push_back(std::move(list[i]));
  return out;
}
}  // namespace

CandidateList resolve_overlaps(CandidateList list) {
  const Selection keep = resolve_overlaps(list, everything(list));
  return take(list, keep);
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

Selection match_person_aliases(std::string_view text, CandidateList& all, const Selection& found) {
  Selection hits;
  std::unordered_map<std::string, AliasWord> words;
  for (auto i : found) {
    const auto& c = all[i];
    if (c.kind != PiiKind::person && c.kind != PiiKind::organization) continue;
    const std::string_view name = key_source(c);
    const std::string_view t = c.text;
    std::size_t k = 0;
    while (k < t.size()) {
      const std::size_t at = k;
      if (is_white_space(next_char(t, k))) continue;
      std::size_t end = k;
      while (end < t.size()) {
        std::size_t j = end;
        if (is_white_space(next_char(t, j))) break;
        end = j;
      }
      k = end;
      const std::string_view word = trim_to_alphanumeric(t.substr(at, end - at));
      if (char_count(word) < 3) continue;
      std::string lowered = turkish_lowercase(word);
      if (is_lowered_stop_word(lowered)) continue;
      words.try_emplace(std::move(lowered), AliasWord{std::string(name), c.kind});
    }
  }
  if (words.empty()) return hits;
  const OverlapIndex taken(all, found);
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
    hits.push_back(static_cast<std::uint32_t>(all.size()));
    all.push_back(std::move(hit));
  });
  return hits;
}

CandidateList match_person_aliases(std::string_view text, const CandidateList& found) {
  CandidateList all = found;
  const Selection hits = match_person_aliases(text, all, everything(found));
  return take(all, hits);
}

namespace {
bool only_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_char(s, i))) return false;
  return true;
}
}  // namespace

Selection merge_adjacent_spans(std::string_view text, CandidateList& all, const Selection& selection) {
  Selection out;
  out.reserve(selection.size());
  for (auto i : selection) {
    const DetectionCandidate& c = all[i];
    if (!out.empty()) {
      DetectionCandidate& prev = all[out.back()];
      if (prev.kind == c.kind && key_source(prev) == key_source(c) && c.start >= prev.end &&
          only_white_space(text.substr(prev.end, c.start - prev.end))) {
        prev.end = c.end;
        prev.text = std::string(text.substr(prev.start, prev.end - prev.start));
        prev.certainty = std::max(prev.certainty, c.certainty);
        continue;
      }
    }
    out.push_back(i);
  }
  return out;
}

CandidateList merge_adjacent_spans(std::string_view text, CandidateList list) {
  const Selection kept = merge_adjacent_spans(text, list, everything(list));
  return take(list, kept);
}

}  // namespace wendral::masking
